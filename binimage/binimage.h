// Readers for the two module file formats, PE32 (Windows) and ELF64 (Linux),
// straight from the file's bytes: nothing of the module runs. Every offset is
// checked, so a truncated or hostile file yields an error, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace binimage {

using Bytes = std::vector<std::uint8_t>;

// A module file is at most this large: a few hundred KiB in practice.
inline constexpr std::uintmax_t kMaxModuleFileBytes = 16u << 20;

// The whole file; nullopt with `error` set when it cannot be read, is not a
// regular file (refused before it is opened, so a FIFO cannot block) or is
// larger than `maxBytes`, which the message gives as what `kind` has at most.
std::optional<Bytes> ReadFileBytes(const std::filesystem::path& path, std::string* error,
                                   std::uintmax_t maxBytes = kMaxModuleFileBytes, const char* kind = "a module");

// A PE file's headers, walked once: the DOS header's e_lfanew, "PE\0\0",
// the COFF file header, the optional header, where the data directories
// stand and the section table. Every reader of a PE file starts from it.
struct PeSectionHeader {
  std::string name;  // the eight bytes of the header, up to the first NUL
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;  // IMAGE_SCN_*
  std::uint64_t headerAt = 0;         // where the section's header stands in the file
};

struct PeLayout {
  // COFF file header
  std::uint64_t coff = 0;  // after "PE\0\0"
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;  // 0x0001 relocations stripped, 0x2000 a DLL
  std::uint32_t timeDateStamp = 0;
  std::uint32_t symbolTableOffset = 0;
  std::uint32_t symbolCount = 0;
  // optional header
  std::uint64_t optionalHeader = 0;
  bool pe32Plus = false;
  std::uint64_t imageBase = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint64_t checksumAt = 0;
  std::uint32_t checkSum = 0;
  std::uint16_t dllCharacteristics = 0;
  std::uint64_t dataDirectories = 0;  // the first of them
  std::uint32_t directoryCount = 0;   // at most 16
  std::vector<PeSectionHeader> sections;

  // File offset of an RVA inside a section's bytes in the file.
  std::optional<std::uint64_t> Offset(std::uint32_t rva) const;
  // Data directory `index`: where its address and size stand; nullopt when
  // the optional header has fewer directories. The entry itself is not
  // checked against the file.
  std::optional<std::uint64_t> DirectoryAt(std::uint32_t index) const;
};

// The headers as a tool that scans, hashes or rewrites them needs them: no
// more sections than a module has, the data directories inside the optional
// header, every section header whole. ReadPe asks less of them.
std::optional<PeLayout> ReadPeLayout(const Bytes& file, std::string* error);

struct PeExport {
  std::string name;  // empty for an export by ordinal only
  std::uint32_t ordinal = 0;
};

struct PeResource {
  std::string type;  // a name, or "#<number>" for a numbered type
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  Bytes data;
};

struct PeImage {
  std::uint16_t machine = 0;  // 0x14C for i386
  bool isDll = false;
  bool isPe32Plus = false;
  std::uint16_t dllCharacteristics = 0;  // 0x400: the image takes no exception handlers
  bool hasTlsDirectory = false;          // thread-local storage, whose callbacks run on every thread
  std::vector<PeExport> exports;
  std::vector<std::string> imports;       // DLL names of the import table
  std::vector<std::string> delayImports;  // DLL names of the delay-load table
  std::vector<PeResource> resources;      // named ids are not collected
  // What makes two links of the same code differ, or not: the COFF header's
  // and the export directory's time stamps (0 without exports), the
  // optional header's checksum, and the COFF symbol table, which an image
  // should not have.
  std::uint32_t timeDateStamp = 0;
  std::uint32_t exportTimeDateStamp = 0;
  std::uint32_t checkSum = 0;
  std::uint32_t symbolTableOffset = 0;
  std::uint32_t symbolCount = 0;
};

// The headers (the section headers needed up to their raw offset only) and
// the tables they point to.
std::optional<PeImage> ReadPe(const Bytes& file, std::string* error);
// The tables of a file whose headers are read already.
std::optional<PeImage> ReadPe(const Bytes& file, const PeLayout& layout, std::string* error);

// The image checksum as the loader and CheckSumMappedFile compute it: the
// file's 16-bit words summed with their carries, the checksum field taken as
// 0, plus the file's length. Nullopt when the file has no PE headers.
std::optional<std::uint32_t> PeChecksum(const Bytes& file);

// A version resource (type 16, VS_VERSIONINFO): the fixed part and the
// string tables, texts converted from UTF-16 to UTF-8.
struct PeVersionStringTable {
  std::string key;  // language and code page in hexadecimal, "040904E4"
  std::vector<std::pair<std::string, std::string>> strings;  // in the order of the resource
};

struct PeVersionInfo {
  std::uint16_t fileVersion[4] = {};  // major, minor, patch, build
  std::uint16_t productVersion[4] = {};
  std::uint32_t fileFlags = 0;
  std::uint32_t fileOs = 0;
  std::uint32_t fileType = 0;
  std::vector<PeVersionStringTable> stringTables;
  std::vector<std::uint32_t> translations;  // language in the low word, code page in the high word

  // The first string table's text of `name`; empty when it has none.
  std::string String(const std::string& name) const;
};

// Nullopt with `error` set when `data` is no well-formed VS_VERSIONINFO.
std::optional<PeVersionInfo> ReadVersionInfo(const Bytes& data, std::string* error);

// Where a section stands in the file it was read from; nothing is copied, so
// a file of many large sections costs no more than the file.
struct ElfSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;  // both 0 for SHT_NOBITS, which has no bytes in the file
  std::uint64_t size = 0;
};

struct ElfImage {
  std::uint16_t machine = 0;  // 62 for x86-64
  std::uint16_t type = 0;     // 3 for a shared object
  std::vector<std::string> exports;        // defined dynamic symbols of global or weak binding
  std::vector<std::string> uniqueSymbols;  // of GNU unique binding, which pin a module in memory
  std::vector<std::string> needed;         // DT_NEEDED entries
  std::vector<ElfSection> sections;

  const ElfSection* FindSection(const std::string& name) const;
};

// 64-bit little-endian files only.
std::optional<ElfImage> ReadElf(const Bytes& file, std::string* error);

// The bytes of `section` in `file`, the file ReadElf read it from.
Bytes SectionBytes(const Bytes& file, const ElfSection& section);

}  // namespace binimage
