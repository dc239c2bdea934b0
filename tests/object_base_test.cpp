// The object model every handed-out object shares: the iterator, a codec
// info and an item collection, each through the built module.
#include "interfaces/icodec_info.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;
using testing_support::ModuleTest;
using testing_support::SentinelPointer;

// The last byte of `id` changed: a near miss.
Guid NearMiss(Guid id) {
  id.data4[7] ^= 1;
  return id;
}

struct ObjectKind {
  const char* name;
  Guid id;
  Guid otherId;          // another interface's
  bool reportsRefusal;  // codec infos report ResultNoInterface to the error manager
};

const ObjectKind kKinds[] = {
    {"iterator", ICodecIterator::kInterfaceId, ICodecInfo::kInterfaceId, false},
    {"codec_info", ICodecInfo::kInterfaceId, ICodecIterator::kInterfaceId, true},
    {"collection", IItemCollection::kInterfaceId, ICodecIterator::kInterfaceId, false},
};

class ObjectBaseTest : public ModuleTest, public ::testing::WithParamInterface<ObjectKind> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    iterator_ = MakeIterator();
    ASSERT_NE(iterator_, nullptr);
    const std::string kind = GetParam().name;
    if (kind == "iterator") {
      object_ = iterator_;
      iterator_->AddRef();
      return;
    }
    ASSERT_EQ(iterator_->GetCodecInfo(0, &info_), ResultOk);
    if (kind == "codec_info") {
      object_ = info_;
      info_->AddRef();
      return;
    }
    IItemCollection* collection = nullptr;
    ASSERT_EQ(info_->GetItemCollection(&collection), ResultOk);
    object_ = collection;
  }
  void TearDown() override {
    if (object_) object_->Release();
    if (info_) info_->Release();
    if (iterator_) iterator_->Release();
    ModuleTest::TearDown();
  }
  // The object's count now, without changing it.
  std::uint32_t References() {
    object_->AddRef();
    return object_->Release();
  }

  ICodecIterator* iterator_ = nullptr;
  ICodecInfo* info_ = nullptr;
  IHostUnknown* object_ = nullptr;  // one reference of the test's own
};

class ObjectLifetimeTest : public ModuleTest {};

TEST_F(ObjectLifetimeTest, LastReleaseDestroysAndGivesTheBlockBackOnce) {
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

TEST_P(ObjectBaseTest, QueryInterfaceAnswersOwnAndBaseIdWithTheSameAddress) {
  const std::uint32_t held = References();
  for (const Guid& id : {GetParam().id, IHostUnknown::kInterfaceId}) {
    void* object = nullptr;
    EXPECT_EQ(object_->QueryInterface(&id, &object), ResultOk);
    EXPECT_EQ(object, static_cast<void*>(object_));
  }
  EXPECT_EQ(References(), held + 2) << "one reference added by each query";
  object_->Release();
  object_->Release();
}

TEST_P(ObjectBaseTest, QueryInterfaceRefusesOtherIdsWithoutAReference) {
  const std::uint32_t held = References();
  const auto reports = host_->reports().size();
  for (const Guid& id : {GetParam().otherId, NearMiss(GetParam().id), NearMiss(IHostUnknown::kInterfaceId)}) {
    void* object = SentinelPointer<void>();
    EXPECT_EQ(object_->QueryInterface(&id, &object), ResultNoInterface);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(References(), held);
  EXPECT_EQ(host_->reports().size(), reports + (GetParam().reportsRefusal ? 3 : 0));
}

TEST_P(ObjectBaseTest, QueryInterfaceWithNullArgumentsIsRefused) {
  const std::uint32_t held = References();
  void* object = SentinelPointer<void>();
  EXPECT_EQ(object_->QueryInterface(nullptr, &object), ResultInvalidPointer);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(object_->QueryInterface(&GetParam().id, nullptr), ResultInvalidPointer);
  EXPECT_EQ(References(), held);
}

INSTANTIATE_TEST_SUITE_P(EachObject, ObjectBaseTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
