// Level 2 of the contract's checks: every slot of every object through the
// binary table, the reports to the error manager, and the host's refusals.
#include <algorithm>
#include <string>

#include "devhost/dev_host.h"
#include "devhost/raw_calls.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/format_record.h"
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
  // RunSlotCases leaves out the cases marked testOnly and ends with the table's final check, so a
  // finding added here can come from that check as well as from a case.
  for (const std::string& problem : RunSlotCases(table, object, w.code)) f.Add(problem);
}

// The destroying slot, on an iterator of its own: it answers the object's
// address and gives its block back with bit 0.
void IteratorDestroyingSlot(Rig& run, Findings& f) {
  // Read before the iterator is made, so whatever making it allocates must be gone again for the
  // counts to match. With 40 blocks here, 41 after the slot is a finding.
  const auto before = run.host.memory().stats().liveBlocks;
  ICodecIterator* other = nullptr;
  if (run.MakeIterator(&other) == ResultOk && other) {
    // The slot takes the place of Release: the block is given back by this call, so `other` may
    // afterwards be compared as an address but not called through.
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
  // With no codec info there is no object to destroy and the slot is passed over. In SlotCheck a
  // count of 0 has by then its own finding for GetCodecInfo.
  if (it->GetCodecInfo(index, &other) != ResultOk || !other) return;
  void* self = CallSlot<void*>(other, ICodecInfo::Slot::DestroyingDestructor, 1u);
  f.Expect(self == other, "the codec info's DestroyingDestructor(1) answered another address");
  f.Expect(run.host.memory().stats().liveBlocks == before, "the codec info's DestroyingDestructor(1) kept blocks");
}

// The reports of a codec info: severity 2, this source, 0 last.
constexpr char16_t kReportSource[] = u"RealMedia Audio CodecInfo";
// The one report of Initialize, when it cannot make the collection.
constexpr char16_t kInitializeSource[] = u"Real Media Audio CodecInfo";
constexpr std::uint32_t kReportSeverity = 2;

// Units from 0x80 up print as '?', so two different sources can look alike in a finding.
// ExpectReport therefore compares the source itself and uses this text only for the message.
std::string Printed(const devhost::ErrorReport& r, const Wording& w) {
  std::string source;
  for (char16_t c : r.source) source += c < 0x80 ? static_cast<char>(c) : '?';
  return "ReportError(" + w.code(r.code) + ", " + std::to_string(r.severity) + ", \"" + source + "\", " +
         std::to_string(r.reserved) + ")";
}

// The reports made since `before`: none, or exactly one of `code` with the
// contract's severity, `source` and 0.
void ExpectReport(Rig& run, std::size_t before, bool expected, Result code, const char16_t* source,
                  const std::string& call, Findings& f) {
  const auto reports = run.host.reports();
  // `before` is the length of the report list at an earlier moment, and also the position of the
  // first report made since. The list may only grow in between, or this unsigned difference wraps.
  const std::size_t made = reports.size() - before;
  if (made != (expected ? 1u : 0u)) {
    f.Add(call + (expected ? " made " + std::to_string(made) + " reports, expected one of " + run.wording.code(code)
                           : " made a report, " + Printed(reports[before], run.wording) + ", where none is due"));
    return;
  }
  // Nothing was expected and nothing was made. On this path `code` and `source` are not looked at,
  // which is why callers that expect no report can pass ResultOk and any source.
  if (!made) return;
  const devhost::ErrorReport& r = reports.back();
  f.Expect(r.code == code && r.severity == kReportSeverity && r.source == source && r.reserved == 0,
           call + " reported " + Printed(r, run.wording) + ", expected " +
               Printed({code, kReportSeverity, source, 0}, run.wording));
}

// Every case of a table, the tests' own among them, each followed by the
// reports it made: one where the case is reported and an error manager is
// held, none otherwise. The answers are the slot checks' to judge.
void ReportsOfTable(const SlotTable& table, const void* object, Rig& run, bool held, const std::string& what,
                    Findings& f) {
  // One SlotRun serves the whole table, since a case's onlyAfter looks at what the case before
  // answered and some out-parameters last from case to case.
  SlotRun slots(object, run.wording.code);
  std::vector<std::string> answers;
  for (const SlotCase& c : table.cases) {
    const std::size_t before = run.host.reports().size();
    // A case that did not run made no call, so there is no report to expect from it, even if it is
    // marked as reported.
    if (!slots.Run(c, answers)) continue;
    // Where a case allows several answers, the first in its list is the code its report must
    // carry, so the order of that list matters here.
    const Result code = c.answers.empty() ? ResultOk : c.answers.front();
    ExpectReport(run, before, c.reported && held, code, kReportSource, what + c.call, f);
  }
  // An unset std::function throws when called, hence the test. What the final check finds goes
  // into `answers`, which is dropped like the cases' own problems.
  if (table.finally) table.finally(answers);
}

// A codec info's every slot and QueryInterface; with the error manager held
// also the failures that need a fault of the host: SetDescription without
// memory, and each allocation of a GetCodecInfo failing in turn, which once
// fails the collection's making in Initialize.
void CodecInfoReports(Rig& run, ICodecIterator* it, std::uint32_t count, bool held, Findings& f) {
  const std::string how = held ? "" : "without an error manager: ";
  ICodecInfo* info = nullptr;
  // The caller must have made sure that count is not 0, since 0 - 1 would wrap to 4294967295.
  // ReportsCheck calls this only when the iterator lists a flavor.
  const std::uint32_t index = count - 1;
  if (it->GetCodecInfo(index, &info) != ResultOk || !info) {
    f.Add(how + "GetCodecInfo(" + std::to_string(index) + ") gave no codec info");
    return;
  }
  ReportsOfTable(CodecInfoCases(index), info, run, held, how, f);
  // The `true` marks the codec info as an object that reports an id it does not answer. The
  // iterator and the collection leave it at false, so the same case expects no report from them.
  ReportsOfTable(QueryCases("a codec info", ICodecInfo::kInterfaceId, true), info, run, held, how, f);
  if (held) {
    const std::size_t before = run.host.reports().size();
    // Failures are set by the running number of the allocation, not by a distance from now: with
    // 120 made so far, number 121 and all after it fail.
    run.host.memory().FailFrom(run.host.memory().stats().allocations + 1);
    const Result set = info->SetDescription(u"no room");
    // Memory must work again before anything else is called, or the failure would spread to the
    // Release below and to the later GetCodecInfo calls.
    run.host.memory().ResetFailures();
    f.Expect(set == ResultFalse, "SetDescription without memory answered " + run.wording.code(set));
    // Only the expected answer has its report judged, so a wrong answer gives one finding and not
    // a second one about the report.
    if (set == ResultFalse) ExpectReport(run, before, true, ResultFalse, kReportSource, "SetDescription without memory", f);
  }
  info->Release();
  if (!held) return;

  // How many allocations a GetCodecInfo makes, then each failing in turn.
  const auto first = run.host.memory().stats().allocations;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info) return;
  info->Release();
  // The difference also takes in whatever Release allocated. If the counter went from 200 to 206,
  // the loop below tries n from 1 to 6.
  const auto allocations = run.host.memory().stats().allocations - first;
  bool initializeReported = false;
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    const std::size_t before = run.host.reports().size();
    // The counter is read anew in each round because the rounds before moved it on. With 300
    // allocations made and n at 2, number 302 fails alone and those after it succeed.
    run.host.memory().FailNth(run.host.memory().stats().allocations + n);
    // The pointer still holds the address of an object already released. Without the reset, a call
    // that writes nothing would leave that address in place.
    info = nullptr;
    const Result r = it->GetCodecInfo(0, &info);
    run.host.memory().ResetFailures();
    // A call may come through the loss of one allocation, and the object it then gives has to be
    // released, or the blocks would be missing at the end of the session.
    if (r == ResultOk && info) info->Release();
    const auto reports = run.host.reports();
    // The failing allocation can belong to a step other than the making of the collection. Rounds
    // with another answer or without a report are passed over, not counted as findings.
    if (r != ResultFailure || reports.size() == before) continue;
    const std::string call = "GetCodecInfo with its allocation " + std::to_string(n) + " failing";
    ExpectReport(run, before, true, ResultFailure, kInitializeSource, call, f);
    initializeReported = true;
  }
  // Since the loop passes over rounds that do not fit, this makes sure that at least one did.
  // Otherwise the check could pass without having seen Initialize's report.
  f.Expect(initializeReported, "no allocation of GetCodecInfo's " + std::to_string(allocations) +
                                   " failing made Initialize report ResultFailure for the collection it could not make");
}

}  // namespace

