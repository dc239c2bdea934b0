#include "inspect/validation/validate_mode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
  std::size_t passed = 0;
  bool allPassed() const { return passed == checks.size(); }
};

const char* LevelHeading(int level) {
  static const char* const levels[] = {"", "Level 1: the descriptor and one host session",
                                       "Level 2: every slot through the table, the host's refusals, eight threads",
                                       "Level 3: every allocation failing and every service refused in turn",
                                       "Level 4: every host call raising the host's exception in turn"};
  return level >= 1 && level <= 4 ? levels[level] : "";
}

// Collects the results and, for text, prints each line as its check ends;
// on a terminal a progress line on stderr names the check that runs.
class ValidationPrinter final : public CheckReporter {
 public:
  ValidationPrinter(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint, bool progress)
      : o_(o), out_(out), err_(err), paint_(paint), progress_(progress) {
    for (const CheckRow& c : scenarios::CheckRegistry()) total_ += c.level <= o.level;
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
    if (check.seconds == 0) check.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    started_ = Clock::now();
    if (progress_) err_ << "\r\x1b[K" << std::flush;
    if (!o_.json) {
      if (o_.level > 1 && check.level != level_) out_ << paint_.Bold(LevelHeading(level_ = check.level)) << '\n';
      out_ << "  " << paint_.Verdict(check.passed) << "  " << check.name << ": "
           << check.detail << '\n'
           << std::flush;
    }
    validation.passed += check.passed;
    validation.checks.push_back(std::move(check));
  }

  void Summary() {
    if (o_.json) return;
    const std::size_t failed = validation.checks.size() - validation.passed;
    out_ << validation.checks.size() << " checks, " << validation.passed << " passed"
         << (validation.allPassed() ? "" : ", " + std::to_string(failed) + " failed") << '\n';
  }

 private:
  using Clock = std::chrono::steady_clock;
  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  const Painter& paint_;
  bool progress_;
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
       << "\" tests=\"" << validation.checks.size() << "\" failures=\""
       << validation.checks.size() - validation.passed << "\" time=\"" << time << "\">\n";
  file << "    <properties>\n      <property name=\"level\" value=\"" << o.level
       << "\"/>\n      <property name=\"seed\" value=\"" << o.seed << "\"/>\n    </properties>\n";
  for (const Check& c : validation.checks) {
    std::snprintf(time, sizeof time, "%.3f", c.seconds);
    file << "    <testcase classname=\"" << suite << ".level" << c.level << "\" name=\"" << XmlEscaped(c.id)
         << "\" time=\"" << time << "\">\n";
    if (c.passed) {
      file << "      <system-out>" << XmlEscaped(c.name + ": " + c.detail) << "</system-out>\n";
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

// Runs the units of the levels asked for, each in a child (or here), the
// checks with threads `repeat` times. "" or why the module cannot be loaded.
std::string RunValidation(const Options& o, const ModuleFile& file, const std::optional<ExpectedCatalogue>& catalogue,
                          CheckReporter& printer) {
  // A module that names itself as this one is held to the shipped
  // catalogue; another, without --catalogue, to what any module must do.
  const ExpectedCatalogue shipped = ShippedCatalogue();
  const ExpectedCatalogue* expected = catalogue          ? &*catalogue
                                      : NamesItselfShipped(file) ? &shipped
                                                                 : nullptr;
  const std::string catalogueArgument = CatalogueArgument(o, file);
  for (const std::string& unit : UnitsUpTo(o.level)) {
    const std::vector<const CheckRow*> rows = RowsOf(unit);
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
        unloadable = RunUnitInChild(round, unit, catalogueArgument, reporter);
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
  }
  return "";
}

// --scan FOLDER: every module file, as a host rescans its plug-ins, each in
// children of its own; one that cannot be read or fails stops no other.

struct ScanRow {
  std::string module, kind, describes, result;
  bool passed = false;
};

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
  std::string error;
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
  row.result = "level " + std::to_string(o.level) + ": " + std::to_string(v.passed) + " of " +
               std::to_string(v.checks.size()) + " passed";
  for (const Check& c : v.checks) {
    if (!c.passed) {
      row.result += "; first failing: " + c.name + ": " + c.detail;
      break;
    }
  }
  return row;
}

}  // namespace

int ListChecks(const Options& o, std::ostream& out, const Painter& paint) {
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
    out << "  " << PadRight(c.id, 27) << c.proves << '\n';
  }
  if (o.json) out << Json{{"schema_version", kSchemaVersion}, {"checks", checks}}.dump(2) << '\n';
  return kExitOk;
}

