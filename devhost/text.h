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
// natively) as UTF-16, the way the host reads it.
std::u16string NarrowToUtf16(const std::string& narrow);

}  // namespace devhost
