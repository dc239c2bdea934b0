#include "inspect/inspect.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
#include "devhost/loaded_module.h"
#include "devhost/text.h"
#include "inspect/conformance.h"
#include "inspect/hardening.h"
#include "inspect/help.h"
#include "inspect/host_session.h"
#include "inspect/isolation.h"
#include "inspect/module_file.h"
#include "inspect/string_check.h"
#include "inspect/words.h"
#include "interfaces/descriptor_layout.h"

namespace inspect {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kSchemaVersion = 1;

using brisa::kLanguages;
using brisa::Language;

// "a, b, c": the words, as the help lists them.
template <class Words, class Word>
std::string Listed(const Words& words, Word word) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : ", ") + std::string(word(w));
  return text;
}

// The codecs of the catalogue, in its order.
std::vector<std::string> CatalogueCodecs() {
  std::vector<std::string> codecs;
  for (const brisa::FlavorEntry& flavor : brisa::FlavorCatalogue) {
    if (std::find(codecs.begin(), codecs.end(), flavor.fourCC) == codecs.end()) codecs.push_back(flavor.fourCC);
  }
  return codecs;
}

std::optional<std::uint32_t> ParseLanguage(const std::string& text) {
  for (const Language& l : kLanguages) {
    if (Lower(text) == l.name) return l.number;
  }
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long long value = std::stoull(text);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string LanguageName(std::uint32_t value) {
  for (const Language& l : kLanguages) {
    if (l.number == value) return l.name;
  }
  return std::to_string(value);
}

std::string Kbps(float kbps) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(kbps));
  return text;
}

std::string VersionText(std::uint32_t version) {
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) + " (" + Hex(version) + ")";
}

// Columns a text takes on a terminal: East Asian wide characters take two.
std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (char32_t cp : devhost::CodePointsOfUtf8(utf8)) {
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6);
    width += wide ? 2 : 1;
  }
  return width;
}

std::string PadRight(const std::string& text, std::size_t width) {
  const std::size_t used = DisplayWidth(text);
  return text + std::string(width > used ? width - used : 0, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

class Painter {
 public:
  explicit Painter(bool on) : on_(on) {}
  std::string Bold(const std::string& t) const { return on_ ? "\x1b[1m" + t + "\x1b[0m" : t; }
  std::string Green(const std::string& t) const { return on_ ? "\x1b[32m" + t + "\x1b[0m" : t; }
  std::string Red(const std::string& t) const { return on_ ? "\x1b[31m" + t + "\x1b[0m" : t; }

 private:
  bool on_;
};

std::string FlavorName(const FlavorRow& row) {
  if (row.infoResult != brisa::ResultOk) return "(no codec info: " + Hex(row.infoResult) + ")";
  if (row.nameResult != brisa::ResultOk) return "(no name: " + Hex(row.nameResult) + ")";
  return devhost::Utf16ToUtf8(row.name);
}

Json DescriptorJson(const Descriptor& d) {
  return Json{{"kind", d.Code("kind")},
              {"name", d.PascalString("name")},
              {"category", d.PascalString("catg")},
              {"version", std::to_string(d.Value("vers") >> 16) + "." + std::to_string(d.Value("vers") & 0xFFFF)},
              {"version_value", d.Value("vers")},
              {"format_family", d.PascalString("qCdF")},
              {"entry_point", d.CString("wx86")}};
}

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

void PrintDescriptor(std::ostream& out, const Painter& paint, const std::string& module, const Descriptor& d) {
  const auto line = [&](const char* label, const std::string& value) {
    out << paint.Bold(PadRight(label, 15)) << value << '\n';
  };
  line("Module", module);
  line("Kind", d.Code("kind"));
  line("Name", d.PascalString("name"));
  line("Category", d.PascalString("catg"));
  line("Version", VersionText(d.Value("vers")));
  line("Format family", d.PascalString("qCdF"));
  line("Entry point", d.CString("wx86"));
}

// A PE module's version resource, as Windows shows it in a file's
// properties.
std::string VersionNumber(const std::uint16_t (&parts)[4]) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
         std::to_string(parts[3]);
}

void PrintVersionResource(std::ostream& out, const Painter& paint, const ModuleFile& file) {
  if (!file.version) return;
  const binimage::PeVersionInfo& v = *file.version;
  const auto line = [&](const std::string& label, const std::string& value) {
    out << "  " << paint.Bold(PadRight(label, 18)) << value << '\n';
  };
  out << paint.Bold("Version resource") << '\n';
  line("File version", VersionNumber(v.fileVersion));
  line("Product version", VersionNumber(v.productVersion));
  for (const binimage::PeVersionStringTable& table : v.stringTables) {
    for (const auto& [key, text] : table.strings) line(key, text);
  }
  for (std::uint32_t t : v.translations) {
    char language[7];
    std::snprintf(language, sizeof language, "0x%04X", static_cast<unsigned>(t & 0xFFFF));
    line("Translation", std::string(language) + ", code page " + std::to_string(t >> 16));
  }
}

Json VersionResourceJson(const binimage::PeVersionInfo& v) {
  Json strings = Json::object();
  for (const binimage::PeVersionStringTable& table : v.stringTables) {
    for (const auto& [key, text] : table.strings) strings[key] = text;
  }
  Json translations = Json::array();
  for (std::uint32_t t : v.translations) translations.push_back({{"language", t & 0xFFFF}, {"code_page", t >> 16}});
  return Json{{"file_version", VersionNumber(v.fileVersion)},
              {"product_version", VersionNumber(v.productVersion)},
              {"strings", strings},
              {"translations", translations}};
}

void PrintTable(std::ostream& out, const Painter& paint, const std::vector<FlavorRow>& rows) {
  std::size_t nameWidth = 4;
  for (const FlavorRow& row : rows) nameWidth = std::max(nameWidth, DisplayWidth(FlavorName(row)));
  out << paint.Bold("Pos  " + PadRight("Name", nameWidth) + "  Codec  Flavor    kbps") << '\n';
  for (const FlavorRow& row : rows) {
    out << PadLeft(std::to_string(row.position), 3) << "  " << PadRight(FlavorName(row), nameWidth) << "  ";
    if (row.hasRecord) {
      out << PadRight(row.codec, 5) << "  " << PadLeft(std::to_string(row.number), 6) << "  "
          << PadLeft(Kbps(row.kbps), 6);
    } else {
      out << "(no format record: " << Hex(row.recordResult) << ")";
    }
    out << '\n';
  }
}

enum class Mode { List, Flavor, Validate, CheckStrings, Hardening, ListChecks, Scan };

struct Options {
  Mode mode = Mode::List;
  std::string module;
  std::string folder;  // empty: the module's own
  std::uint32_t language = 0;
  std::string codec;   // the one codec whose flavors are listed; empty for all
  std::string flavor;  // as given, CODEC:N
  std::string flavorCodec;
  std::uint32_t flavorNumber = 0;
  bool json = false;
  int level = 1;          // of --validate
  std::string catalogue;  // --catalogue FILE; empty for none
  std::vector<std::string> stringPaths;  // of --check-strings: folders and files; none: the program's folder
  // The validator as CI runs it.
  bool inProcess = false;  // the module's code in this process, not in children
  int timeout = 30;        // seconds a check may take; 0 for no limit
  int repeat = 1;          // runs of the checks with threads
  std::uint64_t seed = 0;  // orders the threads' work
  bool seedGiven = false;
  std::string listChecks;  // --list-checks [LEVEL]: the levels up to this one
  std::string junit;       // --junit FILE; empty for none
  std::string scan;        // --scan FOLDER
  bool scanValidates = false;
};

// The first argument that looks like an option and is none, with the option
// it was probably meant to be.
std::optional<std::string> UnknownOption(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    const std::string closest = Closest(name, names);
    return "unknown option " + name + (closest.empty() ? "" : "; did you mean " + closest + "?");
  }
  return std::nullopt;
}

