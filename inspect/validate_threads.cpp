#include "inspect/validator_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "devhost/raw_calls.h"
#include "devhost/test_item.h"
#include "inspect/isolation.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"

namespace inspect::validator {

using namespace brisa;

using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

namespace {

// --- Threads ----------------------------------------------------------------------

constexpr int kThreads = 8;

void OnThreads(const std::function<void(int)>& body) { devhost::OnThreadsTogether(kThreads, body); }

// The seed orders each thread's work, so that a failing order can be run again.
std::mt19937 ThreadRandom(std::uint64_t seed, int thread) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(thread)};
  return std::mt19937(sequence);
}

}  // namespace

Check ReferenceStorm(const ModuleUnderTest& m) {
  const char* name = "threads: reference storm";
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  ICodecInfo* info = nullptr;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info) {
    f.Add("GetCodecInfo(0) gave no codec info");
    it->Release();
    return f.Result(name, 2, "");
  }
  const auto freesBefore = run.host.memory().stats().frees;
  OnThreads([&](int) {
    for (int i = 0; i < 20000; ++i) {
      it->AddRef();
      info->AddRef();
      void* object = nullptr;
      if (info->QueryInterface(&IHostUnknown::kInterfaceId, &object) != ResultOk) object = nullptr;
      info->Release();
      it->Release();
      if (object) static_cast<ICodecInfo*>(object)->Release();
    }
  });
  f.Expect(run.host.memory().stats().frees == freesBefore, "an object was destroyed during the storm");
  const std::uint32_t infoCount = info->AddRef();
  f.Expect(infoCount == 2, "after the storm the codec info counts " + std::to_string(infoCount - 1) + ", not 1");
  info->Release();
  f.Expect(info->Release() == 0, "the codec info's last Release did not answer 0");
  f.Expect(it->Release() == 0, "the iterator's last Release did not answer 0");
  ExpectGivenBack(run, f);
  return f.Result(name, 2, "8 threads x 20000 AddRef, QueryInterface and Release: counts exact, destroyed once at the end");
}

Check ConcurrentCodecInfos(const ModuleUnderTest& m, std::uint64_t seed) {
  const char* name = "threads: codec infos made concurrently";
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  std::uint32_t count = 0;
  it->GetCodecCount(&count);
  count = std::min<std::uint32_t>(count, 4096);
  // Each position's record as one thread reads it, to compare with.
  std::vector<std::vector<std::uint8_t>> records(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ICodecInfo* info = nullptr;
    if (it->GetCodecInfo(i, &info) != ResultOk || !info) continue;
    std::uint8_t record[kFormatRecordReportedSize] = {};
    if (info->GetFormatRecord(record, nullptr) == ResultOk) records[i].assign(record, record + kFormatRecordBytesWritten);
    info->Release();
  }
  std::atomic<int> wrong{0};
  std::atomic<std::uint32_t> firstWrong{0xFFFFFFFF};
  OnThreads([&](int t) {
    std::vector<std::uint32_t> positions;
    for (std::uint32_t index = t % 3; index < count; index += 3) positions.push_back(index);
    std::mt19937 random = ThreadRandom(seed, t);
    for (int round = 0; round < 10; ++round) {
      std::shuffle(positions.begin(), positions.end(), random);
      for (std::uint32_t index : positions) {
        ICodecInfo* info = nullptr;
        const brisa::Result r = it->GetCodecInfo(index, &info);
        std::uint32_t position = kSentinel;
        std::uint8_t record[kFormatRecordReportedSize] = {};
        const bool ok = r == ResultOk && info && info->GetIndex(&position) == ResultOk && position == index &&
                        (records[index].empty() || (info->GetFormatRecord(record, nullptr) == ResultOk &&
                                                    std::equal(records[index].begin(), records[index].end(), record)));
        if (!ok) {
          ++wrong;
          std::uint32_t none = 0xFFFFFFFF;
          firstWrong.compare_exchange_strong(none, index);
        }
        if (r == ResultOk && info) info->Release();
      }
    }
  });
  f.Expect(wrong == 0, std::to_string(wrong.load()) + " codec infos made concurrently were not those of their position (" +
                           std::to_string(firstWrong.load()) + " first)");
  f.Expect(it->Release() == 0, "the iterator's last Release did not answer 0");
  ExpectGivenBack(run, f);
  return f.Result(name, 2, "8 threads x 10 rounds over every position: each the codec info of its position");
}

Check CollectionUnderChange(const ModuleUnderTest& m, std::uint64_t seed) {
  const char* name = "threads: a collection changed while read";
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info || info->GetItemCollection(&collection) != ResultOk ||
      !collection) {
    f.Add("no codec info or collection to change");
    if (info) info->Release();
    it->Release();
    return f.Result(name, 2, "");
  }
  std::deque<devhost::TestItem> items;
  for (std::uint32_t id = 0; id < 16; ++id) items.emplace_back(id, u"item" + std::u16string(1, char16_t(u'a' + id)));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    using S = IItemCollection::Slot;
    if (t == 0) {
      std::mt19937 random = ThreadRandom(seed, t);
      for (int i = 0; i < 2000; ++i) {
        auto* item = static_cast<ICollectionItem*>(&items[random() % items.size()]);
        if (random() % 2) {
          CallSlot<brisa::Result>(collection, S::Add, item);
        } else {
          CallSlot<brisa::Result>(collection, S::InsertAt, 0u, item);
        }
        std::uint32_t n = 0;
        collection->GetCount(&n);
        if (n > 24) CallSlot<brisa::Result>(collection, S::RemoveAt, n / 2);
        if (i % 3 == 0) CallSlot<brisa::Result>(collection, S::RemoveById, std::uint32_t(i % 16));
      }
      done = true;
      return;
    }
    while (!done) {
      std::uint32_t n = 0;
      collection->GetCount(&n);
      ICollectionItem* found = nullptr;
      for (std::uint32_t index : {n / 2, n - 1}) {
        found = nullptr;
        if (collection->GetItem(index, &found) != ResultOk) continue;
        if (!found) {
          ++wrong;
        } else {
          found->Release();
        }
      }
      found = nullptr;
      if (collection->FindByName(u"itemc", &found) == ResultOk) {
        if (!found || static_cast<devhost::TestItem*>(found)->id != 2) ++wrong;
        if (found) found->Release();
      }
    }
  });
  f.Expect(wrong == 0, std::to_string(wrong.load()) + " reads answered success with a wrong or no item");
  info->Release();
  f.Expect(collection->Release() == 0, "the collection's last Release did not answer 0");
  for (const devhost::TestItem& item : items) {
    f.Expect(item.references() == 0, "item " + std::to_string(item.id) + " keeps references");
  }
  it->Release();
  ExpectGivenBack(run, f);
  return f.Result(name, 2, "one thread adds, inserts and removes 2000 times while 7 read: every item found is right");
}

}  // namespace inspect::validator
