#include "inspect/validator_support.h"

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

namespace inspect::validator {

using namespace brisa;

using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

namespace {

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

}  // namespace

Check SlotCheck(const ModuleUnderTest& m, SlotPart part) {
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
  if (part != SlotPart::Iterator) {
    const brisa::Result r = count ? it->GetCodecInfo(count - 1, &info) : ResultFailure;
    f.Expect(r == ResultOk && info, "GetCodecInfo(" + std::to_string(count ? count - 1 : 0) + ") answered " + ResultName(r));
    if (info && info->GetItemCollection(&collection) != ResultOk) collection = nullptr;
    f.Expect(!info || collection, "GetItemCollection gave no collection");
  }
  switch (part) {
    case SlotPart::Iterator:
      IteratorSlots(it, run, f);
      break;
    case SlotPart::CodecInfo:
      if (info) CodecInfoSlots(info, count - 1, f);
      CodecInfoDestroyingSlot(it, 0, run, f);
      break;
    case SlotPart::Collection:
      if (collection) CollectionSlots(collection, f);
      break;
    case SlotPart::Queries:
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

}  // namespace inspect::validator
