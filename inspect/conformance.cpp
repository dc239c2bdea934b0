#include "inspect/conformance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "devhost/raw_calls.h"
#include "devhost/test_item.h"
#include "inspect/isolation.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"

namespace inspect {

using namespace brisa;

namespace {

using devhost::CallSlot;
using devhost::HostCall;
using devhost::HostCallKind;
using devhost::kSentinel;
using devhost::SentinelPointer;

// What one check found; the first few problems make its line.
class Findings {
 public:
  void Expect(bool ok, const std::string& problem) {
    if (!ok) problems_.push_back(problem);
  }
  void Add(const std::string& problem) { problems_.push_back(problem); }
  bool empty() const { return problems_.empty(); }

  Check Result(const std::string& name, int level, const std::string& summary) const {
    if (problems_.empty()) return {name, true, summary, level};
    std::string detail = problems_[0];
    if (problems_.size() > 1) detail += " (and " + std::to_string(problems_.size() - 1) + " more)";
    return {name, false, detail, level};
  }

 private:
  std::vector<std::string> problems_;
};

// A fresh development host with the module loaded under it.
class Fresh {
 public:
  explicit Fresh(const ModuleUnderTest& m, bool record = false) {
    host.RecordCalls(record);
    host.settings().folder = m.folder;
    host.settings().language = m.language;
    NoteCall("loading the module");
    module = devhost::LoadedModule::Load(m.path, &error);
    NoteCall("");
  }

  brisa::Result MakeIterator(ICodecIterator** out) { return module->entry()(out, host.provider(), host.hostContext()); }

  // Unloads; what was not given back, "" when all was.
  std::string Finish() {
    NoteCall("unloading the module");
    module->Unload();
    NoteCall("");
    std::string why;
    host.AllGivenBack(&why);
    return why;
  }

