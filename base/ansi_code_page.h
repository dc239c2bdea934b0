// The system's ANSI code page, as the two Win32 conversions see it with code
// page 0 (CP_ACP), flags 0 and NUL-terminated source text (length -1).
//
// Both answer the number of units the text needs, its NUL included, or 0 when
// it cannot be converted or `targetSize` (not 0) is too small. With
// `targetSize` 0 they only measure.
//
// On Windows they are MultiByteToWideChar and WideCharToMultiByte, except that
// under the UTF-8 code page (65001), for which Windows refuses a default
// character, WideToAnsi converts by itself. Natively UTF-8 stands for the ANSI
// code page. Either way, under UTF-8 an invalid byte sequence becomes U+FFFD
// and an unpaired surrogate becomes `defaultChar`.
#pragma once

namespace brisa {

int AnsiToWide(const char* source, char16_t* target, int targetSize);
int WideToAnsi(const char16_t* source, char* target, int targetSize, const char* defaultChar);

}  // namespace brisa