// Nullopt when there is nothing to run: the help was shown (`exitCode` is
// kExitOk) or the usage is bad (kExitUsage, with a message on `err`).
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                    int* exitCode) {
  Options o;
  std::string language = "english";
  bool validate = false;
  const std::string languageNames = Listed(kLanguages, [](const Language& l) { return l.name; });
  const std::vector<std::string> codecs = CatalogueCodecs();
  const std::string codecNames = Listed(codecs, [](const std::string& c) { return c; });
  CLI::App app{"Shows what a codec-information module tells the host, and checks that it keeps its contract.",
               "qca-inspect"};
  app.add_option("MODULE", o.module, "The module file, BrisACodec.qca (not with --check-strings)")->type_name("");
  app.add_option("--language", language,
                 "The user's language: " + languageNames + " (any case), or the host's number (default: english)")
      ->type_name("LANG");
  app.add_option("--folder", o.folder, "The plug-in folder the host names (default: the module's own)")
      ->type_name("DIR");
  auto* codec = app.add_option("--codec", o.codec, "Only the flavors of one codec: " + codecNames)
                    ->check(CLI::IsMember(codecs).description(""))
                    ->type_name("CODEC");
  auto* flavor = app.add_option("--flavor", o.flavor, "One flavor, CODEC:N, with its name in every shipped language")
                     ->type_name("CODEC:N");
  auto* validateFlag = app.add_flag("--validate", validate, "Run the contract checks a host relies on");
  app.add_option("--level", o.level,
                 "With --validate: 1 the descriptor and one session; 2 also every slot, the host's refusals and "
                 "threads; 3 also every allocation failing and every service refused in turn; 4 also every host "
                 "call raising the host's exception in turn (default: 1)")
      ->check(CLI::Range(1, 4).description(""))
      ->needs(validateFlag)
      ->type_name("N");
  app.add_option("--catalogue", o.catalogue,
                 "With --validate: the flavors expected, a file in the form --json writes (default: the shipped "
                 "catalogue for this module, generic checks for another)")
      ->needs(validateFlag)
      ->type_name("FILE");
  auto* checkStrings = app.add_option("--check-strings", o.stringPaths,
                                      "Check string files, each FILE and those in each DIR (default: the program's "
                                      "folder), instead of a module")
                           ->expected(0, -1)
                           ->type_name("[FILE|DIR...]");
  bool hardening = false;
  auto* hardeningFlag = app.add_flag("--hardening", hardening,
                                     "Show what a binary scanner checks of MODULE, any PE or ELF module, read from the "
                                     "file alone (inspect/hardening.h)");
  app.add_flag("--json", o.json, "Write JSON for scripts");
  // The validator as CI runs it.
  app.add_flag("--in-process", o.inProcess,
               "Run the module's code in this process, for a debugger (default: each check in a child process)");
  app.add_option("--timeout", o.timeout, "Seconds a check may run before it fails and its child is ended; 0 for none")
      ->check(CLI::Range(0, 86400).description(""))
      ->type_name("SECONDS");
  app.add_option("--repeat", o.repeat, "With --validate: run the checks with threads N times")
      ->check(CLI::Range(1, 1000000).description(""))
      ->type_name("N")
      ->needs(validateFlag);
  auto* seed = app.add_option("--seed", o.seed,
                              "With --validate: the seed that orders the threads' work (default: a new one, printed "
                              "with every failure)")
                   ->type_name("N")
                   ->needs(validateFlag);
  auto* listChecks = app.add_option("--list-checks", o.listChecks,
                                    "List the checks of the levels up to LEVEL (default 4), each with what it proves")
                         ->expected(0, 1)
                         ->type_name("[LEVEL]");
  app.add_option("--junit", o.junit, "With --validate: also write the results to FILE as JUnit XML")->type_name("FILE")->needs(validateFlag);
  auto* scan = app.add_option("--scan", o.scan,
                              "Read and list every module file (*.qca) in FOLDER, with --validate validate each, and "
                              "show one table")
                   ->type_name("DIR");
  scan->excludes(codec)->excludes(flavor);
  app.set_version_flag("-V,--version", std::string("qca-inspect ") + BRISA_VERSION, "Show the tool's version");
  app.set_help_flag("-h,--help", "Show this help and exit");
  // Under Wine a Unix path such as /home/me/BrisACodec.qca is a file, not a
  // Windows-style option.
  app.allow_windows_style_options(false);
  flavor->excludes(codec);
  validateFlag->excludes(codec)->excludes(flavor);
  checkStrings->excludes(codec)->excludes(flavor)->excludes(validateFlag);
  hardeningFlag->excludes(codec)->excludes(flavor)->excludes(validateFlag)->excludes(checkStrings);
  app.footer(
      "Exit codes: 0 success; 1 a validation or lookup found nothing or failed, or a string file has findings; "
      "2 bad usage; 3 the module cannot be read or loaded.\n\n"
      "README.md, section qca-inspect, says what each mode shows and checks.");
  UseHelpFormatter(app,
                   {"qca-inspect MODULE [--language LANG] [--folder DIR] [--json]",
                    "            [--codec CODEC | --flavor CODEC:N | --validate [--level N]]",
                    "qca-inspect MODULE --hardening [--json]",
                    "qca-inspect --check-strings [FILE|DIR...] [--json]"},
                   {{"qca-inspect BrisACodec.qca --language german",
                     "every flavor with its German name, and where the names came from"},
                    {"qca-inspect BrisACodec.qca --validate --level 3",
                     "every contract check a host relies on, with pass or fail"},
                    {"qca-inspect --check-strings BrisACodec.german",
                     "a translator's string file checked before it ships"}});

  const auto usage = [&](const std::string& message) {
    err << "qca-inspect: " << message << "\nRun with --help for more information.\n";
    *exitCode = kExitUsage;
    return std::nullopt;
  };
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {  // --help or --version
    app.exit(e, out, err);
    *exitCode = kExitOk;
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    return usage(UnknownOption(args, OptionNames(app)).value_or(e.what()));
  }

  o.seedGiven = seed->count() > 0;
  if (listChecks->count()) {
    if (!o.module.empty()) return usage("--list-checks takes a level, not MODULE " + o.module);
    if (o.listChecks.empty()) o.listChecks = "4";
    if (o.listChecks.size() != 1 || o.listChecks[0] < '1' || o.listChecks[0] > '4') {
      return usage("--list-checks: \"" + o.listChecks + "\" is no level from 1 to 4");
    }
    o.mode = Mode::ListChecks;
    return o;
  }
  if (checkStrings->count()) {
    if (!o.module.empty()) return usage("--check-strings takes string files and folders, not MODULE " + o.module);
    o.mode = Mode::CheckStrings;
    return o;
  }
  if (o.module.empty() && !scan->count()) return usage("MODULE is required");
  const std::optional<std::uint32_t> number = ParseLanguage(language);
  if (!number) {
    std::vector<std::string> names;
    for (const Language& l : kLanguages) names.push_back(l.name);
    const std::string closest = Closest(language, names);
    return usage("--language: \"" + language + "\" is neither a language (" + languageNames + ") nor a number" +
                 (closest.empty() ? "" : "; did you mean " + closest + "?"));
  }
  o.language = *number;
  if (hardening) {
    o.mode = Mode::Hardening;
  } else if (scan->count()) {
    if (!o.module.empty()) return usage("--scan takes a folder, not MODULE " + o.module);
    o.mode = Mode::Scan;
    o.scanValidates = validate;
  } else if (validate) {
    o.mode = Mode::Validate;
  } else if (!o.flavor.empty()) {
    o.mode = Mode::Flavor;
    const std::size_t colon = o.flavor.find(':');
    const std::string flavorNumber = colon == std::string::npos ? "" : o.flavor.substr(colon + 1);
    o.flavorCodec = o.flavor.substr(0, colon);
    if (std::find(codecs.begin(), codecs.end(), o.flavorCodec) == codecs.end() || flavorNumber.empty() ||
        flavorNumber.size() > 9 || flavorNumber.find_first_not_of("0123456789") != std::string::npos) {
      return usage("--flavor: \"" + o.flavor + "\" is not CODEC:N with a codec of " + codecNames);
    }
    o.flavorNumber = static_cast<std::uint32_t>(std::stoul(flavorNumber));
  }
  return o;
}

