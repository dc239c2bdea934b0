#include "inspect/validator_support.h"

#include "scenarios/thread_scenarios.h"

namespace inspect::validator {

namespace {

constexpr int kThreads = 8;

// Runs a thread scenario on a fresh module's iterator: its problems, and
// whether all was given back after unload when it ran.
template <typename Scenario>
Check RunThreads(const ModuleUnderTest& m, const char* name, const std::string& summary, Scenario scenario) {
  Findings f;
  Fresh run(m);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f.Result(name, 2, "");
  const scenarios::ThreadFindings found = scenario(run, it);
  for (const std::string& problem : found.problems) f.Add(problem);
  if (!found.ran) return f.Result(name, 2, "");
  ExpectGivenBack(run, f);
  return f.Result(name, 2, summary);
}

}  // namespace

Check ReferenceStorm(const ModuleUnderTest& m) {
  return RunThreads(m, "threads: reference storm",
                    "8 threads x 20000 AddRef, QueryInterface and Release: counts exact, destroyed once at the end",
                    [](Fresh& run, ICodecIterator* it) {
                      return scenarios::ReferenceStorm(run.host, it, {kThreads, 0});
                    });
}

Check ConcurrentCodecInfos(const ModuleUnderTest& m, std::uint64_t seed) {
  return RunThreads(m, "threads: codec infos made concurrently",
                    "8 threads x 10 rounds over every position: each the codec info of its position",
                    [seed](Fresh&, ICodecIterator* it) {
                      return scenarios::ConcurrentCodecInfos(it, {kThreads, seed, 10});
                    });
}

Check CollectionUnderChange(const ModuleUnderTest& m, std::uint64_t seed) {
  return RunThreads(m, "threads: a collection changed while read",
                    "one thread adds, inserts and removes 2000 times while 7 read: every item found is right",
                    [seed](Fresh&, ICodecIterator* it) {
                      return scenarios::CollectionUnderChange(it, {kThreads, seed});
                    });
}

}  // namespace inspect::validator
