/*
 * Builds the list of flavors a module is compared with, either from the built-in table or from a
 * JSON file, in the same ExpectedCatalogue form. Both sources keep their order, because position
 * is part of what is compared. The JSON path stops at the first malformed entry, so a caller gets
 * a whole list or none.
 */
#include "inspect/module_file/catalogue_file.h"

#include <filesystem>
#include <fstream>

#include "catalogue/flavor_catalogue.h"
#include "inspect/output/json_output.h"
#include "interfaces/descriptor_layout.h"

namespace inspect {

ExpectedCatalogue ShippedCatalogue() {
  ExpectedCatalogue catalogue{"the shipped catalogue", {}};
  for (const brisa::FlavorEntry& flavor : brisa::FlavorCatalogue) {
    catalogue.flavors.push_back({flavor.fourCC, flavor.flavorNumber, flavor.kbps});
  }
  return catalogue;
}


std::optional<ExpectedCatalogue> ReadCatalogue(const std::string& path, std::string* error) {
  constexpr std::uintmax_t kMaxCatalogueBytes = 1u << 20;
  std::error_code failed;
  // A failed size query yields the largest uintmax_t, so it falls under the size limit's refusal
  // and the error code needs no check of its own.
  if (!std::filesystem::is_regular_file(path, failed) || std::filesystem::file_size(path, failed) > kMaxCatalogueBytes) {
    *error = path + " is no regular file of at most 1 MiB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  const Json document = Json::parse(in, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = path + " is not a JSON object";
    return std::nullopt;
  }
  const auto flavors = document.find("flavors");
  if (flavors == document.end() || !flavors->is_array() || flavors->empty()) {
    *error = path + " has no \"flavors\" array, as qca-inspect MODULE --json writes it";
    return std::nullopt;
  }
  ExpectedCatalogue catalogue{"the catalogue " + path, {}};
  for (const Json& f : *flavors) {
    const std::string where = path + ": flavor " + std::to_string(catalogue.flavors.size());
    // Each presence test must precede its lookup, since a const object may not be indexed by a
    // missing key. A flavor of -1 or 3.0 is refused here.
    if (!f.is_object() || !f.contains("codec") || !f["codec"].is_string() || !f.contains("flavor") ||
        !f["flavor"].is_number_unsigned() || !f.contains("kbps") || !f["kbps"].is_number()) {
      *error = where + " lacks a codec, a flavor number or kbps";
      return std::nullopt;
    }
    catalogue.flavors.push_back(
        {f["codec"].get<std::string>(), f["flavor"].get<std::uint32_t>(), f["kbps"].get<float>()});
  }
  return catalogue;
}


bool NamesItselfShipped(const ModuleFile& file) {
  return file.descriptor.PascalString("name") == brisa::descriptor::kPluginName;
}

}  // namespace inspect
