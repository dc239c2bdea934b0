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

// Throws when the file cannot be opened, and json::parse throws on malformed text. Both exceptions
// derive from std::exception, so main's handler turns either into one line on stderr and exit
// status 1.
json ReadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return json::parse(in);
}

// An empty file gives an empty vector rather than an error; only a file that cannot be opened
// throws. Lines come without their newline.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One run's results: the medians (and standard deviations) by run name.
class Results {
 public:
  // What is kept is copied out of `run`, because Runs passes a temporary that is gone once the
  // constructor returns. A result file without "context" or "benchmarks" throws here.
  explicit Results(const json& run) : context_(run.at("context")) {
    for (const json& b : run.at("benchmarks")) {
      // Google Benchmark writes a row per repetition and then aggregate rows, and only the latter
      // carry a median. A benchmark run without repetitions has no aggregates, so it is absent
      // here and a later Get for it throws.
      if (b.value("run_type", "") != "aggregate") continue;
      const std::string aggregate = b.at("aggregate_name");
      if (aggregate == "median") {
        // The test must come before the store below, which creates the key. A repeated median row
        // replaces the earlier one without listing the name twice.
        if (!median_.count(b.at("run_name"))) names_.push_back(b.at("run_name"));
        median_[b.at("run_name")] = b;
      }
    }
  }
  // Callers for whom a missing benchmark is normal ask this first, since the getters throw on an
  // unknown name.
  bool Has(const std::string& name) const { return median_.count(name) != 0; }
  // The median time in nanoseconds.
  double Nanoseconds(const std::string& name) const {
    const json& b = Get(name);
    const std::string unit = b.at("time_unit");
    // Whatever is not ns, us or ms is taken as seconds. A real_time of 7.5 with unit "us" becomes
    // 7500.
    const double scale = unit == "ns" ? 1 : unit == "us" ? 1e3 : unit == "ms" ? 1e6 : 1e9;
    return b.at("real_time").get<double>() * scale;
  }
  double Counter(const std::string& name, const std::string& counter) const {
    // Google Benchmark writes user counters as plain fields beside real_time in the same row, so
    // they are read by name from the median row; a counter that is not there throws.
    return Get(name).at(counter).get<double>();
  }
  int Repetitions(const std::string& name) const { return Get(name).value("repetitions", 0); }
  const std::vector<std::string>& names() const { return names_; }
  const json& context() const { return context_; }

 private:
  // The one place where an unknown benchmark name becomes an error that says which name. The
  // reference stays valid as long as this object does, as the map is not changed after
  // construction.
  const json& Get(const std::string& name) const {
    const auto found = median_.find(name);
    if (found == median_.end()) throw std::runtime_error("no result for " + name);
    return found->second;
  }
  json context_;
  // Keyed by run_name, which is the benchmark's name without the "_median" suffix that an
  // aggregate row's own name carries.
  std::map<std::string, json> median_;
  std::vector<std::string> names_;  // in the order they ran
};

// Least, median and most of one figure over the runs.
struct Spread {
  // SpreadOf fills this by position, so the order min, median, max must stay as it is.
  double min = 0, median = 0, max = 0;
};

// Takes its argument by value because it sorts it. An empty list throws, since front() and back()
// would be undefined on it.
Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) throw std::runtime_error("no runs");
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Five values give the third in order. Four values, say 1, 2, 3 and 4, give the mean of the
  // middle two at indices 1 and 2, which is 2.5.
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// One leg's runs: each its own process, with its own repetitions; a figure is
// each run's median, spread over the runs.
class Runs {
 public:
  explicit Runs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) runs_.emplace_back(ReadJson(path));
    // This check is what lets Has and first() call front() without testing: an object of this
    // class holds at least one run.
    if (runs_.empty()) throw std::runtime_error("no runs given");
  }
  // Looks at the first run alone. The figures below ask every run, so a benchmark that the first
  // run has and a later one lacks ends in an exception, not in a shorter spread.
  bool Has(const std::string& name) const { return runs_.front().Has(name); }
  Spread Nanoseconds(const std::string& name) const {
    return Over([&](const Results& r) { return r.Nanoseconds(name); });
  }
  Spread Counter(const std::string& name, const std::string& counter) const {
    return Over([&](const Results& r) { return r.Counter(name, counter); });
  }
  // A count that needs no clock: the same in every run.
  double Count(const std::string& name, const std::string& counter) const {
    const Spread spread = Counter(name, counter);
    // Exact comparison of doubles is fine for counts, which are whole numbers. If four runs report
    // 239 and one reports 240, the report stops here instead of printing a median that hides the
    // difference.
    if (spread.min != spread.max) throw std::runtime_error(counter + " differs between the runs");
    return spread.min;
  }
  std::size_t size() const { return runs_.size(); }
  const Results& first() const { return runs_.front(); }
  // The load average at the start of each run.
  Spread LoadAverage() const {
    // The first entry of load_avg is the average over the shortest period. Only the native runs
    // are asked for it; at(0) throws when the list is empty.
    return Over([](const Results& r) { return r.context().at("load_avg").at(0).get<double>(); });
  }

 private:
  // Takes one figure from each run and spreads those, so the range shows the variation between
  // processes, not between the repetitions inside one. An exception from `figure` passes straight
  // through.
  template <class Figure>
  Spread Over(Figure figure) const {
    std::vector<double> values;
    for (const Results& run : runs_) values.push_back(figure(run));
    return SpreadOf(values);
  }
  std::vector<Results> runs_;
};

