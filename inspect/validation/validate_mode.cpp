#include "inspect/validation/validate_mode.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "inspect/module_file/catalogue_file.h"
#include "inspect/checks/conformance.h"
#include "inspect/hardening/hardening.h"
#include "inspect/session/host_session.h"
#include "inspect/output/exit_codes.h"
#include "inspect/output/json_output.h"
#include "inspect/module_file/module_report.h"
#include "inspect/runs/module_runs.h"
#include "inspect/output/words.h"

namespace inspect {

namespace {

struct Validation {
  std::vector<Check> checks;
  std::size_t passed = 0, notRun = 0;
  std::size_t failed() const { return checks.size() - passed - notRun; }
  bool allPassed() const { return passed == checks.size(); }
};

const char* LevelHeading(int level) {
  static const char* const levels[] = {"", "Level 1: the descriptor and one host session",
                                       "Level 2: every slot through the table, the host's refusals, eight threads",
                                       "Level 3: every allocation failing and every service refused in turn",
                                       "Level 4: every host call raising the host's exception in turn"};
  return level >= 1 && level <= 4 ? levels[level] : "";
}

// What the levels after `level` add, for the summary.
const char* NextLevels(int level) {
  static const char* const next[] = {"", " (levels 2-4 add slots, threads, faults)",
                                     " (levels 3-4 add faults, host exceptions)", " (level 4 adds host exceptions)",
                                     ""};
  return level >= 1 && level <= 4 ? next[level] : "";
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether the options ask for `row`: --check names it (whatever the level),
// or its level is run; and --skip does not name it.
bool Chosen(const Options& o, const CheckRow& row) {
  if (Contains(o.skips, row.id)) return false;
  return o.checks.empty() ? row.level <= o.level : Contains(o.checks, row.id);
}

bool ChoosesChecks(const Options& o) { return !o.checks.empty() || !o.skips.empty(); }

// "" when every id of --check and --skip is a check's, else the usage message.
std::string UnknownCheckId(const Options& o) {
  std::vector<std::string> ids;
  for (const CheckRow& row : scenarios::CheckRegistry()) ids.push_back(row.id);
  for (const auto& [option, given] : {std::pair{"--check", &o.checks}, std::pair{"--skip", &o.skips}}) {
    for (const std::string& id : *given) {
      if (Contains(ids, id)) continue;
      const std::string closest = Closest(id, ids);
      return std::string(option) + ": \"" + id + "\" is no check's id (--list-checks shows them)" +
             (closest.empty() ? "" : "; did you mean " + closest + "?");
    }
  }
  return "";
}

// A result line: "  pass  name: detail" when it fits `columns`, else the
// detail wrapped under the name, indented.
std::string ResultLine(const std::string& verdict, std::size_t verdictWidth, const Check& check, std::size_t columns) {
  constexpr std::size_t kIndent = 8;  // "  pass  "
  const std::string head = "  " + verdict + "  " + check.name + ":";
  if (2 + verdictWidth + 2 + DisplayWidth(check.name) + 2 + DisplayWidth(check.detail) <= columns) {
    return head + " " + check.detail + "\n";
  }
  const std::string wrapped = Wrapped(check.detail, columns > kIndent + 20 ? columns - kIndent : 20);
  std::string line = head + "\n";
  for (std::size_t at = 0; at <= wrapped.size();) {
    const std::size_t end = std::min(wrapped.find('\n', at), wrapped.size());
    line += std::string(kIndent, ' ') + wrapped.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return line;
}

// Collects the results and, for text, prints each line as its check ends;
// on a terminal a progress line on stderr names the check that runs.
class ValidationPrinter final : public CheckReporter {
 public:
  ValidationPrinter(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint, bool progress)
      : o_(o), out_(out), err_(err), paint_(paint), progress_(progress) {
    std::set<int> levels;
    for (const CheckRow& c : scenarios::CheckRegistry()) {
      if (!Chosen(o, c)) continue;
      ++total_;
      levels.insert(c.level);
    }
    headings_ = levels.size() > 1;
  }

  Validation validation;
  std::vector<std::string> diagnostics;  // of the string files, from every check

  void Diagnostics(const std::vector<std::string>& lines) override {
    for (const std::string& d : lines) {
      if (std::find(diagnostics.begin(), diagnostics.end(), d) == diagnostics.end()) diagnostics.push_back(d);
    }
  }

  void Running(const std::string& name) override {
    started_ = Clock::now();
    if (!progress_) return;
    err_ << '\r' << (validation.checks.size() + 1) << '/' << total_ << ' ' << name << "\x1b[K" << std::flush;
  }

  void Done(Check check) override {
    // A unit runs as a whole; what was not asked for is not reported.
    const CheckRow* row = scenarios::FindCheck(check.id);
    if (row && !Chosen(o_, *row)) return;
    if (check.seconds == 0) check.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    started_ = Clock::now();
    if (progress_) err_ << "\r\x1b[K" << std::flush;
    const bool failed = !check.passed && !check.notRun;
    if (!o_.json && (!o_.quiet || failed)) {
      if (headings_ && check.level != level_) out_ << paint_.Bold(LevelHeading(level_ = check.level)) << '\n';
      const std::string verdict = check.notRun ? "skip" : paint_.Verdict(check.passed);
      out_ << ResultLine(verdict, 4, check, static_cast<std::size_t>(o_.columns)) << std::flush;
    }
    validation.passed += check.passed;
    validation.notRun += check.notRun;
    validation.checks.push_back(std::move(check));
  }

  // The last line: the level run (or the checks chosen), the counts, and
  // what the next levels add.
  void Summary() {
    if (o_.json) return;
    const Validation& v = validation;
    const std::size_t n = v.checks.size();
    std::string line = ChoosesChecks(o_) ? "Checks chosen with --check/--skip"
                                         : "Level " + std::to_string(o_.level) + " of 4";
    line += ": " + std::to_string(n) + (n == 1 ? " check: " : " checks: ") + std::to_string(v.passed) + " passed";
    if (v.failed()) line += ", " + std::to_string(v.failed()) + " failed";
    if (v.notRun) line += ", " + std::to_string(v.notRun) + " not run";
    if (!ChoosesChecks(o_) && o_.level < 4) {
      // What the next levels add, said shorter where the line would wrap.
      const std::string next = line + NextLevels(o_.level);
      line = DisplayWidth(next) <= static_cast<std::size_t>(o_.columns)
                 ? next
                 : line + " (--level " + std::to_string(o_.level + 1) + " adds more)";
    }
    out_ << Wrapped(line, static_cast<std::size_t>(o_.columns), 2) << '\n';
  }

 private:
  using Clock = std::chrono::steady_clock;
  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  const Painter& paint_;
  bool progress_;
  bool headings_ = false;
  std::size_t total_ = 0;
  int level_ = 0;
  Clock::time_point started_ = Clock::now();
};

Json ValidationJson(const Options& o, const Validation& validation) {
  Json checks = Json::array();
  for (const Check& c : validation.checks) {
    checks.push_back({{"check", c.name},
                      {"id", c.id},
                      {"level", c.level},
                      {"passed", c.passed},
                      {"not_run", c.notRun},
                      {"detail", c.detail},
                      {"seconds", c.seconds}});
  }
  return {{"validation",
           {{"level", o.level}, {"seed", o.seed}, {"passed", validation.allPassed()}, {"checks", checks}}}};
}


// JUnit XML, as CI systems read it: one test case per check.
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (unsigned char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default:
        // XML 1.0 holds no control characters but tab and line ends.
        escaped += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c);
    }
  }
  return escaped;
}

// Why FILE cannot be written as the report, "" when it can: asked before any
// check runs, so that a report that cannot be written costs no run.
std::string JunitUnwritable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  if (fs::is_directory(path, failed)) return "cannot write " + path + ": it is a folder";
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, failed)) {
    return "cannot write " + path + ": there is no folder " + folder.string();
  }
  const bool existed = fs::exists(path, failed);
  errno = 0;
  // Appending changes nothing of a file that is there.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) {
    const int error = errno;
    return "cannot write " + path + (error ? std::string(": ") + std::strerror(error) : std::string());
  }
  std::fclose(file);
  if (!existed) fs::remove(path, failed);
  return "";
}

