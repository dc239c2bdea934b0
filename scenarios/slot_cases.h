// The slot cases of the module's three objects as rows, once for the tests
// and qca-inspect's level-2 checks: for each object the calls a host makes
// through the binary table, with their arguments (null pointers, indexes at
// and past the end, out-parameters preset to a sentinel), the answer each must
// get, whether the module reports it to the error manager, and what it may
// write. A table runs in order against one object: some cases stand on what
// the cases before did (the items added, the description set).
//
// Changing what one slot answers touches its contract header, its
// implementation and its row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/guid.h"
#include "host/result.h"
#include "interfaces/format_record.h"

namespace scenarios {

// How a problem's text names a result code.
using ResultNamer = std::function<std::string(brisa::Result)>;

// "GetName answered ResultOk, expected ResultInvalidPointer".
std::string Answered(const std::string& call, brisa::Result got, brisa::Result expected, const ResultNamer& name);
// "GetCodecInfo(47) answered ResultInvalidIndex but wrote its out-parameter, ...".
std::string Unwritten(const std::string& call, brisa::Result got, const ResultNamer& name);

// What a case calls with. Before each case the runner presets the
// out-parameters: the value, position and object to the sentinel, the text to
// '#' and the record to 0xAA. `untouched` (behind a pointer that nothing may
// read or write through) and `base` (a reference count a case noted) last
// through the table.
struct Outs {
  const void* self = nullptr;  // the object the table runs against
  std::uint32_t value = 0;     // a count, a length, an index
  std::uint32_t position = 0;  // a position found
  char16_t text[64] = {};
  void* object = nullptr;
  std::uint8_t record[brisa::kFormatRecordReportedSize + 4] = {};
  std::uint32_t untouched = 0;
  std::uint32_t base = 0;
};

// What a problem's text is made of.
struct Said {
  const std::string& call;
  brisa::Result answer;
  const Outs& outs;
  const ResultNamer& name;
};
using Text = std::function<std::string(const Said&)>;

// One rule of what a case may write, and the problem when it does otherwise.
struct Written {
  std::function<bool(brisa::Result answer, const Outs&)> holds;
  Text problem;
};

struct SlotCase {
  std::size_t slot;
  std::string call;  // as its problems name it
  // The call through the table, with its arguments; answers the slot's
  // answer (or, for AddRef and Release, the count).
  std::function<brisa::Result(const void* object, Outs&)> make;
  std::vector<brisa::Result> answers;  // the answer expected, or one of these; none: any
  bool reported = false;               // reported to the error manager, when one is held
  std::vector<Written> writes;
  // Set: one problem for the answer and what was written together.
  Text joined;
  // Set: the case runs only after the case before answered so.
  std::function<bool(brisa::Result previous, const Outs& previousOuts)> onlyAfter;
  // Gives back what the call handed out; may find problems of its own.
  std::function<void(const Said&, Outs&, std::vector<std::string>& problems)> after;
  bool callsTheHost = false;  // it makes an object, which asks the host for what it needs
  bool testOnly = false;      // run by the tests, not by qca-inspect (whose output lists what it checks)
};

struct SlotTable {
  std::vector<SlotCase> cases;
  // What must hold once every case ran (the items the table added, given back).
  std::function<void(std::vector<std::string>& problems)> finally;
};

// The iterator, whose GetCodecCount answers `count`.
SlotTable IteratorCases(std::uint32_t count);
// A codec info made at position `index`.
SlotTable CodecInfoCases(std::uint32_t index);
// A codec info's collection, new and empty; the table adds items and takes
// them out again.
SlotTable CollectionCases();
// QueryInterface and the counts of one object whose own id is `own`; `what`
// names it in the problems ("the iterator"). `reportsUnknown`: the object
// reports an id it does not answer (a codec info).
SlotTable QueryCases(const std::string& what, const brisa::Guid& own, bool reportsUnknown = false);

// Runs the state of one table: the out-parameters and what the case before
// answered.
class SlotRun {
 public:
  SlotRun(const void* object, ResultNamer name);
  // Runs one case; its problems are added to `problems`. False when the case
  // did not run (the case before did not answer as it needs).
  bool Run(const SlotCase& c, std::vector<std::string>& problems);
  const Outs& outs() const { return outs_; }

 private:
  const void* object_;
  ResultNamer name_;
  Outs outs_;
  brisa::Result previous_ = brisa::ResultOk;
};

// Runs every case of `table` but those only the tests run, in order against
// `object`, then its final check; answers the problems found.
std::vector<std::string> RunSlotCases(const SlotTable& table, const void* object, const ResultNamer& name);

}  // namespace scenarios
