// Level 1 of the validator: the descriptor as the host reads it from the
// file, and one host session through the entry point, the listing, an index
// past the end, the release and the unload. The checks' rows are in the
// registry (scenarios/checks.h); their bodies are here, where the module
// file is read.
#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue/flavor_catalogue.h"
#include "devhost/text.h"
#include "inspect/checks/conformance.h"
#include "inspect/session/host_session.h"
#include "inspect/session/isolation.h"
#include "inspect/output/text_format.h"
#include "scenarios/checks.h"
#include "interfaces/descriptor_layout.h"
#include "interfaces/format_record.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"

namespace inspect {

using namespace brisa;

using scenarios::Findings;

namespace {

Findings CheckDescriptorLayout(const Descriptor& d) {
  namespace layout = brisa::descriptor;
  std::vector<std::string> problems = d.layoutProblems;
  const std::string size = std::to_string(layout::kSize);
  const std::string count = std::to_string(layout::kPropertyCount);
  if (d.bytes.size() != layout::kSize) problems.push_back(std::to_string(d.bytes.size()) + " bytes, not " + size);
  if (d.properties.size() != layout::kPropertyCount) {
    problems.push_back(std::to_string(d.properties.size()) + " properties, not " + count);
  }
  // Both bounds are needed: with a property too few or too many, the ones present are still
  // compared with the key expected at their place, and neither list is read past its end.
  for (std::size_t i = 0; i < d.properties.size() && i < layout::kPropertyCount; ++i) {
    const DescriptorProperty& p = d.properties[i];
    const std::string key = layout::kKeys[i];
    if (p.key != key) problems.push_back("property " + std::to_string(i + 1) + " is \"" + p.key + "\", not \"" + key + "\"");
    if (p.vendor != layout::kVendor) problems.push_back("\"" + p.key + "\" has the vendor \"" + p.vendor + "\"");
    if (p.id != 0) problems.push_back("\"" + p.key + "\" has the id " + std::to_string(p.id));
    // Zero bytes fill a text's data up to its padded length.
    const bool pascal = p.key == "name" || p.key == "catg" || p.key == "qnNA" || p.key == "qCdF";
    std::size_t end = p.data.size();
    // The first byte of such a text is its length, so the text ends at 1 + length. With a length
    // of 5 in 8 bytes of data, end is 6 and bytes 6 and 7 must be 0. The minimum keeps a length
    // larger than the data from putting end past it.
    if (pascal && !p.data.empty()) end = std::min<std::size_t>(p.data.size(), 1u + p.data[0]);
    if (p.key == "wx86") {
      // This one is ended by NUL instead, and the + 1 keeps the NUL itself in the text. Without a
      // NUL, find answers the end and the minimum takes the 1 off again, leaving no padding to
      // test.
      end = std::min<std::size_t>(p.data.size(), std::find(p.data.begin(), p.data.end(), 0) - p.data.begin() + 1);
    }
    // For the other keys end is still the data's full size, so the range is empty and their bytes
    // are not judged.
    const auto padding = p.data.begin() + static_cast<std::ptrdiff_t>(end);
    if (std::any_of(padding, p.data.end(), [](std::uint8_t b) { return b != 0; })) {
      problems.push_back("\"" + p.key + "\" is padded with bytes other than 0");
    }
  }
  std::string detail;
  for (const std::string& p : problems) detail += (detail.empty() ? "" : "; ") + p;
  return Findings::Judged(problems.empty(),
          problems.empty() ? size + " bytes, " + count + " properties, each padded to 4, none apart" : detail);
}

Findings CheckDescriptorKind(const Descriptor& d) {
  return Findings::Judged(d.Code("kind") == brisa::descriptor::kKindCode, "\"" + d.Code("kind") + "\"");
}

Findings CheckDescriptorFormatFamily(const Descriptor& d) {
  const std::string family = d.PascalString("qCdF");
  return Findings::Judged(family == devhost::Utf16ToUtf8(ICodecInfo::kFormatFamilyName),
          "\"" + family + "\"");
}

Findings CheckEntryPointExported(const ModuleFile& file) {
  const std::string entry = file.descriptor.CString("wx86");
  // The export list must hold the descriptor's name and nothing else: a second export fails the
  // check even with the right one beside it. The name must also be the fixed one, as a descriptor
  // and a module that agree on another name would otherwise pass.
  const bool only = file.exports.size() == 1 && file.exports[0] == entry;
  const std::string exported = Listed(file.exports);
  return Findings::Judged(!entry.empty() && only && entry == kEntryPointName,
          "the descriptor names \"" + entry + "\"; the module exports " + (exported.empty() ? "nothing" : exported));
}

// What the module tells the host.

Findings CheckEntryPointAnswers(const Listing& listing) {
  return Findings::Judged(listing.entryResult == ResultOk, "QGetCodecIterator answered " + ResultName(listing.entryResult));
}

Findings CheckMediaTypes(const Listing& listing) {
  const std::string mediaTypes =
      Listed(listing.mediaTypes, [](const std::u16string& m) { return "\"" + devhost::Utf16ToUtf8(m) + "\""; });
  return Findings::Judged(listing.mediaTypes == std::vector<std::u16string>{ICodecIterator::kMediaTypeName},
          mediaTypes.empty() ? "none" : mediaTypes);
}

constexpr char kGenericOnly[] = "no catalogue for this module, generic checks only";

Findings CheckFlavorCount(const Listing& listing, const ExpectedCatalogue* catalogue) {
  // With no catalogue there is no number to compare, so the count need only be above 0 and below
  // kMaxCodecs; a count equal to kMaxCodecs fails.
  if (!catalogue) {
    return Findings::Judged(listing.codecCount > 0 && listing.codecCount < kMaxCodecs,
            std::to_string(listing.codecCount) + " flavors (" + kGenericOnly + ")");
  }
  const std::size_t expected = catalogue->flavors.size();
  return Findings::Judged(listing.codecCount == expected,
          std::to_string(listing.codecCount) + " flavors, " + catalogue->source + " has " + std::to_string(expected));
}

// A record as any module must give it: found, its size, a codec code and
// nothing written past its bytes.
bool WellFormed(const FlavorRow& row) {
  const auto unwritten = row.record.begin() + std::min<std::size_t>(row.record.size(), kFormatRecordBytesWritten);
  return row.infoResult == ResultOk && row.recordResult == ResultOk && row.hasRecord &&
         row.recordSize == kFormatRecordReportedSize && row.codec.size() == 4 &&
         std::all_of(unwritten, row.record.end(), [](std::uint8_t b) { return b == kUnwritten; });
}

bool MatchesCatalogue(const FlavorRow& row, const ExpectedCatalogue& catalogue) {
  if (row.position >= catalogue.flavors.size()) return false;
  const ExpectedFlavor& expected = catalogue.flavors[row.position];
  return WellFormed(row) && row.codec == expected.codec && row.number == expected.number && row.kbps == expected.kbps;
}

// "position 5: cook 6 at 64 kbps, the catalogue says 65": what the module
// gave, and beside it what differs.
std::string RecordDifference(const FlavorRow& row, const ExpectedCatalogue* catalogue) {
  const std::string at = "position " + std::to_string(row.position) + ": ";
  // The tests below follow the conditions of WellFormed one by one, so the last return is left
  // with the only one not yet named. A condition added there needs its own text here, or it would
  // be reported as bytes written past the record.
  if (!WellFormed(row)) {
    if (row.infoResult != ResultOk) return at + "GetCodecInfo answered " + ResultName(row.infoResult);
    if (row.recordResult != ResultOk) return at + "GetFormatRecord answered " + ResultName(row.recordResult);
    if (!row.hasRecord) return at + "no codec code ended by NUL in the record";
    if (row.recordSize != kFormatRecordReportedSize) {
      return at + "a record of " + std::to_string(row.recordSize) + " bytes, expected " +
             std::to_string(kFormatRecordReportedSize);
    }
    if (row.codec.size() != 4) return at + "the codec \"" + row.codec + "\", expected four characters";
    return at + "written past the record's " + std::to_string(kFormatRecordBytesWritten) + " bytes";
  }
  const std::string found = row.codec + " " + std::to_string(row.number) + " at " + Kbps(row.kbps) + " kbps";
  // The catalogue is used without a null test: with none, CheckFormatRecords passes only rows that
  // are not well formed, and those have returned above.
  if (row.position >= catalogue->flavors.size()) return at + found + ", past the end of " + catalogue->source;
  const ExpectedFlavor& e = catalogue->flavors[row.position];
  std::string says;
  if (row.codec != e.codec || row.number != e.number) says = e.codec + " " + std::to_string(e.number);
  // A difference in the rate alone gives "65"; one in the codec or number as well gives "cook 7 at
  // 65 kbps". What agrees is left out, so with the rate equal it is "cook 7".
  if (row.kbps != e.kbps) says += (says.empty() ? "" : " at ") + Kbps(e.kbps) + (says.empty() ? "" : " kbps");
  return at + found + ", " + catalogue->source + " says " + says;
}

Findings CheckFormatRecords(const Listing& listing, const ExpectedCatalogue* catalogue) {
  std::string problems;
  std::size_t bad = 0;
  for (const FlavorRow& row : listing.flavors) {
    const bool good = catalogue ? MatchesCatalogue(row, *catalogue) : WellFormed(row);
    // The counter goes up for each bad row, but only the first three are described: with five, bad
    // is 5, problems holds three texts and "; ..." is added below.
    if (!good && ++bad <= 3) problems += (problems.empty() ? "" : "; ") + RecordDifference(row, catalogue);
  }
  const std::string against = catalogue ? catalogue->source : std::string("the record's form");
  const std::string layout = std::to_string(kFormatRecordBytesWritten) + " bytes written, " +
                             std::to_string(kFormatRecordReportedSize) + " reported";
  // An empty listing has no bad row, so without this test it would pass as well formed.
  const bool counted = catalogue ? listing.flavors.size() == catalogue->flavors.size() : !listing.flavors.empty();
  if (bad) {
    return Findings::Judged(false,
            std::to_string(bad) + " records differ from " + against + ": " + problems + (bad > 3 ? "; ..." : ""));
  }
  if (!catalogue) {
    return Findings::Judged(counted,
            "all " + std::to_string(listing.flavors.size()) + " well formed, " + layout + " (" + kGenericOnly + ")");
  }
  // Rows are compared by their position, so a listing that stops early has no bad row either; the
  // count is what catches it.
  if (!counted) {
    return Findings::Judged(false,
            std::to_string(listing.flavors.size()) + " records, " + against + " has " +
                std::to_string(catalogue->flavors.size()));
  }
  return Findings::Judged(true, "all " + std::to_string(listing.flavors.size()) + " match " + against + ", " + layout);
}

// Refusals and the giving back.

Findings CheckIndexPastTheEndRefused(devhost::LoadedModule& module, devhost::DevHost& host) {
  ICodecIterator* iterator = nullptr;
  // The answer is not kept. If no iterator is written, the pointer stays null and the guards below
  // turn that into a failed check instead of a call through null.
  module.entry()(&iterator, host.provider(), host.hostContext());
  std::uint32_t count = 0;
  if (iterator) iterator->GetCodecCount(&count);
  bool refused = iterator != nullptr;
  std::string detail = "GetCodecInfo(" + std::to_string(count) + ") and GetCodecInfo(0xFFFFFFFF) answer ResultInvalidIndex";
  // Indexes start at 0, so the count itself is the first one past the end: with 12 flavors, 11 is
  // the last and 12 must be refused. The second is the largest 32-bit value, which a bound test
  // that adds 1 would wrap to 0.
  for (std::uint32_t index : {count, 0xFFFFFFFFu}) {
    // The start value is an address no codec info can have, so a module that writes null on
    // refusal is caught too; a null start would hide that write.
    ICodecInfo* info = reinterpret_cast<ICodecInfo*>(&detail);  // stays unless written
    const Result r = iterator ? iterator->GetCodecInfo(index, &info) : ResultFailure;
    if (r != ResultInvalidIndex || info != reinterpret_cast<ICodecInfo*>(&detail)) {
      refused = false;
      detail = "GetCodecInfo(" + std::to_string(index) + ") answered " + ResultName(r);
      if (r == ResultOk && info) info->Release();
    }
  }
  if (iterator) iterator->Release();
  return Findings::Judged(refused, detail);
}

// Bound: the module keeps the memory suite and one provider reference.
Findings CheckAllGivenBack(devhost::DevHost& host) {
  std::string problems;
  const auto memory = host.memory().stats();
  if (memory.liveBlocks) problems += std::to_string(memory.liveBlocks) + " blocks not freed; ";
  if (memory.guardViolations) problems += std::to_string(memory.guardViolations) + " blocks overran; ";
  // None left is a failure too: the module still needs this reference to give the memory service
  // back when it is unloaded.
  if (host.providerReferences() != 1) problems += std::to_string(host.providerReferences()) + " provider references; ";
  if (host.hostContextReferences()) problems += "host context still referenced; ";
  if (host.errorManagerReferences()) problems += "error manager still referenced; ";
  if (host.liveStringTables()) problems += "string table still open; ";
  // The memory service is left out because the module holds it until it is unloaded;
  // CheckUnloadGivesBack looks at its release.
  for (const char* service : {kHostServiceName, kStringResourceServiceName}) {
    if (host.acquisitions(service) != host.releases(service)) problems += std::string(service) + " not given back; ";
  }
  if (!problems.empty()) problems.resize(problems.size() - 2);
  return Findings::Judged(problems.empty(),
          problems.empty() ? "every block, reference, table and service" : problems);
}

// Unloads the module.
Findings CheckUnloadGivesBack(devhost::LoadedModule& module, devhost::DevHost& host) {
  // Drops the calls logged so far, so that the two looked at below can only come from the
  // unloading.
  host.ClearCalls();
  NoteCall("unloading the module");
  module.Unload();
  NoteCall("");
  const auto calls = host.calls();
  std::string why;
  const bool clean = host.AllGivenBack(&why);
  // The size is tested first because end()[-2] needs two calls. ReleaseService goes through the
  // provider, so the provider's own Release has to be the last call.
  const bool inOrder = calls.size() >= 2 &&
                       calls.end()[-2] == devhost::HostCall{devhost::HostCallKind::ProviderReleaseService,
                                                            kMemoryServiceName} &&
                       calls.back() == devhost::HostCall{devhost::HostCallKind::ProviderRelease};
  return Findings::Judged(clean && inOrder,
          clean ? (inOrder ? "ReleaseService, then Release" : "not in that order") : why);
}

}  // namespace

void JudgeFileChecks(const ModuleFile& file, CheckReporter& reporter) {
  const auto report = [&](const char* id, const Findings& found) {
    // The id must be in the registry: FindCheck answers null for an unknown one, as RunUnit allows
    // for, and the row is used at once.
    reporter.Done(Check(*scenarios::FindCheck(id), found));
  };
  report("descriptor-layout", CheckDescriptorLayout(file.descriptor));
  report("descriptor-kind", CheckDescriptorKind(file.descriptor));
  report("descriptor-format-family", CheckDescriptorFormatFamily(file.descriptor));
  report("entry-point-exported", CheckEntryPointExported(file));
}

bool NeedsEntryPoint(const CheckRow& row) {
  // These are the ids JudgeFileChecks reports. A check added there belongs here as well, or it
  // would count as needing the entry point.
  for (const char* id : {"descriptor-layout", "descriptor-kind", "descriptor-format-family", "entry-point-exported"}) {
    if (row.id == std::string(id)) return false;
  }
  return true;
}

// Works once per session, as the last check unloads the module the others call.
void HostSession::Validate(const ModuleFile& file, std::uint32_t language, const ExpectedCatalogue* catalogue,
                           CheckReporter& reporter) {
  // In order: the giving back is counted after the module's last call, and
  // unloading ends it. The listing feeds four checks; a crash in it is the
  // first one's.
  // Each check's row, found by its id in the registry.
  const auto row = [](const char* id) -> const scenarios::CheckRow& { return *scenarios::FindCheck(id); };
  const auto report = [&](const char* id, const Findings& found) { reporter.Done(Check(row(id), found)); };
  JudgeFileChecks(file, reporter);
  reporter.Running(row(kEntryPointCheck).name);
  const Listing listing = List(language);
  report(kEntryPointCheck, CheckEntryPointAnswers(listing));
  report("media-types", CheckMediaTypes(listing));
  report("flavor-count", CheckFlavorCount(listing, catalogue));
  report("format-records", CheckFormatRecords(listing, catalogue));
  // Only the checks that call the module are announced with Running; the three before this one
  // judge the listing already taken.
  reporter.Running(row("index-past-end-refused").name);
  report("index-past-end-refused", CheckIndexPastTheEndRefused(*module_, host_));
  // Must stand before the unloading, after which the provider reference it expects is gone.
  report("all-given-back", CheckAllGivenBack(host_));
  reporter.Running(row("unload-gives-back").name);
  report("unload-gives-back", CheckUnloadGivesBack(*module_, host_));
}

}  // namespace inspect
