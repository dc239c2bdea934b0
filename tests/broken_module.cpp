// A small module of its own that keeps the contract the way the inspection
// tool checks it, compiled once as it is (conforming_module.qca) and once per
// fault with one BROKEN_<fault> definition (broken_<fault>.qca), so that the
// tests can show each check of `qca-inspect --validate` failing for the fault
// it is there to find. It loads its names as the contract says: the string
// file of the host's folder and language through the host's string table,
// the names converted in the system's code page (through the system on
// Windows, as UTF-8 natively) and looked up by their narrow text for the
// record; its codec infos report to the error manager. Locks are spin locks:
// nothing here may need a runtime the Windows leg's test modules do not link.
//
// Host exceptions (base/host_exception.h): the making of a codec info and of
// the iterator answers ResultFailure with nothing left made; a give-back that
// raises is let be (a Free, a Release, a ReleaseService, a table's
// ReleaseTable), and so is an item's Release while the collection goes;
// everywhere else the exception goes on to the host, with every lock left.
#include <atomic>
#include <cstdint>
#include <new>
#if defined(BROKEN_LOCK_LEFT_ENTERED) && !defined(_WIN32)
#include <mutex>
#endif

#include "base/host_exception.h"
#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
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

std::uintptr_t CurrentThread() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<std::uintptr_t>(pthread_self());
#endif
}

// Re-entrant, as the contract's object lock is: the thread that holds it may
// enter it again (an item calling back into its collection).
class SpinLock {
 public:
  void lock() {
    const std::uintptr_t self = CurrentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    for (std::uintptr_t none = 0; !owner_.compare_exchange_weak(none, self, std::memory_order_acquire); none = 0) {
    }
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(0, std::memory_order_release);
  }

 private:
  std::atomic<std::uintptr_t> owner_{0};
  std::uint32_t depth_ = 0;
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

// --- Text in the system's code page, as the host reads and writes it ---------

// `wide` as UTF-8 into `narrow` (null: measures), an unpaired surrogate as
// "x"; answers its bytes without the NUL, which it writes too.
std::uint32_t EncodeUtf8(const char16_t* wide, char* narrow) {
  std::uint32_t n = 0;
  const auto put = [&](std::uint32_t b) {
    if (narrow) narrow[n] = static_cast<char>(b);
    ++n;
  };
  for (; *wide; ++wide) {
    char32_t cp = *wide;
    if (cp >= 0xD800 && cp <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*++wide - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      put('x');
      continue;
    }
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F)), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
    }
  }
  if (narrow) narrow[n] = 0;
  return n;
}

// `wide` in the system's narrow text into `narrow` (null: measures), with
// "x" for what the code page lacks; answers the bytes without the NUL.
std::uint32_t NarrowInto(const char16_t* wide, char* narrow) {
#if defined(_WIN32)
  if (GetACP() != CP_UTF8) {
    const auto* w = reinterpret_cast<const wchar_t*>(wide);
    const int size = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, "x", nullptr);
    if (size <= 0) {
      if (narrow) narrow[0] = 0;
      return 0;
    }
    if (narrow) WideCharToMultiByte(CP_ACP, 0, w, -1, narrow, size, "x", nullptr);
    return static_cast<std::uint32_t>(size - 1);
  }
#endif
  return EncodeUtf8(wide, narrow);
}

char* NarrowCopy(const char16_t* wide) {
  const std::uint32_t n = NarrowInto(wide, nullptr);
  auto* narrow = static_cast<char*>(Allocate(n + 1));
  if (narrow) NarrowInto(wide, narrow);
  return narrow;
}

#if !defined(_WIN32)
// One character of UTF-8 at `s`, moving past it; a sequence that is not
// UTF-8 is one U+FFFD for its longest beginning a character could have.
char32_t DecodeOne(const unsigned char*& s) {
  const unsigned char lead = *s++;
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0xFFFD;
  }
  for (int i = 0; i < extra; ++i, low = 0x80, high = 0xBF) {
    if (*s < low || *s > high) return 0xFFFD;
    cp = (cp << 6) | (*s++ & 0x3F);
  }
  return cp;
}

