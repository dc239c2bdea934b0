// qca-inspect in-process: golden outputs, validation of the real module and
// of broken ones, exit codes and messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "binimage/binimage.h"
#include "devhost/loaded_module.h"
#include "inspect/inspect.h"
#include "tests/support/module_session.h"

namespace {

using namespace inspect;
namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Inspect(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = RunInspect(args, out, err, false);
  return {code, out.str(), err.str()};
}

std::string ModulePath() { return testing_support::ModulePath().string(); }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << path.string();
  return text;
}

// The output with the module's path written as <module>, and the build's
// year in the copyright as <year>, as the golden files have them.
std::string Normalised(std::string text) {
  const std::string path = ModulePath();
  std::string escaped;  // as JSON writes it
  for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string year = "Copyright (C) " BRISA_BUILD_YEAR;
  for (const auto& [p, placeholder] : {std::pair{escaped, "<module>"}, {path, "<module>"}, {year, "Copyright (C) <year>"}}) {
    for (std::size_t at; (at = text.find(p)) != std::string::npos;) text.replace(at, p.size(), placeholder);
  }
  return text;
}

fs::path TempFile(const std::string& name, const binimage::Bytes& bytes) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

binimage::Bytes ModuleBytes() {
  std::string error;
  auto bytes = binimage::ReadFileBytes(ModulePath(), &error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(binimage::Bytes{});
}

// A golden file, or its Windows variant where the ANSI code page (1252 under
// Wine) cannot hold every shipped language and the English default stands.
fs::path GoldenFile(const std::string& name) {
  const fs::path folder = devhost::ProgramFolder() / "inspect";
#if defined(_WIN32)
  if (fs::exists(folder / (name + ".windows"))) return folder / (name + ".windows");
#endif
  return folder / name;
}

TEST(Inspect, GoldenOutputs) {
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
    EXPECT_EQ(Normalised(run.out), ReadText(GoldenFile(golden)));
    // Under Wine's code page 1252 the Japanese file is reported as unheld.
    EXPECT_TRUE(run.err.empty() || run.err.find("cannot hold") != std::string::npos) << run.err;
  }
}

TEST(Inspect, ValidatePassesOnTheRealModule) {
  for (const char* language : {"english", "japanese"}) {
    SCOPED_TRACE(language);
    const Outcome run = Inspect({ModulePath(), "--validate", "--language", language});
    EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("11 checks, 11 passed"), std::string::npos) << run.out;
  }
  const Outcome json = Inspect({ModulePath(), "--validate", "--json"});
  EXPECT_EQ(json.code, kExitOk);
  EXPECT_NE(json.out.find("\"passed\": true"), std::string::npos);
}

TEST(Inspect, ValidateFailsOnADescriptorThatBreaksTheContract) {
  // The module with one byte of its descriptor changed: "qCdc" becomes "qCdX".
  binimage::Bytes bytes = ModuleBytes();
  const std::string kind = "cdCq";  // as stored, reversed
  auto at = std::search(bytes.begin(), bytes.end(), kind.begin(), kind.end());
  ASSERT_NE(at, bytes.end());
  *at = 'X';
  const fs::path patched = TempFile("brisa-patched-descriptor.qca", bytes);
  const Outcome run = Inspect({patched.string(), "--validate", "--folder", devhost::ProgramFolder().string()});
  EXPECT_EQ(run.code, kExitFailed) << run.out << run.err;
  EXPECT_NE(run.out.find("FAIL  descriptor kind: \"qCdX\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pass  format records"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", 1 failed"), std::string::npos) << run.out;
}

TEST(Inspect, ModulesThatCannotBeReadOrLoadedExitWithThree) {
  binimage::Bytes module = ModuleBytes();
  const fs::path truncated = TempFile("brisa-truncated.qca", binimage::Bytes(module.begin(), module.begin() + 300));
  const fs::path text = TempFile("brisa-text.qca", binimage::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  const fs::path empty = TempFile("brisa-empty.qca", {});
  const fs::path folder = devhost::ProgramFolder();
  const std::pair<fs::path, std::string> cases[] = {
      {folder / "no-such-module.qca", "cannot open"},
      {truncated, "not a readable"},
      {text, "not a module"},
      {empty, "not a module"},
      {folder / "stub_no_descriptor.qca", "no descriptor"},
      {folder / "stub_no_entry.qca", "exports no QGetCodecIterator"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path.string());
    for (const char* mode : {"--json", "--validate"}) {
      const Outcome run = Inspect({path.string(), mode});
      EXPECT_EQ(run.code, kExitUnreadable) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(path.string()), std::string::npos) << "the message names the file: " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one message: " << run.err;
    }
  }
}

TEST(Inspect, BadUsageExitsWithTwoAndNamesTheArgument) {
  const std::string m = ModulePath();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "MODULE is required"},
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
      {{m, "--bogus"}, "--bogus"},
      {{m, "other.qca"}, "other.qca"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const Outcome run = Inspect(args);
    EXPECT_EQ(run.code, kExitUsage) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

TEST(Inspect, HelpAndLookups) {
  const Outcome help = Inspect({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  const Outcome version = Inspect({"--version"});
  EXPECT_EQ(version.code, kExitOk);
  EXPECT_EQ(version.out, "qca-inspect " BRISA_VERSION "\n");
  EXPECT_EQ(version.err, "");

  const Outcome missing = Inspect({ModulePath(), "--flavor", "cook:30"});
  EXPECT_EQ(missing.code, kExitFailed);
  EXPECT_NE(missing.err.find("describes no flavor cook:30"), std::string::npos) << missing.err;
}

#if !defined(_WIN32)
// A Windows module natively: everything the file says, then how to load it.
TEST(Inspect, AWindowsModuleIsReadButNotLoaded) {
  const std::string module = (devhost::ProgramFolder() / "pe_module.qca").string();
  if (!fs::exists(module)) GTEST_SKIP() << "no Windows module was built (no mingw-w64 compiler)";
  const Outcome text = Inspect({module, "--language", "german"});
  EXPECT_EQ(text.code, kExitUnreadable) << text.err;
  for (const std::string line : {"Kind           qCdc", "Entry point    QGetCodecIterator", "Version resource",
                                 "  File version      " BRISA_VERSION,
                                 "  LegalCopyright    Copyright (C) " BRISA_BUILD_YEAR " BrisACodec project",
                                 "  Translation       0x0409, code page 1252", "Exports        QGetCodecIterator"}) {
    EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << line << " in\n" << text.out;
  }
  EXPECT_NE(text.err.find(module + ": a Windows module (PE), not loaded"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("tools/run.sh --windows"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("wine-run.sh build/windows-x86/bin/qca-inspect.exe " + module), std::string::npos)
      << text.err;

  const Outcome json = Inspect({module, "--validate", "--json"});
  EXPECT_EQ(json.code, kExitUnreadable) << json.err;
  for (const std::string member : {"\"entry_point\": \"QGetCodecIterator\"", "\"file_version\": \"" BRISA_VERSION "\"",
                                   "\"ProductVersion\": \"" BRISA_VERSION "\"", "\"exports\": [\n    \"QGetCodecIterator\""}) {
    EXPECT_NE(json.out.find(member), std::string::npos) << member << " in\n" << json.out;
  }
  EXPECT_NE(json.err.find("tools/run.sh --windows"), std::string::npos) << json.err;
}
#endif

}  // namespace
