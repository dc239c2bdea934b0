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
using devhost::HostCall;
using devhost::HostCallKind;
using devhost::kSentinel;
using devhost::SentinelPointer;

namespace {

// --- Level 3: a full session under faults ---------------------------------------------

// What a session that nothing failed saw, to hold the others to.
struct Reference {
  std::uint32_t count = 0;
  std::vector<std::vector<std::uint8_t>> records;  // by position; empty where none came
  std::uint64_t allocations = 0;
  std::vector<std::string> services;  // acquired, in order of first acquisition
};

// One session: bind, every codec info asked everything, the first one's
// collection and description used, all released.
class Session {
 public:
  Session(Fresh& run, const Reference* reference, bool hostCodes)
      : run_(run), reference_(reference), hostCodes_(hostCodes) {
    for (std::uint32_t id = 1; id <= 3; ++id) items_.emplace_back(id, u"item" + std::u16string(1, char16_t(u'0' + id)));
  }

  std::vector<std::string> problems;
  Reference seen;
  // What the session is doing, for the attribution of a host exception that
  // passes out of it.
  std::string phase;

  void Run() {
    phase = "QGetCodecIterator";
    ICodecIterator* it = SentinelPointer<ICodecIterator>();
    const brisa::Result made = run_.MakeIterator(&it);
    Expect(made == ResultOk || made == ResultFailure, "QGetCodecIterator answered " + ResultName(made));
    if (made != ResultOk) {
      Expect(it == SentinelPointer<ICodecIterator>(), "QGetCodecIterator failed and wrote its out-pointer");
      return;
    }
    if (!it || it == SentinelPointer<ICodecIterator>()) {
      problems.push_back("QGetCodecIterator answered success without an iterator");
      return;
    }
    iterator_ = it;
    phase = "the iterator";
    std::uint32_t count = kSentinel;
    const brisa::Result counted = it->GetCodecCount(&count);
    Expect(counted == ResultOk && count != kSentinel, "GetCodecCount answered " + ResultName(counted) + " or wrote nothing");
    if (count == kSentinel) count = 0;
    count = std::min<std::uint32_t>(count, 4096);
    seen.count = count;
    seen.records.resize(count);
    std::uint32_t length = kSentinel;
    const brisa::Result media = it->GetMediaTypeName(0, nullptr, &length);
    Expect(media == ResultOk && length != kSentinel, "GetMediaTypeName answered " + ResultName(media) + " or wrote nothing");
    for (std::uint32_t index = 0; index < count; ++index) {
      phase = "GetCodecInfo";
      ICodecInfo* info = SentinelPointer<ICodecInfo>();
      const brisa::Result r = it->GetCodecInfo(index, &info);
      Expect(Code(r, {ResultOk, ResultFailure}), "GetCodecInfo answered " + ResultName(r));
      if (r != ResultOk) {
        Expect(info == SentinelPointer<ICodecInfo>(), "GetCodecInfo failed and wrote its out-pointer");
        continue;
      }
      if (!info || info == SentinelPointer<ICodecInfo>()) {
        problems.push_back("GetCodecInfo(" + std::to_string(index) + ") answered success without a codec info");
        continue;
      }
      info_ = info;
      phase = "a codec info";
      Query(info, index);
      if (index == 0) UseCollection(info);
      phase = "a codec info's Release";
      info_ = nullptr;
      info->Release();
    }
    phase = "the iterator's Release";
    iterator_ = nullptr;
    it->Release();
    CheckItems();
  }

  // Gives back what a session cut short by an exception still holds.
  void ReleaseHeld() {
    if (collection_) collection_->Release();
    if (info_) info_->Release();
    if (iterator_) iterator_->Release();
    collection_ = nullptr;
    info_ = nullptr;
    iterator_ = nullptr;
  }

  // `raised`: the host call that raised in place of its work; an item whose
  // Release it was may keep that one reference.
  void CheckItems(const HostCall* raised = nullptr) {
    for (const devhost::TestItem& item : items_) {
      const bool allowed = raised && *raised == HostCall{HostCallKind::ItemRelease, std::to_string(item.id)} &&
                           item.references() == 1;
      Expect(item.references() == 0 || allowed, "item " + std::to_string(item.id) + " keeps references");
    }
  }

