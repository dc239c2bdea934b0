// The Windows-strict test host: where Wine is more lenient than Windows on
// the module's exception paths, it makes Wine behave as Windows does, and it
// counts what Wine would let pass silently.
//
//   devhost::StrictWindows strict(module->handle());  // after the load
//   ... calls into the module ...
//   module->Unload();
//   EXPECT_EQ(strict.Findings(), "");
//
// While one lives:
// - The module's RtlUnwind import points at a wrapper that calls the real one
//   and returns with EBX, ESI, EDI, ECX and EDX zero, as Windows' x86
//   RtlUnwind does (Wine keeps them): code after it may rely on EBP and ESP
//   only.
// - A vectored handler checks the thread's exception chain (FS:[0]) at every
//   dispatch, as Windows' overwrite protection does: every record within the
//   thread's stack and 4-aligned, no handler on the stack, the chain ending at
//   0xFFFFFFFF with the thread's final record. It also finds a record below
//   the stack pointer, whose function has returned. And it checks each
//   record's handler as Windows' dispatcher does before it calls one: a
//   handler in an image marked NO_SEH, or in an image with a SafeSEH table
//   that does not list it, would end the process on Windows (Wine checks
//   neither).
// - A frame left linked after its function returned is found where the module
//   gives control back: when a body run by HostExceptionLeft or
//   StructuredExceptionLeft returns (devhost/host_raise.h), and when
//   Findings is asked from the scope that made this host.
// - The module's four critical-section imports are counted: every section
//   initialised must be deleted, once, and every Enter matched by a Leave.
// - An exception nothing handles ends the process with exit code 3 (under
//   Wine a crash inside an exception handler ended it with 0).
//
// Only one at a time. The imports stay patched until the module is unloaded,
// which takes their table with it; the wrappers keep working afterwards.
// Windows only.
#pragma once

#if defined(_WIN32)

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

class StrictWindows {
 public:
  explicit StrictWindows(void* module);
  ~StrictWindows();
  StrictWindows(const StrictWindows&) = delete;
  StrictWindows& operator=(const StrictWindows&) = delete;

  // Everything found so far, "" when nothing: ChainFindings and
  // SectionFindings.
  std::string Findings() const;

  // Broken chains seen at a dispatch and frames left linked, and an import
  // the host could not wrap: what must hold at every point, even where a
  // raising host call leaves things taken. Ask it from the scope that made
  // this host.
  std::string ChainFindings() const;

  // Sections not deleted, deleted twice or while entered, left entered, or
  // left without being entered. Ask it once the module has given back what it
  // holds, after its unload.
  std::string SectionFindings() const;

  // Calls of the wrapped RtlUnwind so far: a strict run that expects caught
  // exceptions can see that the wrapper was in their way.
  std::uint64_t unwinds() const;
  // Sections initialised so far.
  std::uint64_t sectionsInitialised() const;
  // EnterCriticalSection calls so far.
  std::uint64_t sectionsEntered() const;

 private:
  void* handler_;
  void* previousFilter_;
  const void* chainHead_;
};

// Makes the module's `n`th EnterCriticalSection from now on (from 1) raise
// EXCEPTION_POSSIBLE_DEADLOCK in place of entering, as it does when its wait
// times out; 0 for none.
void RaiseAtEnter(std::uint64_t n);

// For the development host's own frames: a frame found still linked where
// the module gave control back. Recorded while a StrictWindows lives.
void ReportFrameLeftLinked(const char* where);

}  // namespace devhost

#endif
