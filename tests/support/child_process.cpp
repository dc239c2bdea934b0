#include "tests/support/child_process.h"

#include <thread>

namespace testing_support {

namespace {

constexpr DWORD kBound = 60000;

// The child's output read as it comes, until it closes it.
void ReadAll(HANDLE readEnd, std::string* output) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) output->append(buffer, got);
}

// Answers the child's debug events until it ends: the loader's breakpoint as
// a debugger does, every other exception back to the child, unhandled, so
// that it runs as it would without a debugger. False when no event came
// within the bound; the child is ended then.
bool DebugUntilTheEnd(const PROCESS_INFORMATION& child, ChildRun* run) {
  bool loaderBreakpoint = true;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, kBound)) {
      TerminateProcess(child.hProcess, 1);
      DebugActiveProcessStop(child.dwProcessId);
      return false;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (!event.u.Exception.dwFirstChance) {
          const DWORD count = record.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record.NumberParameters
                                                                                    : EXCEPTION_MAXIMUM_PARAMETERS;
          run->unhandled = ChildException{record.ExceptionCode, record.ExceptionFlags,
                                          {record.ExceptionInformation, record.ExceptionInformation + count}};
        }
        if (loaderBreakpoint && record.ExceptionCode == EXCEPTION_BREAKPOINT) {
          loaderBreakpoint = false;
        } else {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return true;
  }
}

}  // namespace

ChildRun RunThisProgramAsChild(const std::wstring& test, const wchar_t* variable, bool errorsToo, bool debugged) {
  ChildRun run;
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  std::wstring commandLine = L"\"" + program + L"\" --gtest_filter=" + test;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errorsToo ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableW(variable, L"1");
  run.started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               debugged ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableW(variable, nullptr);
  CloseHandle(writeEnd);
  if (!run.started) {
    CloseHandle(readEnd);
    return run;
  }
  if (debugged) {
    // The debug events come to this thread, which must answer each before
    // the child goes on: the output is read beside it.
    std::thread reader(ReadAll, readEnd, &run.output);
    const bool answered = DebugUntilTheEnd(child, &run);
    reader.join();
    run.ended = answered && WaitForSingleObject(child.hProcess, kBound) == WAIT_OBJECT_0;
  } else {
    ReadAll(readEnd, &run.output);
    run.ended = WaitForSingleObject(child.hProcess, kBound) == WAIT_OBJECT_0;
  }
  GetExitCodeProcess(child.hProcess, &run.exitCode);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(readEnd);
  return run;
}

}  // namespace testing_support
