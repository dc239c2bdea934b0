// A small module of its own that keeps the contract the way the inspection
// tool checks it, compiled once as it is (conforming_module.qca) and once per
// fault with one BROKEN_<fault> definition (broken_<fault>.qca), so that the
// tests can show each check of `qca-inspect --validate` failing for the fault
// it is there to find. It serves the catalogue's English names only and
// reads no string file. Locks are spin locks: nothing here may need a
// runtime the Windows leg's test modules do not link.
//
// Host exceptions (base/host_exception.h): the making of a codec info and of
// the iterator answers ResultFailure with nothing left made; a Free that
// raises is let be, and so is an item's Release while the collection goes;
// everywhere else the exception goes on to the host, with every lock left.
#include <atomic>
#include <cstdint>
#include <new>
#if defined(BROKEN_LOCK_LEFT_ENTERED) && !defined(_WIN32)
#include <mutex>
#endif

#include "base/host_exception.h"
#include "catalogue/flavor_catalogue.h"
#include "host/host_objects.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#define BROKEN_EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#include <sched.h>
#include <time.h>
#define BROKEN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using namespace brisa;

HostServiceProvider* g_provider = nullptr;
MemorySuite* g_memory = nullptr;
#if defined(BROKEN_ENTRY_FIRST_FAILS)
bool g_answeredOnce = false;
#endif

void* Allocate(std::uint32_t size) {
#if defined(BROKEN_ENDLESS_RETRY)
  // Asks again until the host gives.
  void* block = nullptr;
  while (g_memory && !block) block = g_memory->Allocate(size, 0);
  return block;
#else
  return g_memory ? g_memory->Allocate(size, 0) : nullptr;
#endif
}
void Free(void* block) {
  if (block && g_memory) CaughtHostException([&] { g_memory->Free(block); });
}

template <class T, class... Args>
T* Make(Args... args) {
  void* block = Allocate(sizeof(T));
  return block ? new (block) T(args...) : nullptr;
}

// A store the compiler cannot see is through null, so that it stores rather
// than traps.
[[maybe_unused]] void WriteThroughNull() {
  static std::uint32_t* volatile nowhere = nullptr;
  *nowhere = 1;
}

// What a module that gives up does: abort() natively; on Windows, without a
// C runtime, the trap instruction.
[[maybe_unused]] [[noreturn]] void GiveUp() {
#if defined(_WIN32)
  __builtin_trap();
#else
  __builtin_abort();
#endif
}

[[maybe_unused]] void ForEver() {
  for (;;) __asm__ __volatile__("");
}

#if defined(BROKEN_RACY_RELEASE) || defined(BROKEN_RACY_MAKING) || defined(BROKEN_RACY_COLLECTION)
#define BROKEN_RACY

#if defined(_WIN32)
std::uintptr_t ThisThread() { return GetCurrentThreadId(); }
std::uint32_t NowMs() { return GetTickCount(); }
void YieldThread() { SwitchToThread(); }
#else
std::uintptr_t ThisThread() { return static_cast<std::uintptr_t>(pthread_self()); }
std::uint32_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}
void YieldThread() { sched_yield(); }
#endif

// The unguarded step of a racy variant, held open until the race is lost,
// so that the fault shows on one core as on fifteen and not by luck of the
// scheduler. A thread in the step waits, yielding, until another thread's
// call has done what makes the race lost; only on an object that more than
// one thread has called, only until the race has been lost once, and never
// longer than 2 s, so that a caller on one thread goes through at once.
class RaceWindow {
 public:
  // Notes the calling thread.
  void Called() {
    const std::uintptr_t self = ThisThread();
    std::uintptr_t none = 0;
    if (!first_.compare_exchange_strong(none, self) && none != self) shared_ = true;
  }
  // Waits until Lose() is called, or `lost()` holds.
  template <class Lost>
  void HoldOpenUntil(Lost lost) {
    if (!shared_ || lost_) return;
    const std::uint32_t start = NowMs();
    while (!lost() && !lost_ && NowMs() - start < 2000) YieldThread();
  }
  void HoldOpen() {
    HoldOpenUntil([] { return false; });
  }
  void Lose() { lost_ = true; }

