// Exceptions raised by the host, as they pass through the module.
//
//   // Answers true, with the block given back, when a host exception left
//   // the making of the object; it stops here.
//   if (CaughtHostException([&] { object = CreateObject<Thing>(...); })) return ResultFailure;
//
//   // Gives the path back if an exception passes; it goes on to the caller.
//   CleanUpIfRaised([&] { Load(path); }, [&] { ModuleFree(path); });
//
// Natively the host's exceptions are C++ exceptions, and these are try and
// catch. The host on Windows is built with Microsoft's compiler: its C++
// exceptions are structured exceptions with code 0xE06D7363, which pass
// through code built here without running its destructors or catch blocks.
// The Windows leg therefore carries no C++ exception handling at all, and
// these two register x86 exception frames (the chain at FS:[0]) of their own:
//
// - CaughtHostException stops only code 0xE06D7363. Any other exception, an
//   access violation above all, goes on to the host untouched.
// - CleanUpIfRaised runs its clean-up while the exception unwinds past it,
//   whatever the code, as a destructor would; ObjectLockGuard leaves its lock
//   the same way.
//
// Frames live on the stack of the thread that made them and are given back in
// reverse order, which scopes guarantee. A clean-up runs only in the unwind
// pass: an exception a frame below resumes (a continuable one answered with
// ExceptionContinueExecution) passes the frames in its search and leaves
// them as they were.
//
// The register contract: x86 Windows' RtlUnwind returns with EBX, ESI, EDI,
// ECX and EDX zero (Wine's keeps them). After RtlUnwind only EBP and ESP may
// be relied on, so nothing the compiler might keep in a register lives across
// the call: the catching handler reads its frame back from its own stack
// through a volatile, at every optimisation level. The unwind handlers are
// called by RtlUnwind and return to it under the ordinary calling convention,
// which any compiler keeps.
#pragma once

#include <type_traits>
#include <utility>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace brisa {

#if defined(_WIN32)

// What code built with Microsoft's compiler raises for a C++ throw.
inline constexpr DWORD kHostExceptionCode = 0xE06D7363;

