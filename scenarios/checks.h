// The contract's checks, one row each, for qca-inspect's validator and the
// tests: what a check is called, the level that runs it, what it proves, and
// how it runs on a module. The validator runs and prints the rows; the tests
// run the same rows and add their own assertions.
//
// Every check of levels 2 to 4 loads the module afresh under a development
// host of its own, so none may run while another development host is alive.
// The checks of level 1 share one host session that starts from the module
// file's descriptor, which only the validator reads: their rows name no run,
// and the validator's session gives each its findings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "host/result.h"
#include "interfaces/icodec_iterator.h"

namespace scenarios {

struct ModuleUnderTest {
  std::filesystem::path path;
  std::u16string folder;  // as the host names it
  std::uint32_t language = 0;
  std::uint64_t seed = 0;  // a seeded check's: orders the threads' work
};

// How a check's texts are said: a result code ("ResultInvalidIndex",
// "0x80004005"), and the module call made now, for a crash report (may be
// empty).
struct Wording {
  std::function<std::string(brisa::Result)> code;
  std::function<void(const std::string& call)> noteCall;

  void Note(const std::string& call) const {
    if (noteCall) noteCall(call);
  }
};

// What one check found: its problems, or the summary a pass shows.
class Findings {
 public:
  // A verdict with one detail, shown whether it passed or not.
  static Findings Judged(bool passed, std::string detail);

  void Expect(bool ok, const std::string& problem) {
    if (!ok) problems_.push_back(problem);
  }
  void Add(const std::string& problem) { problems_.push_back(problem); }
  // What a pass says.
  void Summary(std::string summary) { summary_ = std::move(summary); }

  bool passed() const { return problems_.empty(); }
  const std::vector<std::string>& problems() const { return problems_; }
  // A pass's summary, or the first problem (and how many more).
  std::string detail() const;

 private:
  std::vector<std::string> problems_;
  std::string summary_;
};

struct CheckRow;

// One check's result as the validator reports it.
struct Check {
  Check(std::string name_, bool passed_, std::string detail_, int level_ = 1)
      : name(std::move(name_)), passed(passed_), detail(std::move(detail_)), level(level_) {}
  // The row's result: its name, id and level with what it found.
  Check(const CheckRow& row, const Findings& found);

  std::string name;
  bool passed;
  std::string detail;  // what was found when it failed, or a summary
  int level = 1;       // the --level that runs it
  std::string id;      // stable, for scripts: "iterator-slots"
  double seconds = 0;  // how long it ran
  bool notRun = false;  // not run (the detail says why): neither passed nor failed
};

struct CheckRow {
  const char* id;    // stable, for scripts and CI reports
  const char* name;  // as the report prints it
  int level;
  std::string proves;  // one line, for --list-checks
  bool seeded = false;  // orders its threads' work by the seed; run again with each round's
  // Runs the check on a module loaded afresh. Empty for level 1's checks,
  // which the validator's host session runs together.
  std::function<Findings(const ModuleUnderTest&, const Wording&)> run;
};

// Every check of every level, in the order they run.
const std::vector<CheckRow>& CheckRegistry();
// The row of `id`; null when there is none.
const CheckRow* FindCheck(const std::string& id);

// A development host with the module loaded under it, fresh for one run: the
// host set up as the module under test names it, and the module loaded from
// its path. A test's own (a strict host on Windows) derives from it.
class Rig {
 public:
  Rig(const ModuleUnderTest& m, const Wording& wording);
  virtual ~Rig() = default;

  brisa::Result MakeIterator(brisa::ICodecIterator** out) {
    return module->entry()(out, host.provider(), host.hostContext());
  }
  // Unloads; what was not given back, "" when all was.
  std::string Finish();
  // What the rig's own host finds wrong beyond the development host, as the
  // module gave back its last: "" when nothing (a strict host's sections).
  virtual std::string HostFindings() { return ""; }

  Wording wording;
  devhost::DevHost host;
  std::unique_ptr<devhost::LoadedModule> module;
  std::string error;  // why the module did not load
};

// Opens an iterator on a rig; a problem when the module or the iterator is
// missing.
bool Start(Rig& run, Findings& f, brisa::ICodecIterator** iterator);
// Unloads; a problem for what was not given back.
void ExpectGivenBack(Rig& run, Findings& f);
// Whether `r` is one of the codes the contract documents for the call.
bool Documented(brisa::Result r, std::initializer_list<brisa::Result> codes);

// The bodies of the rows, by file.
enum class SlotPart { Iterator, CodecInfo, Collection, Queries };
Findings SlotCheck(const ModuleUnderTest& m, const Wording& w, SlotPart part);  // slot_checks.cpp
Findings RefusalCheck(const ModuleUnderTest& m, const Wording& w);              // slot_checks.cpp
Findings ReportsCheck(const ModuleUnderTest& m, const Wording& w);              // slot_checks.cpp
// collection_checks.cpp: a collection's paths beyond its slot table.
Findings CollectionPathsCheck(const ModuleUnderTest& m, const Wording& w);
// text_checks.cpp: the host's folder and names outside ASCII, in each language.
Findings StringFilePathsCheck(const ModuleUnderTest& m, const Wording& w);
Findings TranslatedNamesCheck(const ModuleUnderTest& m, const Wording& w);
// thread_checks.cpp; the module's seed orders each thread's work.
Findings ReferenceStormCheck(const ModuleUnderTest& m, const Wording& w);
Findings ConcurrentCodecInfosCheck(const ModuleUnderTest& m, const Wording& w);
Findings CollectionUnderChangeCheck(const ModuleUnderTest& m, const Wording& w);

}  // namespace scenarios
