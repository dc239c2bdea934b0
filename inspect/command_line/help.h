// qca-inspect's --help: examples first, metavariables that say what an
// argument is (FILE, DIR, N), every line at most 80 columns.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace inspect {

struct HelpExample {
  std::string command;
  std::string what;
};

// Gives `app` the help formatter: `usage` are the usage lines after "Usage: ",
// the examples stand between the description and them.
void UseHelpFormatter(CLI::App& app, std::vector<std::string> usage, std::vector<HelpExample> examples);

// The option names of `app` ("--language", "-V", ...), for "did you mean".
std::vector<std::string> OptionNames(const CLI::App& app);

}  // namespace inspect