 private:
  std::atomic<std::uintptr_t> first_{0};
  std::atomic<bool> shared_{false};
  std::atomic<bool> lost_{false};
};
#endif

class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct Hold {
  explicit Hold(SpinLock& lock) : lock_(lock) { lock_.lock(); }
  ~Hold() { lock_.unlock(); }
  SpinLock& lock_;
};

// Runs `body` under `lock`, which is left also when a host exception passes
// (on Windows it unwinds without running destructors).
template <class Body>
auto Locked(SpinLock& lock, Body&& body) {
  lock.lock();
  return CleanUpIfRaised(
      [&] {
        auto answer = body();
        lock.unlock();
        return answer;
      },
      [&] { lock.unlock(); });
}

bool SameId(const Guid* a, const Guid& b) {
#if defined(BROKEN_QUERY_ACCEPTS_NEAR_MISS)
  return a->data1 == b.data1;
#else
  return SameGuid(*a, b);
#endif
}

// Reference counting and QueryInterface for an object of interface I.
template <class I>
class Counted : public I {
 public:
  Result QueryInterface(const Guid* id, void** object) override {
    if (!id || !object) {
      if (object) *object = nullptr;
      return ResultInvalidPointer;
    }
    if (!SameId(id, I::kInterfaceId) && !SameId(id, IHostUnknown::kInterfaceId)) {
      *object = nullptr;
      return ResultNoInterface;
    }
    AddRef();
    *object = this;
    return ResultOk;
  }
#if defined(BROKEN_RACY_RELEASE)
  // The count answered loses the decrement of a Release that comes in while
  // another is inside, as an unguarded read and write of the count would;
  // the object's life follows a count of its own, so that the fault shows in
  // the answers without freeing what another thread still uses.
  std::uint32_t AddRef() override {
    window_.Called();
    ++alive_;
    return ++refs_;
  }
  std::uint32_t Release() override {
    window_.Called();
    std::uint32_t left;
    if (releasing_.fetch_add(1) > 0) {
      left = refs_.load();
      window_.Lose();
    } else {
      window_.HoldOpen();
      left = --refs_;
    }
    --releasing_;
    if (--alive_ == 0) this->DestroyingDestructor(1);
    return left;
  }
  std::atomic<std::uint32_t> alive_{1};
  std::atomic<int> releasing_{0};
#else
  std::uint32_t AddRef() override {
#if defined(BROKEN_RACY)
    window_.Called();
#endif
    return ++refs_;
  }
  std::uint32_t Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0) this->DestroyingDestructor(1);
    return left;
  }
#endif

 protected:
  std::atomic<std::uint32_t> refs_{1};
#if defined(BROKEN_RACY)
  RaceWindow window_;
#endif
};

template <class T>
void* Destroy(T* self, std::uint32_t flags) {
  self->~T();
  if (flags & 1) Free(self);
  return self;
}

