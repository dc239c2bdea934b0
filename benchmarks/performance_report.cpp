// Writes docs/performance.md from one run of tools/bench.sh: the benchmark
// results of both legs (Google Benchmark's JSON, medians of repetitions), the
// native instruction profile (callgrind_annotate's listing of the sessions
// and of the replays) and, when perf was there, the time profile under Wine.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

json ReadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return json::parse(in);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One leg's results: the medians (and standard deviations) by run name.
class Results {
 public:
  explicit Results(const json& run) : context_(run.at("context")) {
    for (const json& b : run.at("benchmarks")) {
      if (b.value("run_type", "") != "aggregate") continue;
      const std::string aggregate = b.at("aggregate_name");
      if (aggregate == "median") median_[b.at("run_name")] = b;
      if (aggregate == "stddev") spread_[b.at("run_name")] = b;
    }
  }
  bool Has(const std::string& name) const { return median_.count(name) != 0; }
  // The median time in nanoseconds.
  double Nanoseconds(const std::string& name) const {
    const json& b = Get(name);
    const std::string unit = b.at("time_unit");
    const double scale = unit == "ns" ? 1 : unit == "us" ? 1e3 : unit == "ms" ? 1e6 : 1e9;
    return b.at("real_time").get<double>() * scale;
  }
  double Counter(const std::string& name, const std::string& counter) const {
    return Get(name).at(counter).get<double>();
  }
  double CounterSpread(const std::string& name, const std::string& counter) const {
    const auto found = spread_.find(name);
    return found == spread_.end() ? 0 : found->second.at(counter).get<double>();
  }
  const json& context() const { return context_; }

 private:
  const json& Get(const std::string& name) const {
    const auto found = median_.find(name);
    if (found == median_.end()) throw std::runtime_error("no result for " + name);
    return found->second;
  }
  json context_;
  std::map<std::string, json> median_, spread_;
};

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// A time in the unit that reads best, with three significant digits.
std::string Time(double ns) {
  const auto three = [](double v) { return Fixed(v, v >= 100 ? 0 : v >= 10 ? 1 : 2); };
  if (ns >= 1e6) return three(ns / 1e6) + " ms";
  if (ns >= 1e3) return three(ns / 1e3) + " µs";
  return three(ns) + " ns";
}

std::string Thousands(double value) {
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

std::string Verdict(double value, double goal) { return value <= goal ? "met" : "**not met**"; }

// --- Native instruction profile ------------------------------------------------

// Instructions per category, from callgrind_annotate's per-function listing.
struct InstructionProfile {
  std::map<std::string, double> byCategory;
  double total = 0;
};

// By the function's name: callgrind_annotate does not name the object file
// of every function.
std::string CategoryOfFunction(const std::string& function) {
  const auto has = [&](const char* text) { return function.find(text) != std::string::npos; };
  if (has("brisa::")) {
    static const std::regex conversion("Narrow|Wide|Ansi|Utf16|Utf8|Ascii");
    return std::regex_search(function, conversion) ? "module: text conversion"
                                                   : "module: its objects (making, locks, references, giving back)";
  }
  if (has("Replay")) return "limit: the replay's own loop";
  if (has("_Hash") || has("Hashtable") || has("FindStringId") || has("FindService")) return "host: look-ups";
  if (has("lean::")) return "host: services, references, strings";
  if (has("OneSession")) return "the benchmark's session loop";
  if (has("malloc") || has("free") || has("arena")) return "host: the system heap";
  if (has("strlen") || has("memcmp") || has("memcpy") || has("memmove") || has("memset")) {
    return "C library: string functions (both)";
  }
  return "other";
}

InstructionProfile ReadInstructionProfile(const std::string& listing, double runs) {
  static const std::regex row(R"(^\s*([0-9,]+) \(\s*[0-9.]+%\)\s+(.*)$)");
  InstructionProfile profile;
  for (const std::string& line : ReadLines(listing)) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || m[2].str().find("PROGRAM TOTALS") != std::string::npos) continue;
    std::string count = m[1];
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    const double instructions = std::stod(count) / runs;
    profile.byCategory[CategoryOfFunction(m[2])] += instructions;
    profile.total += instructions;
  }
  return profile;
}

