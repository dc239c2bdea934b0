// qca-inspect: loads a codec-information module as the host does and shows
// what it describes. See inspect.h.
#include <iostream>

#include "inspect/inspect.h"
#include "inspect/output/terminal.h"

int main(int argc, char** argv) {
  const inspect::TerminalUse terminal = inspect::UseOfTerminal(inspect::ProcessTerminal());
  return inspect::RunInspect(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, terminal.colour,
                             terminal.progress, inspect::TerminalWidth());
}
