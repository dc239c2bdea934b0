// pe-finish DLL [SYMBOLS]: what the linker leaves undone in a hardened DLL,
// as the last step that writes it (objcopy and strip would drop the changes
// again).
// - data directory 10, the load configuration: GNU ld writes none, and
//   without it the loader neither sees nor randomises the stack cookie.
//   SYMBOLS, a file with the DLL's COFF symbols and sections at the same
//   addresses (the DLL before stripping, or its debug file), gives the
//   module's _load_config_used, and the directory is set to it with the size
//   its own Size field gives. Without SYMBOLS (lld, which sets the
//   directory itself) the directory must be there and agree with that field;
// - the section .rsrc made read-only (ld makes it writable);
// - the file padded to a multiple of 8 bytes inside its COFF string table;
// - the checksum written again.
//
// pe-finish --symbol-store FOLDER DLL PDB: copies the released DLL and its
// PDB into FOLDER in the layout symbol servers serve and debuggers look up,
// each under its file name and a key of its own:
//   <dll>/<TimeDateStamp, 8 hex digits><SizeOfImage, hex>/<dll>
//   <pdb>/<GUID, 32 hex digits><age, hex>/<pdb>
// The PDB must be the one the DLL's CodeView entry names (GUID and age).
//
// Built for the machine that builds, also in the cross build.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "binimage/binimage.h"
#include "binimage/hardening_scan.h"
#include "binimage/pdb.h"
#include "binimage/reader.h"

