/*
 * Turns the argument list into Options, or into a message and an exit code. ParseOptions declares
 * the options with CLI11 group by group, parses, and then has ResolveMode pick the one mode and
 * test what spans several options. CLI11 writes the values straight into Options and Declared, and
 * Declared also keeps the option handles that tell whether an option was given. The codecs and
 * languages offered come from the catalogue's own tables, so help, checks and suggestions change
 * with them.
 */
#include "inspect/command_line/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
#include "inspect/command_line/help.h"
#include "inspect/output/exit_codes.h"
#include "inspect/output/text_format.h"
#include "inspect/output/words.h"

namespace inspect {

namespace {

using brisa::kLanguages;
using brisa::Language;

// The codecs of the catalogue, in its order.
std::vector<std::string> CatalogueCodecs() {
  std::vector<std::string> codecs;
  for (const brisa::FlavorEntry& flavor : brisa::FlavorCatalogue) {
    if (std::find(codecs.begin(), codecs.end(), flavor.fourCC) == codecs.end()) codecs.push_back(flavor.fourCC);
  }
  return codecs;
}

std::optional<std::uint32_t> ParseLanguage(const std::string& text) {
  for (const Language& l : kLanguages) {
    // Only the argument is lowered, so the names in kLanguages have to be lower case to match.
    if (Lower(text) == l.name) return l.number;
  }
  // The largest 32-bit number, 4294967295, has ten digits, so more cannot fit, and ten cannot
  // overflow stoull. The test below then refuses 4294967296 to 9999999999. A number that
  // kLanguages does not have is accepted.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long long value = std::stoull(text);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The first argument that looks like an option and is none, with the option
// it was probably meant to be.
std::optional<std::string> UnknownOption(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") continue;
    if (arg.find_first_not_of("0123456789", 1) == std::string::npos) continue;  // -1: a value, not an option
    // Only the part before = is looked up, so "--levl=3" is searched as "--levl"; without = the
    // whole argument is the name.
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    const std::string closest = Closest(name, names);
    return "unknown option " + name + (closest.empty() ? "" : "; did you mean " + closest + "?");
  }
  return std::nullopt;
}

// A whole number from `low` to `high`, else "9 is no level from 1 to 4".
CLI::Validator Between(long long low, long long high, const std::string& what) {
  // An empty text tells CLI11 that the value is good, another is the error shown. The lambda
  // copies the bounds and the word, since it runs during the parse, after this function has
  // returned.
  return CLI::Validator(
      [=](std::string& input) -> std::string {
        // The sign is taken off for the digit test only: "-5" is whole and then fails the range,
        // "5x" is not whole. At most 12 digits keep stoll from overflowing.
        const std::string number = !input.empty() && input[0] == '-' ? input.substr(1) : input;
        const bool whole = !number.empty() && number.size() <= 12 && number.find_first_not_of("0123456789") == std::string::npos;
        if (whole) {
          const long long value = std::stoll(input);
          if (value >= low && value <= high) return "";
        }
        return "\"" + input + "\" is no " + what + " from " + std::to_string(low) + " to " + std::to_string(high);
      },
      "");
}

// One of `words`, else the list and the one probably meant.
CLI::Validator OneOf(const std::vector<std::string>& words, const std::string& what) {
  return CLI::Validator(
      [=](std::string& input) -> std::string {
        if (std::find(words.begin(), words.end(), input) != words.end()) return "";
        const std::string closest = Closest(input, words);
        return "\"" + input + "\" is no " + what + " (" + Listed(words) + ")" +
               (closest.empty() ? "" : "; did you mean " + closest + "?");
      },
      "");
}

// The help's usage lines, also shown when there are no arguments at all.
const std::vector<std::string> kUsage = {
    "qca-inspect MODULE [--language LANG] [--folder DIR] [--json]",
    "            [--codec CODEC | --flavor CODEC:N | --validate [--level N]]",
    "qca-inspect MODULE --hardening [--pdb FILE] [--json]",
    "qca-inspect --check-strings [FILE|DIR...] [--json]"};

// --flavor CODEC:N read into the codec and the number; the usage message
// when it is not that.
std::optional<std::string> ResolveFlavor(Options& o, const std::vector<std::string>& codecs) {
  o.mode = Mode::Flavor;
  const std::size_t colon = o.flavor.find(':');
  // Without a colon the number is empty and the whole text becomes the codec, so the test below
  // refuses it either way.
  const std::string flavorNumber = colon == std::string::npos ? "" : o.flavor.substr(colon + 1);
  o.flavorCodec = o.flavor.substr(0, colon);
  if (std::find(codecs.begin(), codecs.end(), o.flavorCodec) == codecs.end() || flavorNumber.empty() ||
      flavorNumber.size() > 9 || flavorNumber.find_first_not_of("0123456789") != std::string::npos) {
    return "--flavor: \"" + o.flavor + "\" is not CODEC:N with a codec of " + Listed(codecs);
  }
  // "cook:6" arrives here as "cook" and 6. Nine digits at most make 999999999, which fits in 32
  // bits, so neither stoul nor the cast can lose anything. Whether the codec has such a flavor is
  // not tested here.
  o.flavorNumber = static_cast<std::uint32_t>(std::stoul(flavorNumber));
  return std::nullopt;
}

// What the options were declared with, for the checks after the parse.
struct Declared {
  // Kept as text until ResolveMode, because both a name and a number are taken.
  std::string language = "english";
  bool validate = false;
  bool hardening = false;
  std::vector<std::string> codecs;  // the catalogue's
  // The handles belong to the CLI::App and are valid only while it lives. They are null until the
  // Add functions have run, and DescribeUsage and ResolveMode use them without a test.
  CLI::Option* codec = nullptr;
  CLI::Option* flavor = nullptr;
  CLI::Option* validateFlag = nullptr;
  CLI::Option* checkStrings = nullptr;
  CLI::Option* hardeningFlag = nullptr;
  CLI::Option* seed = nullptr;
  CLI::Option* listChecks = nullptr;
  CLI::Option* scan = nullptr;
};

// What a module is run with, and the listing's choices.
void AddModuleOptions(CLI::App& app, Options& o, Declared& d) {
  const std::string languageNames = Listed(kLanguages, [](const Language& l) { return l.name; });
  // Not marked as required, since --check-strings, --list-checks and --scan go without it;
  // ResolveMode asks for it in the other modes.
  app.add_option("MODULE", o.module, "The module file, BrisACodec.qca (not with --check-strings)")->type_name("");
  app.add_option("--language", d.language,
                 "The user's language: " + languageNames + " (any case), or the host's number (default: english)")
      ->type_name("LANG");
  app.add_option("--folder", o.folder, "The plug-in folder the host names (default: the module's own)")
      ->type_name("DIR");
  d.codec = app.add_option("--codec", o.codec, "Only the flavors of one codec: " + Listed(d.codecs))
                ->check(OneOf(d.codecs, "codec of the catalogue"))
                ->type_name("CODEC");
  d.flavor = app.add_option("--flavor", o.flavor, "One flavor, CODEC:N, with its name in every shipped language")
                 ->type_name("CODEC:N");
}

// --validate and what it checks against.
void AddValidatorOptions(CLI::App& app, Options& o, Declared& d) {
  // The needs calls here and in AddRunOptions take this handle, so it has to be declared first.
  d.validateFlag = app.add_flag("--validate", d.validate, "Run the contract checks a host relies on");
  app.add_option("--level", o.level,
                 "With --validate: 1 the descriptor and one session; 2 also every slot, the host's refusals and "
                 "threads; 3 also every allocation failing and every service refused in turn; 4 also every host "
                 "call raising the host's exception in turn (default: 1)")
      ->check(Between(1, 4, "level"))
      ->needs(d.validateFlag)
      ->type_name("N");
  app.add_option("--check", o.checks,
                 "With --validate: run only the check ID, of any level (repeatable; --list-checks shows the ids)")
      ->needs(d.validateFlag)
      ->type_name("ID")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--skip", o.skips, "With --validate: do not run the check ID (repeatable)")
      ->needs(d.validateFlag)
      ->type_name("ID")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--quiet", o.quiet, "With --validate: print only the failures and the summary")->needs(d.validateFlag);
  app.add_flag("--fail-fast", o.failFast,
               "With --validate: stop at the first failure; the checks after it are not run")
      ->needs(d.validateFlag);
  app.add_option("--catalogue", o.catalogue,
                 "With --validate: the flavors expected, a file in the form --json writes (default: the shipped "
                 "catalogue for this module, generic checks for another)")
      ->needs(d.validateFlag)
      ->type_name("FILE");
}

// The modes that read files without running a module, and the output's form.
void AddFileOptions(CLI::App& app, Options& o, Declared& d) {
  // Takes no path as well as many, so whether the mode was asked for is read from the handle's
  // count, not from the paths.
  d.checkStrings = app.add_option("--check-strings", o.stringPaths,
                                  "Check string files, each FILE and those in each DIR (default: the program's "
                                  "folder), instead of a module")
                       ->expected(0, -1)
                       ->type_name("[FILE|DIR...]");
  d.hardeningFlag = app.add_flag("--hardening", d.hardening,
                                 "Show what a binary scanner checks of MODULE, any PE or ELF module, read from the "
                                 "file alone (inspect/hardening/hardening.h)");
  app.add_option("--pdb", o.pdb,
                 "With --hardening: whether FILE is the PDB the module's CodeView entry names (GUID and age)")
      ->needs(d.hardeningFlag)
      ->type_name("FILE");
  app.add_flag("--json", o.json, "Write JSON for scripts");
  app.add_flag("--no-color", o.noColour,
               "Plain text: no colours and no progress line (also NO_COLOR, TERM=dumb, or output that is no "
               "terminal)");
}

// The validator as CI runs it, and the modes over several modules or checks.
void AddRunOptions(CLI::App& app, Options& o, Declared& d) {
  app.add_flag("--in-process", o.inProcess,
               "Run the module's code in this process, for a debugger (default: each check in a child process)");
  // The default in the help is read from a fresh Options, so it cannot drift from the value used.
  app.add_option("--timeout", o.timeout,
                 "Seconds a check may go without a step (a module loaded, a call made) before it fails and its "
                 "child is ended; 0 for none (default: " +
                     std::to_string(Options().timeout) + ")")
      ->check(Between(0, 86400, "number of seconds"))
      ->type_name("SECONDS");
  app.add_option("--repeat", o.repeat, "With --validate: run the checks with threads N times")
      ->check(Between(1, 1000000, "number of runs"))
      ->type_name("N")
      ->needs(d.validateFlag);
  d.seed = app.add_option("--seed", o.seed,
                          "With --validate: the seed that orders the threads' work (default: a new one, printed "
                          "with every failure)")
               ->type_name("N")
               ->needs(d.validateFlag);
  // Kept as text so that an empty value can stand for no level given; ResolveMode then fills in 4
  // and tests the range.
  d.listChecks = app.add_option("--list-checks", o.listChecks,
                                "List the checks of the levels up to LEVEL (default 4), each with what it proves")
                     ->expected(0, 1)
                     ->type_name("[LEVEL]");
  app.add_option("--junit", o.junit, "With --validate: also write the results to FILE as JUnit XML")
      ->type_name("FILE")
      ->needs(d.validateFlag);
  d.scan = app.add_option("--scan", o.scan,
                          "Read and list every module file (*.qca) in FOLDER, with --validate validate each, and "
                          "show one table")
               ->type_name("DIR");
}

// Which options exclude which, the version and help flags, and the help's
// usage lines, examples and footer.
void DescribeUsage(CLI::App& app, const Declared& d) {
  // In CLI11 an exclusion counts for both options, so each pair is named once. The handles must
  // have been set by the four Add functions before.
  d.scan->excludes(d.codec)->excludes(d.flavor);
  d.flavor->excludes(d.codec);
  d.validateFlag->excludes(d.codec)->excludes(d.flavor);
  d.checkStrings->excludes(d.codec)->excludes(d.flavor)->excludes(d.validateFlag);
  d.hardeningFlag->excludes(d.codec)->excludes(d.flavor)->excludes(d.validateFlag)->excludes(d.checkStrings);
  app.set_version_flag("-V,--version", std::string("qca-inspect ") + BRISA_VERSION, "Show the tool's version");
  app.set_help_flag("-h,--help", "Show this help and exit");
  // Under Wine a Unix path such as /home/me/BrisACodec.qca is a file, not a
  // Windows-style option.
  app.allow_windows_style_options(false);
  app.footer(
      "Exit codes: 0 success; 1 a validation or lookup found nothing or failed, or a string file has findings; "
      "2 bad usage; 3 the module cannot be read or loaded.\n\n"
      "README.md, section qca-inspect, says what each mode shows and checks.");
  UseHelpFormatter(app, kUsage,
                   {{"qca-inspect BrisACodec.qca --language german",
                     "every flavor with its German name, and where the names came from"},
                    {"qca-inspect BrisACodec.qca --validate --level 3",
                     "every contract check a host relies on, with pass or fail"},
                    {"qca-inspect --check-strings BrisACodec.german",
                     "a translator's string file checked before it ships"}});
}

// The mode the parsed options ask for, and what they leave to check; the
// usage message when they do not fit together.
std::optional<std::string> ResolveMode(Options& o, const Declared& d) {
  // The count tells a seed that was given from one left at its default, whatever its value.
  o.seedGiven = d.seed->count() > 0;
  // This and --check-strings come first because they run without a module: both return before
  // MODULE is asked for and before the language is read.
  if (d.listChecks->count()) {
    if (!o.module.empty()) return "--list-checks takes a level, not MODULE " + o.module;
    if (o.listChecks.empty()) o.listChecks = "4";
    // One character from 1 to 4 is the only form taken: "12" fails by its size, "0" and "5" by
    // their value.
    if (o.listChecks.size() != 1 || o.listChecks[0] < '1' || o.listChecks[0] > '4') {
      return "--list-checks: \"" + o.listChecks + "\" is no level from 1 to 4";
    }
    o.mode = Mode::ListChecks;
    return std::nullopt;
  }
  if (d.checkStrings->count()) {
    if (!o.module.empty()) return "--check-strings takes string files and folders, not MODULE " + o.module;
    o.mode = Mode::CheckStrings;
    return std::nullopt;
  }
  if (o.module.empty() && !d.scan->count()) return std::string("MODULE is required");
  const std::optional<std::uint32_t> number = ParseLanguage(d.language);
  if (!number) {
    std::vector<std::string> names;
    for (const Language& l : kLanguages) names.push_back(l.name);
    const std::string closest = Closest(d.language, names);
    return "--language: \"" + d.language + "\" is neither a language (" +
           Listed(kLanguages, [](const Language& l) { return l.name; }) + ") nor a number" +
           (closest.empty() ? "" : "; did you mean " + closest + "?");
  }
  o.language = *number;
  if (d.hardening) {
    o.mode = Mode::Hardening;
  } else if (d.scan->count()) {
    if (!o.module.empty()) return "--scan takes a folder, not MODULE " + o.module;
    o.mode = Mode::Scan;
    // Under --scan, --validate is no mode of its own but asks for each module found to be
    // validated, which is why the scan is tested before it.
    o.scanValidates = d.validate;
  } else if (d.validate) {
    o.mode = Mode::Validate;
  } else if (!o.flavor.empty()) {
    return ResolveFlavor(o, d.codecs);
  }
  // With none of these options o.mode keeps the default from Options; --codec changes no mode.
  return std::nullopt;
}

}  // namespace

// Answers the options when the tool should go on, and then leaves *exitCode as it was. Otherwise
// the answer is empty and *exitCode is set: to success after the help or version, to the usage
// code after a mistake.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                    int* exitCode) {
  Options o;
  Declared d;
  // Has to come before AddModuleOptions, which puts the codecs into the help and into the check of
  // --codec.
  d.codecs = CatalogueCodecs();
  CLI::App app{"Shows what a codec-information module tells the host, and checks that it keeps its contract.",
               "qca-inspect"};
  AddModuleOptions(app, o, d);
  AddValidatorOptions(app, o, d);
  AddFileOptions(app, o, d);
  AddRunOptions(app, o, d);
  DescribeUsage(app, d);