  devhost::DevHost host;
  std::unique_ptr<devhost::LoadedModule> module;
  std::string error;
};

// "GetName answered ResultOk, expected ResultInvalidPointer".
std::string Answered(const std::string& call, brisa::Result got, brisa::Result expected) {
  return call + " answered " + ResultName(got) + ", expected " + ResultName(expected);
}

// "GetCodecInfo(47) answered ResultInvalidIndex but wrote its out-parameter, ...".
std::string Unwritten(const std::string& call, brisa::Result got) {
  return call + " answered " + ResultName(got) + " but wrote its out-parameter, which must stay as it was";
}

// Opens a fresh module and an iterator; a problem when either is missing.
bool Start(Fresh& run, Findings& f, ICodecIterator** iterator) {
  if (!run.module) {
    f.Add(run.error);
    return false;
  }
  *iterator = nullptr;
  const brisa::Result r = run.MakeIterator(iterator);
  if (r != ResultOk || !*iterator) {
    f.Add("QGetCodecIterator answered " + ResultName(r) + (*iterator ? "" : " with no iterator"));
    return false;
  }
  return true;
}

void ExpectGivenBack(Fresh& run, Findings& f) {
  const std::string left = run.Finish();
  f.Expect(left.empty(), "after unload: " + left);
}

// --- Slots -------------------------------------------------------------------

void IteratorSlots(ICodecIterator* it, Fresh& run, Findings& f) {
  using S = ICodecIterator::Slot;
  std::uint32_t v = kSentinel;
  brisa::Result r = CallSlot<brisa::Result>(it, S::GetMediaTypeCount, &v);
  f.Expect(r == ResultOk && v != kSentinel, "GetMediaTypeCount answered " + ResultName(r) + (v == kSentinel ? " and wrote no count" : ""));
  r = CallSlot<brisa::Result>(it, S::GetMediaTypeCount, static_cast<std::uint32_t*>(nullptr));
  f.Expect(r == ResultInvalidPointer, Answered("GetMediaTypeCount(null)", r, ResultInvalidPointer));

  v = kSentinel;
  r = CallSlot<brisa::Result>(it, S::GetMediaTypeName, 0u, static_cast<char16_t*>(nullptr), &v);
  f.Expect(r == ResultOk && v == 6, "GetMediaTypeName(0, null) answered " + ResultName(r) + " and the length " + std::to_string(v));
  char16_t name[8];
  std::fill(std::begin(name), std::end(name), u'#');
  v = kSentinel;
  r = CallSlot<brisa::Result>(it, S::GetMediaTypeName, 0u, name, &v);
  f.Expect(r == ResultOk && v == 6 && name[5] == 0 && name[6] == u'#',
           "GetMediaTypeName(0) did not copy 6 characters with the NUL and no more");
  for (std::uint32_t index : {1u, 0x80000000u, 0xFFFFFFFFu}) {
    v = kSentinel;
    name[0] = u'#';
    r = CallSlot<brisa::Result>(it, S::GetMediaTypeName, index, name, &v);
    const std::string call = "GetMediaTypeName(" + Hex(index) + ")";
    f.Expect(r == ResultInvalidIndex, Answered(call, r, ResultInvalidIndex));
    f.Expect(v == kSentinel && name[0] == u'#', Unwritten(call, r));
  }
  for (std::uint32_t index : {0u, 1u}) {
    r = CallSlot<brisa::Result>(it, S::GetMediaTypeName, index, name, static_cast<std::uint32_t*>(nullptr));
    f.Expect(r == ResultInvalidPointer, Answered("GetMediaTypeName(" + std::to_string(index) + ", null length)", r,
                                                 ResultInvalidPointer));
  }
  r = CallSlot<brisa::Result>(it, S::Operation5, Opaque{7});
  f.Expect(r == ResultOk, Answered("Operation5", r, ResultOk));
  r = CallSlot<brisa::Result>(it, S::Operation6, Opaque{1}, Opaque{2}, Opaque{3});
  f.Expect(r == ResultOk, Answered("Operation6", r, ResultOk));

  std::uint32_t count = kSentinel;
  r = CallSlot<brisa::Result>(it, S::GetCodecCount, &count);
  f.Expect(r == ResultOk && count != kSentinel, "GetCodecCount answered " + ResultName(r) + (count == kSentinel ? " and wrote no count" : ""));
  if (count == kSentinel) count = 0;
  r = CallSlot<brisa::Result>(it, S::GetCodecCount, static_cast<std::uint32_t*>(nullptr));
  f.Expect(r == ResultInvalidPointer, Answered("GetCodecCount(null)", r, ResultInvalidPointer));
  r = CallSlot<brisa::Result>(it, S::GetCodecInfo, 0u, static_cast<void**>(nullptr));
  f.Expect(r == ResultInvalidPointer, Answered("GetCodecInfo(0, null)", r, ResultInvalidPointer));
  for (std::uint32_t index : {count, count + 1, 0xFFFFFFFFu}) {
    void* info = SentinelPointer<void>();
    r = CallSlot<brisa::Result>(it, S::GetCodecInfo, index, &info);
    const std::string call = "GetCodecInfo(" + std::to_string(index) + ") past the end";
    f.Expect(r == ResultInvalidIndex, Answered(call, r, ResultInvalidIndex));
    f.Expect(info == SentinelPointer<void>(), Unwritten(call, r));
    if (r == ResultOk && info && info != SentinelPointer<void>()) static_cast<ICodecInfo*>(info)->Release();
  }
  if (count) {
    void* info = SentinelPointer<void>();
    r = CallSlot<brisa::Result>(it, S::GetCodecInfo, count - 1, &info);
    f.Expect(r == ResultOk && info && info != SentinelPointer<void>(), "GetCodecInfo(last) answered " + ResultName(r));
    if (r == ResultOk && info && info != SentinelPointer<void>()) static_cast<ICodecInfo*>(info)->Release();
  }

  // The destroying slot, on an iterator of its own: it answers the object's
  // address and gives its block back with bit 0.
  const auto before = run.host.memory().stats().liveBlocks;
  ICodecIterator* other = nullptr;
  if (run.MakeIterator(&other) == ResultOk && other) {
    void* self = CallSlot<void*>(other, S::DestroyingDestructor, 1u);
    f.Expect(self == other, "DestroyingDestructor(1) answered another address");
    f.Expect(run.host.memory().stats().liveBlocks == before, "DestroyingDestructor(1) kept blocks");
  }
}

void CodecInfoSlots(ICodecInfo* info, std::uint32_t index, Findings& f) {
  using S = ICodecInfo::Slot;
  auto* none32 = static_cast<std::uint32_t*>(nullptr);
  auto* noText = static_cast<char16_t*>(nullptr);
  const auto expect = [&](const std::string& call, brisa::Result got, brisa::Result want) {
    f.Expect(got == want, Answered(call, got, want));
  };
  std::uint32_t v = kSentinel;
  expect("GetFormatFamilyCount", CallSlot<brisa::Result>(info, S::GetFormatFamilyCount, &v), ResultOk);
  f.Expect(v == 1, "GetFormatFamilyCount wrote " + std::to_string(v));
  expect("GetFormatFamilyCount(null)", CallSlot<brisa::Result>(info, S::GetFormatFamilyCount, none32),
         ResultInvalidArgument);
  v = kSentinel;
  expect("GetFormatFamilyName(0, null)", CallSlot<brisa::Result>(info, S::GetFormatFamilyName, 0u, noText, &v),
         ResultOk);
  f.Expect(v == 10, "GetFormatFamilyName(0, null) wrote the length " + std::to_string(v));
  char16_t text[64];
  std::fill(std::begin(text), std::end(text), u'#');
  expect("GetFormatFamilyName(0)", CallSlot<brisa::Result>(info, S::GetFormatFamilyName, 0u, text, &v), ResultOk);
  f.Expect(text[9] == 0 && text[10] == u'#', "GetFormatFamilyName(0) copied other than 10 characters");
  for (std::uint32_t i : {1u, 0xFFFFFFFFu}) {
    v = kSentinel;
    text[0] = u'#';
    const std::string call = "GetFormatFamilyName(" + Hex(i) + ")";
    const brisa::Result r = CallSlot<brisa::Result>(info, S::GetFormatFamilyName, i, text, &v);
    expect(call, r, ResultInvalidIndex);
    f.Expect(v == kSentinel && text[0] == u'#', Unwritten(call, r));
  }
  expect("GetFormatFamilyName(0, null length)", CallSlot<brisa::Result>(info, S::GetFormatFamilyName, 0u, text, none32),
         ResultInvalidArgument);
  expect("Operation5", CallSlot<brisa::Result>(info, S::Operation5, Opaque{1}), ResultOk);

  std::uint32_t length = kSentinel;
  const brisa::Result named = CallSlot<brisa::Result>(info, S::GetName, noText, &length);
  f.Expect(named == ResultOk || named == ResultNotAvailable, "GetName(null) answered " + ResultName(named));
  if (named == ResultOk && length < 60) {
    std::fill(std::begin(text), std::end(text), u'#');
    expect("GetName", CallSlot<brisa::Result>(info, S::GetName, text, &length), ResultOk);
    f.Expect(text[length] == 0 && text[length + 1] == u'#', "GetName copied other than the name and its NUL");
  } else if (named == ResultNotAvailable) {
    f.Expect(length == 0, "GetName without a name wrote the length " + std::to_string(length));
  }
  expect("GetName(null length)", CallSlot<brisa::Result>(info, S::GetName, text, none32), ResultInvalidPointer);
  v = kSentinel;
  expect("Operation7", CallSlot<brisa::Result>(info, S::Operation7, Opaque{0}, &v), ResultNotImplemented);
  f.Expect(v == 0, "Operation7 wrote " + std::to_string(v) + ", not 0");
  expect("Operation7(null)", CallSlot<brisa::Result>(info, S::Operation7, Opaque{0}, none32), ResultInvalidPointer);
  v = kSentinel;
  expect("GetIndex", CallSlot<brisa::Result>(info, S::GetIndex, &v), ResultOk);
  f.Expect(v == index, "GetIndex wrote " + std::to_string(v) + ", expected " + std::to_string(index));
  expect("GetIndex(null)", CallSlot<brisa::Result>(info, S::GetIndex, none32), ResultOk);
  expect("Operation9", CallSlot<brisa::Result>(info, S::Operation9), ResultNotImplemented);
  v = kSentinel;
  expect("Operation10(0)", CallSlot<brisa::Result>(info, S::Operation10, 0u, Opaque{0}, &v), ResultOk);
  f.Expect(v == 1, "Operation10(0) wrote " + std::to_string(v));
  expect("Operation10(0, null)", CallSlot<brisa::Result>(info, S::Operation10, 0u, Opaque{0}, none32),
         ResultInvalidPointer);
  expect("Operation10(1)", CallSlot<brisa::Result>(info, S::Operation10, 1u, Opaque{0}, &v), ResultInvalidIndex);
  std::uint32_t untouched = kSentinel;
  expect("Operation11(0, 0)", CallSlot<brisa::Result>(info, S::Operation11, 0u, 0u, static_cast<void*>(&untouched)),
         ResultOk);
  expect("Operation11(1, 0)", CallSlot<brisa::Result>(info, S::Operation11, 1u, 0u, static_cast<void*>(&untouched)),
         ResultInvalidIndex);
  expect("Operation11(0, 1)", CallSlot<brisa::Result>(info, S::Operation11, 0u, 1u, static_cast<void*>(&untouched)),
         ResultInvalidIndex);
  expect("Operation11(null)", CallSlot<brisa::Result>(info, S::Operation11, 0u, 0u, static_cast<void*>(nullptr)),
         ResultInvalidPointer);
  f.Expect(untouched == kSentinel, "Operation11 wrote through its pointer");
  void* collection = SentinelPointer<void>();
  expect("GetItemCollection", CallSlot<brisa::Result>(info, S::GetItemCollection, &collection), ResultOk);
  f.Expect(collection && collection != SentinelPointer<void>(), "GetItemCollection wrote no collection");
  if (collection && collection != SentinelPointer<void>()) static_cast<IItemCollection*>(collection)->Release();
  expect("GetItemCollection(null)", CallSlot<brisa::Result>(info, S::GetItemCollection, static_cast<void**>(nullptr)),
         ResultInvalidPointer);
  expect("Operation13", CallSlot<brisa::Result>(info, S::Operation13, Opaque{0}), ResultOk);
  expect("Operation14", CallSlot<brisa::Result>(info, S::Operation14, Opaque{0}), ResultOk);
  const Opaque o{0};
  expect("Operation15", CallSlot<brisa::Result>(info, S::Operation15, o, o, o, o, o, o, o, o, o, o, o, o),
         ResultNotImplemented);
  expect("Operation16", CallSlot<brisa::Result>(info, S::Operation16, o, o, o, o, o), ResultNotImplemented);
  expect("Operation17", CallSlot<brisa::Result>(info, S::Operation17), ResultNotImplemented);
  expect("Operation18", CallSlot<brisa::Result>(info, S::Operation18, o), ResultNotImplemented);

  std::uint32_t size = kSentinel;
  const brisa::Result recorded = CallSlot<brisa::Result>(info, S::GetFormatRecord, static_cast<std::uint8_t*>(nullptr), &size);
  f.Expect(recorded == ResultOk, Answered("GetFormatRecord(null record)", recorded, ResultOk));
  f.Expect(recorded != ResultOk || size == kFormatRecordReportedSize,
           "GetFormatRecord wrote the size " + std::to_string(size) + ", expected " + std::to_string(kFormatRecordReportedSize));
  std::uint8_t record[kFormatRecordReportedSize + 4];
  std::fill(std::begin(record), std::end(record), 0xAA);
  expect("GetFormatRecord(null size)", CallSlot<brisa::Result>(info, S::GetFormatRecord, record, none32), ResultOk);
  f.Expect(std::all_of(record + kFormatRecordBytesWritten, std::end(record), [](std::uint8_t b) { return b == 0xAA; }),
           "GetFormatRecord wrote past the record's " + std::to_string(kFormatRecordBytesWritten) + " bytes");
  expect("Operation20", CallSlot<brisa::Result>(info, S::Operation20, o, o), ResultNotImplemented);

  expect("SetDescription", CallSlot<brisa::Result>(info, S::SetDescription, u"text"), ResultOk);
  v = kSentinel;
  expect("GetDescription(null)", CallSlot<brisa::Result>(info, S::GetDescription, noText, &v), ResultOk);
  f.Expect(v == 5, "GetDescription wrote the length " + std::to_string(v) + ", not 5");
  std::fill(std::begin(text), std::end(text), u'#');
  expect("GetDescription", CallSlot<brisa::Result>(info, S::GetDescription, text, &v), ResultOk);
  f.Expect(std::u16string(text, 6) == std::u16string(u"text\0#", 6), "GetDescription copied other than the text");
  expect("GetDescription(null length)", CallSlot<brisa::Result>(info, S::GetDescription, text, none32), ResultFalse);
  expect("SetDescription(null)", CallSlot<brisa::Result>(info, S::SetDescription, static_cast<const char16_t*>(nullptr)),
         ResultOk);
  v = kSentinel;
  CallSlot<brisa::Result>(info, S::GetDescription, noText, &v);
  f.Expect(v == 0, "GetDescription after SetDescription(null) wrote " + std::to_string(v));
  expect("Operation23", CallSlot<brisa::Result>(info, S::Operation23, o), ResultFalse);
  expect("Operation24", CallSlot<brisa::Result>(info, S::Operation24, o), ResultFalse);
  expect("Operation25", CallSlot<brisa::Result>(info, S::Operation25, o), ResultOk);
  expect("Operation26", CallSlot<brisa::Result>(info, S::Operation26, o, o, o, static_cast<void*>(&untouched), o, o),
         ResultOk);
  expect("Operation26(null)", CallSlot<brisa::Result>(info, S::Operation26, o, o, o, static_cast<void*>(nullptr), o, o),
         ResultInvalidPointer);
  expect("Operation28", CallSlot<brisa::Result>(info, S::Operation28, o, o), ResultFalse);
}

// The destroying slot of a codec info of its own: it answers the object's
// address and gives back all the codec info holds.
void CodecInfoDestroyingSlot(ICodecIterator* it, std::uint32_t index, Fresh& run, Findings& f) {
  const auto before = run.host.memory().stats().liveBlocks;
  ICodecInfo* other = nullptr;
  if (it->GetCodecInfo(index, &other) != ResultOk || !other) return;
  void* self = CallSlot<void*>(other, ICodecInfo::Slot::DestroyingDestructor, 1u);
  f.Expect(self == other, "the codec info's DestroyingDestructor(1) answered another address");
  f.Expect(run.host.memory().stats().liveBlocks == before, "the codec info's DestroyingDestructor(1) kept blocks");
}

void CollectionSlots(IItemCollection* c, Findings& f) {
  using S = IItemCollection::Slot;
  std::deque<devhost::TestItem> items;
  for (std::uint32_t id = 1; id <= 3; ++id) items.emplace_back(id, u"item" + std::u16string(1, char16_t(u'0' + id)));
  auto* a = static_cast<ICollectionItem*>(&items[0]);
  auto* b = static_cast<ICollectionItem*>(&items[1]);
  auto* third = static_cast<ICollectionItem*>(&items[2]);
  auto* noItem = static_cast<ICollectionItem*>(nullptr);
  auto* none32 = static_cast<std::uint32_t*>(nullptr);
  const auto expect = [&](const std::string& call, brisa::Result got, brisa::Result want) {
    f.Expect(got == want, Answered(call, got, want));
  };
  const auto count = [&] {
    std::uint32_t n = kSentinel;
    CallSlot<brisa::Result>(c, S::GetCount, &n);
    return n;
  };
  const auto found = [&](const std::string& call, brisa::Result got, ICollectionItem* item, ICollectionItem* want) {
    expect(call, got, ResultOk);
    f.Expect(item == want, call + " found another item");
    if (got == ResultOk && item && item != SentinelPointer<ICollectionItem>()) item->Release();
  };

  expect("GetCount(null)", CallSlot<brisa::Result>(c, S::GetCount, none32), ResultInvalidArgument);
  f.Expect(count() == 0, "a new collection counts " + std::to_string(count()));
  expect("Add(null)", CallSlot<brisa::Result>(c, S::Add, noItem), ResultInvalidArgument);
  expect("InsertAt(0, null)", CallSlot<brisa::Result>(c, S::InsertAt, 0u, noItem), ResultInvalidArgument);
  expect("Add", CallSlot<brisa::Result>(c, S::Add, a), ResultOk);
  expect("Add", CallSlot<brisa::Result>(c, S::Add, b), ResultOk);
  expect("InsertAt(0)", CallSlot<brisa::Result>(c, S::InsertAt, 0u, third), ResultOk);  // third, a, b
  f.Expect(count() == 3, "GetCount after three adds wrote " + std::to_string(count()));

  for (std::uint32_t index : {3u, 0xFFFFFFFFu}) {
    ICollectionItem* item = SentinelPointer<ICollectionItem>();
    const std::string call = "GetItem(" + std::to_string(index) + ") past the end";
    expect(call, CallSlot<brisa::Result>(c, S::GetItem, index, &item), ResultInvalidArgument);
    f.Expect(item == SentinelPointer<ICollectionItem>(), call + " wrote its out-pointer");
  }
  expect("GetItem(0, null)", CallSlot<brisa::Result>(c, S::GetItem, 0u, static_cast<ICollectionItem**>(nullptr)),
         ResultInvalidArgument);
  ICollectionItem* item = nullptr;
  {
    const brisa::Result r = CallSlot<brisa::Result>(c, S::GetItem, 0u, &item);
    found("GetItem(0)", r, item, third);
  }
  item = nullptr;
  {
    const brisa::Result r = CallSlot<brisa::Result>(c, S::FindById, 1u, &item);
    found("FindById(1)", r, item, a);
  }
  item = SentinelPointer<ICollectionItem>();
  expect("FindById(99)", CallSlot<brisa::Result>(c, S::FindById, 99u, &item), ResultNotFound);
  f.Expect(item == nullptr, "FindById(99) found nothing and did not write null");
  expect("FindById(null)", CallSlot<brisa::Result>(c, S::FindById, 1u, static_cast<ICollectionItem**>(nullptr)),
         ResultInvalidArgument);
  item = nullptr;
  {
    const brisa::Result r = CallSlot<brisa::Result>(c, S::FindByName, u"item2", &item);
    found("FindByName(item2)", r, item, b);
  }
  item = SentinelPointer<ICollectionItem>();
  expect("FindByName(item9)", CallSlot<brisa::Result>(c, S::FindByName, u"item9", &item), ResultInvalidArgument);
  f.Expect(item == nullptr, "FindByName(item9) found nothing and did not write null");
  item = SentinelPointer<ICollectionItem>();
  expect("FindByName(null)", CallSlot<brisa::Result>(c, S::FindByName, static_cast<const char16_t*>(nullptr), &item),
         ResultInvalidArgument);
  f.Expect(item == SentinelPointer<ICollectionItem>(), "FindByName(null) wrote its out-pointer");
  std::uint32_t at = kSentinel;
  item = nullptr;
  {
    const brisa::Result r = CallSlot<brisa::Result>(c, S::FindByIdWithIndex, 1u, &item, &at);
    found("FindByIdWithIndex(1)", r, item, a);
  }
  f.Expect(at == 1, "FindByIdWithIndex(1) wrote the position " + std::to_string(at));
  at = kSentinel;
  expect("FindByIdWithIndex(99)", CallSlot<brisa::Result>(c, S::FindByIdWithIndex, 99u, &item, &at), ResultNotFound);
  f.Expect(at == 3, "FindByIdWithIndex(99) wrote the position " + std::to_string(at) + ", not the count");

  std::uint32_t length = kSentinel;
  expect("GetName(null)", CallSlot<brisa::Result>(c, S::GetName, static_cast<char16_t*>(nullptr), &length), ResultOk);
  f.Expect(length == 0, "GetName of an unnamed collection wrote " + std::to_string(length));
  expect("GetName(null, null)", CallSlot<brisa::Result>(c, S::GetName, static_cast<char16_t*>(nullptr), none32),
         ResultOk);
  expect("SetName(null)", CallSlot<brisa::Result>(c, S::SetName, static_cast<const char16_t*>(nullptr)),
         ResultInvalidArgument);
  expect("SetName", CallSlot<brisa::Result>(c, S::SetName, u"named"), ResultOk);
  char16_t name[8];
  std::fill(std::begin(name), std::end(name), u'#');
  expect("GetName", CallSlot<brisa::Result>(c, S::GetName, name, &length), ResultOk);
  f.Expect(length == 5 && std::u16string(name, 7) == std::u16string(u"named\0#", 7), "GetName after SetName");
  expect("Synchronize", CallSlot<brisa::Result>(c, S::Synchronize), ResultOk);

  for (std::uint32_t index : {3u, 0xFFFFFFFFu}) {
    expect("RemoveAt(" + std::to_string(index) + ") past the end", CallSlot<brisa::Result>(c, S::RemoveAt, index),
           ResultInvalidIndex);
  }
  f.Expect(count() == 3, "a refused RemoveAt changed the count");
  expect("RemoveById(99)", CallSlot<brisa::Result>(c, S::RemoveById, 99u), ResultOk);
  expect("RemoveById(1)", CallSlot<brisa::Result>(c, S::RemoveById, 1u), ResultOk);
  f.Expect(count() == 2, "RemoveById(1) left the count " + std::to_string(count()));
  for (int i = 0; i < 2; ++i) expect("RemoveAt(0)", CallSlot<brisa::Result>(c, S::RemoveAt, 0u), ResultOk);
  f.Expect(count() == 0, "emptied, the collection counts " + std::to_string(count()));
  for (const devhost::TestItem& t : items) {
    f.Expect(t.references() == 0, "item " + std::to_string(t.id) + " keeps " + std::to_string(t.references()) +
                                      " references once taken out");
  }
}

// QueryInterface and the counts of one object whose own id is `own`.
void Queries(const std::string& what, IHostUnknown* object, const Guid& own, Findings& f) {
  using S = IHostUnknown::Slot;
  const std::uint32_t base = CallSlot<std::uint32_t>(object, S::AddRef) - 1;
  f.Expect(CallSlot<std::uint32_t>(object, S::Release) == base, what + ": Release did not answer the count AddRef had");
  Guid nearMiss = own;
  nearMiss.data4[7] ^= 1;
  const std::pair<const Guid*, bool> ids[] = {{&own, true}, {&IHostUnknown::kInterfaceId, true}, {&nearMiss, false}};
  for (const auto& [id, accepted] : ids) {
    const std::string call = what + ".QueryInterface(" +
                             (id == &own ? "own id" : id == &nearMiss ? "an id one bit off its own" : "base id") + ")";
    void* out = SentinelPointer<void>();
    const brisa::Result r = CallSlot<brisa::Result>(object, S::QueryInterface, id, &out);
    if (accepted) {
      f.Expect(r == ResultOk && out == object, call + " answered " + ResultName(r) + (out == object ? "" : " and wrote another object"));
      if (r == ResultOk && out == object) {
        f.Expect(CallSlot<std::uint32_t>(object, S::Release) == base, call + " added other than one reference");
      }
    } else {
      f.Expect(r == ResultNoInterface, Answered(call, r, ResultNoInterface));
      f.Expect(out == nullptr, call + " did not write null");
      if (r == ResultOk && out == object) CallSlot<std::uint32_t>(object, S::Release);
    }
  }
  void* out = SentinelPointer<void>();
  brisa::Result r = CallSlot<brisa::Result>(object, S::QueryInterface, static_cast<const Guid*>(nullptr), &out);
  f.Expect(r == ResultInvalidPointer && out == nullptr,
           what + ".QueryInterface(null id) answered " + ResultName(r) + (out ? " and did not write null" : ""));
  r = CallSlot<brisa::Result>(object, S::QueryInterface, &own, static_cast<void**>(nullptr));
  f.Expect(r == ResultInvalidPointer, Answered(what + ".QueryInterface(own id, null)", r, ResultInvalidPointer));
  f.Expect(CallSlot<std::uint32_t>(object, S::AddRef) == base + 1, what + ": the count moved");
  CallSlot<std::uint32_t>(object, S::Release);
}

// One kind of object through its slots: the iterator, a codec info, its
// collection, or QueryInterface on all three.
enum class Part { Iterator, CodecInfo, Collection, Queries };

Check SlotCheck(const ModuleUnderTest& m, Part part) {
  static const char* const names[] = {"iterator slots", "codec info slots", "collection slots", "QueryInterface"};
  const char* name = names[static_cast<int>(part)];
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  std::uint32_t count = 0;
  it->GetCodecCount(&count);
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  if (part != Part::Iterator) {
    const brisa::Result r = count ? it->GetCodecInfo(count - 1, &info) : ResultFailure;
    f.Expect(r == ResultOk && info, "GetCodecInfo(" + std::to_string(count ? count - 1 : 0) + ") answered " + ResultName(r));
    if (info && info->GetItemCollection(&collection) != ResultOk) collection = nullptr;
    f.Expect(!info || collection, "GetItemCollection gave no collection");
  }
  switch (part) {
    case Part::Iterator:
      IteratorSlots(it, run, f);
      break;
    case Part::CodecInfo:
      if (info) CodecInfoSlots(info, count - 1, f);
      CodecInfoDestroyingSlot(it, 0, run, f);
      break;
    case Part::Collection:
      if (collection) CollectionSlots(collection, f);
      break;
    case Part::Queries:
      Queries("the iterator", it, ICodecIterator::kInterfaceId, f);
      if (info) Queries("a codec info", info, ICodecInfo::kInterfaceId, f);
      if (collection) Queries("its collection", collection, IItemCollection::kInterfaceId, f);
      break;
  }
  if (collection) collection->Release();
  if (info) info->Release();
  f.Expect(it->Release() == 0, "the iterator's last Release did not answer 0");
  ExpectGivenBack(run, f);
  static const char* const summaries[] = {
      "every slot answers its codes, refusals write nothing",
      "every slot answers its codes, refusals write nothing, the record's tail stays",
      "every slot answers its codes, searches write null, nothing past the end, no reference kept",
      "own and base id accepted with one reference, a near miss and null refused with null written"};
  return f.Result(name, 2, summaries[static_cast<int>(part)]);
}

// --- The host's refusals --------------------------------------------------------

struct Refusal {
  std::string what;
  std::function<void(devhost::HostSettings&)> arrange;
};

std::vector<Refusal> Refusals() {
  std::vector<Refusal> refusals;
  for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName, kErrorManagerServiceName}) {
    refusals.push_back({std::string(service) + " refused",
                        [service](devhost::HostSettings& s) { s.refusedServices[service] = devhost::kHostFailure; }});
  }
  refusals.push_back({"no string table", [](devhost::HostSettings& s) { s.refuseStringTables = true; }});
  refusals.push_back({"null strings", [](devhost::HostSettings& s) { s.nullStrings = {1, 2, 20, 47}; }});
  refusals.push_back({"no folder", [](devhost::HostSettings& s) { s.folder.clear(); }});
  return refusals;
}

