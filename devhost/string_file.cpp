#include "devhost/string_file.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace devhost {

namespace {

constexpr std::uint32_t kMaxStringId = 65535;
// Malformed lines reported one by one; the rest are counted.
constexpr std::size_t kMaxLineDiagnostics = 10;
constexpr std::size_t kMaxDefaults = 65536;

}  // namespace

bool IsUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp, minimum;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

namespace {

// The narrow (ANSI) form of a UTF-8 text, or nullopt when the code page cannot
// hold it exactly.
std::optional<std::string> ToNarrow(const std::string& utf8) {
#if defined(_WIN32)
  if (GetACP() == CP_UTF8) return utf8;
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
  if (wideLength <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, wide.data(), wideLength);
  BOOL lossy = FALSE;
  const int narrowLength =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (narrowLength <= 0 || lossy) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(narrowLength), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, narrow.data(), narrowLength, nullptr, &lossy);
  if (lossy) return std::nullopt;
  narrow.pop_back();  // the NUL
  return narrow;
#else
  return utf8;  // natively the narrow encoding is UTF-8
#endif
}

std::string CodePageName() {
#if defined(_WIN32)
  return "code page " + std::to_string(GetACP());
#else
  return "the narrow encoding";
#endif
}

}  // namespace


void ForEachLine(const std::string& content, bool skipMark,
                 const std::function<bool(std::size_t number, const std::string& line)>& line) {
  std::size_t start = skipMark && content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (std::size_t number = 1; start < content.size(); ++number) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string text = content.substr(start, end - start);
    start = end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!line(number, text)) return;
  }
}

bool IsSkippedLine(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos || line[0] == '#';
}

std::vector<ParsedLine> ParseStringFile(const std::string& content, const std::string& name,
                                        std::vector<std::string>& diagnostics) {
  std::vector<ParsedLine> parsed;
  std::size_t number = 0;
  std::size_t reported = 0, unreported = 0;  // malformed lines
  const auto malformed = [&](auto describe) {
    if (reported == kMaxLineDiagnostics) {
      ++unreported;
      return;
    }
    ++reported;
    diagnostics.push_back(name + ":" + std::to_string(number) + ": " + describe());
  };
  ForEachLine(content, true, [&](std::size_t lineNumber, const std::string& line) {
    number = lineNumber;
    if (IsSkippedLine(line)) return true;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      malformed([] { return std::string("expected an id, a tab and a text"); });
      return true;
    }
    const std::string id = line.substr(0, tab);
    if (id.empty() || id.size() > 5 || id.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(id) > kMaxStringId) {
      malformed([&] { return "\"" + id + "\" is no string id (0 to " + std::to_string(kMaxStringId) + ")"; });
      return true;
    }
    std::string text = line.substr(tab + 1);
    if (text.empty()) {
      malformed([&] { return "string " + id + " has no text"; });
      return true;
    }
    if (!IsUtf8(text)) {
      malformed([] { return std::string("the text is not UTF-8"); });
      return true;
    }
    parsed.push_back({static_cast<std::uint32_t>(std::stoul(id)), std::move(text), number, tab + 2});
    return true;
  });
  if (unreported) {
    diagnostics.push_back(name + ": " + std::to_string(unreported) + " more malformed lines skipped");
  }
  return parsed;
}

namespace {

LoadedTexts Defaults(const char* const* defaults) {
  LoadedTexts result;
  for (std::size_t i = 0; defaults && i < kMaxDefaults; ++i) {
    const char* entry = defaults[i];
    if (reinterpret_cast<std::uintptr_t>(entry) == UINTPTR_MAX) break;
    result.texts.push_back(entry ? std::optional<std::string>(entry) : std::nullopt);
  }
  return result;
}

}  // namespace

