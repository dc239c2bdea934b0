#include "tests/support/module_session.h"

#include <algorithm>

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

std::size_t CountCalls(const devhost::DevHost& host, const std::string& call) {
  const auto calls = host.calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace testing_support