// The UTF-8 `narrow` as UTF-16 into `wide` (null: measures); answers the
// units without the NUL, which it writes too.
[[maybe_unused]] std::uint32_t DecodeUtf8(const char* narrow, char16_t* wide) {
  std::uint32_t n = 0;
  const auto put = [&](char32_t unit) {
    if (wide) wide[n] = static_cast<char16_t>(unit);
    ++n;
  };
  for (const auto* s = reinterpret_cast<const unsigned char*>(narrow); *s;) {
    const char32_t cp = DecodeOne(s);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10)), put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  if (wide) wide[n] = 0;
  return n;
}
#endif

// A wide copy of the narrow `text` as the host reads it; null without memory.
char16_t* WideCopyOfNarrow(const char* text) {
#if defined(BROKEN_NAME_BYTES_AS_UNITS)
  // Byte for byte, as if every code page were ASCII.
  std::uint32_t n = 0;
  while (text[n]) ++n;
  auto* wide = static_cast<char16_t*>(Allocate((n + 1) * sizeof(char16_t)));
  for (std::uint32_t i = 0; wide && i <= n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return wide;
#elif defined(_WIN32)
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  auto* wide = static_cast<char16_t*>(Allocate(static_cast<std::uint32_t>(units) * sizeof(char16_t)));
  if (wide) MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(wide), units);
  return wide;
#else
  const std::uint32_t n = DecodeUtf8(text, nullptr);
  auto* wide = static_cast<char16_t*>(Allocate((n + 1) * sizeof(char16_t)));
  if (wide) DecodeUtf8(text, wide);
  return wide;
#endif
}

// Gives back a held host object, the field cleared first; one that raises
// is let be.
template <class T, class GiveBack>
void GiveBackHeld(T*& held, GiveBack giveBack) {
  if (T* object = held) {
    held = nullptr;
    CaughtHostException([&] { giveBack(object); });
  }
}
template <class T>
void FreeHeld(T*& block) {
  T* held = block;
  block = nullptr;
  Free(held);
}

constexpr std::uint32_t kCapacity = 64;

class Collection final : public Counted<IItemCollection> {
 public:
  ~Collection() {
    for (std::uint32_t i = 0; i < count_; ++i) {
      ICollectionItem* item = Item(i);
      CaughtHostException([&] { item->Release(); });
    }
    for (std::uint32_t i = 0; i < count_; ++i) FreeHeld(nodes_[i]);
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
      // Room for the size in either unit, bytes or wide characters, and a
      // NUL of its own behind what the item writes.
      char16_t buffer[64] = {};
      std::uint32_t size = 0;
      if (candidate->GetItemName(nullptr, &size) != ResultOk || size >= 63) continue;
      const Result named = candidate->GetItemName(buffer, &size);
      buffer[63] = 0;
      std::uint32_t k = 0;
      while (buffer[k] && buffer[k] == name[k]) ++k;
      if (buffer[k] != name[k]) continue;
      // The walk stops at the match, also when its name failed.
#if defined(BROKEN_NAME_SEARCH_GOES_ON)
      if (named != ResultOk) continue;
#else
      if (named != ResultOk) break;
#endif
      candidate->AddRef();
      *item = candidate;
      return ResultOk;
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
      // A node of its own for each item, as the contract's list has; without
      // one the item's reference goes back.
      void* node = CleanUpIfRaised([&] { return Allocate(sizeof(void*) * 3); }, [&] { item->Release(); });
      if (!node) {
        item->Release();
        return ResultFailure;
      }
      for (std::uint32_t i = count_; i > index; --i) {
        items_[i] = items_[i - 1].load();
        nodes_[i] = nodes_[i - 1];
      }
      items_[index] = item;
      nodes_[index] = node;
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
    void* node = nodes_[index];
    for (std::uint32_t i = index; i + 1 < count_; ++i) {
      items_[i] = items_[i + 1].load();
      nodes_[i] = nodes_[i + 1];
    }
    --count_;
    nodes_[count_] = nullptr;
    Free(node);
    item->Release();
    return ResultOk;
  }

  SpinLock lock_;
  // Atomic only so that the racy variant's unlocked reads stay defined.
  std::atomic<std::uint32_t> count_{0};
  std::atomic<ICollectionItem*> items_[kCapacity] = {};
  void* nodes_[kCapacity] = {};  // the blocks of the items' nodes; none in the racy variant
  char16_t* name_ = nullptr;
};

