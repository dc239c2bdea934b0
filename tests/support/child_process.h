// Windows only: a test that must see a process end (a fast fail, an exit
// with the module loaded) runs its own program again as a child that runs
// one other test, and reads what the child writes.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace testing_support {

struct ChildRun {
  bool started = false;
  bool ended = false;  // within the bound, once its output had closed
  DWORD exitCode = 0;
  std::string output;  // its standard output, and its errors where asked
};

// Runs this program with --gtest_filter=`test` and `variable` set to 1 in its
// environment (the child test skips without it), reads its output until the
// child closes it, then waits up to 60 s for it to end: the bound only turns
// a hang into a failure.
ChildRun RunThisProgramAsChild(const std::wstring& test, const wchar_t* variable, bool errorsToo);

}  // namespace testing_support
