// pe-finish DLL SYMBOLS: what GNU ld leaves undone in a hardened DLL, as the
// last step that writes it (objcopy and strip would drop both changes
// again). SYMBOLS is a file with the DLL's COFF symbols and sections at the
// same addresses: the DLL before stripping, or its debug file.
// - data directory 10, the load configuration, set to the module's
//   _load_config_used, with the size its own Size field gives; ld writes
//   none, and without it the loader neither sees nor randomises the stack
//   cookie;
// - the section .rsrc made read-only (ld makes it writable);
// - the file padded to a multiple of 8 bytes inside its COFF string table;
// - the checksum written again.
// Built for the machine that builds, also in the cross build.
#include <cstdio>
#include <fstream>
#include <string>

#include "binimage/binimage.h"
#include "binimage/hardening_scan.h"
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

int Finish(const std::string& path, const std::string& symbolPath) {
  std::string error;
  std::optional<binimage::Bytes> file = binimage::ReadFileBytes(path, &error);
  std::optional<binimage::PeLayout> layout = file ? binimage::ReadPeLayout(*file, &error) : std::nullopt;
  if (!layout) {
    std::fprintf(stderr, "pe-finish: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::optional<binimage::Bytes> symbols = binimage::ReadFileBytes(symbolPath, &error);
  std::optional<binimage::PeLayout> symbolLayout = symbols ? binimage::ReadPeLayout(*symbols, &error) : std::nullopt;
  if (!symbolLayout) {
    std::fprintf(stderr, "pe-finish: %s: %s\n", symbolPath.c_str(), error.c_str());
    return 1;
  }
  binimage::Reader r(*file);
  const std::uint32_t rva = SymbolRva(*symbols, *symbolLayout, kLoadConfigSymbol);
  const std::optional<std::uint64_t> at = rva ? layout->Offset(rva) : std::nullopt;
  const std::optional<std::uint64_t> directory = layout->DirectoryAt(10);
  const std::uint32_t size = at ? r.Read<std::uint32_t>(*at) : 0;
  if (!at || !directory || !r.ok || size < 64) {
    std::fprintf(stderr, "pe-finish: %s: no %s of at least 64 bytes among the COFF symbols of %s\n", path.c_str(),
                 kLoadConfigSymbol, symbolPath.c_str());
    return 1;
  }
  Put32(*file, *directory, rva);
  Put32(*file, *directory + 4, size);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pe-finish DLL SYMBOLS\n");
    return 2;
  }
  return Finish(argv[1], argv[2]);
}