bool WriteJunit(const Options& o, const Validation& validation, std::string* error) {
  double seconds = 0;
  for (const Check& c : validation.checks) seconds += c.seconds;
  char time[32];
  std::ofstream file(o.junit, std::ios::binary);
  if (!file) {
    *error = "cannot write " + o.junit;
    return false;
  }
  const std::string suite = XmlEscaped(std::filesystem::path(o.module).filename().string());
  std::snprintf(time, sizeof time, "%.3f", seconds);
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"qca-inspect " << suite
       << "\" tests=\"" << validation.checks.size() << "\" failures=\"" << validation.failed() << "\" skipped=\""
       << validation.notRun << "\" time=\"" << time << "\">\n";
  file << "    <properties>\n      <property name=\"level\" value=\"" << o.level
       << "\"/>\n      <property name=\"seed\" value=\"" << o.seed << "\"/>\n    </properties>\n";
  for (const Check& c : validation.checks) {
    std::snprintf(time, sizeof time, "%.3f", c.seconds);
    file << "    <testcase classname=\"" << suite << ".level" << c.level << "\" name=\"" << XmlEscaped(c.id)
         << "\" time=\"" << time << "\">\n";
    if (c.passed) {
      file << "      <system-out>" << XmlEscaped(c.name + ": " + c.detail) << "</system-out>\n";
    } else if (c.notRun) {
      file << "      <skipped message=\"" << XmlEscaped(c.detail) << "\"/>\n";
    } else {
      file << "      <failure message=\"" << XmlEscaped(c.name + ": " + c.detail) << "\">"
           << XmlEscaped(c.detail) << "</failure>\n";
    }
    file << "    </testcase>\n";
  }
  file << "  </testsuite>\n</testsuites>\n";
  if (!file.flush()) {
    *error = "cannot write " + o.junit;
    return false;
  }
  return true;
}