 private:
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
  // The codes a call documents, and the host's own where it passes them on.
  bool Code(brisa::Result r, std::initializer_list<brisa::Result> codes) const {
    return Documented(r, codes) || (hostCodes_ && r == devhost::kHostFailure);
  }

  void Query(ICodecInfo* info, std::uint32_t index) {
    std::uint32_t length = kSentinel;
    brisa::Result r = info->GetName(nullptr, &length);
    Expect(r == ResultOk || r == ResultNotAvailable, "GetName answered " + ResultName(r));
    if (r == ResultOk && length < 4096) {
      std::u16string name(length + 2, u'#');
      Expect(info->GetName(name.data(), &length) == ResultOk && name[length] == 0, "GetName succeeded without a name");
    } else if (r != ResultOk) {
      Expect(length == 0, "GetName without a name wrote the length " + std::to_string(length));
    }
    std::uint32_t size = kSentinel;
    std::uint8_t record[kFormatRecordReportedSize];
    std::fill(std::begin(record), std::end(record), 0xAA);
    r = info->GetFormatRecord(record, &size);
    Expect(Code(r, {ResultOk, ResultNotAvailable, ResultNotFound}), "GetFormatRecord answered " + ResultName(r));
    if (r == ResultOk) {
      Expect(size == kFormatRecordReportedSize, "GetFormatRecord succeeded with the size " + std::to_string(size));
      seen.records[index].assign(record, record + kFormatRecordBytesWritten);
      if (reference_ && index < reference_->records.size() && !reference_->records[index].empty()) {
        Expect(seen.records[index] == reference_->records[index],
               "GetFormatRecord(" + std::to_string(index) + ") succeeded with another record");
      }
    } else {
      Expect(size == kSentinel && record[0] == 0xAA, "GetFormatRecord failed and wrote");
    }
    std::uint32_t value = kSentinel;
    r = info->GetIndex(&value);
    Expect(r == ResultOk && value == index, "GetIndex answered " + ResultName(r) + " or wrote another position");
  }

  void UseCollection(ICodecInfo* info) {
    IItemCollection* collection = SentinelPointer<IItemCollection>();
    const brisa::Result got = info->GetItemCollection(&collection);
    Expect(got == ResultOk, "GetItemCollection answered " + ResultName(got));
    if (got != ResultOk) return;
    if (!collection || collection == SentinelPointer<IItemCollection>()) {
      problems.push_back("GetItemCollection answered success without a collection");
      return;
    }
    collection_ = collection;
    phase = "a collection";
    std::uint32_t added = 0;
    for (devhost::TestItem& item : items_) {
      const brisa::Result r =
          CallSlot<brisa::Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&item));
      Expect(r == ResultOk || r == ResultFailure, "Add answered " + ResultName(r));
      added += r == ResultOk;
    }
    std::uint32_t count = kSentinel;
    Expect(collection->GetCount(&count) == ResultOk && count == added,
           "GetCount after " + std::to_string(added) + " adds wrote " + std::to_string(count));
    ICollectionItem* found = nullptr;
    brisa::Result r = collection->FindById(items_[0].id, &found);
    Expect(r == ResultOk || r == ResultNotFound, "FindById answered " + ResultName(r));
    if (r == ResultOk && found) found->Release();
    found = nullptr;
    r = collection->FindByName(u"item2", &found);
    Expect(r == ResultOk || r == ResultInvalidArgument, "FindByName answered " + ResultName(r));
    if (r == ResultOk && found) found->Release();
    const brisa::Result named = CallSlot<brisa::Result>(collection, IItemCollection::Slot::SetName, u"named");
    Expect(named == ResultOk || named == ResultFailure, "SetName answered " + ResultName(named));
    std::uint32_t length = kSentinel;
    collection->GetName(nullptr, &length);
    Expect(length == (named == ResultOk ? 5u : 0u), "SetName answered " + ResultName(named) + " and the name's length is " +
                                                        std::to_string(length));
    while (CallSlot<brisa::Result>(collection, IItemCollection::Slot::RemoveAt, 0u) == ResultOk && added--) {
    }
    phase = "a collection's Release";
    collection_ = nullptr;
    collection->Release();
    phase = "a codec info";

