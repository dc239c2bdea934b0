// qca-inspect run in this process, as the tests of the tool call it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "inspect/inspect.h"

namespace testing_support {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// `args` without the program's name; no colour.
inline Outcome Inspect(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = inspect::RunInspect(args, out, err, false);
  return {code, out.str(), err.str()};
}

}  // namespace testing_support
