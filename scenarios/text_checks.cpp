// Level 2 of the contract's checks: the host's texts through the system's
// code page. For each language the host names a folder of characters outside
// ASCII (characters of two, three and four bytes, some the code page lacks,
// unpaired surrogates) and serves names outside ASCII through its string
// service (each language's own letters, characters at the bounds of their
// lengths in UTF-8, characters past U+FFFF, bytes that are no character of
// the code page), of every length from none to over forty. The module
// must open the string file whose path is the folder as the host writes it
// in the code page, answer each name as the host reads the bytes it served,
// and look the name up by the narrow text the host would write for it: the
// record of a name that comes back to the bytes served is the one the
// English name gives, and a lookup the table cannot answer passes its code
// on. With the module's own folder, each language's names as its string file
// there serves them, and every flavor's record the English name's.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
#include "devhost/host_call.h"
#include "devhost/raw_calls.h"
#include "devhost/string_file.h"
#include "devhost/text.h"
#include "interfaces/format_record.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "scenarios/checks.h"

namespace scenarios {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using devhost::kSentinel;

namespace {

constexpr char kBaseFileName[] = "BrisACodec";
constexpr char kTableName[] = "RealMedia Audio Codec";
constexpr std::uint32_t kResourceId = 16010;

// Each language's own letters, as a translator writes them.
std::u16string LettersOf(std::uint32_t language) {
  switch (language) {
    case 1: return u"Stra\u00DFe \u00C4\u00D6\u00DC\u00E4\u00F6\u00FC";
    case 2: return u"\u00BFVoz? \u00A1M\u00FAsica! a\u00F1o";
    case 3: return u"Voix \u00E9t\u00E9 \u0153uvre \u00E7a";
    case 4: return u"\u97F3\u58F0 \u97F3\u697D \u30B9\u30C6\u30EC\u30AA";
    case 5: return u"Voce citt\u00E0 \u00E8\u00EC\u00F2\u00F9";
    default: return u"Voice \u00A9 \u2122";
  }
}

// Characters at the bounds of their lengths in UTF-8 and beside the
// surrogates, and past U+FFFF: the pairs of the first and last high and low
// surrogates among them.
const std::u16string kCharacters[] = {
    u"\u0080", u"\u00A1", u"\u00FF", u"\u0100", u"\u07C0", u"\u07FF", u"\u0800", u"\u20AC", u"\u4E00",
    u"\uD7FF", u"\uE000", u"\uFFFD", u"\U00010000", u"\U000103FF", u"\U00010400", u"\U0001F600",
    u"\U0010FBFF", u"\U0010FC00", u"\U0010FFFD", u"\U0010FFFF",
};

// Bytes that are no character of UTF-8 (natively the ANSI code page): a
// stray continuation byte, an overlong form, an encoded surrogate, one past
// U+10FFFF, sequences cut short, a byte no sequence starts with. Other code
// pages read them as they read any bytes.
const std::string kBytes[] = {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
                              "\xF0\x9F\x98", "\xC1\xBF", "\xFF", "\xDF\xC0"};

// The lengths in units where a copy in steps of 8 or 16 has its edges.
const std::size_t kLengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 40, 47};

// The narrow text the host serves for string id `id` in `language`: ASCII
// around one piece outside it, first, in the middle or last; unique. One id
// of each language gets the empty name, a text of no character at all.
std::string ServedName(std::uint32_t language, std::uint32_t id) {
  if (id == (language * 11 + 4) % FlavorCount + 1) return "";
  const std::size_t pieces = std::size(kCharacters) + std::size(kBytes) + 1;
  const std::size_t piece = (id * 7 + language) % pieces;
  std::string core;
  if (piece < std::size(kCharacters)) {
    core = devhost::Utf16ToNarrow(kCharacters[piece]);
  } else if (piece < std::size(kCharacters) + std::size(kBytes)) {
    core = kBytes[piece - std::size(kCharacters)];
  } else {
    core = devhost::Utf16ToNarrow(LettersOf(language));
  }
  const std::size_t length = kLengths[(id + language) % std::size(kLengths)];
  std::string ascii = std::to_string(id) + " Kbps";
  while (ascii.size() < length) ascii += static_cast<char>('a' + ascii.size() % 26);
  ascii.resize(std::max<std::size_t>(length, std::to_string(id).size()));
  switch (id % 3) {
    case 0: return core + ascii;
    case 1: return ascii.substr(0, ascii.size() / 2) + core + ascii.substr(ascii.size() / 2);
    default: return ascii + core;
  }
}

// A folder of the module's own, then one of characters outside ASCII: two,
// three and four bytes in UTF-8, a character the western code pages lack and
// one only a best fit gives, and unpaired surrogates (a high one before
// ASCII, a low one alone, a high one last).
std::u16string OddFolder(const std::u16string& base) {
  const char16_t separator = base.empty() ? u'/' : base.back();
  std::u16string folder = base;
  if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
  folder += u"Gr\u00FC\u00DFe \u97F3\u58F0 \U00010000\U0010FFFF\u07FF\u0800 \u0100";
  folder += u'\xD800';
  folder += u"a";
  folder += u'\xDC00';
  folder += u"-\u00E9";
  folder += u'\xDBFF';
  folder += separator == u'\\' ? u'\\' : u'/';
  return folder;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out + "\"";
}

std::string Quoted(const std::u16string& text) {
  std::string out = "u\"";
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
      out += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 15];
    }
  }
  return out + "\"";
}

