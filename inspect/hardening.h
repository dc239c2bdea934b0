// qca-inspect MODULE --hardening: what a binary scanner checks of a module
// file, read from the file alone (nothing of it is loaded or run), for any
// PE module and for ELF ones.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

enum class HardeningStatus { Pass, Missing, NotApplicable };

struct HardeningItem {
  std::string check;   // a key for scripts: "aslr"
  std::string name;    // for people: "ASLR"
  HardeningStatus status = HardeningStatus::Missing;
  std::string detail;  // what the file says
  std::string why;     // why a scanner asks, one line
};

struct HardeningReport {
  std::string format;  // "PE32 i386 DLL", "ELF64 x86-64 shared object"
  std::vector<HardeningItem> items;
  // PE only: the file's Authenticode digest (SHA-256), which a signature of
  // it must carry.
  std::string authenticodeSha256;
};

// Nullopt with `error` set when the file cannot be read or is neither PE nor ELF.
std::optional<HardeningReport> ReadHardening(const std::string& path, std::string* error);

const char* StatusName(HardeningStatus status);  // "pass", "missing", "n/a"

nlohmann::ordered_json HardeningJson(const HardeningReport& report);
void PrintHardening(std::ostream& out, const std::string& module, const HardeningReport& report, bool colour);

}  // namespace inspect
