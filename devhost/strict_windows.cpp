#include "devhost/strict_windows.h"

#if defined(_WIN32)

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "devhost/import_patch.h"
#include "devhost/mapped_image.h"

// What the RtlUnwind wrapper calls: the real one, the same for every load.
extern "C" {
[[gnu::used]] void* brisaStrictRealRtlUnwind = nullptr;
[[gnu::used]] volatile std::uint32_t brisaStrictUnwinds = 0;
}

namespace devhost {

namespace {

constexpr const char* kKernel32 = "KERNEL32.dll";

// RtlUnwind(TargetFrame, TargetIp, ExceptionRecord, ReturnValue), stdcall:
// the real one is called with the same four arguments, and the registers
// Windows' own leaves zero are zeroed on the way back. EBP is this frame's.
extern "C" [[gnu::naked]] void WINAPI StrictRtlUnwind(void*, void*, void*, void*) {
  asm("pushl %ebp\n\t"
      "movl %esp, %ebp\n\t"
      "lock incl _brisaStrictUnwinds\n\t"
      "pushl 20(%ebp)\n\t"
      "pushl 16(%ebp)\n\t"
      "pushl 12(%ebp)\n\t"
      "pushl 8(%ebp)\n\t"
      "call *_brisaStrictRealRtlUnwind\n\t"
      "xorl %ebx, %ebx\n\t"
      "xorl %esi, %esi\n\t"
      "xorl %edi, %edi\n\t"
      "xorl %ecx, %ecx\n\t"
      "xorl %edx, %edx\n\t"
      "popl %ebp\n\t"
      "ret $16");
}

// --- What was found ----------------------------------------------------------

struct Section {
  bool live = false;
  std::int64_t entered = 0;  // Enter calls not yet matched by a Leave
};

struct State {
  std::mutex mutex;
  bool active = false;
  std::vector<std::string> chain;     // broken chains and frames left linked
  std::vector<std::string> sections;  // misuse of a section as it happened
  std::map<const void*, Section> live;
  std::uint64_t initialised = 0;
  std::uint64_t entries = 0;
  const void* finalHandler = nullptr;
};

State& TheState() {
  static State state;
  return state;
}

constexpr std::size_t kMaxKept = 20;

void Record(std::vector<std::string>& list, std::string what) {
  // Printed at once too: a broken chain may crash the dispatch that follows.
  if (list.size() >= kMaxKept) return;
  std::fprintf(stderr, "strict host: %s\n", what.c_str());
  list.push_back(std::move(what));
}

std::string Hex(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// --- The critical sections ---------------------------------------------------

using SectionFunction = void(WINAPI*)(LPCRITICAL_SECTION);
SectionFunction realInitialize, realDelete, realEnter, realLeave;
using UnwindFunction = void(WINAPI*)(void*, void*, void*, void*);
UnwindFunction realRtlUnwind;

void WINAPI CountedInitialize(LPCRITICAL_SECTION section) {
  realInitialize(section);
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  ++s.initialised;
  Section& known = s.live[section];
  if (known.live) Record(s.sections, "section " + Hex(section) + " initialised again before its deletion");
  known = Section{true, 0};
}

void WINAPI CountedDelete(LPCRITICAL_SECTION section) {
  {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto known = s.live.find(section);
    if (known == s.live.end() || !known->second.live) {
      Record(s.sections, "section " + Hex(section) + " deleted but not initialised (or deleted twice)");
    } else {
      if (known->second.entered != 0) Record(s.sections, "section " + Hex(section) + " deleted while entered");
      s.live.erase(known);
    }
  }
  realDelete(section);
}

// What EnterCriticalSection raises when its wait times out.
constexpr DWORD kPossibleDeadlock = 0xC0000194;

// The Enter that raises in place of entering, counted from 1; 0 for none.
std::atomic<std::uint64_t> enters{0};
std::atomic<std::uint64_t> raisingEnter{0};

void WINAPI CountedEnter(LPCRITICAL_SECTION section) {
  // As EnterCriticalSection raises when its wait times out: the section is
  // not entered then.
  if (const std::uint64_t at = raisingEnter.load(); at && ++enters == at) {
    RaiseException(kPossibleDeadlock, 0, 0, nullptr);
  }
  realEnter(section);
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  const auto known = s.live.find(section);
  if (known == s.live.end()) {
    Record(s.sections, "section " + Hex(section) + " entered but not initialised");
    return;
  }
  ++s.entries;
  ++known->second.entered;
}

void WINAPI CountedLeave(LPCRITICAL_SECTION section) {
  {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto known = s.live.find(section);
    if (known == s.live.end() || known->second.entered == 0) {
      Record(s.sections, "section " + Hex(section) + " left but not entered");
    } else {
      --known->second.entered;
    }
  }
  realLeave(section);
}

// Points one import at its wrapper; the real function is kept once: a module
// loaded again (or a second reference to it) finds the wrapper there already.
template <class Function>
void Wrap(HMODULE module, const char* name, Function wrapper, Function& real) {
  void* previous = PatchImport(module, kKernel32, name, reinterpret_cast<void*>(wrapper));
  if (!previous) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.mutex);
    Record(s.chain, std::string("the module imports no ") + name + " from " + kKernel32 + ": it stays unchecked");
  }
  if (previous && previous != reinterpret_cast<void*>(wrapper)) real = reinterpret_cast<Function>(previous);
}

// --- The exception chain -----------------------------------------------------

// The thread's information block, which FS:[0x18] points at.
const NT_TIB* Tib() {
  const NT_TIB* tib;
  asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
  return tib;
}

const EXCEPTION_REGISTRATION_RECORD* const kChainEnd = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(~0u);

// The handler of the thread's last record: the system's final handler, the
// same on every thread.
const void* FinalHandler() {
  const EXCEPTION_REGISTRATION_RECORD* last = nullptr;
  for (auto* r = Tib()->ExceptionList; r != kChainEnd && r; r = r->Next) last = r;
  return last ? reinterpret_cast<const void*>(last->Handler) : nullptr;
}

// The base address of the image that holds `address`, or null.
const std::uint8_t* ImageOf(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (!VirtualQuery(address, &info, sizeof info) || info.Type != MEM_IMAGE) return nullptr;
  return static_cast<const std::uint8_t*>(info.AllocationBase);
}

std::string ImageName(const std::uint8_t* base) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(reinterpret_cast<HMODULE>(const_cast<std::uint8_t*>(base)), path, sizeof path);
  const std::string full = path;
  return full.substr(full.find_last_of("\\/") + 1);
}