bool Documented(brisa::Result r, std::initializer_list<brisa::Result> codes) {
  return std::find(codes.begin(), codes.end(), r) != codes.end();
}

Check RefusalCheck(const ModuleUnderTest& m) {
  Findings f;
  for (const Refusal& refusal : Refusals()) {
    Fresh run(m);
    if (!run.module) {
      f.Add(run.error);
      break;
    }
    refusal.arrange(run.host.settings());
    const std::string when = refusal.what + ": ";
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result made = run.MakeIterator(&it);
    f.Expect(Documented(made, {ResultOk, ResultFailure}), when + "QGetCodecIterator answered " + ResultName(made));
    if (made != ResultOk) {
      f.Expect(it == SentinelPointer<ICodecIterator>(), when + "QGetCodecIterator failed and wrote its out-pointer");
      continue;
    }
    if (!it || it == SentinelPointer<ICodecIterator>()) {
      f.Add(when + "QGetCodecIterator answered success without an iterator");
      continue;
    }
    std::uint32_t count = kSentinel;
    f.Expect(it->GetCodecCount(&count) == ResultOk && count != kSentinel, when + "GetCodecCount wrote no count");
    if (count && count != kSentinel) {
      ICodecInfo* info = SentinelPointer<ICodecInfo>();
      const brisa::Result r = it->GetCodecInfo(0, &info);
      f.Expect(Documented(r, {ResultOk, ResultFailure, devhost::kHostFailure}), when + "GetCodecInfo answered " + ResultName(r));
      if (r == ResultOk && (!info || info == SentinelPointer<ICodecInfo>())) {
        f.Add(when + "GetCodecInfo answered success without a codec info");
      } else if (r != ResultOk) {
        f.Expect(info == SentinelPointer<ICodecInfo>(), when + "GetCodecInfo failed and wrote its out-pointer");
      } else {
        std::uint32_t length = kSentinel;
        const brisa::Result n = info->GetName(nullptr, &length);
        f.Expect(Documented(n, {ResultOk, ResultNotAvailable}), when + "GetName answered " + ResultName(n));
        f.Expect(length != kSentinel, when + "GetName wrote no length");
        std::uint32_t size = kSentinel;
        const brisa::Result g = info->GetFormatRecord(nullptr, &size);
        f.Expect(Documented(g, {ResultOk, ResultNotAvailable, ResultNotFound, devhost::kHostFailure}),
                 when + "GetFormatRecord answered " + ResultName(g));
        f.Expect((g == ResultOk) == (size != kSentinel), when + "GetFormatRecord's size and answer disagree");
        info->Release();
      }
    }
    it->Release();
  }
  return f.Result("host refusals", 2,
                  "each service refused, no table, null strings, no folder: documented codes, no success without its "
                  "result");
}

