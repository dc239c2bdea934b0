/*
 * Turns the paths given to --check-strings into reports, then prints them as text or JSON and
 * derives the exit code. The work runs in two passes: the first resolves each path and gathers its
 * reports, the second counts and prints them. Nothing reaches `out` until every path has resolved,
 * so a bad path yields only a message on `err` and no partial listing or JSON.
 */
#include "inspect/strings/string_check_printer.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "catalogue/languages.h"
#include "devhost/loaded_module.h"
#include "inspect/output/exit_codes.h"
#include "inspect/output/json_output.h"
#include "inspect/strings/string_check.h"

namespace inspect {

using brisa::kLanguages;
using brisa::Language;

namespace {

// Whether a path given to --check-strings is empty: "" after the option, or
// "--check-strings=". The option alone gives one empty path too, which stands
// for the program's folder.
bool EmptyPathGiven(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--check-strings=") return true;
    if (args[i] != "--check-strings") continue;
    // The values of the option run up to the next argument that starts with a dash. The empty()
    // test comes first so that [0] is read only from a non-empty argument. With "--check-strings",
    // "a", "" the loop passes "a" and answers true at the "".
    for (std::size_t j = i + 1; j < args.size() && (args[j].empty() || args[j][0] != '-'); ++j) {
      if (args[j].empty()) return true;
    }
  }
  return false;
}

std::string Counted(std::size_t n, const char* one) {
  // Only 1 is singular: 0 gives "0 files", 1 gives "1 file".
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

int CheckStrings(const Options& o, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const Painter& paint) {
  if (EmptyPathGiven(args)) {
    err << "qca-inspect: --check-strings: an empty path names no file or folder\n"
           "Run with --help for more information.\n";
    return kExitUsage;
  }
  std::vector<std::string> paths;  // CLI11 gives "" for the option without a value
  // Typed empty paths were refused above, so an empty one left here comes from the bare option and
  // is dropped.
  std::copy_if(o.stringPaths.begin(), o.stringPaths.end(), std::back_inserter(paths),
               [](const std::string& p) { return !p.empty(); });
  if (paths.empty()) paths.push_back(devhost::ProgramFolder().string());
  std::vector<StringFileReport> reports;
  for (const std::string& path : paths) {
    std::error_code failed;
    // With an error_code the filesystem calls answer false instead of throwing, so a path that
    // cannot be examined ends in the last branch.
    if (std::filesystem::is_directory(path, failed)) {
      std::vector<StringFileReport> found = CheckStringFolder(path);
      if (found.empty()) {
        err << "qca-inspect: " << path << " holds no string file (" << Listed(StringFileNames()) << ")\n";
        return kExitFailed;
      }
      for (StringFileReport& r : found) reports.push_back(std::move(r));
    } else if (std::filesystem::exists(path, failed)) {
      reports.push_back(CheckStringPath(path));
    } else {
      err << "qca-inspect: --check-strings: " << path << ": no such file or folder\n";
      return kExitUsage;
    }
  }
  std::size_t faults = 0, warnings = 0;
  Json files = Json::array();
  for (const StringFileReport& r : reports) {
    faults += r.Faults();
    warnings += r.Warnings();
    const std::string language = r.language ? r.language->name : "no language";
    if (o.json) {
      // Starts as an array so that a file without findings prints [] rather than null.
      Json list = Json::array();
      for (const StringFinding& f : r.findings) {
        list.push_back({{"line", f.line},
                        {"kind", f.kind},
                        {"severity", f.warning ? "warning" : "error"},
                        {"message", f.message}});
      }
      files.push_back({{"file", r.file},
                       {"language", r.language ? Json(language) : Json(nullptr)},
                       {"code_page", r.language ? Json(r.language->codePage) : Json(nullptr)},
                       {"strings", r.strings},
                       {"passed", r.Faults() == 0},
                       {"findings", list}});
      continue;
    }
    // The verdict rests on faults alone: three findings, one of them a warning, read as failed
    // with "2 findings, 1 warning", while a file with only warnings passes.
    out << paint.Verdict(r.Faults() == 0) << "  " << r.file << ": " << language
        << (r.language ? ", code page " + std::to_string(r.language->codePage) : std::string()) << ", " << r.strings
        << " strings, " << (r.Faults() ? Counted(r.Faults(), "finding") : std::string("no findings"))
        << (r.Warnings() ? ", " + Counted(r.Warnings(), "warning") : std::string()) << '\n';
    // As compilers and msgfmt write them, so that an editor jumps to the line.
    for (const StringFinding& f : r.findings) {
      out << r.file << (f.line ? ":" + std::to_string(f.line) : std::string()) << ": "
          << (f.warning ? "warning: " : "") << f.kind << ": " << f.message << '\n';
    }
  }
  if (o.json) {
    out << Json{{"schema_version", kSchemaVersion}, {"passed", faults == 0}, {"string_files", files}}.dump(2) << '\n';
  } else {
    out << Counted(reports.size(), "file") << ", " << Counted(faults, "finding")
        << (warnings ? ", " + Counted(warnings, "warning") : std::string()) << '\n';
  }
  return faults ? kExitFailed : kExitOk;
}

}  // namespace inspect
