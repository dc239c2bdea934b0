// Every slot of the iterator called through the raw virtual table with its
// exact arguments; under Wine a wrong argument count would corrupt the stack.
#include <string>
#include <vector>

#include "catalogue/flavor_catalogue.h"
#include "scenarios/slot_cases.h"
#include "tests/support/module_session.h"
#include "tests/support/slot_table.h"

namespace {

using namespace brisa;
using testing_support::CallSlot;
using testing_support::kSentinel;
using testing_support::ModuleTest;
using testing_support::SentinelPointer;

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

// The iterator calls nothing of the host for any of them but the one that
// makes a codec info: it loaded all it needs when it was made.
TEST_F(IteratorSlotsTest, EverySlotAnswersAsItsContractSays) {
  for (const scenarios::SlotTable& table :
       {scenarios::IteratorCases(FlavorCount), scenarios::QueryCases("the iterator", ICodecIterator::kInterfaceId)}) {
    testing_support::ExpectSlotTable(
        table, iterator_, [](Result r) { return testing::PrintToString(r); },
        [&](const scenarios::SlotCase& c) -> std::function<void()> {
          if (c.callsTheHost) return nullptr;
          const auto calls = host_->calls().size();
          return [this, calls] { EXPECT_EQ(host_->calls().size(), calls); };
        });
  }
}

TEST_F(IteratorSlotsTest, ReferenceSlotsCountThroughTheTable) {
  EXPECT_EQ(CallSlot<std::uint32_t>(iterator_, ICodecIterator::Slot::AddRef), 2u);
  EXPECT_EQ(CallSlot<std::uint32_t>(iterator_, ICodecIterator::Slot::Release), 1u);
}

TEST_F(IteratorSlotsTest, SlotsWriteWhatTheySayAndNothingElse) {
  std::uint32_t count = kSentinel;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeCount, &count), ResultOk);
  EXPECT_EQ(count, 1u);

  std::uint32_t length = kSentinel;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, 0u, static_cast<char16_t*>(nullptr),
                             &length),
            ResultOk);
  // The contract's literal, not ICodecIterator::kMediaTypeName: this holds
  // the constant itself to "Audio" and its NUL.
  EXPECT_EQ(length, 6u);
  char16_t name[8];
  std::fill(std::begin(name), std::end(name), u'#');
  length = 0;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, 0u, name, &length), ResultOk);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::u16string(name, 6), std::u16string(u"Audio\0", 6));
  EXPECT_EQ(name[6], u'#');

  // Refused: nothing written.
  for (std::uint32_t index : {1u, 0x80000000u, 0xFFFFFFFFu}) {
    length = kSentinel;
    name[0] = u'#';
    EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetMediaTypeName, index, name, &length),
              ResultInvalidIndex)
        << index;
    EXPECT_EQ(length, kSentinel) << index;
    EXPECT_EQ(name[0], u'#') << index;
  }
  count = kSentinel;
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecCount, &count), ResultOk);
  EXPECT_EQ(count, FlavorCount);
  void* info = SentinelPointer<void>();
  EXPECT_EQ(CallSlot<Result>(iterator_, ICodecIterator::Slot::GetCodecInfo, count, &info), ResultInvalidIndex);
  EXPECT_EQ(info, SentinelPointer<void>());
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
