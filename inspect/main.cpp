// qca-inspect: loads a codec-information module as the host does and shows
// what it describes. See inspect.h.
#include <cstdlib>
#include <iostream>

#include "inspect/inspect.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  const bool colour = inspect::WantsColour(isatty(fileno(stdout)), std::getenv("NO_COLOR"), std::getenv("TERM"));
  return inspect::RunInspect(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, colour,
                             isatty(fileno(stderr)));
}