namespace {

constexpr char kLoadConfigSymbol[] = "__load_config_used";  // _load_config_used with the i386 prefix

// The RVA of a COFF symbol defined in a section, or 0.
std::uint32_t SymbolRva(const binimage::Bytes& file, const binimage::PeLayout& layout, const std::string& wanted) {
  binimage::Reader r(file);
  const std::uint64_t table = layout.symbolTableOffset;
  const std::uint64_t strings = table + 18ull * layout.symbolCount;
  for (std::uint32_t i = 0; i < layout.symbolCount && r.ok; ++i) {
    const std::uint64_t s = table + 18ull * i;
    std::string name;
    if (r.Read<std::uint32_t>(s) == 0) {
      name = r.String(strings + r.Read<std::uint32_t>(s + 4), 256);
    } else {
      for (std::uint64_t c = 0; c < 8 && file.size() > s + c && file[s + c]; ++c) name.push_back(static_cast<char>(file[s + c]));
    }
    const std::uint32_t value = r.Read<std::uint32_t>(s + 8);
    const std::int16_t section = static_cast<std::int16_t>(r.Read<std::uint16_t>(s + 12));
    if (name == wanted && section >= 1 && static_cast<std::size_t>(section) <= layout.sections.size()) {
      return layout.sections[section - 1].virtualAddress + value;
    }
    i += r.Read<std::uint8_t>(s + 17);  // auxiliary records
  }
  return 0;
}

void Put32(binimage::Bytes& file, std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A file of odd length is checksummed differently by different tools (the
// last byte counted or not), and signing pads it to 8 bytes before the
// signature. The COFF string table that ends a stripped DLL (the section
// names longer than 8 characters) takes the padding instead: empty strings
// at its end, its size field counting them, so nothing lies past it.
void PadStringTable(binimage::Bytes& file, const binimage::PeLayout& layout) {
  if (!layout.symbolTableOffset) return;
  binimage::Reader r(file);
  const std::uint64_t table = layout.symbolTableOffset + 18ull * layout.symbolCount;
  const std::uint32_t size = r.Read<std::uint32_t>(table);
  if (!r.ok || table + size != file.size() || file.size() % 8 == 0) return;
  const std::size_t padding = 8 - file.size() % 8;
  file.resize(file.size() + padding, 0);
  Put32(file, table, size + static_cast<std::uint32_t>(padding));
}

// Sets data directory 10 to the _load_config_used among the COFF symbols of
// `symbolPath`.
bool SetLoadConfig(binimage::Bytes& file, const binimage::PeLayout& layout, const std::string& symbolPath) {
  std::string error;
  std::optional<binimage::Bytes> symbols = binimage::ReadFileBytes(symbolPath, &error);
  std::optional<binimage::PeLayout> symbolLayout = symbols ? binimage::ReadPeLayout(*symbols, &error) : std::nullopt;
  if (!symbolLayout) {
    std::fprintf(stderr, "pe-finish: %s: %s\n", symbolPath.c_str(), error.c_str());
    return false;
  }
  binimage::Reader r(file);
  const std::uint32_t rva = SymbolRva(*symbols, *symbolLayout, kLoadConfigSymbol);
  const std::optional<std::uint64_t> at = rva ? layout.Offset(rva) : std::nullopt;
  const std::optional<std::uint64_t> directory = layout.DirectoryAt(10);
  const std::uint32_t size = at ? r.Read<std::uint32_t>(*at) : 0;
  if (!at || !directory || !r.ok || size < 64) {
    std::fprintf(stderr, "pe-finish: no %s of at least 64 bytes among the COFF symbols of %s\n", kLoadConfigSymbol,
                 symbolPath.c_str());
    return false;
  }
  Put32(file, *directory, rva);
  Put32(file, *directory + 4, size);
  return true;
}

// Whether the linker's data directory 10 points at a structure whose Size
// field is the directory's size.
bool LoadConfigInPlace(const binimage::Bytes& file, const binimage::PeLayout& layout) {
  binimage::Reader r(file);
  const std::optional<std::uint64_t> directory = layout.DirectoryAt(10);
  if (!directory) return false;
  const std::uint32_t rva = r.Read<std::uint32_t>(*directory);
  const std::uint32_t size = r.Read<std::uint32_t>(*directory + 4);
  const std::optional<std::uint64_t> at = rva ? layout.Offset(rva) : std::nullopt;
  return r.ok && at && size >= 64 && r.Read<std::uint32_t>(*at) == size && r.ok;
}

int Finish(const std::string& path, const std::string& symbolPath) {
  std::string error;
  std::optional<binimage::Bytes> file = binimage::ReadFileBytes(path, &error);
  std::optional<binimage::PeLayout> layout = file ? binimage::ReadPeLayout(*file, &error) : std::nullopt;
  if (!layout) {
    std::fprintf(stderr, "pe-finish: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (symbolPath.empty()) {
    if (!LoadConfigInPlace(*file, *layout)) {
      std::fprintf(stderr, "pe-finish: %s: data directory 10 does not point at a load configuration of its size\n",
                   path.c_str());
      return 1;
    }
  } else if (!SetLoadConfig(*file, *layout, symbolPath)) {
    return 1;
  }
  for (const binimage::PeSectionHeader& s : layout->sections) {
    if (s.name == ".rsrc") Put32(*file, s.headerAt + 36, s.characteristics & ~binimage::kScnMemWrite);
  }
  PadStringTable(*file, *layout);
  Put32(*file, layout->checksumAt, *binimage::PeChecksum(*file));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
  if (!out.flush()) {
    std::fprintf(stderr, "pe-finish: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// Copies the DLL and its PDB into the symbol store at `store`.
int CopyToSymbolStore(const std::filesystem::path& store, const std::filesystem::path& dllPath,
                      const std::filesystem::path& pdbPath) {
  std::string error;
  const std::optional<binimage::Bytes> dll = binimage::ReadFileBytes(dllPath.string(), &error);
  const std::optional<binimage::PeHardening> image = dll ? binimage::ReadPeHardening(*dll, &error) : std::nullopt;
  const std::optional<binimage::Bytes> pdb = image ? binimage::ReadFileBytes(pdbPath.string(), &error) : std::nullopt;
  const std::optional<binimage::PdbIdentity> identity = pdb ? binimage::ReadPdbIdentity(*pdb, &error) : std::nullopt;
  if (!identity) {
    std::fprintf(stderr, "pe-finish: %s\n", error.c_str());
    return 1;
  }
  const binimage::PeDebugEntry* codeView = nullptr;
  for (const binimage::PeDebugEntry& entry : image->debugEntries) {
    if (entry.type == 2 && !entry.pdbName.empty()) codeView = &entry;
  }
  if (!codeView || codeView->guid != identity->guid || codeView->age != identity->dbiAge) {
    std::fprintf(stderr, "pe-finish: %s is not the PDB that %s names\n", pdbPath.string().c_str(),
                 dllPath.string().c_str());
    return 1;
  }
  char imageKey[32], age[16];
  std::snprintf(imageKey, sizeof imageKey, "%08X%x", static_cast<unsigned>(image->timeDateStamp),
                static_cast<unsigned>(image->sizeOfImage));
  std::snprintf(age, sizeof age, "%x", static_cast<unsigned>(codeView->age));
  const std::filesystem::path dllName = dllPath.filename(), pdbName = pdbPath.filename();
  const std::filesystem::path dllFolder = store / dllName / imageKey;
  const std::filesystem::path pdbFolder = store / pdbName / (binimage::GuidStoreDigits(identity->guid) + age);
  std::error_code failed;
  for (const auto& [folder, from, name] :
       {std::tuple{dllFolder, dllPath, dllName}, std::tuple{pdbFolder, pdbPath, pdbName}}) {
    std::filesystem::create_directories(folder, failed);
    if (!failed) {
      std::filesystem::copy_file(from, folder / name, std::filesystem::copy_options::overwrite_existing, failed);
    }
    if (failed) {
      std::fprintf(stderr, "pe-finish: cannot copy %s into %s: %s\n", from.string().c_str(), folder.string().c_str(),
                   failed.message().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--symbol-store") return CopyToSymbolStore(argv[2], argv[3], argv[4]);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: pe-finish DLL [SYMBOLS]\n       pe-finish --symbol-store FOLDER DLL PDB\n");
    return 2;
  }
  return Finish(argv[1], argc == 3 ? argv[2] : "");
}
