// qca-inspect in-process: golden outputs, validation of the real module and
// of broken ones, exit codes and messages. The tool runs the module's code in
// children of this program, which main() hands back to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#if defined(BRISA_HAVE_PUGIXML)
#include <pugixml.hpp>
#endif

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sched.h>
#endif

#include "binimage/binimage.h"
#include "binimage/hardening_scan.h"
#include "binimage/pdb.h"
#include "devhost/loaded_module.h"
#include "devhost/text.h"
#include "inspect/checks/conformance.h"
#include "inspect/inspect.h"
#include "inspect/session/isolation.h"
#include "inspect/strings/string_check.h"
#include "inspect/output/terminal.h"
#include "inspect/output/text_format.h"
#include "scenarios/checks.h"
#include "interfaces/descriptor_layout.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "tests/support/module_session.h"
#include "tests/support/run_inspect.h"

namespace {

using namespace inspect;
namespace fs = std::filesystem;

using testing_support::Inspect;
using testing_support::Outcome;

// The contract's texts as qca-inspect prints them.
const std::string kKind = brisa::descriptor::kKindCode;
// Taken from the module's own headers, like the kind above and the family below, so a change there
// changes the expected outputs with it.
const std::string kEntryPoint = brisa::kEntryPointName;
const std::string kFamily = devhost::Utf16ToUtf8(brisa::ICodecInfo::kFormatFamilyName);

std::string ModulePath() { return testing_support::ModulePath().string(); }

// Reads the bytes as they stand, without converting line ends, so that golden files compare
// exactly. A file that is missing or empty gives "" and a recorded failure with its path; the
// caller goes on.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << path.string();
  return text;
}

// As JSON writes the text.
std::string JsonEscaped(const std::string& text) {
  std::string escaped;
  // Only the backslash is doubled, which is what a Windows path needs. A path without one comes
  // back unchanged.
  for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

// The output with the module's path written as <module>, its folder and a
// separator as <folder>/, and the build's year in the copyright as <year>,
// as the golden files have them.
std::string Normalised(std::string text) {
  const std::string path = ModulePath();
  const std::string folder = fs::path(path).parent_path().string();
  const std::string year = "Copyright (C) " BRISA_BUILD_YEAR;
  // The order counts. The module's path goes before its folder, since replacing the folder first
  // would leave the placeholder and the file name, and the whole path would no longer be found.
  // The spellings with doubled backslashes are for JSON output.
  const std::pair<std::string, std::string> placeholders[] = {
      {JsonEscaped(path), "<module>"},        {path, "<module>"},
      {JsonEscaped(folder + "\\"), "<folder>/"}, {folder + "\\", "<folder>/"},
      {folder + "/", "<folder>/"},            {year, "Copyright (C) <year>"}};
  for (const auto& [p, placeholder] : placeholders) {
    // Each pass searches from the start again, so the loop ends only because a placeholder does
    // not contain the text it stands for. A new entry has to keep to this.
    for (std::size_t at; (at = text.find(p)) != std::string::npos;) text.replace(at, p.size(), placeholder);
  }
  return text;
}

// A validation's text with each result's detail back on its line: a result
// too wide for 80 columns has its detail wrapped under the name, indented
// by eight.
std::string Unwrapped(std::string text) {
  // The nine characters replaced are the line end and the eight blanks, and one blank takes their
  // place. A test that looks for a check's name and its detail in one piece needs this first.
  for (std::size_t at; (at = text.find("\n        ")) != std::string::npos;) text.replace(at, 9, " ");
  return text;
}

// The last line, without its line end.
std::string LastLine(const std::string& text) {
  const std::string body = text.substr(0, text.size() - (!text.empty() && text.back() == '\n'));
  // With a single line rfind gives npos, and npos + 1 wraps round to 0, so the whole text is
  // returned.
  return body.substr(body.rfind('\n') + 1);
}

// The columns of the widest line.
std::size_t Widest(const std::string& text) {
  std::size_t widest = 0;
  for (std::size_t at = 0; at < text.size();) {
    // The last line may have no line end; find then gives npos, and the text's size takes its
    // place. The width comes from DisplayWidth, since UTF-8 text may have more bytes than columns.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    widest = std::max(widest, DisplayWidth(text.substr(at, end - at)));
    at = end + 1;
  }
  return widest;
}

// A name used again overwrites the earlier file, so files needed side by side must have different
// names. The stream closes at the end of its statement, before the tool opens the file.
fs::path TempFile(const std::string& name, const binimage::Bytes& bytes) {
  const fs::path path = testing_support::TempPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

binimage::Bytes ModuleBytes() {
  std::string error;
  auto bytes = binimage::ReadFileBytes(ModulePath(), &error);
  EXPECT_TRUE(bytes) << error;
  // On a failed read the test goes on with no bytes; the failure is already recorded, and a search
  // in them finds nothing.
  return bytes.value_or(binimage::Bytes{});
}

// A golden file, or its Windows variant where the ANSI code page (1252 under
// Wine) cannot hold every shipped language and the English default stands.
fs::path GoldenFile(const std::string& name) {
  const fs::path folder = devhost::ProgramFolder() / "inspect";
#if defined(_WIN32)
  // The variant is taken only where one exists, so an output that is alike on both platforms needs
  // a single golden file.
  if (fs::exists(folder / (name + ".windows"))) return folder / (name + ".windows");
#endif
  return folder / name;
}

TEST(Inspect, GoldenOutputs) {
  // The options that follow the module's path, with the golden file for each set. German is asked
  // for once by name and once by its number, 1, so both spellings are covered.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "english.txt"},
      {{"--json"}, "english.json"},
      {{"--language", "german"}, "german.txt"},
      {{"--language", "1", "--json"}, "german.json"},
      {{"--codec", "sipr", "--language", "italian"}, "italian-sipr.txt"},
      {{"--flavor", "atrc:12"}, "flavor-atrc-12.txt"},
      {{"--flavor", "sipr:2", "--json"}, "flavor-sipr-2.json"},
  };
  for (const auto& [extra, golden] : cases) {
    SCOPED_TRACE(golden);
    std::vector<std::string> args{ModulePath()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = Inspect(args);
    EXPECT_EQ(run.code, kExitOk) << run.err;
    // The whole output is compared, so a changed word, blank or line end shows here.
    EXPECT_EQ(Normalised(run.out), ReadText(GoldenFile(golden)));
    // Under Wine's code page 1252 the Japanese file is reported as unheld.
    EXPECT_TRUE(run.err.empty() || run.err.find("cannot hold") != std::string::npos) << run.err;
  }
}

// The Strings line: where the names came from, and a warning whenever a
// language other than English falls back on the English defaults.
TEST(Inspect, TheListingSaysWhereTheNamesCameFrom) {
  const fs::path root = testing_support::TempPath("brisa-strings-source");
  // A run that broke off may have left files behind. The folder named "missing" must not exist,
  // and this makes sure of it.
  fs::remove_all(root);
  for (const char* folder : {"empty", "one-line", "tab", "empty-file"}) fs::create_directories(root / folder);
  // One valid string and a comment line, so of 47 names 1 comes from the file and 46 are defaults.
  std::ofstream(root / "one-line" / "BrisACodec.german", std::ios::binary) << "# one good line\n1\t5 Kbps Sprache\n";
  std::ofstream(root / "a-file", std::ios::binary) << "not a folder\n";
  std::string tab = ReadText(devhost::ProgramFolder() / "BrisACodec.german");
  // The pattern starts with a line end so that it finds string 5 and not 15 or 25. The name then
  // begins with a tab, which the table writes as \t in the row of position 4, one below the
  // string's id.
  tab.replace(tab.find("\n5\t"), 3, "\n5\t\t");
  std::ofstream(root / "tab" / "BrisACodec.german", std::ios::binary) << tab;
  // Opening the stream for writing creates the file; nothing is written, so it has 0 bytes.
  std::ofstream(root / "empty-file" / "BrisACodec.german", std::ios::binary);
  const std::string bin = devhost::ProgramFolder().string();
  const auto in = [](const fs::path& folder) { return (folder / "BrisACodec.german").string(); };
  struct Case {
    const char* what;
    std::string folder;
    const char* language;
    std::string line;  // after "Strings        "
    std::size_t fromFile;
    // May stay empty: a search for "" succeeds at position 0, so a case without a row checks
    // nothing there.
    std::string row = {};  // of the table, when it matters
  };
  const Case cases[] = {
      {"the file present", bin, "german", in(bin) + " (47 of 47 names)", 47},
      {"English", bin, "english", "English defaults (English needs no string file)", 0},
      {"an empty folder", (root / "empty").string(), "german",
       "none: no BrisACodec.german in " + (root / "empty").string() + "; English defaults", 0},
      {"a missing folder", (root / "missing").string(), "german",
       "none: no folder " + (root / "missing").string() + "; English defaults", 0},
      {"a file as folder", (root / "a-file").string(), "german",
       "none: " + (root / "a-file").string() + " is not a folder; English defaults", 0},
      {"an unknown language number", bin, "99", "none: language 99 is none of the module's; English defaults", 0},
      {"a file with one good line", (root / "one-line").string(), "german",
       in(root / "one-line") + " (1 of 47 names; English defaults for the other 46)", 1},
      // The host keeps a tab in a name, as --check-strings says; the table
      // writes it out.
      {"a name with a tab", (root / "tab").string(), "german", in(root / "tab") + " (47 of 47 names)", 47,
       "\n  4  \\t32 Kbps Sprache  "},
      {"an empty file", (root / "empty-file").string(), "german",
       "none: " + in(root / "empty-file") + ": empty file; English defaults", 0},
#if defined(_WIN32)
      // Wine's code page 1252 cannot show the Japanese names: the module
      // gets the English defaults, and the line says why.
      {"names the code page cannot show", bin, "japanese",
       "none: " + (fs::path(bin) / "BrisACodec.japanese").string() +
           ": code page 1252 cannot show its names; English defaults",
       0},
#else
      {"Japanese names", bin, "japanese", (fs::path(bin) / "BrisACodec.japanese").string() + " (47 of 47 names)", 47},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome text = Inspect({ModulePath(), "--folder", c.folder, "--language", c.language});
    EXPECT_EQ(text.code, kExitOk) << text.err;
    // Searched with the line ends on both sides, so the line must have exactly this text and
    // nothing after it.
    EXPECT_NE(text.out.find("\nStrings        " + c.line + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(c.row), std::string::npos) << text.out;
    // English takes no name from a file either, but that is no fallback, so it must not warn. The
    // comparison makes a std::string first, since two char pointers would compare addresses.
    const bool english = c.language == std::string("english");
    if (!english && c.fromFile < 47) {
      EXPECT_NE(text.err.find("qca-inspect: warning: "), std::string::npos) << "a fallback is warned of";
    } else {
      EXPECT_EQ(text.err.find("warning"), std::string::npos) << text.err;
    }
    const auto json =
        nlohmann::json::parse(Inspect({ModulePath(), "--folder", c.folder, "--language", c.language, "--json"}).out);
    // The JSON comes from a second run with the same options. Its text must equal the printed
    // line, and its two counts must add up to 47, such as 1 and 46.
    EXPECT_EQ(json["strings"]["text"], c.line);
    EXPECT_EQ(json["strings"]["from_file"], c.fromFile);
    EXPECT_EQ(json["strings"]["english_defaults"], 47 - c.fromFile);
  }
  fs::remove_all(root);
}

TEST(Inspect, ValidatePassesOnTheRealModule) {
  // Japanese is the language whose names may have to give way to the English defaults; validation
  // has to pass then too.
  for (const char* language : {"english", "japanese"}) {
    SCOPED_TRACE(language);
    const Outcome run = Inspect({ModulePath(), "--validate", "--language", language});
    EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    // The verdict last, after the hardening in one line, and the level named.
    EXPECT_EQ(LastLine(run.out), "Level 1 of 4: 11 checks: 11 passed (levels 2-4 add slots, threads, faults)")
        << run.out;
    EXPECT_NE(run.out.find("\nHardening ("), std::string::npos) << run.out;
    EXPECT_LE(Widest(run.out), 80u) << run.out;
  }
  const Outcome json = Inspect({ModulePath(), "--validate", "--json"});
  EXPECT_EQ(json.code, kExitOk);
  EXPECT_NE(json.out.find("\"passed\": true"), std::string::npos);
}

TEST(Inspect, ValidateFailsOnADescriptorThatBreaksTheContract) {
  // The module with one byte of its descriptor changed: the kind code's last
  // letter becomes X.
  binimage::Bytes bytes = ModuleBytes();
  const std::string kind(kKind.rbegin(), kKind.rend());  // as stored, reversed
  auto at = std::search(bytes.begin(), bytes.end(), kind.begin(), kind.end());
  ASSERT_NE(at, bytes.end());
  *at = 'X';
  const fs::path patched = TempFile("brisa-patched-descriptor.qca", bytes);
  // The copy stands in the folder for temporary files, away from the string files, so --folder
  // points back to them and the descriptor stays the one fault.
  const Outcome run = Inspect({patched.string(), "--validate", "--folder", devhost::ProgramFolder().string()});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  // The report turns the stored code round again, so the first byte changed in the file shows as
  // the fourth letter: the first three stay and X follows.
  EXPECT_NE(run.out.find("FAIL  descriptor kind: \"" + kKind.substr(0, 3) + "X\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pass  format records"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", 1 failed"), std::string::npos) << run.out;
}

TEST(Inspect, ModulesThatCannotBeReadOrLoadedExitWithThree) {
  binimage::Bytes module = ModuleBytes();
  // 300 bytes keep the start of the headers but not the whole section table, and the expected
  // message gives that size.
  const fs::path truncated = TempFile("brisa-truncated.qca", binimage::Bytes(module.begin(), module.begin() + 300));
  const fs::path text = TempFile("brisa-text.qca", binimage::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  const fs::path empty = TempFile("brisa-empty.qca", {});
  const fs::path folder = devhost::ProgramFolder();
  const std::pair<fs::path, std::string> cases[] = {
      {folder / "no-such-module.qca", "cannot open " + (folder / "no-such-module.qca").string() + ": no such file"},
      {truncated, "truncated: the section table ends past the file's 300 bytes"},
      {text, "not a module"},
      {empty, ": empty file"},
      {folder / "stub_no_descriptor.qca", "no descriptor"},
      {folder / "stub_no_entry.qca", "exports no " + kEntryPoint},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path.string());
    // Both modes must end with the same exit code and the same message on stderr. They differ on
    // stdout, which holds an error object under --json and nothing under --validate.
    for (const char* mode : {"--json", "--validate"}) {
      const Outcome run = Inspect({path.string(), mode});
      EXPECT_EQ(run.code, kExitUnreadable) << run.err;
      if (mode == std::string("--json")) {
        // The error as JSON too, so that a script reading stdout gets an object.
        const auto json = nlohmann::json::parse(run.out, nullptr, false);
        // The parse was told not to throw, so bad output gives a discarded value, which is no
        // object, and the test stops here with the text shown.
        ASSERT_TRUE(json.is_object()) << run.out;
        EXPECT_EQ(json["schema_version"], 1);
        EXPECT_EQ(json["error"]["exit_code"], kExitUnreadable);
        EXPECT_NE(json["error"]["message"].get<std::string>().find(message), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.out, "");
      }
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(path.string()), std::string::npos) << "the message names the file: " << run.err;
      // The one line end is the message's own: a single cause must not be reported twice, for
      // example once on reading and again on loading.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one message: " << run.err;
    }
  }
}

TEST(Inspect, BadUsageExitsWithTwoAndNamesTheArgument) {
  const std::string m = ModulePath();
  // A report that cannot be written, found before any check runs.
  const std::string noFolder = (devhost::ProgramFolder() / "no-such-folder" / "report.xml").string();
  const std::string aFolder = devhost::ProgramFolder().string();
  // The arguments and a part of the message they must give. Where the part is only an option's
  // name, the wording is left open and just the argument has to be named.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{m, "--validate", "--junit", noFolder},
       "--junit: cannot write " + noFolder + ": there is no folder " + fs::path(noFolder).parent_path().string()},
      {{m, "--validate", "--junit", aFolder}, "--junit: cannot write " + aFolder + ": it is a folder"},
      {{m, "--validate", "--check", "thread-reference-storm"},
       "--check: \"thread-reference-storm\" is no check's id (--list-checks shows them); did you mean "
       "threads-reference-storm?"},
      {{m, "--validate", "--skip", "bogus"}, "--skip: \"bogus\" is no check's id"},
      {{m, "--check", "media-types"}, "--check requires --validate"},
      {{m, "--quiet"}, "--quiet requires --validate"},
      {{}, "Usage: qca-inspect MODULE [--language LANG]"},
      {{"--language", "german"}, "MODULE is required"},
      {{m, "--validate", "--level", "9"}, "--level: \"9\" is no level from 1 to 4"},
      {{m, "--validate", "--timeout", "-1"}, "--timeout: \"-1\" is no number of seconds from 0 to 86400"},
      {{m, "--codec", "cok"}, "--codec: \"cok\" is no codec of the catalogue (sipr, cook, atrc); did you mean cook?"},
      {{m, "--language", "klingon"}, "--language: \"klingon\""},
      {{m, "--language", "99999999999"}, "--language"},
      {{m, "--language"}, "--language"},
      {{m, "--codec", "mp3"}, "--codec"},
      {{m, "--flavor", "cook"}, "--flavor: \"cook\""},
      {{m, "--flavor", "mp3:1"}, "--flavor"},
      {{m, "--flavor", "cook:x"}, "--flavor"},
      {{m, "--flavor", "cook:"}, "--flavor"},
      {{m, "--flavor", "cook:1", "--codec", "cook"}, "excludes"},
      {{m, "--validate", "--codec", "cook"}, "excludes"},
      {{m, "--bogus"}, "unknown option --bogus\n"},
      {{m, "--langauge", "german"}, "unknown option --langauge; did you mean --language?"},
      {{m, "--valdate"}, "did you mean --validate?"},
      {{m, "--pdb", "BrisACodec.pdb"}, "--pdb requires --hardening"},
      {{m, "--language", "germn"}, "did you mean german?"},
      {{m, "other.qca"}, "other.qca"},
      {{"--check-strings", ""}, "--check-strings: an empty path names no file or folder"},
      {{"--check-strings="}, "--check-strings: an empty path"},
  };
  // The entry for --bogus includes the line end, so it also shows that no suggestion follows;
  // --langauge, close to a real option, gets one.
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const Outcome run = Inspect(args);
    EXPECT_EQ(run.code, kExitUsage) << run.err;
    // Without --json nothing goes to stdout, and the message on stderr leads the reader on to
    // --help.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
  // The same as the JSON error object, with nothing run.
  const Outcome json = Inspect({m, "--validate", "--json", "--junit", aFolder});
  EXPECT_EQ(json.code, kExitUsage);
  const auto error = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(error.is_object()) << json.out;
  EXPECT_EQ(error["error"]["exit_code"], kExitUsage);
  // Compared in full: the object holds the bare message, without the pointer to --help that stderr
  // carries.
  EXPECT_EQ(error["error"]["message"], "--junit: cannot write " + aFolder + ": it is a folder");
}

