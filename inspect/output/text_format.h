// How qca-inspect writes numbers and words for people: result codes, hex
// values, bitrates, lists, columns on a terminal and the colours of results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/result.h"

namespace inspect {

// A result code (or any 32-bit value) as 0x%08X.
std::string Hex(std::uint32_t value);
// A value of a file's headers in hex without leading zeros: 0x%llX.
std::string HexNumber(std::uint64_t value);
// A result code by its name ("ResultInvalidIndex"), in hex when it has none.
std::string ResultName(brisa::Result result);
// A bitrate as the catalogue and the string files write it: %g ("44.1").
std::string Kbps(float kbps);

// "a, b, c": the words, each as `word` makes it a text.
template <class Words, class Word>
std::string Listed(const Words& words, Word word) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : ", ") + std::string(word(w));
  return text;
}
template <class Words>
std::string Listed(const Words& words) {
  return Listed(words, [](const std::string& w) -> const std::string& { return w; });
}

// Columns a UTF-8 text takes on a terminal: East Asian wide characters take
// two.
std::size_t DisplayWidth(const std::string& utf8);
// The text with its control characters written out, a tab as "\t" and the
// others as "\u0001", so that a name the host keeps with one shows it.
std::string Visible(const std::string& utf8);
// Padded with spaces to `width` columns (DisplayWidth), left-aligned.
std::string PadRight(const std::string& text, std::size_t width);
// Padded with spaces to `width` bytes, right-aligned: for numbers.
std::string PadLeft(const std::string& text, std::size_t width);

// Terminal escapes around results, or nothing when colour is off.
class Painter {
 public:
  explicit Painter(bool on) : on_(on) {}
  std::string Bold(const std::string& t) const { return on_ ? "\x1b[1m" + t + "\x1b[0m" : t; }
  std::string Green(const std::string& t) const { return on_ ? "\x1b[32m" + t + "\x1b[0m" : t; }
  std::string Red(const std::string& t) const { return on_ ? "\x1b[31m" + t + "\x1b[0m" : t; }
  // "pass" in green or "FAIL" in red.
  std::string Verdict(bool passed) const { return passed ? Green("pass") : Red("FAIL"); }

 private:
  bool on_;
};

}  // namespace inspect
