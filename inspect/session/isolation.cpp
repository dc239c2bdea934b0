/*
 * Starts this same program again as a child to run a module, and puts the way the child ended into
 * words. The parent writes the request as key=value lines and closes the pipe; the child answers
 * on stdout with lines that begin with "@qca-", and other output there is dropped. The child notes
 * calls before it makes them, and its crash handlers write the latest note in a last line of their
 * own. Windows and POSIX have separate process code, but both follow this protocol and fill in
 * ChildEnd in the same way.
 */
#include "inspect/session/isolation.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
// POSIX leaves this declaration to the program.
extern char** environ;
#endif

#include "inspect/output/text_format.h"

namespace inspect {

namespace {

using Clock = std::chrono::steady_clock;

// Read by the crash reporter, which may not allocate: plain buffers.
char g_call[200];
char g_moduleName[260];  // the file name of the module under test

// Cuts the text to fit and always ends it with a NUL. `size` must be at least 1, since size - 1
// would wrap at 0.
void CopyInto(char* to, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// Returns a pointer into `path` and allocates nothing, as the crash handlers need. Both separators
// count; a name without one comes back whole.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// Splits what came from the child into protocol lines; the rest is the
// module's own output and dropped.
class LineSplitter {
 public:
  // A read may end in the middle of a line, so the tail waits in pending_ for the next one:
  // "@qca-call Get" and then "Name\n" give one line of kind "call" with the text "GetName". A last
  // line without a line feed is not delivered.
  template <class Line>
  void Feed(const char* data, std::size_t size, Line&& line) {
    pending_.append(data, size);
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // Text-mode output on Windows puts a carriage return before the line feed.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      static const std::string prefix = "@qca-";
      if (text.rfind(prefix, 0) != 0) continue;
      const std::size_t space = text.find(' ', prefix.size());
      const std::string kind = text.substr(prefix.size(), space == std::string::npos ? std::string::npos : space - prefix.size());
      line(kind, space == std::string::npos ? std::string() : text.substr(space + 1));
    }
  }

 private:
  std::string pending_;
};

// A value may hold '=', because the child splits at the first one, but a key may not, and neither
// may hold a line break.
std::string RequestText(const ChildRequest& request) {
  std::string text;
  for (const auto& [key, value] : request) text += key + "=" + value + "\n";
  return text;
}

}  // namespace

ChildRequest ReadChildRequest() {
#if defined(_WIN32)
  // Binary mode keeps the C runtime from translating line ends in either direction; it has to be
  // set before the first read or write.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  ChildRequest request;
  // Reads until the end of input, so the child waits here until the parent closes its end of the
  // pipe.
  for (std::string line; std::getline(std::cin, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) request[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return request;
}

namespace {
// Stays false in a process that does not call SendCallsToParent, where NoteCall then fills only
// the buffer.
bool g_sendCalls = false;
}  // namespace

// The buffer serves a crash, whose handler reads it in this process. The line sent serves a hang,
// where the parent kills the child and has only what it was already told.
void NoteCall(const std::string& call) {
  CopyInto(g_call, sizeof g_call, call);
  if (g_sendCalls) SendToParent("call", call);
}

void SendCallsToParent() { g_sendCalls = true; }

// Flushed at once, because a line still in the buffer would be lost in a crash. `text` must hold
// no line break, or the parent would drop what follows it.
void SendToParent(const std::string& kind, const std::string& text) {
  std::cout << "@qca-" << kind << ' ' << text << '\n' << std::flush;
}

#if defined(_WIN32)

namespace {

// "0xC0000005 (access violation)": the code, and what it is when it is one
// a crash usually ends with.
std::string ExceptionText(DWORD code) {
  static const struct {
    DWORD code;
    const char* name;
  } kNames[] = {
      {0xC0000005, "access violation"},        {0xC0000006, "in-page error"},
      {0xC0000008, "invalid handle"},          {0xC000001D, "illegal instruction"},
      {0xC0000025, "noncontinuable exception"}, {0xC000008C, "array bounds exceeded"},
      {0xC000008E, "floating-point division by zero"}, {0xC0000094, "integer division by zero"},
      {0xC0000095, "integer overflow"},        {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow"},          {0xC0000374, "heap corruption"},
      {0xC0000409, "stack buffer overrun"},    {0x80000003, "breakpoint"},
      {0xE06D7363, "C++ exception"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  for (const auto& known : kNames) {
    if (known.code == code) return std::string(hex) + " (" + known.name + ")";
  }
  return hex;
}

void WriteCrashLine(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD& record = *e->ExceptionRecord;
  char where[400] = "";
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  // Finds the module that contains the faulting address without adding a reference, so there is
  // nothing to release afterwards.
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(record.ExceptionAddress), &module) &&
      GetModuleFileNameA(module, path, sizeof path)) {
    // The offset from the module's base stays the same wherever it is loaded: a fault at
    // 0x10001234 in a module at 0x10000000 gives +0x1234.
    std::snprintf(where, sizeof where, " at %s+0x%lX", BaseName(path),
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress) -
                                             reinterpret_cast<std::uintptr_t>(module)));
  } else {
    std::snprintf(where, sizeof where, " at 0x%08lX",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)));
  }
  // Large enough for its bounded parts, at most 399 characters of place and 199 of call besides
  // the fixed words, so the line feed the parent splits on is not cut off.
  char line[800];
  const int n = std::snprintf(line, sizeof line, "@qca-crash exception %s%s%s%s\n",
                              ExceptionText(record.ExceptionCode).c_str(), where, g_call[0] ? " in " : "", g_call);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
}

LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* e) {
  WriteCrashLine(e);
  // Ends with the exception's own code, from which the parent can still name the crash if no crash
  // line arrived.
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// An error exception in the module's own code is reported before any frame
// sees it: Wine's loader would swallow one in the module's DllMain, which
// Windows holds for a fault.
LONG WINAPI ReportInModule(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  // Takes only codes whose top digit is C: 0xC0000005 goes on, while a breakpoint (0x80000003) or
  // a C++ exception (0xE06D7363) is left to the usual handlers.
  if ((code & 0xF0000000u) != 0xC0000000u) return EXCEPTION_CONTINUE_SEARCH;
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(e->ExceptionRecord->ExceptionAddress), &module) ||
      !GetModuleFileNameA(module, path, sizeof path) || lstrcmpiA(BaseName(path), g_moduleName) != 0) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return ReportUnhandled(e);
}

}  // namespace

