// The module's exception frames (base/host_exception.h) against what a host's
// own frames below the module may do on Windows: resume a continuable
// exception, and unwind past the module with the host's exception record.
#include <gtest/gtest.h>

#include "base/host_exception.h"
#include "devhost/host_exception.h"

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

// Unwinds every frame above `target`, a catching frame of CallCatching, with
// a record of the host's exception, and resumes there.
[[noreturn]] void UnwindTo(seh::Registration* target) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = devhost::kMicrosoftCppExceptionCode;
  RtlUnwind(target, nullptr, &record, nullptr);
  __builtin_longjmp(reinterpret_cast<seh::CatchFrame*>(target)->resume, 1);
}

// A host frame below the module that takes an exception unwinds past the
// module's frames with the exception's own record, code 0xE06D7363: the
// module's catching frame must decline in that pass (else it would resume
// its function in the middle of the host's unwind), and the clean-up frame
// above it runs once.
TEST(HostExceptionFrames, AnUnwindPassingACatchingFrameGoesOnBelowIt) {
  seh::Registration* const chain = seh::ChainHead();
  static seh::Registration* target;
  static int cleanUps;
  static bool stoppedByTheModule;
  cleanUps = 0;
  stoppedByTheModule = false;
  const bool ended = seh::CallCatching<true>(
      [](void*) {
        target = seh::ChainHead();
        stoppedByTheModule = CaughtHostException([] { CleanUpIfRaised([] { UnwindTo(target); }, [] { ++cleanUps; }); });
      },
      nullptr);
  EXPECT_FALSE(ended) << "the unwind did not reach the host's frame";
  EXPECT_FALSE(stoppedByTheModule);
  EXPECT_EQ(cleanUps, 1);
  EXPECT_EQ(seh::ChainHead(), chain);
}

}  // namespace
