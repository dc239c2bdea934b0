// Every slot of the iterator called through the raw virtual table with its
// exact arguments; under Wine a wrong argument count would corrupt the stack.
#include "tests/support/module_session.h"

namespace {

using namespace brisa;
using testing_support::CallSlot;
using testing_support::kSentinel;
using testing_support::ModuleTest;

class IteratorSlotsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    iterator_ = MakeIterator();
    ASSERT_NE(iterator_, nullptr);
  }
  void TearDown() override {
    if (iterator_) CallSlot<std::uint32_t>(iterator_, ICodecIterator::Slot::Release);
    ModuleTest::TearDown();
  }

  ICodecIterator* iterator_ = nullptr;
};

TEST_F(IteratorSlotsTest, UnknownSlots) {
  void* object = nullptr;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::QueryInterface, &ICodecIterator::kInterfaceId, &object), ResultOk);
  EXPECT_EQ(object, iterator_);
  EXPECT_EQ(CallSlot<std::uint32_t>(iterator_, ICodecIterator::Slot::AddRef), 3u);
  EXPECT_EQ(CallSlot<std::uint32_t>(iterator_, ICodecIterator::Slot::Release), 2u);
  EXPECT_EQ(CallSlot<std::uint32_t>(iterator_, ICodecIterator::Slot::Release), 1u);
}

TEST_F(IteratorSlotsTest, MediaTypes) {
  std::uint32_t count = kSentinel;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeCount, &count), ResultOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeCount, static_cast<std::uint32_t*>(nullptr)), ResultInvalidPointer);

  std::uint32_t length = kSentinel;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, 0u, static_cast<char16_t*>(nullptr), &length), ResultOk);
  EXPECT_EQ(length, 6u);  // "Audio" and its NUL

  char16_t name[8];
  std::fill(std::begin(name), std::end(name), u'#');
  length = 0;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, 0u, name, &length), ResultOk);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::u16string(name, 6), std::u16string(u"Audio\0", 6));
  EXPECT_EQ(name[6], u'#');

  for (std::uint32_t index : {1u, 0x80000000u, 0xFFFFFFFFu}) {
    length = kSentinel;
    name[0] = u'#';
    EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, index, name, &length), ResultInvalidIndex) << index;
    EXPECT_EQ(length, kSentinel) << index;
    EXPECT_EQ(name[0], u'#') << index;
  }
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, 0u, name, static_cast<std::uint32_t*>(nullptr)),
            ResultInvalidPointer);
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, 1u, name, static_cast<std::uint32_t*>(nullptr)),
            ResultInvalidPointer);  // the length is tested first
}

TEST_F(IteratorSlotsTest, HostOperationsDoNothing) {
  const auto calls = host_->calls().size();
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::Operation5, Opaque{7}), ResultOk);
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::Operation6, Opaque{1}, Opaque{2}, Opaque{3}), ResultOk);
  EXPECT_EQ(host_->calls().size(), calls);
}

TEST_F(IteratorSlotsTest, CodecCountAndInfoArguments) {
  std::uint32_t count = kSentinel;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecCount, &count), ResultOk);
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecCount, static_cast<std::uint32_t*>(nullptr)), ResultInvalidPointer);

  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecInfo, 0u, static_cast<void**>(nullptr)), ResultInvalidPointer);
  void* info = testing_support::SentinelPointer<void>();
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecInfo, count, &info), ResultInvalidIndex);
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecInfo, 0xFFFFFFFFu, &info), ResultInvalidIndex);
  EXPECT_EQ(info, testing_support::SentinelPointer<void>());
}

TEST_F(IteratorSlotsTest, DestroyingSlotRunsTheDestructorAndFreesWithBitZero) {
  void* self = CallSlot<void*>(iterator_, ICodecIterator::Slot::DestroyingDestructor, 1u);
  EXPECT_EQ(self, iterator_);
  iterator_ = nullptr;
  EXPECT_EQ(host_->memory().stats().liveBlocks, 0u);
  EXPECT_EQ(host_->liveStringTables(), 0u);
  EXPECT_EQ(host_->hostContextReferences(), 0u);
  EXPECT_EQ(host_->providerReferences(), 1u);
}

}  // namespace