void InstallCrashReporter(const std::filesystem::path& module) {
  CopyInto(g_moduleName, sizeof g_moduleName, module.filename().string());
  // Without this, an error box could hold the child until its time is up.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&ReportUnhandled);
  // The 1 puts this handler first in the list. It takes errors raised in the module itself, while
  // the filter set above gets those that nothing handled, wherever they arose.
  AddVectoredExceptionHandler(1, &ReportInModule);
}

ChildEnd RunInChild(const ChildRequest& request, int timeoutSeconds,
                    const std::function<void(const std::string&, const std::string&)>& line) {
  ChildEnd end;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errorCopy = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    end.started = "no pipe to a child process";
    return end;
  }
  // The child must not inherit the parent's ends: with a copy of inWrite open in the child, its
  // own input would never end.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  // A copy that can be inherited, as this process's own error handle may not be.
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errorCopy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  std::wstring exe(32768, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  std::wstring command = L"\"" + exe + L"\" ";
  for (const char* c = kChildOption; *c; ++c) command += static_cast<wchar_t>(*c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errorCopy;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  // The child's ends are closed here too; with outWrite still open in the parent, the pipe would
  // never break and the loop below would not see the child's end.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (errorCopy) CloseHandle(errorCopy);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    end.started = "cannot start a child process (error " + std::to_string(GetLastError()) + ")";
    return end;
  }
  CloseHandle(process.hThread);
  const std::string text = RequestText(request);
  DWORD written = 0;
  WriteFile(inWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // This is the end of input that ReadChildRequest waits for.
  CloseHandle(inWrite);

  std::string crash;
  LineSplitter split;
  // Limits silence, not the whole run, as each protocol line moves the deadline: with 10 s, a
  // child that reports every 6 s can go on. Zero means no limit.
  const auto limit = std::chrono::seconds(timeoutSeconds);
  auto deadline = Clock::now() + limit;
  for (;;) {
    DWORD available = 0;
    // Peeking returns at once, where a blocking read on a silent child would keep the deadline
    // from being tested.
    if (!PeekNamedPipe(outRead, nullptr, 0, nullptr, &available, nullptr)) break;  // ended, all read
    if (available) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(outRead, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || !got) break;
      split.Feed(buffer, got, [&](const std::string& kind, const std::string& value) {
        deadline = Clock::now() + limit;
        if (kind == "crash") crash = value;
        line(kind, value);
      });
      continue;
    }
    if (timeoutSeconds && Clock::now() >= deadline) {
      TerminateProcess(process.hProcess, 1);
      end.timedOut = true;
      break;
    }
    // Pauses for up to 5 ms instead of spinning, and less if the child ends.
    WaitForSingleObject(process.hProcess, 5);
  }
  CloseHandle(outRead);
  // The exit code is final only once the process has ended, and a terminated child may take a
  // moment to do so.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // The exit code 1 came from the termination above, so it is not reported as the module's doing.
  if (end.timedOut) return end;
  // The crash line comes first because it also tells the place and the call, which an exit code
  // cannot.
  if (!crash.empty()) {
    end.death = crash;
  } else if (code >= 0xC0000000u) {
    end.death = "exception " + ExceptionText(code);
  } else if (code != 0) {
    end.death = "the module ended the process with exit code " + std::to_string(code);
  }
  return end;
}

