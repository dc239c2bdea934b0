// The development host's localized string files.
//
// A string file is UTF-8 text, one string per line: the decimal string id, a
// tab, the text. Blank lines and lines starting with '#' are skipped; a
// leading byte-order mark and CRLF line ends are accepted. A file that holds a
// NUL byte or is not UTF-8 (the module itself, for instance) is no string
// file: the table then serves its defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devhost {

// A string file is at most this large: the shipped ones have a few KiB.
inline constexpr std::uintmax_t kMaxStringFileBytes = 256u << 10;

// Index = string id; nullopt where the table has no text.
using StringTexts = std::vector<std::optional<std::string>>;

struct LoadedTexts {
  StringTexts texts;  // in the system's narrow (ANSI) encoding
  std::vector<std::string> diagnostics;
  // The ids whose text came from the file. When the file served none as a
  // whole, why: "no such file", "not a regular file", "larger than 256 KiB",
  // "cannot be read", "not UTF-8 text", "holds a NUL byte".
  std::set<std::uint32_t> fromFile;
  std::string unused;
  // Texts of the file the narrow encoding cannot hold, which kept their
  // defaults, and that encoding's name ("code page 1252").
  std::size_t unheld = 0;
  std::string codePage;
};

// The defaults (entries up to the all-ones terminator), overlaid with the
// texts of the string file at `path` when there is one. Malformed lines are
// skipped with a diagnostic naming the file and line. A text that the narrow
// encoding cannot hold (one diagnostic for all of a file's), or that another
// id already has, keeps its default, so that every text leads back to one id.
LoadedTexts LoadStringTexts(const char* const* defaults, const std::string& path);

// As LoadStringTexts, for the string file's content read already; `path`
// names it in the diagnostics.
LoadedTexts OverlayStringFile(const char* const* defaults, const std::string& content, const std::string& path);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool IsUtf8(const std::string& text);

// The lines of a string file's content in order, each numbered from 1 and
// without its line end ("\n" or "\r\n"), until `line` answers false; with
// `skipMark`, a UTF-8 byte-order mark at the start is not part of line 1.
void ForEachLine(const std::string& content, bool skipMark,
                 const std::function<bool(std::size_t number, const std::string& line)>& line);

// A line that holds no string: blank (spaces and tabs only) or a comment.
bool IsSkippedLine(const std::string& line);

// Parses the UTF-8 lines of a string file: (id, text) pairs, diagnostics for
// the rest. `name` is used in the diagnostics.
struct ParsedLine {
  std::uint32_t id;
  std::string text;  // UTF-8
  std::size_t line;
  std::size_t column;  // where the text starts on its line, from 1
};
std::vector<ParsedLine> ParseStringFile(const std::string& content, const std::string& name,
                                        std::vector<std::string>& diagnostics);

}  // namespace devhost