// How many times the profiled function ran: the benchmark's iterations, and
// for the session the one that bound the module.
double ProfiledRuns(const std::string& runs, const std::string& name, double extra) {
  const json run = ReadJson(runs);
  for (const json& b : run.at("benchmarks")) {
    if (b.at("name") == name) return b.at("iterations").get<double>() + extra;
  }
  throw std::runtime_error("no " + name + " in " + runs);
}

// --- Wine time profile ---------------------------------------------------------

struct Images {
  std::uint64_t moduleBase = 0, moduleSize = 0, ntdllBase = 0;
  std::vector<std::pair<std::uint64_t, std::string>> ntdllSymbols;  // sorted by address
};

Images ReadImages(const std::string& path) {
  Images images;
  for (const std::string& line : ReadLines(path)) {
    std::istringstream in(line);
    std::string kind, a, b;
    in >> kind >> a >> b;
    if (kind == "module") {
      images.moduleBase = std::stoull(a, nullptr, 16);
      images.moduleSize = std::stoull(b, nullptr, 16);
    } else if (kind == "ntdll") {
      images.ntdllBase = std::stoull(a, nullptr, 16);
    } else if (kind == "symbol") {
      images.ntdllSymbols.emplace_back(std::stoull(a, nullptr, 16), b);
    }
  }
  std::sort(images.ntdllSymbols.begin(), images.ntdllSymbols.end());
  return images;
}

std::string NtdllCategory(const Images& images, std::uint64_t offset) {
  const std::uint64_t address = images.ntdllBase + offset;
  const auto after = std::upper_bound(images.ntdllSymbols.begin(), images.ntdllSymbols.end(),
                                      std::make_pair(address, std::string("\xff")));
  if (after == images.ntdllSymbols.begin()) return "ntdll: other";
  const std::string& name = std::prev(after)->second;
  if (name.find("CriticalSection") != std::string::npos) return "ntdll: critical sections";
  if (name.find("Heap") != std::string::npos || name.find("block") != std::string::npos ||
      name.find("heap") != std::string::npos || name.find("arena") != std::string::npos) {
    return "ntdll: heap";
  }
  return "ntdll: other";
}

