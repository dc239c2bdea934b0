#include "devhost/host_exception.h"

#include "base/host_exception.h"
#include "devhost/strict_windows.h"

namespace devhost {

namespace {
#if defined(_WIN32)
// A body that returns leaves the exception chain as it found it: a frame the
// module left linked is reported to the strict host (devhost/strict_windows.h).
void CallBody(void* body) {
  const brisa::seh::Registration* const head = brisa::seh::ChainHead();
  (*static_cast<const std::function<void()>*>(body))();
  if (brisa::seh::ChainHead() != head) ReportFrameLeftLinked("when a body that called the module returned");
}
#endif
}  // namespace

#if defined(_WIN32)

void RaiseHostException() {
  // What Microsoft's compiler passes: its magic number, the thrown object and
  // its throw information. The module reads none of them.
  static int thrown = 0;
  static int throwInfo = 0;
  const ULONG_PTR parameters[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&thrown),
                                   reinterpret_cast<ULONG_PTR>(&throwInfo)};
  RaiseException(brisa::kHostExceptionCode, EXCEPTION_NONCONTINUABLE, 3, parameters);
  __builtin_unreachable();
}

bool HostExceptionLeft(const std::function<void()>& body) {
  return !brisa::seh::CallCatching(&CallBody, const_cast<std::function<void()>*>(&body));
}

void RaiseStructuredException(std::uint32_t code) {
  if (code == kAccessViolation) {
    // Through a pointer the compiler cannot see is null, so that it stores
    // rather than traps.
    static int* volatile nowhere = nullptr;
    *nowhere = 0;
  }
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  __builtin_unreachable();
}

std::optional<std::uint32_t> StructuredExceptionLeft(const std::function<void()>& body) {
  DWORD code = 0;
  if (brisa::seh::CallCatching<true>(&CallBody, const_cast<std::function<void()>*>(&body), &code)) {
    return std::nullopt;
  }
  return code;
}

#else

void RaiseHostException() { throw HostException(); }

bool HostExceptionLeft(const std::function<void()>& body) {
  try {
    body();
    return false;
  } catch (const HostException&) {
    return true;
  }
}

#endif

}  // namespace devhost
