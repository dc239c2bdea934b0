// The host answering failure where it can, one way at a time: each service
// refused, no string table, null strings, no folder, a table that finds no
// text or an id of no flavor. The tests run a full session under each;
// qca-inspect's level-2 check of the host's refusals runs the ones its
// summary names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devhost/dev_host.h"

namespace scenarios {

struct Refusal {
  std::string what;
  std::function<void(devhost::HostSettings&)> arrange;
  bool testOnly = false;  // run by the tests, not by qca-inspect (whose summary lists what it refuses)
  // Every GetCodecInfo answers the host's code (a refused error manager).
  bool codecInfosAnswerTheHostsCode = false;
  // GetFormatRecord answers what the table's look-up answered.
  bool recordsAnswerTheTable = false;
  // What every GetFormatRecord answers, when the refusal fixes it.
  std::optional<brisa::Result> record = std::nullopt;
};

const std::vector<Refusal>& HostRefusals();

}  // namespace scenarios