namespace seh {

// An exception registration record: the next record, then the handler. The
// handler is called with the record's address, so each frame starts with one.
struct Registration {
  Registration* next;
  PEXCEPTION_ROUTINE handler;
};

inline Registration* ChainHead() {
  Registration* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

// The memory clobber keeps the record's fields written before it is linked.
inline void SetChainHead(Registration* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

inline void Push(Registration& record, PEXCEPTION_ROUTINE handler) {
  record.handler = handler;
  record.next = ChainHead();
  SetChainHead(&record);
}

inline void Pop(Registration& record) { SetChainHead(record.next); }

constexpr DWORD kUnwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;

// The handlers the module puts on the chain have C names: the DLL's SafeSEH
// table lists each of them by name (module/safe_handlers.s), and Windows'
// dispatcher ends the process at an exception whose chain holds a handler of
// the module that the table does not list.
class UnwindAction;
extern "C" EXCEPTION_DISPOSITION NTAPI brisa_seh_unwind_handler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*,
                                                                 void*);

// Runs `action(context)` when an exception unwinds past the frame.
class UnwindAction {
 public:
  using Action = void (*)(void* context);

  UnwindAction(Action action, void* context) : action_(action), context_(context) {
    Push(record_, &brisa_seh_unwind_handler);
  }
  ~UnwindAction() { Pop(record_); }
  UnwindAction(const UnwindAction&) = delete;
  UnwindAction& operator=(const UnwindAction&) = delete;

 private:
  friend EXCEPTION_DISPOSITION NTAPI brisa_seh_unwind_handler(EXCEPTION_RECORD*, void*, CONTEXT*, void*);

  Registration record_;  // first: the handler gets its address
  Action action_;
  void* context_;
};

extern "C" inline EXCEPTION_DISPOSITION NTAPI brisa_seh_unwind_handler(EXCEPTION_RECORD* exception, void* frame,
                                                                        CONTEXT*, void*) {
  if (exception->ExceptionFlags & kUnwinding) {
    auto* self = static_cast<UnwindAction*>(frame);
    self->action_(self->context_);
  }
  return ExceptionContinueSearch;
}

// A frame that stops exceptions: on one it stops, the handler unwinds every
// frame above it (their clean-ups run) and resumes CallCatching where it set
// its jump buffer.
struct CatchFrame {
  Registration record;  // first: the handler gets its address
  void* resume[5];      // __builtin_setjmp's buffer
  DWORD code;           // of the exception stopped
};

// Stops the exception at the catching frame: unwinds every frame above it and
// resumes CallCatching where it set its jump buffer.
[[noreturn]] inline void StopAt(EXCEPTION_RECORD* exception, void* frame) {
  // Windows' x86 RtlUnwind returns with EBX, ESI, EDI, ECX and EDX zero: what
  // is needed after it is read from the stack, which ESP and EBP still find,
  // not from a register the compiler may have kept it in.
  CatchFrame* volatile self = static_cast<CatchFrame*>(frame);
  self->code = exception->ExceptionCode;
  // Returns once every frame above this one has run its unwind handler and
  // left the chain.
  RtlUnwind(frame, nullptr, exception, nullptr);
  __builtin_longjmp(self->resume, 1);
}

// The module stops host exceptions only; a test host also stops the others.
extern "C" inline EXCEPTION_DISPOSITION NTAPI brisa_seh_catch_host_exception(EXCEPTION_RECORD* exception,
                                                                              void* frame, CONTEXT*, void*) {
  if (exception->ExceptionFlags & kUnwinding) return ExceptionContinueSearch;
  if (exception->ExceptionCode != kHostExceptionCode) return ExceptionContinueSearch;
  StopAt(exception, frame);
}

extern "C" inline EXCEPTION_DISPOSITION NTAPI brisa_seh_catch_any_exception(EXCEPTION_RECORD* exception,
                                                                             void* frame, CONTEXT*, void*) {
  if (exception->ExceptionFlags & kUnwinding) return ExceptionContinueSearch;
  StopAt(exception, frame);
}

// Calls body(context); false when an exception it stops left the body, with
// its code in `*code`. Not inlined, so that every frame the body registers
// lies below this one on the stack, as RtlUnwind demands of the frames it
// unwinds towards a target.
template <bool kAnyCode = false>
[[gnu::noinline]] bool CallCatching(void (*body)(void*), void* context, DWORD* code = nullptr) {
  CatchFrame frame;
  if (__builtin_setjmp(frame.resume)) {
    Pop(frame.record);  // RtlUnwind stopped at this frame and left it linked
    if (code) *code = frame.code;
    return false;
  }
  Push(frame.record, kAnyCode ? &brisa_seh_catch_any_exception : &brisa_seh_catch_host_exception);
  body(context);
  Pop(frame.record);
  return true;
}

}  // namespace seh

#endif

// Runs `body`; answers true when a host exception left it, which then ends
// here. Natively any C++ exception counts; on Windows only code 0xE06D7363.
template <class Body>
bool CaughtHostException(Body&& body) {
#if defined(_WIN32)
  auto call = [](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); };
  return !seh::CallCatching(call, &body);
#else
  try {
    body();
    return false;
  } catch (...) {
    return true;
  }
#endif
}

// Runs `body` and answers what it answers; when an exception leaves it,
// `cleanup` runs and the exception goes on.
template <class Body, class Cleanup>
decltype(auto) CleanUpIfRaised(Body&& body, Cleanup&& cleanup) {
#if defined(_WIN32)
  seh::UnwindAction onUnwind([](void* context) { (*static_cast<std::remove_reference_t<Cleanup>*>(context))(); },
                             &cleanup);
  return body();
#else
  try {
    return body();
  } catch (...) {
    cleanup();
    throw;
  }
#endif
}

}  // namespace brisa
