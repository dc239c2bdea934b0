// The strict Windows test host's own checks, each shown failing on a chain
// broken on purpose in this program: a record off the stack, one not
// aligned, one whose handler is on the stack, a chain that does not end with
// the thread's final record, a record below the stack pointer, a frame left
// linked, a handler of the module that its SafeSEH table does not list or
// that lies in an image marked NO_SEH. A sound chain and an exception
// dispatched through it find nothing.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devhost/host_raise.h"
#include "devhost/loaded_module.h"
#include "devhost/mapped_image.h"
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

// The loaded module's headers and its SafeSEH table as the loader maps them:
// what Windows' dispatcher reads. `handlers` is null without a table.
struct SafeSehTable {
  std::uint8_t* base;
  IMAGE_NT_HEADERS32* nt;
  std::uint32_t* handlers;  // the table's RVAs
  std::uint32_t* count;     // SEHandlerCount in the load configuration
};

SafeSehTable TableOf(void* module) {
  const devhost::MappedImage image = devhost::Mapped(module);
  std::uint32_t* count = image.Field(devhost::kSeHandlerCount);
  if (!count) return {image.base, image.nt, nullptr, nullptr};
  return {image.base, image.nt, reinterpret_cast<std::uint32_t*>(*image.Field(devhost::kSeHandlerTable)), count};
}

// Writes `bytes` bytes at `at` in the mapped image, the pages' protection as
// it was afterwards.
void Patch(void* at, const void* from, std::size_t bytes) {
  DWORD was = 0;
  ASSERT_TRUE(VirtualProtect(at, bytes, PAGE_READWRITE, &was));
  std::memcpy(at, from, bytes);
  VirtualProtect(at, bytes, was, &was);
}

// While it lives, the module's table lacks handler `index`, as if the list
// the linker builds it from had left it out.
class HandlerLeftOut {
 public:
  HandlerLeftOut(const SafeSehTable& image, std::uint32_t index)
      : image_(image), kept_(image.handlers, image.handlers + *image.count) {
    std::vector<std::uint32_t> shorter = kept_;
    shorter.erase(shorter.begin() + index);
    shorter.push_back(0);
    Patch(image_.handlers, shorter.data(), shorter.size() * sizeof(std::uint32_t));
    const std::uint32_t count = *image_.count - 1;
    Patch(image_.count, &count, sizeof count);
  }
  ~HandlerLeftOut() {
    Patch(image_.handlers, kept_.data(), kept_.size() * sizeof(std::uint32_t));
    const auto count = static_cast<std::uint32_t>(kept_.size());
    Patch(image_.count, &count, sizeof count);
  }
  HandlerLeftOut(const HandlerLeftOut&) = delete;
  HandlerLeftOut& operator=(const HandlerLeftOut&) = delete;

 private:
  SafeSehTable image_;
  std::vector<std::uint32_t> kept_;
};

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

// Each handler the module's table lists passes; left out of the table, or in
// an image marked NO_SEH, it is refused as Windows refuses it.
TEST_F(StrictWindowsTest, AHandlerOfTheModuleOutsideItsSafeSehTable) {
  const SafeSehTable image = TableOf(module_->handle());
  ASSERT_NE(image.handlers, nullptr) << "the module has no SafeSEH table";
  ASSERT_GE(*image.count, 2u);
  for (std::uint32_t i = 0; i < *image.count; ++i) {
    EXCEPTION_REGISTRATION_RECORD record{nullptr, reinterpret_cast<PEXCEPTION_ROUTINE>(image.base + image.handlers[i])};
    EXPECT_EQ(ProbeWith(&record), "") << "handler " << i;
  }
  for (std::uint32_t i = 0; i < *image.count; ++i) {
    strict_.reset();
    strict_ = std::make_unique<devhost::StrictWindows>(module_->handle());
    EXCEPTION_REGISTRATION_RECORD record{nullptr, reinterpret_cast<PEXCEPTION_ROUTINE>(image.base + image.handlers[i])};
    HandlerLeftOut gap(image, i);
    EXPECT_NE(ProbeWith(&record).find("is not in its image's SafeSEH table"), std::string::npos) << "handler " << i;
  }
  strict_.reset();
  strict_ = std::make_unique<devhost::StrictWindows>(module_->handle());
  EXCEPTION_REGISTRATION_RECORD record{nullptr, reinterpret_cast<PEXCEPTION_ROUTINE>(image.base + image.handlers[0])};
  const WORD characteristics = image.nt->OptionalHeader.DllCharacteristics;
  const WORD noSeh = characteristics | IMAGE_DLLCHARACTERISTICS_NO_SEH;
  Patch(&image.nt->OptionalHeader.DllCharacteristics, &noSeh, sizeof noSeh);
  const std::string found = ProbeWith(&record);
  Patch(&image.nt->OptionalHeader.DllCharacteristics, &characteristics, sizeof characteristics);
  EXPECT_NE(found.find("lies in an image marked NO_SEH"), std::string::npos) << found;
}

// A host exception the module stops, raised inside the iterator's loading
// with the module's lock guard, clean-up and catching frames on the chain:
// sound with the table as built, refused at that dispatch with any one of
// its handlers left out.
class SafeSehSessionTest : public testing_support::ModuleTest {
 protected:
  SafeSehSessionTest() { strictWindows_ = true; }

  std::string RaiseInsideTheLoading() {
    host_->raiseWhen = [](const devhost::HostCall& call) {
      return call == devhost::HostCall{devhost::HostCallKind::HostInfoGetFolderPath, "buffer"};
    };
    brisa::ICodecIterator* iterator = nullptr;
    EXPECT_FALSE(devhost::HostExceptionLeft([&] { MakeIterator(&iterator); }));
    host_->raiseWhen = nullptr;
    if (iterator) iterator->Release();
    return strict_->ChainFindings();
  }
};

TEST_F(SafeSehSessionTest, AHandlerLeftOutOfTheTableFailsTheDispatchThatPassesIt) {
  EXPECT_EQ(RaiseInsideTheLoading(), "");
  const SafeSehTable image = TableOf(module_->handle());
  ASSERT_NE(image.handlers, nullptr) << "the module has no SafeSEH table";
  for (std::uint32_t i = 0; i < *image.count; ++i) {
    std::string found;
    {
      HandlerLeftOut gap(image, i);
      found = RaiseInsideTheLoading();
    }
    EXPECT_NE(found.find("is not in its image's SafeSEH table"), std::string::npos) << "handler " << i << ": " << found;
    strict_.reset();
    strict_.emplace(module_->handle());
  }
}

}  // namespace
