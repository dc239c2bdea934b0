/*
 * Checks string files as a translator hands them in, and explains where the module's flavor names
 * come from. CheckStringFolder picks files by name and passes each to CheckStringPath, which
 * settles the language, type and size before CheckStringFile looks at the content. There
 * WholeFileMistake comes before the parser, so that one mistake in saving the file gives one
 * finding and not one for each line. DescribeStringSource uses the same WholeFileMistake to say
 * why a file gave no names, and StringSource puts the result into words.
 */
#include "inspect/strings/string_check.h"

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "catalogue/flavor_catalogue.h"
#include "devhost/string_file.h"
#include "devhost/text.h"
#include "inspect/output/text_format.h"
#include "inspect/output/words.h"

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
  // Best fit is off so that a character the code page lacks is not swapped for one that looks
  // alike. It becomes the default character, and usedDefault gives that away.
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
    // A failed iconv_open leaves -1 here. Convert tests for it as well, so an unknown code page
    // name refuses each text and closes nothing.
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // Nullopt where iconv refuses the text.
  bool Convert(const std::string& in, std::string* out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string input = in;
    char buffer[16];
    char* ip = input.data();
    std::size_t il = input.size();
    char* op = buffer;
    std::size_t ol = sizeof buffer;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return false;
    out->assign(buffer, op);
    return true;
  }

 private:
  iconv_t cd_;
};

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
  // A comma is read like a point: "66,15 kbps" gives "66" and "15", joined to 66.15. Without a
  // digit after it the sign ends the number.
  if (end + 1 < name.size() && (name[end] == '.' || name[end] == ',') && name[end + 1] >= '0' && name[end + 1] <= '9') {
    std::size_t fraction = end + 1;
    while (fraction < name.size() && name[fraction] >= '0' && name[fraction] <= '9') ++fraction;
    number += "." + name.substr(end + 1, fraction - end - 1);
  }
  *kbps = std::stof(number);
  return true;
}

// Whether the text, read in the code page, is text: every byte defined and
// no control characters but tabs and line ends.
bool ReadsAsText(std::uint32_t codePage, const std::string& content) {
  // The content is decoded strictly and then searched for characters a text file would not hold. A
  // yes is a hint for the message and no proof, since most byte sequences are valid in code page
  // 1252.
  std::u32string decoded;
#if defined(_WIN32)
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, content.data(), static_cast<int>(content.size()),
                                        nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, content.data(), static_cast<int>(content.size()), wide.data(),
                      units);
  decoded.assign(wide.begin(), wide.end());
#else
  const std::string name = "CP" + std::to_string(codePage);
  // Naming the byte order keeps iconv from writing a byte-order mark in front, and fixes how the
  // loop below joins the bytes.
  const iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input = content;
  // Each character takes at least one input byte and gives four output bytes, so four times the
  // size is enough.
  std::string output(content.size() * 4 + 4, '\0');
  char* ip = input.data();
  std::size_t il = input.size();
  char* op = output.data();
  std::size_t ol = output.size();
  const bool converted = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  iconv_close(cd);
  if (!converted) return false;
  for (const char* at = output.data(); at + 4 <= op; at += 4) {
    // Lowest byte first: 42 30 00 00 gives U+3042. The top byte is widened before its shift, since
    // a shift by 24 could overflow an int.
    decoded.push_back(static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8 |
                      static_cast<unsigned char>(at[2]) << 16 | static_cast<char32_t>(static_cast<unsigned char>(at[3])) << 24);
  }
#endif
  return std::none_of(decoded.begin(), decoded.end(), [](char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
  });
}

// UTF-16 as Windows editors save it: a byte-order mark, or a NUL beside
// every ASCII character.
bool LooksUtf16(const std::string& content) {
  if (content.compare(0, 2, "\xFF\xFE") == 0 || content.compare(0, 2, "\xFE\xFF") == 0) return true;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\0') ++(i % 2 ? odd : even);
  }
  // Without a mark, the NULs must all fall on even or all on odd positions and make up at least a
  // third of the bytes. The text "1", tab, "A", line feed in little-endian form is 8 bytes with 4
  // NULs, all odd: 4 * 3 >= 8 holds. One stray NUL in 100 bytes does not pass, as 3 < 100.
  return content.size() >= 4 && std::max(even, odd) * 3 >= content.size() && std::min(even, odd) == 0;
}