#if defined(BROKEN_MEDIA_TYPE)
constexpr char16_t kMediaType[] = u"Video";
static_assert(sizeof kMediaType == sizeof ICodecIterator::kMediaTypeName);  // only the text is wrong
#else
constexpr const auto& kMediaType = ICodecIterator::kMediaTypeName;
#endif

// Every report but Initialize's names this source.
constexpr char16_t kReportSource[] = u"RealMedia Audio CodecInfo";
constexpr char16_t kInitializeSource[] = u"Real Media Audio CodecInfo";
#if defined(BROKEN_REPORT_SEVERITY)
constexpr std::uint32_t kSeverity = 1;
#else
constexpr std::uint32_t kSeverity = 2;
#endif

// Reports `code` to `manager`, when one is held; answers the code.
Result Report(ErrorManager* manager, Result code, const char16_t* source = kReportSource) {
  if (manager) manager->ReportError(code, kSeverity, source, 0);
  return code;
}

class Info final : public Counted<ICodecInfo> {
 public:
  // Takes over the name's block, the collection's reference, one reference
  // on the table and the error manager.
  Info(std::uint32_t index, char16_t* name, Collection* collection, StringTable* table, ErrorManager* manager)
      : index_(index), name_(name), collection_(collection), table_(table), errorManager_(manager) {}
  ~Info() {
#if defined(BROKEN_BLOCK_KEPT)
    name_ = nullptr;
#endif
    FreeHeld(name_);
    GiveBackHeld(collection_, [](Collection* c) { c->Release(); });
    FreeHeld(description_);
    GiveBackHeld(table_, [](StringTable* t) { t->ReleaseTable(); });
    GiveBackHeld(errorManager_, [](ErrorManager* m) { m->Release(); });
  }