// --- Threads ----------------------------------------------------------------------

constexpr int kThreads = 8;

void OnThreads(const std::function<void(int)>& body) { devhost::OnThreadsTogether(kThreads, body); }

Check ReferenceStorm(const ModuleUnderTest& m) {
  const char* name = "threads: reference storm";
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  ICodecInfo* info = nullptr;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info) {
    f.Add("GetCodecInfo(0) gave no codec info");
    it->Release();
    return f.Result(name, 2, "");
  }
  const auto freesBefore = run.host.memory().stats().frees;
  OnThreads([&](int) {
    for (int i = 0; i < 20000; ++i) {
      it->AddRef();
      info->AddRef();
      void* object = nullptr;
      if (info->QueryInterface(&IHostUnknown::kInterfaceId, &object) != ResultOk) object = nullptr;
      info->Release();
      it->Release();
      if (object) static_cast<ICodecInfo*>(object)->Release();
    }
  });
  f.Expect(run.host.memory().stats().frees == freesBefore, "an object was destroyed during the storm");
  const std::uint32_t infoCount = info->AddRef();
  f.Expect(infoCount == 2, "after the storm the codec info counts " + std::to_string(infoCount - 1) + ", not 1");
  info->Release();
  f.Expect(info->Release() == 0, "the codec info's last Release did not answer 0");
  f.Expect(it->Release() == 0, "the iterator's last Release did not answer 0");
  ExpectGivenBack(run, f);
  return f.Result(name, 2, "8 threads x 20000 AddRef, QueryInterface and Release: counts exact, destroyed once at the end");
}

