/*
 * Lists a module's flavors in one language, or describes one flavor in all of kLanguages. Both
 * modes take the same path: open the module file and show its descriptor, have ListModule collect
 * a Listing per language, reduce those to a small struct, then render the struct as text or JSON
 * and end in FinishModuleMode. The structs FlavorList and FlavorInLanguages keep selection apart
 * from output, so both renderings show the same rows.
 */
#include "inspect/listing/listing_mode.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "catalogue/languages.h"
#include "devhost/text.h"
#include "inspect/session/host_session.h"
#include "inspect/output/exit_codes.h"
#include "inspect/module_file/module_report.h"
#include "inspect/runs/module_runs.h"
#include "inspect/strings/string_check.h"

namespace inspect {

namespace {

using brisa::kLanguages;
using brisa::Language;

// Always gives something to show: a failed result becomes a bracketed text with its code in hex.
// The info result is tested first, so when both failed only that one is named. The text table, the
// JSON and the per-language names all go through here.
std::string FlavorName(const FlavorRow& row) {
  if (row.infoResult != brisa::ResultOk) return "(no codec info: " + Hex(row.infoResult) + ")";
  if (row.nameResult != brisa::ResultOk) return "(no name: " + Hex(row.nameResult) + ")";
  return devhost::Utf16ToUtf8(row.name);
}

// Without a format record, "codec" is null, the keys "flavor" and "kbps" are absent, and
// "record_result" says what was answered instead. A reader of the JSON should test "codec" before
// using the other two.
Json FlavorJson(const FlavorRow& row) {
  Json j{{"position", row.position}, {"name", FlavorName(row)}};
  if (row.hasRecord) {
    j["codec"] = row.codec;
    j["flavor"] = row.number;
    j["kbps"] = row.kbps;
  } else {
    j["codec"] = nullptr;
    j["record_result"] = Hex(row.recordResult);
  }
  return j;
}

// The names as the host keeps them, a tab or a control character written out.
void PrintTable(std::ostream& out, const Painter& paint, const std::vector<FlavorRow>& rows) {
  // Starts at the width of the heading "Name", so the heading fits even when the names are shorter
  // or there are no rows.
  std::size_t nameWidth = 4;
  // Measured on the Visible form, the one printed below; measuring the raw name would shift the
  // columns where a control character is written out.
  for (const FlavorRow& row : rows) nameWidth = std::max(nameWidth, DisplayWidth(Visible(FlavorName(row))));
  out << paint.Bold("Pos  " + PadRight("Name", nameWidth) + "  Codec  Flavor    kbps") << '\n';
  for (const FlavorRow& row : rows) {
    out << PadLeft(std::to_string(row.position), 3) << "  " << PadRight(Visible(FlavorName(row)), nameWidth) << "  ";
    if (row.hasRecord) {
      out << PadRight(row.codec, 5) << "  " << PadLeft(std::to_string(row.number), 6) << "  "
          << PadLeft(Kbps(row.kbps), 6);
    } else {
      out << "(no format record: " << Hex(row.recordResult) << ")";
    }
    out << '\n';
  }
}

// All flavors, or those of one codec, in one language.

struct FlavorList {
  brisa::Result entryResult = brisa::ResultOk;  // of QGetCodecIterator; nothing is listed unless ResultOk
  std::uint32_t language = 0;
  std::vector<std::string> mediaTypes;
  std::string codec;  // the one codec listed; empty for all
  std::vector<FlavorRow> flavors;
  StringSource strings;  // where the names came from
};

FlavorList ListFlavors(const Listing& listing, std::uint32_t language, const std::string& codec,
                       const std::string& folder) {
  FlavorList list;
  list.entryResult = listing.entryResult;
  list.language = language;
  list.codec = codec;
  // A failed entry leaves strings, media types and flavors empty; RunListing checks entryResult
  // before it prints any of them.
  if (listing.entryResult != brisa::ResultOk) return list;
  // Points into `listing`, which outlives this call; null when the module opened no string table.
  const devhost::OpenedTable* table = listing.stringTable ? &*listing.stringTable : nullptr;
  // Counts all flavors of the listing, before the codec filter below, so the account of the
  // strings covers the whole module even when one codec is listed.
  list.strings = DescribeStringSource(language, folder, table ? &table->fromFile : nullptr,
                                      table ? table->unused : std::string(), listing.flavors.size(),
                                      table ? table->unheld : 0, table ? table->codePage : std::string());
  for (const std::u16string& m : listing.mediaTypes) list.mediaTypes.push_back(devhost::Utf16ToUtf8(m));
  for (const FlavorRow& row : listing.flavors) {
    // With a codec given, a row without a format record is dropped, since its codec is unknown;
    // with none given it stays and the table shows its failure.
    if (codec.empty() || (row.hasRecord && row.codec == codec)) list.flavors.push_back(row);
  }
  return list;
}

// After the descriptor, which is printed before the module runs.
void PrintFlavorList(std::ostream& out, const Painter& paint, const FlavorList& list) {
  out << paint.Bold(PadRight("Language", 15)) << LanguageName(list.language) << " (" << list.language << ")\n";
  out << paint.Bold(PadRight("Strings", 15)) << list.strings.Text() << '\n';
  out << paint.Bold(PadRight("Media types", 15)) << Listed(list.mediaTypes)
      << '\n';
  out << '\n'
      << paint.Bold("Flavors") << " (" << list.flavors.size() << (list.codec.empty() ? "" : " of " + list.codec)
      << ")\n";
  PrintTable(out, paint, list.flavors);
}

// "english_defaults" is derived: 12 names with 9 from the file give 3. "file" is null rather than
// an empty string when no file is named.
Json FlavorListJson(const FlavorList& list) {
  Json flavors = Json::array();
  for (const FlavorRow& row : list.flavors) flavors.push_back(FlavorJson(row));
  const StringSource& s = list.strings;
  Json strings{{"file", s.file.empty() ? Json(nullptr) : Json(s.file)},
               {"names", s.names},
               {"from_file", s.fromFile},
               {"english_defaults", s.names - s.fromFile},
               {"text", s.Text()}};
  return {{"language", {{"name", LanguageName(list.language)}, {"value", list.language}}},
          {"strings", strings},
          {"media_types", list.mediaTypes},
          {"flavors", flavors}};
}

// One flavor, with its name in every language.

struct FlavorInLanguages {
  FlavorRow row;  // as English, the first language, lists it
  std::vector<std::pair<std::string, std::string>> names;  // language, the flavor's name in it
};

// Nullopt when English lists no such flavor.
// `listings`: what the module lists in each language.
std::optional<FlavorInLanguages> DescribeFlavor(const std::map<std::uint32_t, Listing>& listings,
                                                const std::string& codec, std::uint32_t number) {
  FlavorInLanguages flavor;
  bool listedInEnglish = false;
  for (const Language& language : kLanguages) {
    // at() throws for a language missing from the map, so the caller must have listed every entry
    // of kLanguages, as RunFlavor does.
    const Listing& listing = listings.at(language.number);
    // Matches by codec and number, not by position, and takes the first such row if a listing
    // repeats one.
    const auto row = std::find_if(listing.flavors.begin(), listing.flavors.end(), [&](const FlavorRow& r) {
      return r.hasRecord && r.codec == codec && r.number == number;
    });
    // A language that does not list the flavor is left out of the names; it does not fail the
    // lookup.
    if (row == listing.flavors.end()) continue;
    // Compares addresses, which works only while the loop variable is a reference into kLanguages.
    if (&language == &kLanguages[0]) {
      flavor.row = *row;
      listedInEnglish = true;
    }
    flavor.names.emplace_back(language.name, FlavorName(*row));
  }
  // Names found in other languages alone are not enough, because codec, kbps and position are
  // taken from the English row.
  if (!listedInEnglish) return std::nullopt;
  return flavor;
}

// After the descriptor, which is printed before the module runs.
void PrintFlavorInLanguages(std::ostream& out, const Painter& paint, const FlavorInLanguages& flavor) {
  out << '\n' << paint.Bold(PadRight("Flavor", 15)) << flavor.row.codec << ' ' << flavor.row.number << '\n';
  out << paint.Bold(PadRight("kbps", 15)) << Kbps(flavor.row.kbps) << '\n';
  out << paint.Bold(PadRight("Position", 15)) << flavor.row.position << '\n';
  out << paint.Bold("Names") << '\n';
  // Text shows the names with control characters written out; the JSON below carries them
  // unchanged.
  for (const auto& [language, name] : flavor.names) out << "  " << PadRight(language, 10) << Visible(name) << '\n';
}

Json FlavorInLanguagesJson(const FlavorInLanguages& flavor) {
  Json names = Json::object();
  for (const auto& [language, name] : flavor.names) names[language] = name;
  return {{"flavor",
           {{"codec", flavor.row.codec},
            {"flavor", flavor.row.number},
            {"kbps", flavor.row.kbps},
            {"position", flavor.row.position},
            {"names", names}}}};
}

// The module opened and, as text, what was read from its file, shown before
// any of its code runs.
std::optional<ModuleFile> OpenAndShow(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  std::optional<ModuleFile> file = OpenModule(o, out, err, paint);
  if (file && !o.json) {
    PrintModuleFile(out, paint, o.module, *file);
    // Flushed so that the descriptor is already out when ListModule starts running the module's
    // code, whatever that code then does.
    out << std::flush;
  }
  return file;
}

}  // namespace

int RunListing(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  const std::optional<ModuleFile> file = OpenAndShow(o, out, err, paint);
  if (!file) return kExitUnreadable;
  int exitCode = kExitOk;
  std::vector<std::string> diagnostics;
  // On failure exitCode holds what to return; on success it is handed on to FinishModuleMode.
  const auto listings = ListModule(o, {o.language}, &diagnostics, err, &exitCode);
  if (!listings) return exitCode;
  const FlavorList list = ListFlavors(listings->at(o.language), o.language, o.codec, FolderShown(o));
  // Returns with nothing of the list on `out`, which under --json lets RunInspect write its error
  // object.
  if (list.entryResult != brisa::ResultOk) {
    err << "qca-inspect: " << o.module << ": QGetCodecIterator answered " << Hex(list.entryResult) << '\n';
    return kExitFailed;
  }
  // A warning only: it goes to `err` and leaves the exit code and the list as they are.
  if (list.strings.FallsBack()) {
    err << "qca-inspect: warning: " << LanguageName(o.language) << ": " << list.strings.Warning() << '\n';
  }
  // Stays null in text mode, where the list has already been printed.
  Json modeJson;
  if (o.json) {
    modeJson = FlavorListJson(list);
  } else {
    PrintFlavorList(out, paint, list);
  }
  return FinishModuleMode(o, *file, diagnostics, modeJson, exitCode, out, err);
}

int RunFlavor(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  const std::optional<ModuleFile> file = OpenAndShow(o, out, err, paint);
  if (!file) return kExitUnreadable;
  int exitCode = kExitOk;
  std::vector<std::string> diagnostics;
  std::vector<std::uint32_t> languages;
  // Every language is asked for in one ListModule call, which DescribeFlavor relies on.
  for (const Language& l : kLanguages) languages.push_back(l.number);
  const auto listings = ListModule(o, languages, &diagnostics, err, &exitCode);
  if (!listings) return exitCode;
  const std::optional<FlavorInLanguages> flavor = DescribeFlavor(*listings, o.flavorCodec, o.flavorNumber);
  if (!flavor) {
    err << "qca-inspect: " << o.module << " describes no flavor " << o.flavor << '\n';
    return kExitFailed;
  }
  Json modeJson;
  if (o.json) {
    modeJson = FlavorInLanguagesJson(*flavor);
  } else {
    PrintFlavorInLanguages(out, paint, *flavor);
  }
  return FinishModuleMode(o, *file, diagnostics, modeJson, exitCode, out, err);
}

}  // namespace inspect
