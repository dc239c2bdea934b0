/*
 * Formats numbers, result codes and UTF-8 text for output. The column helpers build on
 * DisplayWidth, which counts terminal cells instead of bytes, so that PadRight lines up text in
 * wide scripts. Visible replaces control characters with escapes, so that text from a module
 * cannot move the cursor or change colours.
 */
#include "inspect/output/text_format.h"

#include <cstdio>
#include <utility>

#include "devhost/text.h"

namespace inspect {

using namespace brisa;

std::string Hex(std::uint32_t value) {
  // Exactly "0x", eight digits and the terminator.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string HexNumber(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string ResultName(Result result) {
  static const std::pair<Result, const char*> names[] = {
      {ResultOk, "ResultOk"},
      {ResultFalse, "ResultFalse"},
      {ResultNotImplemented, "ResultNotImplemented"},
      {ResultNotAvailable, "ResultNotAvailable"},
      {ResultNoInterface, "ResultNoInterface"},
      {ResultFailure, "ResultFailure"},
      {ResultInvalidPointer, "ResultInvalidPointer"},
      {ResultInvalidIndex, "ResultInvalidIndex"},
      {ResultInvalidArgument, "ResultInvalidArgument"},
      {ResultNotFound, "ResultNotFound"},
  };
  for (const auto& [code, name] : names) {
    if (code == result) return name;
  }
  // A code outside the table is still shown, as its hexadecimal value.
  return Hex(result);
}

std::string Kbps(float kbps) {
  char text[32];
  // Drops trailing zeros and keeps six significant digits: 132.0 gives "132" and 66.15 gives
  // "66.15", without the float's rounding tail.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(kbps));
  return text;
}

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (char32_t cp : devhost::CodePointsOfUtf8(utf8)) {
    // The ranges hold mainly East Asian wide and fullwidth characters, which take two cells; two
    // such ideographs count as 4, though they are 6 bytes in UTF-8.
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6);
    width += wide ? 2 : 1;
  }
  return width;
}

std::string Visible(const std::string& utf8) {
  std::string shown;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Lies above the values a control can take here, so NUL, which is 0, is still recognised as
    // one.
    unsigned control = 0x100;  // none
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
      control = static_cast<unsigned char>(utf8[++i]);  // U+0080 to U+009F
    }
    if (control == 0x100) {
      shown += utf8[i];
    } else if (control == '\t') {
      shown += "\\t";
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", control);
      shown += escape;
    }
  }
  return shown;
}

std::string PadRight(const std::string& text, std::size_t width) {
  const std::size_t used = DisplayWidth(text);
  // Text already as wide as the column is returned whole; the test also keeps the unsigned
  // difference from wrapping.
  return text + std::string(width > used ? width - used : 0, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

}  // namespace inspect