// The seed orders each thread's work, so that a failing order can be run again.
std::mt19937 ThreadRandom(std::uint64_t seed, int thread) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(thread)};
  return std::mt19937(sequence);
}

Check ConcurrentCodecInfos(const ModuleUnderTest& m, std::uint64_t seed) {
  const char* name = "threads: codec infos made concurrently";
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  std::uint32_t count = 0;
  it->GetCodecCount(&count);
  count = std::min<std::uint32_t>(count, 4096);
  // Each position's record as one thread reads it, to compare with.
  std::vector<std::vector<std::uint8_t>> records(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ICodecInfo* info = nullptr;
    if (it->GetCodecInfo(i, &info) != ResultOk || !info) continue;
    std::uint8_t record[kFormatRecordReportedSize] = {};
    if (info->GetFormatRecord(record, nullptr) == ResultOk) records[i].assign(record, record + kFormatRecordBytesWritten);
    info->Release();
  }
  std::atomic<int> wrong{0};
  std::atomic<std::uint32_t> firstWrong{0xFFFFFFFF};
  OnThreads([&](int t) {
    std::vector<std::uint32_t> positions;
    for (std::uint32_t index = t % 3; index < count; index += 3) positions.push_back(index);
    std::mt19937 random = ThreadRandom(seed, t);
    for (int round = 0; round < 10; ++round) {
      std::shuffle(positions.begin(), positions.end(), random);
      for (std::uint32_t index : positions) {
        ICodecInfo* info = nullptr;
        const brisa::Result r = it->GetCodecInfo(index, &info);
        std::uint32_t position = kSentinel;
        std::uint8_t record[kFormatRecordReportedSize] = {};
        const bool ok = r == ResultOk && info && info->GetIndex(&position) == ResultOk && position == index &&
                        (records[index].empty() || (info->GetFormatRecord(record, nullptr) == ResultOk &&
                                                    std::equal(records[index].begin(), records[index].end(), record)));
        if (!ok) {
          ++wrong;
          std::uint32_t none = 0xFFFFFFFF;
          firstWrong.compare_exchange_strong(none, index);
        }
        if (r == ResultOk && info) info->Release();
      }
    }
  });
  f.Expect(wrong == 0, std::to_string(wrong.load()) + " codec infos made concurrently were not those of their position (" +
                           std::to_string(firstWrong.load()) + " first)");
  f.Expect(it->Release() == 0, "the iterator's last Release did not answer 0");
  ExpectGivenBack(run, f);
  return f.Result(name, 2, "8 threads x 10 rounds over every position: each the codec info of its position");
}

Check CollectionUnderChange(const ModuleUnderTest& m, std::uint64_t seed) {
  const char* name = "threads: a collection changed while read";
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info || info->GetItemCollection(&collection) != ResultOk ||
      !collection) {
    f.Add("no codec info or collection to change");
    if (info) info->Release();
    it->Release();
    return f.Result(name, 2, "");
  }
  std::deque<devhost::TestItem> items;
  for (std::uint32_t id = 0; id < 16; ++id) items.emplace_back(id, u"item" + std::u16string(1, char16_t(u'a' + id)));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    using S = IItemCollection::Slot;
    if (t == 0) {
      std::mt19937 random = ThreadRandom(seed, t);
      for (int i = 0; i < 2000; ++i) {
        auto* item = static_cast<ICollectionItem*>(&items[random() % items.size()]);
        if (random() % 2) {
          CallSlot<brisa::Result>(collection, S::Add, item);
        } else {
          CallSlot<brisa::Result>(collection, S::InsertAt, 0u, item);
        }
        std::uint32_t n = 0;
        collection->GetCount(&n);
        if (n > 24) CallSlot<brisa::Result>(collection, S::RemoveAt, n / 2);
        if (i % 3 == 0) CallSlot<brisa::Result>(collection, S::RemoveById, std::uint32_t(i % 16));
      }
      done = true;
      return;
    }
    while (!done) {
      std::uint32_t n = 0;
      collection->GetCount(&n);
      ICollectionItem* found = nullptr;
      for (std::uint32_t index : {n / 2, n - 1}) {
        found = nullptr;
        if (collection->GetItem(index, &found) != ResultOk) continue;
        if (!found) {
          ++wrong;
        } else {
          found->Release();
        }
      }
      found = nullptr;
      if (collection->FindByName(u"itemc", &found) == ResultOk) {
        if (!found || static_cast<devhost::TestItem*>(found)->id != 2) ++wrong;
        if (found) found->Release();
      }
    }
  });
  f.Expect(wrong == 0, std::to_string(wrong.load()) + " reads answered success with a wrong or no item");
  info->Release();
  f.Expect(collection->Release() == 0, "the collection's last Release did not answer 0");
  for (const devhost::TestItem& item : items) {
    f.Expect(item.references() == 0, "item " + std::to_string(item.id) + " keeps references");
  }
  it->Release();
  ExpectGivenBack(run, f);
  return f.Result(name, 2, "one thread adds, inserts and removes 2000 times while 7 read: every item found is right");
}

// --- Level 3: a full session under faults ---------------------------------------------

// What a session that nothing failed saw, to hold the others to.
struct Reference {
  std::uint32_t count = 0;
  std::vector<std::vector<std::uint8_t>> records;  // by position; empty where none came
  std::uint64_t allocations = 0;
  std::vector<std::string> services;  // acquired, in order of first acquisition
};

// One session: bind, every codec info asked everything, the first one's
// collection and description used, all released.
class Session {
 public:
  Session(Fresh& run, const Reference* reference, bool hostCodes)
      : run_(run), reference_(reference), hostCodes_(hostCodes) {
    for (std::uint32_t id = 1; id <= 3; ++id) items_.emplace_back(id, u"item" + std::u16string(1, char16_t(u'0' + id)));
  }

  std::vector<std::string> problems;
  Reference seen;
  // What the session is doing, for the attribution of a host exception that
  // passes out of it.
  std::string phase;

