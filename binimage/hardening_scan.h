// What a binary scanner reads of a module's hardening, straight from the
// file: for PE the headers, sections, load configuration, debug directory and
// certificate table; for ELF the program headers, the dynamic section and
// the dynamic symbols. Bounded like the rest of binimage/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binimage/binimage.h"

namespace binimage {

// ---------------------------------------------------------------------------
// PE

// IMAGE_SCN_* of PeSectionHeader::characteristics (binimage/binimage.h).
inline constexpr std::uint32_t kScnMemExecute = 0x20000000;
inline constexpr std::uint32_t kScnMemWrite = 0x80000000;
inline constexpr std::uint32_t kScnMemShared = 0x10000000;

// Data directory 10, IMAGE_LOAD_CONFIG_DIRECTORY32 or 64. A field the
// structure's Size does not reach is absent (nullopt).
struct PeLoadConfig {
  std::uint32_t directorySize = 0;  // what data directory 10 says
  std::uint32_t size = 0;           // the structure's own first field
  std::optional<std::uint64_t> securityCookie;     // a VA
  std::optional<std::uint64_t> cookieValue;        // the cookie's value in the file, when it lies in it
  std::optional<std::uint64_t> seHandlerTable;     // 32-bit images only: a VA
  std::optional<std::uint64_t> seHandlerCount;
  std::optional<std::uint64_t> guardCFFunctionTable;  // the valid call targets: a VA
  std::optional<std::uint64_t> guardCFFunctionCount;
  std::optional<std::uint32_t> guardFlags;            // 0x100 CF_INSTRUMENTED
};

struct PeDebugEntry {
  std::uint32_t type = 0;  // 2 CodeView
  std::uint32_t size = 0;
  // Of a CodeView RSDS record: the PDB's name, and the GUID and age a
  // debugger asks of it (GuidText in binimage/pdb.h). Empty and 0 otherwise.
  std::string pdbName;
  std::array<std::uint8_t, 16> guid{};
  std::uint32_t age = 0;
};

// Data directory 4: a file offset and size, not an RVA.
struct PeCertificateTable {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint16_t certificateType = 0;  // 2: PKCS#7 SignedData
  Bytes signedData;                   // its bCertificate
};

struct PeHardening {
  PeLayout layout;
  std::uint16_t characteristics = 0;     // COFF: 0x0001 relocations stripped
  std::uint16_t dllCharacteristics = 0;  // 0x40 DYNAMIC_BASE, 0x100 NX_COMPAT, 0x400 NO_SEH, 0x4000 GUARD_CF
  std::uint32_t relocationBlocksSize = 0;  // data directory 5
  std::uint32_t relocationCount = 0;       // entries other than the padding IMAGE_REL_BASED_ABSOLUTE
  bool hasTlsDirectory = false;
  std::optional<PeLoadConfig> loadConfig;
  std::vector<PeDebugEntry> debugEntries;
  std::vector<std::string> imports;
  std::vector<std::string> delayImports;
  std::optional<PeCertificateTable> certificates;
  std::uint32_t checkSum = 0;
  // With the file's name, what a symbol store files an image under.
  std::uint32_t timeDateStamp = 0;  // COFF header
  std::uint32_t sizeOfImage = 0;    // optional header
};

std::optional<PeHardening> ReadPeHardening(const Bytes& file, std::string* error);

// ---------------------------------------------------------------------------
// ELF

struct ElfHardening {
  std::uint16_t type = 0;  // 2 executable, 3 shared object (or PIE)
  bool hasRelro = false;   // PT_GNU_RELRO
  bool bindNow = false;    // DF_BIND_NOW, DF_1_NOW or DT_BIND_NOW
  bool pieFlag = false;    // DF_1_PIE
  bool hasStackHeader = false;  // PT_GNU_STACK
  bool executableStack = false;
  bool writableAndExecutableSegment = false;
  bool textRelocations = false;  // DT_TEXTREL or DF_TEXTREL
  bool hasInterpreter = false;   // PT_INTERP
  std::vector<std::string> undefinedSymbols;  // dynamic symbols the module takes from others
  std::vector<std::string> needed;
  std::vector<std::string> rpaths;  // DT_RPATH and DT_RUNPATH
};

std::optional<ElfHardening> ReadElfHardening(const Bytes& file, std::string* error);

}  // namespace binimage