  if (args.empty()) {
    err << "Usage: ";
    // The address marks the first line, which goes on after "Usage: "; the others are indented by
    // its seven characters.
    for (const std::string& line : kUsage) err << (&line == &kUsage[0] ? "" : "       ") << line << '\n';
    err << "Run with --help for more information.\n";
    *exitCode = kExitUsage;
    return std::nullopt;
  }
  const auto usage = [&](const std::string& message) {
    err << "qca-inspect: " << message << "\nRun with --help for more information.\n";
    *exitCode = kExitUsage;
    return std::nullopt;
  };
  // The copy also leaves args whole for UnknownOption, as the parse uses up the vector it is
  // given.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {  // --help or --version
    // CLI::Success is itself a CLI::ParseError, so it has to be caught first, or a call for help
    // would end as a usage mistake. exit prints the help or version to out.
    app.exit(e, out, err);
    *exitCode = kExitOk;
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    // A misspelt option can make CLI11 complain of something else, so the arguments are searched
    // for one first: "--levle" is named with the closest known option, if there is one. Without
    // such an argument CLI11's own message is shown.
    return usage(UnknownOption(args, OptionNames(app)).value_or(e.what()));
  }
  if (const std::optional<std::string> problem = ResolveMode(o, d)) return usage(*problem);
  return o;
}

// The reverse of ParseLanguage. A number without a name comes back as its digits, which --language
// takes as well.
std::string LanguageName(std::uint32_t value) {
  for (const Language& l : kLanguages) {
    if (l.number == value) return l.name;
  }
  return std::to_string(value);
}

}  // namespace inspect