std::uint32_t Length(const char16_t* text) {
  std::uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

char16_t* WideCopy(const char16_t* text) {
  const std::uint32_t n = Length(text);
  auto* copy = static_cast<char16_t*>(Allocate((n + 1) * sizeof(char16_t)));
  if (copy) {
    for (std::uint32_t i = 0; i <= n; ++i) copy[i] = text[i];
  }
  return copy;
}

constexpr std::uint32_t kCapacity = 64;

class Collection final : public Counted<IItemCollection> {
 public:
  ~Collection() {
    for (std::uint32_t i = 0; i < count_; ++i) {
      ICollectionItem* item = Item(i);
      CaughtHostException([&] { item->Release(); });
    }
    Free(name_);
  }

  Result GetCount(std::uint32_t* count) override {
    if (!count) return ResultInvalidArgument;
#if !defined(BROKEN_RACY_COLLECTION)
    Hold hold(lock_);
#endif
    *count = count_;
    return ResultOk;
  }
  Result GetItem(std::uint32_t index, ICollectionItem** item) override {
    if (!item) return ResultInvalidArgument;
#if defined(BROKEN_RACY_COLLECTION)
    // Read without the lock: InsertAt below publishes the count before the
    // item.
    window_.Called();
    if (index >= count_) return ResultInvalidArgument;
    *item = Item(index);
    if (*item) {
      (*item)->AddRef();
    } else {
      window_.Lose();  // a reader came into the gap
    }
    return ResultOk;
#else
    return Locked(lock_, [&] {
      if (index >= count_) return ResultInvalidArgument;
      Item(index)->AddRef();
      *item = Item(index);
      return ResultOk;
    });
#endif
  }
  Result FindById(std::uint32_t id, ICollectionItem** item) override { return FindByIdWithIndex(id, item, nullptr); }
  Result FindByName(const char16_t* name, ICollectionItem** item) override {
    if (!name || !item) return ResultInvalidArgument;
    return Locked(lock_, [&] { return FindByNameLocked(name, item); });
  }
  Result FindByNameLocked(const char16_t* name, ICollectionItem** item) {
    for (std::uint32_t i = 0; i < count_; ++i) {
      ICollectionItem* candidate = Item(i);
      if (!candidate) continue;  // only the racy variant leaves a gap
      char16_t buffer[64];
      std::uint32_t size = 0;
      if (candidate->GetItemName(nullptr, &size) != ResultOk || size > sizeof buffer) continue;
      if (candidate->GetItemName(buffer, &size) != ResultOk) continue;
      std::uint32_t k = 0;
      while (buffer[k] && buffer[k] == name[k]) ++k;
      if (buffer[k] == name[k]) {
        candidate->AddRef();
        *item = candidate;
        return ResultOk;
      }
    }
    *item = nullptr;
    return ResultInvalidArgument;
  }
  Result GetName(char16_t* buffer, std::uint32_t* length) override {
    Hold hold(lock_);
    if (length) *length = name_ ? Length(name_) : 0;
    if (buffer && name_) {
      for (std::uint32_t i = 0; i <= Length(name_); ++i) buffer[i] = name_[i];
    }
    return ResultOk;
  }
  void* DestroyingDestructor(std::uint32_t flags) override { return Destroy(this, flags); }
  Result Add(ICollectionItem* item) override {
    if (!item) return ResultInvalidArgument;
    return InsertAt(0xFFFFFFFF, item);
  }
  Result RemoveById(std::uint32_t id) override {
    return Locked(lock_, [&] {
      for (std::uint32_t i = 0; i < count_; ++i) {
        std::uint32_t itemId = 0xFFFFFFFF;
        Item(i)->GetItemId(&itemId);
        if (itemId == id) return RemoveLocked(i);
      }
      return ResultOk;
    });
  }
  Result RemoveAt(std::uint32_t index) override {
    return Locked(lock_, [&] {
#if defined(BROKEN_REMOVE_PAST_END_ACCEPTED)
      if (index >= count_) return ResultOk;
#else
      if (index >= count_) return ResultInvalidIndex;
#endif
      return RemoveLocked(index);
    });
  }
  Result InsertAt(std::uint32_t index, ICollectionItem* item) override {
    if (!item) return ResultInvalidArgument;
#if defined(BROKEN_RACY_COLLECTION)
    // Takes no lock, and publishes the count before the item; the gap stays
    // open until a reader has come into it.
    window_.Called();
    if (count_ == kCapacity) return ResultFailure;
    if (index > count_) index = count_;
    item->AddRef();
    for (std::uint32_t i = count_; i > index; --i) items_[i] = items_[i - 1].load();
    items_[index] = nullptr;
    ++count_;
    window_.HoldOpen();
    items_[index] = item;
    return ResultOk;
#else
    return Locked(lock_, [&] {
      if (count_ == kCapacity) return ResultFailure;
      if (index > count_) index = count_;
      item->AddRef();
      for (std::uint32_t i = count_; i > index; --i) items_[i] = items_[i - 1].load();
      items_[index] = item;
      ++count_;
      return ResultOk;
    });
#endif
  }
  Result Synchronize() override {
    Hold hold(lock_);
    return ResultOk;
  }
  Result SetName(const char16_t* name) override {
    if (!name) return ResultInvalidArgument;
    char16_t* copy = WideCopy(name);
    if (!copy) return ResultFailure;
    Hold hold(lock_);
    Free(name_);
    name_ = copy;
    return ResultOk;
  }
  Result FindByIdWithIndex(std::uint32_t id, ICollectionItem** item, std::uint32_t* index) override {
    if (!item) return ResultInvalidArgument;
    return Locked(lock_, [&] { return FindByIdLocked(id, item, index); });
  }
  Result FindByIdLocked(std::uint32_t id, ICollectionItem** item, std::uint32_t* index) {
    for (std::uint32_t i = 0; i < count_; ++i) {
      std::uint32_t itemId = 0xFFFFFFFF;
      const Result r = Item(i)->GetItemId(&itemId);
      if (itemId != id) continue;
      Item(i)->AddRef();
#if defined(BROKEN_LEAKED_REFERENCE)
      Item(i)->AddRef();
#endif
      *item = Item(i);
      if (index) *index = i;
      return r;
    }
    *item = nullptr;
    if (index) *index = count_;
    return ResultNotFound;
  }

 private:
  ICollectionItem* Item(std::uint32_t index) const { return items_[index].load(); }
  Result RemoveLocked(std::uint32_t index) {
    ICollectionItem* item = Item(index);
    for (std::uint32_t i = index; i + 1 < count_; ++i) items_[i] = items_[i + 1].load();
    --count_;
    item->Release();
    return ResultOk;
  }

  SpinLock lock_;
  // Atomic only so that the racy variant's unlocked reads stay defined.
  std::atomic<std::uint32_t> count_{0};
  std::atomic<ICollectionItem*> items_[kCapacity] = {};
  char16_t* name_ = nullptr;
};

#if defined(BROKEN_MEDIA_TYPE)
constexpr char16_t kMediaType[] = u"Video";
static_assert(sizeof kMediaType == sizeof ICodecIterator::kMediaTypeName);  // only the text is wrong
#else
constexpr const auto& kMediaType = ICodecIterator::kMediaTypeName;
#endif

class Info final : public Counted<ICodecInfo> {
 public:
  Info(std::uint32_t index, char16_t* name, Collection* collection)
      : index_(index), name_(name), collection_(collection) {}
  ~Info() {
#if !defined(BROKEN_BLOCK_KEPT)
    Free(name_);
#endif
    collection_->Release();
    Free(description_);
  }

  Result GetFormatFamilyCount(std::uint32_t* count) override {
    if (!count) return ResultInvalidArgument;
    *count = 1;
    return ResultOk;
  }
  Result GetFormatFamilyName(std::uint32_t index, char16_t* buffer, std::uint32_t* length) override {
    if (!length) return ResultInvalidArgument;
#if defined(BROKEN_REFUSAL_WRITES)
    *length = 0;
#endif
    if (index != 0) return ResultInvalidIndex;
    *length = kFormatFamilyNameLength;
    if (buffer) {
      for (std::uint32_t i = 0; i < kFormatFamilyNameLength; ++i) buffer[i] = kFormatFamilyName[i];
    }
    return ResultOk;
  }
  Result Operation5(Opaque) override { return ResultOk; }
  Result GetName(char16_t* buffer, std::uint32_t* length) override {
    if (!length) return ResultInvalidPointer;
    *length = Length(name_);
    if (buffer) {
      for (std::uint32_t i = 0; i <= *length; ++i) buffer[i] = name_[i];
    }
    return ResultOk;
  }
  Result Operation7(Opaque, std::uint32_t* length) override {
    if (!length) return ResultInvalidPointer;
    *length = 0;
    return ResultNotImplemented;
  }
  Result GetIndex(std::uint32_t* index) override {
    if (index) *index = index_;
    return ResultOk;
  }
  Result Operation9() override { return ResultNotImplemented; }
  Result Operation10(std::uint32_t index, Opaque, std::uint32_t* out) override {
    if (!out) return ResultInvalidPointer;
    if (index != 0) return ResultInvalidIndex;
    *out = 1;
    return ResultOk;
  }
  Result Operation11(std::uint32_t first, std::uint32_t second, void* pointer) override {
    if (!pointer) return ResultInvalidPointer;
    return first == 0 && second == 0 ? ResultOk : ResultInvalidIndex;
  }
  Result GetItemCollection(IItemCollection** collection) override {
    if (!collection) return ResultInvalidPointer;
    collection_->AddRef();
    *collection = collection_;
    return ResultOk;
  }
  Result Operation13(Opaque) override { return ResultOk; }
  Result Operation14(Opaque) override { return ResultOk; }
  Result Operation15(Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque, Opaque,
                     Opaque) override {
    return ResultNotImplemented;
  }
  Result Operation16(Opaque, Opaque, Opaque, Opaque, Opaque) override { return ResultNotImplemented; }
  Result Operation17() override { return ResultNotImplemented; }
  Result Operation18(Opaque) override { return ResultNotImplemented; }
  Result GetFormatRecord(std::uint8_t* record, std::uint32_t* size) override {
    const FlavorEntry& flavor = FlavorCatalogue[index_];
    if (size) *size = kFormatRecordReportedSize;
    if (record) {
      FormatRecord bytes{};
      for (std::uint32_t i = 0; i < 4; ++i) bytes.codec[i] = flavor.fourCC[i];
      bytes.flavorNumber = flavor.flavorNumber;
      bytes.kbps = flavor.kbps;
      const auto* from = reinterpret_cast<const std::uint8_t*>(&bytes);
      for (std::uint32_t i = 0; i < sizeof bytes; ++i) record[i] = from[i];
#if defined(BROKEN_RECORD_OVERRUN)
      for (std::uint32_t i = sizeof bytes; i < kFormatRecordReportedSize; ++i) record[i] = 0;
#endif
    }
    return ResultOk;
  }
  Result Operation20(Opaque, Opaque) override { return ResultNotImplemented; }
  Result SetDescription(const char16_t* text) override {
    char16_t* copy = text ? WideCopy(text) : nullptr;
    Hold hold(lock_);
    Free(description_);
    description_ = copy;
    return text && !copy ? ResultFalse : ResultOk;
  }
  Result GetDescription(char16_t* buffer, std::uint32_t* length) override {
    if (!length) return ResultFalse;
    Hold hold(lock_);
    *length = description_ ? Length(description_) + 1 : 0;
    if (buffer && description_) {
      for (std::uint32_t i = 0; i < *length; ++i) buffer[i] = description_[i];
    }
    return ResultOk;
  }
  Result Operation23(Opaque) override { return ResultFalse; }
  Result Operation24(Opaque) override { return ResultFalse; }
  Result Operation25(Opaque) override { return ResultOk; }
  Result Operation26(Opaque, Opaque, Opaque, void* pointer, Opaque, Opaque) override {
    return pointer ? ResultOk : ResultInvalidPointer;
  }
  void* DestroyingDestructor(std::uint32_t flags) override { return Destroy(this, flags); }
  Result Operation28(Opaque, Opaque) override { return ResultFalse; }

 private:
  std::uint32_t index_;
  char16_t* name_;
  Collection* collection_;
  SpinLock lock_;
  char16_t* description_ = nullptr;
};

#if defined(BROKEN_FLAVOR_COUNT)
constexpr std::uint32_t kCount = FlavorCount - 1;
#else
constexpr std::uint32_t kCount = FlavorCount;
#endif

#if defined(BROKEN_LOCK_LEFT_ENTERED)
// Re-entrant, as a critical section is: the thread that left it entered
// goes on; another one stops there.
#if defined(_WIN32)
CRITICAL_SECTION g_makeCriticalSection;  // initialised at load
struct {
  void lock() { EnterCriticalSection(&g_makeCriticalSection); }
  void unlock() { LeaveCriticalSection(&g_makeCriticalSection); }
} g_makeLock;
#else
std::recursive_mutex g_makeLock;
#endif
#endif

class Iterator final : public Counted<ICodecIterator> {
 public:
  Result GetMediaTypeCount(std::uint32_t* count) override {
#if !defined(BROKEN_NULL_OUT_PARAMETER)
    if (!count) return ResultInvalidPointer;
#endif
#if !defined(BROKEN_SUCCESS_WITHOUT_RESULT)
    *count = 1;
#endif
    return ResultOk;
  }
  Result GetMediaTypeName(std::uint32_t index, char16_t* buffer, std::uint32_t* length) override {
    if (!length) return ResultInvalidPointer;
    if (index != 0) return ResultInvalidIndex;
    *length = kMediaTypeNameLength;
    if (buffer) {
      for (std::uint32_t i = 0; i < kMediaTypeNameLength; ++i) buffer[i] = kMediaType[i];
    }
    return ResultOk;
  }
  Result Operation5(Opaque) override { return ResultOk; }
  Result Operation6(Opaque, Opaque, Opaque) override { return ResultOk; }
  Result GetCodecCount(std::uint32_t* count) override {
#if defined(BROKEN_NULL_WRITE)
    WriteThroughNull();
#endif
#if !defined(BROKEN_NULL_OUT_PARAMETER)
    if (!count) return ResultInvalidPointer;
#endif
    *count = kCount;
    return ResultOk;
  }
  Result GetCodecInfo(std::uint32_t index, ICodecInfo** out) override {
    if (!out) return ResultInvalidPointer;
#if defined(BROKEN_INDEX_PAST_END_ACCEPTED)
    if (index > kCount) return ResultInvalidIndex;
    if (index == kCount) index = 0;
#else
    if (index >= kCount) return ResultInvalidIndex;
#endif
#if defined(BROKEN_ABORT)
    if (index == 3) GiveUp();
#endif
#if defined(BROKEN_ENDLESS_LOOP)
    if (index == 5) ForEver();
#endif
#if defined(BROKEN_RACY_MAKING)
    // The position passes through the iterator, where another thread's call
    // can overwrite it; held there until one has.
    window_.Called();
    pending_ = index;
    window_.HoldOpenUntil([&] { return pending_ != index; });
    const std::uint32_t read = pending_;
    if (read != index) window_.Lose();
    index = read;
#endif
    char16_t wide[64];
    const char* name = FlavorCatalogue[index].defaultName;
    std::uint32_t n = 0;
    for (; name[n] && n + 1 < 64; ++n) wide[n] = static_cast<char16_t>(name[n]);
    wide[n] = 0;
    char16_t* copy = nullptr;
    Collection* collection = nullptr;
    Info* info = nullptr;
    auto make = [&] {
#if defined(BROKEN_LOCK_LEFT_ENTERED)
      // The lock is taken inside the guard's frame and left only on the way
      // out: an exception skips it.
      g_makeLock.lock();
#endif
      copy = WideCopy(wide);
      collection = copy ? Make<Collection>() : nullptr;
      info = collection ? Make<Info>(index, copy, collection) : nullptr;
#if defined(BROKEN_LOCK_LEFT_ENTERED)
      g_makeLock.unlock();
#endif
    };
#if defined(BROKEN_INFO_LEFT_WHEN_HOST_RAISES)
    // Unguarded: what was made before the raising call stays.
    make();
#else
    if (CaughtHostException(make)) info = nullptr;
#endif
    if (!info) {
      if (collection) collection->Release();
      Free(copy);
#if defined(BROKEN_ALLOCATION_ANSWERED_WITH_SUCCESS)
      *out = nullptr;
      return ResultOk;
#else
      return ResultFailure;
#endif
    }
    *out = info;
    return ResultOk;
  }
  void* DestroyingDestructor(std::uint32_t flags) override { return Destroy(this, flags); }

 private:
#if defined(BROKEN_RACY_MAKING)
  std::atomic<std::uint32_t> pending_{0};
#endif
};

// What the iterator asks the host when it is made; the host service is given
// back at once.
bool AskHost() {
  void* suite = nullptr;
  if (g_provider->AcquireService(kHostServiceName, 0, &suite) != ResultOk || !suite) return false;
  std::uint32_t language = 0, other = 0;
  CleanUpIfRaised([&] { return static_cast<HostInfoSuite*>(suite)->GetLanguage(&language, &other); },
                  [&] { g_provider->ReleaseService(kHostServiceName, 0, &suite); });
  g_provider->ReleaseService(kHostServiceName, 0, &suite);
  return true;
}

void Unload() {
  if (!g_provider) return;
#if defined(BROKEN_CRASH_IN_UNLOAD)
  WriteThroughNull();
#endif
#if defined(BROKEN_UNLOAD_ORDER)
  g_provider->Release();
  if (g_memory) g_provider->ReleaseService(kMemoryServiceName, 0, reinterpret_cast<void**>(&g_memory));
#else
  if (g_memory) g_provider->ReleaseService(kMemoryServiceName, 0, reinterpret_cast<void**>(&g_memory));
  g_provider->Release();
#endif
  g_memory = nullptr;
  g_provider = nullptr;
}

}  // namespace