TEST(Inspect, HelpAndLookups) {
  const Outcome help = Inspect({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  // Three examples before the usage; metavariables that say what they are;
  // at most 80 columns; the README named.
  const std::size_t examples = help.out.find("Examples:\n");
  // If the examples are missing, find gives npos, the largest value, and the comparison fails.
  EXPECT_LT(examples, help.out.find("Usage: ")) << help.out;
  // The span begins at the heading of the examples, so that heading's own line end is one of the
  // eight.
  EXPECT_EQ(std::count(help.out.begin() + static_cast<std::ptrdiff_t>(examples), help.out.begin() + static_cast<std::ptrdiff_t>(help.out.find("Usage: ")), '\n'), 8)
      << help.out;
  for (const char* part : {"--folder DIR ", "--catalogue FILE ", "--level N ", "--check-strings [FILE|DIR...]", "README.md",
                           "0 for none (default: 30)"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part << " in\n" << help.out;
  }
  // Words the CLI11 library prints in help text by default. Their absence shows that the help uses
  // the tool's own names for values and its own wording for what excludes what.
  for (const char* cli11 : {"TEXT", "INT", "Needs:", "Excludes:"}) {
    EXPECT_EQ(help.out.find(cli11), std::string::npos) << cli11 << " in\n" << help.out;
  }
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (const char* flag : {"--version", "-V"}) {
    const Outcome version = Inspect({flag});
    EXPECT_EQ(version.code, kExitOk);
    // The whole of stdout is compared: one line and nothing else, the same for both spellings of
    // the option.
    EXPECT_EQ(version.out, "qca-inspect " BRISA_VERSION "\n");
    EXPECT_EQ(version.err, "");
  }
  // Language names in any case.
  const Outcome german = Inspect({ModulePath(), "--language", "German", "--codec", "cook"});
  EXPECT_EQ(german.code, kExitOk) << german.err;
  // The output gives the name in lower case with its number, although it was typed with a capital.
  EXPECT_NE(german.out.find("Language       german (1)"), std::string::npos) << german.out;
  // A usage error under --json is a JSON object too.
  const Outcome json = Inspect({ModulePath(), "--json", "--langauge", "german"});
  EXPECT_EQ(json.code, kExitUsage);
  const auto error = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(error.is_object()) << json.out;
  EXPECT_EQ(error["error"]["message"], "unknown option --langauge; did you mean --language?");

  // cook:30 is well formed, so this is no usage error: the arguments parse, and only a look
  // through the module's flavors shows that it has none of that number. Hence kExitFailed and not
  // kExitUsage.
  const Outcome missing = Inspect({ModulePath(), "--flavor", "cook:30"});
  EXPECT_EQ(missing.code, kExitFailed);
  EXPECT_NE(missing.err.find("describes no flavor cook:30"), std::string::npos) << missing.err;
  // The descriptor, read from the file before the module runs, and no flavor.
  EXPECT_EQ(missing.out.find("Flavor "), std::string::npos) << missing.out;
  const Outcome missingJson = Inspect({ModulePath(), "--flavor", "cook:30", "--json"});
  EXPECT_EQ(missingJson.code, kExitFailed);
  const auto notFound = nlohmann::json::parse(missingJson.out, nullptr, false);
  ASSERT_TRUE(notFound.is_object()) << missingJson.out;
  // The object repeats the exit code, so a script that reads stdout alone can still tell this from
  // bad usage.
  EXPECT_EQ(notFound["error"]["exit_code"], kExitFailed);
  EXPECT_NE(notFound["error"]["message"].get<std::string>().find("describes no flavor cook:30"), std::string::npos);
}

TEST(Inspect, ColourAndProgressOnlyOnATerminalThatTakesThem) {
  struct Case {
    TerminalFacts facts;  // stdout, stderr a terminal; each taking escapes; NO_COLOR; TERM
    // Colour depends on stdout and progress on stderr, so each can be on without the other: with
    // stdout in a pipe, progress still shows. NO_COLOR with a value and TERM=dumb turn both off.
    bool colour, progress;
  };
  const Case cases[] = {
      {{true, true, true, true, nullptr, "xterm-256color"}, true, true},
      {{true, true, true, true, nullptr, nullptr}, true, true},
      {{true, true, true, true, "", "xterm"}, true, true},  // NO_COLOR set to nothing says nothing
      {{true, true, true, true, "1", "xterm"}, false, false},
      {{true, true, true, true, nullptr, "dumb"}, false, false},
      {{false, true, false, true, nullptr, "xterm"}, false, true},  // stdout a pipe or a file
      {{true, false, true, false, nullptr, "xterm"}, true, false},  // stderr a pipe or a file
      {{true, true, false, false, nullptr, nullptr}, false, false},  // a console whose VT processing stays off
  };
  for (const Case& c : cases) {
    // Either variable may be null, meaning unset, and a null char pointer must not be streamed,
    // hence the text in its place.
    SCOPED_TRACE(::testing::Message() << c.facts.outIsTerminal << c.facts.errIsTerminal << c.facts.outTakesEscapes
                                      << c.facts.errTakesEscapes << " NO_COLOR=" << (c.facts.noColour ? c.facts.noColour : "(unset)")
                                      << " TERM=" << (c.facts.term ? c.facts.term : "(unset)"));
    const TerminalUse use = UseOfTerminal(c.facts);
    EXPECT_EQ(use.colour, c.colour);
    EXPECT_EQ(use.progress, c.progress);
  }
  // --no-color after all: a run that was given both paints nothing and
  // shows no progress line.
  std::ostringstream out, err;
  // The two trues ask for colour and progress as a terminal would; --no-color has to win over
  // both. Then neither stream may hold an escape byte, nor stderr the carriage return that redraws
  // a line.
  EXPECT_EQ(RunInspect({ModulePath(), "--validate", "--no-color"}, out, err, true, true), kExitOk) << err.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find('\r'), std::string::npos) << err.str();
}

#if !defined(_WIN32)
// A Windows module natively: everything the file says, then how to load it.
TEST(Inspect, AWindowsModuleIsReadButNotLoaded) {
  const std::string module = (devhost::ProgramFolder() / "pe_module.qca").string();
  if (!fs::exists(module)) GTEST_SKIP() << "no Windows module was built (no mingw-w64 compiler)";
  const Outcome text = Inspect({module, "--language", "german"});
  // The file is read and described first, which is why stdout is checked below although the exit
  // code says that the module could not be used.
  EXPECT_EQ(text.code, kExitUnreadable) << text.err;
  const std::string lines[] = {"Kind           " + kKind, "Entry point    " + kEntryPoint, "Version resource",
                               "  File version      " BRISA_VERSION,
                               "  LegalCopyright    Copyright (C) " BRISA_BUILD_YEAR " BrisACodec project",
                               "  Translation       0x0409, code page 1252", "Exports        " + kEntryPoint};
  for (const std::string& line : lines) {
    // The line end is part of the search, so each text has to close its line; a longer value would
    // not match.
    EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << line << " in\n" << text.out;
  }
  EXPECT_NE(text.err.find(module + ": a Windows module (PE), not loaded"), std::string::npos) << text.err;
  // A command that works from any folder: every path in it absolute.
  const fs::path checkout = devhost::ProgramFolder().parent_path().parent_path().parent_path();
  // The program's folder lies three levels below the checkout, hence the three steps up. The
  // command names the Windows build's runner and tool, then the module as a normalised absolute
  // path, since it may be typed in another folder.
  const std::string command = (checkout / "build/windows-x86/wine-run.sh").string() + " " +
                              (checkout / "build/windows-x86/bin/qca-inspect.exe").string() + " " +
                              fs::absolute(module).lexically_normal().string() + "\n";
  EXPECT_NE(text.err.find("\n  " + command), std::string::npos) << text.err;
  // Shows that the three steps up did reach the checkout, so the paths compared here are real
  // ones.
  EXPECT_TRUE(fs::exists(checkout / "tools" / "run.sh")) << checkout.string();
  EXPECT_NE(text.err.find((checkout / "tools/run.sh").string() + " --windows"), std::string::npos) << text.err;
  // Given relative to the current folder, the same module must still yield the command with
  // absolute paths.
  const Outcome relative = Inspect({fs::relative(module).string()});
  EXPECT_NE(relative.err.find(command), std::string::npos) << "a relative module made absolute: " << relative.err;

  const Outcome json = Inspect({module, "--validate", "--json"});
  EXPECT_EQ(json.code, kExitUnreadable) << json.err;
  // Searched as text, which also fixes the spacing of the JSON: the list of exports must open with
  // the entry point on a line of its own.
  const std::string members[] = {"\"entry_point\": \"" + kEntryPoint + "\"", "\"file_version\": \"" BRISA_VERSION "\"",
                                 "\"ProductVersion\": \"" BRISA_VERSION "\"", "\"exports\": [\n    \"" + kEntryPoint + "\""};
  for (const std::string& member : members) {
    EXPECT_NE(json.out.find(member), std::string::npos) << member << " in\n" << json.out;
  }
  EXPECT_NE(json.err.find("tools/run.sh --windows"), std::string::npos) << json.err;
}
#endif

// --- --hardening of DLLs that lld links, and their PDBs ---------------------

// lld_cfg.dll and lld_safeseh.dll (tests/lld_module.c), each with its PDB
// beside it, the one the other's PDB of another build; none without clang-19.
fs::path LldFile(const std::string& name) { return devhost::ProgramFolder() / name; }

binimage::Bytes FileBytes(const fs::path& path) {
  std::string error;
  // Read with the size limit meant for PDBs, since this helper serves the DLLs and their PDBs
  // alike.
  auto bytes = binimage::ReadFileBytes(path, &error, binimage::kMaxPdbFileBytes);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(binimage::Bytes{});
}

std::uint32_t Word(const binimage::Bytes& bytes, std::size_t at) {
  std::uint32_t word = 0;
  // Little-endian, starting from the highest byte: the bytes 78 56 34 12 give 0x12345678. at()
  // throws when the word passes the end, so a wrong offset ends the test instead of reading
  // outside.
  for (int i = 3; i >= 0; --i) word = word << 8 | bytes.at(at + i);
  return word;
}

// The counterpart of Word. The bytes come in by value, so a caller that passes its own variable
// keeps it unchanged and can start the next case from it.
binimage::Bytes WithWord(binimage::Bytes bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// Where the 32-bit words `words` first stand in `bytes`.
std::size_t FindWords(const binimage::Bytes& bytes, const std::vector<std::uint32_t>& words) {
  // The words are laid out as the file stores them and then searched byte by byte, at any
  // alignment. Without a match the result is bytes.size(), which a caller has to rule out before
  // using it.
  binimage::Bytes pattern(4 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) pattern = WithWord(std::move(pattern), 4 * i, words[i]);
  const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return static_cast<std::size_t>(at - bytes.begin());
}

// "{GUID} age N" of the CodeView entry of a module.
std::string NamedPdb(const fs::path& module) {
  std::string error;
  const auto h = binimage::ReadPeHardening(FileBytes(module), &error);
  // The text stands for one PDB only if there is exactly one debug entry. Otherwise the reason
  // comes back in place of a GUID and shows up in the comparison that fails.
  if (!h || h->debugEntries.size() != 1) return "no CodeView entry: " + error;
  return binimage::GuidText(h->debugEntries[0].guid) + " age " + std::to_string(h->debugEntries[0].age);
}

// The item `check` of a --hardening --json run as "status detail".
std::string HardeningItem(const Outcome& run, const std::string& check) {
  const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
  // Problems come back as text too, so that a failing comparison prints what the tool said.
  if (document.is_discarded()) return "no JSON: " + run.out + run.err;
  for (const nlohmann::json& item : document["hardening"]["items"]) {
    if (item["check"] == check) return item["status"].get<std::string>() + " " + item["detail"].get<std::string>();
  }
  return "no item " + check;
}

TEST(InspectHardening, TheLoadConfigurationsSizeSaysWhichTablesItHas) {
  const fs::path dll = LldFile("lld_cfg.dll");
  if (!fs::exists(dll)) GTEST_SKIP() << "no DLL linked by lld (no clang-19)";
  const binimage::Bytes bytes = FileBytes(dll);
  std::string error;
  const auto layout = binimage::ReadPeLayout(bytes, &error);
  ASSERT_TRUE(layout) << error;
  // Entry 10 of a PE file's data directories is the load configuration. DirectoryAt gives where
  // the entry stands in the file; its first word is an address relative to the loaded image, which
  // Offset turns into a place in the file.
  const auto config = layout->Offset(Word(bytes, *layout->DirectoryAt(10)));
  ASSERT_TRUE(config);
  // A word of IMAGE_LOAD_CONFIG_DIRECTORY32 changed: its Size (0x00), SEHandlerCount (0x44), GuardFlags (0x58).
  const struct {
    // A field counts as present only if Size reaches its end. GuardFlags at 0x58 has 4 bytes and
    // needs 0x5C, so 0x58 is too short; SEHandlerCount at 0x44 needs 0x48, so 0x48 has it and 0x44
    // has not.
    std::size_t field;
    std::uint32_t value;
    // Only the beginning of each item is given, because what follows, such as an address, depends
    // on how the DLL was linked.
    std::string safeseh, cfg;
  } cases[] = {
      {0, 0x5C, "pass a SafeSEH table of 1 handler at 0x",
       "pass instrumented: GUARD_CF, GuardFlags 0x500, 5 call targets"},
      {0, 0x58, "pass a SafeSEH table of 1 handler at 0x",
       "missing not instrumented: GUARD_CF, the load configuration's Size 0x58 does not reach GuardFlags"},
      {0, 0x48, "pass a SafeSEH table of 1 handler at 0x",
       "missing not instrumented: GUARD_CF, the load configuration's Size 0x48 does not reach GuardFlags"},
      {0, 0x44, "missing no SafeSEH table: the load configuration's Size 0x44 does not reach SEHandlerCount",
       "missing not instrumented: GUARD_CF, the load configuration's Size 0x44 does not reach GuardFlags"},
      {0, 0x40, "missing no SafeSEH table: the load configuration's Size 0x40 does not reach SEHandlerCount",
       "missing not instrumented: GUARD_CF, the load configuration's Size 0x40 does not reach GuardFlags"},
      {0x44, 0, "missing no SafeSEH table: SEHandlerTable 0x", "pass instrumented: GUARD_CF"},
      {0x58, 0x400, "pass a SafeSEH table of 1 handler at 0x",
       "missing not instrumented: GUARD_CF, GuardFlags 0x400 without CF_INSTRUMENTED, 5 call targets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("load configuration word " + HexNumber(c.field) + " = " + HexNumber(c.value));
    // Patched from the unchanged bytes each time, so one case does not carry over into the next.
    const fs::path patched = TempFile("brisa-load-config.dll", WithWord(bytes, *config + c.field, c.value));
    const Outcome run = Inspect({patched.string(), "--hardening", "--json"});
    EXPECT_EQ(run.code, kExitOk) << run.err;
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(HardeningItem(run, "safeseh").rfind(c.safeseh, 0), 0u) << HardeningItem(run, "safeseh");
    EXPECT_EQ(HardeningItem(run, "cfg").rfind(c.cfg, 0), 0u) << HardeningItem(run, "cfg");
  }
}

TEST(InspectHardening, APdbMatchesByTheGuidOfItsInfoStreamAndTheAgeOfItsDbiStream) {
  const fs::path dll = LldFile("lld_cfg.dll");
  if (!fs::exists(dll)) GTEST_SKIP() << "no DLL linked by lld (no clang-19)";
  const std::string named = NamedPdb(dll);
  const std::string other = NamedPdb(LldFile("lld_safeseh.dll"));
  // The two DLLs must name different PDBs, else the case with the other DLL's PDB below could not
  // show a mismatch.
  ASSERT_NE(named, other);
  // The headers of the info stream (Version 20000404, Signature, Age, GUID)
  // and of the DBI stream (VersionSignature -1, VersionHeader 19990903, Age).
  const binimage::Bytes pdb = FileBytes(LldFile("lld_cfg.pdb"));
  // Age is the third 32-bit word of both headers and so stands 8 bytes after the first. The info
  // stream is found by its version alone, the DBI stream by its first two words.
  const std::size_t infoAge = FindWords(pdb, {20000404}) + 8;
  const std::size_t dbiAge = FindWords(pdb, {0xFFFFFFFF, 19990903}) + 8;
  // Without a match the offset would be the file's size plus 8, so this stops the test if no DBI
  // header was found.
  ASSERT_LT(dbiAge, pdb.size());
  // Both ages have to start as 1, so that the 2 written below is a change, made in one stream at a
  // time.
  ASSERT_EQ(Word(pdb, infoAge), 1u);
  ASSERT_EQ(Word(pdb, dbiAge), 1u);
  const struct {
    fs::path pdb;
    int code;
    // The two patched files differ in which age is 2: changed in the info stream, the PDB still
    // matches the module; changed in the DBI stream, it does not. The name expected then is the
    // module's with its last digit, 1, replaced by 2.
    std::string found;  // the item "pdb", or the error
  } cases[] = {
      {LldFile("lld_cfg.pdb"), kExitOk, "pass " + LldFile("lld_cfg.pdb").string() + " matches: " + named},
      {LldFile("lld_safeseh.pdb"), kExitOk,
       "missing " + LldFile("lld_safeseh.pdb").string() + " does not match: it is " + other +
           ", the module names " + named},
      {TempFile("brisa-info-age.pdb", WithWord(pdb, infoAge, 2)), kExitOk,
       " matches: " + named + " (DBI stream; the info stream says age 2)"},
      {TempFile("brisa-dbi-age.pdb", WithWord(pdb, dbiAge, 2)), kExitOk,
       " does not match: it is " + named.substr(0, named.size() - 1) +
           "2 (DBI stream; the info stream says age 1), the module names " + named},
      {dll, kExitUnreadable, "not a PDB: no MSF 7.00 header"},
      {TempFile("brisa-truncated.pdb", binimage::Bytes(pdb.begin(), pdb.begin() + 4096)), kExitUnreadable,
       "truncated: "},
      {TempFile("brisa-empty.pdb", {}), kExitUnreadable, "not a PDB"},
      {devhost::ProgramFolder() / "no-such.pdb", kExitUnreadable, "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdb.string());
    const Outcome run = Inspect({dll.string(), "--hardening", "--pdb", c.pdb.string(), "--json"});
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.code == kExitOk) {
      EXPECT_NE(HardeningItem(run, "pdb").find(c.found), std::string::npos) << HardeningItem(run, "pdb");
    } else {
      // An unreadable PDB is reported under its own name and not the DLL's.
      EXPECT_NE(run.err.find("qca-inspect: " + c.pdb.string() + ": "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.found), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one message: " << run.err;
    }
  }
}

// --- Validation levels: each check shown failing ---------------------------

using Json = nlohmann::json;

// Check name -> passed, from a --validate --json run.
std::map<std::string, bool> CheckResults(const Outcome& run) {
  std::map<std::string, bool> results;
  const Json document = Json::parse(run.out, nullptr, false);
  if (document.is_discarded()) {
    // Recorded as a failure here, with an empty map returned, so a caller has to test for a
    // check's name before it reads the result.
    ADD_FAILURE() << "no JSON: " << run.out << run.err;
    return results;
  }
  for (const Json& c : document["validation"]["checks"]) results[c["check"]] = c["passed"];
  return results;
}

std::string Folder() { return devhost::ProgramFolder().string(); }

// A copy of the built module with `find` changed at `offset` from where it
// stands (in the descriptor) to `to`.
fs::path PatchedModule(const std::string& name, const std::string& find, std::size_t offset, char to) {
  binimage::Bytes bytes = ModuleBytes();
  // The first place found is the one changed. One byte replaces another, so the file keeps its
  // length and the offsets inside it still hold.
  const auto at = std::search(bytes.begin(), bytes.end(), find.begin(), find.end());
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one; the test that follows keeps the write off the end.
  EXPECT_NE(at, bytes.end()) << find;
  if (at != bytes.end()) at[offset] = static_cast<std::uint8_t>(to);
  return TempFile(name, bytes);
}

struct BrokenCase {
  fs::path module;
  int level;                           // the level that finds the fault
  std::set<std::string> failing;       // checks that must fail, at least
};

// Descriptor keys and codes stand reversed in the bytes (interfaces/descriptor_layout.h).
std::vector<BrokenCase> BrokenCases() {
  // Two kinds of modules: the real one with one byte of its descriptor changed, and modules built
  // with a fault and named for it. In the entry-point case 12 + 16 changes the last of the 17
  // letters of QGetCodecIterator; in the family case offset 1 passes the length byte and changes
  // the first letter.
  const fs::path bin = devhost::ProgramFolder();
  const auto broken = [&](const char* fault) { return bin / ("broken_" + std::string(fault) + ".qca"); };
  const std::string entry = "68xw";  // the key; its data, the entry point's name, stands 12 bytes on
  return {
      {PatchedModule("brisa-kind.qca", std::string(kKind.rbegin(), kKind.rend()), 0, 'X'), 1, {"descriptor kind"}},
      {PatchedModule("brisa-layout.qca", "gtac", 0, 'X'), 1, {"descriptor layout"}},
      {PatchedModule("brisa-family.qca", char(kFamily.size()) + kFamily, 1, 'X'), 1, {"descriptor format family"}},
      {PatchedModule("brisa-entry.qca", entry, 12 + 16, 'X'), 1, {"entry point exported"}},
      {broken("entry_first_fails"), 1, {"entry point answers", "media types", "flavor count", "format records"}},
      {broken("media_type"), 1, {"media types"}},
      {broken("flavor_count"), 1, {"flavor count", "format records"}},
      {broken("record_overrun"), 2, {"format records", "codec info slots"}},
      {broken("index_past_end_accepted"), 2, {"index past the end refused", "iterator slots"}},
      {broken("block_kept"), 1, {"all given back after release"}},
      {broken("unload_order"), 1, {"unload gives back the memory service and the provider"}},
      {broken("success_without_result"), 2, {"iterator slots"}},
      {broken("refusal_writes"), 2, {"codec info slots"}},
      {broken("remove_past_end_accepted"), 2, {"collection slots"}},
      {broken("leaked_reference"), 3, {"collection slots", "allocations failing one at a time",
                                       "allocations failing from one on", "services refused in turn"}},
      {broken("query_accepts_near_miss"), 2, {"QueryInterface"}},
      {broken("refusal_answered_with_success"), 3, {"host refusals", "services refused in turn"}},
      {broken("racy_release"), 2, {"threads: reference storm"}},
      {broken("racy_making"), 2, {"threads: codec infos made concurrently"}},
      {broken("racy_collection"), 2, {"threads: a collection changed while read"}},
      {broken("allocation_answered_with_success"), 3,
       {"allocations failing one at a time", "allocations failing from one on"}},
      {broken("refusal_keeps_block"), 3, {"services refused in turn"}},
      // The host's texts, the reports, the look-ups and the binding.
      // The byte after the category, a Pascal string 13 bytes after its key.
      {PatchedModule("brisa-padding.qca", "gtac", 13 + 14, 'X'), 1, {"descriptor layout"}},
      {broken("name_bytes_as_units"), 2, {"translated names"}},
      {broken("path_units_as_bytes"), 2, {"string file paths"}},
      {broken("report_severity"), 2, {"error-manager reports"}},
      {broken("unknown_interface_reported_as_failure"), 2, {"error-manager reports"}},
      {broken("lookup_failure_answered_as_not_found"), 2, {"host refusals"}},
      {broken("provider_referenced_again"), 2, {"host refusals"}},
      {broken("name_search_goes_on"), 2, {"collection paths"}},
  };
}

TEST(Validate, EveryLevelPassesOnTheRealModuleAndTheConformingOne) {
  // A second module has to pass as well, which shows that the checks ask for the contract and not
  // for the details of one module.
  for (const fs::path& module : {fs::path(ModulePath()), devhost::ProgramFolder() / "conforming_module.qca"}) {
    SCOPED_TRACE(module.string());
    const Outcome text = Inspect({module.string(), "--validate", "--level", "3"});
    EXPECT_EQ(text.code, kExitOk) << text.out << text.err;
    // The levels add up: 26 is the number of checks in levels 1 to 3 together.
    EXPECT_NE(text.out.find("26 checks: 26 passed"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Level 3: "), std::string::npos);
    const Outcome json = Inspect({module.string(), "--validate", "--level", "3", "--json"});
    const auto results = CheckResults(json);
    // The size is tested first: with an empty map the loop would pass without looking at anything.
    EXPECT_EQ(results.size(), 26u);
    for (const auto& [check, passed] : results) EXPECT_TRUE(passed) << check;
  }
}

TEST(Validate, EachBrokenModuleFailsTheCheckThatLooksForItsFault) {
  std::set<std::string> shownFailing;
  for (const BrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.module.filename().string());
    // Each module runs at the level its entry names. The patched copies stand in another folder,
    // so the string files are named with --folder.
    std::vector<std::string> args{c.module.string(), "--validate", "--level", std::to_string(c.level), "--json",
                                  "--folder", Folder()};
    const Outcome run = Inspect(args);
    EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
    const auto results = CheckResults(run);
    for (const std::string& check : c.failing) {
      // at would throw for a name that is not in the report, so a check that was renamed stops the
      // test here and is named.
      ASSERT_TRUE(results.count(check)) << check;
      EXPECT_FALSE(results.at(check)) << check;
      shownFailing.insert(check);
    }
  }
  // Every check of every level fails for one fault or another.
  const auto all = CheckResults(Inspect({ModulePath(), "--validate", "--level", "3", "--json"}));
  // A check added to levels 1 to 3 fails here until some broken module makes it fail. The checks
  // of level 4 are not part of this run.
  for (const auto& [check, passed] : all) EXPECT_TRUE(shownFailing.count(check)) << check << " is never shown failing";
}

// Keeps the process on one processor of those it may use, for its scope.
// Natively this is the calling thread's set, which the threads it starts
// later inherit.
class OnOneProcessor {
 public:
  OnOneProcessor() {
#if defined(_WIN32)
    DWORD_PTR system = 0;
    // saved_ & (~saved_ + 1) keeps the lowest set bit alone: 1100 in binary gives 0100. The
    // processor chosen is therefore one that the process was allowed to use before.
    pinned_ = GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system) &&
              SetProcessAffinityMask(GetCurrentProcess(), saved_ & (~saved_ + 1));
#else
    cpu_set_t one;
    CPU_ZERO(&one);
    int cpu = 0;
    // On failure pinned_ stays false and the destructor restores nothing, as saved_ then holds no
    // valid set.
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    while (!CPU_ISSET(cpu, &saved_)) ++cpu;
    // cpu is now the lowest processor of the saved set. Asking for processor 0 outright could fail
    // where the process is confined to others.
    CPU_SET(cpu, &one);
    // An id of 0 means the calling thread, so threads that already run keep their own sets.
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
#endif
  }
  // Gives back the set saved at the start, so that later tests in this program are not held to one
  // processor.
  ~OnOneProcessor() {
#if defined(_WIN32)
    if (pinned_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
#else
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
#endif
  }
  // To be asked after construction, since this is how the constructor reports that it failed.
  bool pinned() const { return pinned_; }

 private:
  bool pinned_ = false;
#if defined(_WIN32)
  DWORD_PTR saved_ = 0;
#else
  cpu_set_t saved_;
#endif
};

// The racy modules lose their race whatever the processors: on one, where
// threads only ever take turns, as on many.
TEST(Validate, EachRacyModuleIsCaughtEveryTimeOnOneProcessor) {
  // Lives to the end of the test, so the 3 x 20 runs below happen while it holds.
  const OnOneProcessor pinned;
  ASSERT_TRUE(pinned.pinned());
  const std::pair<const char*, const char*> cases[] = {
      {"racy_release", "threads-reference-storm"},
      {"racy_making", "threads-codec-infos"},
      {"racy_collection", "threads-collection-change"},
  };
  for (const auto& [fault, id] : cases) {
    const scenarios::CheckRow* row = scenarios::FindCheck(id);
    // An unknown id, or a check without a function to call, stops the test before row is used.
    ASSERT_TRUE(row && row->run) << id;
    int caught = 0;
    for (int run = 0; run < 20; ++run) {
      // The check's function is called from this program and not through the tool's command line,
      // so that its threads start under the limit set above. The number of the run is passed as
      // the last value.
      const scenarios::ModuleUnderTest module{devhost::ProgramFolder() / ("broken_" + std::string(fault) + ".qca"),
                                              devhost::HostFolderText(devhost::ProgramFolder()), 0,
                                              static_cast<std::uint64_t>(run)};
      // Adds 1 when the check did not pass, so a sum of 20 means that no run slipped through.
      caught += !row->run(module, ValidatorWording()).passed();
    }
    EXPECT_EQ(caught, 20) << fault << ": \"" << row->name << "\" failed " << caught << " of 20 runs";
  }
}

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// What a crash in the module's code is reported as.
#if defined(_WIN32)
const std::string kSegmentationFault = "exception 0xC0000005 (access violation) at ";
const std::string kAbort = "exception 0xC000001D (illegal instruction) at ";  // the runtime-free module's abort: the trap instruction
#else
const std::string kSegmentationFault = "the module crashed: SIGSEGV at ";
const std::string kAbort = "the module crashed: SIGABRT";
#endif

std::size_t CountOf(const std::string& text, const std::string& part) {
  // Counts places that do not overlap. The part must not be empty, or the search would never move
  // on.
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A module that crashes, aborts or hangs costs the check that ran it: the
// other checks still run in children of their own, the summary prints, and
// the exit code is 1.
TEST(Validate, ACrashOrAHangFailsTheCheckThatRanIt) {
  struct Case {
    const char* fault;
    int level;
    std::string line;    // the failing check's line, from its start
    std::string summary;  // the counts of the last line
    // Where the module stops in its entry point, why the checks after it
    // are not run; none load the module again.
    std::string notRun = "";
    // The checks that fail: the one that ran into the crash or hang, and
    // those that find the module's other faults of that variant.
    std::size_t failures = 1;
  };
  const std::string hung = "not run: the module hung in ";
  // The counts add up to the checks of the level: 4 + 1 + 6 = 11 at level 1 and 4 + 1 + 24 = 29 at
  // level 4. A module that stops in its entry point leaves the later checks not run; one that
  // crashes elsewhere lets the others finish, as 10 + 1 = 11 shows for the crash on unloading.
  const Case cases[] = {
      {"null_write", 1, "FAIL  entry point answers: " + kSegmentationFault + "broken_null_write.qca+0x",
       "11 checks: 4 passed, 1 failed, 6 not run", "not run: the module crashed in GetCodecCount"},
      {"abort", 1, "FAIL  entry point answers: " + kAbort, "11 checks: 4 passed, 1 failed, 6 not run",
       "not run: the module crashed in GetCodecInfo(3)"},
      {"endless_loop", 1, "FAIL  entry point answers: did not return within 2 s in GetCodecInfo(5)",
       "11 checks: 4 passed, 1 failed, 6 not run", hung + "GetCodecInfo(5)"},
      {"endless_entry", 4, "FAIL  entry point answers: did not return within 2 s in QGetCodecIterator",
       "29 checks: 4 passed, 1 failed, 24 not run", hung + "QGetCodecIterator"},
      {"null_out_parameter", 2, "FAIL  iterator slots: " + kSegmentationFault + "broken_null_out_parameter.qca+0x",
       "23 checks: 21 passed, 2 failed", "", 2},
      {"crash_in_unload", 1,
       "FAIL  unload gives back the memory service and the provider: " + kSegmentationFault +
           "broken_crash_in_unload.qca+0x",
       "11 checks: 10 passed, 1 failed"},
      {"endless_retry", 3, "FAIL  allocations failing from one on: did not return within 2 s",
       "26 checks: 23 passed, 3 failed", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string module = (devhost::ProgramFolder() / ("broken_" + std::string(c.fault) + ".qca")).string();
    // The messages expected above contain this number of seconds, so the two must change together.
    const Outcome run = Inspect({module, "--validate", "--level", std::to_string(c.level), "--timeout", "2"});
    EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
    // Details too wide for the line are wrapped, so the texts are searched in the unwrapped form,
    // while the width below is measured on the output as printed.
    const std::string text = Unwrapped(run.out);
    EXPECT_NE(text.find("  " + c.line), std::string::npos) << run.out;
    // The exact number matters: more failures than expected would mean that the crash took other
    // checks down with it.
    EXPECT_EQ(CountOf(text, "  FAIL  "), c.failures) << run.out;
    EXPECT_NE(LastLine(run.out).find(c.summary), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pass  descriptor layout"), std::string::npos) << "the results before it stay";
    EXPECT_NE(run.out.find("pass  entry point exported"), std::string::npos) << "it needs no entry point";
    EXPECT_LE(Widest(run.out), 80u) << run.out;
    if (!c.notRun.empty()) {
      // "media types" stands for the checks that need the entry point: skipped, with the reason,
      // and not reported as failed as well.
      EXPECT_NE(text.find("  skip  media types: " + c.notRun + "\n"), std::string::npos) << run.out;
      EXPECT_EQ(text.find("FAIL  media types"), std::string::npos) << run.out;
    }
  }
  // Where the crash was: the call the tool had made.
  const Outcome aborted = Inspect({(devhost::ProgramFolder() / "broken_abort.qca").string(), "--validate"});
  // The line ends with the call that was running, so it shows which of the GetCodecInfo calls
  // aborted.
  EXPECT_NE(Unwrapped(aborted.out).find(" in GetCodecInfo(3)\n"), std::string::npos) << aborted.out;
}

TEST(Inspect, AListingThatCrashesShowsWhatTheFileSaidAndWhy) {
  const std::string module = (devhost::ProgramFolder() / "broken_null_write.qca").string();
  const Outcome run = Inspect({module});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  // The descriptor is read from the file, so it is printed although the module crashes once it
  // runs.
  EXPECT_NE(run.out.find("Kind           " + kKind + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(module + ": " + kSegmentationFault + "broken_null_write.qca+0x"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" in GetCodecCount\n"), std::string::npos) << run.err;
  // The time limit holds for a plain listing as well as for --validate.
  const Outcome hangs =
      Inspect({(devhost::ProgramFolder() / "broken_endless_loop.qca").string(), "--timeout", "2", "--json"});
  EXPECT_EQ(hangs.code, kExitFailed);
  EXPECT_NE(hangs.err.find("did not return within 2 s"), std::string::npos) << hangs.err;
}

// Level 4: each host call raising the host's exception in turn. The
// conforming module answers ResultFailure where it guards, lets the exception
// on elsewhere and keeps nothing; each fault fails the level.
TEST(Validate, HostExceptionsLevelPassesTheConformingModuleAndFailsEachFault) {
  const fs::path bin = devhost::ProgramFolder();
  // One of the three checks that level 4 adds to the 26 below it; both faults further down are
  // looked for in its line.
  const std::string check = "host exceptions raised before a call's work";
  const Outcome conforming = Inspect({(bin / "conforming_module.qca").string(), "--validate", "--level", "4", "--json"});
  EXPECT_EQ(conforming.code, kExitOk) << conforming.out << conforming.err;
  const auto results = CheckResults(conforming);
  for (const char* way : {"before a call's work", "after a call's work", "from a call on"}) {
    const std::string name = std::string("host exceptions raised ") + way;
    // count comes first, as at would throw if the report had no such check.
    EXPECT_TRUE(results.count(name) && results.at(name)) << name;
  }

  // Each fault comes with the reason its failure must give, so that failing for some other cause
  // does not satisfy the test.
  const std::pair<const char*, std::string> faults[] = {
      // What it made before the raising Allocate stays, and the exception passes out.
      {"info_left_when_host_raises", "GetCodecInfo raising: the exception passed out of GetCodecInfo, which must answer ResultFailure"},
      // The guard stops the exception outside the frame that leaves the lock.
      {"lock_left_entered", "GetCodecInfo raising: a lock stays entered"},
  };
  for (const auto& [fault, why] : faults) {
    SCOPED_TRACE(fault);
    const Outcome run = Inspect({(bin / ("broken_" + std::string(fault) + ".qca")).string(), "--validate", "--level",
                                 "4", "--folder", Folder()});
    EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
    const std::string text = Unwrapped(run.out);
    EXPECT_NE(text.find("  FAIL  " + check + ": call "), std::string::npos) << run.out;
    EXPECT_NE(text.find(why), std::string::npos) << run.out;
    // The total includes checks that failed or were not run, so it stays 29 for both faults.
    EXPECT_NE(LastLine(run.out).find("29 checks: "), std::string::npos) << run.out;
  }
}

// --- The validator in CI ------------------------------------------------------

// The time limit judges the module, not the machine: it holds for each step
// of a check (a module loaded afresh, a call noted), which load slows alike,
// so a sound module passes level 4 with a short limit while every processor
// is kept busy. Run alone, as the test inspect_under_load, which sets
// BRISA_UNDER_LOAD.
// The processors this process may run on (taskset's, not the machine's).
unsigned UsableProcessors() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  // A mask of 0 has nothing to count and falls through to the estimate at the end.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    unsigned count = 0;
    // Each round clears the lowest set bit, so the number of rounds is the number of processors:
    // 1011 in binary takes three.
    for (; process; process &= process - 1) ++count;
    return count;
  }
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // hardware_concurrency may answer 0 when the number is not known, and the test needs at least
  // one busy thread.
  return std::max(1u, std::thread::hardware_concurrency());
}

TEST(ValidateUnderLoad, ASoundModulePassesLevelFourWithEveryProcessorBusy) {
  // The test keeps the processors busy, which would disturb others running beside it, so an
  // ordinary run skips it.
  if (!std::getenv("BRISA_UNDER_LOAD")) GTEST_SKIP() << "runs alone, as the test inspect_under_load";
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  // One busy thread for each processor this process may use, so the tool and its children have to
  // share all of them.
  for (unsigned i = 0; i < UsableProcessors(); ++i) {
    spinners.emplace_back([&] {
      // Relaxed order is enough, since no other data is handed over with the flag.
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  // Under Wine a child process takes longer to start than natively.
  const Outcome run = Inspect({ModulePath(), "--validate", "--level", "4", "--timeout", kWindows ? "8" : "2"});
  // The threads are stopped and joined before the results are judged; a std::thread destroyed
  // while still joinable would end the program.
  stop = true;
  for (std::thread& t : spinners) t.join();
  EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
  EXPECT_EQ(LastLine(run.out), "Level 4 of 4: 29 checks: 29 passed") << run.out;
}

TEST(Validate, ListChecksNamesEachCheckOnceWithItsId) {
  const Outcome all = Inspect({"--list-checks", "--json"});
  EXPECT_EQ(all.code, kExitOk) << all.err;
  const Json listed = Json::parse(all.out)["checks"];
  EXPECT_EQ(listed.size(), 29u);
  std::set<std::string> ids;
  for (const Json& c : listed) {
    // The second member of what insert returns is false when the id is already in the set, which
    // catches a duplicate.
    EXPECT_TRUE(ids.insert(c["id"].get<std::string>()).second) << c["id"];
    EXPECT_FALSE(c["proves"].get<std::string>().empty()) << c["id"];
  }
  // The report has the level asked for.
  const Json report = Json::parse(
      Inspect({(devhost::ProgramFolder() / "conforming_module.qca").string(), "--validate", "--level", "2", "--json"}).out);
  EXPECT_EQ(report["validation"]["level"], 2);
  // Each level contains the ones below it: 11 checks at level 1, 23 at level 2, 26 at level 3 and
  // 29 at level 4. A new check changes these numbers throughout the tests.
  EXPECT_EQ(report["validation"]["checks"].size(), 23u);

  const Outcome one = Inspect({"--list-checks", "1"});
  EXPECT_EQ(one.code, kExitOk);
  // A heading and 11 checks, each id at the start of its line, what it
  // proves beside it and wrapped under itself.
  std::istringstream lines(one.out);
  std::size_t starts = 0;
  // Exactly two blanks start an entry. Wrapped text is indented further and the heading is not
  // indented, so neither is counted.
  for (std::string line; std::getline(lines, line);) starts += line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ';
  EXPECT_EQ(starts, 11u) << one.out;
  EXPECT_NE(one.out.find("  entry-point-answers"), std::string::npos) << one.out;
  const Outcome every = Inspect({"--list-checks"});
  EXPECT_LE(Widest(every.out), 80u) << every.out;
  for (const Json& c : listed) {
    // The line end and the two blanks make sure that the id starts a line and is not just
    // mentioned in another check's text.
    EXPECT_NE(every.out.find("\n  " + c["id"].get<std::string>()), std::string::npos) << every.out;
  }
  EXPECT_EQ(Inspect({"--list-checks", "5"}).code, kExitUsage);
}

TEST(Validate, JunitReportHasOneTestCaseForEachCheckWithItsFailure) {
  const fs::path report = testing_support::TempPath("brisa-junit.xml");
  const std::string module = (devhost::ProgramFolder() / "broken_leaked_reference.qca").string();
  // This module fails two of the 23 checks, so the report holds both kinds of test case.
  const Outcome run = Inspect({module, "--validate", "--level", "2", "--junit", report.string()});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  const std::string xml = ReadText(report);
#if defined(BRISA_HAVE_PUGIXML)
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  const pugi::xml_node suite = document.child("testsuites").child("testsuite");
  EXPECT_EQ(suite.attribute("tests").as_int(), 23);
  EXPECT_EQ(suite.attribute("failures").as_int(), 2);  // its slots and its paths
  int cases = 0;
  for (const pugi::xml_node c : suite.children("testcase")) {
    ++cases;
    // The parser returns the -1 when the attribute is missing, so this asks for a time that is
    // there and not negative.
    EXPECT_GE(c.attribute("time").as_double(-1), 0.0) << c.attribute("name").value();
    const bool failed = !c.child("failure").empty();
    const std::string name = c.attribute("name").value();
    // Compares two truth values: the two named cases must have a failure, and the others must have
    // none.
    EXPECT_EQ(failed, name == "collection-slots" || name == "collection-paths") << name;
    if (name == "collection-slots") {
      EXPECT_EQ(std::string(c.child("failure").attribute("message").value()),
                "collection slots: item 1 keeps 2 references once taken out");
    }
  }
  EXPECT_EQ(cases, 23);
#else
  // The same writer as natively, where a parser reads it back.
  std::size_t cases = 0;
  for (std::size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos; ++at) ++cases;
  EXPECT_EQ(cases, 23u) << xml;
  EXPECT_NE(xml.find("<failure message=\"collection slots: item 1 keeps 2 references once taken out\">"),
            std::string::npos)
      << xml;
#endif
  // Removed so that the report of the second run cannot be mistaken for this one.
  fs::remove(report);

  // Where the module stops in its entry point: the checks after it skipped,
  // with the reason.
  const Outcome stops = Inspect({(devhost::ProgramFolder() / "broken_endless_entry.qca").string(), "--validate",
                                 "--level", "2", "--timeout", "1", "--junit", report.string()});
  EXPECT_EQ(stops.code, kExitFailed) << stops.out << stops.err;
  const std::string skipped = ReadText(report);
  // 23 less 1 failed and 18 skipped leaves 4, the checks that pass without an answer from the
  // entry point.
  EXPECT_NE(skipped.find("tests=\"23\" failures=\"1\" skipped=\"18\""), std::string::npos) << skipped;
  EXPECT_EQ(CountOf(skipped, "<skipped message=\"not run: the module hung in QGetCodecIterator\"/>"), 18u) << skipped;
  fs::remove(report);
}

TEST(Validate, RepeatAndSeedRunTheThreadChecksAgainAndNameTheSeed) {
  const fs::path bin = devhost::ProgramFolder();
  // With --repeat 3 the check still has one line, which closes with the number of runs.
  const Outcome passes =
      Inspect({(bin / "conforming_module.qca").string(), "--validate", "--level", "2", "--repeat", "3", "--seed", "7"});
  EXPECT_EQ(passes.code, kExitOk) << passes.out << passes.err;
  EXPECT_NE(Unwrapped(passes.out).find("pass  threads: reference storm: 8 threads x 20000 AddRef, QueryInterface and Release: "
                            "counts exact, destroyed once at the end (3 runs)"),
            std::string::npos)
      << passes.out;
  const Outcome fails = Inspect({(bin / "broken_racy_release.qca").string(), "--validate", "--level", "2", "--repeat",
                                 "2", "--seed", "41", "--folder", Folder()});
  EXPECT_EQ(fails.code, kExitFailed);
  const std::string failsText = Unwrapped(fails.out);
  EXPECT_NE(failsText.find("FAIL  threads: reference storm: round "), std::string::npos) << fails.out;
  // The second repeat counts the seed up by one, so with --seed 41 and two repeats the failure can
  // come from 41 or from 42.
  EXPECT_TRUE(failsText.find(" (seed 41)\n") != std::string::npos || failsText.find(" (seed 42)\n") != std::string::npos)
      << fails.out;
  // Besides the failure, the report names the seed that was given and the option to pass it with.
  EXPECT_NE(fails.out.find("seed 41: --seed 41 "), std::string::npos) << fails.out;
}

// A plug-in folder at once: each module in children of its own, one table;
// one that crashes or is no module stops no other.
TEST(Validate, ScanTakesEveryModuleOfAFolderIntoOneTable) {
  const fs::path folder = testing_support::TempPath("brisa-scan");
  // Leftovers of an earlier run would change the number of modules in the summary.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* module : {"conforming_module.qca", "broken_block_kept.qca", "broken_null_write.qca"}) {
    fs::copy_file(devhost::ProgramFolder() / module, folder / module);
  }
  // notes.qca is taken for its name and refused for its content, while readme.txt is not taken at
  // all and has no part in the count.
  std::ofstream(folder / "notes.qca") << "not a module\n";
  std::ofstream(folder / "readme.txt") << "not a module file either, and not taken\n";
  // Natively, a Windows module: not this build's to load, and no failure.
  const fs::path windows = devhost::ProgramFolder() / "pe_module.qca";
  // The Windows module is there only if one was built, so the rows and counts expected below
  // depend on this.
  const bool otherLeg = !kWindows && fs::exists(windows);
  if (otherLeg) fs::copy_file(windows, folder / "windows.qca");
  const Outcome run = Inspect({"--scan", folder.string(), "--validate", "--level", "1"});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  EXPECT_LE(Widest(run.out), 80u) << run.out;
  // Too narrow for the result beside the describing columns: it stands
  // under them.
  const std::string out = Unwrapped(run.out);
  // The two modules looked for here describe themselves alike, so their rows share this part.
  const std::string describes = "  " + kKind + "  QalmarisRealMediaAudioCodec, 47 flavors ";
  for (const std::string& line :
       {"FAIL  broken_block_kept.qca" + describes +
            "level 1: 9 of 11 passed; first failing: all given back after release: 47 blocks not freed",
        "pass  conforming_module.qca" + describes + "level 1: 11 of 11 passed", std::string("not read: not a module")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << run.out;
  }
  if (otherLeg) {
    EXPECT_NE(out.find("skip  windows.qca "), std::string::npos) << run.out;
    EXPECT_NE(out.find(" QalmarisRealMediaAudioCodec not run here: a Windows module; run the Windows tool\n"),
              std::string::npos)
        << run.out;
  }
  // The crashing module still has its description in the row, as that is read from the file before
  // any of its code runs.
  EXPECT_NE(run.out.find("broken_null_write.qca  " + kKind + "  QalmarisRealMediaAudioCodec"), std::string::npos)
      << run.out;
  EXPECT_NE(out.find("failed: " + kSegmentationFault + "broken_null_write.qca+0x"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("readme"), std::string::npos) << run.out;
  // The failures are the two broken modules and notes.qca, and the conforming module passes. A
  // Windows module adds to the total but not to the failures.
  EXPECT_EQ(LastLine(run.out), otherLeg ? "5 modules: 1 passed, 3 failed, 1 not run here" : "4 modules: 1 passed, 3 failed");
  fs::remove_all(folder);
}

TEST(Validate, AFailingCheckSaysWhyOnItsLine) {
  const std::string module = (devhost::ProgramFolder() / "broken_leaked_reference.qca").string();
  const Outcome run = Inspect({module, "--validate", "--level", "2"});
  EXPECT_EQ(run.code, kExitFailed);
  // Searched in the output as printed, without unwrapping, because this detail fits on its line.
  EXPECT_NE(run.out.find("  FAIL  collection slots: item 1 keeps 2 references once taken out\n"), std::string::npos)
      << run.out;
  EXPECT_NE(LastLine(run.out).find("23 checks: 21 passed, 2 failed"), std::string::npos) << run.out;
  // The seed matters only to checks with threads, and those pass for this module, so the hint must
  // not appear.
  EXPECT_EQ(run.out.find("seed "), std::string::npos) << "no check with threads failed: " << run.out;
}

// What runs and what is printed: --check (of any level), --skip, --quiet
// and --fail-fast.
TEST(Validate, ChosenChecksRunAloneAndQuietShowsTheFailuresOnly) {
  const fs::path bin = devhost::ProgramFolder();
  const std::string conforming = (bin / "conforming_module.qca").string();
  // The reference storm belongs to level 2, yet no --level is needed when a check is named.
  const Outcome one = Inspect({conforming, "--validate", "--check", "threads-reference-storm", "--repeat", "3"});
  EXPECT_EQ(one.code, kExitOk) << one.out << one.err;
  EXPECT_EQ(CountOf(one.out, "  pass  "), 1u) << one.out;
  EXPECT_NE(Unwrapped(one.out).find("  pass  threads: reference storm: "), std::string::npos) << one.out;
  EXPECT_EQ(LastLine(one.out), "Checks chosen with --check/--skip: 1 check: 1 passed");

  const auto skipped = CheckResults(Inspect({conforming, "--validate", "--level", "2", "--skip", "iterator-slots",
                                             "--skip", "host-refusals", "--json"}));
  // The 23 checks of level 2 less the two left out. --skip takes ids with hyphens, while the
  // report names the checks in words.
  EXPECT_EQ(skipped.size(), 21u);
  EXPECT_FALSE(skipped.count("iterator slots") || skipped.count("host refusals"));

  const std::string leaks = (bin / "broken_leaked_reference.qca").string();
  const Outcome quiet = Inspect({leaks, "--validate", "--level", "2", "--quiet"});
  EXPECT_EQ(quiet.code, kExitFailed);
  // The whole text is compared: the heading of the level, the two failures and the summary, with
  // no line for the 21 that passed.
  EXPECT_EQ(quiet.out,
            "Level 2: every slot through the table, the host's refusals, eight threads\n"
            "  FAIL  collection slots: item 1 keeps 2 references once taken out\n"
            "  FAIL  collection paths: item 2 keeps 2 references (and 2 more)\n"
            "Level 2 of 4: 23 checks: 21 passed, 2 failed (--level 3 adds more)\n");

  const Outcome fast = Inspect({(bin / "broken_block_kept.qca").string(), "--validate", "--level", "2", "--fail-fast"});
  EXPECT_EQ(fast.code, kExitFailed);
  EXPECT_NE(Unwrapped(fast.out).find("  skip  iterator slots: not run: --fail-fast stopped at all given back after release\n"),
            std::string::npos)
      << fast.out;
  // 9 + 2 makes up the 11 checks of level 1, and the 12 that level 2 adds are the ones not run.
  EXPECT_NE(LastLine(fast.out).find("23 checks: 9 passed, 2 failed, 12 not run"), std::string::npos) << fast.out;
}

TEST(Validate, FlavorsAgainstACatalogueGivenAsData) {
  const Outcome listing = Inspect({ModulePath(), "--json"});
  // The JSON listing is itself accepted as a catalogue, so the module is first compared with its
  // own data and has to match in full.
  Json catalogue = Json::parse(listing.out);
  const fs::path same = TempFile("brisa-catalogue.json", {});
  std::ofstream(same) << catalogue.dump();
  const Outcome passes = Inspect({ModulePath(), "--validate", "--catalogue", same.string()});
  EXPECT_EQ(passes.code, kExitOk) << passes.out << passes.err;
  EXPECT_NE(Unwrapped(passes.out).find("all 47 match the catalogue " + same.string()), std::string::npos) << passes.out;

  // The module has 64 kbps at position 5. One changed number must give one differing record, named
  // by position and flavor with both values.
  catalogue["flavors"][5]["kbps"] = 65.0;
  const fs::path changed = TempFile("brisa-catalogue-changed.json", {});
  std::ofstream(changed) << catalogue.dump();
  const Outcome fails = Inspect({ModulePath(), "--validate", "--catalogue", changed.string()});
  EXPECT_EQ(fails.code, kExitFailed);
  EXPECT_NE(Unwrapped(fails.out).find("FAIL  format records: 1 records differ from the catalogue " + changed.string() +
                           ": position 5: cook 14 at 64 kbps, the catalogue " + changed.string() + " says 65\n"),
            std::string::npos)
      << fails.out;

  // Takes off the last of the 47 flavors, index 46. The rate changed above is still 65, but the
  // test now looks only at the flavor count.
  catalogue["flavors"].erase(46);
  std::ofstream(changed) << catalogue.dump();
  const Outcome shorter = Inspect({ModulePath(), "--validate", "--catalogue", changed.string()});
  EXPECT_NE(Unwrapped(shorter.out).find("FAIL  flavor count: 47 flavors, the catalogue " + changed.string() + " has 46"),
            std::string::npos)
      << shorter.out;

  // Valid JSON without the array that is needed. A catalogue that cannot be used is a mistake in
  // the arguments, so the exit code is that of bad usage and not of a failed check.
  const fs::path bad = TempFile("brisa-catalogue-bad.json", {'{', '}'});
  const Outcome refused = Inspect({ModulePath(), "--validate", "--catalogue", bad.string()});
  EXPECT_EQ(refused.code, kExitUsage);
  EXPECT_NE(refused.err.find("no \"flavors\" array"), std::string::npos) << refused.err;
}

TEST(Validate, AnotherModuleGetsTheGenericChecksAndIsToldSo) {
  // This module renamed in its descriptor: the shipped catalogue is not its.
  const fs::path other = PatchedModule("brisa-other-name.qca", "\x1BQalmaris", 1, 'X');
  // 0x1B is 27, the length byte in front of QalmarisRealMediaAudioCodec, and offset 1 is its Q.
  // The name keeps its length, so the descriptor stays well formed.
  const Outcome run = Inspect({other.string(), "--validate", "--folder", Folder()});
  EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
  // Without a catalogue the checks can only ask whether the records are well formed, and the line
  // says so instead of claiming a match.
  EXPECT_NE(Unwrapped(run.out).find("pass  flavor count: 47 flavors (no catalogue for this module, generic checks only)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(Unwrapped(run.out).find("pass  format records: all 47 well formed"), std::string::npos) << run.out;
}

TEST(Validate, LevelOutsideOneToFourIsBadUsage) {
  for (const char* level : {"0", "5", "x"}) {
    const Outcome run = Inspect({ModulePath(), "--validate", "--level", level});
    EXPECT_EQ(run.code, kExitUsage) << level;
    EXPECT_NE(run.err.find("--level"), std::string::npos) << run.err;
  }
  // The level itself is valid; it is refused because nothing is validated without --validate.
  EXPECT_EQ(Inspect({ModulePath(), "--level", "2"}).code, kExitUsage) << "--level needs --validate";
}

// --- String files ---------------------------------------------------------------

std::string ShippedStrings(const std::string& language) { return ReadText(devhost::ProgramFolder() / ("BrisACodec." + language)); }

// The text with the line of string `id` replaced by `line` ("" removes it).
std::string WithLine(std::string text, std::uint32_t id, const std::string& line) {
  // The line end in front and the tab behind make the id exact: 5 matches neither 15 nor 50. For
  // the same reason the string looked for cannot stand on the first line of the text.
  const std::string start = "\n" + std::to_string(id) + "\t";
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << id;
  const std::size_t end = text.find('\n', at + 1);
  // Replaces from the first character of the line through its line end: with at = 10 and end = 25
  // these are the 15 characters 11 to 25. Removing a string thus leaves no blank line behind.
  text.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
  return text;
}

// The line number of string `id` in the text.
std::size_t LineOf(const std::string& text, std::uint32_t id) {
  const std::size_t at = text.find("\n" + std::to_string(id) + "\t");
  // Counts the line ends up to and including the one before the id, then adds 1, as lines count
  // from 1. The string has to be in the text.
  return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n') + 1;
}

TEST(CheckStrings, TheShippedFilesPass) {
  const Outcome run = Inspect({"--check-strings", Folder()});
  EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
  EXPECT_NE(run.out.find("5 files, 0 findings\n"), std::string::npos) << run.out << "and no warnings";
  EXPECT_NE(run.out.find("japanese, code page 932, 47 strings, no findings"), std::string::npos) << run.out;
  // Without a path the files beside the program are checked, the same five as above.
  const Outcome json = Inspect({"--check-strings", "--json"});  // the program's folder
  EXPECT_EQ(json.code, kExitOk);
  EXPECT_EQ(Json::parse(json.out)["string_files"].size(), 5u);
}

// Each fault is the one finding on its line, of its kind, saying what it is.
TEST(CheckStrings, EachBrokenFileShowsItsFinding) {
  const std::string german = ShippedStrings("german");
  const std::string japanese = ShippedStrings("japanese");
  const std::size_t five = LineOf(german, 5);
  struct Case {
    const char* what;
    const char* language;
    std::string content;
    std::string kind;
    std::size_t line;  // 0: the file as a whole
    std::string says = {};  // part of the message
  };
  const Case cases[] = {
      {"a missing id", "german", WithLine(german, 5, ""), "missing id", 0,
       "string 5 is missing; the host shows its English default, \"32 Kbps Voice\""},
      {"an id past 47", "german", german + "48\t48 Kbps Neu\n", "unknown id", LineOf(german, 47) + 1},
      {"an id twice", "german", german + "3\t8,5 Kbps Sprache zwei\n", "duplicate id", LineOf(german, 47) + 1},
      {"one name for two ids", "german", WithLine(german, 14, "14\t32 Kbps Musik"),
       "duplicate name", LineOf(german, 14)},
      {"a text 1252 lacks", "german", WithLine(german, 1, "1\t5 Kbps Sprache \xE2\x99\xAA"), "not in code page",
       LineOf(german, 1)},
      {"a wave dash 932 lacks", "japanese", WithLine(japanese, 1, "1\t5 Kbps \xE3\x80\x9C"), "not in code page",
       LineOf(japanese, 1)},
      {"the wrong bitrate", "german", WithLine(german, 2, "2\t7 Kbps Sprache"), "bitrate", LineOf(german, 2)},
      {"no bitrate", "german", WithLine(german, 2, "2\tSprache"), "bitrate", LineOf(german, 2)},
      {"a line without a tab", "german", WithLine(german, 2, "2 6,5 Kbps Sprache"), "malformed line",
       LineOf(german, 2)},
      {"a NUL", "german", german + std::string(1, '\0'), "not a string file", 0},
      // The host keeps blanks and control characters in the name: each is
      // named for what it is, once, with its column on the line.
      {"an extra tab", "german", WithLine(german, 5, "5\t\t32 Kbps Sprache"), "spacing", five,
       "string 5 starts with a tab (column 3)"},
      {"a tab inside", "german", WithLine(german, 5, "5\t32 Kbps\tSprache"), "spacing", five,
       "string 5 has a tab at column 10"},
      {"a leading space", "german", WithLine(german, 5, "5\t 32 Kbps Sprache"), "spacing", five,
       "string 5 starts with a space (column 3)"},
      {"a trailing space", "german", WithLine(german, 5, "5\t32 Kbps Sprache "), "spacing", five,
       "string 5 ends with a space (column 18)"},
      {"two spaces", "german", WithLine(german, 5, "5\t32  Kbps Sprache"), "spacing", five,
       "string 5 has two spaces at column 5"},
      {"a control character", "german", WithLine(german, 5, "5\t32 Kbps\x01Sprache"), "control character", five,
       "string 5 has a control character, U+0001, at column 10"},
      {"the English left", "german", WithLine(german, 5, "5\t32 Kbps Voice"), "untranslated", five,
       "string 5 is its English default, \"32 Kbps Voice\""},
      {"an empty file", "german", "", "empty file", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The language has to be one of kLanguages, as the result of the search is used without a test
    // for the end.
    const brisa::Language& language = *std::find_if(std::begin(brisa::kLanguages), std::end(brisa::kLanguages),
                                                    [&](const brisa::Language& l) { return l.name == std::string(c.language); });
    const StringFileReport report = CheckStringFile(c.content, "BrisACodec." + std::string(c.language), language);
    std::vector<StringFinding> onLine;
    // Only the findings on the expected line are kept. A change may have a second effect
    // elsewhere, and the test leaves that open.
    std::copy_if(report.findings.begin(), report.findings.end(), std::back_inserter(onLine),
                 [&](const StringFinding& f) { return f.line == c.line; });
    ASSERT_EQ(onLine.size(), 1u) << (onLine.empty() ? "none" : onLine[0].message + " | " + onLine[1].message);
    EXPECT_EQ(onLine[0].kind, c.kind) << onLine[0].message;
    EXPECT_NE(onLine[0].message.find(c.says), std::string::npos) << onLine[0].message;
    // Both sides are true or both are false: "untranslated" must be a warning, and another kind
    // must not be one.
    EXPECT_EQ(onLine[0].warning, c.kind == "untranslated") << "only a text left in English is a warning";
  }
}

// Findings start their lines as "file:line:", the file named by the folder
// as given (with forward slashes under Wine too) and its name; a warning
// alone fails nothing.
TEST(CheckStrings, AFolderWithABrokenFileExitsWithOneAndNamesFileAndLine) {
  const fs::path folder = testing_support::TempPath("brisa-strings");
  fs::create_directories(folder);
  // String 2 belongs to a flavor of 6.5 kbps, so a name that starts with 7 is an error. The
  // Italian file below gets an English name with the right bitrate, which is a warning only.
  const std::string german = WithLine(ShippedStrings("german"), 2, "2\t7 Kbps Sprache");
  const std::string italian = WithLine(ShippedStrings("italian"), 5, "5\t32 Kbps Voice");
  std::ofstream(folder / "BrisACodec.german", std::ios::binary) << german;
  std::ofstream(folder / "BrisACodec.italian", std::ios::binary) << italian;
  const std::string given = folder.generic_string();
  const Outcome run = Inspect({"--check-strings", given});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  const std::string file = given + "/BrisACodec.german";
  EXPECT_NE(run.out.find("FAIL  " + file + ": german, code page 1252, 47 strings, 1 finding\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n" + file + ":" + std::to_string(LineOf(german, 2)) +
                         ": bitrate: string 2 starts with 7, the flavor has 6.5\n"),
            std::string::npos)
      << run.out;
  const std::string warned = given + "/BrisACodec.italian";
  EXPECT_NE(run.out.find("pass  " + warned + ": italian, code page 1252, 47 strings, no findings, 1 warning\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n" + warned + ":" + std::to_string(LineOf(italian, 5)) +
                         ": warning: untranslated: string 5 is its English default"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2 files, 1 finding, 1 warning\n"), std::string::npos) << run.out;
  const Json json = Json::parse(Inspect({"--check-strings", given, "--json"}).out);
  EXPECT_FALSE(json["passed"]);
  // Entry 0 is the German file and entry 1 the Italian one, in the order of their names.
  EXPECT_EQ(json["string_files"][0]["file"], file);
  EXPECT_EQ(json["string_files"][0]["findings"][0]["kind"], "bitrate");
  EXPECT_EQ(json["string_files"][0]["findings"][0]["severity"], "error");
  EXPECT_TRUE(json["string_files"][1]["passed"]);
  EXPECT_EQ(json["string_files"][1]["findings"][0]["severity"], "warning");
  EXPECT_EQ(Inspect({"--check-strings", warned}).code, kExitOk) << "a warning alone";

  fs::remove_all(folder);
  fs::create_directories(folder);
  // A folder that exists but holds no string file is a failed check. A path that does not exist,
  // or a module given along with --check-strings, is bad usage.
  EXPECT_EQ(Inspect({"--check-strings", folder.string()}).code, kExitFailed) << "no string file";
  EXPECT_EQ(Inspect({"--check-strings", (folder / "none").string()}).code, kExitUsage);
  EXPECT_EQ(Inspect({ModulePath(), "--check-strings"}).code, kExitUsage);
}

// UTF-8 text of code points below U+0100 as code page 1252 (Latin-1 there)
// writes it, and as UTF-16LE with a byte-order mark.
std::string Latin1Of(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // U+0080 to U+00FF take two bytes in UTF-8, the first being C2 or C3. For C3 BA the low bits
    // of C3, shifted by 6, give C0 and those of BA give 3A, together FA. The ++i uses up the
    // second byte, so the loop does not see it again.
    out += c == 0xC2 || c == 0xC3 ? static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)) : utf8[i];
  }
  return out;
}
std::string Utf16Of(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  // Each Latin-1 byte becomes a 16-bit unit, low byte first and then 0, which holds because code
  // points below U+0100 equal their Latin-1 values.
  for (char c : Latin1Of(utf8)) out += std::string{c, '\0'};
  return out;
}

// A mistake that covers the whole file is one finding, with its fix.
TEST(CheckStrings, AWholeFileMistakeIsOneFindingWithItsFix) {
  const std::string spanish = ShippedStrings("spanish");
  std::string spaces = spanish;
  // With no tab left in the file, the mistake is one of the whole file; a single line of this kind
  // is tested further down.
  std::replace(spaces.begin(), spaces.end(), '\t', ' ');
  // The second entry drops the two bytes of the byte-order mark, so UTF-16 must be recognised
  // without it as well.
  const std::pair<std::string, std::string> cases[] = {
      {Utf16Of(spanish), "saved as UTF-16: save it as UTF-8"},
      {Utf16Of(spanish).substr(2), "saved as UTF-16: save it as UTF-8"},
      {Latin1Of(spanish), "not UTF-8; it reads as code page 1252: save it as UTF-8"},
      {spaces, "a space, not a tab, after the id on every line: put a tab there"},
  };
  const brisa::Language& language = brisa::kLanguages[2];
  // The index above is fixed, so this stops the test if the order of the languages changes.
  ASSERT_EQ(language.name, std::string("spanish"));
  for (const auto& [content, fix] : cases) {
    SCOPED_TRACE(fix);
    const StringFileReport report = CheckStringFile(content, "BrisACodec.spanish", language);
    // The mistake touches a great many lines, and a finding for each of them would bury the cause.
    ASSERT_EQ(report.findings.size(), 1u) << report.findings[1].message;
    EXPECT_EQ(report.findings[0].line, 0u);
    EXPECT_EQ(report.findings[0].kind, "whole file");
    EXPECT_EQ(report.findings[0].message.rfind(fix, 0), 0u) << report.findings[0].message;
  }
  // One line with a space in place of its tab is that line's mistake.
  const StringFileReport one = CheckStringFile(WithLine(spanish, 3, "3 8,5 Kbps Voz"), "BrisACodec.spanish", language);
  // Other findings may stand beside it, so the test only asks that one of this kind is there and
  // has a line.
  EXPECT_TRUE(std::any_of(one.findings.begin(), one.findings.end(), [](const StringFinding& f) {
    return f.kind == "malformed line" && f.line > 0;
  }));
  EXPECT_TRUE(std::none_of(one.findings.begin(), one.findings.end(),
                           [](const StringFinding& f) { return f.kind == "whole file"; }));
}

TEST(CheckStrings, FindingsComeInLineOrder) {
  // A malformed line late, a duplicate name early, an id missing (the file
  // as a whole, line 0).
  std::string german = WithLine(ShippedStrings("german"), 40, "40 1 Kbps Musik");
  // String 8 stands before string 40, although its fault is of another kind and was made later,
  // and the removed string 20 has no line. The order found must come from the lines and not from
  // the kinds.
  german = WithLine(german, 8, "8\t6 Kbps Musik");
  german = WithLine(german, 20, "");
  const StringFileReport report = CheckStringFile(german, "BrisACodec.german", brisa::kLanguages[1]);
  // At least three, as one edit may lead to more than one finding.
  ASSERT_GE(report.findings.size(), 3u);
  // Equal neighbours are allowed, since several findings can share a line or belong to the whole
  // file.
  for (std::size_t i = 1; i < report.findings.size(); ++i) {
    EXPECT_LE(report.findings[i - 1].line, report.findings[i].line) << report.findings[i].message;
  }
}

// Files named for no language, or for one in another case, are named; one
// file can be checked alone.
TEST(CheckStrings, FilesAndNamesThatAreNoLanguage) {
  const fs::path folder = testing_support::TempPath("brisa-strings-names");
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The contents of this and the next file are shipped strings, so the name is the one fault in
  // each.
  std::ofstream(folder / "BrisACodec.klingon", std::ios::binary) << ShippedStrings("german");
  std::ofstream(folder / "BrisACodec.Italian", std::ios::binary) << ShippedStrings("italian");
  // This and the PDB below begin like string files, but they must be passed over and not reported
  // as files of an unknown language.
  std::ofstream(folder / "BrisACodec.qca.debug", std::ios::binary) << "not a string file";
  std::ofstream(folder / "BrisACodec.pdb", std::ios::binary) << "not a string file either";
  const Outcome run = Inspect({"--check-strings", folder.string()});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  const std::string italian = (folder / "BrisACodec.Italian").string();
  const std::string klingon = (folder / "BrisACodec.klingon").string();
  // A name in the wrong case is still recognised, so the strings are checked as Italian and the
  // name is the one finding. klingon matches no language, and its report counts 0 strings.
  EXPECT_NE(run.out.find("FAIL  " + italian + ": italian, code page 1252, 47 strings, 1 finding"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(italian + ": file name: named BrisACodec.Italian, not BrisACodec.italian"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("FAIL  " + klingon + ": no language, 0 strings, 1 finding"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("BrisACodec.klingon names no language"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the closest is BrisACodec."), std::string::npos) << run.out;
  EXPECT_LT(run.out.find(italian), run.out.find(klingon)) << "sorted by file";
  EXPECT_NE(run.out.find("2 files, 2 findings"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("qca.debug"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(".pdb"), std::string::npos) << run.out;
  const Json json = Json::parse(Inspect({"--check-strings", folder.string(), "--json"}).out);
  // Entry 1 is klingon, the second in that order; having no language is written as null.
  EXPECT_TRUE(json["string_files"][1]["language"].is_null());

  const std::string german = (devhost::ProgramFolder() / "BrisACodec.german").string();
  // Single files may be given together, and just those are checked: the Italian file in the folder
  // is not among the 2.
  const Outcome file = Inspect({"--check-strings", german, klingon});
  EXPECT_EQ(file.code, kExitFailed) << file.out << file.err;
  EXPECT_NE(file.out.find("pass  " + german + ": german, code page 1252, 47 strings, no findings"), std::string::npos)
      << file.out;
  EXPECT_NE(file.out.find("2 files, 1 finding"), std::string::npos) << file.out;
  const Outcome alone = Inspect({"--check-strings", german});
  EXPECT_EQ(alone.code, kExitOk) << alone.out << alone.err;
  EXPECT_EQ(Inspect({"--check-strings", (folder / "BrisACodec.none").string()}).code, kExitUsage);
  fs::remove_all(folder);
}

// The same answers on both legs: glibc's iconv natively, the system's tables
// under Wine.
TEST(CheckStrings, CodePagesHoldTheSameTextsOnBothLegs) {
  // The third value is true only where the code page has the text exactly. The texts are written
  // as UTF-8 bytes, so the encoding of this source file does not matter.
  const std::tuple<std::uint32_t, const char*, bool> cases[] = {
      {1252, "M\xC3\xBAsica \xE2\x82\xAC", true},   // ú, €
      {1252, "\xE9\x9F\xB3\xE5\xA3\xB0", false},    // 音声
      {1252, "\xC2\xA5", true},                     // ¥
      {1252, "\xC2\x81", false},                    // a C1 control
      {1252, "\xC5\x93", true},                     // œ, at 0x9C
      {1252, "\xC4\x81", false},                    // ā: a best fit would make it a
      {932, "\xE9\x9F\xB3\xE5\xA3\xB0", true},      // 音声
      {932, "\xEF\xBD\x9E", true},                  // fullwidth tilde, 0x8160
      {932, "\xE3\x80\x9C", false},                 // wave dash: only a best fit to 0x8160
      {932, "\xC2\xA5", false},                     // ¥: only a best fit to 0x5C
      {932, "\xC3\xBA", false},                     // ú
      {932, "\xEF\xBD\xB1", true},                  // halfwidth katakana a
      {932, "\xE2\x91\xA0", true},                  // circled one, an NEC row-13 character
  };
  for (const auto& [codePage, text, held] : cases) {
    EXPECT_EQ(CodePageHolds(codePage, text), held) << codePage << " " << text;
  }
}

}  // namespace

// A child the tool started from this program runs as the tool's child.
int main(int argc, char** argv) {
  // Tested before GoogleTest sees the arguments. Without it, a child started from this program
  // would run the tests again in place of the work the tool gave it.
  if (argc > 1 && std::string(argv[1]) == inspect::kChildOption) {
    // argv + 1 leaves out the program's name but keeps the child option, so RunInspect can tell
    // that it runs as a child. The output goes to the process's own streams.
    return inspect::RunInspect({argv + 1, argv + argc}, std::cout, std::cerr, false);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