// Every line that should hold an id, a tab and a text holds an id, spaces
// and a text: an editor that turns tabs into spaces.
bool SpacesForTabs(const std::string& content) {
  std::size_t lines = 0;
  bool every = true;
  devhost::ForEachLine(content, false, [&](std::size_t, const std::string& line) {
    if (devhost::IsSkippedLine(line)) return true;
    const std::size_t digits = line.find_first_not_of("0123456789");
    // In "12 132 kbps" the digits end at index 2 and a space stands there, so the line counts; a
    // line with a tab anywhere does not. One line with a tab is thus enough to rule the mistake
    // out, and a file of skipped lines alone answers no as well.
    every = line.find('\t') == std::string::npos && digits != 0 && digits != std::string::npos && line[digits] == ' ';
    lines += every;
    return every;
  });
  return every && lines > 0;
}

// The first line that is not UTF-8.
std::size_t FirstLineNotUtf8(const std::string& content) {
  std::size_t first = 0;
  devhost::ForEachLine(content, false, [&](std::size_t number, const std::string& line) {
    if (!devhost::IsUtf8(line)) first = number;
    // Answers false from the first bad line on. The walk has to stop there, or a later bad line
    // would replace the number. A result of 0 means that none was found.
    return first == 0;
  });
  return first;
}

// A file with nothing in it but a byte-order mark and blank lines.
bool IsEmpty(const std::string& content) {
  // The mark is stepped over because its bytes are not blanks and would make the file look filled.
  const std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  return content.find_first_not_of(" \t\r\n", start) == std::string::npos;
}

// The ASCII control characters but the tab, which every code page holds as
// they are; those of U+0080 to U+009F are the code page's question.
bool IsControl(char32_t cp) { return (cp < 0x20 && cp != '\t') || cp == 0x7F; }

// "a tab", "two spaces", "a tab and a space": a run of blanks, by what it holds.
std::string Blanks(const std::u32string& run) {
  const auto counted = [](std::size_t n, const std::string& one) {
    return n == 1 ? "a " + one : (n == 2 ? std::string("two ") : std::to_string(n) + " ") + one + "s";
  };
  const std::size_t tabs = static_cast<std::size_t>(std::count(run.begin(), run.end(), U'\t'));
  const std::size_t spaces = run.size() - tabs;
  if (tabs == 0) return counted(spaces, "space");
  if (spaces == 0) return counted(tabs, "tab");
  // The kind that comes first is named first, but each is summed over the whole run: space, tab,
  // space gives "two spaces and a tab".
  return run[0] == U'\t' ? counted(tabs, "tab") + " and " + counted(spaces, "space")
                          : counted(spaces, "space") + " and " + counted(tabs, "tab");
}

using AddFinding = std::function<void(std::size_t line, const char* kind, std::string message)>;

// What the host shows as written but a reader takes for a slip: blanks at
// either end, two of them together or a tab inside, a control character.
// The column counts characters on the line, from 1.
void CheckBlanksAndControls(const devhost::ParsedLine& l, const AddFinding& add) {
  const std::string id = std::to_string(l.id);
  const std::u32string text = devhost::CodePointsOfUtf8(l.text);
  for (std::size_t i = 0; i < text.size();) {
    // `i` counts characters and not bytes, so a letter of two bytes moves the column by one.
    const std::size_t column = l.column + i;
    if (IsControl(text[i])) {
      add(l.line, "control character",
          "string " + id + " has a control character, " + CodePointName(text[i]) + ", at column " +
              std::to_string(column));
      ++i;
      continue;
    }
    if (text[i] != U' ' && text[i] != U'\t') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (text[end] == U' ' || text[end] == U'\t')) ++end;
    const std::u32string run = text.substr(i, end - i);
    // A text of nothing but blanks meets this case first and gets one finding, not a second for
    // its end.
    if (i == 0) {
      add(l.line, "spacing", "string " + id + " starts with " + Blanks(run) + " (column " + std::to_string(column) + ")");
    } else if (end == text.size()) {
      add(l.line, "spacing", "string " + id + " ends with " + Blanks(run) + " (column " + std::to_string(column) + ")");
    } else if (run != U" ") {
      // One space between words is normal and passes; two spaces, or a single tab, do not.
      add(l.line, "spacing", "string " + id + " has " + Blanks(run) + " at column " + std::to_string(column));
    }
    i = end;
  }
}

// The text without its control characters and tabs, which have findings of
// their own.
std::string Printable(const std::string& utf8) {
  std::string kept;
  for (char c : utf8) {
    if (!IsControl(static_cast<unsigned char>(c)) && c != '\t') kept += c;  // ASCII: single bytes in UTF-8
  }
  return kept;
}

}  // namespace

