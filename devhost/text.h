// The development host's own text conversions, kept apart from the module's
// (base/text_conversion), against which the tests hold them: UTF-8, UTF-16
// and the system's narrow text as the host reads it.
#pragma once

#include <string>

namespace devhost {

// The code points of UTF-8 text that is known to be well formed (a string
// file's, a name the host served natively); no validation.
std::u32string CodePointsOfUtf8(const std::string& utf8);

// UTF-16 as UTF-8, for printing; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// Text in the system's narrow encoding (the ANSI code page on Windows, UTF-8
// natively) as UTF-16, the way the host reads it. Natively bytes that are not
// UTF-8 become U+FFFD, one for each maximal ill-formed subpart, as Windows
// decodes UTF-8.
std::u16string NarrowToUtf16(const std::string& narrow);

// UTF-16 in the system's narrow encoding, as the host writes it with the
// default character "x": on Windows WideCharToMultiByte with code page 0 and
// flags 0 (a best fit where the code page has one), under UTF-8 and natively
// UTF-8 with an unpaired surrogate as "x".
std::string Utf16ToNarrow(const std::u16string& text);

}  // namespace devhost