  Result QueryInterface(const Guid* id, void** object) override {
    const Result answer = Counted::QueryInterface(id, object);
#if defined(BROKEN_UNKNOWN_INTERFACE_REPORTED_AS_FAILURE)
    if (answer == ResultNoInterface) Report(ResultFailure);
#else
    if (answer == ResultNoInterface) Report(answer);
#endif
    return answer;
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
    if (!length) return Report(ResultInvalidPointer);
    *length = 0;
    if (!name_) return ResultNotAvailable;
    *length = Length(name_);
    if (buffer) {
      for (std::uint32_t i = 0; i <= *length; ++i) buffer[i] = name_[i];
    }
    return ResultOk;
  }
  Result Operation7(Opaque, std::uint32_t* length) override {
    if (!length) return Report(ResultInvalidPointer);
    *length = 0;
    return ResultNotImplemented;
  }
  Result GetIndex(std::uint32_t* index) override {
    if (index) *index = index_;
    return ResultOk;
  }
  Result Operation9() override { return Report(ResultNotImplemented); }
  Result Operation10(std::uint32_t index, Opaque, std::uint32_t* out) override {
    if (!out) return Report(ResultInvalidPointer);
    if (index != 0) return Report(ResultInvalidIndex);
    *out = 1;
    return ResultOk;
  }
  Result Operation11(std::uint32_t first, std::uint32_t second, void* pointer) override {
    if (!pointer) return Report(ResultInvalidPointer);
    return first == 0 && second == 0 ? ResultOk : Report(ResultInvalidIndex);
  }
  Result GetItemCollection(IItemCollection** collection) override {
    if (!collection) return Report(ResultInvalidPointer);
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
  // The flavor of the string id the table finds for the name's narrow text;
  // the table's failure passes on.
  Result GetFormatRecord(std::uint8_t* record, std::uint32_t* size) override {
    if (!name_ || !table_) return ResultNotAvailable;
    char* narrow = NarrowCopy(name_);
    if (!narrow) return ResultNotAvailable;
    std::uint32_t id = 0;
    const Result found = CleanUpIfRaised([&] { return table_->FindStringId(narrow, &id); }, [&] { Free(narrow); });
    Free(narrow);
#if defined(BROKEN_LOOKUP_FAILURE_ANSWERED_AS_NOT_FOUND)
    if (found != ResultOk) return ResultNotFound;
#else
    if (found != ResultOk) return found;
#endif
    const FlavorEntry* entry = FindFlavor(id);
    if (!entry) return ResultNotFound;
    const FlavorEntry& flavor = *entry;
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
    return text && !copy ? Report(ResultFalse) : ResultOk;
  }
  Result GetDescription(char16_t* buffer, std::uint32_t* length) override {
    if (!length) return Report(ResultFalse);
    Hold hold(lock_);
    *length = description_ ? Length(description_) + 1 : 0;
    if (buffer && description_) {
      for (std::uint32_t i = 0; i < *length; ++i) buffer[i] = description_[i];
    }
    return ResultOk;
  }
  Result Operation23(Opaque) override { return Report(ResultFalse); }
  Result Operation24(Opaque) override { return Report(ResultFalse); }
  Result Operation25(Opaque) override { return ResultOk; }
  Result Operation26(Opaque, Opaque, Opaque, void* pointer, Opaque, Opaque) override {
    return pointer ? ResultOk : Report(ResultInvalidPointer);
  }
  void* DestroyingDestructor(std::uint32_t flags) override { return Destroy(this, flags); }
  Result Operation28(Opaque, Opaque) override { return ResultFalse; }

 private:
  Result Report(Result code) { return ::Report(errorManager_, code); }

  std::uint32_t index_;
  char16_t* name_;
  Collection* collection_;
  StringTable* table_;
  ErrorManager* errorManager_;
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

#define BROKEN_DEFAULT_NAME(id, name, fourCC, number, kbps) name,
// As OpenStringTable takes them: "English", the 47 names, a terminator.
const char* const kDefaults[] = {"English", BRISA_FLAVORS(BROKEN_DEFAULT_NAME)
                                 reinterpret_cast<const char*>(~std::uintptr_t{0})};
#undef BROKEN_DEFAULT_NAME

constexpr char kBaseFileName[] = "BrisACodec";

// The narrow path of the string file: the folder as the host writes it in the
// code page, the base name, the language's suffix.
char* StringFilePath(const char16_t* folder, std::uint32_t language) {
  const char* suffix = LanguageOf(language).suffix;
#if defined(BROKEN_PATH_UNITS_AS_BYTES)
  // Each wide character's low byte, as if every folder were ASCII.
  const std::uint32_t narrow = Length(folder);
#else
  const std::uint32_t narrow = NarrowInto(folder, nullptr);
#endif
  auto* path = static_cast<char*>(Allocate(narrow + sizeof kBaseFileName + 16));
  if (!path) return nullptr;
#if defined(BROKEN_PATH_UNITS_AS_BYTES)
  for (std::uint32_t i = 0; i <= narrow; ++i) path[i] = static_cast<char>(folder[i]);
#else
  NarrowInto(folder, path);
#endif
  char* end = path + narrow;
  for (const char* c = kBaseFileName; *c;) *end++ = *c++;
  while (*suffix) *end++ = *suffix++;
  *end = 0;
  return path;
}

class Iterator final : public Counted<ICodecIterator> {
 public:
  // Everything it holds goes back, also what a loading cut short by an
  // exception left.
  ~Iterator() {
    GiveBackHeld(hostInfo_, [](HostInfoSuite* suite) {
      void* slot = suite;
      g_provider->ReleaseService(kHostServiceName, 0, &slot);
    });
    FreeHeld(folder_);
    FreeHeld(path_);
    GiveBackHeld(table_, [](StringTable* t) { t->ReleaseTable(); });
    GiveBackHeld(stringSuite_, [](StringResourceSuite* suite) {
      void* slot = suite;
      g_provider->ReleaseService(kStringResourceServiceName, 0, &slot);
    });
  }

  // The folder and language from the host, the string table of their file,
  // the names: all of them or none.
  void Load() {
    void* suite = nullptr;
    g_provider->AcquireService(kHostServiceName, 0, &suite);
    hostInfo_ = static_cast<HostInfoSuite*>(suite);
    if (!hostInfo_) {
#if defined(BROKEN_REFUSAL_KEEPS_BLOCK)
      Allocate(16);  // never given back
#endif
      return;
    }
    std::uint32_t length = 0;
    hostInfo_->GetFolderPath(nullptr, &length);
    const std::uint32_t capacity = length;
    if (capacity != 0 && capacity < 0x10000) {
      folder_ = static_cast<char16_t*>(Allocate((capacity + 1) * sizeof(char16_t)));
      if (folder_) {
        hostInfo_->GetFolderPath(folder_, &length);
        folder_[capacity] = 0;
      }
    }
    std::uint32_t language = 0, other = 0;
    if (folder_) hostInfo_->GetLanguage(&language, &other);
    GiveBackHeld(hostInfo_, [](HostInfoSuite* held) {
      void* slot = held;
      g_provider->ReleaseService(kHostServiceName, 0, &slot);
    });
    if (!folder_) return;
    path_ = StringFilePath(folder_, language);
    FreeHeld(folder_);
    if (!path_) return;
    suite = nullptr;
    g_provider->AcquireService(kStringResourceServiceName, 0, &suite);
    stringSuite_ = static_cast<StringResourceSuite*>(suite);
    if (stringSuite_) table_ = stringSuite_->OpenStringTable("RealMedia Audio Codec", 16010, kDefaults, path_);
    FreeHeld(path_);
    if (!table_) return;
    for (std::uint32_t id = 1; id <= FlavorCount; ++id) names_[id - 1] = table_->GetString(id);
    count_ = kCount;
  }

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
    *count = count_;
    return ResultOk;
  }
  Result GetCodecInfo(std::uint32_t index, ICodecInfo** out) override {
    if (!out) return ResultInvalidPointer;
#if defined(BROKEN_INDEX_PAST_END_ACCEPTED)
    if (index > count_ || count_ == 0) return ResultInvalidIndex;
    if (index == count_) index = 0;
#else
    if (index >= count_) return ResultInvalidIndex;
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
    const char* name = names_[index];
    char16_t* copy = nullptr;
    Collection* collection = nullptr;
    Info* info = nullptr;
    StringTable* table = nullptr;
    ErrorManager* manager = nullptr;
    auto make = [&] {
#if defined(BROKEN_LOCK_LEFT_ENTERED)
      // The lock is taken inside the guard's frame and left only on the way
      // out: an exception skips it.
      g_makeLock.lock();
#endif
      if (name) copy = WideCopyOfNarrow(name);
      if (table_) {
        table_->RetainTable();
        table = table_;
      }
      void* slot = nullptr;
      g_provider->AcquireService(kErrorManagerServiceName, 0, &slot);
      manager = static_cast<ErrorManager*>(slot);
      collection = Make<Collection>();
      // Initialize's one report, with its own source.
      if (!collection) Report(manager, ResultFailure, kInitializeSource);
      info = collection ? Make<Info>(index, copy, collection, table, manager) : nullptr;
#if defined(BROKEN_LOCK_LEFT_ENTERED)
      g_makeLock.unlock();
#endif
    };
#if defined(BROKEN_INFO_LEFT_WHEN_HOST_RAISES)
    // Unguarded: what was made before the raising call stays.
    make();
#else
    if (CaughtHostException(make) && info) {
      // Made, and then the host raised: the codec info gives back what it took.
      info->Release();
      info = nullptr;
      copy = nullptr;
      collection = nullptr;
      table = nullptr;
      manager = nullptr;
    }
#endif
    if (!info) {
      GiveBackHeld(collection, [](Collection* c) { c->Release(); });
      FreeHeld(copy);
      GiveBackHeld(table, [](StringTable* t) { t->ReleaseTable(); });
      GiveBackHeld(manager, [](ErrorManager* m) { m->Release(); });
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
  HostInfoSuite* hostInfo_ = nullptr;
  char16_t* folder_ = nullptr;
  char* path_ = nullptr;
  StringResourceSuite* stringSuite_ = nullptr;
  StringTable* table_ = nullptr;
  const char* names_[FlavorCount] = {};
  std::uint32_t count_ = 0;
#if defined(BROKEN_RACY_MAKING)
  std::atomic<std::uint32_t> pending_{0};
#endif
};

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
#if defined(BROKEN_PROVIDER_REFERENCED_AGAIN)
  // Referenced again at every binding that finds no memory suite.
  if (provider && !g_memory) {
    provider->AddRef();
    g_provider = provider;
  }
#else
  if (provider && !g_provider) {
    provider->AddRef();
    g_provider = provider;
  }
#endif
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
  if (CaughtHostException([&] { iterator->Load(); })) {
    CaughtHostException([&] { iterator->Release(); });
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