// A module of the other leg, which this build cannot load: everything read
// from the file, then how to load it. True when `file` is such a module.
bool ExplainForeignModule(const Options& o, const ModuleFile& file, std::ostream& out, std::ostream& err,
                          const Painter& paint) {
#if defined(_WIN32)
  if (file.format != ModuleFormat::Elf) return false;
  const std::string how = "a Linux module (ELF), not loaded: that needs the native build of qca-inspect:\n"
                          "  tools/run.sh                    (the module built here)\n"
                          "  build/native/bin/qca-inspect " + o.module + '\n';
#else
  if (file.format != ModuleFormat::Pe) return false;
  // Commands that work from any folder: this program stands in
  // <checkout>/build/native/bin.
  const std::filesystem::path checkout = devhost::ProgramFolder().parent_path().parent_path().parent_path();
  const std::filesystem::path windows = checkout / "build" / "windows-x86";
  const std::string how = "a Windows module (PE), not loaded: that needs the Windows build of qca-inspect under Wine:\n"
                          "  " + (windows / "wine-run.sh").string() + " " + (windows / "bin" / "qca-inspect.exe").string() +
                          " " + std::filesystem::absolute(o.module).lexically_normal().string() + "\n"
                          "  (" + (checkout / "tools" / "run.sh").string() +
                          " --windows builds it first and inspects the DLL built there)\n";
#endif
  if (o.json) {
    Json document{{"schema_version", kSchemaVersion}, {"module", o.module}, {"descriptor", DescriptorJson(file.descriptor)}};
    if (file.version) document["version_resource"] = VersionResourceJson(*file.version);
    document["exports"] = file.exports;
    out << document.dump(2) << '\n';
  } else {
    PrintDescriptor(out, paint, o.module, file.descriptor);
    PrintVersionResource(out, paint, file);
    out << paint.Bold(PadRight("Exports", 15)) << Listed(file.exports, [](const std::string& e) { return e; }) << '\n';
  }
  err << "qca-inspect: " << o.module << ": " << how;
  return true;
}

// The plug-in folder the host names, as the user wrote it: --folder, or the
// module's (absolute only when the module was named by its file name alone;
// under Wine a Unix path stays one).
std::string FolderShown(const Options& o) {
  if (!o.folder.empty()) return o.folder;
  const std::filesystem::path given = std::filesystem::path(o.module).parent_path();
  return given.empty() ? std::filesystem::absolute(o.module).parent_path().string() : given.string();
}

// The plug-in folder the host names, as it names it.
std::u16string HostFolder(const Options& o) {
  const std::filesystem::path folder = o.folder.empty() ? std::filesystem::absolute(o.module).parent_path()
                                                        : std::filesystem::path(o.folder);
  return devhost::HostFolderText(folder);
}

// Nullopt, with a message on `err`, when the module cannot be read. Runs none
// of the module's code.
std::optional<ModuleFile> OpenModule(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  std::string error;
  std::optional<ModuleFile> file = ReadModuleFile(o.module, &error);
  if (!file) {
    err << "qca-inspect: " << error << '\n';
    return std::nullopt;
  }
  if (ExplainForeignModule(o, *file, out, err, paint)) return std::nullopt;
  if (file->descriptor.CString("wx86").empty()) {
    err << "qca-inspect: " << o.module << ": the descriptor names no entry point\n";
    return std::nullopt;
  }
  return file;
}

// What the module lists in a language; the listings come from a child
// process, or from this one with --in-process.
using ListIn = std::function<const Listing&(std::uint32_t language)>;

// All flavors, or those of one codec, in one language.

struct FlavorList {
  brisa::Result entryResult = brisa::ResultOk;  // of QGetCodecIterator; nothing is listed unless ResultOk
  std::uint32_t language = 0;
  std::vector<std::string> mediaTypes;
  std::string codec;  // the one codec listed; empty for all
  std::vector<FlavorRow> flavors;
  StringSource strings;  // where the names came from
};

FlavorList ListFlavors(const ListIn& listIn, std::uint32_t language, const std::string& codec,
                       const std::string& folder) {
  const Listing& listing = listIn(language);
  FlavorList list;
  list.entryResult = listing.entryResult;
  list.language = language;
  list.codec = codec;
  if (listing.entryResult != brisa::ResultOk) return list;
  const devhost::OpenedTable* table = listing.stringTable ? &*listing.stringTable : nullptr;
  list.strings = DescribeStringSource(language, folder, table ? &table->fromFile : nullptr,
                                      table ? table->unused : std::string(), listing.flavors.size());
  for (const std::u16string& m : listing.mediaTypes) list.mediaTypes.push_back(devhost::Utf16ToUtf8(m));
  for (const FlavorRow& row : listing.flavors) {
    if (codec.empty() || (row.hasRecord && row.codec == codec)) list.flavors.push_back(row);
  }
  return list;
}

// After the descriptor, which is printed before the module runs.
void PrintFlavorList(std::ostream& out, const Painter& paint, const FlavorList& list) {
  out << paint.Bold(PadRight("Language", 15)) << LanguageName(list.language) << " (" << list.language << ")\n";
  out << paint.Bold(PadRight("Strings", 15)) << list.strings.Text() << '\n';
  out << paint.Bold(PadRight("Media types", 15)) << Listed(list.mediaTypes, [](const std::string& m) { return m; })
      << '\n';
  out << '\n'
      << paint.Bold("Flavors") << " (" << list.flavors.size() << (list.codec.empty() ? "" : " of " + list.codec)
      << ")\n";
  PrintTable(out, paint, list.flavors);
}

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
std::optional<FlavorInLanguages> DescribeFlavor(const ListIn& listIn, const std::string& codec, std::uint32_t number) {
  FlavorInLanguages flavor;
  bool listedInEnglish = false;
  for (const Language& language : kLanguages) {
    const Listing& listing = listIn(language.number);
    const auto row = std::find_if(listing.flavors.begin(), listing.flavors.end(), [&](const FlavorRow& r) {
      return r.hasRecord && r.codec == codec && r.number == number;
    });
    if (row == listing.flavors.end()) continue;
    if (&language == &kLanguages[0]) {
      flavor.row = *row;
      listedInEnglish = true;
    }
    flavor.names.emplace_back(language.name, FlavorName(*row));
  }
  if (!listedInEnglish) return std::nullopt;
  return flavor;
}

