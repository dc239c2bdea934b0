/*
 * Holds the table of checks, ordered by level, and runs them one unit at a time. UnitsUpTo turns a
 * level into unit names; RunUnit takes one such name and either opens a host session, for the unit
 * "session", or finds the check behind the name and picks its function by id. Results go to the
 * reporter, while the returned string is for a unit that could not be started. The table's strings
 * are the keys of both steps, so a row and its branch in RunUnit have to change together.
 */
#include "inspect/conformance.h"

#include "devhost/text.h"
#include "inspect/validator_support.h"
#include "interfaces/descriptor_layout.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"

namespace inspect {

using namespace validator;
using brisa::ICodecInfo;
using brisa::ICodecIterator;

namespace {

// Some descriptions are put together from the interfaces' own constants, so the table is filled
// during static initialisation; another file's static initialiser must not count on it. Rows of
// one unit have to stay next to each other, and the levels ascending, because UnitsUpTo relies on
// that order.
const std::vector<CheckInfo> kChecks = {
    {"descriptor-layout", "descriptor layout", 1, "session", "the descriptor is 254 bytes of 8 properties, each padded to 4"},
    {"descriptor-kind", "descriptor kind", 1, "session",
     std::string("the descriptor names the kind ") + brisa::descriptor::kKindCode},
    {"descriptor-format-family", "descriptor format family", 1, "session",
     "the descriptor names the format family " + devhost::Utf16ToUtf8(ICodecInfo::kFormatFamilyName)},
    {"entry-point-exported", "entry point exported", 1, "session", "the entry point the descriptor names is the one export"},
    {"entry-point-answers", "entry point answers", 1, "session", "QGetCodecIterator answers ResultOk with an iterator"},
    {"media-types", "media types", 1, "session",
     "the iterator lists the one media type " + devhost::Utf16ToUtf8(ICodecIterator::kMediaTypeName)},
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

// Matches the printed name, not the id: "flavor count" is found, "flavor-count" gives null. The
// pointer is into kChecks and stays valid while the program runs.
const CheckInfo* FindCheck(const std::string& name) {
  for (const CheckInfo& c : kChecks) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Compares a unit only with the last one added, which is enough while a unit's rows are adjacent.
// Level 1 gives just "session" for its 11 checks, level 2 gives 9 units, level 4 gives 15, and
// level 0 an empty list.
std::vector<std::string> UnitsUpTo(int level) {
  std::vector<std::string> units;
  for (const CheckInfo& c : kChecks) {
    if (c.level <= level && (units.empty() || units.back() != c.unit)) units.push_back(c.unit);
  }
  return units;
}

// The unit "session" needs `context.file` set, as it is dereferenced without a test. An empty
// answer means that the unit ran, not that its checks passed; what they found is known to the
// reporter alone.
std::string RunUnit(const std::string& unit, const UnitContext& context, CheckReporter& reporter) {
  const ModuleUnderTest& m = context.module;
  if (unit == "session") {
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::Open(m.path, m.folder, &error);
    if (!session) return error;
    session->Validate(*context.file, m.language, context.catalogue, reporter);
    reporter.Diagnostics(session->stringFileDiagnostics());
    return "";
  }
  // The loop keeps the last match, which is also the sole one: apart from "session", handled
  // above, no two rows share a unit. A second row under one of these units would hide the first.
  const CheckInfo* info = nullptr;
  for (const CheckInfo& c : kChecks) {
    if (unit == c.unit) info = &c;
  }
  if (!info) return "no check " + unit;
  // Announced before the check starts, so the reporter already knows the name while the module's
  // code is running.
  reporter.Running(info->name);
  const std::string id = info->id;
  // The conditional chain evaluates one branch, so a single check loads the module. A table row
  // whose id has no branch here ends in the last line and is reported as such, instead of being
  // passed over in silence.
  Check check = id == "iterator-slots"              ? SlotCheck(m, SlotPart::Iterator)
                : id == "codec-info-slots"          ? SlotCheck(m, SlotPart::CodecInfo)
                : id == "collection-slots"          ? SlotCheck(m, SlotPart::Collection)
                : id == "query-interface"           ? SlotCheck(m, SlotPart::Queries)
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