    const brisa::Result set = info->SetDescription(u"text");
    Expect(set == ResultOk || set == ResultFalse, "SetDescription answered " + ResultName(set));
    length = kSentinel;
    Expect(info->GetDescription(nullptr, &length) == ResultOk, "GetDescription failed");
    Expect(length == (set == ResultOk ? 5u : 0u), "SetDescription answered " + ResultName(set) + " and the description's length is " +
                                                      std::to_string(length));
  }

  Fresh& run_;
  const Reference* reference_;
  bool hostCodes_;
  std::deque<devhost::TestItem> items_;
  ICodecIterator* iterator_ = nullptr;
  ICodecInfo* info_ = nullptr;
  IItemCollection* collection_ = nullptr;
};

// Runs one session with `arrange` applied; "" when it kept the contract and
// gave everything back after unload.
std::string FaultRun(const ModuleUnderTest& m, const Reference& reference, bool hostCodes,
                     const std::function<void(Fresh&)>& arrange) {
  Fresh run(m);
  if (!run.module) return run.error;
  arrange(run);
  Session session(run, &reference, hostCodes);
  session.Run();
  run.host.memory().ResetFailures();
  std::string why = run.Finish();
  if (!session.problems.empty()) {
    why += (why.empty() ? "" : "; ") + session.problems[0];
    if (session.problems.size() > 1) why += " and " + std::to_string(session.problems.size() - 1) + " more";
  }
  return why;
}

// What a session takes and answers when nothing fails; a problem when even
// that session breaks the contract.
Reference ReferenceRun(const ModuleUnderTest& m, std::string* problem) {
  Reference reference;
  Fresh run(m, true);
  if (!run.module) {
    *problem = run.error;
    return reference;
  }
  Session session(run, nullptr, false);
  session.Run();
  reference = session.seen;
  reference.allocations = run.host.memory().stats().allocations;
  for (const HostCall& call : run.host.calls()) {
    if (call.kind != HostCallKind::ProviderAcquireService) continue;
    const std::string& service = call.argument;
    if (std::find(reference.services.begin(), reference.services.end(), service) == reference.services.end()) {
      reference.services.push_back(service);
    }
  }
  std::string why = run.Finish();
  for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
  if (!why.empty()) *problem = "with nothing failing: " + why;
  return reference;
}

}  // namespace

Check FaultCheck(const ModuleUnderTest& m, Fault fault) {
  static const char* const names[] = {"allocations failing one at a time", "allocations failing from one on",
                                      "services refused in turn"};
  const char* name = names[static_cast<int>(fault)];
  std::string referenceProblem;
  const Reference reference = ReferenceRun(m, &referenceProblem);
  if (!referenceProblem.empty()) return {name, false, referenceProblem, 3};
  Findings f;
  if (fault == Fault::ServiceRefused) {
    for (const std::string& service : reference.services) {
      const std::string why = FaultRun(m, reference, true, [&](Fresh& run) {
        run.host.settings().refusedServices[service] = devhost::kHostFailure;
      });
      if (!why.empty()) f.Add(service + " refused: " + why);
    }
    std::string services;
    for (const std::string& s : reference.services) services += (services.empty() ? "" : ", ") + s;
    return f.Result(name, 3,
                    std::to_string(reference.services.size()) + " services (" + services +
                        "): documented codes only, no success without its result, all given back after unload");
  }
  const bool fromThereOn = fault == Fault::AllocationsFrom;
  for (std::uint64_t n = 1; n <= reference.allocations + 1; ++n) {
    const std::string why = FaultRun(m, reference, false, [&](Fresh& run) {
      if (fromThereOn) {
        run.host.memory().FailFrom(n);
      } else {
        run.host.memory().FailNth(n);
      }
    });
    if (!why.empty()) f.Add((fromThereOn ? "allocations from " : "allocation ") + std::to_string(n) + " failing: " + why);
  }
  return f.Result(name, 3,
                  std::to_string(reference.allocations + 1) +
                      " sessions: documented codes only, no success without its result, all given back after unload");
}

