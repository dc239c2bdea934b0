#include "inspect/validator_support.h"

#include <string>

#include "devhost/raw_calls.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"
#include "scenarios/slot_cases.h"

namespace inspect::validator {

using namespace brisa;

using devhost::CallSlot;

namespace {

// Runs one object's slot cases; their problems become the check's.
void RunCases(const scenarios::SlotTable& table, const void* object, Findings& f) {
  for (const std::string& problem : scenarios::RunSlotCases(table, object, ResultName)) f.Add(problem);
}

// The destroying slot, on an iterator of its own: it answers the object's
// address and gives its block back with bit 0.
void IteratorDestroyingSlot(Fresh& run, Findings& f) {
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
void CodecInfoDestroyingSlot(ICodecIterator* it, std::uint32_t index, Fresh& run, Findings& f) {
  const auto before = run.host.memory().stats().liveBlocks;
  ICodecInfo* other = nullptr;
  if (it->GetCodecInfo(index, &other) != ResultOk || !other) return;
  void* self = CallSlot<void*>(other, ICodecInfo::Slot::DestroyingDestructor, 1u);
  f.Expect(self == other, "the codec info's DestroyingDestructor(1) answered another address");
  f.Expect(run.host.memory().stats().liveBlocks == before, "the codec info's DestroyingDestructor(1) kept blocks");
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
      RunCases(scenarios::IteratorCases(count), it, f);
      IteratorDestroyingSlot(run, f);
      break;
    case SlotPart::CodecInfo:
      if (info) RunCases(scenarios::CodecInfoCases(count - 1), info, f);
      CodecInfoDestroyingSlot(it, 0, run, f);
      break;
    case SlotPart::Collection:
      if (collection) RunCases(scenarios::CollectionCases(), collection, f);
      break;
    case SlotPart::Queries:
      RunCases(scenarios::QueryCases("the iterator", ICodecIterator::kInterfaceId), it, f);
      if (info) RunCases(scenarios::QueryCases("a codec info", ICodecInfo::kInterfaceId), info, f);
      if (collection) RunCases(scenarios::QueryCases("its collection", IItemCollection::kInterfaceId), collection, f);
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
