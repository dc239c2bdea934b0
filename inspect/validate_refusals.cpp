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

// --- The host's refusals --------------------------------------------------------

struct Refusal {
  std::string what;
  std::function<void(devhost::HostSettings&)> arrange;
};

std::vector<Refusal> Refusals() {
  std::vector<Refusal> refusals;
  for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName, kErrorManagerServiceName}) {
    refusals.push_back({std::string(service) + " refused",
                        [service](devhost::HostSettings& s) { s.refusedServices[service] = devhost::kHostFailure; }});
  }
  refusals.push_back({"no string table", [](devhost::HostSettings& s) { s.refuseStringTables = true; }});
  refusals.push_back({"null strings", [](devhost::HostSettings& s) { s.nullStrings = {1, 2, 20, 47}; }});
  refusals.push_back({"no folder", [](devhost::HostSettings& s) { s.folder.clear(); }});
  return refusals;
}

}  // namespace

Check RefusalCheck(const ModuleUnderTest& m) {
  Findings f;
  for (const Refusal& refusal : Refusals()) {
    Fresh run(m);
    if (!run.module) {
      f.Add(run.error);
      break;
    }
    refusal.arrange(run.host.settings());
    const std::string when = refusal.what + ": ";
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result made = run.MakeIterator(&it);
    f.Expect(Documented(made, {ResultOk, ResultFailure}), when + "QGetCodecIterator answered " + ResultName(made));
    if (made != ResultOk) {
      f.Expect(it == SentinelPointer<ICodecIterator>(), when + "QGetCodecIterator failed and wrote its out-pointer");
      continue;
    }
    if (!it || it == SentinelPointer<ICodecIterator>()) {
      f.Add(when + "QGetCodecIterator answered success without an iterator");
      continue;
    }
    std::uint32_t count = kSentinel;
    f.Expect(it->GetCodecCount(&count) == ResultOk && count != kSentinel, when + "GetCodecCount wrote no count");
    if (count && count != kSentinel) {
      ICodecInfo* info = SentinelPointer<ICodecInfo>();
      const brisa::Result r = it->GetCodecInfo(0, &info);
      f.Expect(Documented(r, {ResultOk, ResultFailure, devhost::kHostFailure}), when + "GetCodecInfo answered " + ResultName(r));
      if (r == ResultOk && (!info || info == SentinelPointer<ICodecInfo>())) {
        f.Add(when + "GetCodecInfo answered success without a codec info");
      } else if (r != ResultOk) {
        f.Expect(info == SentinelPointer<ICodecInfo>(), when + "GetCodecInfo failed and wrote its out-pointer");
      } else {
        std::uint32_t length = kSentinel;
        const brisa::Result n = info->GetName(nullptr, &length);
        f.Expect(Documented(n, {ResultOk, ResultNotAvailable}), when + "GetName answered " + ResultName(n));
        f.Expect(length != kSentinel, when + "GetName wrote no length");
        std::uint32_t size = kSentinel;
        const brisa::Result g = info->GetFormatRecord(nullptr, &size);
        f.Expect(Documented(g, {ResultOk, ResultNotAvailable, ResultNotFound, devhost::kHostFailure}),
                 when + "GetFormatRecord answered " + ResultName(g));
        f.Expect((g == ResultOk) == (size != kSentinel), when + "GetFormatRecord's size and answer disagree");
        info->Release();
      }
    }
    it->Release();
  }
  return f.Result("host refusals", 2,
                  "each service refused, no table, null strings, no folder: documented codes, no success without its "
                  "result");
}

}  // namespace inspect::validator