// Every chosen check of `unit` reported as not run, for `why`.
void NotRun(const Options& o, const std::string& unit, const std::string& why, CheckReporter& printer) {
  for (const CheckRow* row : RowsOf(unit)) {
    if (!Chosen(o, *row)) continue;
    Check check(*row, scenarios::Findings::Judged(false, why));
    check.notRun = true;
    printer.Done(std::move(check));
  }
}

// Runs the units of the checks asked for, each in a child (or here), the
// checks with threads `repeat` times. Where the module stops (it hangs or
// crashes loading or in its entry point), the later checks that need the
// entry point are not run, and with --fail-fast all after a failure. ""
// or why the module cannot be loaded.
std::string RunValidation(const Options& o, const ModuleFile& file, const std::optional<ExpectedCatalogue>& catalogue,
                          ValidationPrinter& printer) {
  // A module that names itself as this one is held to the shipped
  // catalogue; another, without --catalogue, to what any module must do.
  const ExpectedCatalogue shipped = ShippedCatalogue();
  const ExpectedCatalogue* expected = catalogue          ? &*catalogue
                                      : NamesItselfShipped(file) ? &shipped
                                                                 : nullptr;
  const std::string catalogueArgument = CatalogueArgument(o, file);
  std::string stopped;  // why the checks that need the entry point are not run
  std::string failFast;
  for (const std::string& unit : UnitsUpTo(4)) {
    const std::vector<const CheckRow*> rows = RowsOf(unit);
    if (std::none_of(rows.begin(), rows.end(), [&](const CheckRow* row) { return Chosen(o, *row); })) continue;
    if (!failFast.empty()) {
      NotRun(o, unit, failFast, printer);
      continue;
    }
    if (!stopped.empty() && NeedsEntryPoint(*rows.front())) {
      NotRun(o, unit, stopped, printer);
      continue;
    }
    const bool seeded = rows.size() == 1 && rows.front()->seeded;
    // The rounds of a seeded check go out as one result: its first failure.
    struct Rounds final : CheckReporter {
      explicit Rounds(CheckReporter& to) : to_(to) {}
      void Running(const std::string& name) override {
        if (!announced_.count(name)) to_.Running(name);
        announced_.insert(name);
      }
      void Done(Check check) override { results.push_back(std::move(check)); }
      void Diagnostics(const std::vector<std::string>& lines) override { to_.Diagnostics(lines); }
      std::vector<Check> results;
      CheckReporter& to_;
      std::set<std::string> announced_;
    } rounds(printer);
    CheckReporter& reporter = seeded ? static_cast<CheckReporter&>(rounds) : printer;
    const int runs = seeded ? o.repeat : 1;
    Check merged{"", true, "", 0};
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
      Options round = o;
      round.seed = o.seed + static_cast<std::uint64_t>(run);
      std::string unloadable;
      if (o.inProcess) {
        const ModuleUnderTest module{o.module, HostFolder(o), o.language, round.seed};
        unloadable = RunUnit(unit, {module, &file, expected}, reporter);
      } else {
        const UnitEnd end = RunUnitInChild(round, unit, catalogueArgument, &file, reporter);
        unloadable = end.unloadable;
        if (stopped.empty()) stopped = end.stopped;
      }
      if (!unloadable.empty()) return unloadable;
      if (!seeded) break;
      for (Check& c : rounds.results) {
        if (merged.name.empty() || (merged.passed && !c.passed)) {
          merged = c;
          if (!c.passed) {
            merged.detail = (runs > 1 ? "round " + std::to_string(run + 1) + " of " + std::to_string(runs) + ": " : "") +
                            c.detail + " (seed " + std::to_string(round.seed) + ")";
          }
        }
      }
      rounds.results.clear();
      if (!merged.passed) break;
    }
    if (seeded && !merged.name.empty()) {
      if (runs > 1 && merged.passed) merged.detail += " (" + std::to_string(runs) + " runs)";
      merged.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      printer.Done(std::move(merged));
    }
    if (o.failFast && printer.validation.failed()) {
      const auto first = std::find_if(printer.validation.checks.begin(), printer.validation.checks.end(),
                                      [](const Check& c) { return !c.passed && !c.notRun; });
      failFast = "not run: --fail-fast stopped at " + first->name;
    }
  }
  return "";
}