// After the descriptor, which is printed before the module runs.
void PrintFlavorInLanguages(std::ostream& out, const Painter& paint, const FlavorInLanguages& flavor) {
  out << '\n' << paint.Bold(PadRight("Flavor", 15)) << flavor.row.codec << ' ' << flavor.row.number << '\n';
  out << paint.Bold(PadRight("kbps", 15)) << Kbps(flavor.row.kbps) << '\n';
  out << paint.Bold(PadRight("Position", 15)) << flavor.row.position << '\n';
  out << paint.Bold("Names") << '\n';
  for (const auto& [language, name] : flavor.names) out << "  " << PadRight(language, 10) << name << '\n';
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

// The contract checks.

struct Validation {
  std::vector<Check> checks;
  std::size_t passed = 0;
  bool allPassed = false;
};

const char* LevelHeading(int level) {
  static const char* const levels[] = {"", "Level 1: the descriptor and one host session",
                                       "Level 2: every slot through the table, the host's refusals, eight threads",
                                       "Level 3: every allocation failing and every service refused in turn",
                                       "Level 4: every host call raising the host's exception in turn"};
  return level >= 1 && level <= 4 ? levels[level] : "";
}

// Collects the results and, for text, prints each line as its check ends;
// on a terminal a progress line on stderr names the check that runs.
class ValidationPrinter final : public CheckReporter {
 public:
  ValidationPrinter(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint, bool progress)
      : o_(o), out_(out), err_(err), paint_(paint), progress_(progress) {
    for (const CheckInfo& c : AllChecks()) total_ += c.level <= o.level;
  }

  Validation validation;
  std::vector<std::string> diagnostics;  // of the string files, from every check

  void Diagnostics(const std::vector<std::string>& lines) override {
    for (const std::string& d : lines) {
      if (std::find(diagnostics.begin(), diagnostics.end(), d) == diagnostics.end()) diagnostics.push_back(d);
    }
  }

  void Running(const std::string& name) override {
    started_ = Clock::now();
    if (!progress_) return;
    err_ << '\r' << (validation.checks.size() + 1) << '/' << total_ << ' ' << name << "\x1b[K" << std::flush;
  }

  void Done(Check check) override {
    if (const CheckInfo* info = FindCheck(check.name)) {
      check.id = info->id;
      check.level = info->level;
    }
    if (check.seconds == 0) check.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    started_ = Clock::now();
    if (progress_) err_ << "\r\x1b[K" << std::flush;
    if (!o_.json) {
      if (o_.level > 1 && check.level != level_) out_ << paint_.Bold(LevelHeading(level_ = check.level)) << '\n';
      out_ << "  " << (check.passed ? paint_.Green("pass") : paint_.Red("FAIL")) << "  " << check.name << ": "
           << check.detail << '\n'
           << std::flush;
    }
    validation.passed += check.passed;
    validation.checks.push_back(std::move(check));
  }

  void Summary() {
    validation.allPassed = validation.passed == validation.checks.size();
    if (o_.json) return;
    const std::size_t failed = validation.checks.size() - validation.passed;
    out_ << validation.checks.size() << " checks, " << validation.passed << " passed"
         << (validation.allPassed ? "" : ", " + std::to_string(failed) + " failed") << '\n';
  }

 private:
  using Clock = std::chrono::steady_clock;
  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  const Painter& paint_;
  bool progress_;
  std::size_t total_ = 0;
  int level_ = 0;
  Clock::time_point started_ = Clock::now();
};

Json ValidationJson(const Options& o, const Validation& validation) {
  Json checks = Json::array();
  for (const Check& c : validation.checks) {
    checks.push_back({{"check", c.name},
                      {"id", c.id},
                      {"level", c.level},
                      {"passed", c.passed},
                      {"detail", c.detail},
                      {"seconds", c.seconds}});
  }
  return {{"validation",
           {{"level", o.level}, {"seed", o.seed}, {"passed", validation.allPassed}, {"checks", checks}}}};
}

// One check's result as a child sends it.
Json CheckJson(const Check& c) {
  return {{"check", c.name}, {"id", c.id}, {"level", c.level}, {"passed", c.passed}, {"detail", c.detail}};
}

Check CheckFromJson(const Json& j) {
  Check check{j.value("check", ""), j.value("passed", false), j.value("detail", ""), j.value("level", 0)};
  check.id = j.value("id", "");
  return check;
}

// A dump that survives texts that are not UTF-8.
std::string OneLine(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// JUnit XML, as CI systems read it: one test case per check.
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (unsigned char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default:
        // XML 1.0 holds no control characters but tab and line ends.
        escaped += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c);
    }
  }
  return escaped;
}

bool WriteJunit(const Options& o, const Validation& validation, std::string* error) {
  double seconds = 0;
  for (const Check& c : validation.checks) seconds += c.seconds;
  char time[32];
  std::ofstream file(o.junit, std::ios::binary);
  if (!file) {
    *error = "cannot write " + o.junit;
    return false;
  }
  const std::string suite = XmlEscaped(std::filesystem::path(o.module).filename().string());
  std::snprintf(time, sizeof time, "%.3f", seconds);
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"qca-inspect " << suite
       << "\" tests=\"" << validation.checks.size() << "\" failures=\""
       << validation.checks.size() - validation.passed << "\" time=\"" << time << "\">\n";
  file << "    <properties>\n      <property name=\"level\" value=\"" << o.level
       << "\"/>\n      <property name=\"seed\" value=\"" << o.seed << "\"/>\n    </properties>\n";
  for (const Check& c : validation.checks) {
    std::snprintf(time, sizeof time, "%.3f", c.seconds);
    file << "    <testcase classname=\"" << suite << ".level" << c.level << "\" name=\"" << XmlEscaped(c.id)
         << "\" time=\"" << time << "\">\n";
    if (c.passed) {
      file << "      <system-out>" << XmlEscaped(c.name + ": " + c.detail) << "</system-out>\n";
    } else {
      file << "      <failure message=\"" << XmlEscaped(c.name + ": " + c.detail) << "\">"
           << XmlEscaped(c.detail) << "</failure>\n";
    }
    file << "    </testcase>\n";
  }
  file << "  </testsuite>\n</testsuites>\n";
  if (!file.flush()) {
    *error = "cannot write " + o.junit;
    return false;
  }
  return true;
}

// --catalogue FILE: the flavors of a file in the form --json writes; nullopt
// with `error` set when it is not one.
std::optional<ExpectedCatalogue> ReadCatalogue(const std::string& path, std::string* error) {
  constexpr std::uintmax_t kMaxCatalogueBytes = 1u << 20;
  std::error_code failed;
  if (!std::filesystem::is_regular_file(path, failed) || std::filesystem::file_size(path, failed) > kMaxCatalogueBytes) {
    *error = path + " is no regular file of at most 1 MiB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  const Json document = Json::parse(in, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = path + " is not a JSON object";
    return std::nullopt;
  }
  const auto flavors = document.find("flavors");
  if (flavors == document.end() || !flavors->is_array() || flavors->empty()) {
    *error = path + " has no \"flavors\" array, as qca-inspect MODULE --json writes it";
    return std::nullopt;
  }
  ExpectedCatalogue catalogue{"the catalogue " + path, {}};
  for (const Json& f : *flavors) {
    const std::string where = path + ": flavor " + std::to_string(catalogue.flavors.size());
    if (!f.is_object() || !f.contains("codec") || !f["codec"].is_string() || !f.contains("flavor") ||
        !f["flavor"].is_number_unsigned() || !f.contains("kbps") || !f["kbps"].is_number()) {
      *error = where + " lacks a codec, a flavor number or kbps";
      return std::nullopt;
    }
    catalogue.flavors.push_back(
        {f["codec"].get<std::string>(), f["flavor"].get<std::uint32_t>(), f["kbps"].get<float>()});
  }
  return catalogue;
}