std::string StringFileName(const brisa::Language& language) { return std::string("BrisACodec") + language.suffix; }

std::vector<std::string> StringFileNames() {
  std::vector<std::string> names;
  for (const brisa::Language& language : brisa::kLanguages) {
    if (language.number != 0) names.push_back(StringFileName(language));
  }
  return names;
}

// The order matters: UTF-16 text usually holds NULs, so it has to be recognised before the NUL
// test. A file with other NULs gets "" just like a good one, so a caller that cares must look for
// them itself, as CheckStringFile does next.
std::string WholeFileMistake(const std::string& content, const brisa::Language& language) {
  if (IsEmpty(content)) return "empty file";
  if (LooksUtf16(content)) return "saved as UTF-16: save it as UTF-8";
  if (content.find('\0') != std::string::npos) return "";
  if (!devhost::IsUtf8(content)) {
    if (ReadsAsText(language.codePage, content)) {
      return "not UTF-8; it reads as code page " + std::to_string(language.codePage) + ": save it as UTF-8";
    }
    return "not UTF-8 (line " + std::to_string(FirstLineNotUtf8(content)) + " first): save it as UTF-8";
  }
  if (SpacesForTabs(content)) return "a space, not a tab, after the id on every line: put a tab there";
  return "";
}

// Gives three answers: an exact name returns its language and leaves `problem` alone; a name that
// differs in case returns the language and sets `problem`; any other returns null and sets it.
// `problem` must not be null, since the last two write through it.
const brisa::Language* StringFileLanguage(const std::string& fileName, std::string* problem) {
  for (const brisa::Language& language : brisa::kLanguages) {
    if (language.number != 0 && fileName == StringFileName(language)) return &language;
  }
  for (const brisa::Language& language : brisa::kLanguages) {
    if (language.number == 0 || Lower(fileName) != Lower(StringFileName(language))) continue;
    *problem = "named " + fileName + ", not " + StringFileName(language) +
               ": the module asks for its string file in this spelling, and a file system that tells cases apart "
               "finds no other";
    return &language;
  }
  std::vector<std::string> suffixes;
  for (const brisa::Language& language : brisa::kLanguages) {
    if (language.number != 0) suffixes.push_back(language.suffix + 1);
  }
  // "brisacodec." has 11 characters, so "BrisACodec.xyz" leaves "xyz"; "german.txt", without that
  // start, leaves "german".
  const std::string stem = Lower(fileName).rfind("brisacodec.", 0) == 0 ? fileName.substr(11)
                                                                         : fileName.substr(0, fileName.find('.'));
  const std::string closest = Closest(stem, suffixes, false);
  *problem = fileName + " names no language: a string file is BrisACodec and a language in lower case (" +
             Listed(StringFileNames()) + "); the closest is BrisACodec." + closest;
  return nullptr;
}

bool LooksLikeStringFile(const std::string& fileName) {
  const std::string lower = Lower(fileName);
  // The module and its PDB, which a developer may keep beside it, are no
  // string files.
  if (lower.rfind("brisacodec.", 0) != 0 || lower.size() == 11 || lower == "brisacodec.qca" ||
      lower == "brisacodec.pdb") {
    return false;
  }
  // Letters alone may follow the dot, so "BrisACodec.old.txt" or a name ending in "~" is passed
  // over. A suffix of no known language is let through, so that CheckStringPath can report the
  // name.
  return lower.find_first_not_of("abcdefghijklmnopqrstuvwxyz", 11) == std::string::npos;
}

// Stops at the first character that fails, and writes `firstUnheld` in that case alone. A tab
// counts as a control character here, which is why CheckStringFile passes the text through
// Printable first.
bool CodePageHolds(std::uint32_t codePage, const std::string& utf8, std::string* firstUnheld) {
  for (char32_t cp : devhost::CodePointsOfUtf8(utf8)) {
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

std::size_t StringFileReport::Warnings() const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const StringFinding& f) { return f.warning; }));
}