// Rounds to the given number of decimals, so 1.357 with two digits gives "1.36". snprintf is
// bounded by the buffer and would cut a longer text instead of writing past it.
std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// A time in the unit that reads best, with three significant digits.
std::string Time(double ns) {
  // Fewer decimals as the number grows: 1.234 gives "1.23", 12.34 gives "12.3" and 123.4 gives
  // "123".
  const auto three = [](double v) { return Fixed(v, v >= 100 ? 0 : v >= 10 ? 1 : 2); };
  // Tested from the largest unit down, so the first that fits wins: 7510 ns passes by this line,
  // meets the next and prints as "7.51 µs".
  if (ns >= 1e6) return three(ns / 1e6) + " ms";
  if (ns >= 1e3) return three(ns / 1e3) + " µs";
  return three(ns) + " ns";
}

std::string Thousands(double value) {
  // Adding 0.5 before the cast rounds to the nearest whole number, which holds for values that are
  // not negative, such as the counts and sizes passed here.
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  // Works from the right so that an insertion does not shift the places still to come. 1234567 has
  // seven digits: commas go in at 4 and then at 1, giving "1,234,567". With three digits i starts
  // at 0 and nothing is inserted.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Reaching the goal exactly counts as met. The comparison uses the unrounded value, so a ratio of
// 1.304 against 1.3 is not met although it prints as 1.30.
std::string Verdict(double value, double goal) { return value <= goal ? "met" : "**not met**"; }

// "1.27–1.35": the least and the most over the runs.
std::string Range(const Spread& spread, int digits) {
  return Fixed(spread.min, digits) + "–" + Fixed(spread.max, digits);
}

// The median time, and the least and the most over the runs.
std::string TimeSpread(const Spread& spread) {
  // Each of the three times picks its own unit, so a spread around a boundary can read "1.02 µs
  // (998 ns–1.10 µs)".
  return Time(spread.median) + " (" + Time(spread.min) + "–" + Time(spread.max) + ")";
}

// --- Native instruction profile ------------------------------------------------

// Instructions per category, from callgrind_annotate's per-function listing.
struct InstructionProfile {
  // The figures are per run of the profiled function, not for the whole profile:
  // ReadInstructionProfile divides before it adds.
  std::map<std::string, double> byCategory;
  double total = 0;
};

// By the function's name: callgrind_annotate does not name the object file
// of every function. Whose it is, the module's or the lean host's, is the
// namespace named first: the host's counted objects name the module's
// interfaces in their template arguments.
std::string CategoryOfFunction(const std::string& function) {
  // A plain, case-sensitive substring search. The first test that matches decides the category, so
  // the order of the tests below is part of the result.
  const auto has = [&](const char* text) { return function.find(text) != std::string::npos; };
  // find gives npos, the largest size_t, for a name that is not there, so `module < host` also
  // holds when only "brisa::" occurs. In `lean::Call<brisa::Codec>` the host is at 0 and the
  // module at 11, so it counts as the host's. With neither present the two are equal and the test
  // fails.
  const std::size_t module = function.find("brisa::"), host = function.find("lean::");
  // Tested before the namespaces, so that the loop keeps its own row whatever namespaces its full
  // name mentions.
  if (has("OneSession")) return "the benchmark's session loop";
  if (module < host) {
    // Static, so the expression is compiled once and not for every row of the listing.
    static const std::regex conversion("Narrow|Wide|Ansi|Utf16|Utf8|Ascii");
    return std::regex_search(function, conversion) ? "module: text conversion"
                                                   : "module: its objects (making, locks, references, giving back)";
  }
  if (has("Replay")) return "lean floor: the replay's own loop";
  // Must stand before the general "lean::" test, which would otherwise take the host's own
  // FindStringId and FindService. The hash table names need no namespace of the host, as they can
  // belong to the standard library.
  if (has("_Hash") || has("Hashtable") || has("FindStringId") || has("FindService")) return "host: look-ups";
  if (host != std::string::npos) return "host: services, references, strings";
  // Reached only by names without "lean::", so a host function with "free" in its name stays in
  // the host's row above.
  if (has("malloc") || has("free") || has("arena")) return "host: the system heap";
  if (has("strlen") || has("memcmp") || has("memcpy") || has("memmove") || has("memset")) {
    // The name does not tell who called the function, the module or the host, so its cost is put
    // down to both.
    return "C library: string functions (both)";
  }
  return "other";
}

InstructionProfile ReadInstructionProfile(const std::string& listing, double runs) {
  // Matches rows such as "1,234,567 (12.3%)  file:function": the count is the first group, and all
  // that follows the percentage is the second. Headings and other lines do not match and are
  // skipped.
  static const std::regex row(R"(^\s*([0-9,]+) \(\s*[0-9.]+%\)\s+(.*)$)");
  InstructionProfile profile;
  for (const std::string& line : ReadLines(listing)) {
    std::smatch m;
    // The totals row has the same shape as a function's row; counting it would double the sum. The
    // total kept here is the sum of the rows that were read.
    if (!std::regex_match(line, m, row) || m[2].str().find("PROGRAM TOTALS") != std::string::npos) continue;
    std::string count = m[1];
    // std::stod stops at a comma, so "1,234" would be read as 1 without this.
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    // 10,000,000 instructions over 1,000 runs count as 10,000. Dividing by each profile's own
    // number of runs is what makes the session's and the floor's columns comparable.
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
    // Compares "name" and not "run_name", so an aggregate row such as "BM_Session_median" does not
    // match. The first match is used: 999 iterations with an extra of 1 give 1000.
    if (b.at("name") == name) return b.at("iterations").get<double>() + extra;
  }
  throw std::runtime_error("no " + name + " in " + runs);
}

// --- Wine time profile ---------------------------------------------------------

struct Images {
  // With no "module" line the size stays 0, which makes the module's address range empty, so no
  // sample is put down to it.
  std::uint64_t moduleBase = 0, moduleSize = 0, ntdllBase = 0;
  // NtdllCategory searches this by halves, so the order is a requirement; ReadImages sorts once
  // after all lines are read.
  std::vector<std::pair<std::uint64_t, std::string>> ntdllSymbols;  // sorted by address
};

// Reads lines of a kind and up to two fields: "module base size", "ntdll base" and "symbol address
// name", the numbers in hexadecimal. Other kinds are ignored, and the lines may come in any order.
// A known kind without a valid number makes stoull throw.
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

// Finds the last symbol that starts at or below the address. With a base of 0x7000 and an offset
// of 0x120, and symbols at 0x7100 and 0x7200, the address 0x7120 belongs to the one at 0x7100.
std::string NtdllCategory(const Images& images, std::uint64_t offset) {
  const std::uint64_t address = images.ntdllBase + offset;
  // Pairs compare by address and then by name. "\xff" sorts after any ASCII name, so a symbol that
  // starts exactly at the address still lies before the result; with an empty name it would be
  // passed over for its predecessor.
  const auto after = std::upper_bound(images.ntdllSymbols.begin(), images.ntdllSymbols.end(),
                                      std::make_pair(address, std::string("\xff")));
  // The address is below the first symbol, or there are no symbols. std::prev of begin() would be
  // undefined.
  if (after == images.ntdllSymbols.begin()) return "ntdll: other";
  // Symbols carry no size here, so an address past the end of one function counts for it until the
  // next symbol starts.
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
  // The groups are the percentage, the object, the one-letter mark in brackets and the first word
  // of the symbol. The optional " tid N" lets perf's "[JIT] tid 1234", which contains spaces,
  // match as one object name.
  static const std::regex row(R"(^\s*([0-9.]+)%\s+(\S+(?: tid \d+)?)\s+\[(.)\]\s+(\S+).*$)");
  std::map<std::string, double> shares;
  for (const std::string& line : ReadLines(path)) {
    std::smatch m;
    if (line.empty() || line[0] == '#' || !std::regex_match(line, m, row)) continue;
    // From per cent to a fraction, 12.5 to 0.125, so that the shares can be multiplied by a
    // benchmark's time later.
    const double share = std::stod(m[1]) / 100;
    const std::string dso = m[2], symbol = m[4];
    std::string category = "other";
    if (dso == "ntdll.dll") {
      // The symbol column is read as a hexadecimal offset into ntdll, to which NtdllCategory adds
      // the base. Text that does not start with a hexadecimal number throws and ends the report.
      category = NtdllCategory(images, std::stoull(symbol, nullptr, 16));
    } else if (dso.rfind("[JIT]", 0) == 0) {
      // Here the number is compared as an absolute address, unlike ntdll's offset. The range is
      // half open: moduleBase belongs to the module, moduleBase + moduleSize no longer does. The
      // object's name is tested by its prefix because the thread number after it varies.
      const std::uint64_t address = std::stoull(symbol, nullptr, 16);
      category = address >= images.moduleBase && address < images.moduleBase + images.moduleSize
                     ? "the module's code"
                     : "the program's code (lean host, replay, benchmark)";
    } else if (dso == "msvcrt.dll") {
      category = "msvcrt (malloc, free)";
    } else if (dso.find("kernel") != std::string::npos) {
      category = "the Linux kernel";
    }
    // Many rows fall into one category, so shares are added up; operator[] starts a new one at 0.
    shares[category] += share;
  }
  return shares;
}

// What the profiles showed and what was done for it: measured by hand while
// the report was written, so it says where its figures come from.
std::string WhatWasDone() {
  // Fixed text: no figure in it follows the inputs, and it is written whatever the verdicts are
  // and whether or not there was a profile under Wine. The 239 here is separate from
  // kAllocationsGoal, so a change of the constant, the module or the goals has to be carried over
  // by hand.
  return "## What dominates, and what was done\n\n"
         "Natively the host's part is most of a session: the system heap's 239 allocations and frees, the "
         "string look-ups, the reference counts. The module's part is spread over its objects (making them, "
         "their locks and references, giving back what they hold) and the text it converts; after the two "
         "changes below no single place of it is large.\n\n"
         "Measured by hand while this report was written, on the release build, the timing runs pinned to "
         "processors 13 and 14 of the shared machine, five runs of five repetitions each of "
         "`BM_SessionAgainstFloors`, the session against the lean floor (the load of the others' work on the "
         "machine moves these figures from hour to hour; the goals above are from the run this file was "
         "written from):\n\n"
         "- At commit 88a17ec: 1.36 to 1.43. A time profile (perf) of `BM_Session` gave `GetFormatRecord` 4.8 % "
         "of the samples, nearly half of them on one store: the record was made on the stack and copied "
         "whole, and the copy read back eight bytes over stores of other sizes, which the processor cannot "
         "forward and waits out. The fields now go straight into the host's buffer, the same 13 bytes: 1.8 % "
         "of the samples, and the session at 1.35 to 1.40.\n"
         "- The two text copies of every codec info (its name widened when it is made, narrowed again for "
         "`FindStringId` in `GetFormatRecord`, each in a block the host counts) were then the largest part of "
         "the module's own time, 8.7 % of the samples: the compiler's vector loop spends more on its set-up "
         "and tails than on names of a few dozen units. Natively they now copy in whole steps of 16 units "
         "with SSE2, the last step overlapping the one before (the Windows leg targets processors without "
         "SSE2 and keeps the loop): 4.0 % of the samples, and the session at 1.33 to 1.36 (one run of the "
         "five at 1.48).\n"
         "- The lock: a build whose lock took no compare-and-swap (unsafe, for the measurement only, never "
         "shipped) ran at 1.32 to 1.35, against 1.35 to 1.40 as built at the same commit: the lock costs "
         "about 0.03 to 0.04 of the ratio. Each object takes it three times with a compare-and-swap (its "
         "constructor, `Release`, its destructor; the nested `AddRef` only counts). A correct lock cannot "
         "take a free lock for less than one atomic read-modify-write or a full fence, which cost the same; "
         "a biased lock that moves the cost to the other threads needs asymmetric fences that "
         "ThreadSanitizer cannot follow. The lock stays as it is.\n"
         "- Tried and not kept: `ModuleAllocate` and `ModuleFree` inline in every caller (1.32 to 1.36, no "
         "change beyond the runs' spread).\n\n"
         "What remains natively, when the goal is missed, is the module's own work around the host calls it "
         "must make, none of it optional and none of it large alone: the objects' fields and their locks, the "
         "text copies, the calls through the host's tables and through its own. The lean floor's replay "
         "loop runs in place of the module's call sites, which cost instructions too. A time profile finds "
         "some of it at the entries of the functions the host calls through their tables (most of "
         "`GetName`'s samples, a third of `GetCodecInfo`'s), where a sampling profiler cannot tell more.\n\n"
         "Under Wine the module's share beyond the lean floor is mostly ntdll: making and deleting a critical "
         "section per object, which allocates and frees its debug information on the process heap, and "
         "entering and leaving it (both take an interlocked instruction, a nested entry too). That is what "
         "the contract floor replays. What is left beyond it is the module's own code: besides the work it "
         "does natively, the frames it registers so that a host exception passing through leaves its locks "
         "and gives back what it took (the contract's host exceptions), and the text copies unit for unit. A "
         "critical section made without debug information is deleted with a call to the Wine server there, "
         "which measured 20 times slower: the module keeps the plain one, made with "
         "`InitializeCriticalSection` as the contract says, the same on Windows and under Wine.\n\n"
         "Done for it before, each measured side by side before and after:\n\n"
         "- ASCII text, which is the same bytes in every ANSI code page, is copied unit for unit in one pass "
         "instead of going through the code-page conversion (and on Windows without `GetACP` and the "
         "system's conversion); other text converts as before;\n"
         "- `GetName` copies the kept name with one `memcpy`;\n"
         "- the native lock reads its thread's identity from the thread pointer instead of calling "
         "`pthread_self`, and tries the compare-and-swap at once, reading first only while it waits;\n"
         "- the release build compiles the module's code with `-O3` (`BRISA_MODULE_RELEASE_OPTIMIZATION`), "
         "the tools, tests and this benchmark's host with the build type's `-O2`, so that the floors do not "
         "change with the module's optimisation; the benchmarks measure this build, not the development "
         "build.\n\n";
}

// The goals the report judges: the ratio or count each may reach at most
// (exactly, for the allocations).
constexpr double kNativeLeanGoal = 1.3;      // session against the lean floor, natively
// WriteGoals prints the ratio goals with one decimal, while Verdict compares the full value; a
// goal with two decimals would be shown rounded.
constexpr double kWineContractGoal = 1.1;    // session against the contract floor, under Wine
// Compared with ==, so fewer allocations than this miss the goal as well. A double holds whole
// numbers of this size exactly.
constexpr double kAllocationsGoal = 239;     // per session, both legs
constexpr double kThreadsGoal = 8;           // 8 threads on one object against uncontended, natively
constexpr double kWineLoadGoal = 1.5;        // load round against a minimal module's, under Wine

// These must equal the run names in the result files to the letter; a benchmark renamed there ends
// the report with "no result for ...".
const char* const kFloors = "BM_SessionAgainstFloors";
// Google Benchmark appends "/real_time" and "/threads:8" to the name itself, for a benchmark timed
// by the wall clock and run on eight threads.
const char* const kContended = "BM_AddRefRelease/real_time/threads:8";
const char* const kAlone = "BM_AddRefRelease/real_time";

// What tools/bench.sh hands over.
struct Inputs {
  std::vector<std::string> nativePaths, windowsPaths;
  // `pinned` is the only one of these that may stay empty; the command line requires the others.
  std::string sessionProfile, sessionRuns, limitProfile, limitRuns, commit, wine, dll, pinned;
  // Empty when perf did not run. WriteWineTimeProfile tests wineSession alone to decide, so the
  // four belong together.
  std::string wineSession, wineLean, wineContract, wineImages;
};

// The run count, the repetitions and the number of processors come from the native results, though
// the text speaks of both legs, so both must be run with the same settings for it to hold. A
// context without num_cpus prints 0.
void WriteIntroduction(std::ostream& md, const Runs& native, const Inputs& in) {
  md << "# Performance\n\n"
     << "What the module costs a host. Written by `tools/bench.sh` at commit " << in.commit
     << ": the release build of both legs (what a host gets), natively on a Linux x86-64 machine with "
     << native.first().context().value("num_cpus", 0) << " processors, and the 32-bit Windows DLL on the same "
     << "machine under " << in.wine << ". Each leg ran " << native.size() << " times, each run its own process "
     << "with every benchmark repeated " << native.first().Repetitions(kFloors) << " times; a figure is each "
     << "run's median, given as the median over the runs and, in brackets, the least and the most of them. The "
     << "machine was shared with other work (builds and tests of other engineers; load average "
     << Range(native.LoadAverage(), 1) << " at the start of the native runs)";
  // The sentence before is left open on purpose: it goes on with this clause or is closed by the
  // full stop that starts the next text.
  if (!in.pinned.empty()) {
    md << ", so the timing runs were pinned to processors " << in.pinned << ", which that work did not use";
  }
  md << ". The ratios are measured side by side in one benchmark and wander less than single times.\n\n"
     << "Reproduce with one command (it sets up what is missing, builds both legs, profiles, and writes "
     << "this file; the raw results stay in `build/bench`):\n\n    tools/bench.sh\n\n"
     << "`BENCH_CPUS=13,14` pins the timing runs to those processors, `BENCH_JOBS=3` builds with three "
     << "jobs, `BENCH_RUNS=5` sets the number of runs per leg (5 when not set).\n\n";

  md << "## The floors it is measured against\n\n"
     << "A lean host of the benchmark's own (`benchmarks/lean_host.h`): blocks straight from the system heap "
     << "(malloc and free, no guard bytes, no table of live blocks), services found by the length of their "
     << "name and one comparison, strings by id or by a hash of their text, atomic reference counts, nothing "
     << "recorded. One session of the module is recorded once against the same host, with every host call "
     << "and block in order.\n\n"
     << "- The **lean floor** (`BM_LeanFloor`) replays exactly those host calls through the same tables, "
        "without the module.\n"
     << "- The **contract floor** (`BM_ContractFloor`, Windows leg only) replays with them, in their order, "
        "the module's own critical-section calls: while the session is recorded, the loaded DLL's imports "
        "of `InitializeCriticalSection`, `EnterCriticalSection`, `LeaveCriticalSection` and "
        "`DeleteCriticalSection` point at wrappers that note each call (`devhost/import_patch.h`), and the "
        "replay makes them on critical sections of its own. The contract prescribes a critical section per "
        "object on Windows, so this is the least any module that keeps it can cost. Natively the contract "
        "prescribes no lock, and the goal stays against the lean floor.\n\n"
     << "`BM_SessionAgainstFloors` runs a session and the floors in turn and times each, so all meet the "
     << "same state of the machine, each round starting with the next of them so that none always follows "
     << "the same one; its ratios are the ones the goals judge, on the median of the runs.\n\n"
     << "A session is what a host does at start-up: make an iterator, make all 47 codec infos and ask each "
     << "for its name and its format record once, release everything.\n\n";
}

void WriteGoals(std::ostream& md, const Runs& native, const Runs& windows) {
  const Spread nativeLean = native.Counter(kFloors, "lean_ratio");
  const Spread wineLean = windows.Counter(kFloors, "lean_ratio");
  const Spread wineContract = windows.Counter(kFloors, "contract_ratio");
  // Divides one median over the runs by another, for benchmarks that are timed separately. The
  // floor ratios above are counters taken within a round and then spread over the runs. 96 ns
  // against 12 ns gives 8.0, which just meets the threads goal.
  const auto ratioOf = [](const Runs& runs, const std::string& a, const std::string& b) {
    return runs.Nanoseconds(a).median / runs.Nanoseconds(b).median;
  };
  const double nativeThreads = ratioOf(native, kContended, kAlone);
  const double wineThreads = ratioOf(windows, kContended, kAlone);
  const double nativeLoad = ratioOf(native, "BM_LoadRound/module", "BM_LoadRound/minimal_module");
  const double wineLoad = ratioOf(windows, "BM_LoadRound/module", "BM_LoadRound/minimal_module");
  // Count throws if the runs disagree, so an allocation count that varies stops the whole report.
  const double allocations = native.Count("BM_Session", "allocations");
  const double wineAllocations = windows.Count("BM_Session", "allocations");
  // "10.2 µs against 7.51 µs: **1.36** (1.33–1.40), met"
  const auto sideBySide = [&](const Runs& runs, const char* floor, const Spread& ratio, const std::string& verdict) {
    // The counters are in microseconds and Time takes nanoseconds, hence the factor: 10.2 becomes
    // 10200 and prints as "10.2 µs". The ratio is the median of the runs' own ratios, so it can
    // differ slightly from the quotient of the two times shown. An empty verdict leaves out its
    // comma too.
    return Time(runs.Counter(kFloors, "session_us").median * 1e3) + " against " +
           Time(runs.Counter(kFloors, floor).median * 1e3) + ": **" + Fixed(ratio.median, 2) + "** (" +
           Range(ratio, 2) + ")" + (verdict.empty() ? "" : ", " + verdict);
  };
  const auto exactly = [](double count) { return count == kAllocationsGoal ? "met" : "**not met**"; };
  const auto per = [](const Runs& runs, const std::string& a, const std::string& b) {
    return Time(runs.Nanoseconds(a).median) + " / " + Time(runs.Nanoseconds(b).median);
  };

  // Each row must fill the same three columns. A leg without a goal is marked "reported only" and
  // gets no verdict, and the contract floor has a dash natively because that leg does not run it.
  md << "## Goals\n\n| goal | native | Windows DLL under Wine |\n|---|---|---|\n"
     << "| session against the lean floor, side by side: at most " << Fixed(kNativeLeanGoal, 1) << " natively | "
     << sideBySide(native, "lean_us", nativeLean, Verdict(nativeLean.median, kNativeLeanGoal)) << " | "
     << sideBySide(windows, "lean_us", wineLean, "") << " (reported only) |\n"
     << "| session against the contract floor, side by side: at most " << Fixed(kWineContractGoal, 1)
     << " under Wine | – | "
     << sideBySide(windows, "contract_us", wineContract, Verdict(wineContract.median, kWineContractGoal)) << " |\n"
     << "| allocations per session: exactly " << Thousands(kAllocationsGoal) << " | " << Thousands(allocations)
     << ", " << exactly(allocations) << " | " << Thousands(wineAllocations) << ", " << exactly(wineAllocations)
     << " |\n"
     << "| 8 threads on one object, per `AddRef`/`Release` pair: at most " << Thousands(kThreadsGoal)
     << " × uncontended natively | " << per(native, kContended, kAlone) << " = **" << Fixed(nativeThreads, 1)
     << " ×**, " << Verdict(nativeThreads, kThreadsGoal) << " | " << per(windows, kContended, kAlone) << " = "
     << Fixed(wineThreads, 1) << " × (reported only) |\n"
     << "| load + entry-point look-up + unload, against a minimal module: at most " << Fixed(kWineLoadGoal, 1)
     << " under Wine | " << per(native, "BM_LoadRound/module", "BM_LoadRound/minimal_module") << " = "
     << Fixed(nativeLoad, 2) << " (reported only) | "
     << per(windows, "BM_LoadRound/module", "BM_LoadRound/minimal_module") << " = **" << Fixed(wineLoad, 2)
     << "**, " << Verdict(wineLoad, kWineLoadGoal) << " |\n\n"
     << "Per recorded session on the Windows leg the module made "
     << Thousands(windows.Count("BM_Session", "sections")) << " critical sections and entered them "
     << Thousands(windows.Count("BM_Session", "section_entries"))
     << " times (the contract floor makes the same calls).\n\n";
}

void WriteAllBenchmarks(std::ostream& md, const Runs& native, const Runs& windows) {
  md << "## All benchmarks\n\nMedian over the runs, and in brackets the least and the most.\n\n"
     << "| benchmark | native | Wine |\n|---|---:|---:|\n";
  // A copy, because the names that only the Windows leg has are appended to it. The table
  // therefore follows the native order, with those at the end.
  std::vector<std::string> names = native.first().names();
  for (const std::string& name : windows.first().names()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const std::string& name : names) {
    // Has must be asked first, as Nanoseconds throws for a benchmark that a leg did not run; such
    // a cell gets a dash.
    md << "| `" << name << "` | " << (native.Has(name) ? TimeSpread(native.Nanoseconds(name)) : "–") << " | "
       << (windows.Has(name) ? TimeSpread(windows.Nanoseconds(name)) : "–") << " |\n";
  }
  md << "\n`BM_SessionAgainstFloors` is a session and its floors together. Counts that need no clock, from the "
     << "recorded session: " << Thousands(native.Count("BM_Session", "host_calls"))
     << " host calls (allocations and frees among them), " << Thousands(native.Count("BM_Session", "allocations"))
     << " allocations, " << Thousands(native.Count("BM_Session", "peak_bytes")) << " bytes live at the peak "
     << "natively (" << Thousands(windows.Count("BM_Session", "peak_bytes")) << " in 32 bits).\n\n";
}

void WriteInstructionProfile(std::ostream& md, const Inputs& in) {
  // The 1 stands for the session outside the counted iterations, which is in the profile as well.
  // The lean floor below has no such run and passes 0.
  const InstructionProfile sessionCost =
      ReadInstructionProfile(in.sessionProfile, ProfiledRuns(in.sessionRuns, "BM_Session", 1));
  const InstructionProfile limitCost =
      ReadInstructionProfile(in.limitProfile, ProfiledRuns(in.limitRuns, "BM_LeanFloor", 0));
  md << "## Where it goes: instructions natively\n\n"
     << "Counted with callgrind over the sessions alone and over the lean floor's replays alone, per session "
     << "(noise-free, but an instruction is not a unit of time: a locked instruction, as every lock and "
     << "atomic reference count takes, costs tens of ordinary ones, and a stall costs none).\n\n"
     << "| category | session | lean floor |\n|---|---:|---:|\n";
  // Used as a sorted set of names; the bool means nothing. Taking the names of both profiles gives
  // a row to a category that occurs in only one of them.
  std::map<std::string, bool> categories;
  for (const auto& [name, value] : sessionCost.byCategory) categories[name] = true;
  for (const auto& [name, value] : limitCost.byCategory) categories[name] = true;
  for (const auto& [name, unused] : categories) {
    const auto get = [&](const InstructionProfile& p) {
      const auto found = p.byCategory.find(name);
      // A dash says the category did not occur in that profile, which a 0 would not make clear.
      return found == p.byCategory.end() ? std::string("–") : Thousands(found->second);
    };
    md << "| " << name << " | " << get(sessionCost) << " | " << get(limitCost) << " |\n";
  }
  md << "| **all** | **" << Thousands(sessionCost.total) << "** | **" << Thousands(limitCost.total) << "** |\n\n";
}

// Only when perf ran under Wine.
void WriteWineTimeProfile(std::ostream& md, const Runs& windows, const Inputs& in) {
  // Without a session profile the section is left out entirely. With one, the other two profiles
  // and the images file are read without a further test, so a missing one throws.
  if (in.wineSession.empty()) return;
  const Images images = ReadImages(in.wineImages);
  // The order matters beyond the table's headings: the closing sentence takes columns[0] as the
  // session and columns[2] as the contract floor.
  const struct {
    const char* title;
    std::map<std::string, double> shares;
    double ns;
  } columns[] = {
      {"session", ReadTimeProfile(in.wineSession, images), windows.Nanoseconds("BM_Session").median},
      {"lean floor", ReadTimeProfile(in.wineLean, images), windows.Nanoseconds("BM_LeanFloor").median},
      {"contract floor", ReadTimeProfile(in.wineContract, images), windows.Nanoseconds("BM_ContractFloor").median},
  };
  md << "## Where it goes: time under Wine\n\n"
     << "Sampled with perf over `BM_Session`, `BM_LeanFloor` and `BM_ContractFloor`, each share applied to "
     << "that benchmark's median time. ntdll's functions are named from its symbols: its heap serves the "
     << "program's malloc (the host's blocks) and, natively to Windows, the debug information of every "
     << "critical section made.\n\n| category | session | lean floor | contract floor |\n|---|---:|---:|---:|\n";
  std::map<std::string, bool> rows;
  for (const auto& column : columns) {
    for (const auto& [name, share] : column.shares) rows[name] = true;
  }
  for (const auto& [name, unused] : rows) {
    md << "| " << name;
    for (const auto& column : columns) {
      const auto found = column.shares.find(name);
      // A share of 0.25 in a benchmark with a median of 40,000 ns prints as "10.0 µs". Shares
      // alone could not be compared across the columns, as each is relative to its own benchmark.
      md << " | " << (found == column.shares.end() ? std::string("–") : Time(found->second * column.ns));
    }
    md << " |\n";
  }
  md << "| **all**";
  // This is the benchmark's whole median time, not the sum of the cells above, which come to less
  // where perf's listing does not add up to 100 %.
  for (const auto& column : columns) md << " | **" << Time(column.ns) << "**";
  md << " |\n\n";
  const auto moduleCode = columns[0].shares.find("the module's code");
  // If no sample fell into the module's range there is nothing to take away, and the sentence is
  // dropped.
  if (moduleCode != columns[0].shares.end()) {
    // With a module share of 0.28, a session of 50 µs and a contract floor of 40 µs, this is 0.72
    // × 50 / 40 = 0.90.
    md << "Without the module's own code, what is left of the session (the host's work and the module's "
       << "calls into ntdll) is " << Fixed((1 - moduleCode->second) * columns[0].ns / columns[2].ns, 2)
       << " times the contract floor.\n\n";
  }
}

// Only the file's name and size are read from the DLL; the statements about its imports and debug
// information are fixed text. file_size throws if the file is missing. The directory is cut off so
// that the build machine's path stays out of the report.
void WriteDll(std::ostream& md, const std::string& dll) {
  md << "## The DLL\n\n`" << std::filesystem::path(dll).filename().string() << "` as built for release: "
     << Thousands(static_cast<double>(std::filesystem::file_size(dll)))
     << " bytes, stripped, its debug information in a PDB beside it; it links no runtime and imports from "
        "`KERNEL32.dll` only.\n\n"
     << "The smoke run in the test command (`benchmark_smoke`, both legs) runs each benchmark once, briefly; "
        "no test judges a time.\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the performance report from one run of tools/bench.sh"};
  Inputs in;
  // A vector option takes several values, so all the files of a leg can follow one flag.
  app.add_option("--native", in.nativePaths, "the native leg's results, one file per run")->required();
  app.add_option("--windows", in.windowsPaths, "the Windows leg's results, one file per run")->required();
  app.add_option("--session-profile", in.sessionProfile)->required();
  app.add_option("--session-runs", in.sessionRuns)->required();
  app.add_option("--limit-profile", in.limitProfile)->required();
  app.add_option("--limit-runs", in.limitRuns)->required();
  app.add_option("--commit", in.commit)->required();
  app.add_option("--wine", in.wine)->required();
  app.add_option("--dll", in.dll)->required();
  app.add_option("--pinned", in.pinned, "the processors the timing runs were pinned to");
  // This and the three options after it are not required, since the profile under Wine is
  // optional; left out, they stay empty strings.
  app.add_option("--wine-session-profile", in.wineSession);
  app.add_option("--wine-lean-profile", in.wineLean);
  app.add_option("--wine-contract-profile", in.wineContract);
  app.add_option("--wine-images", in.wineImages);
  // The macro returns from main by itself, with CLI11's exit code, on a bad command line and also
  // after printing --help, so nothing below runs then.
  CLI11_PARSE(app, argc, argv);

  try {
    const Runs native(in.nativePaths);
    const Runs windows(in.windowsPaths);
    // The report is collected in memory and printed only when every section has succeeded. An
    // exception halfway through therefore leaves stdout empty instead of holding half a report.
    std::ostringstream md;
    // The calls run in the order of the report's sections. They share nothing but the stream and
    // the read-only inputs, so a section can be moved without affecting the figures of another.
    WriteIntroduction(md, native, in);
    WriteGoals(md, native, windows);
    WriteAllBenchmarks(md, native, windows);
    WriteInstructionProfile(md, in);
    WriteWineTimeProfile(md, windows, in);
    md << WhatWasDone();
    WriteDll(md, in.dll);
    std::cout << md.str();
  } catch (const std::exception& e) {
    // Goes to stderr, so the message cannot end up in the report, which is written to stdout; the
    // status of 1 tells the calling script that there is none.
    std::cerr << "performance_report: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