// --check-strings.

int CheckStrings(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  std::vector<std::string> paths;  // CLI11 gives "" for the option without a value
  std::copy_if(o.stringPaths.begin(), o.stringPaths.end(), std::back_inserter(paths),
               [](const std::string& p) { return !p.empty(); });
  if (paths.empty()) paths.push_back(devhost::ProgramFolder().string());
  std::vector<StringFileReport> reports;
  for (const std::string& path : paths) {
    std::error_code failed;
    if (std::filesystem::is_directory(path, failed)) {
      std::vector<StringFileReport> found = CheckStringFolder(path);
      if (found.empty()) {
        std::vector<std::string> names;
        for (const Language& l : kLanguages) {
          if (l.number != 0) names.push_back(std::string("BrisACodec") + l.suffix);
        }
        err << "qca-inspect: " << path << " holds no string file (" << Listed(names, [](const std::string& n) { return n; })
            << ")\n";
        return kExitFailed;
      }
      for (StringFileReport& r : found) reports.push_back(std::move(r));
    } else if (std::filesystem::exists(path, failed)) {
      reports.push_back(CheckStringPath(path));
    } else {
      err << "qca-inspect: --check-strings: " << path << ": no such file or folder\n";
      return kExitUsage;
    }
  }
  std::size_t findings = 0;
  Json files = Json::array();
  for (const StringFileReport& r : reports) {
    findings += r.findings.size();
    const std::string language = r.language ? r.language->name : "no language";
    if (o.json) {
      Json list = Json::array();
      for (const StringFinding& f : r.findings) {
        list.push_back({{"line", f.line}, {"kind", f.kind}, {"message", f.message}});
      }
      files.push_back({{"file", r.file},
                       {"language", r.language ? Json(language) : Json(nullptr)},
                       {"code_page", r.language ? Json(r.language->codePage) : Json(nullptr)},
                       {"strings", r.strings},
                       {"passed", r.findings.empty()},
                       {"findings", list}});
      continue;
    }
    out << (r.findings.empty() ? paint.Green("pass") : paint.Red("FAIL")) << "  " << r.file << ": " << language
        << (r.language ? ", code page " + std::to_string(r.language->codePage) : std::string()) << ", " << r.strings
        << " strings, "
        << (r.findings.empty() ? std::string("no findings")
                               : std::to_string(r.findings.size()) + (r.findings.size() == 1 ? " finding" : " findings"))
        << '\n';
    for (const StringFinding& f : r.findings) {
      out << "      " << r.file << (f.line ? ":" + std::to_string(f.line) : std::string()) << ": " << f.kind << ": "
          << f.message << '\n';
    }
  }
  if (o.json) {
    out << Json{{"schema_version", kSchemaVersion}, {"passed", findings == 0}, {"string_files", files}}.dump(2) << '\n';
  } else {
    out << reports.size() << (reports.size() == 1 ? " file, " : " files, ") << findings
        << (findings == 1 ? " finding" : " findings") << '\n';
  }
  return findings ? kExitFailed : kExitOk;
}

// --list-checks.

int ListChecks(const Options& o, std::ostream& out, const Painter& paint) {
  const int up = o.listChecks[0] - '0';
  Json checks = Json::array();
  int level = 0;
  for (const CheckInfo& c : AllChecks()) {
    if (c.level > up) continue;
    if (o.json) {
      checks.push_back({{"id", c.id}, {"check", c.name}, {"level", c.level}, {"proves", c.proves}});
      continue;
    }
    if (c.level != level) out << paint.Bold(LevelHeading(level = c.level)) << '\n';
    out << "  " << PadRight(c.id, 27) << c.proves << '\n';
  }
  if (o.json) out << Json{{"schema_version", kSchemaVersion}, {"checks", checks}}.dump(2) << '\n';
  return kExitOk;
}

// --- The module's code in a child process ------------------------------------

Json ListingJson(const Listing& l) {
  Json media = Json::array();
  for (const std::u16string& m : l.mediaTypes) media.push_back(std::vector<std::uint16_t>(m.begin(), m.end()));
  Json flavors = Json::array();
  for (const FlavorRow& r : l.flavors) {
    flavors.push_back({{"position", r.position},
                       {"info", r.infoResult},
                       {"name_result", r.nameResult},
                       {"name", std::vector<std::uint16_t>(r.name.begin(), r.name.end())},
                       {"record_result", r.recordResult},
                       {"record_size", r.recordSize},
                       {"record", r.record},
                       {"codec", r.codec},
                       {"number", r.number},
                       {"kbps", r.kbps},
                       {"has_record", r.hasRecord}});
  }
  Json table = nullptr;
  if (l.stringTable) {
    table = {{"name", l.stringTable->tableName},
             {"resource", l.stringTable->resourceId},
             {"path", l.stringTable->path},
             {"from_file", l.stringTable->fromFile},
             {"unused", l.stringTable->unused}};
  }
  return {{"language", l.language}, {"entry", l.entryResult}, {"media", media}, {"count", l.codecCount},
          {"flavors", flavors}, {"string_table", table}};
}

std::u16string Wide(const Json& units) {
  const auto v = units.get<std::vector<std::uint16_t>>();
  return std::u16string(v.begin(), v.end());
}

Listing ListingFromJson(const Json& j) {
  Listing l;
  l.language = j.at("language");
  l.entryResult = j.at("entry");
  for (const Json& m : j.at("media")) l.mediaTypes.push_back(Wide(m));
  l.codecCount = j.at("count");
  for (const Json& f : j.at("flavors")) {
    FlavorRow r;
    r.position = f.at("position");
    r.infoResult = f.at("info");
    r.nameResult = f.at("name_result");
    r.name = Wide(f.at("name"));
    r.recordResult = f.at("record_result");
    r.recordSize = f.at("record_size");
    r.record = f.at("record").get<std::vector<std::uint8_t>>();
    r.codec = f.at("codec");
    r.number = f.at("number");
    r.kbps = f.at("kbps");
    r.hasRecord = f.at("has_record");
    l.flavors.push_back(std::move(r));
  }
  if (const Json& t = j.at("string_table"); !t.is_null()) {
    l.stringTable = devhost::OpenedTable{t.at("name"), t.at("resource"), nullptr, t.at("path"),
                                         t.at("from_file").get<std::set<std::uint32_t>>(), t.at("unused")};
  }
  return l;
}

// The catalogue a module is held to, as a child is told it: "" for none,
// "shipped", or "file:PATH".
std::string CatalogueArgument(const Options& o, const ModuleFile& file) {
  if (!o.catalogue.empty()) return "file:" + o.catalogue;
  return file.descriptor.PascalString("name") == brisa::descriptor::kPluginName ? "shipped" : "";
}

