// The strict Windows test host's own checks, each shown failing on a chain
// broken on purpose in this program: a record off the stack, one not
// aligned, one whose handler is on the stack, a chain that does not end with
// the thread's final record, a record below the stack pointer, a frame left
// linked. A sound chain and an exception dispatched through it find nothing.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#include <string>

#include "devhost/loaded_module.h"
#include "devhost/strict_windows.h"
#include "tests/support/module_session.h"

namespace {

constexpr DWORD kProbe = 0xE0000001;  // raised and resumed by this test alone

EXCEPTION_REGISTRATION_RECORD* Head() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
void SetHead(EXCEPTION_REGISTRATION_RECORD* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

EXCEPTION_DISPOSITION NTAPI Decline(EXCEPTION_RECORD*, void*, CONTEXT*, void*) { return ExceptionContinueSearch; }

// Resumes the probe before any frame handler runs, so that a broken chain is
// only looked at, never walked. Called after the strict host's handler.
LONG CALLBACK ResumeProbe(EXCEPTION_POINTERS* exception) {
  return exception->ExceptionRecord->ExceptionCode == kProbe ? EXCEPTION_CONTINUE_EXECUTION
                                                             : EXCEPTION_CONTINUE_SEARCH;
}

void RaiseProbe() { RaiseException(kProbe, 0, 0, nullptr); }

class StrictWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = devhost::LoadedModule::Load(testing_support::ModulePath(), &error);
    ASSERT_NE(module_, nullptr) << error;
    strict_ = std::make_unique<devhost::StrictWindows>(module_->handle());
    resume_ = AddVectoredExceptionHandler(0, &ResumeProbe);
  }
  void TearDown() override {
    RemoveVectoredExceptionHandler(resume_);
    strict_.reset();
    module_.reset();
  }

  // Links `record` on top of the chain, raises the probe, unlinks it again.
  std::string ProbeWith(EXCEPTION_REGISTRATION_RECORD* record) {
    EXCEPTION_REGISTRATION_RECORD* const head = Head();
    record->Next = head;
    SetHead(record);
    RaiseProbe();
    SetHead(head);
    return strict_->ChainFindings();
  }

  std::unique_ptr<devhost::LoadedModule> module_;
  std::unique_ptr<devhost::StrictWindows> strict_;
  void* resume_ = nullptr;
};

TEST_F(StrictWindowsTest, ASoundChainFindsNothing) {
  EXCEPTION_REGISTRATION_RECORD record{nullptr, &Decline};
  EXPECT_EQ(ProbeWith(&record), "");
  EXPECT_EQ(strict_->Findings(), "");
}

TEST_F(StrictWindowsTest, ARecordOffTheStack) {
  static EXCEPTION_REGISTRATION_RECORD record{nullptr, &Decline};
  EXPECT_NE(ProbeWith(&record).find("lies outside the thread's stack"), std::string::npos);
}

TEST_F(StrictWindowsTest, ARecordNotAligned) {
  alignas(4) unsigned char bytes[2 * sizeof(EXCEPTION_REGISTRATION_RECORD)] = {};
  auto* record = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(bytes + 2);
  record->Handler = &Decline;
  EXPECT_NE(ProbeWith(record).find("is not 4-aligned"), std::string::npos);
}

TEST_F(StrictWindowsTest, AHandlerOnTheStack) {
  unsigned char code[16] = {};
  EXCEPTION_REGISTRATION_RECORD record{nullptr, reinterpret_cast<PEXCEPTION_ROUTINE>(code)};
  EXPECT_NE(ProbeWith(&record).find("has its handler on the stack"), std::string::npos);
}

TEST_F(StrictWindowsTest, AChainCutShortOfTheFinalRecord) {
  EXCEPTION_REGISTRATION_RECORD last{reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(~0u), &Decline};
  EXCEPTION_REGISTRATION_RECORD* const head = Head();
  SetHead(&last);
  RaiseProbe();
  SetHead(head);
  EXPECT_NE(strict_->ChainFindings().find("does not end with the thread's final record"), std::string::npos);
}

// Links a record in its own frame, `depth` frames of 4 KiB below the caller,
// and returns without unlinking it: the chain's head is then what it was.
[[gnu::noinline]] void LeaveARecordLinked(EXCEPTION_REGISTRATION_RECORD** head, int depth = 0) {
  volatile char room[4096];
  room[0] = 0;
  if (depth > 0) {
    LeaveARecordLinked(head, depth - 1);
    room[1] = room[0];
    return;
  }
  volatile EXCEPTION_REGISTRATION_RECORD record{nullptr, &Decline};
  record.Next = Head();
  SetHead(const_cast<EXCEPTION_REGISTRATION_RECORD*>(&record));
  *head = record.Next;
}

// Raised from shallower than the record's frame: the dispatch finds it below
// the stack pointer.
TEST_F(StrictWindowsTest, ARecordBelowTheStackPointerAndAFrameLeftLinked) {
  EXCEPTION_REGISTRATION_RECORD* head = nullptr;
  LeaveARecordLinked(&head, 4);
  RaiseProbe();
  const std::string found = strict_->ChainFindings();
  SetHead(head);
  EXPECT_NE(found.find("lies below the stack pointer"), std::string::npos) << found;
  EXPECT_NE(found.find("a frame stayed linked"), std::string::npos) << found;
}

TEST_F(StrictWindowsTest, AFrameLeftLinkedInsideHostExceptionLeft) {
  EXCEPTION_REGISTRATION_RECORD* head = nullptr;
  devhost::HostExceptionLeft([&] { LeaveARecordLinked(&head); });
  // HostExceptionLeft unlinked its own frame and with it the one left above.
  EXPECT_NE(strict_->ChainFindings().find("found when a body that called the module returned"), std::string::npos);
}

}  // namespace
