// `qca-inspect --check-strings`: the string files a translator hands in,
// checked for what would make the host or the module fall back or go wrong:
// ids 1 to the flavor count each once and no other, names unique in the file,
// every text held by its language's code page, the bitrate a name starts with
// that of its flavor, and lines the host could not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/languages.h"

namespace inspect {

struct StringFinding {
  std::size_t line = 0;  // 0: the file as a whole
  std::string kind;      // "malformed line", "missing id", "unknown id", "duplicate id", "duplicate name",
                         // "not in code page", "bitrate", "not a string file"
  std::string message;
};

struct StringFileReport {
  std::string file;
  const brisa::Language* language = nullptr;
  std::size_t strings = 0;  // lines read as a string id and a text
  std::vector<StringFinding> findings;
};

// The file's content checked as the string file of `language`; `name` names
// it in the findings.
StringFileReport CheckStringFile(const std::string& content, const std::string& name, const brisa::Language& language);

// Every string file of codec/languages.h found in `folder`, in the table's
// order. A folder that holds none answers empty.
std::vector<StringFileReport> CheckStringFolder(const std::filesystem::path& folder);

// Whether code page 1252 or 932 holds the UTF-8 text exactly: each character
// encodes without a best fit and decodes back to itself. Control characters
// count as not held. Natively glibc's iconv, on Windows the system's tables;
// both give the same answers.
bool CodePageHolds(std::uint32_t codePage, const std::string& utf8, std::string* firstUnheld = nullptr);

}  // namespace inspect