// --scan FOLDER: every module file, as a host rescans its plug-ins, each in
// children of its own; one that cannot be read or fails stops no other.

struct ScanRow {
  std::string module, kind, describes, result;
  bool passed = false;
  bool notRunHere = false;  // a module of the other leg, which this build cannot load
};

// A module of the other leg, which this build cannot load: not a failure
// of the module, a module for the other build of the tool.
#if defined(_WIN32)
constexpr ModuleFormat kOtherLeg = ModuleFormat::Elf;
constexpr char kOtherLegNotRun[] = "not run here: a Linux module; run the native tool";
#else
constexpr ModuleFormat kOtherLeg = ModuleFormat::Pe;
constexpr char kOtherLegNotRun[] = "not run here: a Windows module; run the Windows tool";
#endif
bool IsOtherLeg(const ModuleFile& file) { return file.format == kOtherLeg; }

// The first line of what a mode said on stderr, without the tool's name and
// the module's path, which the table shows.
std::string Reason(const std::string& said, const std::string& module) {
  std::string line = said.substr(0, said.find('\n'));
  for (const std::string& prefix : {std::string("qca-inspect: "), module + ": ", module + " "}) {
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  }
  while (!line.empty() && (line.back() == ':' || line.back() == ' ')) line.pop_back();
  return line;
}

ScanRow ScanModule(const Options& scan, const std::filesystem::path& path) {
  Options o = scan;
  o.module = path.string();
  o.json = true;  // the modes below print nothing then
  ScanRow row{path.filename().string(), "", "", ""};
  std::ostringstream quiet, said;
  const Painter plain(false);
  std::string error;
  if (const std::optional<ModuleFile> read = ReadModuleFile(o.module, &error); read && IsOtherLeg(*read)) {
    row.kind = read->descriptor.Code("kind");
    row.describes = read->descriptor.PascalString("name");
    row.notRunHere = true;
    row.result = kOtherLegNotRun;
    return row;
  }
  const std::optional<ModuleFile> file = OpenModule(o, quiet, said, plain);
  if (!file) {
    row.result = "not read: " + Reason(said.str(), o.module);
    return row;
  }
  row.kind = file->descriptor.Code("kind");
  row.describes = file->descriptor.PascalString("name");
  int code = kExitOk;
  std::vector<std::string> diagnostics;
  const auto listings = ListModule(o, {o.language}, &diagnostics, said, &code);
  if (!listings) {
    row.result = (code == kExitUnreadable ? "not loaded: " : "failed: ") + Reason(said.str(), o.module);
    return row;
  }
  const Listing& listing = listings->begin()->second;
  row.describes += ", " + std::to_string(listing.flavors.size()) + " flavors";
  if (!o.scanValidates) {
    row.passed = listing.entryResult == brisa::ResultOk;
    row.result = row.passed ? "listed" : "QGetCodecIterator answered " + ResultName(listing.entryResult);
    return row;
  }
  const std::optional<ExpectedCatalogue> catalogue =
      o.catalogue.empty() ? std::nullopt : ReadCatalogue(o.catalogue, &error);
  ValidationPrinter printer(o, quiet, said, plain, false);
  const std::string unloadable = RunValidation(o, *file, catalogue, printer);
  if (!unloadable.empty()) {
    row.result = "not loaded: " + unloadable;
    return row;
  }
  const Validation& v = printer.validation;
  row.passed = v.allPassed();
  row.result = (ChoosesChecks(o) ? std::string("chosen checks") : "level " + std::to_string(o.level)) + ": " +
               std::to_string(v.passed) + " of " + std::to_string(v.checks.size()) + " passed" +
               (v.notRun ? ", " + std::to_string(v.notRun) + " not run" : "");
  for (const Check& c : v.checks) {
    if (!c.passed && !c.notRun) {
      row.result += "; first failing: " + c.name + ": " + c.detail;
      break;
    }
  }
  return row;
}

}  // namespace

