// The flavors a module is held to by --validate: a file in the form
// `qca-inspect MODULE --json` writes (--catalogue FILE), or for this module
// the shipped catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/module_file/module_file.h"

namespace inspect {

// What a module's flavors must be, position by position: from a file in the
// form `qca-inspect --json` writes, or this module's shipped catalogue.
struct ExpectedFlavor {
  std::string codec;
  std::uint32_t number = 0;
  float kbps = 0;
};
struct ExpectedCatalogue {
  std::string source;  // "the catalogue FILE", "the shipped catalogue"
  std::vector<ExpectedFlavor> flavors;
};

// The shipped catalogue (catalogue/flavor_catalogue.h).
ExpectedCatalogue ShippedCatalogue();


// --catalogue FILE: nullopt with `error` set when it is no such file.
std::optional<ExpectedCatalogue> ReadCatalogue(const std::string& path, std::string* error);

// Whether the module names itself as this one, so that without --catalogue
// it is held to the shipped catalogue; another only to what any module must
// do.
bool NamesItselfShipped(const ModuleFile& file);

}  // namespace inspect
