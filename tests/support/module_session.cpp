#include "tests/support/module_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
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
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work, done] {
    work();
    done->set_value();
  }).detach();
  if (ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
  std::fflush(stdout);
  std::fprintf(stderr, "FAILED: a second thread still waits after 10 s: a lock was left held\n");
  std::_Exit(1);
}

bool NarrowIsUtf8() {
#if defined(_WIN32)
  return GetACP() == CP_UTF8;
#else
  return true;
#endif
}

std::uint32_t AnsiCodePage() {
#if defined(_WIN32)
  return GetACP();
#else
  return 65001;
#endif
}

std::size_t CountCalls(const devhost::DevHost& host, const std::string& call) {
  const auto calls = host.calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace testing_support