#else

namespace {

// sigabbrev_np gives "SEGV" without the prefix, and null for a number it has no name for.
std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// The handler's own stack: after a stack overflow the normal one has no room left to run it.
alignas(16) char g_signalStack[64 * 1024];

void ReportCrash(int signal, siginfo_t*, void* context) {
  char where[400] = "";
#if defined(__x86_64__)
  // Where the fault is; an abort is raised from the C library, not there.
  void* pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  Dl_info found;
  if (signal != SIGABRT && dladdr(pc, &found) && found.dli_fname) {
    std::snprintf(where, sizeof where, " at %s+0x%lX", BaseName(found.dli_fname),
                  static_cast<unsigned long>(static_cast<char*>(pc) - static_cast<char*>(found.dli_fbase)));
  }
#else
  (void)context;
#endif
  const char* abbreviation = sigabbrev_np(signal);
  char line[800];
  // g_call is read as it stands, so this names the call noted last, or nothing when the note is
  // empty.
  const int n = std::snprintf(line, sizeof line, "@qca-crash the module crashed: SIG%s%s%s%s\n",
                              abbreviation ? abbreviation : "?", where, g_call[0] ? " in " : "", g_call);
  // A plain write, as stdio and iostreams may not be used in a signal handler. The result is
  // tested only to be ignored, since the process is ending.
  if (write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) < 0) {
  }
  ::signal(signal, SIG_DFL);
  // Raised again under the default action, so that the process really dies of the signal and the
  // parent sees that in its status. The signal is blocked while its handler runs, so it takes
  // effect on return.
  raise(signal);
}

}  // namespace

void InstallCrashReporter(const std::filesystem::path& module) {
  CopyInto(g_moduleName, sizeof g_moduleName, module.filename().string());
  stack_t stack{};
  stack.ss_sp = g_signalStack;
  stack.ss_size = sizeof g_signalStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &ReportCrash;
  // SA_ONSTACK selects the stack set above. SA_RESETHAND restores the default action on entry, so
  // a second fault of the same kind ends the process instead of coming back here.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
}

ChildEnd RunInChild(const ChildRequest& request, int timeoutSeconds,
                    const std::function<void(const std::string&, const std::string&)>& line) {
  ChildEnd end;
  // A child that dies before it reads its request must not end us.
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  // Close-on-exec keeps all four ends out of the child; the copies made by dup2 on its stdin and
  // stdout do not carry the flag and stay open.
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    end.started = "no pipe to a child process";
    return end;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    end.started = "no pipe to a child process";
    return end;
  }
  std::error_code failed;
  // If the link cannot be read, the path is empty, and the spawn below fails and is reported.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", failed).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::string option = kChildOption;
  char* argv[] = {const_cast<char*>(exe.c_str()), option.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once the parent has closed its copy of the child's write end, the child's exit brings end of
  // file to the loop below.
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    end.started = "cannot start " + exe + ": " + std::strerror(spawned);
    return end;
  }
  const std::string text = RequestText(request);
  if (write(toChild[1], text.data(), text.size()) < 0) {
  }
  close(toChild[1]);

  std::string crash;
  LineSplitter split;
  const auto limit = std::chrono::seconds(timeoutSeconds);
  auto deadline = Clock::now() + limit;
  for (;;) {
    // -1 lets poll wait without limit, for a timeout of 0.
    int wait = -1;
    if (timeoutSeconds) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        kill(pid, SIGKILL);
        end.timedOut = true;
        break;
      }
      // Waits at most a second at a time: with 2500 ms left and a silent child, 1000, 1000 and
      // 500.
      wait = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollfd readable{fromChild[0], POLLIN, 0};
    const int ready = poll(&readable, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char buffer[4096];
    const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file, which follows once the buffered output has been read, so a crash line
    // written just before death is not missed.
    if (got <= 0) break;
    split.Feed(buffer, static_cast<std::size_t>(got), [&](const std::string& kind, const std::string& value) {
      deadline = Clock::now() + limit;
      if (kind == "crash") crash = value;
      line(kind, value);
    });
  }
  close(fromChild[0]);
  int status = 0;
  // Collects the child in every case, a killed one too, which would otherwise stay behind as a
  // zombie; an interrupted wait is tried again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (end.timedOut) return end;
  if (!crash.empty()) {
    end.death = crash;
  } else if (WIFSIGNALED(status)) {
    end.death = "the module crashed: " + SignalName(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    end.death = "the module ended the process with exit code " + std::to_string(WEXITSTATUS(status));
  }
  return end;
}

#endif

}  // namespace inspect
