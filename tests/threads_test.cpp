// Shared objects under at least 8 threads: reference storms, concurrent
// making and querying of codec infos, a collection changed while it is read,
// descriptions set while they are read. Run under ThreadSanitizer too.
#include <atomic>
#include <deque>
#include <thread>

#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "scenarios/thread_scenarios.h"
#include "tests/support/module_session.h"
#include "tests/support/watchdog.h"

namespace {

using namespace brisa;
using testing_support::ModuleTest;

constexpr int kThreads = 8;

// Runs `body(thread)` on kThreads threads that start together.
void OnThreads(const std::function<void(int)>& body) { devhost::OnThreadsTogether(kThreads, body); }

// The start gate the thread tests here and the validator's thread checks
// stand on: eight threads through 5,000 gates in turn, as many rounds as a
// hang under Wine took at most. A round that does not end fails the program
// at once.
TEST(StartGate, EightThreadsGoThroughFiveThousandGates) {
  constexpr int kRounds = 5000;
  std::deque<devhost::StartGate> gates;
  for (int round = 0; round < kRounds; ++round) gates.emplace_back(kThreads);
  std::atomic<int> passages{0};
  testing_support::Watchdog watchdog("a round of eight threads through the start gate did not end");
  OnThreads([&](int t) {
    for (devhost::StartGate& gate : gates) {
      gate.ArriveAndWait();
      ++passages;
      if (t == 0) watchdog.Step();
    }
  });
  EXPECT_EQ(passages.load(), kRounds * kThreads);
}

class ThreadsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    host_->RecordCalls(false);
  }
  void ExpectAllGivenBack() {
    Unload();
    std::string why;
    EXPECT_TRUE(host_->AllGivenBack(&why)) << why;
  }
};

// The scenarios the validator runs too (scenarios/thread_scenarios.h), their
// threads' work in the order of a fixed seed, 20 rounds of codec infos, with
// the tests' further checks.
const scenarios::ThreadWork kWork{kThreads, 23, 20, true, {}};

TEST_F(ThreadsTest, ReferenceStormsDestroyOnceAtTheEnd) {
  const scenarios::ThreadFindings found = scenarios::ReferenceStorm(*host_, MakeIterator(), kWork);
  ASSERT_TRUE(found.ran) << found.problems[0];
  EXPECT_EQ(found.problems, std::vector<std::string>{});
  EXPECT_EQ(host_->memory().stats().unknownFrees, 0u);
  ExpectAllGivenBack();
}

TEST_F(ThreadsTest, CodecInfosAreMadeQueriedAndReleasedConcurrently) {
  const scenarios::ThreadFindings found = scenarios::ConcurrentCodecInfos(MakeIterator(), kWork);
  EXPECT_EQ(found.problems, std::vector<std::string>{});
  ExpectAllGivenBack();
}

TEST_F(ThreadsTest, ACollectionChangedByOneThreadWhileOthersReadIt) {
  const scenarios::ThreadFindings found = scenarios::CollectionUnderChange(MakeIterator(), kWork);
  ASSERT_TRUE(found.ran) << found.problems[0];
  EXPECT_EQ(found.problems, std::vector<std::string>{});
  ExpectAllGivenBack();
}

// The lock is re-entrant for its holder only: a nested call that takes and
// leaves it again, from inside a host item the collection is asking, keeps
// another thread out until the outermost call is done.
TEST_F(ThreadsTest, AReenteredLockKeepsOtherThreadsOutUntilTheOutermostRelease) {
  ICodecIterator* iterator = MakeIterator();
  ICodecInfo* info = nullptr;
  ASSERT_EQ(iterator->GetCodecInfo(0, &info), ResultOk);
  IItemCollection* collection = nullptr;
  ASSERT_EQ(info->GetItemCollection(&collection), ResultOk);
  devhost::TestItem item(7, u"seven");
  ASSERT_EQ(testing_support::CallSlot<Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&item)),
            ResultOk);
  std::atomic<bool> otherCalling{false};
  std::atomic<bool> otherDone{false};
  bool otherGotInWhileHeld = false;
  std::thread other;
  bool nested = false;
  item.onGetItemId = [&] {
    if (nested) return;
    nested = true;
    std::uint32_t count = 0;
    collection->GetCount(&count);  // in and out of the lock once more
    other = std::thread([&] {
      otherCalling = true;
      std::uint32_t seen = 0;
      collection->GetCount(&seen);
      otherDone = true;
    });
    testing_support::WaitFor(otherCalling, "the second thread did not start");
    // The second thread is on its way into the lock: were it free now, the
    // thread would be in at its next turn on a processor. Turns enough for
    // that, counted, not timed: a sound lock passes whatever they take.
    for (int turn = 0; turn < 1000 && !otherDone; ++turn) std::this_thread::yield();
    otherGotInWhileHeld = otherDone.load();
  };
  ICollectionItem* found = nullptr;
  ASSERT_EQ(collection->FindById(7, &found), ResultOk);
  other.join();
  EXPECT_FALSE(otherGotInWhileHeld);
  EXPECT_TRUE(otherDone.load());
  found->Release();
  info->Release();
  collection->Release();
  iterator->Release();
  ExpectAllGivenBack();
}

TEST_F(ThreadsTest, DescriptionsSetWhileTheyAreRead) {
  ICodecIterator* iterator = MakeIterator();
  ICodecInfo* info = nullptr;
  ASSERT_EQ(iterator->GetCodecInfo(0, &info), ResultOk);
  const std::u16string texts[] = {u"short", u"a somewhat longer description", u""};
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    for (int i = 0; i < 3000; ++i) {
      if (t < 2) {
        info->SetDescription(i % 4 == 3 ? nullptr : texts[(i + t) % 3].c_str());
        continue;
      }
      char16_t buffer[64];
      std::uint32_t length = 0;
      if (info->GetDescription(buffer, &length) != ResultOk) ++wrong;
      if (length > 0) {
        const std::u16string read(buffer, length - 1);
        if (read != texts[0] && read != texts[1] && read != texts[2]) ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  info->Release();
  iterator->Release();
  ExpectAllGivenBack();
}

}  // namespace
