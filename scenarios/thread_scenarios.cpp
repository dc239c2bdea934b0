#include "scenarios/thread_scenarios.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <random>

#include "catalogue/flavor_catalogue.h"
#include "devhost/raw_calls.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "interfaces/iitem_collection.h"

namespace scenarios {

using namespace brisa;
using devhost::CallSlot;
using devhost::kSentinel;

namespace {

std::mt19937 ThreadRandom(std::uint64_t seed, int thread) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(thread)};
  return std::mt19937(sequence);
}

void Expect(ThreadFindings& found, bool ok, const std::string& problem) {
  if (!ok) found.problems.push_back(problem);
}

ThreadFindings NotRun(const std::string& problem) { return {{problem}, false}; }

}  // namespace

ThreadFindings ReferenceStorm(devhost::DevHost& host, ICodecIterator* it, const ThreadWork& work) {
  ICodecInfo* info = nullptr;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info) {
    it->Release();
    return NotRun("GetCodecInfo(0) gave no codec info");
  }
  ThreadFindings found;
  const auto freesBefore = host.memory().stats().frees;
  std::atomic<int> queriesRefused{0};
  devhost::OnThreadsTogether(work.threads, [&](int t) {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2000 == 0 && work.progress) work.progress();
      it->AddRef();
      info->AddRef();
      void* object = nullptr;
      if (info->QueryInterface(&IHostUnknown::kInterfaceId, &object) != ResultOk || !object) {
        object = nullptr;
        ++queriesRefused;
      }
      info->Release();
      it->Release();
      if (object) static_cast<ICodecInfo*>(object)->Release();
    }
  });
  Expect(found, host.memory().stats().frees == freesBefore, "an object was destroyed during the storm");
  const std::uint32_t infoCount = info->AddRef();
  Expect(found, infoCount == 2, "after the storm the codec info counts " + std::to_string(infoCount - 1) + ", not 1");
  info->Release();
  Expect(found, info->Release() == 0, "the codec info's last Release did not answer 0");
  Expect(found, it->Release() == 0, "the iterator's last Release did not answer 0");
  Expect(found, !work.thorough || queriesRefused == 0,
         "QueryInterface(IHostUnknown) gave no object " + std::to_string(queriesRefused.load()) + " times");
  return found;
}

ThreadFindings ConcurrentCodecInfos(ICodecIterator* it, const ThreadWork& work) {
  ThreadFindings found;
  std::uint32_t count = 0;
  it->GetCodecCount(&count);
  if (work.thorough) Expect(found, count == FlavorCount, "GetCodecCount wrote " + std::to_string(count));
  count = std::min<std::uint32_t>(count, work.thorough ? FlavorCount : 4096);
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
  devhost::OnThreadsTogether(work.threads, [&](int t) {
    std::vector<std::uint32_t> positions;
    for (std::uint32_t index = t % 3; index < count; index += 3) positions.push_back(index);
    std::mt19937 random = ThreadRandom(work.seed, t);
    for (int round = 0; round < work.rounds; ++round) {
      if (work.progress) work.progress();
      std::shuffle(positions.begin(), positions.end(), random);
      for (std::uint32_t index : positions) {
        ICodecInfo* info = nullptr;
        const Result r = it->GetCodecInfo(index, &info);
        std::uint32_t position = kSentinel;
        std::uint32_t size = kSentinel;
        std::uint8_t record[kFormatRecordReportedSize] = {};
        bool ok = r == ResultOk && info && info->GetIndex(&position) == ResultOk && position == index;
        if (ok && !records[index].empty()) {
          ok = info->GetFormatRecord(record, work.thorough ? &size : nullptr) == ResultOk &&
               std::equal(records[index].begin(), records[index].end(), record);
        }
        if (ok && work.thorough) {
          char16_t name[64];
          std::uint32_t length = 0;
          ok = size == kFormatRecordReportedSize &&
               record[offsetof(FormatRecord, flavorNumber)] == FlavorCatalogue[index].flavorNumber &&
               info->GetName(name, &length) == ResultOk;
        }
        if (!ok) {
          ++wrong;
          std::uint32_t none = 0xFFFFFFFF;
          firstWrong.compare_exchange_strong(none, index);
        }
        if (r == ResultOk && info) info->Release();
      }
    }
  });
  Expect(found, wrong == 0,
         std::to_string(wrong.load()) + " codec infos made concurrently were not those of their position (" +
             std::to_string(firstWrong.load()) + " first)");
  Expect(found, it->Release() == 0, "the iterator's last Release did not answer 0");
  return found;
}

ThreadFindings CollectionUnderChange(ICodecIterator* it, const ThreadWork& work) {
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  if (it->GetCodecInfo(0, &info) != ResultOk || !info || info->GetItemCollection(&collection) != ResultOk ||
      !collection) {
    if (info) info->Release();
    it->Release();
    return NotRun("no codec info or collection to change");
  }
  ThreadFindings found;
  std::deque<devhost::TestItem> items;
  for (std::uint32_t id = 0; id < 16; ++id) items.emplace_back(id, u"item" + std::u16string(1, char16_t(u'a' + id)));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  devhost::OnThreadsTogether(work.threads, [&](int t) {
    using S = IItemCollection::Slot;
    if (t == 0) {
      std::mt19937 random = ThreadRandom(work.seed, t);
      for (int i = 0; i < 2000; ++i) {
        if (i % 200 == 0 && work.progress) work.progress();
        auto* item = static_cast<ICollectionItem*>(&items[random() % items.size()]);
        if (random() % 2) {
          CallSlot<Result>(collection, S::Add, item);
        } else {
          CallSlot<Result>(collection, S::InsertAt, 0u, item);
        }
        std::uint32_t n = 0;
        collection->GetCount(&n);
        if (n > 24) CallSlot<Result>(collection, S::RemoveAt, n / 2);
        if (i % 3 == 0) CallSlot<Result>(collection, S::RemoveById, std::uint32_t(i % 16));
      }
      done = true;
      return;
    }
    for (unsigned reads = 0; !done; ++reads) {
      if (reads % 500 == 0 && work.progress) work.progress();
      std::uint32_t n = 0;
      collection->GetCount(&n);
      ICollectionItem* item = nullptr;
      for (std::uint32_t index : {n / 2, n - 1}) {
        item = nullptr;
        if (collection->GetItem(index, &item) != ResultOk) continue;
        if (!item) {
          ++wrong;
        } else {
          item->Release();
        }
      }
      item = nullptr;
      if (work.thorough && collection->FindById(std::uint32_t(t), &item) == ResultOk) {
        if (!item) {
          ++wrong;
        } else {
          item->Release();
        }
      }
      item = nullptr;
      if (collection->FindByName(u"itemc", &item) == ResultOk) {
        if (!item || static_cast<devhost::TestItem*>(item)->id != 2) ++wrong;
        if (item) item->Release();
      }
    }
  });
  Expect(found, wrong == 0, std::to_string(wrong.load()) + " reads answered success with a wrong or no item");
  info->Release();
  Expect(found, collection->Release() == 0, "the collection's last Release did not answer 0");
  for (const devhost::TestItem& item : items) {
    Expect(found, item.references() == 0, "item " + std::to_string(item.id) + " keeps references");
  }
  it->Release();
  return found;
}

}  // namespace scenarios
