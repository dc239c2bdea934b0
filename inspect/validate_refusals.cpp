#include "inspect/validator_support.h"

#include <string>

#include "devhost/dev_host.h"
#include "devhost/raw_calls.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "scenarios/refusals.h"

namespace inspect::validator {

using namespace brisa;

using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

Check RefusalCheck(const ModuleUnderTest& m) {
  Findings f;
  for (const scenarios::Refusal& refusal : scenarios::HostRefusals()) {
    if (refusal.testOnly) continue;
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
