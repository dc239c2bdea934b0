#include "tests/support/module_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/watchdog.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testing_support {

std::filesystem::path ModulePath() {
  // Another build of the module, as a test run for it names it: "Os/BrisACodec.qca".
  if (const char* other = std::getenv("BRISA_TEST_MODULE"); other && *other) return devhost::ProgramFolder() / other;
  return devhost::ProgramFolder() / "BrisACodec.qca";
}

void ModuleTest::SetUp() {
  host_->settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
  std::string error;
  module_ = devhost::LoadedModule::Load(ModulePath(), &error);
  ASSERT_NE(module_, nullptr) << error;
  entry_ = module_->entry();
#if defined(_WIN32)
  if (strictWindows_) strict_.emplace(module_->handle());
#endif
}

void ModuleTest::TearDown() {
  if (module_) module_->Unload();
  module_.reset();
#if defined(_WIN32)
  if (strict_) {
    EXPECT_EQ(strict_->ChainFindings(), "");
  }
  strict_.reset();
#endif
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

namespace {

// The work handed to the second thread, and whether it ended.
std::atomic<const std::function<void()>*> pendingWork{nullptr};
std::atomic<bool> workEnded{false};

void ServeWork() {
  for (;;) {
    const std::function<void()>* work = pendingWork.exchange(nullptr, std::memory_order_acquire);
    if (!work) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    (*work)();
    workEnded.store(true, std::memory_order_release);
  }
}

}  // namespace

void RunOnAnotherThread(const std::function<void()>& work) {
  // One second thread for the program's life, started at the first call,
  // and a flag read every millisecond: under Wine a thread started for each
  // call now and then did not run within the 10 s (and a future's timed wait
  // could miss its wake-up), which read as a lock left held.
  static std::mutex oneAtATime;
  std::lock_guard<std::mutex> hold(oneAtATime);
  [[maybe_unused]] static const bool started = [] {
    std::thread(&ServeWork).detach();
    return true;
  }();
  workEnded.store(false, std::memory_order_relaxed);
  pendingWork.store(&work, std::memory_order_release);
  WaitFor(workEnded, "a second thread still waits: a lock was left held");
}

bool NarrowIsUtf8() { return AnsiCodePage() == 65001; }  // CP_UTF8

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

std::uint32_t AnsiCodePage() {
#if defined(_WIN32)
  return GetACP();
#else
  return 65001;
#endif
}

std::size_t CountCalls(const devhost::DevHost& host, const devhost::HostCall& call) {
  const auto calls = host.calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace testing_support
