// The object model every handed-out object shares, seen on the iterator.
#include "tests/support/module_session.h"

namespace {

using namespace brisa;
using testing_support::ModuleTest;

constexpr Guid kOtherId{0xD689F0B4, 0x5AB3, 0x48A8, {0xAC, 0x75, 0x3A, 0x27, 0xF8, 0x18, 0x5F, 0x0C}};
// Differs from the iterator's id in the last byte only.
constexpr Guid kNearId{0xD26ECE35, 0x11C5, 0x42F6, {0x97, 0xD9, 0x93, 0x04, 0x58, 0xFF, 0x21, 0xED}};

class ObjectBaseTest : public ModuleTest {};

TEST_F(ObjectBaseTest, LastReleaseDestroysAndGivesTheBlockBackOnce) {
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  const auto before = host_->memory().stats();
  EXPECT_EQ(iterator->AddRef(), 2u);
  EXPECT_EQ(iterator->Release(), 1u);
  EXPECT_EQ(host_->memory().stats().frees, before.frees);
  EXPECT_EQ(iterator->Release(), 0u);
  const auto after = host_->memory().stats();
  EXPECT_EQ(after.frees, before.frees + before.liveBlocks);  // the iterator and its names
  EXPECT_EQ(after.liveBlocks, 0u);
  EXPECT_EQ(after.unknownFrees, 0u);
  EXPECT_EQ(host_->providerReferences(), 1u);  // the binding's only
  EXPECT_EQ(host_->hostContextReferences(), 0u);
}

TEST_F(ObjectBaseTest, QueryInterfaceAnswersOwnAndBaseIdWithTheSameAddress) {
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  for (const Guid& id : {ICodecIterator::kInterfaceId, IHostUnknown::kInterfaceId}) {
    void* object = nullptr;
    EXPECT_EQ(iterator->QueryInterface(&id, &object), ResultOk);
    EXPECT_EQ(object, static_cast<void*>(iterator));
  }
  EXPECT_EQ(iterator->Release(), 2u);  // one reference added by each query
  EXPECT_EQ(iterator->Release(), 1u);
  EXPECT_EQ(iterator->Release(), 0u);
}

TEST_F(ObjectBaseTest, QueryInterfaceRefusesOtherIdsWithoutAReference) {
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  for (const Guid& id : {kOtherId, kNearId}) {
    void* object = testing_support::SentinelPointer<void>();
    EXPECT_EQ(iterator->QueryInterface(&id, &object), ResultNoInterface);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_TRUE(host_->reports().empty());
  EXPECT_EQ(iterator->Release(), 0u);
}

TEST_F(ObjectBaseTest, QueryInterfaceWithNullArgumentsIsRefused) {
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  void* object = testing_support::SentinelPointer<void>();
  EXPECT_EQ(iterator->QueryInterface(nullptr, &object), ResultInvalidPointer);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(iterator->QueryInterface(&ICodecIterator::kInterfaceId, nullptr), ResultInvalidPointer);
  EXPECT_EQ(iterator->Release(), 0u);
}

}  // namespace
