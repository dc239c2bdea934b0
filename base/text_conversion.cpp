#include "base/text_conversion.h"

#include "base/ansi_code_page.h"

namespace brisa {

namespace {
constexpr char kDefaultChar[] = "x";
}

Result NarrowToWide(const char* narrow, char16_t* wide, std::uint32_t* length) {
  if (!narrow || !length) return ResultOk;
  const int needed = AnsiToWide(narrow, nullptr, 0);
  *length = static_cast<std::uint32_t>(needed);
  if (needed == 0 || !wide) return ResultOk;
  AnsiToWide(narrow, wide, needed);
  return ResultOk;
}

Result WideToNarrow(const char16_t* wide, char* narrow, std::uint32_t* length) {
  if (!wide || !length) return ResultOk;
  const int needed = WideToAnsi(wide, nullptr, 0, kDefaultChar);
  if (narrow) {
    *length = static_cast<std::uint32_t>(needed);
    WideToAnsi(wide, narrow, needed, kDefaultChar);
    if (needed != 0) narrow[needed - 1] = '\0';
  }
  *length = static_cast<std::uint32_t>(needed);
  return ResultOk;
}

}  // namespace brisa
