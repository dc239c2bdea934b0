// The flavors a module is held to by --validate: a file in the form
// `qca-inspect MODULE --json` writes (--catalogue FILE), or for this module
// the shipped catalogue.
#pragma once

#include <optional>
#include <string>

#include "inspect/host_session.h"
#include "inspect/module_file.h"

namespace inspect {

// --catalogue FILE: nullopt with `error` set when it is no such file.
std::optional<ExpectedCatalogue> ReadCatalogue(const std::string& path, std::string* error);

// Whether the module names itself as this one, so that without --catalogue
// it is held to the shipped catalogue; another only to what any module must
// do.
bool NamesItselfShipped(const ModuleFile& file);

}  // namespace inspect
