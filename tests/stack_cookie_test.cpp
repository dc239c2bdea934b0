// The DLL's stack cookies as the loader and a smashed stack see them: the
// loader finds the cookie through the load configuration and gives it a new
// random value at every load; a function whose cookie was overwritten ends
// the process with the fast-fail code instead of returning.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>

#include "binimage/hardening_scan.h"
#include "devhost/loaded_module.h"
#include "devhost/mapped_image.h"
#include "tests/support/child_process.h"
#include "tests/support/module_session.h"

namespace {

constexpr std::uint32_t kDefaultCookie = 0xBB40E64E;  // what the file holds
constexpr DWORD kStackBufferOverrun = 0xC0000409;     // the fast-fail interrupt's code
constexpr ULONG_PTR kFastFailStackCookieCheckFailure = 2;  // why, the code it is given
constexpr wchar_t kChildVariable[] = L"BRISA_STACK_SMASH_CHILD";

// The cookie of a loaded module, through its load configuration in memory,
// as the loader finds it.
std::uint32_t LoadedCookie(HMODULE module) {
  const devhost::MappedImage image = devhost::Mapped(module);
  EXPECT_NE(image.loadConfig, nullptr) << "no load configuration";
  if (!image.loadConfig) return 0;
  EXPECT_EQ(image.size, image.directorySize);
  const std::uint32_t* cookie = image.Field(devhost::kSecurityCookie);
  EXPECT_NE(cookie, nullptr) << "a load configuration too short for the cookie";
  if (!cookie) return 0;
  const auto cookieAt = static_cast<std::uintptr_t>(*cookie);
  EXPECT_TRUE(image.Holds(reinterpret_cast<const void*>(cookieAt)) &&
              image.Holds(reinterpret_cast<const void*>(cookieAt + 3)))
      << "the cookie lies outside the image";
  return *reinterpret_cast<const std::uint32_t*>(cookieAt);
}

TEST(StackCookie, TheFileHoldsTheDefaultWhichTheLoaderReplacesAtEveryLoad) {
  const std::filesystem::path path = testing_support::ModulePath();
  std::string error;
  const std::optional<binimage::Bytes> file = binimage::ReadFileBytes(path, &error);
  ASSERT_TRUE(file) << error;
  const std::optional<binimage::PeHardening> hardening = binimage::ReadPeHardening(*file, &error);
  ASSERT_TRUE(hardening && hardening->loadConfig) << error;
  EXPECT_EQ(hardening->loadConfig->cookieValue, kDefaultCookie);

  std::uint32_t cookies[2] = {};
  for (std::uint32_t& cookie : cookies) {
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    cookie = LoadedCookie(module);
    FreeLibrary(module);
    ASSERT_EQ(GetModuleHandleW(path.wstring().c_str()), nullptr) << "still loaded";
  }
  EXPECT_NE(cookies[0], kDefaultCookie);
  EXPECT_NE(cookies[1], kDefaultCookie);
  EXPECT_NE(cookies[0], cookies[1]);
}

// The child: overruns a local array in the test module; reaching the line
// after the call would mean the module returned over a smashed stack.
TEST(StackCookie, Child) {
  if (!GetEnvironmentVariableW(kChildVariable, nullptr, 0)) GTEST_SKIP() << "run by StackCookie.SmashedStackEndsTheProcess";
  const std::filesystem::path path = devhost::ProgramFolder() / "stack_smash_module.qca";
  HMODULE module = LoadLibraryW(path.wstring().c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  using Overrun = int (*)(int);
  const auto overrun = reinterpret_cast<Overrun>(reinterpret_cast<void*>(GetProcAddress(module, "OverrunLocalArray")));
  ASSERT_NE(overrun, nullptr);
  EXPECT_EQ(overrun(4), 'x');  // within the array: returns
  std::printf("overrunning\n");
  std::fflush(stdout);
  overrun(64);
  std::printf("returned over a smashed stack\n");
  std::fflush(stdout);
}

// Run as its debugger, which alone sees why the process ended: no handler in
// it runs, but the system tells the debugger of the fast fail, a last-chance
// exception that cannot be continued, its one parameter the fast-fail code
// (what a crash report names).
TEST(StackCookie, SmashedStackEndsTheProcess) {
  const testing_support::ChildRun child =
      testing_support::RunThisProgramAsChild(L"StackCookie.Child", kChildVariable, /*errorsToo=*/true, /*debugged=*/true);
  const std::string& output = child.output;
  ASSERT_TRUE(child.started);
  EXPECT_TRUE(child.ended);
  EXPECT_EQ(child.exitCode, kStackBufferOverrun) << std::hex << child.exitCode << '\n' << output;
  EXPECT_NE(output.find("overrunning"), std::string::npos) << output;
  EXPECT_EQ(output.find("returned"), std::string::npos) << output;
  ASSERT_TRUE(child.unhandled) << "the debugger was told of no exception\n" << output;
  EXPECT_EQ(child.unhandled->code, kStackBufferOverrun) << std::hex << child.unhandled->code;
  EXPECT_EQ(child.unhandled->flags & EXCEPTION_NONCONTINUABLE, DWORD{EXCEPTION_NONCONTINUABLE});
  EXPECT_EQ(child.unhandled->parameters, std::vector<ULONG_PTR>{kFastFailStackCookieCheckFailure});
}

}  // namespace
