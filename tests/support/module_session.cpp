#include "tests/support/module_session.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/watchdog.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testing_support {

std::filesystem::path ModulePath() { return devhost::ProgramFolder() / "BrisACodec.qca"; }

void ModuleTest::SetUp() {
  host_->settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
  std::string error;
  module_ = devhost::LoadedModule::Load(ModulePath(), &error);
  ASSERT_NE(module_, nullptr) << error;
  entry_ = module_->entry();
}

void ModuleTest::TearDown() {
  if (module_) module_->Unload();
  module_.reset();
}

brisa::Result ModuleTest::MakeIterator(brisa::ICodecIterator** out) {
  return entry_(out, host_->provider(), host_->hostContext());
}

brisa::ICodecIterator* ModuleTest::MakeIterator() {
  brisa::ICodecIterator* iterator = nullptr;
  EXPECT_EQ(MakeIterator(&iterator), brisa::ResultOk);
  EXPECT_NE(iterator, nullptr);
  return iterator;
}

void RunOnAnotherThread(const std::function<void()>& work) {
  std::atomic<bool> ended{false};
  std::thread other([&] {
    work();
    ended = true;
  });
  WaitFor(ended, "a second thread still waits: a lock was left held");
  other.join();
}

bool NarrowIsUtf8() {
#if defined(_WIN32)
  return GetACP() == CP_UTF8;
#else
  return true;
#endif
}

std::filesystem::path TempPath(const std::string& name) {
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
#if defined(_WIN32)
  const auto process = GetCurrentProcessId();
#else
  const auto process = getpid();
#endif
  static const Folder folder{std::filesystem::temp_directory_path() / ("brisa-tests-" + std::to_string(process))};
  std::filesystem::create_directories(folder.path);
  return folder.path / name;
}

std::size_t CountCalls(const devhost::DevHost& host, const std::string& call) {
  const auto calls = host.calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace testing_support