// Why Windows' dispatcher would refuse to call `handler`, as it checks before
// every handler of an image: none at all in an image marked NO_SEH; in an
// image whose load configuration has a SafeSEH table (Size and data
// directory 10 reaching SEHandlerCount, SEHandlerTable set), only those the
// table lists. An image without a table is not checked, nor is memory
// outside any image here. "" when it would call it.
std::string SafeSehFault(const void* handler) {
  const MappedImage image = Mapped(ImageOf(handler));
  if (!image.nt) return "";
  const std::uint32_t rva = image.Rva(handler);
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%X", static_cast<unsigned>(rva));
  const std::string which = "its handler " + Hex(handler) + " (" + ImageName(image.base) + offset + ")";
  if (image.nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH) {
    return which + " lies in an image marked NO_SEH";
  }
  const std::uint32_t* count = image.Field(kSeHandlerCount);
  if (!count || !*image.Field(kSeHandlerTable)) return "";
  const auto* table = reinterpret_cast<const std::uint32_t*>(*image.Field(kSeHandlerTable));
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (table[i] == rva) return "";
  }
  return which + " is not in its image's SafeSEH table (" + std::to_string(*count) + " handlers)";
}

// What Windows would refuse in the chain, and a record below the stack
// pointer; "" for a sound chain.
std::string ChainFault(std::uintptr_t stackPointer, const void* finalHandler) {
  const NT_TIB* tib = Tib();
  const auto low = reinterpret_cast<std::uintptr_t>(tib->StackLimit);
  const auto high = reinterpret_cast<std::uintptr_t>(tib->StackBase);
  const EXCEPTION_REGISTRATION_RECORD* last = nullptr;
  std::size_t records = 0;
  for (auto* r = tib->ExceptionList; r != kChainEnd; r = r->Next) {
    const auto at = reinterpret_cast<std::uintptr_t>(r);
    const std::string which = "record " + std::to_string(records) + " at " + Hex(r);
    if (at < low || at + sizeof *r > high) return which + " lies outside the thread's stack";
    if (at % 4 != 0) return which + " is not 4-aligned";
    if (at < stackPointer) return which + " lies below the stack pointer: its function has returned";
    const auto handler = reinterpret_cast<std::uintptr_t>(r->Handler);
    if (handler >= low && handler < high) return which + " has its handler on the stack";
    if (std::string refused = SafeSehFault(reinterpret_cast<const void*>(r->Handler)); !refused.empty()) {
      return which + ": " + refused;
    }
    if (++records > 100000) return "the chain does not end";
    last = r;
  }
  if (!last || reinterpret_cast<const void*>(last->Handler) != finalHandler) {
    return "the chain does not end with the thread's final record";
  }
  return "";
}

