// What the validator's checks stand on: the findings of one check, a fresh
// development host with the module loaded under it, and the failure texts
// they share. Each check of levels 2 to 4 is a function of its own file
// (validate_*.cpp), named in the table of checks (conformance.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "inspect/conformance.h"
#include "inspect/isolation.h"
#include "inspect/text_format.h"
#include "interfaces/icodec_iterator.h"
#include "scenarios/host_exception_judgement.h"

namespace inspect::validator {

using brisa::ICodecIterator;

// What one check found; the first few problems make its line.
class Findings {
 public:
  void Expect(bool ok, const std::string& problem) {
    if (!ok) problems_.push_back(problem);
  }
  void Add(const std::string& problem) { problems_.push_back(problem); }

  Check Result(const std::string& name, int level, const std::string& summary) const {
    if (problems_.empty()) return {name, true, summary, level};
    std::string detail = problems_[0];
    if (problems_.size() > 1) detail += " (and " + std::to_string(problems_.size() - 1) + " more)";
    return {name, false, detail, level};
  }

 private:
  std::vector<std::string> problems_;
};

// A fresh development host with the module loaded under it.
class Fresh {
 public:
  explicit Fresh(const ModuleUnderTest& m, bool record = false) {
    host.RecordCalls(record);
    host.settings().folder = m.folder;
    host.settings().language = m.language;
    NoteCall("loading the module");
    module = devhost::LoadedModule::Load(m.path, &error);
    NoteCall("");
  }

  brisa::Result MakeIterator(ICodecIterator** out) { return module->entry()(out, host.provider(), host.hostContext()); }

  // Unloads; what was not given back, "" when all was.
  std::string Finish() {
    NoteCall("unloading the module");
    module->Unload();
    NoteCall("");
    std::string why;
    host.AllGivenBack(&why);
    return why;
  }

  devhost::DevHost host;
  std::unique_ptr<devhost::LoadedModule> module;
  std::string error;
};

// Opens a fresh module and an iterator; a problem when either is missing.
bool Start(Fresh& run, Findings& f, brisa::ICodecIterator** iterator);
void ExpectGivenBack(Fresh& run, Findings& f);
// Whether `r` is one of the codes the contract documents for the call.
bool Documented(brisa::Result r, std::initializer_list<brisa::Result> codes);

// The checks, by file.
enum class SlotPart { Iterator, CodecInfo, Collection, Queries };
Check SlotCheck(const ModuleUnderTest& m, SlotPart part);  // validate_slots.cpp
Check RefusalCheck(const ModuleUnderTest& m);              // validate_refusals.cpp
// validate_threads.cpp; the seed orders each thread's work.
Check ReferenceStorm(const ModuleUnderTest& m);
Check ConcurrentCodecInfos(const ModuleUnderTest& m, std::uint64_t seed);
Check CollectionUnderChange(const ModuleUnderTest& m, std::uint64_t seed);
// validate_faults.cpp: level 3, and level 4 (host exceptions)
enum class Fault { AllocationOnce, AllocationsFrom, ServiceRefused };
Check FaultCheck(const ModuleUnderTest& m, Fault fault);
// How the chosen host call raises (scenarios/host_exception_judgement.h).
using scenarios::RaiseMode;
// `name` is the check's, one for each way of raising.
Check HostExceptionCheck(const ModuleUnderTest& m, RaiseMode mode, const char* name);

}  // namespace inspect::validator