Findings ReportsCheck(const ModuleUnderTest& m, const Wording& w) {
  Findings f;
  for (bool held : {true, false}) {
    Rig run(m, w);
    // A host that answers success and gives no error manager.
    if (!held) run.host.settings().refusedServices[kErrorManagerServiceName] = ResultOk;
    ICodecIterator* it = nullptr;
    // Leaving here also skips the Summary, and a start that fails with the error manager held
    // means the session without one is not tried.
    if (!Start(run, f, &it)) return f;
    std::uint32_t count = 0;
    it->GetCodecCount(&count);
    f.Expect(count > 0, "the iterator lists no flavors");
    const std::size_t before = run.host.reports().size();
    // The iterator and the collection report nothing, an unknown interface
    // included.
    ReportsOfTable(IteratorCases(count), it, run, held, "the iterator's ", f);
    ReportsOfTable(QueryCases("the iterator", ICodecIterator::kInterfaceId), it, run, held, "", f);
    if (count) {
      ICodecInfo* info = nullptr;
      IItemCollection* collection = nullptr;
      if (it->GetCodecInfo(0, &info) == ResultOk && info && info->GetItemCollection(&collection) == ResultOk &&
          collection) {
        const std::size_t start = run.host.reports().size();
        ReportsOfTable(CollectionCases(), collection, run, held, "the collection's ", f);
        ReportsOfTable(QueryCases("its collection", IItemCollection::kInterfaceId), collection, run, held, "", f);
        // The cases were judged one by one. This looks at the whole stretch again, so a report
        // made between two cases or in a table's final check is found too.
        ExpectReport(run, start, false, ResultOk, kReportSource, "the collection", f);
        collection->Release();
      }
      // Released outside the inner block, because GetCodecInfo may have given an object even
      // though GetItemCollection then failed.
      if (info) info->Release();
      CodecInfoReports(run, it, count, held, f);
    }
    // Covers everything since the iterator was started, the codec info's tables included, and not
    // only the single calls.
    if (!held) ExpectReport(run, before, false, ResultOk, kReportSource, "a session without an error manager", f);
    // The answer 0 shows that no table or codec info above left a reference on the iterator, so
    // this must come after all their Releases.
    f.Expect(it->Release() == 0, "the iterator's last Release did not answer 0");
    ExpectGivenBack(run, f);
  }
  f.Summary("each reported failure of a codec info once, with its code, severity 2 and its source, an unknown "
            "interface's ResultNoInterface among them, Initialize's with its own; none from the iterator and the "
            "collection, none without an error manager");
  return f;
}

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
    // With no flavors the call is not made, since count - 1 would wrap; ResultFailure stands in
    // and leads to the finding on the next line.
    const brisa::Result r = count ? it->GetCodecInfo(count - 1, &info) : ResultFailure;
    f.Expect(r == ResultOk && info, "GetCodecInfo(" + std::to_string(count ? count - 1 : 0) + ") answered " + w.code(r));
    // After a failed call the pointer may hold anything, so it is set to null to keep it from
    // being used or released below.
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
      // Uses position 0 and an object of its own, because `info` is still needed for the Release
      // at the end.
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
  // The part's number picks the text, so the summaries must stand in the order of SlotPart's
  // values, and a new part needs its own entry.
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
    // The settings must be changed before the first MakeIterator, as that is the call meant to
    // meet the refusal.
    refusal.arrange(run.host.settings());
    const std::string when = refusal.what + ": ";
    // The sentinel tells an out-pointer left alone from one set to null; starting from null, the
    // two would look the same.
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result made = run.MakeIterator(&it);
    f.Expect(Documented(made, {ResultOk, ResultFailure}), when + "QGetCodecIterator answered " + w.code(made));
    if (made != ResultOk) {
      f.Expect(it == SentinelPointer<ICodecIterator>(), when + "QGetCodecIterator failed and wrote its out-pointer");
      ExpectGivenBack(run, f);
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
        // A null text asks for the length alone, so no buffer has to be sized for a name the
        // refusal may have changed.
        const brisa::Result n = info->GetName(nullptr, &length);
        f.Expect(Documented(n, {ResultOk, ResultNotAvailable}), when + "GetName answered " + w.code(n));
        f.Expect(length != kSentinel, when + "GetName wrote no length");
        std::uint32_t size = kSentinel;
        std::uint8_t record[kFormatRecordReportedSize];
        std::fill(std::begin(record), std::end(record), 0xAA);
        const brisa::Result g = info->GetFormatRecord(record, &size);
        if (refusal.record) {
          // The table's answer passes on; nothing is written without a flavor.
          f.Expect(g == *refusal.record && size == kSentinel && record[0] == 0xAA,
                   when + "GetFormatRecord answered " + w.code(g) + (size == kSentinel ? "" : " and wrote a size") +
                       ", expected " + w.code(*refusal.record) + " with nothing written");
        } else {
          f.Expect(Documented(g, {ResultOk, ResultNotAvailable, ResultNotFound, devhost::kHostFailure}),
                   when + "GetFormatRecord answered " + w.code(g));
        }
        // The size must be written exactly when the answer is ResultOk: a success without a size
        // is a finding, and so is a failure that wrote one.
        f.Expect((g == ResultOk) == (size != kSentinel), when + "GetFormatRecord's size and answer disagree");
        info->Release();
      }
    }
    it->Release();
    const std::string left = run.Finish();
    f.Expect(left.empty(), when + "after unload: " + left);
  }
  // The memory service refused at the first call and given at the next: the
  // module binds then, and holds the provider once.
  {
    Rig run(m, w);
    if (!run.module) return f;
    const std::string when = std::string(kMemoryServiceName) + " refused, then given: ";
    run.host.settings().refusedServices[kMemoryServiceName] = devhost::kHostFailure;
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result refused = run.MakeIterator(&it);
    // The first call may succeed in spite of the refusal; its iterator is then released so that it
    // does not add to the references counted below.
    if (refused == ResultOk && it && it != SentinelPointer<ICodecIterator>()) it->Release();
    // The same loaded module is asked again, now with nothing refused, so a refusal it remembered
    // from the first call would show here.
    run.host.settings().refusedServices.clear();
    it = nullptr;
    const brisa::Result made = run.MakeIterator(&it);
    f.Expect(made == ResultOk && it, when + "QGetCodecIterator answered " + w.code(made));
    if (made == ResultOk && it) {
      f.Expect(run.host.providerReferences() >= 1, when + "the provider was not referenced");
      it->Release();
    }
    // Counted after the iterator is gone, so what remains is the module's own hold. While the
    // iterator lived, more than 1 was allowed; a module that bound twice would leave 2 here.
    f.Expect(run.host.providerReferences() == 1,
             when + std::to_string(run.host.providerReferences()) + " provider references held once bound, not 1");
    const std::string left = run.Finish();
    f.Expect(left.empty(), when + "after unload: " + left);
  }
  f.Summary("each service refused, no table, null strings, no folder, look-ups failing: documented codes, no "
            "success without its result, all given back after unload");
  return f;
}

}  // namespace scenarios
