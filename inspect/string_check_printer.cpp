/*
 * Turns the paths given to --check-strings into reports and writes them as text or as one JSON
 * document. All paths are checked first and printed afterwards, so a bad path ends the run with a
 * message on `err` before anything reaches `out`. The count of findings over all reports then
 * decides the overall result and the exit code.
 */
#include "inspect/string_check_printer.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "catalogue/languages.h"
#include "devhost/loaded_module.h"
#include "inspect/inspect.h"
#include "inspect/json_output.h"
#include "inspect/string_check.h"

namespace inspect {

using brisa::kLanguages;
using brisa::Language;

int CheckStrings(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  std::vector<std::string> paths;  // CLI11 gives "" for the option without a value
  std::copy_if(o.stringPaths.begin(), o.stringPaths.end(), std::back_inserter(paths),
               [](const std::string& p) { return !p.empty(); });
  // The empty strings had to go first: the option without a value would otherwise look like a
  // path, and the program's own folder would not be checked.
  if (paths.empty()) paths.push_back(devhost::ProgramFolder().string());
  std::vector<StringFileReport> reports;
  for (const std::string& path : paths) {
    std::error_code failed;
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
  std::size_t findings = 0;
  Json files = Json::array();
  for (const StringFileReport& r : reports) {
    findings += r.findings.size();
    // A report may carry no language, when the file's name fits none; every use of the pointer
    // below allows for that.
    const std::string language = r.language ? r.language->name : "no language";
    if (o.json) {
      Json list = Json::array();
      for (const StringFinding& f : r.findings) {
        list.push_back({{"line", f.line}, {"kind", f.kind}, {"message", f.message}});
      }
      // Both arms of the conditionals are wrapped in Json because they need one common type. A
      // file without a language gets null for it and for the code page.
      files.push_back({{"file", r.file},
                       {"language", r.language ? Json(language) : Json(nullptr)},
                       {"code_page", r.language ? Json(r.language->codePage) : Json(nullptr)},
                       {"strings", r.strings},
                       {"passed", r.findings.empty()},
                       {"findings", list}});
      continue;
    }
    out << paint.Verdict(r.findings.empty()) << "  " << r.file << ": " << language
        << (r.language ? ", code page " + std::to_string(r.language->codePage) : std::string()) << ", " << r.strings
        << " strings, "
        << (r.findings.empty() ? std::string("no findings")
                               : std::to_string(r.findings.size()) + (r.findings.size() == 1 ? " finding" : " findings"))
        << '\n';
    for (const StringFinding& f : r.findings) {
      out << "      " << r.file << (f.line ? ":" + std::to_string(f.line) : std::string()) << ": " << f.kind << ": "
          << f.message << '\n';
    }
  }
  if (o.json) {
    out << Json{{"schema_version", kSchemaVersion}, {"passed", findings == 0}, {"string_files", files}}.dump(2) << '\n';
  } else {
    out << reports.size() << (reports.size() == 1 ? " file, " : " files, ") << findings
        << (findings == 1 ? " finding" : " findings") << '\n';
  }
  return findings ? kExitFailed : kExitOk;
}

}  // namespace inspect