// What a child is asked: a unit of checks, or the listings in some languages.
ChildRequest RequestFor(const Options& o, const std::string& unit) {
  return {{"unit", unit},
          {"module", o.module},
          {"folder", o.folder},
          {"language", std::to_string(o.language)},
          {"seed", std::to_string(o.seed)}};
}

// The child's side: one unit, or the listings, reported on stdout.
int RunChild() {
  ChildRequest request = ReadChildRequest();
  Options o;
  o.module = request["module"];
  o.folder = request["folder"];
  o.language = static_cast<std::uint32_t>(std::stoul("0" + request["language"]));
  InstallCrashReporter(o.module);
  if (request["unit"] == "list") {
    std::string error;
    NoteCall("loading the module");
    std::unique_ptr<HostSession> session = HostSession::Open(o.module, HostFolder(o), &error);
    NoteCall("");
    if (!session) {
      SendToParent("unloadable", error);
      return kExitOk;
    }
    const std::string languages = request["languages"];
    for (std::size_t at = 0; at < languages.size();) {
      const std::size_t comma = std::min(languages.find(',', at), languages.size());
      const std::uint32_t language = static_cast<std::uint32_t>(std::stoul(languages.substr(at, comma - at)));
      SendToParent("listing", OneLine(ListingJson(session->List(language))));
      at = comma + 1;
    }
    for (const std::string& d : session->stringFileDiagnostics()) SendToParent("diagnostic", d);
    NoteCall("unloading the module");
    session.reset();
    return kExitOk;
  }
  std::string error;
  const std::optional<ModuleFile> file = ReadModuleFile(o.module, &error);
  if (!file) {
    SendToParent("unloadable", error);
    return kExitOk;
  }
  std::optional<ExpectedCatalogue> catalogue;
  const std::string expected = request["catalogue"];
  if (expected == "shipped") catalogue = ShippedCatalogue();
  if (expected.rfind("file:", 0) == 0) catalogue = ReadCatalogue(expected.substr(5), &error);
  struct Reporter final : CheckReporter {
    void Running(const std::string& name) override { SendToParent("running", name); }
    void Done(Check check) override { SendToParent("result", OneLine(CheckJson(check))); }
    void Diagnostics(const std::vector<std::string>& lines) override {
      for (const std::string& d : lines) SendToParent("diagnostic", d);
    }
  } reporter;
  const UnitContext context{{o.module, HostFolder(o), o.language}, &*file, catalogue ? &*catalogue : nullptr,
                            std::stoull("0" + request["seed"])};
  error = RunUnit(request["unit"], context, reporter);
  if (!error.empty()) SendToParent("unloadable", error);
  // Ends without running what a module left behind (a thread stuck on a
  // lock it left entered, a module not unloaded): all is said.
  std::cout.flush();
  std::_Exit(kExitOk);
}

// Why a child gave no result, as a check's failure.
std::string ChildFailure(const Options& o, const ChildEnd& end) {
  if (end.timedOut) return "did not return within " + std::to_string(o.timeout) + " s";
  return end.death.empty() ? "the check's process ended without a result" : end.death;
}

// The listings of `languages`, with the string files' diagnostics; nullopt
// with a message on `err` and `exitCode` set when the module gave none.
std::optional<std::map<std::uint32_t, Listing>> ListModule(const Options& o, const std::vector<std::uint32_t>& languages,
                                                           std::vector<std::string>* diagnostics, std::ostream& err,
                                                           int* exitCode) {
  std::map<std::uint32_t, Listing> listings;
  std::string unloadable;
  if (o.inProcess) {
    std::unique_ptr<HostSession> session = HostSession::Open(o.module, HostFolder(o), &unloadable);
    if (session) {
      for (std::uint32_t language : languages) listings[language] = session->List(language);
      *diagnostics = session->stringFileDiagnostics();
    }
  } else {
    ChildRequest request = RequestFor(o, "list");
    for (std::uint32_t language : languages) {
      request["languages"] += (request["languages"].empty() ? "" : ",") + std::to_string(language);
    }
    const ChildEnd end = RunInChild(request, o.timeout, [&](const std::string& kind, const std::string& text) {
      if (kind == "listing") {
        const Json j = Json::parse(text, nullptr, false);
        if (!j.is_discarded()) {
          const Listing l = ListingFromJson(j);
          listings[l.language] = l;
        }
      } else if (kind == "diagnostic") {
        diagnostics->push_back(text);
      } else if (kind == "unloadable") {
        unloadable = text;
      }
    });
    if (!end.started.empty()) unloadable = end.started;
    if (unloadable.empty() && listings.size() < languages.size()) {
      err << "qca-inspect: " << o.module << ": " << ChildFailure(o, end) << '\n';
      *exitCode = kExitFailed;
      return std::nullopt;
    }
  }
  if (!unloadable.empty()) {
    err << "qca-inspect: " << unloadable << '\n';
    *exitCode = kExitUnreadable;
    return std::nullopt;
  }
  return listings;
}

// Runs one unit in a child. Checks it did not finish fail: the one that was
// running with the cause, the others as not run.
std::string RunUnitInChild(const Options& o, const std::string& unit, const std::string& catalogue,
                           CheckReporter& reporter) {
  std::vector<std::string> pending;
  for (const CheckInfo& c : AllChecks()) {
    if (unit == c.unit) pending.push_back(c.name);
  }
  std::string running, unloadable;
  std::vector<std::string> diagnostics;
  ChildRequest request = RequestFor(o, unit);
  request["catalogue"] = catalogue;
  const ChildEnd end = RunInChild(request, o.timeout, [&](const std::string& kind, const std::string& text) {
    if (kind == "running") {
      running = text;
      reporter.Running(text);
    } else if (kind == "result") {
      const Json j = Json::parse(text, nullptr, false);
      if (j.is_discarded()) return;
      Check check = CheckFromJson(j);
      pending.erase(std::remove(pending.begin(), pending.end(), check.name), pending.end());
      running.clear();
      reporter.Done(std::move(check));
    } else if (kind == "diagnostic") {
      diagnostics.push_back(text);
    } else if (kind == "unloadable") {
      unloadable = text;
    }
  });
  reporter.Diagnostics(diagnostics);
  if (!end.started.empty()) return end.started;
  if (!unloadable.empty() || pending.empty()) return unloadable;
  const std::string cause = ChildFailure(o, end);
  const std::string first = running.empty() ? pending.front() : running;
  if (running.empty()) reporter.Running(first);
  for (const std::string& name : pending) {
    reporter.Done({name, false, name == first ? cause : "not run: the process ended in " + first});
  }
  return "";
}