namespace {

// --- Level 4: host exceptions ----------------------------------------------------


// Makes the `n`th host call (from 0) raise the host's exception, in `mode`.
void RaiseAt(devhost::DevHost& host, RaiseMode mode, std::uint64_t n) {
  auto seen = std::make_shared<std::uint64_t>(0);
  host.beforeCall = [seen](const HostCall&) { ++*seen; };
  host.raiseWhen = [seen, n, mode](const HostCall& call) {
    if (mode == RaiseMode::BeforeTheWork) return *seen - 1 == n;
    return mode == RaiseMode::FromThereOn && *seen - 1 >= n && !GivesBack(call);
  };
  host.raiseAfterWhen = [seen, n, mode](const HostCall& call) {
    if (mode == RaiseMode::AfterTheWork) return *seen - 1 == n;
    return mode == RaiseMode::FromThereOn && *seen - 1 >= n && GivesBack(call);
  };
}

void StopRaising(devhost::DevHost& host) {
  host.beforeCall = nullptr;
  host.raiseWhen = nullptr;
  host.raiseAfterWhen = nullptr;
}

// What the raising call itself would have given back, had it not raised
// before its work: that alone may stay.
struct Allowance {
  std::uint32_t blockBytes = 0;  // a Free raised: one block of this size
  bool block = false;
  std::string reference;  // "Provider", "HostContext", "ErrorManager", "StringTable"
  std::string service;    // a ReleaseService raised
  // A destructor's giving back ends at a release that raises, and from there
  // on every clean-up stops at its first: what stays is not judged then, only
  // that nothing was given back twice.
  bool soundOnly = false;
};

bool InDestructor(const std::string& phase) {
  return phase == "a codec info's Release" || phase == "the iterator's Release";
}

Allowance AllowanceOf(RaiseMode mode, const std::string& phase, const HostCall& call) {
  Allowance a;
  a.soundOnly = mode == RaiseMode::FromThereOn || (InDestructor(phase) && GivesBack(call));
  if (mode != RaiseMode::BeforeTheWork) return a;
  switch (call.kind) {
    case HostCallKind::MemoryFree:
      if (call.argument == "unknown") break;  // a block not handed out
      a.block = true;
      a.blockBytes = static_cast<std::uint32_t>(std::stoul(call.argument));
      break;
    case HostCallKind::ProviderReleaseService: a.service = call.argument; break;
    case HostCallKind::StringTableReleaseTable: a.reference = "StringTable"; break;
    case HostCallKind::ProviderRelease: a.reference = "Provider"; break;
    case HostCallKind::HostContextRelease: a.reference = "HostContext"; break;
    case HostCallKind::ErrorManagerRelease: a.reference = "ErrorManager"; break;
    default: break;  // an item's Release: CheckItems allows its reference
  }
  return a;
}

// What stays behind after the unload beyond the allowance; "" when nothing.
std::string LeftBehind(devhost::DevHost& host, const Allowance& a) {
  std::vector<std::string> left;
  const auto stats = host.memory().stats();
  const bool allowedBlock = a.block && stats.liveBlocks == 1 && stats.liveBytes == a.blockBytes;
  if (a.soundOnly) {
    if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
    if (stats.unknownFrees) left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
    for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName}) {
      if (host.releases(service) > host.acquisitions(service)) left.push_back(std::string(service) + " given back too often");
    }
    for (const std::string& v : host.contractViolations()) left.push_back(v);
    std::string text;
    for (const std::string& l : left) text += (text.empty() ? "" : "; ") + l;
    return text;
  }
  if (stats.liveBlocks && !allowedBlock) {
    left.push_back(std::to_string(stats.liveBlocks) + " blocks (" + std::to_string(stats.liveBytes) + " bytes) not freed");
  }
  if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
  if (stats.unknownFrees) left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
  const std::pair<const char*, std::uint32_t> references[] = {{"Provider", host.providerReferences()},
                                                              {"HostContext", host.hostContextReferences()},
                                                              {"ErrorManager", host.errorManagerReferences()}};
  for (const auto& [object, count] : references) {
    if (count > (a.reference == object ? 1u : 0u)) left.push_back(std::to_string(count) + " " + object + " references held");
  }
  if (host.liveStringTables() > (a.reference == "StringTable" ? 1u : 0u)) {
    left.push_back(std::to_string(host.liveStringTables()) + " string tables not released");
  }
  for (const char* service : {kMemoryServiceName, kHostServiceName, kStringResourceServiceName}) {
    const std::uint32_t held = host.acquisitions(service) - host.releases(service);
    if (held > (a.service == service ? 1u : 0u)) {
      left.push_back(std::string(service) + " acquired " + std::to_string(host.acquisitions(service)) +
                     " times, given back " + std::to_string(host.releases(service)));
    }
  }
  for (const std::string& v : host.contractViolations()) left.push_back(v);
  std::string text;
  for (const std::string& l : left) text += (text.empty() ? "" : "; ") + l;
  return text;
}

