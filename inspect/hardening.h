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

// --hardening: the file alone, so any module, even one of the other leg.
// Returns the exit code.
int ShowHardening(const std::string& module, bool json, std::ostream& out, std::ostream& err, bool colour);

// --validate shows the hardening after the checks, as information: as text
// on `out`, or under --json as the key "hardening" of `modeJson`. Nothing
// when the file cannot be read.
void AddHardening(const std::string& module, bool json, std::ostream& out, bool colour, nlohmann::ordered_json* modeJson);

}  // namespace inspect
