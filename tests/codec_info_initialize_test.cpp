// Initialize, which no host slot reaches: the module's code linked in.
#include <gtest/gtest.h>

#include "base/ref_counted.h"
#include "codec/codec_info.h"
#include "devhost/dev_host.h"
#include "module/entry.h"
#include "module/module_state.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;

// Builds codec infos directly with CreateObject and calls Initialize on them by hand, once without
// a provider and once twice on the same object. TearDown then checks that the host got back
// everything it gave out.
class InitializeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ICodecIterator* iterator = nullptr;  // binds the module's code to the host
    ASSERT_EQ(QGetCodecIterator(&iterator, host_.provider(), nullptr), ResultOk);
    iterator->Release();
  }
  void TearDown() override {
    // Unloading comes first, so that what the module gives back while unloading counts in the
    // check below.
    ModuleUnload();
    std::string why;
    EXPECT_TRUE(host_.AllGivenBack(&why)) << why;
  }
  devhost::DevHost host_;
};

TEST_F(InitializeTest, WithoutAProviderThereIsNothingToMake) {
  CodecInfo* info = CreateObject<CodecInfo>(nullptr, nullptr, "5 Kbps Voice", nullptr, 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Initialize(), ResultNotAvailable);
  // Starting from a sentinel shows that GetItemCollection itself writes the null, though it
  // answers ResultOk.
  IItemCollection* collection = testing_support::SentinelPointer<IItemCollection>();
  EXPECT_EQ(info->GetItemCollection(&collection), ResultOk);
  EXPECT_EQ(collection, nullptr);
  EXPECT_TRUE(host_.reports().empty());
  EXPECT_EQ(info->Release(), 0u);
}

TEST_F(InitializeTest, ASecondInitializeKeepsTheOneCollection) {
  CodecInfo* info = CreateObject<CodecInfo>(host_.provider(), host_.hostContext(), "5 Kbps Voice", nullptr, 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Initialize(), ResultOk);
  // This reference keeps the first collection alive across the second Initialize, so a replacement
  // could not reuse its address and pass as equal.
  IItemCollection* first = nullptr;
  info->GetItemCollection(&first);
  const auto blocks = host_.memory().stats().liveBlocks;
  EXPECT_EQ(info->Initialize(), ResultOk);
  IItemCollection* second = nullptr;
  info->GetItemCollection(&second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(host_.memory().stats().liveBlocks, blocks);
  // Each query added a reference; one kept here would let the collection outlive the codec info
  // and fail TearDown.
  first->Release();
  second->Release();
  EXPECT_EQ(info->Release(), 0u);
}

}  // namespace
