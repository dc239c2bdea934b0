// The host's exceptions, raised as a host built with Microsoft's compiler
// raises them, and caught again by the development host around its calls
// into the module.
//
// Natively a host exception is a C++ exception of type HostException. On
// Windows it is what Microsoft's compiler makes of a C++ throw: a structured
// exception with code 0xE06D7363 and three parameters. Catching one on
// Windows unwinds the frames in between without their C++ destructors, the
// test's own frames among them: what a test keeps there may leak, and no
// lock of its own may be held there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace devhost {

// What Microsoft's compiler raises for a C++ throw. The host's own number,
// never the module's: a module that stops another code must fail the tests.
inline constexpr std::uint32_t kMicrosoftCppExceptionCode = 0xE06D7363;

struct HostException : std::runtime_error {
  HostException() : std::runtime_error("host exception") {}
};

[[noreturn]] void RaiseHostException();

// Runs `body`; true when a host exception left it, which then ends here.
// Anything else passes on.
bool HostExceptionLeft(const std::function<void()>& body);

#if defined(_WIN32)
inline constexpr std::uint32_t kAccessViolation = 0xC0000005;

// Raises a structured exception with `code`, or, for kAccessViolation, makes
// a real one by writing through a null pointer.
[[noreturn]] void RaiseStructuredException(std::uint32_t code);

// Runs `body`; the code of any structured exception that left it.
std::optional<std::uint32_t> StructuredExceptionLeft(const std::function<void()>& body);

// Raises the host's exception as continuable (RaiseException without
// EXCEPTION_NONCONTINUABLE): it returns when a handler resumes it.
void RaiseContinuableHostException();

// Runs `body` under a frame of the host's own that resumes every continuable
// host exception reaching it (answers ExceptionContinueExecution), as a host
// may; answers how many it resumed. Any other exception passes it.
std::uint32_t ResumedHostExceptions(const std::function<void()>& body);
#endif

}  // namespace devhost