// Shares of the samples per category, from perf report --sort dso,sym.
std::map<std::string, double> ReadTimeProfile(const std::string& path, const Images& images) {
  static const std::regex row(R"(^\s*([0-9.]+)%\s+(\S+(?: tid \d+)?)\s+\[(.)\]\s+(\S+).*$)");
  std::map<std::string, double> shares;
  for (const std::string& line : ReadLines(path)) {
    std::smatch m;
    if (line.empty() || line[0] == '#' || !std::regex_match(line, m, row)) continue;
    const double share = std::stod(m[1]) / 100;
    const std::string dso = m[2], symbol = m[4];
    std::string category = "other";
    if (dso == "ntdll.dll") {
      category = NtdllCategory(images, std::stoull(symbol, nullptr, 16));
    } else if (dso.rfind("[JIT]", 0) == 0) {
      const std::uint64_t address = std::stoull(symbol, nullptr, 16);
      category = address >= images.moduleBase && address < images.moduleBase + images.moduleSize
                     ? "the module's code"
                     : "the program's code (lean host, replay, benchmark)";
    } else if (dso == "msvcrt.dll") {
      category = "msvcrt (malloc, free)";
    } else if (dso.find("kernel") != std::string::npos) {
      category = "the Linux kernel";
    }
    shares[category] += share;
  }
  return shares;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the performance report from one run of tools/bench.sh"};
  std::string nativePath, windowsPath, sessionProfile, sessionRuns, limitProfile, limitRuns, commit, wine, dll;
  std::string wineSession, wineLimit, wineImages;
  app.add_option("--native", nativePath)->required();
  app.add_option("--windows", windowsPath)->required();
  app.add_option("--session-profile", sessionProfile)->required();
  app.add_option("--session-runs", sessionRuns)->required();
  app.add_option("--limit-profile", limitProfile)->required();
  app.add_option("--limit-runs", limitRuns)->required();
  app.add_option("--commit", commit)->required();
  app.add_option("--wine", wine)->required();
  app.add_option("--dll", dll)->required();
  app.add_option("--wine-session-profile", wineSession);
  app.add_option("--wine-limit-profile", wineLimit);
  app.add_option("--wine-images", wineImages);
  CLI11_PARSE(app, argc, argv);

  try {
    const Results native(ReadJson(nativePath));
    const Results windows(ReadJson(windowsPath));
    const std::string session = "BM_SessionAgainstLimit";
    const std::string contended = "BM_AddRefRelease/real_time/threads:8", alone = "BM_AddRefRelease/real_time";
    std::ostringstream md;

    const double nativeRatio = native.Counter(session, "ratio"), wineRatio = windows.Counter(session, "ratio");
    const double nativeThreads = native.Nanoseconds(contended) / native.Nanoseconds(alone);
    const double wineThreads = windows.Nanoseconds(contended) / windows.Nanoseconds(alone);
    const auto load = [](const Results& r) {
      return r.Nanoseconds("BM_LoadRound/module") / r.Nanoseconds("BM_LoadRound/minimal_module");
    };
    const double allocations = native.Counter("BM_Session", "allocations");
    const double wineAllocations = windows.Counter("BM_Session", "allocations");

    md << "# Performance\n\n"
       << "What the module costs a host. Written by `tools/bench.sh` from one run at commit " << commit
       << ": the release build of both legs (what a host gets), natively on a Linux x86-64 machine with "
       << native.context().value("num_cpus", 0) << " processors (load average "
       << Fixed(native.context().at("load_avg").at(0).get<double>(), 2) << " at the start), and the 32-bit "
       << "Windows DLL on the same machine under " << wine << ". Every benchmark ran 10 times; the figures are "
       << "medians. The machine is shared, so single timings wander; the ratios are measured side by side "
       << "and wander less (their standard deviation over the 10 runs is given).\n\n"
       << "Reproduce with one command (it sets up what is missing, builds both legs, profiles, and writes "
       << "this file; the raw results stay in `build/bench`):\n\n    tools/bench.sh\n\n";

    md << "## The host it is measured against\n\n"
       << "A lean host of the benchmark's own (`benchmarks/lean_host.h`): blocks straight from the system heap "
       << "(malloc and free, no guard bytes, no table of live blocks), services found by the length of their "
       << "name and one comparison, strings by id or by a hash of their text, atomic reference counts, nothing "
       << "recorded. One session of the module is recorded once against the same host, with every host call "
       << "and block in order; the limit (`BM_SessionLimit`) replays exactly those calls through the same "
       << "tables, without the module. `BM_SessionAgainstLimit` runs a session and a replay in turn and times "
       << "each, so both meet the same state of the machine; its ratio is the one the goals judge.\n\n"
       << "A session is what a host does at start-up: make an iterator, make all 47 codec infos and ask each "
       << "for its name and its format record once, release everything.\n\n";

    md << "## Goals\n\n| goal | native | Windows DLL under Wine |\n|---|---|---|\n"
       << "| session / limit, side by side: at most 1.3 natively, 1.6 under Wine | "
       << Time(native.Counter(session, "session_us") * 1e3) << " / " << Time(native.Counter(session, "limit_us") * 1e3)
       << " = **" << Fixed(nativeRatio, 2) << "** (± " << Fixed(native.CounterSpread(session, "ratio"), 2) << "), "
       << Verdict(nativeRatio, 1.3) << " | " << Time(windows.Counter(session, "session_us") * 1e3) << " / "
       << Time(windows.Counter(session, "limit_us") * 1e3) << " = **" << Fixed(wineRatio, 2) << "** (± "
       << Fixed(windows.CounterSpread(session, "ratio"), 2) << "), " << Verdict(wineRatio, 1.6) << " |\n"
       << "| allocations per session: exactly 239 | " << Thousands(allocations) << ", "
       << (allocations == 239 ? "met" : "**not met**") << " | " << Thousands(wineAllocations) << ", "
       << (wineAllocations == 239 ? "met" : "**not met**") << " |\n"
       << "| 8 threads on one object, per `AddRef`/`Release` pair: at most 8 × uncontended natively | "
       << Time(native.Nanoseconds(contended)) << " / " << Time(native.Nanoseconds(alone)) << " = **"
       << Fixed(nativeThreads, 1) << " ×**, " << Verdict(nativeThreads, 8) << " | "
       << Time(windows.Nanoseconds(contended)) << " / " << Time(windows.Nanoseconds(alone)) << " = "
       << Fixed(wineThreads, 1) << " × (reported only) |\n"
       << "| load + entry-point look-up + unload, against a minimal module: at most 1.5 under Wine | "
       << Time(native.Nanoseconds("BM_LoadRound/module")) << " / "
       << Time(native.Nanoseconds("BM_LoadRound/minimal_module")) << " = " << Fixed(load(native), 2)
       << " (reported only) | " << Time(windows.Nanoseconds("BM_LoadRound/module")) << " / "
       << Time(windows.Nanoseconds("BM_LoadRound/minimal_module")) << " = **" << Fixed(load(windows), 2) << "**, "
       << Verdict(load(windows), 1.5) << " |\n\n";

    md << "## All benchmarks\n\n| benchmark | native | Wine |\n|---|---:|---:|\n";
    const json nativeRun = ReadJson(nativePath);
    for (const json& b : nativeRun.at("benchmarks")) {
      if (b.value("aggregate_name", "") != "median") continue;
      const std::string name = b.at("run_name");
      md << "| `" << name << "` | " << Time(native.Nanoseconds(name)) << " | "
         << (windows.Has(name) ? Time(windows.Nanoseconds(name)) : "–") << " |\n";
    }
    md << "\n`BM_SessionAgainstLimit` is a session and a replay together. Counts that need no clock, from the "
       << "recorded session: " << Thousands(native.Counter("BM_Session", "host_calls"))
       << " host calls (allocations and frees among them), " << Thousands(allocations) << " allocations, "
       << Thousands(native.Counter("BM_Session", "peak_bytes")) << " bytes live at the peak natively ("
       << Thousands(windows.Counter("BM_Session", "peak_bytes")) << " in 32 bits).\n\n";

    const InstructionProfile sessionCost =
        ReadInstructionProfile(sessionProfile, ProfiledRuns(sessionRuns, "BM_Session", 1));
    const InstructionProfile limitCost =
        ReadInstructionProfile(limitProfile, ProfiledRuns(limitRuns, "BM_SessionLimit", 0));
    md << "## Where it goes: instructions natively\n\n"
       << "Counted with callgrind over the sessions alone and over the replays alone, per session "
       << "(noise-free, but an instruction is not a unit of time: a locked instruction, as every lock and "
       << "atomic reference count takes, costs tens of ordinary ones).\n\n"
       << "| category | session | limit |\n|---|---:|---:|\n";
    std::map<std::string, bool> categories;
    for (const auto& [name, value] : sessionCost.byCategory) categories[name] = true;
    for (const auto& [name, value] : limitCost.byCategory) categories[name] = true;
    for (const auto& [name, unused] : categories) {
      const auto get = [&](const InstructionProfile& p) {
        const auto found = p.byCategory.find(name);
        return found == p.byCategory.end() ? std::string("–") : Thousands(found->second);
      };
      md << "| " << name << " | " << get(sessionCost) << " | " << get(limitCost) << " |\n";
    }
    md << "| **all** | **" << Thousands(sessionCost.total) << "** | **" << Thousands(limitCost.total) << "** |\n\n";

    if (!wineSession.empty()) {
      const Images images = ReadImages(wineImages);
      const auto sessionShares = ReadTimeProfile(wineSession, images);
      const auto limitShares = ReadTimeProfile(wineLimit, images);
      const double sessionNs = windows.Nanoseconds("BM_Session"), limitNs = windows.Nanoseconds("BM_SessionLimit");
      md << "## Where it goes: time under Wine\n\n"
         << "Sampled with perf over `BM_Session` and `BM_SessionLimit`, each share applied to that benchmark's "
         << "median time. ntdll's functions are named from its symbols: its heap serves the program's "
         << "malloc (the host's blocks) and, natively to Windows, the debug information of every critical "
         << "section made.\n\n| category | session | limit |\n|---|---:|---:|\n";
      std::map<std::string, bool> names;
      for (const auto& [name, share] : sessionShares) names[name] = true;
      for (const auto& [name, share] : limitShares) names[name] = true;
      for (const auto& [name, unused] : names) {
        const auto get = [&](const std::map<std::string, double>& shares, double total) {
          const auto found = shares.find(name);
          return found == shares.end() ? std::string("–") : Time(found->second * total);
        };
        md << "| " << name << " | " << get(sessionShares, sessionNs) << " | " << get(limitShares, limitNs) << " |\n";
      }
      md << "| **all** | **" << Time(sessionNs) << "** | **" << Time(limitNs) << "** |\n\n";
      const auto moduleCode = sessionShares.find("the module's code");
      if (moduleCode != sessionShares.end()) {
        md << "Without the module's own code, what is left of the session (the host's work and the module's "
           << "calls into ntdll) is " << Fixed((1 - moduleCode->second) * sessionNs / limitNs, 2)
           << " times the limit.\n\n";
      }
    }

    md << "## What dominates, and what was done\n\n"
       << "Natively the host's part is most of a session: the system heap's 239 allocations and frees, the "
          "string look-ups, the reference counts. Of the module's part, its objects cost more than their "
          "instructions show: six locks are taken per flavor (the codec info's and its collection's "
          "constructors, `Release`s and destructors), each a compare-and-swap that also waits for the "
          "stores before it, and the lock and the reference count under it stay. While this report was "
          "written, a build whose lock took no compare-and-swap (unsafe, for the measurement only) ran at "
          "1.36 to 1.42 times the limit in three runs, against 1.56 to 1.66 as built: the lock alone is "
          "about a third of the module's share, and without it the rest is still above 1.3. The limit's "
          "own replay loop (its row above) runs in place of the module's call sites, which cost "
          "instructions too.\n\n"
       << "Under Wine the module's share is mostly ntdll: entering and leaving the critical sections (both "
          "take an interlocked instruction, a nested entry too), and making and deleting one per object, "
          "which allocates and frees its debug information on the process heap. A critical section made "
          "without debug information is deleted with a call to the Wine server there, which measured 20 "
          "times slower: the module keeps the plain one.\n\n"
       << "Done for it, each measured side by side before and after:\n\n"
       << "- ASCII text, which is the same bytes in every ANSI code page, is copied unit for unit in one pass "
          "instead of going through the code-page conversion (and on Windows without `GetACP` and the "
          "system's conversion); other text converts as before;\n"
       << "- `GetName` copies the kept name with one `memcpy`;\n"
       << "- the native lock reads its thread's identity from the thread pointer instead of calling "
          "`pthread_self`, and tries the compare-and-swap at once, reading first only while it waits;\n"
       << "- the release build compiles the module's code with `-O3` (`BRISA_MODULE_RELEASE_OPTIMIZATION`), "
          "the tools, tests and this benchmark's host with the build type's `-O2`, so that the limit does "
          "not change with the module's optimisation; the benchmarks measure this build, not the "
          "development build.\n\n";

    md << "## The DLL\n\n`" << std::filesystem::path(dll).filename().string() << "` as built for release: "
       << Thousands(static_cast<double>(std::filesystem::file_size(dll)))
       << " bytes, stripped, with a debug link; it links no runtime and imports from `KERNEL32.dll` only.\n\n"
       << "The smoke run in the test command (`benchmark_smoke`, both legs) runs each benchmark once, briefly; "
          "no test judges a time.\n";
    std::cout << md.str();
  } catch (const std::exception& e) {
    std::cerr << "performance_report: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