// The records of an iterator's codec infos, by position; empty where none came.
std::vector<std::vector<std::uint8_t>> Records(ICodecIterator* it, std::uint32_t count) {
  std::vector<std::vector<std::uint8_t>> records(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    ICodecInfo* info = nullptr;
    if (it->GetCodecInfo(index, &info) != ResultOk || !info) continue;
    std::uint8_t record[kFormatRecordReportedSize] = {};
    std::uint32_t size = 0;
    if (info->GetFormatRecord(record, &size) == ResultOk) records[index].assign(record, record + kFormatRecordBytesWritten);
    info->Release();
  }
  return records;
}

// The defaults a table is opened with: "English" for string id 0, a text
// for each flavor, then the entry with all bits set.
bool DefaultsWellFormed(const char* const* defaults, std::uint32_t count) {
  if (!defaults || !defaults[0] || std::string(defaults[0]) != "English") return false;
  const auto end = reinterpret_cast<const char*>(~std::uintptr_t{0});
  for (std::uint32_t id = 1; id <= count; ++id) {
    if (!defaults[id] || defaults[id] == end) return false;
  }
  return defaults[count + 1] == end;
}

enum class Judged { Paths, Names };

// One language: the folder named, the names served, what the module opened
// and answered.
void OneLanguage(const ModuleUnderTest& m, const Wording& w, std::uint32_t language, Judged judged, Findings& f) {
  const Language& row = LanguageOf(language);
  const std::string in = std::string(row.name) + ": ";
  ModuleUnderTest odd = m;
  odd.folder = OddFolder(m.folder);
  odd.language = language;
  Rig run(odd, w);
  ICodecIterator* english = nullptr;
  if (!Start(run, f, &english)) return;
  std::uint32_t count = 0;
  english->GetCodecCount(&count);
  count = std::min<std::uint32_t>(count, FlavorCount);
  const auto reference = Records(english, count);

  std::vector<std::string> served(FlavorCount + 1);
  std::set<std::string> unique;
  for (std::uint32_t id = 1; id <= FlavorCount; ++id) {
    std::string name = ServedName(language, id);
    while (!unique.insert(name).second) name = std::to_string(id) + name;
    served[id] = name;
    run.host.settings().replacedStrings[id] = name;
  }
  std::vector<std::string> lookups;
  run.host.beforeCall = [&](const HostCall& call) {
    if (call.kind == HostCallKind::StringTableFindStringId) lookups.push_back(call.argument);
  };
  ICodecIterator* it = nullptr;
  const Result made = run.MakeIterator(&it);
  if (made != ResultOk || !it) {
    f.Add(in + "QGetCodecIterator answered " + w.code(made));
    run.host.beforeCall = nullptr;
    english->Release();
    ExpectGivenBack(run, f);
    return;
  }

  if (judged == Judged::Paths) {
    const std::string path = devhost::Utf16ToNarrow(odd.folder) + kBaseFileName + row.suffix;
    const std::vector<devhost::OpenedTable> tables = run.host.openedTables();
    f.Expect(tables.size() == 2, in + std::to_string(tables.size()) + " string tables opened by two iterators");
    for (const devhost::OpenedTable& table : tables) {
      f.Expect(table.path == path, in + "the string file opened is " + Quoted(table.path) + ", expected " +
                                       Quoted(path) + " for the folder " + Quoted(odd.folder));
      f.Expect(table.tableName == kTableName && table.resourceId == kResourceId,
               in + "the table opened is \"" + table.tableName + "\" " + std::to_string(table.resourceId) +
                   ", expected \"" + kTableName + "\" " + std::to_string(kResourceId));
      f.Expect(DefaultsWellFormed(table.defaults, count),
               in + "the defaults given to OpenStringTable are not \"English\", " + std::to_string(count) +
                   " names and the entry of all ones");
    }
  }

  std::uint32_t translated = 0;
  it->GetCodecCount(&translated);
  if (judged == Judged::Names) {
    f.Expect(translated == count, in + "GetCodecCount wrote " + std::to_string(translated) + " with names served, " +
                                      std::to_string(count) + " without");
  }
  for (std::uint32_t index = 0; judged == Judged::Names && index < std::min(translated, count); ++index) {
    const std::string at = in + "position " + std::to_string(index) + ", served " + Quoted(served[index + 1]) + ": ";
    ICodecInfo* info = nullptr;
    const Result r = it->GetCodecInfo(index, &info);
    if (r != ResultOk || !info) {
      f.Add(at + "GetCodecInfo answered " + w.code(r));
      continue;
    }
    const std::u16string expected = devhost::NarrowToUtf16(served[index + 1]);
    std::uint32_t length = kSentinel;
    const Result named = info->GetName(nullptr, &length);
    std::u16string name(expected.size() + 2, u'#');
    const Result copied =
        named == ResultOk && length == expected.size() ? info->GetName(name.data(), &length) : ResultFailure;
    if (named != ResultOk || length != expected.size() || copied != ResultOk ||
        name != expected + u'\0' + u'#') {
      f.Add(at + "GetName answered " + w.code(named) + " with " + std::to_string(length) + " characters" +
            (copied == ResultOk ? ", " + Quoted(name.substr(0, std::min<std::size_t>(length, name.size()))) : "") +
            ", expected " + Quoted(expected) + " (" + std::to_string(expected.size()) + ")");
    }
    // The lookup: the narrow text the host would write for the name.
    lookups.clear();
    std::uint8_t record[kFormatRecordReportedSize + 4];
    std::fill(std::begin(record), std::end(record), 0xAA);
    std::uint32_t size = kSentinel;
    const Result answer = info->GetFormatRecord(record, &size);
    const std::string narrow = devhost::Utf16ToNarrow(expected);
    if (lookups.size() != 1 || lookups[0] != narrow) {
      f.Add(at + "GetFormatRecord looked up " +
            (lookups.empty() ? std::string("nothing") : Quoted(lookups[0])) +
            (lookups.size() > 1 ? " and " + std::to_string(lookups.size() - 1) + " more" : "") + ", expected " +
            Quoted(narrow));
    } else if (narrow == served[index + 1]) {
      const bool same = answer == ResultOk && size == kFormatRecordReportedSize && index < reference.size() &&
                        std::equal(reference[index].begin(), reference[index].end(), record) &&
                        record[kFormatRecordBytesWritten] == 0xAA;
      f.Expect(same, at + "GetFormatRecord answered " + w.code(answer) + " with a record not the English name's");
    } else {
      // The table holds no such text: its answer passes on, nothing written.
      f.Expect(answer == devhost::kHostFailure && size == kSentinel && record[0] == 0xAA,
               at + "the table found no " + Quoted(narrow) + " and GetFormatRecord answered " + w.code(answer) +
                   (size == kSentinel ? "" : " and wrote a size") + ", expected " + w.code(devhost::kHostFailure));
    }
    info->Release();
  }
  run.host.beforeCall = nullptr;
  it->Release();
  english->Release();
  ExpectGivenBack(run, f);
}