int Scan(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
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
  std::size_t passed = 0;
  for (const std::filesystem::path& m : modules) {
    rows.push_back(ScanModule(o, m));
    passed += rows.back().passed;
  }
  if (o.json) {
    Json list = Json::array();
    for (const ScanRow& r : rows) {
      list.push_back({{"module", r.module}, {"kind", r.kind}, {"describes", r.describes}, {"passed", r.passed},
                      {"result", r.result}});
    }
    out << OneLine(Json{{"schema_version", kSchemaVersion}, {"folder", o.scan}, {"modules", list}}) << '\n';
  } else {
    std::size_t moduleWidth = 6, describesWidth = 9;
    for (const ScanRow& r : rows) {
      moduleWidth = std::max(moduleWidth, DisplayWidth(r.module));
      describesWidth = std::max(describesWidth, DisplayWidth(r.describes));
    }
    out << paint.Bold("      " + PadRight("Module", moduleWidth) + "  Kind  " + PadRight("Describes", describesWidth) +
                      "  Result")
        << '\n';
    for (const ScanRow& r : rows) {
      out << paint.Verdict(r.passed) << "  " << PadRight(r.module, moduleWidth) << "  "
          << PadRight(r.kind, 4) << "  " << PadRight(r.describes, describesWidth) << "  " << r.result << '\n';
    }
    out << rows.size() << (rows.size() == 1 ? " module, " : " modules, ") << passed << " passed"
        << (passed == rows.size() ? "" : ", " + std::to_string(rows.size() - passed) + " failed") << '\n';
  }
  return passed == rows.size() ? kExitOk : kExitFailed;
}


int RunValidate(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint, bool progress,
                bool colour) {
  std::optional<ExpectedCatalogue> catalogue;
  if (!o.catalogue.empty()) {
    std::string error;
    catalogue = ReadCatalogue(o.catalogue, &error);
    if (!catalogue) {
      err << "qca-inspect: --catalogue: " << error << "\nRun with --help for more information.\n";
      return kExitUsage;
    }
  }
  const std::optional<ModuleFile> file = OpenModule(o, out, err, paint);
  if (!file) return kExitUnreadable;
  ValidationPrinter printer(o, out, err, paint, progress);
  const std::string unloadable = RunValidation(o, *file, catalogue, printer);
  if (!unloadable.empty()) {
    err << "qca-inspect: " << unloadable << '\n';
    return kExitUnreadable;
  }
  printer.Summary();
  const Validation& validation = printer.validation;
  if (!validation.allPassed() && !o.json && o.level >= 2) {
    out << "seed " << o.seed << ": --seed " << o.seed << " runs the threads' work in this order again\n";
  }
  if (!o.junit.empty()) {
    std::string error;
    if (!WriteJunit(o, validation, &error)) err << "qca-inspect: --junit: " << error << '\n';
  }
  Json modeJson;
  if (o.json) modeJson = ValidationJson(o, validation);
  AddHardening(file->bytes, o.module, o.json, out, colour, &modeJson);  // information: no effect on the exit code
  return FinishModuleMode(o, *file, printer.diagnostics, modeJson, validation.allPassed() ? kExitOk : kExitFailed, out,
                          err);
}

}  // namespace inspect
