// qca-inspect --hardening in-process: what the module as built reports, and
// files it cannot read. The comparison with independent readers is
// check_hardening.cmake.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "binimage/binimage.h"
#include "devhost/loaded_module.h"
#include "inspect/inspect.h"
#include "tests/support/module_session.h"
#include "tests/support/run_inspect.h"

namespace {

namespace fs = std::filesystem;

using testing_support::Inspect;
using testing_support::Outcome;

// Every item of the module as built, by check, as --json gives it.
std::map<std::string, std::string> Statuses(const std::string& module) {
  // Exit code 0 is expected although items may be "missing": the report states them and fails
  // nothing.
  const Outcome run = Inspect({module, "--hardening", "--json"});
  EXPECT_EQ(run.code, inspect::kExitOk) << run.err;
  std::map<std::string, std::string> statuses;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  for (const auto& item : document["hardening"]["items"]) {
    // A check named twice would keep its later status only, as the map has one entry for each
    // name.
    statuses[item["check"].get<std::string>()] = item["status"].get<std::string>();
  }
  return statuses;
}

TEST(Hardening, TheModuleAsBuiltPassesAllButWhatIsLeftOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build links the sanitizers' libraries, which no shipped module does";
#endif
  const std::map<std::string, std::string> statuses = Statuses(testing_support::ModulePath().string());
#if defined(_WIN32)
  // Signed only by the release.
  const std::vector<std::string> missing{"signature"};
#else
  // Lazy binding and no FORTIFY: the module calls no C library function FORTIFY checks.
  const std::vector<std::string> missing{"bind_now", "fortify"};
#endif
  for (const auto& [check, status] : statuses) {
    // The match goes both ways: an item on the list that starts to pass fails the test too, so the
    // list has to follow the build.
    const bool expectedMissing = std::find(missing.begin(), missing.end(), check) != missing.end();
    EXPECT_EQ(status, expectedMissing ? "missing" : "pass") << check;
  }
  // Without a lower bound an empty report would pass, since the loop above would check nothing.
  EXPECT_GE(statuses.size(), 10u);
  // As text, every line within 80 columns but the heading, which names the
  // module's path.
  const std::string module = testing_support::ModulePath().string();
  const Outcome text = Inspect({module, "--hardening"});
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    // The length is counted in bytes, and a line holding the module's path is exempt, as the path
    // may have any length.
    if (line.find(module) == std::string::npos) EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(Hardening, FilesThatAreNoModuleExitWithThreeAndOneMessage) {
  std::string error;
  const auto module = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  ASSERT_TRUE(module) << error;
  const auto write = [](const std::string& name, const binimage::Bytes& bytes) {
    const fs::path path = testing_support::TempPath(name);
    // The stream is a temporary, closed at the end of the statement, so the whole file is written
    // before the tool reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  };
  // The truncated case keeps the first 300 bytes of the real module, so it starts like a module
  // and ends too early.
  const fs::path cases[] = {
      devhost::ProgramFolder() / "no-such-module.qca",
      write("brisa-hardening-truncated.qca", binimage::Bytes(module->begin(), module->begin() + 300)),
      write("brisa-hardening-text.qca", binimage::Bytes{'h', 'e', 'l', 'l', 'o', '\n'}),
      write("brisa-hardening-empty.qca", {}),
  };
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.string());
    const Outcome run = Inspect({path.string(), "--hardening"});
    EXPECT_EQ(run.code, inspect::kExitUnreadable);
    // Nothing may reach stdout; the reason goes to stderr as one line that names the file.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(path.string()), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(Hardening, ValidateShowsItWithoutFailingOnIt) {
  // Items the build lacks, such as the signature or bind_now, do not count as failed checks, so
  // validation still exits with 0.
  const Outcome run = Inspect({testing_support::ModulePath().string(), "--validate", "--json", "--in-process"});
  EXPECT_EQ(run.code, inspect::kExitOk) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  ASSERT_TRUE(document.contains("hardening"));
  EXPECT_FALSE(document["hardening"]["items"].empty());
}

}  // namespace