int ListChecks(const Options& o, std::ostream& out, const Painter& paint) {
  constexpr std::size_t kIdWidth = 25;  // most ids fit beside their text
  const int up = o.listChecks[0] - '0';
  Json checks = Json::array();
  int level = 0;
  for (const CheckRow& c : scenarios::CheckRegistry()) {
    if (c.level > up) continue;
    if (o.json) {
      checks.push_back({{"id", c.id}, {"check", c.name}, {"level", c.level}, {"proves", c.proves}});
      continue;
    }
    if (c.level != level) out << paint.Bold(LevelHeading(level = c.level)) << '\n';
    // The id, then what it proves wrapped beside it; a long id stands on a
    // line of its own.
    const std::size_t column = 2 + kIdWidth + 2;
    const std::string proves = Wrapped(c.proves, static_cast<std::size_t>(std::max(o.columns, 60)) - column);
    std::string indented;
    for (char ch : proves) indented += ch == '\n' ? "\n" + std::string(column, ' ') : std::string(1, ch);
    if (c.id && std::string(c.id).size() > kIdWidth) {
      out << "  " << c.id << '\n' << std::string(column, ' ') << indented << '\n';
    } else {
      out << "  " << PadRight(c.id, kIdWidth + 2) << indented << '\n';
    }
  }
  if (o.json) out << Json{{"schema_version", kSchemaVersion}, {"checks", checks}}.dump(2) << '\n';
  return kExitOk;
}

