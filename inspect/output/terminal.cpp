#include "inspect/output/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace inspect {

namespace {

#if defined(_WIN32)
// A console shows escapes as text until its VT processing is on; a handle
// that is no console (a pipe, a file, a terminal emulator's pipe) takes
// none that we know of.
// Wine's console accepts VT processing but still shows the escapes as text
// (Wine 8), so there no console takes them. Wine's ntdll says what it is.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool TakesEscapes(DWORD which) {
  if (RunsUnderWine()) return false;
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminalProcessing) || SetConsoleMode(handle, mode | kVirtualTerminalProcessing);
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
#else
bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
#endif

}  // namespace

TerminalUse UseOfTerminal(const TerminalFacts& facts) {
  const bool plainAsked = (facts.noColour && *facts.noColour) || (facts.term && std::string(facts.term) == "dumb");
  if (plainAsked) return {};
  return {facts.outIsTerminal && facts.outTakesEscapes, facts.errIsTerminal && facts.errTakesEscapes};
}

TerminalFacts ProcessTerminal() {
  TerminalFacts facts;
  facts.outIsTerminal = IsTerminal(stdout);
  facts.errIsTerminal = IsTerminal(stderr);
#if defined(_WIN32)
  facts.outTakesEscapes = facts.outIsTerminal && TakesEscapes(STD_OUTPUT_HANDLE);
  facts.errTakesEscapes = facts.errIsTerminal && TakesEscapes(STD_ERROR_HANDLE);
#else
  facts.outTakesEscapes = facts.outIsTerminal;
  facts.errTakesEscapes = facts.errIsTerminal;
#endif
  facts.noColour = std::getenv("NO_COLOR");
  facts.term = std::getenv("TERM");
  return facts;
}

int TerminalWidth() {
  int columns = 0;
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    columns = info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  winsize size{};
  if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0) columns = size.ws_col;
#endif
  if (columns <= 0) {
    const char* given = std::getenv("COLUMNS");
    if (given && *given && std::string(given).find_first_not_of("0123456789") == std::string::npos &&
        std::string(given).size() < 5) {
      columns = std::atoi(given);
    }
  }
  return columns >= 20 ? columns : 80;
}

}  // namespace inspect
