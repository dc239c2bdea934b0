// Level 2 of the contract's checks: every slot of every object through the
// binary table, and the host's refusals.
#include <string>

#include "devhost/dev_host.h"
#include "devhost/raw_calls.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"
#include "scenarios/checks.h"
#include "scenarios/refusals.h"
#include "scenarios/slot_cases.h"

namespace scenarios {

using namespace brisa;

using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

namespace {

// Runs one object's slot cases; their problems become the check's.
void RunCases(const SlotTable& table, const void* object, const Wording& w, Findings& f) {
  for (const std::string& problem : RunSlotCases(table, object, w.code)) f.Add(problem);
}

// The destroying slot, on an iterator of its own: it answers the object's
// address and gives its block back with bit 0.
void IteratorDestroyingSlot(Rig& run, Findings& f) {
  const auto before = run.host.memory().stats().liveBlocks;
  ICodecIterator* other = nullptr;
  if (run.MakeIterator(&other) == ResultOk && other) {
    void* self = CallSlot<void*>(other, ICodecIterator::Slot::DestroyingDestructor, 1u);
    f.Expect(self == other, "DestroyingDestructor(1) answered another address");
    f.Expect(run.host.memory().stats().liveBlocks == before, "DestroyingDestructor(1) kept blocks");
  }
}

// The destroying slot of a codec info of its own: it answers the object's
// address and gives back all the codec info holds.
void CodecInfoDestroyingSlot(ICodecIterator* it, std::uint32_t index, Rig& run, Findings& f) {
  const auto before = run.host.memory().stats().liveBlocks;
  ICodecInfo* other = nullptr;
  if (it->GetCodecInfo(index, &other) != ResultOk || !other) return;
  void* self = CallSlot<void*>(other, ICodecInfo::Slot::DestroyingDestructor, 1u);
  f.Expect(self == other, "the codec info's DestroyingDestructor(1) answered another address");
  f.Expect(run.host.memory().stats().liveBlocks == before, "the codec info's DestroyingDestructor(1) kept blocks");
}

}  // namespace

Findings SlotCheck(const ModuleUnderTest& m, const Wording& w, SlotPart part) {
  Findings f;
  Rig run(m, w);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f;
  std::uint32_t count = 0;
  it->GetCodecCount(&count);
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  if (part != SlotPart::Iterator) {
    const brisa::Result r = count ? it->GetCodecInfo(count - 1, &info) : ResultFailure;
    f.Expect(r == ResultOk && info, "GetCodecInfo(" + std::to_string(count ? count - 1 : 0) + ") answered " + w.code(r));
    if (info && info->GetItemCollection(&collection) != ResultOk) collection = nullptr;
    f.Expect(!info || collection, "GetItemCollection gave no collection");
  }
  switch (part) {
    case SlotPart::Iterator:
      RunCases(IteratorCases(count), it, w, f);
      IteratorDestroyingSlot(run, f);
      break;
    case SlotPart::CodecInfo:
      if (info) RunCases(CodecInfoCases(count - 1), info, w, f);
      CodecInfoDestroyingSlot(it, 0, run, f);
      break;
    case SlotPart::Collection:
      if (collection) RunCases(CollectionCases(), collection, w, f);
      break;
    case SlotPart::Queries:
      RunCases(QueryCases("the iterator", ICodecIterator::kInterfaceId), it, w, f);
      if (info) RunCases(QueryCases("a codec info", ICodecInfo::kInterfaceId), info, w, f);
      if (collection) RunCases(QueryCases("its collection", IItemCollection::kInterfaceId), collection, w, f);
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
  f.Summary(summaries[static_cast<int>(part)]);
  return f;
}

Findings RefusalCheck(const ModuleUnderTest& m, const Wording& w) {
  Findings f;
  for (const Refusal& refusal : HostRefusals()) {
    if (refusal.testOnly) continue;
    Rig run(m, w);
    if (!run.module) {
      f.Add(run.error);
      break;
    }
    refusal.arrange(run.host.settings());
    const std::string when = refusal.what + ": ";
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result made = run.MakeIterator(&it);
    f.Expect(Documented(made, {ResultOk, ResultFailure}), when + "QGetCodecIterator answered " + w.code(made));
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
      f.Expect(Documented(r, {ResultOk, ResultFailure, devhost::kHostFailure}), when + "GetCodecInfo answered " + w.code(r));
      if (r == ResultOk && (!info || info == SentinelPointer<ICodecInfo>())) {
        f.Add(when + "GetCodecInfo answered success without a codec info");
      } else if (r != ResultOk) {
        f.Expect(info == SentinelPointer<ICodecInfo>(), when + "GetCodecInfo failed and wrote its out-pointer");
      } else {
        std::uint32_t length = kSentinel;
        const brisa::Result n = info->GetName(nullptr, &length);
        f.Expect(Documented(n, {ResultOk, ResultNotAvailable}), when + "GetName answered " + w.code(n));
        f.Expect(length != kSentinel, when + "GetName wrote no length");
        std::uint32_t size = kSentinel;
        const brisa::Result g = info->GetFormatRecord(nullptr, &size);
        f.Expect(Documented(g, {ResultOk, ResultNotAvailable, ResultNotFound, devhost::kHostFailure}),
                 when + "GetFormatRecord answered " + w.code(g));
        f.Expect((g == ResultOk) == (size != kSentinel), when + "GetFormatRecord's size and answer disagree");
        info->Release();
      }
    }
    it->Release();
  }
  f.Summary("each service refused, no table, null strings, no folder: documented codes, no success without its result");
  return f;
}

}  // namespace scenarios
