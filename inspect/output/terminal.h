// Whether qca-inspect paints its results and shows a progress line: only
// where the output is a terminal that shows terminal escapes, and the user
// has not asked for plain text.
#pragma once

namespace inspect {

// What the process's two streams are, and what the environment says.
struct TerminalFacts {
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  // Whether each terminal takes escapes: always on a Unix terminal; on a
  // Windows console only once its VT processing is on.
  bool outTakesEscapes = false;
  bool errTakesEscapes = false;
  const char* noColour = nullptr;  // NO_COLOR, null when unset
  const char* term = nullptr;      // TERM, null when unset
};

struct TerminalUse {
  bool colour = false;    // results painted on stdout
  bool progress = false;  // the running check named on stderr, overwritten in place
};

// Neither when NO_COLOR is set to anything but "" or TERM is "dumb"; each
// only on a stream that is a terminal taking escapes. --no-color turns both
// off after this.
TerminalUse UseOfTerminal(const TerminalFacts& facts);

// This process's facts; on a Windows console it turns VT processing on.
TerminalFacts ProcessTerminal();

// The columns of the terminal stdout is, else of $COLUMNS when it is a
// number, else 80.
int TerminalWidth();

}  // namespace inspect