LONG CALLBACK CheckChainAtDispatch(EXCEPTION_POINTERS* exception) {
  State& s = TheState();
  const void* finalHandler;
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    if (!s.active) return EXCEPTION_CONTINUE_SEARCH;
    finalHandler = s.finalHandler;
  }
  const std::string fault = ChainFault(exception->ContextRecord->Esp, finalHandler);
  if (!fault.empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", exception->ExceptionRecord->ExceptionCode);
    std::lock_guard<std::mutex> hold(s.mutex);
    Record(s.chain, std::string("exception ") + code + " dispatched through a broken chain: " + fault);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// An exception nothing handles ends the process here with exit code 3, as
// it would end a host on Windows: under Wine an access violation inside the
// dispatch of another exception (a handler's) ended the test program with
// exit code 0, which CTest counts as passed.
LONG WINAPI EndTheProcess(EXCEPTION_POINTERS* exception) {
  std::fprintf(stderr, "strict host: unhandled exception 0x%08lX at %p: the process ends\n",
               exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

StrictWindows::StrictWindows(void* module) : handler_(nullptr), previousFilter_(nullptr), chainHead_(Tib()->ExceptionList) {
  auto* image = static_cast<HMODULE>(module);
  State& s = TheState();
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    s.active = true;
    s.chain.clear();
    s.sections.clear();
    s.live.clear();
    s.initialised = 0;
    s.finalHandler = FinalHandler();
  }
  Wrap(image, "RtlUnwind", &StrictRtlUnwind, realRtlUnwind);
  brisaStrictRealRtlUnwind = reinterpret_cast<void*>(realRtlUnwind);
  Wrap(image, "InitializeCriticalSection", &CountedInitialize, realInitialize);
  Wrap(image, "DeleteCriticalSection", &CountedDelete, realDelete);
  Wrap(image, "EnterCriticalSection", &CountedEnter, realEnter);
  Wrap(image, "LeaveCriticalSection", &CountedLeave, realLeave);
  brisaStrictUnwinds = 0;
  handler_ = AddVectoredExceptionHandler(1, &CheckChainAtDispatch);
  previousFilter_ = reinterpret_cast<void*>(SetUnhandledExceptionFilter(&EndTheProcess));
}

StrictWindows::~StrictWindows() {
  SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(previousFilter_));
  if (handler_) RemoveVectoredExceptionHandler(handler_);
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.active = false;
}

std::string StrictWindows::ChainFindings() const {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::vector<std::string> found = s.chain;
  if (Tib()->ExceptionList != chainHead_) {
    found.push_back("the exception chain's head is " + Hex(Tib()->ExceptionList) + ", not " + Hex(chainHead_) +
                    " as when the strict host began: a frame stayed linked after its function returned");
  }
  return Joined(found);
}

std::string StrictWindows::SectionFindings() const {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::vector<std::string> lines = s.sections;
  std::size_t undeleted = 0, entered = 0;
  for (const auto& [section, state] : s.live) {
    undeleted += state.live;
    entered += state.entered != 0;
  }
  if (undeleted) {
    lines.push_back(std::to_string(undeleted) + " of " + std::to_string(s.initialised) +
                    " critical sections initialised and not deleted");
  }
  if (entered) lines.push_back(std::to_string(entered) + " critical sections entered and not left");
  return Joined(lines);
}

std::string StrictWindows::Findings() const {
  const std::string chain = ChainFindings();
  const std::string sections = SectionFindings();
  return chain + (chain.empty() || sections.empty() ? "" : "; ") + sections;
}

std::uint64_t StrictWindows::unwinds() const { return brisaStrictUnwinds; }

std::uint64_t StrictWindows::sectionsInitialised() const {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.initialised;
}

std::uint64_t StrictWindows::sectionsEntered() const {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.entries;
}

void ReportFrameLeftLinked(const char* where) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (s.active) Record(s.chain, std::string("a frame stayed linked after its function returned, found ") + where);
}

void RaiseAtEnter(std::uint64_t n) {
  enters = 0;
  raisingEnter = n;
}

}  // namespace devhost

#endif
