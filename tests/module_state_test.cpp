// The module-wide memory operations, with the module's code linked in.
#include <gtest/gtest.h>

#include "devhost/dev_host.h"
#include "module/entry.h"
#include "module/module_state.h"

namespace {

using namespace brisa;

TEST(ModuleState, UnboundMemoryCallsNothing) {
  devhost::DevHost host;
  EXPECT_EQ(ModuleAllocate(16), nullptr);
  ModuleFree(nullptr);
  ModuleFree(reinterpret_cast<void*>(0x1000));
  ModuleUnload();
  EXPECT_TRUE(host.calls().empty());
}

TEST(ModuleState, BoundMemoryComesFromTheSuiteUntilUnload) {
  devhost::DevHost host;
  ICodecIterator* iterator = nullptr;
  ASSERT_EQ(QGetCodecIterator(&iterator, host.provider(), host.hostContext()), ResultOk);
  iterator->Release();

  void* block = ModuleAllocate(24);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(host.memory().stats().liveBytes, 24u);
  host.ClearCalls();
  ModuleFree(nullptr);
  EXPECT_TRUE(host.calls().empty());
  ModuleFree(block);
  EXPECT_EQ(host.memory().stats().liveBlocks, 0u);

  ModuleUnload();
  EXPECT_EQ(ModuleMemorySuite, nullptr);
  EXPECT_EQ(ModuleProvider, nullptr);
  host.ClearCalls();
  EXPECT_EQ(ModuleAllocate(24), nullptr);
  EXPECT_TRUE(host.calls().empty());
  std::string why;
  EXPECT_TRUE(host.AllGivenBack(&why)) << why;
}

// The development host's contract checks, on which every test's "all given
// back" rests: an argument the contract fixes, given otherwise, is reported.
TEST(ModuleState, HostReportsAnAllocationWithFlags) {
  devhost::DevHost host;
  ICodecIterator* iterator = nullptr;
  ASSERT_EQ(QGetCodecIterator(&iterator, host.provider(), host.hostContext()), ResultOk);
  iterator->Release();
  ModuleFree(ModuleMemorySuite->Allocate(8, 1));
  ModuleUnload();
  std::string why;
  EXPECT_FALSE(host.AllGivenBack(&why));
  EXPECT_NE(why.find("Memory.Allocate with flags 1"), std::string::npos) << why;
}

// The sizes the module asks for when a host hands it a length: the last that
// fits in 32 bits, and none past it.
TEST(ModuleState, BlockSizesStopAt32Bits) {
  struct Case {
    std::uint64_t count;
    std::uint32_t unitSize;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {0, 2, 0},
      {0x7FFFFFFF, 2, 0xFFFFFFFE},
      {0x80000000, 2, 0},
      {0xFFFFFFFF, 1, 0xFFFFFFFF},
      {0x100000000, 1, 0},
      {0x55555555, 3, 0xFFFFFFFF},
      {0x55555556, 3, 0},
      {0xFFFFFFFFFFFFFFFF, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(BlockSize(c.count, c.unitSize), c.bytes) << c.count << " x " << c.unitSize;
}

}  // namespace
