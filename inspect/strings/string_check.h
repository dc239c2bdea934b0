// `qca-inspect --check-strings`: the string files a translator hands in,
// checked for what would make the host or the module fall back or go wrong:
// ids 1 to the flavor count each once and no other, names unique in the file,
// every text held by its language's code page, the bitrate a name starts with
// that of its flavor, and lines the host could not read; and for what the host
// would show as written but a reader would take for a slip: a tab, a control
// character, a leading, trailing or double space. A text equal to its English
// default is a warning: a name may be the same in two languages.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "catalogue/languages.h"

namespace inspect {

struct StringFinding {
  std::size_t line = 0;  // 0: the file as a whole
  std::string kind;      // "malformed line", "missing id", "unknown id", "duplicate id", "duplicate name",
                         // "not in code page", "bitrate", "spacing", "control character", "untranslated",
                         // "not a string file", "empty file", "whole file", "file name"
  std::string message;
  bool warning = false;  // worth a look, but no fault: "untranslated"
};

struct StringFileReport {
  std::string file;
  const brisa::Language* language = nullptr;  // null when the file's name gives none
  std::size_t strings = 0;  // lines read as a string id and a text
  std::vector<StringFinding> findings;
  std::size_t Warnings() const;
  std::size_t Faults() const { return findings.size() - Warnings(); }
};

// The file's content checked as the string file of `language`; `name` names
// it in the findings.
StringFileReport CheckStringFile(const std::string& content, const std::string& name, const brisa::Language& language);

// A mistake that spoils the whole file for the host, with its fix ("saved as
// UTF-16: save it as UTF-8"), or "empty file"; empty when there is none.
std::string WholeFileMistake(const std::string& content, const brisa::Language& language);

// The language a string file's name gives, or null; `problem` says what is
// wrong with the name (no language, or a language in another case, which
// then answers that language).
const brisa::Language* StringFileLanguage(const std::string& fileName, std::string* problem);

// The string file of a language, as the module asks for it ("BrisACodec.german").
std::string StringFileName(const brisa::Language& language);
// Those of every language but English, in the table's order.
std::vector<std::string> StringFileNames();

// Whether a file's name is BrisACodec and a suffix of letters, in any case,
// other than the module's own: a string file, or one meant to be.
bool LooksLikeStringFile(const std::string& fileName);

// One file, checked as the string file of the language its name gives;
// a name that gives none, or not in the module's spelling, is a finding.
// The report names the file by `path` as given.
StringFileReport CheckStringPath(const std::string& path);

// Every file in `folder` that looks like a string file, by name, each named
// by `folder` as given and its name, joined with the folder's own separator.
// A folder that holds none answers empty.
std::vector<StringFileReport> CheckStringFolder(const std::string& folder);

// Where a listing's names came from: the language's string file in the
// host's folder, or why it gave none and the English defaults stand.
struct StringSource {
  std::string file;          // the string file the module asks for; empty for English and unknown languages
  std::size_t names = 0;     // the flavors' names
  std::size_t fromFile = 0;  // of them, those the file gave
  std::string why;           // when the file gave none: why not
  std::string unheld;        // "code page 1252 cannot show 7 of them", when it cannot
  std::string Text() const;  // "<file> (47 of 47 names)", "none: no BrisACodec.german in <folder>; English defaults"
  std::string Warning() const;  // for a language that falls back, why
  // Whether a language other than English falls back on English defaults.
  bool FallsBack() const { return !why.empty() || (!file.empty() && fromFile < names); }
};

// `fromFile` and `unused` are what the host's string table had of the file
// (null: the module opened no table), `names` the number of flavors,
// `folder` the plug-in folder the host names, as the user wrote it;
// `unheld` the file's texts that `codePage` (the system's) cannot show.
StringSource DescribeStringSource(std::uint32_t language, const std::string& folder,
                                  const std::set<std::uint32_t>* fromFile, const std::string& unused,
                                  std::size_t names, std::size_t unheld = 0, const std::string& codePage = "");

// Whether code page 1252 or 932 holds the UTF-8 text exactly: each character
// encodes without a best fit and decodes back to itself. Control characters
// count as not held (a string file's are found as such, before). Natively glibc's iconv, on Windows the system's tables;
// both give the same answers.
bool CodePageHolds(std::uint32_t codePage, const std::string& utf8, std::string* firstUnheld = nullptr);

}  // namespace inspect
