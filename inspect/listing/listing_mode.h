// qca-inspect MODULE: the flavors the module lists in a language (all, or
// those of --codec), and --flavor CODEC:N: one flavor with its name in every
// shipped language.
#pragma once

#include <ostream>

#include "inspect/command_line/command_line.h"
#include "inspect/output/text_format.h"

namespace inspect {

int RunListing(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint);
int RunFlavor(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint);

}  // namespace inspect