// Runs the units of the levels asked for, each in a child (or here), the
// checks with threads `repeat` times. "" or why the module cannot be loaded.
std::string RunValidation(const Options& o, const ModuleFile& file, const ExpectedCatalogue* expected,
                          CheckReporter& printer) {
  const std::string catalogue = CatalogueArgument(o, file);
  for (const std::string& unit : UnitsUpTo(o.level)) {
    const bool seeded = unit.rfind("threads-", 0) == 0;
    // The rounds of a seeded check go out as one result: its first failure.
    struct Rounds final : CheckReporter {
      explicit Rounds(CheckReporter& to) : to_(to) {}
      void Running(const std::string& name) override {
        if (!announced_.count(name)) to_.Running(name);
        announced_.insert(name);
      }
      void Done(Check check) override { results.push_back(std::move(check)); }
      void Diagnostics(const std::vector<std::string>& lines) override { to_.Diagnostics(lines); }
      std::vector<Check> results;
      CheckReporter& to_;
      std::set<std::string> announced_;
    } rounds(printer);
    CheckReporter& reporter = seeded ? static_cast<CheckReporter&>(rounds) : printer;
    const int runs = seeded ? o.repeat : 1;
    Check merged{"", true, "", 0};
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
      Options round = o;
      round.seed = o.seed + static_cast<std::uint64_t>(run);
      std::string unloadable;
      if (o.inProcess) {
        const ModuleUnderTest module{o.module, HostFolder(o), o.language};
        unloadable = RunUnit(unit, {module, &file, expected, round.seed}, reporter);
      } else {
        unloadable = RunUnitInChild(round, unit, catalogue, reporter);
      }
      if (!unloadable.empty()) return unloadable;
      if (!seeded) break;
      for (Check& c : rounds.results) {
        if (merged.name.empty() || (merged.passed && !c.passed)) {
          merged = c;
          if (!c.passed) {
            merged.detail = (runs > 1 ? "round " + std::to_string(run + 1) + " of " + std::to_string(runs) + ": " : "") +
                            c.detail + " (seed " + std::to_string(round.seed) + ")";
          }
        }
      }
      rounds.results.clear();
      if (!merged.passed) break;
    }
    if (seeded && !merged.name.empty()) {
      if (runs > 1 && merged.passed) merged.detail += " (" + std::to_string(runs) + " runs)";
      merged.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      printer.Done(std::move(merged));
    }
  }
  return "";
}

// --scan FOLDER: every module file, as a host rescans its plug-ins, each in
// children of its own; one that cannot be read or fails stops no other.

struct ScanRow {
  std::string module, kind, describes, result;
  bool passed = false;
};

// The first line of what a mode said on stderr, without the tool's name and
// the module's path, which the table shows.
std::string Reason(const std::string& said, const std::string& module) {
  std::string line = said.substr(0, said.find('\n'));
  for (const std::string& prefix : {std::string("qca-inspect: "), module + ": ", module + " "}) {
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  }
  while (!line.empty() && (line.back() == ':' || line.back() == ' ')) line.pop_back();
  return line;
}

ScanRow ScanModule(const Options& scan, const std::filesystem::path& path) {
  Options o = scan;
  o.module = path.string();
  o.json = true;  // the modes below print nothing then
  ScanRow row{path.filename().string(), "", "", ""};
  std::ostringstream quiet, said;
  const Painter plain(false);
  const std::optional<ModuleFile> file = OpenModule(o, quiet, said, plain);
  if (!file) {
    row.result = "not read: " + Reason(said.str(), o.module);
    return row;
  }
  row.kind = file->descriptor.Code("kind");
  row.describes = file->descriptor.PascalString("name");
  int code = kExitOk;
  std::vector<std::string> diagnostics;
  const auto listings = ListModule(o, {o.language}, &diagnostics, said, &code);
  if (!listings) {
    row.result = (code == kExitUnreadable ? "not loaded: " : "failed: ") + Reason(said.str(), o.module);
    return row;
  }
  const Listing& listing = listings->begin()->second;
  row.describes += ", " + std::to_string(listing.flavors.size()) + " flavors";
  if (!o.scanValidates) {
    row.passed = listing.entryResult == brisa::ResultOk;
    row.result = row.passed ? "listed" : "QGetCodecIterator answered " + ResultName(listing.entryResult);
    return row;
  }
  std::string error;
  const std::optional<ExpectedCatalogue> catalogue =
      o.catalogue.empty() ? std::nullopt : ReadCatalogue(o.catalogue, &error);
  const ExpectedCatalogue shipped = ShippedCatalogue();
  const ExpectedCatalogue* expected = catalogue ? &*catalogue
                                      : file->descriptor.PascalString("name") == brisa::descriptor::kPluginName ? &shipped
                                                                                                               : nullptr;
  ValidationPrinter printer(o, quiet, said, plain, false);
  const std::string unloadable = RunValidation(o, *file, expected, printer);
  if (!unloadable.empty()) {
    row.result = "not loaded: " + unloadable;
    return row;
  }
  printer.Summary();
  const Validation& v = printer.validation;
  row.passed = v.allPassed;
  row.result = "level " + std::to_string(o.level) + ": " + std::to_string(v.passed) + " of " +
               std::to_string(v.checks.size()) + " passed";
  for (const Check& c : v.checks) {
    if (!c.passed) {
      row.result += "; first failing: " + c.name + ": " + c.detail;
      break;
    }
  }
  return row;
}

int Scan(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  std::error_code failed;
  if (!std::filesystem::is_directory(o.scan, failed)) {
    err << "qca-inspect: --scan: " << o.scan << " is not a folder\n";
    return kExitUsage;
  }
  std::vector<std::filesystem::path> modules;
  for (const auto& entry : std::filesystem::directory_iterator(o.scan, failed)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".qca") modules.push_back(entry.path());
  }
  std::sort(modules.begin(), modules.end());
  if (modules.empty()) {
    err << "qca-inspect: " << o.scan << " holds no module file (*.qca)\n";
    return kExitFailed;
  }
  std::vector<ScanRow> rows;
  std::size_t passed = 0;
  for (const std::filesystem::path& m : modules) {
    rows.push_back(ScanModule(o, m));
    passed += rows.back().passed;
  }
  if (o.json) {
    Json list = Json::array();
    for (const ScanRow& r : rows) {
      list.push_back({{"module", r.module}, {"kind", r.kind}, {"describes", r.describes}, {"passed", r.passed},
                      {"result", r.result}});
    }
    out << OneLine(Json{{"schema_version", kSchemaVersion}, {"folder", o.scan}, {"modules", list}}) << '\n';
  } else {
    std::size_t moduleWidth = 6, describesWidth = 9;
    for (const ScanRow& r : rows) {
      moduleWidth = std::max(moduleWidth, DisplayWidth(r.module));
      describesWidth = std::max(describesWidth, DisplayWidth(r.describes));
    }
    out << paint.Bold("      " + PadRight("Module", moduleWidth) + "  Kind  " + PadRight("Describes", describesWidth) +
                      "  Result")
        << '\n';
    for (const ScanRow& r : rows) {
      out << (r.passed ? paint.Green("pass") : paint.Red("FAIL")) << "  " << PadRight(r.module, moduleWidth) << "  "
          << PadRight(r.kind, 4) << "  " << PadRight(r.describes, describesWidth) << "  " << r.result << '\n';
    }
    out << rows.size() << (rows.size() == 1 ? " module, " : " modules, ") << passed << " passed"
        << (passed == rows.size() ? "" : ", " + std::to_string(rows.size() - passed) + " failed") << '\n';
  }
  return passed == rows.size() ? kExitOk : kExitFailed;
}

// --hardening: the file alone, so any module, even one of the other leg.
int ShowHardening(const std::string& module, bool json, std::ostream& out, std::ostream& err, bool colour) {
  std::string error;
  const std::optional<HardeningReport> report = ReadHardening(module, &error);
  if (!report) {
    err << "qca-inspect: " << module << ": " << error << '\n';
    return kExitUnreadable;
  }
  if (json) {
    Json document{{"schema_version", kSchemaVersion}, {"module", module}};
    document["hardening"] = HardeningJson(*report);
    out << document.dump(2) << '\n';
  } else {
    PrintHardening(out, module, *report, colour);
  }
  return kExitOk;
}