  void Run() {
    phase = "QGetCodecIterator";
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result made = run_.MakeIterator(&it);
    Expect(made == ResultOk || made == ResultFailure, "QGetCodecIterator answered " + ResultName(made));
    if (made != ResultOk) {
      Expect(it == SentinelPointer<ICodecIterator>(), "QGetCodecIterator failed and wrote its out-pointer");
      return;
    }
    if (!it || it == SentinelPointer<ICodecIterator>()) {
      problems.push_back("QGetCodecIterator answered success without an iterator");
      return;
    }
    iterator_ = it;
    phase = "the iterator";
    std::uint32_t count = kSentinel;
    const brisa::Result counted = it->GetCodecCount(&count);
    Expect(counted == ResultOk && count != kSentinel, "GetCodecCount answered " + ResultName(counted) + " or wrote nothing");
    if (count == kSentinel) count = 0;
    count = std::min<std::uint32_t>(count, 4096);
    seen.count = count;
    seen.records.resize(count);
    std::uint32_t length = kSentinel;
    const brisa::Result media = it->GetMediaTypeName(0, nullptr, &length);
    Expect(media == ResultOk && length != kSentinel, "GetMediaTypeName answered " + ResultName(media) + " or wrote nothing");
    for (std::uint32_t index = 0; index < count; ++index) {
      phase = "GetCodecInfo";
      ICodecInfo* info = SentinelPointer<ICodecInfo>();
      const brisa::Result r = it->GetCodecInfo(index, &info);
      Expect(Code(r, {ResultOk, ResultFailure}), "GetCodecInfo answered " + ResultName(r));
      if (r != ResultOk) {
        Expect(info == SentinelPointer<ICodecInfo>(), "GetCodecInfo failed and wrote its out-pointer");
        continue;
      }
      if (!info || info == SentinelPointer<ICodecInfo>()) {
        problems.push_back("GetCodecInfo(" + std::to_string(index) + ") answered success without a codec info");
        continue;
      }
      info_ = info;
      phase = "a codec info";
      Query(info, index);
      if (index == 0) UseCollection(info);
      phase = "a codec info's Release";
      info_ = nullptr;
      info->Release();
    }
    phase = "the iterator's Release";
    iterator_ = nullptr;
    it->Release();
    CheckItems();
  }

  // Gives back what a session cut short by an exception still holds.
  void ReleaseHeld() {
    if (collection_) collection_->Release();
    if (info_) info_->Release();
    if (iterator_) iterator_->Release();
    collection_ = nullptr;
    info_ = nullptr;
    iterator_ = nullptr;
  }

  // `raised`: the host call that raised in place of its work; an item whose
  // Release it was may keep that one reference.
  void CheckItems(const HostCall* raised = nullptr) {
    for (const devhost::TestItem& item : items_) {
      const bool allowed = raised && *raised == HostCall{HostCallKind::ItemRelease, std::to_string(item.id)} &&
                           item.references() == 1;
      Expect(item.references() == 0 || allowed, "item " + std::to_string(item.id) + " keeps references");
    }
  }

 private:
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
  // The codes a call documents, and the host's own where it passes them on.
  bool Code(brisa::Result r, std::initializer_list<brisa::Result> codes) const {
    return Documented(r, codes) || (hostCodes_ && r == devhost::kHostFailure);
  }

  void Query(ICodecInfo* info, std::uint32_t index) {
    std::uint32_t length = kSentinel;
    brisa::Result r = info->GetName(nullptr, &length);
    Expect(r == ResultOk || r == ResultNotAvailable, "GetName answered " + ResultName(r));
    if (r == ResultOk && length < 4096) {
      std::u16string name(length + 2, u'#');
      Expect(info->GetName(name.data(), &length) == ResultOk && name[length] == 0, "GetName succeeded without a name");
    } else if (r != ResultOk) {
      Expect(length == 0, "GetName without a name wrote the length " + std::to_string(length));
    }
    std::uint32_t size = kSentinel;
    std::uint8_t record[kFormatRecordReportedSize];
    std::fill(std::begin(record), std::end(record), 0xAA);
    r = info->GetFormatRecord(record, &size);
    Expect(Code(r, {ResultOk, ResultNotAvailable, ResultNotFound}), "GetFormatRecord answered " + ResultName(r));
    if (r == ResultOk) {
      Expect(size == kFormatRecordReportedSize, "GetFormatRecord succeeded with the size " + std::to_string(size));
      seen.records[index].assign(record, record + kFormatRecordBytesWritten);
      if (reference_ && index < reference_->records.size() && !reference_->records[index].empty()) {
        Expect(seen.records[index] == reference_->records[index],
               "GetFormatRecord(" + std::to_string(index) + ") succeeded with another record");
      }
    } else {
      Expect(size == kSentinel && record[0] == 0xAA, "GetFormatRecord failed and wrote");
    }
    std::uint32_t value = kSentinel;
    r = info->GetIndex(&value);
    Expect(r == ResultOk && value == index, "GetIndex answered " + ResultName(r) + " or wrote another position");
  }

  void UseCollection(ICodecInfo* info) {
    IItemCollection* collection = SentinelPointer<IItemCollection>();
    const brisa::Result got = info->GetItemCollection(&collection);
    Expect(got == ResultOk, "GetItemCollection answered " + ResultName(got));
    if (got != ResultOk) return;
    if (!collection || collection == SentinelPointer<IItemCollection>()) {
      problems.push_back("GetItemCollection answered success without a collection");
      return;
    }
    collection_ = collection;
    phase = "a collection";
    std::uint32_t added = 0;
    for (devhost::TestItem& item : items_) {
      const brisa::Result r =
          CallSlot<brisa::Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&item));
      Expect(r == ResultOk || r == ResultFailure, "Add answered " + ResultName(r));
      added += r == ResultOk;
    }
    std::uint32_t count = kSentinel;
    Expect(collection->GetCount(&count) == ResultOk && count == added,
           "GetCount after " + std::to_string(added) + " adds wrote " + std::to_string(count));
    ICollectionItem* found = nullptr;
    brisa::Result r = collection->FindById(items_[0].id, &found);
    Expect(r == ResultOk || r == ResultNotFound, "FindById answered " + ResultName(r));
    if (r == ResultOk && found) found->Release();
    found = nullptr;
    r = collection->FindByName(u"item2", &found);
    Expect(r == ResultOk || r == ResultInvalidArgument, "FindByName answered " + ResultName(r));
    if (r == ResultOk && found) found->Release();
    const brisa::Result named = CallSlot<brisa::Result>(collection, IItemCollection::Slot::SetName, u"named");
    Expect(named == ResultOk || named == ResultFailure, "SetName answered " + ResultName(named));
    std::uint32_t length = kSentinel;
    collection->GetName(nullptr, &length);
    Expect(length == (named == ResultOk ? 5u : 0u), "SetName answered " + ResultName(named) + " and the name's length is " +
                                                        std::to_string(length));
    while (CallSlot<brisa::Result>(collection, IItemCollection::Slot::RemoveAt, 0u) == ResultOk && added--) {
    }
    phase = "a collection's Release";
    collection_ = nullptr;
    collection->Release();
    phase = "a codec info";

    const brisa::Result set = info->SetDescription(u"text");
    Expect(set == ResultOk || set == ResultFalse, "SetDescription answered " + ResultName(set));
    length = kSentinel;
    Expect(info->GetDescription(nullptr, &length) == ResultOk, "GetDescription failed");
    Expect(length == (set == ResultOk ? 5u : 0u), "SetDescription answered " + ResultName(set) + " and the description's length is " +
                                                      std::to_string(length));
  }

  Fresh& run_;
  const Reference* reference_;
  bool hostCodes_;
  std::deque<devhost::TestItem> items_;
  ICodecIterator* iterator_ = nullptr;
  ICodecInfo* info_ = nullptr;
  IItemCollection* collection_ = nullptr;
};

// Runs one session with `arrange` applied; "" when it kept the contract and
// gave everything back after unload.
std::string FaultRun(const ModuleUnderTest& m, const Reference& reference, bool hostCodes,
                     const std::function<void(Fresh&)>& arrange) {
  Fresh run(m);
  if (!run.module) return run.error;
  arrange(run);
  Session session(run, &reference, hostCodes);
  session.Run();
  run.host.memory().ResetFailures();
  std::string why = run.Finish();
  if (!session.problems.empty()) {
    why += (why.empty() ? "" : "; ") + session.problems[0];
    if (session.problems.size() > 1) why += " and " + std::to_string(session.problems.size() - 1) + " more";
  }
  return why;
}

// What a session takes and answers when nothing fails; a problem when even
// that session breaks the contract.
Reference ReferenceRun(const ModuleUnderTest& m, std::string* problem) {
  Reference reference;
  Fresh run(m, true);
  if (!run.module) {
    *problem = run.error;
    return reference;
  }
  Session session(run, nullptr, false);
  session.Run();
  reference = session.seen;
  reference.allocations = run.host.memory().stats().allocations;
  for (const HostCall& call : run.host.calls()) {
    if (call.kind != HostCallKind::ProviderAcquireService) continue;
    const std::string& service = call.argument;
    if (std::find(reference.services.begin(), reference.services.end(), service) == reference.services.end()) {
      reference.services.push_back(service);
    }
  }
  std::string why = run.Finish();
  for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
  if (!why.empty()) *problem = "with nothing failing: " + why;
  return reference;
}