// One language with the module's own folder: each flavor's name as the
// string file there serves it (or the defaults), and its record the English
// name's.
void OwnFolder(const ModuleUnderTest& m, const Wording& w, std::uint32_t language, Findings& f) {
  const std::string in = std::string(LanguageOf(language).name) + " from the module's folder: ";
  ModuleUnderTest own = m;
  own.language = 0;
  Rig run(own, w);
  ICodecIterator* english = nullptr;
  if (!Start(run, f, &english)) return;
  std::uint32_t count = 0;
  english->GetCodecCount(&count);
  count = std::min<std::uint32_t>(count, FlavorCount);
  const auto reference = Records(english, count);
  english->Release();
  run.host.settings().language = language;
  ICodecIterator* it = nullptr;
  const Result made = run.MakeIterator(&it);
  const std::vector<devhost::OpenedTable> tables = run.host.openedTables();
  if (made != ResultOk || !it || tables.size() != 2) {
    f.Add(in + "QGetCodecIterator answered " + w.code(made) + " having opened " + std::to_string(tables.size()) +
          " string tables");
    if (made == ResultOk && it) it->Release();
    ExpectGivenBack(run, f);
    return;
  }
  const devhost::StringTexts served = devhost::LoadStringTexts(tables[1].defaults, tables[1].path).texts;
  std::uint32_t translated = 0;
  it->GetCodecCount(&translated);
  for (std::uint32_t index = 0; index < std::min(translated, count); ++index) {
    ICodecInfo* info = nullptr;
    if (it->GetCodecInfo(index, &info) != ResultOk || !info) {
      f.Add(in + "GetCodecInfo(" + std::to_string(index) + ") gave no codec info");
      continue;
    }
    const std::u16string expected =
        index + 1 < served.size() && served[index + 1] ? devhost::NarrowToUtf16(*served[index + 1]) : u"";
    std::uint32_t length = 0;
    std::u16string name(expected.size() + 2, u'#');
    const bool named = info->GetName(nullptr, &length) == ResultOk && length == expected.size() &&
                       info->GetName(name.data(), &length) == ResultOk && name == expected + u'\0' + u'#';
    f.Expect(named, in + "position " + std::to_string(index) + " is not named " + Quoted(expected));
    std::uint8_t record[kFormatRecordReportedSize + 4];
    std::fill(std::begin(record), std::end(record), 0xAA);
    std::uint32_t size = 0;
    const Result answer = info->GetFormatRecord(record, &size);
    f.Expect(answer == ResultOk && index < reference.size() && !reference[index].empty() &&
                 std::equal(reference[index].begin(), reference[index].end(), record),
             in + "position " + std::to_string(index) + ", " + Quoted(expected) + ": GetFormatRecord answered " +
                 w.code(answer) + " with a record not the English name's");
    info->Release();
  }
  it->Release();
  ExpectGivenBack(run, f);
}

}  // namespace

Findings StringFilePathsCheck(const ModuleUnderTest& m, const Wording& w) {
  Findings f;
  for (const Language& language : kLanguages) OneLanguage(m, w, language.number, Judged::Paths, f);
  f.Summary("for each language, the folder's characters outside ASCII and those the code page lacks as the host "
            "writes them, then " + std::string(kBaseFileName) + " and the language's suffix");
  return f;
}

Findings TranslatedNamesCheck(const ModuleUnderTest& m, const Wording& w) {
  Findings f;
  for (const Language& language : kLanguages) {
    OneLanguage(m, w, language.number, Judged::Names, f);
    OwnFolder(m, w, language.number, f);
  }
  f.Summary(std::to_string(std::size(kLanguages)) + " languages of " + std::to_string(FlavorCount) +
            " names outside ASCII, 0 to 47 units, and those of the module's folder: each answered as the host "
            "reads it, looked up as the host writes it, every record the English name's");
  return f;
}

}  // namespace scenarios