// --validate shows the hardening after the checks, as information.
void AddHardening(const std::string& module, bool json, std::ostream& out, bool colour, Json* modeJson) {
  const std::optional<HardeningReport> report = ReadHardening(module, nullptr);
  if (!report) return;
  if (json) {
    (*modeJson)["hardening"] = HardeningJson(*report);
  } else {
    out << '\n';
    PrintHardening(out, module, *report, colour);
  }
}

// Passes what is written on to another stream buffer, and keeps the start
// of it.
class Recorder : public std::streambuf {
 public:
  explicit Recorder(std::streambuf* to) : to_(to) {}
  const std::string& seen() const { return seen_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    Keep(std::string(1, static_cast<char>(c)));
    return to_->sputc(static_cast<char>(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Keep(std::string(s, static_cast<std::size_t>(n)));
    return to_->sputn(s, n);
  }
  int sync() override { return to_->pubsync(); }

 private:
  void Keep(const std::string& text) {
    if (seen_.size() < 4096) seen_ += text.substr(0, 4096 - seen_.size());
  }
  std::streambuf* to_;
  std::string seen_;
};

int RunModes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour,
             bool progress);

}  // namespace

bool WantsColour(bool terminal, const char* noColour, const char* term) {
  return terminal && !noColour && !(term && std::string(term) == "dumb");
}

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour, bool progress) {
  if (!args.empty() && args[0] == kChildOption) return RunChild();
  Recorder outRecorder(out.rdbuf()), errRecorder(err.rdbuf());
  std::ostream recordedOut(&outRecorder), recordedErr(&errRecorder);
  const int code = RunModes(args, recordedOut, recordedErr, colour, progress);
  recordedOut.flush();
  recordedErr.flush();
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  if (json && code != kExitOk && outRecorder.seen().empty()) {
    // The first message, without the program's name.
    std::string message = errRecorder.seen().substr(0, errRecorder.seen().find('\n'));
    const std::string prefix = "qca-inspect: ";
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    out << Json{{"schema_version", kSchemaVersion}, {"error", {{"exit_code", code}, {"message", message}}}}.dump(2)
        << '\n';
  }
  return code;
}

namespace {

int RunModes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour,
             bool progress) {
  int exitCode = kExitOk;
  std::optional<Options> o = ParseOptions(args, out, err, &exitCode);
  if (!o) return exitCode;
  const Painter paint(colour);
  if (o->mode == Mode::CheckStrings) return CheckStrings(*o, out, err, paint);
  if (o->mode == Mode::Hardening) return ShowHardening(o->module, o->json, out, err, colour);
  if (o->mode == Mode::ListChecks) return ListChecks(*o, out, paint);
  if (!o->seedGiven) o->seed = std::random_device{}();
  if (o->mode == Mode::Scan) return Scan(*o, out, err, paint);
  std::optional<ExpectedCatalogue> catalogue;
  if (!o->catalogue.empty()) {
    std::string error;
    catalogue = ReadCatalogue(o->catalogue, &error);
    if (!catalogue) {
      err << "qca-inspect: --catalogue: " << error << "\nRun with --help for more information.\n";
      return kExitUsage;
    }
  }
  std::optional<ModuleFile> file = OpenModule(*o, out, err, paint);
  if (!file) return kExitUnreadable;
  const Descriptor& descriptor = file->descriptor;
  std::vector<std::string> diagnostics;

  // What was read from the file goes out before any of the module's code
  // runs; text goes out as soon as a mode has its result; JSON, the mode's
  // keys under the common ones, goes out whole at the end.
  if (!o->json && o->mode != Mode::Validate) {
    PrintDescriptor(out, paint, o->module, descriptor);
    PrintVersionResource(out, paint, *file);
    out << std::flush;
  }
  Json modeJson;
  switch (o->mode) {
    case Mode::List: {
      const auto listings = ListModule(*o, {o->language}, &diagnostics, err, &exitCode);
      if (!listings) return exitCode;
      const FlavorList list = ListFlavors([&](std::uint32_t l) -> const Listing& { return listings->at(l); },
                                          o->language, o->codec, FolderShown(*o));
      if (list.entryResult != brisa::ResultOk) {
        err << "qca-inspect: " << o->module << ": QGetCodecIterator answered " << Hex(list.entryResult) << '\n';
        return kExitFailed;
      }
      if (list.strings.FallsBack()) {
        err << "qca-inspect: warning: " << LanguageName(o->language) << ": " << list.strings.Warning() << '\n';
      }
      if (o->json) {
        modeJson = FlavorListJson(list);
      } else {
        PrintFlavorList(out, paint, list);
      }
      break;
    }
    case Mode::Flavor: {
      std::vector<std::uint32_t> languages;
      for (const Language& l : kLanguages) languages.push_back(l.number);
      const auto listings = ListModule(*o, languages, &diagnostics, err, &exitCode);
      if (!listings) return exitCode;
      const std::optional<FlavorInLanguages> flavor = DescribeFlavor(
          [&](std::uint32_t l) -> const Listing& { return listings->at(l); }, o->flavorCodec, o->flavorNumber);
      if (!flavor) {
        err << "qca-inspect: " << o->module << " describes no flavor " << o->flavor << '\n';
        return kExitFailed;
      }
      if (o->json) {
        modeJson = FlavorInLanguagesJson(*flavor);
      } else {
        PrintFlavorInLanguages(out, paint, *flavor);
      }
      break;
    }
    case Mode::Validate: {
      // A module that names itself as this one is held to the shipped
      // catalogue; another, without --catalogue, to what any module must do.
      const ExpectedCatalogue shipped = ShippedCatalogue();
      const ExpectedCatalogue* expected = catalogue ? &*catalogue
                                          : descriptor.PascalString("name") == brisa::descriptor::kPluginName ? &shipped
                                                                                                              : nullptr;
      ValidationPrinter printer(*o, out, err, paint, progress);
      const std::string unloadable = RunValidation(*o, *file, expected, printer);
      if (!unloadable.empty()) {
        err << "qca-inspect: " << unloadable << '\n';
        return kExitUnreadable;
      }
      printer.Summary();
      const Validation& validation = printer.validation;
      diagnostics = printer.diagnostics;
      if (!validation.allPassed && !o->json && o->level >= 2) out << "seed " << o->seed << ": --seed " << o->seed << " runs the threads' work in this order again\n";
      if (!o->junit.empty()) {
        std::string error;
        if (!WriteJunit(*o, validation, &error)) err << "qca-inspect: --junit: " << error << '\n';
      }
      if (o->json) modeJson = ValidationJson(*o, validation);
      exitCode = validation.allPassed ? kExitOk : kExitFailed;
      AddHardening(o->module, o->json, out, colour, &modeJson);  // information: no effect on the exit code
      break;
    }
    case Mode::CheckStrings:  // answered before the module was opened
    case Mode::Hardening:
    case Mode::ListChecks:
    case Mode::Scan:
      break;
  }
  for (const std::string& d : diagnostics) err << "qca-inspect: warning: " << d << '\n';
  if (o->json) {
    Json document{{"schema_version", kSchemaVersion}, {"module", o->module}, {"descriptor", DescriptorJson(descriptor)}};
    if (file->version) document["version_resource"] = VersionResourceJson(*file->version);
    document.update(modeJson);
    out << document.dump(2) << '\n';
  }
  return exitCode;
}

}  // namespace

}  // namespace inspect
