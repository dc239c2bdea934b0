// Windows only: a test that must see a process end (a fast fail, an exit
// with the module loaded) runs its own program again as a child that runs
// one other test, and reads what the child writes.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// An exception as a debugger of the child is told of it.
struct ChildException {
  DWORD code = 0;
  DWORD flags = 0;
  std::vector<ULONG_PTR> parameters;
};

struct ChildRun {
  bool started = false;
  bool ended = false;  // within the bound, once its output had closed
  DWORD exitCode = 0;
  std::string output;  // its standard output, and its errors where asked
  // Where run as its debugger: the exception nothing in the child handled,
  // of which the system tells the debugger a second time before it ends the
  // process (a fast fail is told only that once).
  std::optional<ChildException> unhandled;
};

// Runs this program with --gtest_filter=`test` and `variable` set to 1 in its
// environment (the child test skips without it), reads its output until the
// child closes it, then waits up to 60 s for it to end: the bound only turns
// a hang into a failure. `debugged` runs it as this process's debuggee, each
// exception passed back to it unhandled.
ChildRun RunThisProgramAsChild(const std::wstring& test, const wchar_t* variable, bool errorsToo,
                               bool debugged = false);

}  // namespace testing_support
