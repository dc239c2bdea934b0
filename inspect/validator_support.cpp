/*
 * Brackets a contract check: opens the module and its iterator first, and at the end unloads and
 * turns anything not given back into a finding.
 */
#include "inspect/validator_support.h"

#include <algorithm>

namespace inspect::validator {

using namespace brisa;

// Opens a fresh module and an iterator; a problem when either is missing.
bool Start(Fresh& run, Findings& f, ICodecIterator** iterator) {
  if (!run.module) {
    f.Add(run.error);
    return false;
  }
  *iterator = nullptr;
  const brisa::Result r = run.MakeIterator(iterator);
  // ResultOk with the iterator still at its preset null fails too.
  if (r != ResultOk || !*iterator) {
    f.Add("QGetCodecIterator answered " + ResultName(r) + (*iterator ? "" : " with no iterator"));
    return false;
  }
  return true;
}

// Needs a run whose module loaded, since Finish unloads through that pointer.
void ExpectGivenBack(Fresh& run, Findings& f) {
  const std::string left = run.Finish();
  f.Expect(left.empty(), "after unload: " + left);
}

bool Documented(brisa::Result r, std::initializer_list<brisa::Result> codes) {
  return std::find(codes.begin(), codes.end(), r) != codes.end();
}

}  // namespace inspect::validator
