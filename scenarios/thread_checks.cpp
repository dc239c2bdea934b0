// Level 2 of the contract's checks: eight threads on one object.
#include <memory>
#include <mutex>

#include "scenarios/checks.h"
#include "scenarios/thread_scenarios.h"

namespace scenarios {

namespace {

constexpr int kThreads = 8;

// A step of the threads' work, noted as the module's calls are, one thread
// at a time.
std::function<void()> Progress(const Wording& w) {
  auto one = std::make_shared<std::mutex>();
  return [&w, one] {
    std::lock_guard<std::mutex> hold(*one);
    w.Note("the threads' work");
  };
}

// Runs a thread scenario on a fresh module's iterator: its problems, and
// whether all was given back after unload when it ran.
template <typename Scenario>
Findings RunThreads(const ModuleUnderTest& m, const Wording& w, const std::string& summary, Scenario scenario) {
  Findings f;
  Rig run(m, w);
  brisa::ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f;
  const ThreadFindings found = scenario(run, it);
  for (const std::string& problem : found.problems) f.Add(problem);
  if (!found.ran) return f;
  ExpectGivenBack(run, f);
  f.Summary(summary);
  return f;
}

}  // namespace

Findings ReferenceStormCheck(const ModuleUnderTest& m, const Wording& w) {
  return RunThreads(m, w, "8 threads x 20000 AddRef, QueryInterface and Release: counts exact, destroyed once at the end",
                    [&w](Rig& run, brisa::ICodecIterator* it) {
                      return ReferenceStorm(run.host, it, {kThreads, 0, 10, false, Progress(w)});
                    });
}

Findings ConcurrentCodecInfosCheck(const ModuleUnderTest& m, const Wording& w) {
  return RunThreads(m, w, "8 threads x 10 rounds over every position: each the codec info of its position",
                    [&m, &w](Rig&, brisa::ICodecIterator* it) {
                      return ConcurrentCodecInfos(it, {kThreads, m.seed, 10, false, Progress(w)});
                    });
}

Findings CollectionUnderChangeCheck(const ModuleUnderTest& m, const Wording& w) {
  return RunThreads(m, w, "one thread adds, inserts and removes 2000 times while 7 read: every item found is right",
                    [&m, &w](Rig&, brisa::ICodecIterator* it) {
                      return CollectionUnderChange(it, {kThreads, m.seed, 10, false, Progress(w)});
                    });
}

}  // namespace scenarios
