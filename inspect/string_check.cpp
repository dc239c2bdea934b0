/*
 * Checks a translator's string file against the flavor catalogue and its language's code page, and
 * gathers what is wrong as findings. CheckStringFolder looks for each non-English language's file
 * by name and hands the content to CheckStringFile. That parses it, turns the parser's diagnostics
 * into findings, walks the parsed lines once with two maps that remember the ids and names seen so
 * far, and at the end reports ids that did not turn up. CodePageHolds does the encoding test
 * character by character through RoundTrips, which has one version for Windows and one for iconv.
 */
#include "inspect/string_check.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>

#include "codec/flavor_catalogue.h"
#include "devhost/string_file.h"
#include "devhost/text.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace inspect {

namespace {

std::string CodePointName(char32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

std::u16string Utf16Of(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
  // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits give
  // 0xD83D and whose low ten bits give 0xDE00.
  return {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
}

std::string Utf8Of(char32_t cp) { return devhost::Utf16ToUtf8(Utf16Of(cp)); }

#if defined(_WIN32)
// One character through the code page and back.
bool RoundTrips(std::uint32_t codePage, char32_t cp) {
  const std::u16string wide = Utf16Of(cp);
  const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
  const int units = static_cast<int>(wide.size());
  char narrow[8];
  BOOL usedDefault = FALSE;
  // Without WC_NO_BEST_FIT_CHARS Windows may put a similar character in place of one the code page
  // lacks. With it the default character is used instead, which usedDefault then reveals.
  const int bytes = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, w, units, narrow, sizeof narrow, nullptr,
                                        &usedDefault);
  if (bytes <= 0 || usedDefault) return false;
  wchar_t back[4];
  const int backUnits = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow, bytes, back, 4);
  return backUnits == units && std::equal(back, back + units, w);
}
#else
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    // iconv_open reports failure as -1, not as null, and such a handle must not be closed.
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // Nullopt where iconv refuses the text.
  bool Convert(const std::string& in, std::string* out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // Puts the descriptor back in its initial state, so that an earlier failed conversion leaves
    // nothing behind for this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string input = in;
    char buffer[16];
    char* ip = input.data();
    std::size_t il = input.size();
    char* op = buffer;
    std::size_t ol = sizeof buffer;
    // Output that does not fit the 16 bytes fails here too, so this serves single characters and
    // not whole texts. On failure `out` is left as it was.
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return false;
    out->assign(buffer, op);
    return true;
  }

 private:
  iconv_t cd_;
};

// A code page iconv does not know gives a converter that refuses everything, so the character
// counts as not held. Comparing with the first UTF-8 text catches a conversion that succeeds but
// changes the character.
bool RoundTrips(std::uint32_t codePage, char32_t cp) {
  const std::string name = "CP" + std::to_string(codePage);
  Converter there(name.c_str(), "UTF-8"), back("UTF-8", name.c_str());
  const std::string utf8 = Utf8Of(cp);
  std::string narrow, again;
  return there.Convert(utf8, &narrow) && back.Convert(narrow, &again) && again == utf8;
}
#endif

// The flavor's kbps as a name writes it: digits, and a decimal point or comma.
bool LeadingBitrate(const std::string& name, float* kbps) {
  std::size_t end = 0;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == 0) return false;
  std::string number = name.substr(0, end);
  // The separator counts only when a digit follows it: "132,3 kbps" gives 132.3, while "132. kbps"
  // gives 132.
  if (end + 1 < name.size() && (name[end] == '.' || name[end] == ',') && name[end + 1] >= '0' && name[end + 1] <= '9') {
    std::size_t fraction = end + 1;
    while (fraction < name.size() && name[fraction] >= '0' && name[fraction] <= '9') ++fraction;
    number += "." + name.substr(end + 1, fraction - end - 1);
  }
  *kbps = std::stof(number);
  return true;
}

std::string Kbps(float kbps) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(kbps));
  return text;
}

}  // namespace

bool CodePageHolds(std::uint32_t codePage, const std::string& utf8, std::string* firstUnheld) {
  for (char32_t cp : devhost::CodePointsOfUtf8(utf8)) {
    // Printable ASCII is taken as held without a conversion. A tab falls under the control
    // characters and fails.
    if (cp >= 0x80 || cp < 0x20 || cp == 0x7F) {
      const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
      if (control || !RoundTrips(codePage, cp)) {
        if (firstUnheld) {
          *firstUnheld = CodePointName(cp) + (control ? ", a control character" : " \"" + Utf8Of(cp) + "\"");
        }
        return false;
      }
    }
  }
  return true;
}