enum class Fault { AllocationOnce, AllocationsFrom, ServiceRefused };

Check FaultCheck(const ModuleUnderTest& m, Fault fault) {
  static const char* const names[] = {"allocations failing one at a time", "allocations failing from one on",
                                      "services refused in turn"};
  const char* name = names[static_cast<int>(fault)];
  std::string referenceProblem;
  const Reference reference = ReferenceRun(m, &referenceProblem);
  if (!referenceProblem.empty()) return {name, false, referenceProblem, 3};
  Findings f;
  if (fault == Fault::ServiceRefused) {
    for (const std::string& service : reference.services) {
      const std::string why = FaultRun(m, reference, true, [&](Fresh& run) {
        run.host.settings().refusedServices[service] = devhost::kHostFailure;
      });
      if (!why.empty()) f.Add(service + " refused: " + why);
    }
    std::string services;
    for (const std::string& s : reference.services) services += (services.empty() ? "" : ", ") + s;
    return f.Result(name, 3,
                    std::to_string(reference.services.size()) + " services (" + services +
                        "): documented codes only, no success without its result, all given back after unload");
  }
  const bool fromThereOn = fault == Fault::AllocationsFrom;
  for (std::uint64_t n = 1; n <= reference.allocations + 1; ++n) {
    const std::string why = FaultRun(m, reference, false, [&](Fresh& run) {
      if (fromThereOn) {
        run.host.memory().FailFrom(n);
      } else {
        run.host.memory().FailNth(n);
      }
    });
    if (!why.empty()) f.Add((fromThereOn ? "allocations from " : "allocation ") + std::to_string(n) + " failing: " + why);
  }
  return f.Result(name, 3,
                  std::to_string(reference.allocations + 1) +
                      " sessions: documented codes only, no success without its result, all given back after unload");
}

// --- Level 4: host exceptions ----------------------------------------------------

// How the chosen host call raises. A call that gives something back (a
// Free, a Release, a ReleaseService) may have done so or not when it raises.
enum class RaiseMode {
  BeforeTheWork,  // the call raises before its work
  AfterTheWork,   // a call that gives back does so, then raises
  FromThereOn,    // that call and every later one: a give-back after its work, the others before
};

// Makes the `n`th host call (from 0) raise the host's exception, in `mode`.
void RaiseAt(devhost::DevHost& host, RaiseMode mode, std::uint64_t n) {
  auto seen = std::make_shared<std::uint64_t>(0);
  host.beforeCall = [seen](const HostCall&) { ++*seen; };
  host.raiseWhen = [seen, n, mode](const HostCall& call) {
    if (mode == RaiseMode::BeforeTheWork) return *seen - 1 == n;
    return mode == RaiseMode::FromThereOn && *seen - 1 >= n && !GivesBack(call);
  };
  host.raiseAfterWhen = [seen, n, mode](const HostCall& call) {
    if (mode == RaiseMode::AfterTheWork) return *seen - 1 == n;
    return mode == RaiseMode::FromThereOn && *seen - 1 >= n && GivesBack(call);
  };
}

void StopRaising(devhost::DevHost& host) {
  host.beforeCall = nullptr;
  host.raiseWhen = nullptr;
  host.raiseAfterWhen = nullptr;
}

// What the raising call itself would have given back, had it not raised
// before its work: that alone may stay.
struct Allowance {
  std::uint32_t blockBytes = 0;  // a Free raised: one block of this size
  bool block = false;
  std::string reference;  // "Provider", "HostContext", "ErrorManager", "StringTable"
  std::string service;    // a ReleaseService raised
  // A destructor's giving back ends at a release that raises, and from there
  // on every clean-up stops at its first: what stays is not judged then, only
  // that nothing was given back twice.
  bool soundOnly = false;
};

bool InDestructor(const std::string& phase) {
  return phase == "a codec info's Release" || phase == "the iterator's Release";
}

Allowance AllowanceOf(RaiseMode mode, const std::string& phase, const HostCall& call) {
  Allowance a;
  a.soundOnly = mode == RaiseMode::FromThereOn || (InDestructor(phase) && GivesBack(call));
  if (mode != RaiseMode::BeforeTheWork) return a;
  switch (call.kind) {
    case HostCallKind::MemoryFree:
      if (call.argument == "unknown") break;  // a block not handed out
      a.block = true;
      a.blockBytes = static_cast<std::uint32_t>(std::stoul(call.argument));
      break;
    case HostCallKind::ProviderReleaseService: a.service = call.argument; break;
    case HostCallKind::StringTableReleaseTable: a.reference = "StringTable"; break;
    case HostCallKind::ProviderRelease: a.reference = "Provider"; break;
    case HostCallKind::HostContextRelease: a.reference = "HostContext"; break;
    case HostCallKind::ErrorManagerRelease: a.reference = "ErrorManager"; break;
    default: break;  // an item's Release: CheckItems allows its reference
  }
  return a;
}

// What stays behind after the unload beyond the allowance; "" when nothing.
std::string LeftBehind(devhost::DevHost& host, const Allowance& a) {
  std::vector<std::string> left;
  const auto stats = host.memory().stats();
  const bool allowedBlock = a.block && stats.liveBlocks == 1 && stats.liveBytes == a.blockBytes;
  if (a.soundOnly) {
    if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
    if (stats.unknownFrees) left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
    for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName}) {
      if (host.releases(service) > host.acquisitions(service)) left.push_back(std::string(service) + " given back too often");
    }
    for (const std::string& v : host.contractViolations()) left.push_back(v);
    std::string text;
    for (const std::string& l : left) text += (text.empty() ? "" : "; ") + l;
    return text;
  }
  if (stats.liveBlocks && !allowedBlock) {
    left.push_back(std::to_string(stats.liveBlocks) + " blocks (" + std::to_string(stats.liveBytes) + " bytes) not freed");
  }
  if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
  if (stats.unknownFrees) left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
  const std::pair<const char*, std::uint32_t> references[] = {{"Provider", host.providerReferences()},
                                                              {"HostContext", host.hostContextReferences()},
                                                              {"ErrorManager", host.errorManagerReferences()}};
  for (const auto& [object, count] : references) {
    if (count > (a.reference == object ? 1u : 0u)) left.push_back(std::to_string(count) + " " + object + " references held");
  }
  if (host.liveStringTables() > (a.reference == "StringTable" ? 1u : 0u)) {
    left.push_back(std::to_string(host.liveStringTables()) + " string tables not released");
  }
  for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName}) {
    const std::uint32_t held = host.acquisitions(service) - host.releases(service);
    if (held > (a.service == service ? 1u : 0u)) {
      left.push_back(std::string(service) + " acquired " + std::to_string(host.acquisitions(service)) +
                     " times, given back " + std::to_string(host.releases(service)));
    }
  }
  for (const std::string& v : host.contractViolations()) left.push_back(v);
  std::string text;
  for (const std::string& l : left) text += (text.empty() ? "" : "; ") + l;
  return text;
}

// Runs `body` on a second thread: false when it has not returned within the
// limit, a lock left entered on the first thread holding it there. The
// thread is then left behind, and so is the module it is stuck in.
// A flag, polled, rather than a future: under Wine a future's timed wait can
// miss its wake-up.
bool ReturnsOnAnotherThread(const std::function<void()>& body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body, done] {
    body();
    *done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!*done) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// A new iterator and codec info, as a host asks for them after an exception.
std::string StillAnswers(Fresh& run) {
  ICodecIterator* it = nullptr;
  if (run.MakeIterator(&it) != ResultOk || !it) return "no iterator";
  ICodecInfo* info = nullptr;
  const brisa::Result made = it->GetCodecInfo(0, &info);
  if (made == ResultOk && info) info->Release();
  it->Release();
  return made == ResultOk ? "" : "GetCodecInfo(0) answered " + ResultName(made);
}

