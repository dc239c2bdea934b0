// Shared objects under at least 8 threads: reference storms, concurrent
// making and querying of codec infos, a collection changed while it is read,
// descriptions set while they are read. Run under ThreadSanitizer too.
#include <atomic>
#include <deque>
#include <thread>

#include "catalogue/flavor_catalogue.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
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

TEST_F(ThreadsTest, ReferenceStormsDestroyOnceAtTheEnd) {
  ICodecIterator* iterator = MakeIterator();
  ICodecInfo* info = nullptr;
  ASSERT_EQ(iterator->GetCodecInfo(0, &info), ResultOk);
  const auto freesBefore = host_->memory().stats().frees;
  OnThreads([&](int) {
    for (int i = 0; i < 20000; ++i) {
      iterator->AddRef();
      info->AddRef();
      void* object = nullptr;
      info->QueryInterface(&IHostUnknown::kInterfaceId, &object);
      info->Release();
      iterator->Release();
      static_cast<ICodecInfo*>(object)->Release();
    }
  });
  EXPECT_EQ(host_->memory().stats().frees, freesBefore) << "nothing was destroyed on the way";
  EXPECT_EQ(info->AddRef(), 2u);
  info->Release();
  EXPECT_EQ(info->Release(), 0u);
  EXPECT_EQ(iterator->Release(), 0u);
  EXPECT_EQ(host_->memory().stats().unknownFrees, 0u);
  ExpectAllGivenBack();
}

TEST_F(ThreadsTest, CodecInfosAreMadeQueriedAndReleasedConcurrently) {
  ICodecIterator* iterator = MakeIterator();
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    for (int round = 0; round < 20; ++round) {
      for (std::uint32_t index = t % 3; index < FlavorCount; index += 3) {
        ICodecInfo* info = nullptr;
        if (iterator->GetCodecInfo(index, &info) != ResultOk) {
          ++wrong;
          continue;
        }
        char16_t name[64];
        std::uint32_t length = 0;
        std::uint8_t record[kFormatRecordReportedSize];
        std::uint32_t size = 0;
        if (info->GetName(name, &length) != ResultOk || info->GetFormatRecord(record, &size) != ResultOk ||
            size != kFormatRecordReportedSize ||
            record[offsetof(FormatRecord, flavorNumber)] != FlavorCatalogue[index].flavorNumber) {
          ++wrong;
        }
        info->Release();
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  iterator->Release();
  ExpectAllGivenBack();
}

TEST_F(ThreadsTest, ACollectionChangedByOneThreadWhileOthersReadIt) {
  ICodecIterator* iterator = MakeIterator();
  ICodecInfo* info = nullptr;
  ASSERT_EQ(iterator->GetCodecInfo(0, &info), ResultOk);
  IItemCollection* collection = nullptr;
  ASSERT_EQ(info->GetItemCollection(&collection), ResultOk);
  std::vector<std::unique_ptr<devhost::TestItem>> items;
  for (std::uint32_t id = 0; id < 16; ++id) {
    items.push_back(std::make_unique<devhost::TestItem>(id, u"item" + std::u16string(1, char16_t(u'a' + id))));
  }
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    if (t == 0) {
      using testing_support::CallSlot;
      for (int i = 0; i < 2000; ++i) {
        auto* item = static_cast<ICollectionItem*>(items[i % items.size()].get());
        if (i % 2) {
          CallSlot<Result>(collection, IItemCollection::Slot::Add, item);
        } else {
          CallSlot<Result>(collection, IItemCollection::Slot::InsertAt, 0u, item);
        }
        std::uint32_t count = 0;
        collection->GetCount(&count);
        if (count > 24) CallSlot<Result>(collection, IItemCollection::Slot::RemoveAt, count / 2);
        if (i % 3 == 0) CallSlot<Result>(collection, IItemCollection::Slot::RemoveById, std::uint32_t(i % 16));
      }
      done = true;
      return;
    }
    while (!done) {
      std::uint32_t count = 0;
      collection->GetCount(&count);
      ICollectionItem* found = nullptr;
      if (collection->GetItem(count / 2, &found) == ResultOk) found->Release();
      if (collection->FindById(t, &found) == ResultOk) found->Release();
      if (collection->FindByName(u"itemc", &found) == ResultOk) {
        if (static_cast<devhost::TestItem*>(found)->id != 2) ++wrong;
        found->Release();
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  info->Release();
  EXPECT_EQ(collection->Release(), 0u);
  for (const auto& item : items) EXPECT_EQ(item->references(), 0u);
  iterator->Release();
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
