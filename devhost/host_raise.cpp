#include "devhost/host_raise.h"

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

void Raise(DWORD flags) {
  // What Microsoft's compiler passes: its magic number, the thrown object and
  // its throw information. The module reads none of them.
  static int thrown = 0;
  static int throwInfo = 0;
  const ULONG_PTR parameters[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&thrown),
                                   reinterpret_cast<ULONG_PTR>(&throwInfo)};
  RaiseException(kMicrosoftCppExceptionCode, flags, 3, parameters);
}
#endif
}  // namespace

#if defined(_WIN32)

void RaiseHostException() {
  Raise(EXCEPTION_NONCONTINUABLE);
  __builtin_unreachable();
}

void RaiseContinuableHostException() { Raise(0); }

bool HostExceptionLeft(const std::function<void()>& body) {
  // Stops any code and tells them apart here, by the host's own number.
  const std::optional<std::uint32_t> code = StructuredExceptionLeft(body);
  if (!code) return false;
  if (*code != kMicrosoftCppExceptionCode) RaiseStructuredException(*code);
  return true;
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

namespace {
struct ResumeFrame {
  brisa::seh::Registration record;  // first: the handler gets its address
  std::uint32_t resumed;
};

EXCEPTION_DISPOSITION NTAPI ResumeHostException(EXCEPTION_RECORD* exception, void* frame, CONTEXT*, void*) {
  if (exception->ExceptionFlags & (brisa::seh::kUnwinding | EXCEPTION_NONCONTINUABLE)) {
    return ExceptionContinueSearch;
  }
  if (exception->ExceptionCode != kMicrosoftCppExceptionCode) return ExceptionContinueSearch;
  ++static_cast<ResumeFrame*>(frame)->resumed;
  return ExceptionContinueExecution;
}

}  // namespace

// Not inlined, so that the frame lies below every frame the body registers.
[[gnu::noinline]] std::uint32_t ResumedHostExceptions(const std::function<void()>& body) {
  ResumeFrame frame{};
  brisa::seh::Push(frame.record, &ResumeHostException);
  body();
  brisa::seh::Pop(frame.record);
  return frame.resumed;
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
