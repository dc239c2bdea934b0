// qca-inspect's command line: the options as one plain struct, the
// combinations they may stand in checked, and a mistyped option answered
// with the one probably meant. The help's layout is help.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

enum class Mode { List, Flavor, Validate, CheckStrings, Hardening, ListChecks, Scan };

struct Options {
  Mode mode = Mode::List;
  std::string module;
  std::string folder;  // empty: the module's own
  std::uint32_t language = 0;
  std::string codec;   // the one codec whose flavors are listed; empty for all
  std::string flavor;  // as given, CODEC:N
  std::string flavorCodec;
  std::uint32_t flavorNumber = 0;
  bool json = false;
  bool noColour = false;  // --no-color: neither colour nor a progress line
  int level = 1;          // of --validate
  std::string catalogue;  // --catalogue FILE; empty for none
  std::vector<std::string> stringPaths;  // of --check-strings: folders and files; none: the program's folder
  // The validator as CI runs it.
  bool inProcess = false;  // the module's code in this process, not in children
  int timeout = 30;        // seconds a check may take; 0 for no limit
  int repeat = 1;          // runs of the checks with threads
  std::uint64_t seed = 0;  // orders the threads' work
  bool seedGiven = false;
  std::string listChecks;  // --list-checks [LEVEL]: the levels up to this one
  std::string junit;       // --junit FILE; empty for none
  std::string scan;        // --scan FOLDER
  bool scanValidates = false;
  std::string pdb;  // --pdb FILE of --hardening; empty for none
  // Which checks --validate runs and what it prints.
  std::vector<std::string> checks;  // --check ID...: only these, whatever the level
  std::vector<std::string> skips;   // --skip ID...: not these
  bool quiet = false;               // --quiet: the failures and the summary only
  bool failFast = false;            // --fail-fast: no check after the first failure
  int columns = 80;                 // the terminal's width, for the result lines
};

// `args` without the program name. Nullopt when there is nothing to run:
// the help or the version was shown on `out` (`exitCode` is kExitOk) or the
// usage is bad (kExitUsage, with a message on `err`).
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                    int* exitCode);

// A language's name ("german"), or its number when it is none of ours.
std::string LanguageName(std::uint32_t value);

}  // namespace inspect