extern "C" BROKEN_EXPORT Result QCA_CDECL QGetCodecIterator(ICodecIterator** out, HostServiceProvider* provider,
                                                            HostContext*) {
  if (!out) return ResultInvalidPointer;
#if defined(BROKEN_ENDLESS_ENTRY)
  ForEver();  // never returns from the entry point
#endif
  if (provider && !g_provider) {
    provider->AddRef();
    g_provider = provider;
  }
  if (g_provider && !g_memory) {
    if (g_provider->AcquireService(kMemoryServiceName, 0, reinterpret_cast<void**>(&g_memory)) != ResultOk) {
      g_memory = nullptr;
    }
  }
#if defined(BROKEN_ENTRY_FIRST_FAILS)
  if (!g_answeredOnce) {
    g_answeredOnce = true;
    return ResultFailure;
  }
#endif
  if (!g_memory) {
#if defined(BROKEN_REFUSAL_ANSWERED_WITH_SUCCESS)
    *out = nullptr;
    return ResultOk;
#else
    return ResultFailure;
#endif
  }
  Iterator* iterator = nullptr;
  if (CaughtHostException([&] { iterator = Make<Iterator>(); }) || !iterator) return ResultFailure;
  bool asked = false;
  if (CaughtHostException([&] { asked = AskHost(); }) || !asked) {
#if !defined(BROKEN_REFUSAL_KEEPS_BLOCK)
    iterator->Release();
#endif
    return ResultFailure;
  }
  *out = iterator;
  return ResultOk;
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
#if defined(BROKEN_LOCK_LEFT_ENTERED)
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_makeCriticalSection);
#endif
  if (reason == DLL_PROCESS_DETACH && !reserved) Unload();
  return TRUE;
}
#else
__attribute__((destructor)) static void UnloadModule() { Unload(); }
#endif