StringFileReport CheckStringFile(const std::string& content, const std::string& name, const brisa::Language& language) {
  StringFileReport report;
  report.file = name;
  report.language = &language;
  const auto add = [&](std::size_t line, const char* kind, std::string message) {
    report.findings.push_back({line, kind, std::move(message)});
  };
  if (content.find('\0') != std::string::npos) {
    add(0, "not a string file", "holds a NUL byte; the host would serve the English defaults");
    return report;
  }
  std::vector<std::string> diagnostics;
  const std::vector<devhost::ParsedLine> lines = devhost::ParseStringFile(content, name, diagnostics);
  for (const std::string& d : diagnostics) {
    // "<name>:<line>: what", or "<name>: what" for the lines counted together.
    std::string rest = d.substr(std::min(d.size(), name.size() + 1));
    std::size_t line = 0;
    const std::size_t colon = rest.find(": ");
    if (colon != std::string::npos && colon > 0 && rest.find_first_not_of("0123456789") == colon) {
      line = std::stoul(rest.substr(0, colon));
      rest = rest.substr(colon + 2);
    } else if (rest.rfind(" ", 0) == 0) {
      rest = rest.substr(1);
    }
    add(line, "malformed line", rest);
  }
  report.strings = lines.size();

  std::map<std::uint32_t, std::size_t> lineOfId;
  std::map<std::string, std::uint32_t> idOfName;
  for (const devhost::ParsedLine& l : lines) {
    const std::string id = std::to_string(l.id);
    // Must come before the catalogue is indexed with l.id - 1: id 0 or one past the count would
    // read outside the table.
    if (l.id < 1 || l.id > brisa::FlavorCount) {
      add(l.line, "unknown id", "string " + id + " is no flavor's (1 to " + std::to_string(brisa::FlavorCount) + ")");
      continue;
    }
    // emplace keeps the first entry, so a repeat is reported against the line that came first. Its
    // text gets no further checks.
    const auto [first, fresh] = lineOfId.emplace(l.id, l.line);
    if (!fresh) {
      add(l.line, "duplicate id", "string " + id + " is given again (first on line " + std::to_string(first->second) + ")");
      continue;
    }
    const auto [owner, unique] = idOfName.emplace(l.text, l.id);
    if (!unique) {
      add(l.line, "duplicate name",
          "string " + id + " has the name of string " + std::to_string(owner->second) + ", \"" + l.text + "\"");
    }
    std::string unheld;
    if (!CodePageHolds(language.codePage, l.text, &unheld)) {
      add(l.line, "not in code page",
          "code page " + std::to_string(language.codePage) + " cannot hold " + unheld + " of string " + id +
              "; the host would show the English default");
    }
    const brisa::FlavorEntry& flavor = brisa::FlavorCatalogue[l.id - 1];
    float kbps = 0;
    if (!LeadingBitrate(l.text, &kbps)) {
      add(l.line, "bitrate", "string " + id + " does not start with its bitrate, " + Kbps(flavor.kbps));
    } else if (kbps != flavor.kbps) {
      add(l.line, "bitrate", "string " + id + " starts with " + Kbps(kbps) + ", the flavor has " + Kbps(flavor.kbps));
    }
  }
  std::string missing;
  std::size_t missingCount = 0;
  for (std::uint32_t id = 1; id <= brisa::FlavorCount; ++id) {
    if (lineOfId.count(id)) continue;
    // All gaps are counted but the first ten are listed: with 12 missing, the message names ten
    // ids and ends in ", ...".
    if (++missingCount <= 10) missing += (missing.empty() ? "" : ", ") + std::to_string(id);
  }
  if (missingCount) {
    add(0, "missing id",
        std::to_string(missingCount) + (missingCount == 1 ? " string is" : " strings are") + " missing: " + missing +
            (missingCount > 10 ? ", ..." : ""));
  }
  return report;
}

std::vector<StringFileReport> CheckStringFolder(const std::filesystem::path& folder) {
  std::vector<StringFileReport> reports;
  for (const brisa::Language& language : brisa::kLanguages) {
    if (language.number == 0) continue;  // English: the module's own defaults
    const std::filesystem::path path = folder / (std::string("BrisACodec") + language.suffix);
    std::error_code failed;
    if (!std::filesystem::exists(path, failed)) continue;
    const std::string name = path.string();
    StringFileReport report;
    // Type and size are tested before the file is opened, so a folder of that name or an oversized
    // file is not read into memory.
    if (!std::filesystem::is_regular_file(path, failed)) {
      report = {name, &language, 0, {{0, "not a string file", "not a regular file"}}};
    } else if (std::filesystem::file_size(path, failed) > devhost::kMaxStringFileBytes) {
      report = {name, &language, 0,
                {{0, "not a string file",
                  "larger than " + std::to_string(devhost::kMaxStringFileBytes >> 10) + " KiB; the host would serve "
                  "the English defaults"}}};
    } else {
      std::ifstream in(path, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      report = in.bad() ? StringFileReport{name, &language, 0, {{0, "not a string file", "cannot be read"}}}
                        : CheckStringFile(content, name, language);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace inspect
