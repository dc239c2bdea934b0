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
                 [](devhost::HostSettings& s) { s.refusedServices[kErrorManagerServiceName] = ResultOk; }, true});
    r.push_back({"no string table", [](devhost::HostSettings& s) { s.refuseStringTables = true; }});
    r.push_back({"null strings", [](devhost::HostSettings& s) { s.nullStrings = {1, 2, 20, 47}; }});
    r.push_back({"no folder", [](devhost::HostSettings& s) { s.folder.clear(); }});
    r.push_back({"table finds no text",
                 [](devhost::HostSettings& s) {
                   s.forcedStringId = std::pair<Result, std::uint32_t>{0x80004005, 0};
                 },
                 true, false, true});
    r.push_back({"table finds id 0",
                 [](devhost::HostSettings& s) {
                   s.forcedStringId = std::pair<Result, std::uint32_t>{ResultOk, 0};
                 },
                 true, false, true});
    return r;
  }();
  return refusals;
}

}  // namespace scenarios
