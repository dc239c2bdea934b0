#include "scenarios/refusals.h"

#include <utility>

namespace scenarios {

using namespace brisa;

const std::vector<Refusal>& HostRefusals() {
  static const std::vector<Refusal> refusals = [] {
    std::vector<Refusal> r;
    for (const char* service :
         {kMemoryServiceName, kHostServiceName, kStringResourceServiceName, kErrorManagerServiceName}) {
      r.push_back({std::string(service) + " refused",
                   [service](devhost::HostSettings& s) { s.refusedServices[service] = devhost::kHostFailure; }});
    }
    r.back().codecInfosAnswerTheHostsCode = true;
    r.push_back({std::string(kErrorManagerServiceName) + " refused with 0",
                 [](devhost::HostSettings& s) { s.refusedServices[kErrorManagerServiceName] = ResultOk; }});
    r.push_back({"no string table", [](devhost::HostSettings& s) { s.refuseStringTables = true; }});
    r.push_back({"null strings", [](devhost::HostSettings& s) { s.nullStrings = {1, 2, 20, 47}; }});
    r.push_back({"no folder", [](devhost::HostSettings& s) { s.folder.clear(); }});
    // The table's look-up: its failure passes on whatever its code, an id of
    // no flavor is ResultNotFound.
    const std::pair<const char*, std::pair<Result, std::uint32_t>> lookups[] = {
        {"table finds no text", {0x80004005, 0}},
        {"table finds no text, answering 0x80070057", {0x80070057, 7}},
        {"table finds id 0", {ResultOk, 0}},
        {"table finds id 48", {ResultOk, 48}},
    };
    for (const auto& [what, forced] : lookups) {
      Refusal refusal{what, [forced = forced](devhost::HostSettings& s) { s.forcedStringId = forced; }};
      refusal.recordsAnswerTheTable = true;
      refusal.record = forced.first != ResultOk ? forced.first : ResultNotFound;
      r.push_back(std::move(refusal));
    }
    return r;
  }();
  return refusals;
}

}  // namespace scenarios
