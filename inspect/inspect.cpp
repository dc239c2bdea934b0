#include "inspect/inspect.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "codec/flavor_catalogue.h"
#include "codec/languages.h"
#include "devhost/loaded_module.h"
#include "devhost/string_file.h"
#include "inspect/host_session.h"
#include "inspect/module_file.h"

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
    if (text == l.name) return l.number;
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

void PrintTable(std::ostream& out, const Painter& paint, const std::vector<const FlavorRow*>& rows) {
  std::size_t nameWidth = 4;
  for (const FlavorRow* row : rows) nameWidth = std::max(nameWidth, DisplayWidth(FlavorName(*row)));
  out << paint.Bold("Pos  " + PadRight("Name", nameWidth) + "  Codec  Flavor    kbps") << '\n';
  for (const FlavorRow* row : rows) {
    out << PadLeft(std::to_string(row->position), 3) << "  " << PadRight(FlavorName(*row), nameWidth) << "  ";
    if (row->hasRecord) {
      out << PadRight(row->codec, 5) << "  " << PadLeft(std::to_string(row->number), 6) << "  "
          << PadLeft(Kbps(row->kbps), 6);
    } else {
      out << "(no format record: " << Hex(row->recordResult) << ")";
    }
    out << '\n';
  }
}

struct Options {
  std::string module;
  std::string language = "english";
  std::string folder;
  std::string codec;
  std::string flavor;
  bool json = false;
  bool validate = false;
};

}  // namespace

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour) {
  Options o;
  const std::string languageNames = Listed(kLanguages, [](const Language& l) { return l.name; });
  const std::vector<std::string> codecs = CatalogueCodecs();
  const std::string codecNames = Listed(codecs, [](const std::string& c) { return c; });
  CLI::App app{"Shows what a codec-information module tells the host, and checks that it keeps its contract.",
               "qca-inspect"};
  app.add_option("MODULE", o.module, "The module file, BrisACodec.qca")->required();
  app.add_option("--language", o.language, "The user's language: " + languageNames + ", or the host's number")
      ->capture_default_str();
  app.add_option("--folder", o.folder, "The plug-in folder the host names (default: the module's own)");
  auto* codec = app.add_option("--codec", o.codec, "Only the flavors of one codec")
                    ->check(CLI::IsMember(codecs));
  auto* flavor = app.add_option("--flavor", o.flavor, "One flavor, CODEC:N, with its name in every shipped language");
  auto* validate = app.add_flag("--validate", o.validate, "Run the contract checks a host relies on");
  app.add_flag("--json", o.json, "Write JSON for scripts");
  flavor->excludes(codec);
  validate->excludes(codec)->excludes(flavor);
  app.footer(
      "Exit codes: 0 success; 1 a validation or lookup found nothing or failed; 2 bad usage;\n"
      "3 the module cannot be read or loaded.");

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    err << "qca-inspect: " << e.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }

  const auto usage = [&](const std::string& message) {
    err << "qca-inspect: " << message << "\nRun with --help for more information.\n";
    return kExitUsage;
  };
  const std::optional<std::uint32_t> language = ParseLanguage(o.language);
  if (!language) {
    return usage("--language: \"" + o.language + "\" is neither a language (" + languageNames + ") nor a number");
  }
  std::string wantedCodec;
  std::uint32_t wantedNumber = 0;
  if (!o.flavor.empty()) {
    const std::size_t colon = o.flavor.find(':');
    const std::string number = colon == std::string::npos ? "" : o.flavor.substr(colon + 1);
    wantedCodec = o.flavor.substr(0, colon);
    if (std::find(codecs.begin(), codecs.end(), wantedCodec) == codecs.end() || number.empty() ||
        number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
      return usage("--flavor: \"" + o.flavor + "\" is not CODEC:N with a codec of " + codecNames);
    }
    wantedNumber = static_cast<std::uint32_t>(std::stoul(number));
  }

  const Painter paint(colour);
  std::string error;
  const std::optional<ModuleFile> file = ReadModuleFile(o.module, &error);
  if (!file) {
    err << "qca-inspect: " << error << '\n';
    return kExitUnreadable;
  }
  if (file->descriptor.CString("wx86").empty()) {
    err << "qca-inspect: " << o.module << ": the descriptor names no entry point\n";
    return kExitUnreadable;
  }
  std::filesystem::path folder = o.folder.empty() ? std::filesystem::absolute(o.module).parent_path()
                                                  : std::filesystem::path(o.folder);
  std::unique_ptr<HostSession> session = HostSession::Open(o.module, devhost::HostFolderText(folder), &error);
  if (!session) {
    err << "qca-inspect: " << error << '\n';
    return kExitUnreadable;
  }

  int exitCode = kExitOk;
  Json json{{"schema_version", kSchemaVersion}, {"module", o.module}, {"descriptor", DescriptorJson(file->descriptor)}};

  if (o.validate) {
    const std::vector<Check> checks = session->Validate(*file, *language);
    std::size_t passed = 0;
    Json list = Json::array();
    for (const Check& c : checks) {
      passed += c.passed ? 1 : 0;
      list.push_back({{"check", c.name}, {"passed", c.passed}, {"detail", c.detail}});
      if (!o.json) {
        out << "  " << (c.passed ? paint.Green("pass") : paint.Red("FAIL")) << "  " << c.name << ": " << c.detail
            << '\n';
      }
    }
    const bool all = passed == checks.size();
    if (o.json) {
      json["validation"] = {{"passed", all}, {"checks", list}};
    } else {
      out << checks.size() << " checks, " << passed << " passed" << (all ? "" : ", " + std::to_string(checks.size() - passed) + " failed") << '\n';
    }
    exitCode = all ? kExitOk : kExitFailed;
  } else if (!o.flavor.empty()) {
    Json names = Json::object();
    const FlavorRow* found = nullptr;
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<Listing> listings;
    for (const Language& l : kLanguages) listings.push_back(session->List(l.number));
    for (std::size_t i = 0; i < listings.size(); ++i) {
      for (const FlavorRow& row : listings[i].flavors) {
        if (row.hasRecord && row.codec == wantedCodec && row.number == wantedNumber) {
          if (i == 0) found = &row;
          names[kLanguages[i].name] = FlavorName(row);
          lines.emplace_back(kLanguages[i].name, FlavorName(row));
          break;
        }
      }
    }
    if (!found) {
      err << "qca-inspect: " << o.module << " describes no flavor " << o.flavor << '\n';
      return kExitFailed;
    }
    if (o.json) {
      json["flavor"] = {{"codec", found->codec}, {"flavor", found->number}, {"kbps", found->kbps},
                        {"position", found->position}, {"names", names}};
    } else {
      PrintDescriptor(out, paint, o.module, file->descriptor);
      out << '\n' << paint.Bold(PadRight("Flavor", 15)) << found->codec << ' ' << found->number << '\n';
      out << paint.Bold(PadRight("kbps", 15)) << Kbps(found->kbps) << '\n';
      out << paint.Bold(PadRight("Position", 15)) << found->position << '\n';
      out << paint.Bold("Names") << '\n';
      for (const auto& [name, text] : lines) out << "  " << PadRight(name, 10) << text << '\n';
    }
  } else {
    const Listing listing = session->List(*language);
    if (listing.entryResult != brisa::ResultOk) {
      err << "qca-inspect: " << o.module << ": QGetCodecIterator answered " << Hex(listing.entryResult) << '\n';
      return kExitFailed;
    }
    std::vector<const FlavorRow*> rows;
    for (const FlavorRow& row : listing.flavors) {
      if (o.codec.empty() || (row.hasRecord && row.codec == o.codec)) rows.push_back(&row);
    }
    std::string mediaTypes;
    for (const auto& m : listing.mediaTypes) mediaTypes += (mediaTypes.empty() ? "" : ", ") + devhost::Utf16ToUtf8(m);
    if (o.json) {
      Json types = Json::array();
      for (const auto& m : listing.mediaTypes) types.push_back(devhost::Utf16ToUtf8(m));
      Json flavors = Json::array();
      for (const FlavorRow* row : rows) flavors.push_back(FlavorJson(*row));
      json["language"] = {{"name", LanguageName(*language)}, {"value", *language}};
      json["media_types"] = types;
      json["flavors"] = flavors;
    } else {
      PrintDescriptor(out, paint, o.module, file->descriptor);
      out << paint.Bold(PadRight("Language", 15)) << LanguageName(*language) << " (" << *language << ")\n";
      out << paint.Bold(PadRight("Media types", 15)) << mediaTypes << '\n';
      out << '\n' << paint.Bold("Flavors") << " (" << rows.size() << (o.codec.empty() ? "" : " of " + o.codec) << ")\n";
      PrintTable(out, paint, rows);
    }
  }
  for (const std::string& d : session->stringFileDiagnostics()) err << "qca-inspect: warning: " << d << '\n';
  if (o.json) out << json.dump(2) << '\n';
  return exitCode;
}

}  // namespace inspect