LoadedTexts LoadStringTexts(const char* const* defaults, const std::string& path) {
  LoadedTexts result = Defaults(defaults);

  // Only a regular file is opened, so a FIFO cannot block; one that cannot be
  // read serves the defaults, as one that is not text does.
  std::error_code failed;
  const auto status = std::filesystem::status(path, failed);
  const auto unused = [&](std::string why) {
    result.unused = std::move(why);
    return result;
  };
  if (failed || !std::filesystem::exists(status)) return unused("no such file");
  if (!std::filesystem::is_regular_file(status)) {
    result.diagnostics.push_back(path + ": not a regular file; the defaults stand");
    return unused("not a regular file");
  }
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  if (failed) return unused("cannot be read");
  // Larger is no string file, as the module itself, which the English path
  // names, is none: the defaults, without a word.
  if (size > kMaxStringFileBytes) return unused("larger than " + std::to_string(kMaxStringFileBytes >> 10) + " KiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return unused("cannot be read");
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(size));
  content.resize(static_cast<std::size_t>(in.gcount()));
  return OverlayStringFile(defaults, content, path);
}

LoadedTexts OverlayStringFile(const char* const* defaults, const std::string& content, const std::string& path) {
  LoadedTexts result = Defaults(defaults);
  // No string file: the defaults.
  if (content.find('\0') != std::string::npos) {
    result.unused = "holds a NUL byte";
    return result;
  }
  if (!IsUtf8(content)) {
    result.unused = "not UTF-8 text";
    return result;
  }

  const StringTexts defaultTexts = result.texts;
  std::unordered_map<std::uint32_t, std::size_t> lineOf;  // ids whose text came from the file
  std::size_t unheld = 0, firstUnheld = 0;
  for (ParsedLine& line : ParseStringFile(content, path, result.diagnostics)) {
    const auto where = path + ":" + std::to_string(line.line) + ": ";
    if (lineOf.count(line.id)) {
      result.diagnostics.push_back(where + "string " + std::to_string(line.id) + " is given twice; the first stands");
      continue;
    }
    std::optional<std::string> narrow = ToNarrow(line.text);
    if (!narrow) {
      if (unheld++ == 0) firstUnheld = line.line;
      continue;
    }
    if (line.id >= result.texts.size()) result.texts.resize(line.id + 1);
    result.texts[line.id] = std::move(*narrow);
    lineOf.emplace(line.id, line.line);
  }
  result.unheld = unheld;
  result.codePage = CodePageName();
  if (unheld) {
    // One line for the file: a language the code page lacks fails on every text.
    result.diagnostics.push_back(path + ":" + std::to_string(firstUnheld) + ": " + CodePageName() + " cannot hold " +
                                 (unheld == 1 ? std::string("this text; its default stands")
                                              : "this text or " + std::to_string(unheld - 1) +
                                                    " more; their defaults stand"));
  }

  // Two ids with one text would make the text lead back to the first id only:
  // a text from the file that another id already has gives way to its default.
  // One pass in id order; an id whose text gave way comes again with its
  // default, which may meet a file's text in turn. Each id gives way once.
  std::unordered_map<std::string, std::uint32_t> owner;
  std::deque<std::uint32_t> pending;
  for (std::uint32_t id = 0; id < result.texts.size(); ++id) pending.push_back(id);
  while (!pending.empty()) {
    const std::uint32_t id = pending.front();
    pending.pop_front();
    if (!result.texts[id]) continue;
    auto [first, fresh] = owner.emplace(*result.texts[id], id);
    if (fresh) continue;
    const std::uint32_t other = first->second;
    const std::uint32_t loser = lineOf.count(id) ? id : other;
    if (!lineOf.count(loser)) continue;  // two defaults alike: nothing to undo
    result.diagnostics.push_back(path + ":" + std::to_string(lineOf[loser]) + ": the text of string " +
                                 std::to_string(loser) + " is already that of string " +
                                 std::to_string(loser == id ? other : id) + "; its default stands");
    if (loser == other) first->second = id;
    result.texts[loser] = loser < defaultTexts.size() ? defaultTexts[loser] : std::nullopt;
    lineOf.erase(loser);
    pending.push_back(loser);
  }
  for (const auto& [id, line] : lineOf) result.fromFile.insert(id);
  return result;
}

}  // namespace devhost