StringFileReport CheckStringFile(const std::string& content, const std::string& name, const brisa::Language& language) {
  StringFileReport report;
  report.file = name;
  report.language = &language;
  // Leaves `warning` at its default; the one finding that is a warning sets it on findings.back()
  // right after the call.
  const AddFinding add = [&](std::size_t line, const char* kind, std::string message) {
    report.findings.push_back({line, kind, std::move(message)});
  };
  // WholeFileMistake knows this case too, but testing it here first gives it a kind and a message
  // of its own.
  if (IsEmpty(content)) {
    add(0, "empty file",
        "no strings; the host serves the English defaults for all " + std::to_string(brisa::FlavorCount) + " names");
    return report;
  }
  if (const std::string mistake = WholeFileMistake(content, language); !mistake.empty()) {
    add(0, "whole file", mistake + "; until then the host serves the English defaults");
    return report;
  }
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
    if (l.id < 1 || l.id > brisa::FlavorCount) {
      add(l.line, "unknown id", "string " + id + " is no flavor's (1 to " + std::to_string(brisa::FlavorCount) + ")");
      continue;
    }
    const auto [first, fresh] = lineOfId.emplace(l.id, l.line);
    if (!fresh) {
      add(l.line, "duplicate id", "string " + id + " is given again (first on line " + std::to_string(first->second) + ")");
      continue;
    }
    // The range test above must come before this index. Repeated ids have left the loop too, so
    // each flavor is compared with the first text given for it.
    const brisa::FlavorEntry& flavor = brisa::FlavorCatalogue[l.id - 1];
    const auto [owner, unique] = idOfName.emplace(l.text, l.id);
    if (!unique) {
      add(l.line, "duplicate name",
          "string " + id + " has the name of string " + std::to_string(owner->second) + ", \"" + l.text + "\"");
    }
    // The host keeps a tab or an ASCII control character in the name (the
    // text is the rest of the line, and every code page holds them): they
    // are named here, once, and left out of the checks below.
    CheckBlanksAndControls(l, add);
    const std::string printable = Printable(l.text);
    std::string unheld;
    if (!CodePageHolds(language.codePage, printable, &unheld)) {
      add(l.line, "not in code page",
          "code page " + std::to_string(language.codePage) + " cannot hold " + unheld + " of string " + id +
              "; the host would show the English default");
    }
    float kbps = 0;
    // Leading spaces already have a spacing finding and do not cost a bitrate finding as well: "
    // 132 kbps" is read as "132 kbps". A text of spaces alone gives npos, which min turns into the
    // size and so into an empty name.
    const std::string named = printable.substr(std::min(printable.size(), printable.find_first_not_of(' ')));
    if (!LeadingBitrate(named, &kbps)) {
      add(l.line, "bitrate", "string " + id + " does not start with its bitrate, " + Kbps(flavor.kbps));
    } else if (kbps != flavor.kbps) {
      add(l.line, "bitrate", "string " + id + " starts with " + Kbps(kbps) + ", the flavor has " + Kbps(flavor.kbps));
    }
    if (l.text == flavor.defaultName) {
      add(l.line, "untranslated", "string " + id + " is its English default, \"" + l.text + "\"");
      report.findings.back().warning = true;
    }
  }
  for (std::uint32_t id = 1; id <= brisa::FlavorCount; ++id) {
    if (lineOfId.count(id)) continue;
    add(0, "missing id",
        "string " + std::to_string(id) + " is missing; the host shows its English default, \"" +
            brisa::FlavorCatalogue[id - 1].defaultName + "\"");
  }
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const StringFinding& a, const StringFinding& b) { return a.line < b.line; });
  return report;
}

std::string StringSource::Text() const {
  // DescribeStringSource leaves both fields empty for English; that is how it is told from a file
  // that gave nothing.
  if (file.empty() && why.empty()) return "English defaults (English needs no string file)";
  if (fromFile == 0) return "none: " + why + "; English defaults";
  const std::string counted = std::to_string(fromFile) + " of " + std::to_string(names) + " names";
  if (fromFile == names) return file + " (" + counted + ")";
  // With 7 of 10 names this reads "FILE (7 of 10 names; English defaults for the other 3)". The
  // subtraction does not wrap for a source from DescribeStringSource, which counts ids from 1 to
  // `names` alone.
  return file + " (" + counted + (unheld.empty() ? "" : "; " + unheld) + "; English defaults for the other " +
         std::to_string(names - fromFile) + ")";
}

// Has no branch for English or for a complete file, so the wording fits just those sources where
// some names fell back.
std::string StringSource::Warning() const {
  if (fromFile == 0) return "the names are the English defaults: " + why;
  return file + " gives " + std::to_string(fromFile) + " of " + std::to_string(names) +
         " names; the others are the English defaults";
}

namespace {

// The folder's own separator: a Windows path keeps its backslashes.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  // "C:\codecs" gets a backslash and "/opt/codecs" a slash; a folder that already ends in either
  // gets nothing added.
  return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + name;
}

}  // namespace