int Scan(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  if (const std::string unknown = UnknownCheckId(o); !unknown.empty()) {
    err << "qca-inspect: " << unknown << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  std::error_code failed;
  if (!std::filesystem::is_directory(o.scan, failed)) {
    err << "qca-inspect: --scan: " << o.scan << " is not a folder\n";
    return kExitUsage;
  }
  std::vector<std::filesystem::path> modules;
  for (const auto& entry : std::filesystem::directory_iterator(o.scan, failed)) {
    if (Lower(entry.path().extension().string()) == ".qca") modules.push_back(entry.path());
  }
  std::sort(modules.begin(), modules.end());
  if (modules.empty()) {
    err << "qca-inspect: " << o.scan << " holds no module file (*.qca)\n";
    return kExitFailed;
  }
  std::vector<ScanRow> rows;
  std::size_t passed = 0, notRunHere = 0;
  for (const std::filesystem::path& m : modules) {
    rows.push_back(ScanModule(o, m));
    passed += rows.back().passed;
    notRunHere += rows.back().notRunHere;
  }
  const std::size_t failing = rows.size() - passed - notRunHere;
  if (o.json) {
    Json list = Json::array();
    for (const ScanRow& r : rows) {
      list.push_back({{"module", r.module}, {"kind", r.kind}, {"describes", r.describes}, {"passed", r.passed},
                      {"not_run_here", r.notRunHere}, {"result", r.result}});
    }
    out << OneLine(Json{{"schema_version", kSchemaVersion}, {"folder", o.scan}, {"modules", list}}) << '\n';
  } else {
    std::size_t moduleWidth = 6, describesWidth = 9;
    for (const ScanRow& r : rows) {
      moduleWidth = std::max(moduleWidth, DisplayWidth(r.module));
      describesWidth = std::max(describesWidth, DisplayWidth(r.describes));
    }
    // The result column wraps under itself; when the columns before it
    // leave it too little room, the result stands on the next lines.
    const std::size_t before = 6 + moduleWidth + 2 + 4 + 2 + describesWidth + 2;
    const std::size_t columns = static_cast<std::size_t>(o.columns);
    const bool beside = before + 30 <= columns;
    const std::size_t column = beside ? before : 8;
    out << paint.Bold("      " + PadRight("Module", moduleWidth) + "  Kind  " +
                      (beside ? PadRight("Describes", describesWidth) + "  Result" : "Describes, the result under it"))
        << '\n';
    for (const ScanRow& r : rows) {
      const std::string verdict = r.notRunHere ? "skip" : paint.Verdict(r.passed);
      std::string start = PadRight(r.module, moduleWidth) + "  " + PadRight(r.kind, 4) + "  " +
                          (beside ? PadRight(r.describes, describesWidth) + "  " : r.describes);
      if (!beside) {
        while (!start.empty() && start.back() == ' ') start.pop_back();
        start += "\n" + std::string(column, ' ');
      }
      out << verdict << "  " << start;
      const std::string wrapped = Wrapped(r.result, columns - column);
      for (char c : wrapped) out << (c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, c));
      out << '\n';
    }
    std::string summary = std::to_string(rows.size()) + (rows.size() == 1 ? " module: " : " modules: ") +
                          std::to_string(passed) + " passed";
    if (failing) summary += ", " + std::to_string(failing) + " failed";
    if (notRunHere) summary += ", " + std::to_string(notRunHere) + " not run here";
    out << summary << '\n';
  }
  return failing ? kExitFailed : kExitOk;
}


int RunValidate(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint, bool progress) {
  const auto usage = [&](const std::string& message) {
    err << "qca-inspect: " << message << "\nRun with --help for more information.\n";
    return kExitUsage;
  };
  if (const std::string unknown = UnknownCheckId(o); !unknown.empty()) return usage(unknown);
  // A report that cannot be written fails before any check runs.
  if (!o.junit.empty()) {
    if (const std::string why = JunitUnwritable(o.junit); !why.empty()) return usage("--junit: " + why);
  }
  std::optional<ExpectedCatalogue> catalogue;
  if (!o.catalogue.empty()) {
    std::string error;
    catalogue = ReadCatalogue(o.catalogue, &error);
    if (!catalogue) return usage("--catalogue: " + error);
  }
  const std::optional<ModuleFile> file = OpenModule(o, out, err, paint);
  if (!file) return kExitUnreadable;
  ValidationPrinter printer(o, out, err, paint, progress);
  const std::string unloadable = RunValidation(o, *file, catalogue, printer);
  if (!unloadable.empty()) {
    err << "qca-inspect: " << unloadable << '\n';
    return kExitUnreadable;
  }
  const Validation& validation = printer.validation;
  int code = validation.failed() ? kExitFailed : kExitOk;
  if (!o.json) {
    // The seed orders the threads' work: worth naming when a check with
    // threads failed.
    const bool threadsFailed = std::any_of(validation.checks.begin(), validation.checks.end(), [](const Check& c) {
      const CheckRow* row = scenarios::FindCheck(c.id);
      return row && row->seeded && !c.passed && !c.notRun;
    });
    if (threadsFailed) {
      out << Wrapped("seed " + std::to_string(o.seed) + ": --seed " + std::to_string(o.seed) +
                         " runs the threads' work in this order again",
                     static_cast<std::size_t>(o.columns), 2)
          << '\n';
    }
  }
  if (!o.junit.empty()) {
    std::string error;
    if (!WriteJunit(o, validation, &error)) {
      err << "qca-inspect: --junit: " << error << '\n';
      code = kExitUsage;
    }
  }
  Json modeJson;
  if (o.json) modeJson = ValidationJson(o, validation);
  // Information, before the verdict: no effect on the exit code.
  if (!o.quiet || o.json) AddHardening(file->bytes, o.module, o.json, out, static_cast<std::size_t>(o.columns), &modeJson);
  code = FinishModuleMode(o, *file, printer.diagnostics, modeJson, code, out, err);
  printer.Summary();
  return code;
}

}  // namespace inspect
