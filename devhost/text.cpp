#include "devhost/text.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace devhost {

std::u32string CodePointsOfUtf8(const std::string& utf8) {
  std::u32string points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    points.push_back(cp);
  }
  return points;
}

namespace {

// UTF-16 as UTF-8; an unpaired surrogate becomes `unpaired`.
std::string EncodeUtf8(const std::u16string& text, const char* unpaired) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += unpaired;
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

#if !defined(_WIN32)
// UTF-8 as code points, checked: a sequence that is not UTF-8 becomes one
// U+FFFD for its longest beginning that some character could have (at least
// one byte).
std::u32string DecodeUtf8(const std::string& utf8) {
  std::u32string points;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = byte(i++);
    if (lead < 0x80) {
      points.push_back(lead);
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      points.push_back(0xFFFD);
      continue;
    }
    bool whole = true;
    for (int k = 0; k < extra; ++k) {
      if (i >= utf8.size() || byte(i) < low || byte(i) > high) {
        whole = false;
        break;
      }
      cp = (cp << 6) | (byte(i++) & 0x3F);
      low = 0x80, high = 0xBF;
    }
    points.push_back(whole ? cp : 0xFFFD);
  }
  return points;
}
#endif

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) { return EncodeUtf8(text, "\xEF\xBF\xBD"); }

std::string Utf16ToNarrow(const std::u16string& text) {
#if defined(_WIN32)
  if (GetACP() != CP_UTF8) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, "x", nullptr);
    std::string narrow(size > 0 ? size : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), size, "x", nullptr);
    narrow.resize(size > 0 ? size - 1 : 0);
    return narrow;
  }
#endif
  return EncodeUtf8(text, "x");
}

std::u16string NarrowToUtf16(const std::string& narrow) {
#if defined(_WIN32)
  std::wstring wide(narrow.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  return std::u16string(wide.begin(), wide.begin() + (length > 0 ? length - 1 : 0));
#else
  std::u16string wide;
  for (char32_t cp : DecodeUtf8(narrow)) {
    if (cp >= 0x10000) {
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
  }
  return wide;
#endif
}

}  // namespace devhost