// `name` is the check's, one for each way of raising (kChecks).
Check HostExceptionCheck(const ModuleUnderTest& m, RaiseMode mode, const char* name) {
  // The reference session: every host call in order, with the session's phase.
  std::vector<std::pair<std::string, HostCall>> calls;
  {
    Fresh run(m);
    if (!run.module) return {name, false, run.error, 4};
    Session session(run, nullptr, false);
    run.host.beforeCall = [&](const HostCall& call) { calls.emplace_back(session.phase, call); };
    session.Run();
    run.host.beforeCall = nullptr;
    std::string why = run.Finish();
    for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
    if (!why.empty()) return {name, false, "with nothing raising: " + why, 4};
  }
  Findings f;
  std::size_t passedOn = 0;
  std::size_t raised = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const auto& [phase, call] = calls[k];
    if (mode == RaiseMode::AfterTheWork && !GivesBack(call)) continue;
    ++raised;
    const std::string at = "call " + std::to_string(k + 1) + ", " + Text(call) + " in " + phase + " raising: ";
    NoteCall(Text(call) + " raising in " + phase);
    Fresh run(m);
    if (!run.module) {
      f.Add(at + run.error);
      break;
    }
    Session session(run, nullptr, true);
    RaiseAt(run.host, mode, k);
    const bool passed = devhost::HostExceptionLeft([&] { session.Run(); });
    StopRaising(run.host);
    passedOn += passed;
    // The contract's guard: the making of a codec info answers ResultFailure;
    // its Initialize, which starts by asking for the error manager, stands
    // outside it and passes an exception on. (The entry point guards only the
    // making of its iterator, which the host cannot tell apart from the
    // binding before it.) From there on, later calls raise too.
    bool inInitialize = false;
    for (std::size_t j = k; j-- > 0 && calls[j].first == "GetCodecInfo";) {
      if (calls[j].second == HostCall{HostCallKind::ProviderAcquireService, kErrorManagerServiceName}) {
        inInitialize = true;
      }
    }
    if (passed && session.phase == "GetCodecInfo" && !inInitialize && mode != RaiseMode::FromThereOn) {
      f.Add(at + "the exception passed out of " + session.phase + ", which must answer ResultFailure");
    }
    std::string answers;
    if (!ReturnsOnAnotherThread([&] {
          session.ReleaseHeld();
          answers = StillAnswers(run);
        })) {
      f.Add(at + "a lock stays entered: a second thread giving back what the session held did not return");
      run.module.release();  // the stuck thread is in its code
      break;
    }
    const Allowance allowance = AllowanceOf(mode, phase, call);
    if (!allowance.soundOnly) session.CheckItems(mode == RaiseMode::BeforeTheWork ? &call : nullptr);
    for (const std::string& p : session.problems) f.Add(at + p);
    if (!answers.empty()) f.Add(at + "afterwards the module answers no new session: " + answers);
    NoteCall("unloading the module after " + Text(call) + " raised");
    run.module->Unload();
    const std::string left = LeftBehind(run.host, allowance);
    if (!left.empty()) f.Add(at + "after unload: " + left);
  }
  NoteCall("");
  return f.Result(name, 4,
                  std::to_string(raised) + " host calls raising in turn (" + std::to_string(passedOn) +
                      " passed on to the host): the guards answer ResultFailure, no lock stays entered, all given "
                      "back after unload");
}

const std::vector<CheckInfo> kChecks = {
    {"descriptor-layout", "descriptor layout", 1, "session", "the descriptor is 254 bytes of 8 properties, each padded to 4"},
    {"descriptor-kind", "descriptor kind", 1, "session", "the descriptor names the kind qCdc"},
    {"descriptor-format-family", "descriptor format family", 1, "session", "the descriptor names the format family RealMedia"},
    {"entry-point-exported", "entry point exported", 1, "session", "the entry point the descriptor names is the one export"},
    {"entry-point-answers", "entry point answers", 1, "session", "QGetCodecIterator answers ResultOk with an iterator"},
    {"media-types", "media types", 1, "session", "the iterator lists the one media type Audio"},
    {"flavor-count", "flavor count", 1, "session", "the number of flavors is the catalogue's"},
    {"format-records", "format records", 1, "session", "every format record is well formed and the catalogue's, nothing written past it"},
    {"index-past-end-refused", "index past the end refused", 1, "session", "GetCodecInfo past the end answers ResultInvalidIndex and writes nothing"},
    {"all-given-back", "all given back after release", 1, "session", "after release every block, reference, table and service is back"},
    {"unload-gives-back", "unload gives back the memory service and the provider", 1, "session", "the unload gives back the memory service, then the provider"},
    {"iterator-slots", "iterator slots", 2, "iterator-slots", "every iterator slot answers its codes; refusals write nothing"},
    {"codec-info-slots", "codec info slots", 2, "codec-info-slots", "every codec info slot answers its codes; the record's tail stays"},
    {"collection-slots", "collection slots", 2, "collection-slots", "every collection slot answers its codes; no reference kept"},
    {"query-interface", "QueryInterface", 2, "query-interface", "own and base id accepted with one reference; near misses and null refused"},
    {"host-refusals", "host refusals", 2, "host-refusals", "each service refused, no table, null strings, no folder: documented codes"},
    {"threads-reference-storm", "threads: reference storm", 2, "threads-reference-storm", "8 threads AddRef and Release one object: counts exact"},
    {"threads-codec-infos", "threads: codec infos made concurrently", 2, "threads-codec-infos", "8 threads make codec infos: each the one of its position"},
    {"threads-collection-change", "threads: a collection changed while read", 2, "threads-collection-change", "one thread changes a collection while 7 read it"},
    {"allocations-failing-once", "allocations failing one at a time", 3, "allocations-failing-once", "a session with each allocation failing alone"},
    {"allocations-failing-from", "allocations failing from one on", 3, "allocations-failing-from", "a session with every allocation failing from one on"},
    {"services-refused", "services refused in turn", 3, "services-refused", "a session with each service the module acquires refused"},
    {"host-exceptions-before", "host exceptions raised before a call's work", 4, "host-exceptions-before", "a session with each host call raising the host's exception before its work"},
    {"host-exceptions-after", "host exceptions raised after a call's work", 4, "host-exceptions-after", "a session with each give-back (Free, Release, ReleaseService) raising once it has given back"},
    {"host-exceptions-from-there-on", "host exceptions raised from a call on", 4, "host-exceptions-from-there-on", "a session with one host call and every later one raising: nothing given back twice"},
};

}  // namespace

const std::vector<CheckInfo>& AllChecks() { return kChecks; }

const CheckInfo* FindCheck(const std::string& name) {
  for (const CheckInfo& c : kChecks) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::vector<std::string> UnitsUpTo(int level) {
  std::vector<std::string> units;
  for (const CheckInfo& c : kChecks) {
    if (c.level <= level && (units.empty() || units.back() != c.unit)) units.push_back(c.unit);
  }
  return units;
}

std::string RunUnit(const std::string& unit, const UnitContext& context, CheckReporter& reporter) {
  const ModuleUnderTest& m = context.module;
  if (unit == "session") {
    std::string error;
    NoteCall("loading the module");
    std::unique_ptr<HostSession> session = HostSession::Open(m.path, m.folder, &error);
    NoteCall("");
    if (!session) return error;
    session->Validate(*context.file, m.language, context.catalogue, reporter);
    reporter.Diagnostics(session->stringFileDiagnostics());
    return "";
  }
  const CheckInfo* info = nullptr;
  for (const CheckInfo& c : kChecks) {
    if (unit == c.unit) info = &c;
  }
  if (!info) return "no check " + unit;
  reporter.Running(info->name);
  const std::string id = info->id;
  Check check = id == "iterator-slots"              ? SlotCheck(m, Part::Iterator)
                : id == "codec-info-slots"          ? SlotCheck(m, Part::CodecInfo)
                : id == "collection-slots"          ? SlotCheck(m, Part::Collection)
                : id == "query-interface"           ? SlotCheck(m, Part::Queries)
                : id == "host-refusals"             ? RefusalCheck(m)
                : id == "threads-reference-storm"   ? ReferenceStorm(m)
                : id == "threads-codec-infos"       ? ConcurrentCodecInfos(m, context.seed)
                : id == "threads-collection-change" ? CollectionUnderChange(m, context.seed)
                : id == "allocations-failing-once"  ? FaultCheck(m, Fault::AllocationOnce)
                : id == "allocations-failing-from"  ? FaultCheck(m, Fault::AllocationsFrom)
                : id == "services-refused"          ? FaultCheck(m, Fault::ServiceRefused)
                : id == "host-exceptions-before"    ? HostExceptionCheck(m, RaiseMode::BeforeTheWork, info->name)
                : id == "host-exceptions-after"     ? HostExceptionCheck(m, RaiseMode::AfterTheWork, info->name)
                : id == "host-exceptions-from-there-on" ? HostExceptionCheck(m, RaiseMode::FromThereOn, info->name)
                                                    : Check(info->name, false, "no such check in this build", info->level);
  reporter.Done(std::move(check));
  return "";
}

}  // namespace inspect
