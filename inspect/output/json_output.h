// What every JSON document of qca-inspect shares: the ordered object type
// (keys stay in the order written) and the schema version scripts check.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace inspect {

using Json = nlohmann::ordered_json;

inline constexpr int kSchemaVersion = 1;

// A one-line dump that survives texts that are not UTF-8.
inline std::string OneLine(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace inspect
