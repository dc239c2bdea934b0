// qca-inspect MODULE --hardening: what a binary scanner checks of a module
// file, read from the file alone (nothing of it is loaded or run), for any
// PE module and for ELF ones.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "binimage/binimage.h"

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
  // PE only: what the module's CodeView entry asks of its PDB, which --pdb
  // matches.
  struct CodeView {
    std::array<std::uint8_t, 16> guid{};
    std::uint32_t age = 0;
  };
  std::optional<CodeView> codeView;
};

// Nullopt with `error` set when the file cannot be read or is neither PE nor ELF.
std::optional<HardeningReport> ReadHardening(const std::string& path, std::string* error);
// The same of a file already read; `path` only names it in an error.
std::optional<HardeningReport> ReadHardening(const binimage::Bytes& file, const std::string& path, std::string* error);

// --pdb: adds the item "pdb", whether the PDB at `pdbPath` is the one the
// module's CodeView entry names (the GUID of its info stream and the age of
// its DBI stream, as a debugger matches them). False with `error` set when
// the file cannot be read or is no PDB.
bool AddPdbItem(HardeningReport& report, const std::string& pdbPath, std::string* error);

const char* StatusName(HardeningStatus status);  // "pass", "missing", "n/a"

nlohmann::ordered_json HardeningJson(const HardeningReport& report);
// Each item's detail and reason wrapped to `columns`.
void PrintHardening(std::ostream& out, const std::string& module, const HardeningReport& report, bool colour,
                    int columns = 80);

// --hardening [--pdb FILE]: the files alone, so any module, even one of the
// other leg. Returns the exit code; a PDB that cannot be read is kExitUnreadable,
// one that does not match is a missing item.
int ShowHardening(const std::string& module, const std::string& pdb, bool json, std::ostream& out, std::ostream& err,
                  bool colour, int columns = 80);

// The report in one line, what is missing named: "Hardening (PE32 i386
// DLL): 9 pass, 2 missing (SafeSEH, Authenticode signature), 1 n/a;
// --hardening shows why".
std::string HardeningLine(const HardeningReport& report);

// --validate shows the hardening after the checks, as information: as one
// line on `out` (HardeningLine, wrapped at `columns`), or under --json as the
// key "hardening" of `modeJson`; `file` is the module file as the validation
// read it. Nothing when it is neither PE nor ELF.
void AddHardening(const binimage::Bytes& file, const std::string& module, bool json, std::ostream& out,
                  std::size_t columns, nlohmann::ordered_json* modeJson);

}  // namespace inspect
