// Every slot of the iterator called through the raw virtual table with its
// exact arguments; under Wine a wrong argument count would corrupt the stack.
#include <functional>

#include "catalogue/flavor_catalogue.h"
#include "tests/support/module_session.h"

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

struct SlotCase {
  const char* what;
  std::function<Result(ICodecIterator*)> call;
  Result answer;
};

std::vector<SlotCase> SlotCases() {
  static std::uint32_t value;
  static char16_t text[8];
  static void* object;
  auto* u32 = &value;
  auto* none32 = static_cast<std::uint32_t*>(nullptr);
  auto* noText = static_cast<char16_t*>(nullptr);
  using Slot = ICodecIterator::Slot;
  return {
      {"0 QueryInterface(own id)",
       [=](ICodecIterator* i) {
         const Result r = CallSlot<Result>(i, Slot::QueryInterface, &ICodecIterator::kInterfaceId, &object);
         if (r == ResultOk) CallSlot<std::uint32_t>(i, Slot::Release);
         return object == i ? r : ResultFailure;
       },
       ResultOk},
      {"3 GetMediaTypeCount", [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeCount, u32); },
       ResultOk},
      {"3 GetMediaTypeCount(null)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeCount, none32); }, ResultInvalidPointer},
      {"4 GetMediaTypeName(0, null buffer)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeName, 0u, noText, u32); }, ResultOk},
      {"4 GetMediaTypeName(0)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeName, 0u, text, u32); }, ResultOk},
      {"4 GetMediaTypeName(1)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeName, 1u, text, u32); },
       ResultInvalidIndex},
      {"4 GetMediaTypeName(0x80000000)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeName, 0x80000000u, text, u32); },
       ResultInvalidIndex},
      {"4 GetMediaTypeName(0, null length)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeName, 0u, text, none32); },
       ResultInvalidPointer},
      {"4 GetMediaTypeName(1, null length): the length is tested first",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetMediaTypeName, 1u, text, none32); },
       ResultInvalidPointer},
      {"5 Operation5", [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::Operation5, Opaque{7}); }, ResultOk},
      {"6 Operation6",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::Operation6, Opaque{1}, Opaque{2}, Opaque{3}); },
       ResultOk},
      {"7 GetCodecCount", [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetCodecCount, u32); }, ResultOk},
      {"7 GetCodecCount(null)", [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetCodecCount, none32); },
       ResultInvalidPointer},
      {"8 GetCodecInfo(0, null)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetCodecInfo, 0u, static_cast<void**>(nullptr)); },
       ResultInvalidPointer},
      {"8 GetCodecInfo(count)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetCodecInfo, FlavorCount, &object); },
       ResultInvalidIndex},
      {"8 GetCodecInfo(0xFFFFFFFF)",
       [=](ICodecIterator* i) { return CallSlot<Result>(i, Slot::GetCodecInfo, 0xFFFFFFFFu, &object); },
       ResultInvalidIndex},
  };
}

// The iterator calls nothing of the host for any of them: it loaded all it
// needs when it was made.
TEST_F(IteratorSlotsTest, EverySlotAnswersAsItsContractSays) {
  const auto calls = host_->calls().size();
  for (const SlotCase& c : SlotCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(iterator_), c.answer);
  }
  EXPECT_EQ(host_->calls().size(), calls);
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
  EXPECT_EQ(length, 6u);  // "Audio" and its NUL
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
