/*
 * Runs a module's listings and checks, mostly in a child process, and carries the results back as
 * JSON. The parent builds a request; RunChild, in the child, reads it, does the work and sends
 * tagged lines, which the parent's callbacks turn back into listings or checks. The functions that
 * write the JSON and those that read it must agree on their keys. When a child crashes or hangs,
 * the parent uses the last check and the last call it heard of to say where, and settles the
 * checks that are still pending.
 */
#include "inspect/runs/module_runs.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>

#include "inspect/module_file/catalogue_file.h"
#include "inspect/checks/conformance.h"
#include "inspect/output/exit_codes.h"
#include "inspect/session/isolation.h"
#include "inspect/output/json_output.h"
#include "inspect/module_file/module_report.h"

namespace inspect {

namespace {

// One check's result as a child sends it.
Json CheckJson(const Check& c) {
  return {{"check", c.name}, {"id", c.id}, {"level", c.level}, {"passed", c.passed}, {"detail", c.detail}};
}

// Missing keys fall back to defaults, and a missing `passed` counts as failed.
Check CheckFromJson(const Json& j) {
  Check check{j.value("check", ""), j.value("passed", false), j.value("detail", ""), j.value("level", 0)};
  check.id = j.value("id", "");
  return check;
}

// Names travel as arrays of UTF-16 code units rather than as strings, so that even an unpaired
// surrogate from a module survives; a JSON string is UTF-8 and could not carry it.
Json ListingJson(const Listing& l) {
  Json media = Json::array();
  for (const std::u16string& m : l.mediaTypes) media.push_back(std::vector<std::uint16_t>(m.begin(), m.end()));
  Json flavors = Json::array();
  for (const FlavorRow& r : l.flavors) {
    flavors.push_back({{"position", r.position},
                       {"info", r.infoResult},
                       {"name_result", r.nameResult},
                       {"name", std::vector<std::uint16_t>(r.name.begin(), r.name.end())},
                       {"record_result", r.recordResult},
                       {"record_size", r.recordSize},
                       {"record", r.record},
                       {"codec", r.codec},
                       {"number", r.number},
                       {"kbps", r.kbps},
                       {"has_record", r.hasRecord}});
  }
  // Null stands for "no table opened"; the reader tests for it before it asks for any key.
  Json table = nullptr;
  if (l.stringTable) {
    table = {{"name", l.stringTable->tableName},
             {"resource", l.stringTable->resourceId},
             {"path", l.stringTable->path},
             {"from_file", l.stringTable->fromFile},
             {"unused", l.stringTable->unused},
             {"unheld", l.stringTable->unheld},
             {"code_page", l.stringTable->codePage}};
  }
  return {{"language", l.language}, {"entry", l.entryResult}, {"media", media}, {"count", l.codecCount},
          {"flavors", flavors}, {"string_table", table}};
}

std::u16string Wide(const Json& units) {
  const auto v = units.get<std::vector<std::uint16_t>>();
  return std::u16string(v.begin(), v.end());
}

// `at` throws on a missing key, so a key renamed or dropped in ListingJson has to change here too.
Listing ListingFromJson(const Json& j) {
  Listing l;
  l.language = j.at("language");
  l.entryResult = j.at("entry");
  for (const Json& m : j.at("media")) l.mediaTypes.push_back(Wide(m));
  l.codecCount = j.at("count");
  for (const Json& f : j.at("flavors")) {
    FlavorRow r;
    r.position = f.at("position");
    r.infoResult = f.at("info");
    r.nameResult = f.at("name_result");
    r.name = Wide(f.at("name"));
    r.recordResult = f.at("record_result");
    r.recordSize = f.at("record_size");
    r.record = f.at("record").get<std::vector<std::uint8_t>>();
    r.codec = f.at("codec");
    r.number = f.at("number");
    r.kbps = f.at("kbps");
    r.hasRecord = f.at("has_record");
    l.flavors.push_back(std::move(r));
  }
  if (const Json& t = j.at("string_table"); !t.is_null()) {
    // Filled by position, so the order must follow the struct's members. The third one is not sent
    // and is null in the parent.
    l.stringTable = devhost::OpenedTable{t.at("name"), t.at("resource"), nullptr, t.at("path"),
                                         t.at("from_file").get<std::set<std::uint32_t>>(), t.at("unused"),
                                         t.at("unheld"), t.at("code_page")};
  }
  return l;
}

// What a child is asked: a unit of checks, or the listings in some languages.
ChildRequest RequestFor(const Options& o, const std::string& unit) {
  // Numbers go as decimal text because a request holds only strings. The callers add what is
  // special to them: "languages" for a listing, "catalogue" for checks.
  return {{"unit", unit},
          {"module", o.module},
          {"folder", o.folder},
          {"language", std::to_string(o.language)},
          {"seed", std::to_string(o.seed)}};
}

// " in GetCodecInfo(3)", " while loading the module": where the call noted
// last was.
std::string Where(const std::string& call) {
  if (call.empty()) return "";
  return (call.rfind("loading", 0) == 0 || call.rfind("unloading", 0) == 0 ? " while " : " in ") + call;
}

// Why a child gave no result, as a check's failure; `call` is the one the
// child noted last (a crash line names it itself).
std::string ChildFailure(const Options& o, const ChildEnd& end, const std::string& call = "") {
  if (end.timedOut) return "did not return within " + std::to_string(o.timeout) + " s" + Where(call);
  return end.death.empty() ? "the check's process ended without a result" : end.death;
}

}  // namespace

// A catalogue named in the options wins over the shipped one, even for a module that names itself
// shipped.
std::string CatalogueArgument(const Options& o, const ModuleFile& file) {
  if (!o.catalogue.empty()) return "file:" + o.catalogue;
  return NamesItselfShipped(file) ? "shipped" : "";
}

// A module that cannot be loaded still gives kExitOk: that outcome travels as an "unloadable"
// line, and RunInChild takes a nonzero exit code to mean that the module ended the process.
int RunChild() {
  ChildRequest request = ReadChildRequest();
  Options o;
  o.module = request["module"];
  o.folder = request["folder"];
  // The leading "0" makes an absent or empty value parse as 0 where stoul would throw. "1041"
  // becomes "01041", which is still decimal, as stoul's default base is 10.
  o.language = static_cast<std::uint32_t>(std::stoul("0" + request["language"]));
  // Both are set up before the module is loaded, so that a crash or a hang during loading can
  // already be placed.
  InstallCrashReporter(o.module);
  SendCallsToParent();
  if (request["unit"] == "list") {
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::Open(o.module, HostFolder(o), &error);
    if (!session) {
      SendToParent("unloadable", error);
      return kExitOk;
    }
    const std::string languages = request["languages"];
    for (std::size_t at = 0; at < languages.size();) {
      // min turns npos into the text's size, so the last number needs no comma: "1033,1041" gives
      // the ranges 0 to 4 and 5 to 9, and then `at` is 10, past the end.
      const std::size_t comma = std::min(languages.find(',', at), languages.size());
      const std::uint32_t language = static_cast<std::uint32_t>(std::stoul(languages.substr(at, comma - at)));
      SendToParent("listing", OneLine(ListingJson(session->List(language))));
      at = comma + 1;
    }
    for (const std::string& d : session->stringFileDiagnostics()) SendToParent("diagnostic", d);
    // Noted before the reset, so that a crash on the way out is not taken for one in the last
    // listing.
    NoteCall("unloading the module");
    session.reset();
    return kExitOk;
  }
  std::string error;
  // Only level 1 reads the module file (its descriptor and exports); the
  // other units load the module and nothing more.
  std::optional<ModuleFile> file;
  if (request["unit"] == kSessionUnit) {
    file = ReadModuleFile(o.module, &error);
    if (!file) {
      SendToParent("unloadable", error);
      return kExitOk;
    }
  }
  std::optional<ExpectedCatalogue> catalogue;
  const std::string expected = request["catalogue"];
  if (expected == "shipped") catalogue = ShippedCatalogue();
  // The 5 is the length of "file:"; what follows is the path, which may itself hold colons.
  if (expected.rfind("file:", 0) == 0) catalogue = ReadCatalogue(expected.substr(5), &error);
  // Sends each result as soon as its check ends, so the parent keeps those that came before a
  // crash.
  struct Reporter final : CheckReporter {
    void Running(const std::string& name) override { SendToParent("running", name); }
    void Done(Check check) override { SendToParent("result", OneLine(CheckJson(check))); }
    void Diagnostics(const std::vector<std::string>& lines) override {
      for (const std::string& d : lines) SendToParent("diagnostic", d);
    }
  } reporter;
  // Holds pointers into `file` and `catalogue`, which therefore have to outlive the run. Null
  // tells the unit that there is none.
  const UnitContext context{{o.module, HostFolder(o), o.language, std::stoull("0" + request["seed"])},
                            file ? &*file : nullptr,
                            catalogue ? &*catalogue : nullptr};
  error = RunUnit(request["unit"], context, reporter);
  if (!error.empty()) SendToParent("unloadable", error);
  // Ends without running what a module left behind (a thread stuck on a
  // lock it left entered, a module not unloaded): all is said.
  std::cout.flush();
  // _Exit runs no destructors or atexit handlers and need not write out buffered streams, hence
  // the flush before it.
  std::_Exit(kExitOk);
}

// Gives all the listings or none: one missing language makes the whole result nullopt. In-process,
// the timeout does not apply and a crash of the module ends this process too. `exitCode` is
// written only on failure.
std::optional<std::map<std::uint32_t, Listing>> ListModule(const Options& o, const std::vector<std::uint32_t>& languages,
                                                           std::vector<std::string>* diagnostics, std::ostream& err,
                                                           int* exitCode) {
  std::map<std::uint32_t, Listing> listings;
  std::string unloadable;
  if (o.inProcess) {
    std::unique_ptr<HostSession> session = HostSession::Open(o.module, HostFolder(o), &unloadable);
    if (session) {
      for (std::uint32_t language : languages) listings[language] = session->List(language);
      *diagnostics = session->stringFileDiagnostics();
    }
  } else {
    ChildRequest request = RequestFor(o, "list");
    for (std::uint32_t language : languages) {
      request["languages"] += (request["languages"].empty() ? "" : ",") + std::to_string(language);
    }
    const ChildEnd end = RunInChild(request, o.timeout, [&](const std::string& kind, const std::string& text) {
      if (kind == "listing") {
        // With exceptions off, broken text gives a discarded value; that listing then simply
        // counts as missing below.
        const Json j = Json::parse(text, nullptr, false);
        if (!j.is_discarded()) {
          const Listing l = ListingFromJson(j);
          listings[l.language] = l;
        }
      } else if (kind == "diagnostic") {
        diagnostics->push_back(text);
      } else if (kind == "unloadable") {
        unloadable = text;
      }
    });
    if (!end.started.empty()) unloadable = end.started;
    // Compares the number of distinct languages received with the number asked for, so `languages`
    // must hold no duplicates. A child that dies after its last listing, say while unloading,
    // still counts as a success.
    if (unloadable.empty() && listings.size() < languages.size()) {
      err << "qca-inspect: " << o.module << ": " << ChildFailure(o, end) << '\n';
      *exitCode = kExitFailed;
      return std::nullopt;
    }
  }
  if (!unloadable.empty()) {
    err << "qca-inspect: " << unloadable << '\n';
    *exitCode = kExitUnreadable;
    return std::nullopt;
  }
  return listings;
}

UnitEnd RunUnitInChild(const Options& o, const std::string& unit, const std::string& catalogue, const ModuleFile* file,
                       CheckReporter& reporter) {
  // The unit's checks that have no result yet. What remains here once the child has ended is
  // settled at the bottom.
  std::vector<const CheckRow*> pending = RowsOf(unit);
  // Results from the child and those made up here both pass through this, so a check leaves
  // `pending` in the same step that reports it.
  const auto done = [&](Check check) {
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const CheckRow* row) { return row->name == check.name; }),
                  pending.end());
    reporter.Done(std::move(check));
  };
  std::string running, call, unloadable;
  std::vector<std::string> diagnostics;
  ChildRequest request = RequestFor(o, unit);
  request["catalogue"] = catalogue;
  const ChildEnd end = RunInChild(request, o.timeout, [&](const std::string& kind, const std::string& text) {
    if (kind == "running") {
      running = text;
      reporter.Running(text);
    } else if (kind == "call") {
      call = text;
    } else if (kind == "result") {
      const Json j = Json::parse(text, nullptr, false);
      if (j.is_discarded()) return;
      // Empty from here until the next check is announced, which is how a death between two checks
      // is told from one within a check.
      running.clear();
      done(CheckFromJson(j));
    } else if (kind == "diagnostic") {
      diagnostics.push_back(text);
    } else if (kind == "unloadable") {
      unloadable = text;
    }
  });
  reporter.Diagnostics(diagnostics);
  if (!end.started.empty()) return {end.started, ""};
  // With nothing pending, a crash after the last result changes no check and is not reported.
  if (!unloadable.empty() || pending.empty()) return {unloadable, ""};
  // The module stops where the entry point does: loading it, calling it or
  // listing through it.
  const CheckRow* entry = scenarios::FindCheck(kEntryPointCheck);
  // In the session unit, a death while no check was running is laid on the entry point, like one
  // during the entry-point check itself.
  const bool inEntryPoint = unit == kSessionUnit && (running.empty() || running == entry->name);
  UnitEnd ends;
  if (inEntryPoint) {
    if (file) {
      // Passes results on and drops the announcements. It keeps a reference to the function, so
      // `to` must outlive it.
      struct Pending final : CheckReporter {
        explicit Pending(const std::function<void(Check)>& to) : to_(to) {}
        void Running(const std::string&) override {}
        void Done(Check check) override { to_(std::move(check)); }
        const std::function<void(Check)>& to_;
      };
      // The file checks are all judged again, including those the child already finished; this
      // lets through only the ones still waiting, so that none is reported twice.
      const std::function<void(Check)> to = [&](Check check) {
        const bool waiting = std::any_of(pending.begin(), pending.end(),
                                         [&](const CheckRow* row) { return row->name == check.name; });
        if (waiting) done(std::move(check));
      };
      Pending judged(to);
      JudgeFileChecks(*file, judged);
    }
    ends.stopped = std::string("not run: the module ") + (end.timedOut ? "hung" : "crashed") + Where(call);
  }
  const std::string cause = ChildFailure(o, end, call);
  // The check that takes the blame: the entry point, else the one running, else the first still
  // pending. If the child dies after one result and before the next announcement, `running` is
  // empty and the next pending check fails with the cause.
  const std::string first = inEntryPoint ? entry->name : running.empty() ? pending.front()->name : running;
  // Announces the failing check unless the child had already done so.
  if (running != first) reporter.Running(first);
  // A copy, because `done` erases from `pending` while the loop runs.
  const std::vector<const CheckRow*> left = pending;
  for (const CheckRow* row : left) {
    if (row->name == first) {
      done(Check(*row, scenarios::Findings::Judged(false, cause)));
      continue;
    }
    Check check(*row, scenarios::Findings::Judged(false, !ends.stopped.empty() ? ends.stopped
                                                                               : "not run: the process ended in " + first));
    // The mark tells it from a check that ran and failed, since both are judged false.
    check.notRun = true;
    done(std::move(check));
  }
  return ends;
}

}  // namespace inspect
