/*
 * Holds the table of checks a module is put through and the steps their runs share. Rows of level
 * 1 carry no function of their own; the rows of levels 2 to 4 carry one that takes the module and
 * a wording and answers Findings, which Check then flattens with its row into a result. A run
 * builds a Rig, which loads the module, gets its iterator through Start, and ends with
 * ExpectGivenBack, which unloads the module and turns whatever the host still misses into a
 * problem. That order matters: Finish uses the module without testing it, so it may follow only a
 * load that succeeded.
 */
#include "scenarios/checks.h"

#include <algorithm>

#include "devhost/text.h"
#include "interfaces/descriptor_layout.h"
#include "interfaces/icodec_info.h"
#include "scenarios/fault_sweep.h"

namespace scenarios {

using brisa::ICodecInfo;
using brisa::ICodecIterator;

namespace {

// Binds one part of SlotCheck into the two-argument form a row holds. The part is captured by
// value because the closure lives in the table long after this call has returned.
std::function<Findings(const ModuleUnderTest&, const Wording&)> Slots(SlotPart part) {
  return [part](const ModuleUnderTest& m, const Wording& w) { return SlotCheck(m, w, part); };
}

// The same binding for FaultCheck, so that one sweep serves six rows that differ only in the kind
// of fault.
std::function<Findings(const ModuleUnderTest&, const Wording&)> Faults(FaultKind kind) {
  return [kind](const ModuleUnderTest& m, const Wording& w) { return FaultCheck(m, w, kind); };
}

// A row of level 1, which names no run: the validator's host session runs it.
CheckRow SessionRow(const char* id, const char* name, std::string proves) {
  // The null last field leaves the row without a callable, so code that walks the registry must
  // test it before calling.
  return {id, name, 1, std::move(proves), false, nullptr};
}

// Rows stand in ascending level, and the flag before the function is true just for the three rows
// that run threads. The table is built during static initialisation, since some texts are joined
// at run time; an initialiser in another source file must not rely on it being ready.
const std::vector<CheckRow> kChecks = {
    SessionRow("descriptor-layout", "descriptor layout", "the descriptor is 254 bytes of 8 properties, each padded to 4"),
    SessionRow("descriptor-kind", "descriptor kind",
               std::string("the descriptor names the kind ") + brisa::descriptor::kKindCode),
    SessionRow("descriptor-format-family", "descriptor format family",
               "the descriptor names the format family " + devhost::Utf16ToUtf8(ICodecInfo::kFormatFamilyName)),
    SessionRow("entry-point-exported", "entry point exported", "the entry point the descriptor names is the one export"),
    SessionRow("entry-point-answers", "entry point answers", "QGetCodecIterator answers ResultOk with an iterator"),
    SessionRow("media-types", "media types",
               "the iterator lists the one media type " + devhost::Utf16ToUtf8(ICodecIterator::kMediaTypeName)),
    SessionRow("flavor-count", "flavor count", "the number of flavors is the catalogue's"),
    SessionRow("format-records", "format records",
               "every format record is well formed and the catalogue's, nothing written past it"),
    SessionRow("index-past-end-refused", "index past the end refused",
               "GetCodecInfo past the end answers ResultInvalidIndex and writes nothing"),
    SessionRow("all-given-back", "all given back after release",
               "after release every block, reference, table and service is back"),
    SessionRow("unload-gives-back", "unload gives back the memory service and the provider",
               "the unload gives back the memory service, then the provider"),
    {"iterator-slots", "iterator slots", 2, "every iterator slot answers its codes; refusals write nothing", false,
     Slots(SlotPart::Iterator)},
    {"codec-info-slots", "codec info slots", 2, "every codec info slot answers its codes; the record's tail stays", false,
     Slots(SlotPart::CodecInfo)},
    {"collection-slots", "collection slots", 2, "every collection slot answers its codes; no reference kept", false,
     Slots(SlotPart::Collection)},
    {"collection-paths", "collection paths", 2,
     "positions, duplicates, items' answers passed on, names in either unit or failing, no memory, call-backs",
     false, CollectionPathsCheck},
    {"query-interface", "QueryInterface", 2, "own and base id accepted with one reference; near misses and null refused",
     false, Slots(SlotPart::Queries)},
    {"error-manager-reports", "error-manager reports", 2,
     "each reported failure once, with its code, severity 2 and source; no others, none without an error manager",
     false, ReportsCheck},
    {"string-file-paths", "string file paths", 2,
     "each language's string file in a folder outside ASCII, written as the host writes it", false,
     StringFilePathsCheck},
    {"translated-names", "translated names", 2,
     "names outside ASCII in each language answered as the host reads them, looked up as it writes them", false,
     TranslatedNamesCheck},
    {"host-refusals", "host refusals", 2, "each service refused, no table, null strings, no folder: documented codes",
     false, RefusalCheck},
    {"threads-reference-storm", "threads: reference storm", 2, "8 threads AddRef and Release one object: counts exact",
     true, ReferenceStormCheck},
    {"threads-codec-infos", "threads: codec infos made concurrently", 2,
     "8 threads make codec infos: each the one of its position", true, ConcurrentCodecInfosCheck},
    {"threads-collection-change", "threads: a collection changed while read", 2,
     "one thread changes a collection while 7 read it", true, CollectionUnderChangeCheck},
    {"allocations-failing-once", "allocations failing one at a time", 3, "a session with each allocation failing alone",
     false, Faults(FaultKind::AllocationFailing)},
    {"allocations-failing-from", "allocations failing from one on", 3,
     "a session with every allocation failing from one on", false, Faults(FaultKind::AllocationsFailingFrom)},
    {"services-refused", "services refused in turn", 3, "a session with each service the module acquires refused",
     false, Faults(FaultKind::ServiceRefused)},
    {"host-exceptions-before", "host exceptions raised before a call's work", 4,
     "a session with each host call raising the host's exception before its work", false,
     Faults(FaultKind::RaisingBefore)},
    {"host-exceptions-after", "host exceptions raised after a call's work", 4,
     "a session with each give-back (Free, Release, ReleaseService) raising once it has given back", false,
     Faults(FaultKind::RaisingAfter)},
    {"host-exceptions-from-there-on", "host exceptions raised from a call on", 4,
     "a session with one host call and every later one raising: nothing given back twice", false,
     Faults(FaultKind::RaisingFromThereOn)},
};

}  // namespace

// The one text serves either outcome: as the summary of a pass or as the first problem of a
// failure.
Findings Findings::Judged(bool passed, std::string detail) {
  Findings f;
  if (passed) {
    f.summary_ = std::move(detail);
  } else {
    f.problems_.push_back(std::move(detail));
  }
  return f;
}

// A problem outranks the summary. With three problems the text is the first one followed by " (and
// 2 more)"; with one it stands alone.
std::string Findings::detail() const {
  if (problems_.empty()) return summary_;
  std::string detail = problems_[0];
  if (problems_.size() > 1) detail += " (and " + std::to_string(problems_.size() - 1) + " more)";
  return detail;
}

Check::Check(const CheckRow& row, const Findings& found)
    : name(row.name), passed(found.passed()), detail(found.detail()), level(row.level), id(row.id) {}

const std::vector<CheckRow>& CheckRegistry() { return kChecks; }

// Compares the characters exactly, case included, and takes the first match, so a repeated id
// would hide the later row. The pointer leads into the table and is not the caller's to free; an
// unknown id gives null.
const CheckRow* FindCheck(const std::string& id) {
  const auto row = std::find_if(kChecks.begin(), kChecks.end(), [&](const CheckRow& c) { return id == c.id; });
  return row == kChecks.end() ? nullptr : &*row;
}

// The host gets its folder and language before the load, so the module never meets it half set up.
// A failed load leaves `module` null with the reason in `error`, which Start reports.
Rig::Rig(const ModuleUnderTest& m, const Wording& w) : wording(w) {
  host.RecordCalls(false);
  host.settings().folder = m.folder;
  host.settings().language = m.language;
  wording.Note("loading the module");
  module = devhost::LoadedModule::Load(m.path, &error);
  wording.Note("");
}

// Unloads before asking the host, because the module holds its memory suite and provider until
// then and they would count as left over. An empty answer means everything came back.
std::string Rig::Finish() {
  wording.Note("unloading the module");
  module->Unload();
  wording.Note("");
  std::string why;
  host.AllGivenBack(&why);
  return why;
}

// On true the caller owns one reference to the iterator and must release it before the unload
// takes the code behind it away.
bool Start(Rig& run, Findings& f, ICodecIterator** iterator) {
  if (!run.module) {
    f.Add(run.error);
    return false;
  }
  *iterator = nullptr;
  // The entry point leaves its out pointer unwritten when it fails, so the null stored above is
  // what makes the test below sound.
  const brisa::Result r = run.MakeIterator(iterator);
  if (r != brisa::ResultOk || !*iterator) {
    f.Add("QGetCodecIterator answered " + run.wording.code(r) + (*iterator ? "" : " with no iterator"));
    return false;
  }
  return true;
}

// Every object obtained from the module must be released first; one still held shows up here as a
// problem.
void ExpectGivenBack(Rig& run, Findings& f) {
  const std::string left = run.Finish();
  f.Expect(left.empty(), "after unload: " + left);
}

// An empty list matches nothing, so it answers false for every code.
bool Documented(brisa::Result r, std::initializer_list<brisa::Result> codes) {
  return std::find(codes.begin(), codes.end(), r) != codes.end();
}

}  // namespace scenarios