StringSource DescribeStringSource(std::uint32_t language, const std::string& folder,
                                  const std::set<std::uint32_t>* fromFile, const std::string& unused,
                                  std::size_t names, std::size_t unheld, const std::string& codePage) {
  StringSource source;
  source.names = names;
  if (unheld) source.unheld = codePage + " cannot show " + (unheld == 1 ? "1 of them" : std::to_string(unheld) + " of them");
  const brisa::Language& row = brisa::LanguageOf(language);
  // Row number 0 covers English and also a language number the table lacks; `why` is set for the
  // second.
  if (row.number == 0) {
    if (language != 0) {
      source.why = "language " + std::to_string(language) + " is none of the module's";
    }
    return source;
  }
  const std::string base = StringFileName(row);
  source.file = JoinPath(folder, base);
  if (fromFile) {
    for (std::uint32_t id : *fromFile) source.fromFile += id >= 1 && id <= names ? 1 : 0;
  }
  // Even one name from the file ends it here with `why` empty. The causes below explain a file
  // that gave none, from the table to the folder to the file itself.
  if (source.fromFile) return source;
  std::error_code failed;
  if (!fromFile) {
    source.why = "the module opened no string table";
  } else if (!std::filesystem::exists(folder, failed)) {
    source.why = "no folder " + folder;
  } else if (!std::filesystem::is_directory(folder, failed)) {
    source.why = folder + " is not a folder";
  } else if (unused == "no such file") {
    source.why = "no " + base + " in " + folder;
  } else {
    std::string mistake;
    // The file is read again for those reasons where its content can say more, such as UTF-16
    // behind "holds a NUL byte". Other reasons are passed on in their own words.
    if (unused.empty() || unused == "not UTF-8 text" || unused == "holds a NUL byte") {
      std::ifstream in(source.file, std::ios::binary);
      std::string content(devhost::kMaxStringFileBytes, '\0');
      in.read(content.data(), static_cast<std::streamsize>(content.size()));
      // The buffer was filled with NULs up to the size limit. Unless it is cut to what was read, a
      // short file would seem to hold NUL bytes.
      content.resize(static_cast<std::size_t>(in.gcount()));
      mistake = WholeFileMistake(content, row);
    }
    source.why = !mistake.empty()  ? source.file + ": " + mistake
                 : !unused.empty() ? source.file + " is no string file: " + unused
                 : unheld          ? source.file + ": " + codePage + " cannot show its names"
                                   : source.file + " gives no name (the warnings say why)";
  }
  return source;
}

StringFileReport CheckStringPath(const std::string& path) {
  std::string problem;
  const brisa::Language* language = StringFileLanguage(std::filesystem::path(path).filename().string(), &problem);
  StringFileReport report{path, language, 0, {}};
  std::error_code failed;
  if (!language) {
    // Named for no language: nothing to check it against.
  } else if (!std::filesystem::is_regular_file(path, failed)) {
    report.findings = {{0, "not a string file", "not a regular file"}};
  } else if (std::filesystem::file_size(path, failed) > devhost::kMaxStringFileBytes) {
    report.findings = {{0, "not a string file",
                        "larger than " + std::to_string(devhost::kMaxStringFileBytes >> 10) +
                            " KiB; the host would serve the English defaults"}};
  } else {
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    report = in.bad() ? StringFileReport{path, language, 0, {{0, "not a string file", "cannot be read"}}}
                      : CheckStringFile(content, path, *language);
  }
  // Added last because CheckStringFile replaces the whole report, and put in front of the
  // content's findings. A name wrong in case alone thus has its content checked too, while a name
  // of no language gets this finding and no other.
  if (!problem.empty()) report.findings.insert(report.findings.begin(), {0, "file name", problem});
  return report;
}

std::vector<StringFileReport> CheckStringFolder(const std::string& folder) {
  // A plug-in folder holds a few files; a huge one is not read to its end.
  constexpr std::size_t kMaxEntries = 100000;
  std::vector<StringFileReport> reports;
  std::error_code failed;
  std::size_t entries = 0;
  // The error_code forms report errors without throwing: a folder that cannot be opened gives no
  // reports, and an error on the way ends the loop with those gathered so far.
  for (auto it = std::filesystem::directory_iterator(folder, failed);
       !failed && it != std::filesystem::directory_iterator() && ++entries <= kMaxEntries; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (LooksLikeStringFile(name)) reports.push_back(CheckStringPath(JoinPath(folder, name)));
  }
  // The order of directory entries is unspecified, so sorting by path makes the output the same
  // from run to run.
  std::sort(reports.begin(), reports.end(),
            [](const StringFileReport& a, const StringFileReport& b) { return a.file < b.file; });
  return reports;
}

}  // namespace inspect
