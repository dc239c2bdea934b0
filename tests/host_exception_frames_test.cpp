// The module's exception frames (base/host_exception.h) against what a host's
// own frames below the module may do on Windows: resume a continuable
// exception, and unwind past the module with the host's exception record.
#include <gtest/gtest.h>

#include "base/host_exception.h"
#include "devhost/host_raise.h"

namespace {

using namespace brisa;

// The search pass leaves a clean-up frame as it was: a continuable exception
// resumed below it finds its body going on and its clean-up never run.
TEST(HostExceptionFrames, AContinuableExceptionResumedBelowRunsNoCleanUp) {
  int cleanUps = 0;
  bool wentOn = false;
  const std::uint32_t resumed = devhost::ResumedHostExceptions([&] {
    CleanUpIfRaised(
        [&] {
          devhost::RaiseContinuableHostException();
          wentOn = true;
        },
        [&] { ++cleanUps; });
  });
  EXPECT_EQ(resumed, 1u);
  EXPECT_TRUE(wentOn);
  EXPECT_EQ(cleanUps, 0);
}

// A frame of the host's below the module, which stops nothing: the target
// of an unwind that the host makes itself.
struct HostFrame {
  seh::Registration record;  // first: the chain points at it
  void* resume[5];           // __builtin_setjmp's buffer
};

EXCEPTION_DISPOSITION NTAPI DeclineEverything(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
  return ExceptionContinueSearch;
}

// Runs body(frame) under a host frame; true when an unwind ended there.
[[gnu::noinline]] bool UnwoundTo(void (*body)(HostFrame*)) {
  HostFrame frame;
  if (__builtin_setjmp(frame.resume)) {
    seh::Pop(frame.record);  // RtlUnwind leaves its target linked
    return true;
  }
  seh::Push(frame.record, &DeclineEverything);
  body(&frame);
  seh::Pop(frame.record);
  return false;
}

// Unwinds every frame above `target` with a record of the host's exception,
// as the host's runtime does when its catch block below takes an exception,
// and resumes there.
[[noreturn]] void UnwindTo(HostFrame* target) {
  HostFrame* volatile kept = target;  // only EBP and ESP survive RtlUnwind
  EXCEPTION_RECORD record{};
  record.ExceptionCode = devhost::kMicrosoftCppExceptionCode;
  RtlUnwind(&target->record, nullptr, &record, nullptr);
  __builtin_longjmp(kept->resume, 1);
}

// A host frame below the module unwinds past the module's frames with the
// exception's own record, code 0xE06D7363: the module's catching frame must
// decline in that pass (else it would take the host's unwind over), and the
// clean-up frame above it runs once.
TEST(HostExceptionFrames, AnUnwindPassingACatchingFrameGoesOnBelowIt) {
  seh::Registration* const chain = seh::ChainHead();
  static HostFrame* target;
  static int cleanUps;
  static bool stoppedByTheModule;
  cleanUps = 0;
  stoppedByTheModule = false;
  const bool unwound = UnwoundTo([](HostFrame* frame) {
    target = frame;
    stoppedByTheModule = CaughtHostException([] { CleanUpIfRaised([] { UnwindTo(target); }, [] { ++cleanUps; }); });
  });
  EXPECT_TRUE(unwound) << "the unwind did not reach the host's frame";
  EXPECT_FALSE(stoppedByTheModule);
  EXPECT_EQ(cleanUps, 1);
  EXPECT_EQ(seh::ChainHead(), chain);
}

}  // namespace