// Runs `body` on a second thread: false when it has not returned within the
// limit, a lock left entered on the first thread holding it there. The
// thread is then left behind, and so is the module it is stuck in.
// A flag, polled, rather than a future: under Wine a future's timed wait can
// miss its wake-up.
bool ReturnsOnAnotherThread(const std::function<void()>& body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body, done] {
    body();
    *done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!*done) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// A new iterator and codec info, as a host asks for them after an exception.
std::string StillAnswers(Fresh& run) {
  ICodecIterator* it = nullptr;
  if (run.MakeIterator(&it) != ResultOk || !it) return "no iterator";
  ICodecInfo* info = nullptr;
  const brisa::Result made = it->GetCodecInfo(0, &info);
  if (made == ResultOk && info) info->Release();
  it->Release();
  return made == ResultOk ? "" : "GetCodecInfo(0) answered " + ResultName(made);
}

}  // namespace

Check HostExceptionCheck(const ModuleUnderTest& m, RaiseMode mode, const char* name) {
  // The reference session: every host call in order, with the session's phase.
  std::vector<std::pair<std::string, HostCall>> calls;
  {
    Fresh run(m);
    if (!run.module) return {name, false, run.error, 4};
    Session session(run, nullptr, false);
    run.host.beforeCall = [&](const HostCall& call) { calls.emplace_back(session.phase, call); };
    session.Run();
    run.host.beforeCall = nullptr;
    std::string why = run.Finish();
    for (const std::string& p : session.problems) why += (why.empty() ? "" : "; ") + p;
    if (!why.empty()) return {name, false, "with nothing raising: " + why, 4};
  }
  Findings f;
  std::size_t passedOn = 0;
  std::size_t raised = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const auto& [phase, call] = calls[k];
    if (mode == RaiseMode::AfterTheWork && !GivesBack(call)) continue;
    ++raised;
    const std::string at = "call " + std::to_string(k + 1) + ", " + Text(call) + " in " + phase + " raising: ";
    NoteCall(Text(call) + " raising in " + phase);
    Fresh run(m);
    if (!run.module) {
      f.Add(at + run.error);
      break;
    }
    Session session(run, nullptr, true);
    RaiseAt(run.host, mode, k);
    const bool passed = devhost::HostExceptionLeft([&] { session.Run(); });
    StopRaising(run.host);
    passedOn += passed;
    // The contract's guard: the making of a codec info answers ResultFailure;
    // its Initialize, which starts by asking for the error manager, stands
    // outside it and passes an exception on. (The entry point guards only the
    // making of its iterator, which the host cannot tell apart from the
    // binding before it.) From there on, later calls raise too.
    bool inInitialize = false;
    for (std::size_t j = k; j-- > 0 && calls[j].first == "GetCodecInfo";) {
      if (calls[j].second == HostCall{HostCallKind::ProviderAcquireService, kErrorManagerServiceName}) {
        inInitialize = true;
      }
    }
    if (passed && session.phase == "GetCodecInfo" && !inInitialize && mode != RaiseMode::FromThereOn) {
      f.Add(at + "the exception passed out of " + session.phase + ", which must answer ResultFailure");
    }
    std::string answers;
    if (!ReturnsOnAnotherThread([&] {
          session.ReleaseHeld();
          answers = StillAnswers(run);
        })) {
      f.Add(at + "a lock stays entered: a second thread giving back what the session held did not return");
      run.module.release();  // the stuck thread is in its code
      break;
    }
    const Allowance allowance = AllowanceOf(mode, phase, call);
    if (!allowance.soundOnly) session.CheckItems(mode == RaiseMode::BeforeTheWork ? &call : nullptr);
    for (const std::string& p : session.problems) f.Add(at + p);
    if (!answers.empty()) f.Add(at + "afterwards the module answers no new session: " + answers);
    NoteCall("unloading the module after " + Text(call) + " raised");
    run.module->Unload();
    const std::string left = LeftBehind(run.host, allowance);
    if (!left.empty()) f.Add(at + "after unload: " + left);
  }
  NoteCall("");
  return f.Result(name, 4,
                  std::to_string(raised) + " host calls raising in turn (" + std::to_string(passedOn) +
                      " passed on to the host): the guards answer ResultFailure, no lock stays entered, all given "
                      "back after unload");
}

}  // namespace inspect::validator
