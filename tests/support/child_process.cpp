#include "tests/support/child_process.h"

namespace testing_support {

ChildRun RunThisProgramAsChild(const std::wstring& test, const wchar_t* variable, bool errorsToo) {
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
  run.started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &child);
  SetEnvironmentVariableW(variable, nullptr);
  CloseHandle(writeEnd);
  if (!run.started) {
    CloseHandle(readEnd);
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) run.output.append(buffer, got);
  run.ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
  GetExitCodeProcess(child.hProcess, &run.exitCode);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(readEnd);
  return run;
}

}  // namespace testing_support
