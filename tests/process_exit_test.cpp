// A host process that ends with the module still loaded and bound: the
// module's detach then comes while the process is going away, with the
// loader lock held and the host's objects perhaps destroyed, and must call
// nothing. The test runs itself again as a child process that binds the
// module, keeps an iterator and ends; the child's host writes every call it
// gets from then on to its standard output, which the parent reads.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;

constexpr wchar_t kChildVariable[] = L"BRISA_PROCESS_EXIT_CHILD";
constexpr int kChildExitCode = 7;

void WriteOut(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The child: binds the module, keeps what it made and ends the process
// through exit(), as a host's main returning would.
TEST(ProcessExit, Child) {
  if (!GetEnvironmentVariableW(kChildVariable, nullptr, 0)) GTEST_SKIP() << "run by ProcessExit.NoHostCallDuringDetach";
  // Neither is ever destroyed: the module stays loaded, the host answers.
  auto* host = new devhost::DevHost;
  host->settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
  std::string error;
  devhost::LoadedModule* module = devhost::LoadedModule::Load(testing_support::ModulePath(), &error).release();
  ASSERT_NE(module, nullptr) << error;
  ICodecIterator* iterator = nullptr;
  ASSERT_EQ(module->entry()(&iterator, host->provider(), host->hostContext()), ResultOk);
  host->beforeCall = [](const devhost::HostCall& call) { WriteOut("host call during exit: " + Text(call) + "\n"); };
  WriteOut("ending\n");
  std::exit(kChildExitCode);
}

TEST(ProcessExit, NoHostCallDuringDetach) {
  const testing_support::ChildRun child =
      testing_support::RunThisProgramAsChild(L"ProcessExit.Child", kChildVariable, /*errorsToo=*/false);
  ASSERT_TRUE(child.started) << GetLastError();
  const std::string& output = child.output;
  ASSERT_TRUE(child.ended) << "the child did not end within 60 s of closing its output";
  EXPECT_EQ(child.exitCode, static_cast<DWORD>(kChildExitCode)) << output;
  EXPECT_NE(output.find("ending\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("host call during exit"), std::string::npos) << output;
}

}  // namespace
