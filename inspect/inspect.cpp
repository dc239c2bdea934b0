#include "inspect/inspect.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include "codec/flavor_catalogue.h"
#include "codec/languages.h"
#include "devhost/loaded_module.h"
#include "devhost/text.h"
#include "inspect/conformance.h"
#include "inspect/help.h"
#include "inspect/hardening.h"
#include "inspect/host_session.h"
#include "inspect/module_file.h"
#include "inspect/string_check.h"
#include "inspect/words.h"
#include "interfaces/descriptor.h"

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

enum class Mode { List, Flavor, Validate, CheckStrings, Hardening };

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
                 "threads; 3 also every allocation failing and every service refused in turn (default: 1)")
      ->check(CLI::Range(1, 3).description(""))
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

  if (checkStrings->count()) {
    if (!o.module.empty()) return usage("--check-strings takes string files and folders, not MODULE " + o.module);
    o.mode = Mode::CheckStrings;
    return o;
  }
  if (o.module.empty()) return usage("MODULE is required");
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

struct OpenedModule {
  ModuleFile file;
  std::unique_ptr<HostSession> session;
};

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

// Nullopt, with a message on `err`, when the module cannot be read or loaded.
std::optional<OpenedModule> OpenModule(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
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
  std::unique_ptr<HostSession> session = HostSession::Open(o.module, HostFolder(o), &error);
  if (!session) {
    err << "qca-inspect: " << error << '\n';
    return std::nullopt;
  }
  return OpenedModule{std::move(*file), std::move(session)};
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

FlavorList ListFlavors(HostSession& session, std::uint32_t language, const std::string& codec,
                       const std::string& folder) {
  const Listing listing = session.List(language);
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

void PrintFlavorList(std::ostream& out, const Painter& paint, const std::string& module, const ModuleFile& file,
                     const FlavorList& list) {
  PrintDescriptor(out, paint, module, file.descriptor);
  PrintVersionResource(out, paint, file);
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
std::optional<FlavorInLanguages> DescribeFlavor(HostSession& session, const std::string& codec,
                                                std::uint32_t number) {
  FlavorInLanguages flavor;
  bool listedInEnglish = false;
  for (const Language& language : kLanguages) {
    const Listing listing = session.List(language.number);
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

void PrintFlavorInLanguages(std::ostream& out, const Painter& paint, const std::string& module, const ModuleFile& file,
                            const FlavorInLanguages& flavor) {
  PrintDescriptor(out, paint, module, file.descriptor);
  PrintVersionResource(out, paint, file);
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

// Level 1 in `session`, which it ends; the further levels load the module
// afresh under hosts of their own, so the session must be gone first.
Validation ValidateModule(std::unique_ptr<HostSession>& session, const Options& o, const ModuleFile& file,
                          const ExpectedCatalogue* catalogue, std::vector<std::string>* diagnostics) {
  Validation validation{session->Validate(file, o.language, catalogue)};
  *diagnostics = session->stringFileDiagnostics();
  session.reset();
  const ModuleUnderTest module{o.module, HostFolder(o), o.language};
  if (o.level >= 2) {
    for (Check& c : ContractChecks(module)) validation.checks.push_back(std::move(c));
  }
  if (o.level >= 3) {
    for (Check& c : FaultChecks(module)) validation.checks.push_back(std::move(c));
  }
  for (const Check& c : validation.checks) validation.passed += c.passed ? 1 : 0;
  validation.allPassed = validation.passed == validation.checks.size();
  return validation;
}

void PrintValidation(std::ostream& out, const Painter& paint, const Validation& validation) {
  static const char* const levels[] = {"", "Level 1: the descriptor and one host session",
                                       "Level 2: every slot through the table, the host's refusals, eight threads",
                                       "Level 3: every allocation failing and every service refused in turn"};
  const bool headed = !validation.checks.empty() && validation.checks.back().level > 1;
  int level = 0;
  for (const Check& c : validation.checks) {
    if (headed && c.level != level && c.level >= 1 && c.level <= 3) out << paint.Bold(levels[level = c.level]) << '\n';
    out << "  " << (c.passed ? paint.Green("pass") : paint.Red("FAIL")) << "  " << c.name << ": " << c.detail << '\n';
  }
  const std::size_t failed = validation.checks.size() - validation.passed;
  out << validation.checks.size() << " checks, " << validation.passed << " passed"
      << (validation.allPassed ? "" : ", " + std::to_string(failed) + " failed") << '\n';
}

Json ValidationJson(const Validation& validation) {
  Json checks = Json::array();
  for (const Check& c : validation.checks) {
    checks.push_back({{"check", c.name}, {"level", c.level}, {"passed", c.passed}, {"detail", c.detail}});
  }
  return {{"validation", {{"passed", validation.allPassed}, {"checks", checks}}}};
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

int RunModes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour);

}  // namespace

bool WantsColour(bool terminal, const char* noColour, const char* term) {
  return terminal && !noColour && !(term && std::string(term) == "dumb");
}

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour) {
  Recorder outRecorder(out.rdbuf()), errRecorder(err.rdbuf());
  std::ostream recordedOut(&outRecorder), recordedErr(&errRecorder);
  const int code = RunModes(args, recordedOut, recordedErr, colour);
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

int RunModes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour) {
  int exitCode = kExitOk;
  const std::optional<Options> o = ParseOptions(args, out, err, &exitCode);
  if (!o) return exitCode;
  const Painter paint(colour);
  if (o->mode == Mode::CheckStrings) return CheckStrings(*o, out, err, paint);
  if (o->mode == Mode::Hardening) return ShowHardening(o->module, o->json, out, err, colour);
  std::optional<ExpectedCatalogue> catalogue;
  if (!o->catalogue.empty()) {
    std::string error;
    catalogue = ReadCatalogue(o->catalogue, &error);
    if (!catalogue) {
      err << "qca-inspect: --catalogue: " << error << "\nRun with --help for more information.\n";
      return kExitUsage;
    }
  }
  std::optional<OpenedModule> module = OpenModule(*o, out, err, paint);
  if (!module) return kExitUnreadable;
  HostSession& session = *module->session;
  const Descriptor& descriptor = module->file.descriptor;
  std::vector<std::string> diagnostics;

  // Text goes out as soon as a mode has its result; JSON, the mode's keys
  // under the common ones, goes out whole at the end.
  Json modeJson;
  switch (o->mode) {
    case Mode::List: {
      const FlavorList list = ListFlavors(session, o->language, o->codec, FolderShown(*o));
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
        PrintFlavorList(out, paint, o->module, module->file, list);
      }
      break;
    }
    case Mode::Flavor: {
      const std::optional<FlavorInLanguages> flavor = DescribeFlavor(session, o->flavorCodec, o->flavorNumber);
      if (!flavor) {
        err << "qca-inspect: " << o->module << " describes no flavor " << o->flavor << '\n';
        return kExitFailed;
      }
      if (o->json) {
        modeJson = FlavorInLanguagesJson(*flavor);
      } else {
        PrintFlavorInLanguages(out, paint, o->module, module->file, *flavor);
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
      const Validation validation = ValidateModule(module->session, *o, module->file, expected, &diagnostics);
      if (o->json) {
        modeJson = ValidationJson(validation);
      } else {
        PrintValidation(out, paint, validation);
      }
      exitCode = validation.allPassed ? kExitOk : kExitFailed;
      AddHardening(o->module, o->json, out, colour, &modeJson);  // information: no effect on the exit code
      break;
    }
    case Mode::CheckStrings:  // answered before the module was opened
    case Mode::Hardening:
      break;
  }
  if (module->session) diagnostics = module->session->stringFileDiagnostics();
  for (const std::string& d : diagnostics) err << "qca-inspect: warning: " << d << '\n';
  if (o->json) {
    Json document{{"schema_version", kSchemaVersion}, {"module", o->module}, {"descriptor", DescriptorJson(descriptor)}};
    if (module->file.version) document["version_resource"] = VersionResourceJson(*module->file.version);
    document.update(modeJson);
    out << document.dump(2) << '\n';
  }
  return exitCode;
}

}  // namespace

}  // namespace inspect
