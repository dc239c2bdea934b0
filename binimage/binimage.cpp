/*
 * Parses PE and 64-bit ELF files held in memory into plain structures, and decodes version
 * resources and PE checksums. WalkPeHeaders does the header work for ReadPeLayout, ReadPe and
 * PeChecksum at three levels of strictness; ReadPe then follows the data directories, turning RVAs
 * into file offsets through the section list. ReadVersionInfo takes the bytes of one version
 * resource and descends its nested blocks. ReadElf loads the whole section table before using it,
 * because sections refer to one another by index. The parsers share a habit: reads go through a
 * Reader whose `ok` flag is tested after a group of them and then becomes an error.
 */
#include "binimage/binimage.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "binimage/reader.h"

namespace binimage {

namespace {

// ---------------------------------------------------------------------------
// PE

class PeParser {
 public:
  // Keeps a reference to the layout, which must therefore outlive the parser.
  PeParser(const Bytes& file, const PeLayout& layout) : r(file), layout_(layout), size_(file.size()) {}

  std::uint64_t FileSize() const { return size_; }

  // File offset of an RVA, or nullopt when no section holds it.
  std::optional<std::uint64_t> Offset(std::uint32_t rva) const { return layout_.Offset(rva); }

  // An RVA outside the sections clears `r.ok` and returns an empty string, so callers must test
  // the flag to tell that from a name that really is empty.
  std::string StringAt(std::uint32_t rva) {
    auto off = Offset(rva);
    if (!off) {
      r.ok = false;
      return {};
    }
    return r.String(*off);
  }

  // Public so that ReadPe and ReadResources read through the same object: a failure in either, or
  // in StringAt, shows in this one `ok` flag.
  Reader r;

 private:
  const PeLayout& layout_;
  std::uint64_t size_;
};

// Walks the three levels of the resource directory: type, id, language.
// Each directory is visited once (one that points back is no resource
// table), and no more resources or bytes are collected than a module holds.
void ReadResources(PeParser& p, std::uint64_t base, PeImage& image) {
  Reader& r = p.r;
  constexpr std::size_t kMaxResources = 1024;
  std::set<std::uint64_t> visited;
  std::uint64_t collected = 0;
  // Visits the 8-byte entries behind a directory's 16-byte header, passing each one's name field
  // and target. The calls nest, one per level, and share `visited` and `r.ok`, so a failure at the
  // innermost level ends the loops of the outer ones too.
  auto entries = [&](std::uint64_t dir, auto&& visit) {
    if (!visited.insert(dir).second) {
      r.ok = false;
      return;
    }
    const std::uint32_t named = r.Read<std::uint16_t>(dir + 12);
    const std::uint32_t numbered = r.Read<std::uint16_t>(dir + 14);
    if (!r.ok || named + numbered > 4096) {
      r.ok = false;
      return;
    }
    for (std::uint32_t i = 0; i < named + numbered && r.ok; ++i) {
      const std::uint64_t entry = dir + 16 + 8ull * i;
      visit(r.Read<std::uint32_t>(entry), r.Read<std::uint32_t>(entry + 4));
    }
  };
  auto nameOf = [&](std::uint32_t nameField) -> std::string {
    // With the top bit clear the field is a numeric id, so 16 becomes "#16". With it set, the
    // other 31 bits are an offset from the resource base to a 16-bit length and that many UTF-16
    // units.
    if (!(nameField & 0x80000000u)) return "#" + std::to_string(nameField);
    const std::uint64_t at = base + (nameField & 0x7FFFFFFFu);
    const std::uint32_t length = r.Read<std::uint16_t>(at);
    std::string name;
    for (std::uint32_t i = 0; i < length && r.ok; ++i) {
      const std::uint16_t unit = r.Read<std::uint16_t>(at + 2 + 2ull * i);
      name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return name;
  };
  const auto isDir = [](std::uint32_t v) { return (v & 0x80000000u) != 0; };
  const auto dirAt = [&](std::uint32_t v) { return base + (v & 0x7FFFFFFFu); };

  entries(base, [&](std::uint32_t typeName, std::uint32_t typeTarget) {
    if (!isDir(typeTarget)) return;
    const std::string type = nameOf(typeName);
    entries(dirAt(typeTarget), [&](std::uint32_t idName, std::uint32_t idTarget) {
      // Resources whose id is a string are passed over without an error, as are entries that do
      // not lead to a further directory.
      if ((idName & 0x80000000u) || !isDir(idTarget)) return;
      entries(dirAt(idTarget), [&](std::uint32_t language, std::uint32_t dataEntry) {
        if (isDir(dataEntry)) return;
        // The data entry itself lies at an offset from the resource base, but the address it holds
        // is an RVA and has to go through the sections.
        const std::uint64_t at = base + dataEntry;
        const std::uint32_t dataRva = r.Read<std::uint32_t>(at);
        const std::uint32_t size = r.Read<std::uint32_t>(at + 4);
        auto off = p.Offset(dataRva);
        // Counted before the slice is taken. Many entries may name the same bytes, so without a
        // running total a small file could ask for far more memory than its own size.
        collected += size;
        if (!r.ok || !off || image.resources.size() == kMaxResources || collected > p.FileSize()) {
          r.ok = false;
          return;
        }
        image.resources.push_back({type, idName, language, r.Slice(*off, size)});
      });
    });
  });
}

// A module has a few dozen sections at most.
constexpr std::uint32_t kMaxSections = 96;

// How far the walk goes and what it asks of the headers beyond their being
// in the file: kChecksum stops at the checksum field, which it needs in the
// file; kTables (ReadPe) needs of each section header its name, sizes and
// addresses; kScanner also the limits of ReadPeLayout.
enum class PeHeaderChecks { kChecksum, kTables, kScanner };

std::string PastTheFile(const char* what, const Bytes& file) {
  return std::string("truncated: ") + what + " past the file's " + std::to_string(file.size()) + " bytes";
}

// Reads the headers front to back, each step relying on offsets found by the one before, and
// returns early for kChecksum, whose layout then has no sections, directories or image fields
// filled in.
std::optional<PeLayout> WalkPeHeaders(const Bytes& file, std::string* error, PeHeaderChecks checks) {
  Reader r(file);
  if (r.Read<std::uint16_t>(0) != 0x5A4D) return Fail<PeLayout>(error, "no MZ header");
  const std::uint32_t pe = r.Read<std::uint32_t>(0x3C);
  // A header offset past the end gets its own message; when the offset itself could not be read,
  // the next test reports the missing signature.
  if (r.ok && !r.Has(pe, 4)) {
    return Fail<PeLayout>(error, "truncated: the PE header at " + std::to_string(pe) + " lies past the file's " +
                                     std::to_string(file.size()) + " bytes");
  }
  if (!r.ok || r.Read<std::uint32_t>(pe) != 0x00004550) return Fail<PeLayout>(error, "no PE signature");

  PeLayout l;
  // The sum is made in 64 bits, so a header offset near 0xFFFFFFFF does not wrap to the start of
  // the file.
  l.coff = pe + 4ull;
  l.machine = r.Read<std::uint16_t>(l.coff);
  const std::uint32_t sectionCount = r.Read<std::uint16_t>(l.coff + 2);
  l.timeDateStamp = r.Read<std::uint32_t>(l.coff + 4);
  l.symbolTableOffset = r.Read<std::uint32_t>(l.coff + 8);
  l.symbolCount = r.Read<std::uint32_t>(l.coff + 12);
  const std::uint32_t optionalSize = r.Read<std::uint16_t>(l.coff + 16);
  l.characteristics = r.Read<std::uint16_t>(l.coff + 18);
  l.optionalHeader = l.coff + 20;
  // The checksum sits 64 bytes into the optional header in PE32 and PE32+ alike, so it can be
  // located before the magic is read.
  l.checksumAt = l.optionalHeader + 64;
  if (checks == PeHeaderChecks::kChecksum) {
    if (!r.Has(l.checksumAt, 4)) return Fail<PeLayout>(error, PastTheFile("the optional header ends", file));
    return l;
  }
  const std::uint16_t magic = r.Read<std::uint16_t>(l.optionalHeader);
  if (!r.ok || (magic != 0x10B && magic != 0x20B)) return Fail<PeLayout>(error, "no PE optional header");
  l.pe32Plus = magic == 0x20B;
  // PE32+ has an 8-byte base at 24, while PE32 keeps another 4-byte field there and its 4-byte
  // base at 28. The wider stack and heap sizes later move the directory count from 92 to 108.
  l.imageBase = l.pe32Plus ? r.Read<std::uint64_t>(l.optionalHeader + 24)
                           : r.Read<std::uint32_t>(l.optionalHeader + 28);
  l.sizeOfImage = r.Read<std::uint32_t>(l.optionalHeader + 56);
  l.checkSum = r.Read<std::uint32_t>(l.checksumAt);
  l.dllCharacteristics = r.Read<std::uint16_t>(l.optionalHeader + 70);
  const std::uint64_t countAt = l.optionalHeader + (l.pe32Plus ? 108 : 92);
  // A larger count is cut to the 16 directories the format defines, so DirectoryAt never points
  // beyond them.
  l.directoryCount = std::min<std::uint32_t>(r.Read<std::uint32_t>(countAt), 16);
  l.dataDirectories = countAt + 4;
  if (!r.ok) return Fail<PeLayout>(error, PastTheFile("the optional header ends", file));
  if (checks == PeHeaderChecks::kScanner &&
      (sectionCount > kMaxSections || l.dataDirectories + 8ull * l.directoryCount > l.optionalHeader + optionalSize)) {
    return Fail<PeLayout>(error, "bad PE optional header");
  }

  // The section table is found by the declared size of the optional header, not by where the
  // directories end.
  const std::uint64_t table = l.optionalHeader + optionalSize;
  const std::uint64_t needed = checks == PeHeaderChecks::kScanner ? 40 : 24;  // through PointerToRawData
  // Each header but the last must be there in full. For three sections the file needs 40 * 2 + 24
  // = 104 bytes under kTables and 120 under kScanner. Running this before the reserve below keeps
  // that allocation in proportion to the file.
  if (sectionCount && !r.Has(table, 40ull * (sectionCount - 1) + needed)) {
    return Fail<PeLayout>(error, PastTheFile("the section table ends", file));
  }
  l.sections.reserve(sectionCount);
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t s = table + 40ull * i;
    PeSectionHeader section;
    for (std::uint64_t c = 0; c < 8; ++c) {
      const char ch = static_cast<char>(r.Read<std::uint8_t>(s + c));
      // Short names are padded with zeros; a name of exactly eight characters has no terminator,
      // so the loop bound ends it.
      if (ch == 0) break;
      section.name.push_back(ch);
    }
    section.virtualSize = r.Read<std::uint32_t>(s + 8);
    section.virtualAddress = r.Read<std::uint32_t>(s + 12);
    section.rawSize = r.Read<std::uint32_t>(s + 16);
    section.rawOffset = r.Read<std::uint32_t>(s + 20);
    // Under kTables the last header may be cut off after its raw offset, and its characteristics
    // then keep their default instead of failing the walk.
    if (r.Has(s + 36, 4)) section.characteristics = r.Read<std::uint32_t>(s + 36);
    section.headerAt = s;
    l.sections.push_back(std::move(section));
  }
  return l;
}

}  // namespace

std::optional<std::uint64_t> PeLayout::Offset(std::uint32_t rva) const { return FileOffsetOfRva(sections, rva); }

std::optional<std::uint64_t> PeLayout::DirectoryAt(std::uint32_t index) const {
  if (index >= directoryCount) return std::nullopt;
  return dataDirectories + 8ull * index;
}

std::optional<PeLayout> ReadPeLayout(const Bytes& file, std::string* error) {
  return WalkPeHeaders(file, error, PeHeaderChecks::kScanner);
}

std::optional<Bytes> ReadFileBytes(const std::filesystem::path& path, std::string* error, std::uintmax_t maxBytes,
                                   const char* kind) {
  std::error_code failed;
  const auto status = std::filesystem::status(path, failed);
  if (failed || !std::filesystem::exists(status)) return Fail<Bytes>(error, "cannot open " + path.string() + ": no such file");
  if (!std::filesystem::is_regular_file(status)) return Fail<Bytes>(error, path.string() + " is not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  if (failed) return Fail<Bytes>(error, "cannot read " + path.string());
  // The limit is applied before the buffer is allocated. The message shows it in whole MiB:
  // 67108864 >> 20 is 64.
  if (size > maxBytes) {
    return Fail<Bytes>(error, path.string() + " has " + std::to_string(size) + " bytes; " + kind + " has at most " +
                                  std::to_string(maxBytes >> 20) + " MiB");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail<Bytes>(error, "cannot open " + path.string());
  Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // The size was taken before the file was opened, so a file that shrank in between gives a short
  // read and is refused rather than returned with a tail of zeros.
  if (in.gcount() != static_cast<std::streamsize>(size)) return Fail<Bytes>(error, "cannot read " + path.string());
  return bytes;
}

std::optional<PeImage> ReadPe(const Bytes& file, std::string* error) {
  const std::optional<PeLayout> layout = WalkPeHeaders(file, error, PeHeaderChecks::kTables);
  if (!layout) return std::nullopt;
  return ReadPe(file, *layout, error);
}

// Takes a layout that must have been read from this same `file`, as its offsets are used as they
// are. Exports, imports, delay imports and resources follow in that order, and the first bad one
// ends the call with an error instead of a partial image.
std::optional<PeImage> ReadPe(const Bytes& file, const PeLayout& layout, std::string* error) {
  PeParser p(file, layout);
  Reader& r = p.r;
  PeImage image;
  image.machine = layout.machine;
  image.isDll = (layout.characteristics & 0x2000) != 0;
  image.isPe32Plus = layout.pe32Plus;
  image.timeDateStamp = layout.timeDateStamp;
  image.symbolTableOffset = layout.symbolTableOffset;
  image.symbolCount = layout.symbolCount;
  image.checkSum = layout.checkSum;
  image.dllCharacteristics = layout.dllCharacteristics;
  // Returns the RVA of a directory and stores its size. An index past the directory count gives
  // zero for both, the same as an empty entry, so callers need no separate case for short
  // directory lists.
  auto directory = [&](std::uint32_t index, std::uint32_t* size) -> std::uint32_t {
    const std::optional<std::uint64_t> at = layout.DirectoryAt(index);
    if (!at) return *size = 0;
    *size = r.Read<std::uint32_t>(*at + 4);
    return r.Read<std::uint32_t>(*at);
  };
  std::uint32_t tlsSize = 0;
  image.hasTlsDirectory = directory(9, &tlsSize) != 0 && tlsSize != 0;
  if (!r.ok) return Fail<PeImage>(error, PastTheFile("the data directories end", file));

  std::uint32_t size = 0;
  if (const std::uint32_t rva = directory(0, &size); rva && size) {
    auto dir = p.Offset(rva);
    if (!dir) return Fail<PeImage>(error, "export directory outside the sections");
    image.exportTimeDateStamp = r.Read<std::uint32_t>(*dir + 4);
    const std::uint32_t ordinalBase = r.Read<std::uint32_t>(*dir + 16);
    const std::uint32_t functionCount = r.Read<std::uint32_t>(*dir + 20);
    const std::uint32_t nameCount = r.Read<std::uint32_t>(*dir + 24);
    const std::uint32_t functions = r.Read<std::uint32_t>(*dir + 28);
    const std::uint32_t names = r.Read<std::uint32_t>(*dir + 32);
    const std::uint32_t nameOrdinals = r.Read<std::uint32_t>(*dir + 36);
    if (!r.ok || functionCount > 65536 || nameCount > functionCount) {
      return Fail<PeImage>(error, "bad export directory");
    }
    // Ordinals are 16-bit: a base that would carry them past 65535 wraps.
    if (functionCount != 0 && std::uint64_t{ordinalBase} + functionCount - 1 > 0xFFFF) {
      return Fail<PeImage>(error, "export ordinals past 65535 (base " + std::to_string(ordinalBase) + ")");
    }
    // Marks the function slots reached through a name, so that the second loop lists just the
    // others.
    std::vector<bool> named(functionCount, false);
    auto namesAt = p.Offset(names);
    auto ordinalsAt = p.Offset(nameOrdinals);
    for (std::uint32_t i = 0; i < nameCount && r.ok; ++i) {
      if (!namesAt || !ordinalsAt) {
        r.ok = false;
        break;
      }
      // The name table and the ordinal table run in parallel. The value read is an index into the
      // function table, without the base: index 2 with base 5 is exported as ordinal 7.
      const std::uint32_t index = r.Read<std::uint16_t>(*ordinalsAt + 2ull * i);
      if (index >= functionCount) {
        r.ok = false;
        break;
      }
      named[index] = true;
      image.exports.push_back({p.StringAt(r.Read<std::uint32_t>(*namesAt + 4ull * i)), ordinalBase + index});
    }
    auto functionsAt = p.Offset(functions);
    for (std::uint32_t i = 0; i < functionCount && r.ok && functionsAt; ++i) {
      // A zero address marks a gap in the ordinal range, not an export, and gets no entry.
      if (!named[i] && r.Read<std::uint32_t>(*functionsAt + 4ull * i) != 0) {
        image.exports.push_back({"", ordinalBase + i});
      }
    }
    if (!r.ok) return Fail<PeImage>(error, "bad export directory");
  }

  // Collects the DLL names of a descriptor array until one with a zero name field. An absent
  // directory counts as success with no names; 4096 descriptors without a terminator count as
  // malformed. The directory's size is tested for zero but does not bound the walk.
  auto readDllNames = [&](std::uint32_t index, std::uint32_t entrySize, std::uint32_t nameField,
                          std::vector<std::string>& out) {
    std::uint32_t dirSize = 0;
    const std::uint32_t rva = directory(index, &dirSize);
    if (!rva || !dirSize) return true;
    auto at = p.Offset(rva);
    if (!at) return false;
    for (std::uint32_t i = 0; i < 4096; ++i) {
      const std::uint64_t entry = *at + static_cast<std::uint64_t>(entrySize) * i;
      const std::uint32_t name = r.Read<std::uint32_t>(entry + nameField);
      if (!r.ok) return false;
      if (name == 0) return true;
      out.push_back(p.StringAt(name));
      if (!r.ok) return false;
    }
    return false;
  };
  if (!readDllNames(1, 20, 12, image.imports)) return Fail<PeImage>(error, "bad import directory");
  if (!readDllNames(13, 32, 4, image.delayImports)) return Fail<PeImage>(error, "bad delay-import directory");

  if (const std::uint32_t rva = directory(2, &size); rva && size) {
    auto base = p.Offset(rva);
    if (!base) return Fail<PeImage>(error, "resource directory outside the sections");
    ReadResources(p, *base, image);
    if (!r.ok) return Fail<PeImage>(error, "bad resource directory");
  }
  return image;
}

// Adds the file up as little-endian 16-bit words, leaving out the checksum field, then adds the
// file's length. Each carry out of the low 16 bits is added back in: 0xFFFF + 0x0002 = 0x10001
// becomes 0x0002. The last byte of an odd-sized file counts as a word with a zero high byte.
std::optional<std::uint32_t> PeChecksum(const Bytes& file) {
  const std::optional<PeLayout> layout = WalkPeHeaders(file, nullptr, PeHeaderChecks::kChecksum);
  if (!layout) return std::nullopt;
  const std::uint64_t checksumAt = layout->checksumAt;
  std::uint64_t sum = 0;
  for (std::uint64_t at = 0; at < file.size(); at += 2) {
    if (at >= checksumAt && at < checksumAt + 4) continue;
    sum += file[at] | (at + 1 < file.size() ? file[at + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file.size());
}

namespace {

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8OfUtf16(const std::vector<std::uint16_t>& units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // which is written below as F0 9F 98 80. The increment consumes the second half, so the loop
      // does not see it again as an unpaired surrogate.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      text.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      text.push_back(static_cast<char>(0xC0 | cp >> 6));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | cp >> 12));
      text.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | cp >> 18));
      text.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return text;
}

// One block of a version resource: a 6-byte header (its length, its value's
// length, its type: 1 for text), a NUL-terminated UTF-16 key, the value and
// the children, each starting on a 4-byte boundary, all within its length.
struct VersionBlock {
  std::string key;
  std::uint64_t valueAt = 0;
  std::uint32_t valueLength = 0;  // in bytes, or in UTF-16 units for text
  std::uint16_t type = 0;
  std::uint64_t childrenAt = 0;
  std::uint64_t end = 0;
};

// Reads the block at `at`, which must not lie beyond `limit`, or the subtraction in the length
// test would wrap. The minimum length of 6 also guarantees that VersionChildren moves forward with
// every block.
std::optional<VersionBlock> ReadVersionBlock(Reader& r, std::uint64_t at, std::uint64_t limit) {
  VersionBlock block;
  const std::uint32_t length = r.Read<std::uint16_t>(at);
  block.valueLength = r.Read<std::uint16_t>(at + 2);
  block.type = r.Read<std::uint16_t>(at + 4);
  if (!r.ok || length < 6 || length > limit - at) return std::nullopt;
  block.end = at + length;
  std::vector<std::uint16_t> key;
  std::uint64_t p = at + 6;
  for (;; p += 2) {
    // Tested before each unit, so a key without a terminator fails at the block's end instead of
    // running into its neighbour.
    if (p + 2 > block.end) return std::nullopt;
    const std::uint16_t unit = r.Read<std::uint16_t>(p);
    if (unit == 0) break;
    key.push_back(unit);
  }
  block.key = Utf8OfUtf16(key);
  const auto aligned = [](std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; };
  // Alignment counts from the start of the resource, not of the block. In the root block the
  // 15-character key ends at 36, its terminator at 38, and the value starts at 40; a 52-byte value
  // then puts the children at 92.
  block.valueAt = aligned(p + 2);
  const std::uint64_t valueBytes = block.type == 1 ? 2ull * block.valueLength : block.valueLength;
  if (block.valueAt > block.end || valueBytes > block.end - block.valueAt) {
    // An empty block may end before its padding.
    if (valueBytes != 0) return std::nullopt;
    block.valueAt = block.end;
  }
  // The last block may omit the padding after its value, so the aligned position is held to the
  // block's end, which leaves no children.
  block.childrenAt = std::min(aligned(block.valueAt + valueBytes), block.end);
  return block;
}

// The blocks inside `parent`, in order; nullopt when one is malformed.
std::optional<std::vector<VersionBlock>> VersionChildren(Reader& r, const VersionBlock& parent) {
  std::vector<VersionBlock> children;
  // A tail too short for a 6-byte header is taken as padding, not as a malformed block.
  for (std::uint64_t at = parent.childrenAt; at + 6 <= parent.end;) {
    auto child = ReadVersionBlock(r, at, parent.end);
    if (!child) return std::nullopt;
    at = (child->end + 3) & ~std::uint64_t{3};
    children.push_back(std::move(*child));
  }
  return children;
}

}  // namespace

// Searches the first string table alone and returns the first match. A missing name and an empty
// value both give "".
std::string PeVersionInfo::String(const std::string& name) const {
  if (stringTables.empty()) return "";
  for (const auto& [key, text] : stringTables.front().strings) {
    if (key == name) return text;
  }
  return "";
}

std::optional<PeVersionInfo> ReadVersionInfo(const Bytes& data, std::string* error) {
  Reader r(data);
  const auto bad = [&](const std::string& why) { return Fail<PeVersionInfo>(error, "bad version resource: " + why); };
  auto root = ReadVersionBlock(r, 0, data.size());
  if (!root || root->key != "VS_VERSION_INFO") return bad("no VS_VERSION_INFO block");
  PeVersionInfo info;
  constexpr std::uint32_t kFixedSize = 52, kSignature = 0xFEEF04BD;
  if (root->valueLength < kFixedSize || r.Read<std::uint32_t>(root->valueAt) != kSignature) {
    return bad("no fixed file information");
  }
  const std::uint64_t fixed = root->valueAt;
  const std::uint32_t words[4] = {r.Read<std::uint32_t>(fixed + 8), r.Read<std::uint32_t>(fixed + 12),
                                  r.Read<std::uint32_t>(fixed + 16), r.Read<std::uint32_t>(fixed + 20)};
  // Each 32-bit word packs two version parts, high half first: 0x000A0000 and 0x4A610001 give
  // 10.0.19041.1. Words 0 and 1 are the file version, 2 and 3 the product version.
  for (int i = 0; i < 2; ++i) {
    info.fileVersion[2 * i] = static_cast<std::uint16_t>(words[i] >> 16);
    info.fileVersion[2 * i + 1] = static_cast<std::uint16_t>(words[i]);
    info.productVersion[2 * i] = static_cast<std::uint16_t>(words[2 + i] >> 16);
    info.productVersion[2 * i + 1] = static_cast<std::uint16_t>(words[2 + i]);
  }
  info.fileFlags = r.Read<std::uint32_t>(fixed + 28);
  info.fileOs = r.Read<std::uint32_t>(fixed + 32);
  info.fileType = r.Read<std::uint32_t>(fixed + 36);

  auto sections = VersionChildren(r, *root);
  if (!sections) return bad("a malformed block");
  for (const VersionBlock& section : *sections) {
    // Done for sections of any name, so a malformed block fails the whole read even where its
    // contents would not be kept.
    auto tables = VersionChildren(r, section);
    if (!tables) return bad("a malformed block in " + section.key);
    for (const VersionBlock& table : *tables) {
      if (section.key == "StringFileInfo") {
        auto strings = VersionChildren(r, table);
        if (!strings) return bad("a malformed string in " + table.key);
        PeVersionStringTable out{table.key, {}};
        for (const VersionBlock& s : *strings) {
          std::vector<std::uint16_t> units;
          for (std::uint32_t i = 0; i < s.valueLength; ++i) {
            const std::uint16_t unit = r.Read<std::uint16_t>(s.valueAt + 2ull * i);
            if (unit == 0) break;
            units.push_back(unit);
          }
          out.strings.emplace_back(s.key, Utf8OfUtf16(units));
        }
        info.stringTables.push_back(std::move(out));
      } else if (section.key == "VarFileInfo" && table.key == "Translation") {
        // Takes whole 4-byte entries and ignores a remainder: 10 bytes give two translations.
        for (std::uint32_t i = 0; i + 4 <= table.valueLength; i += 4) {
          info.translations.push_back(r.Read<std::uint32_t>(table.valueAt + i));
        }
      }
    }
  }
  if (!r.ok) return bad("truncated");
  return info;
}

// ---------------------------------------------------------------------------
// ELF

Bytes SectionBytes(const Bytes& file, const ElfSection& section) {
  // The offset is tested first so that the subtraction cannot wrap; testing offset + size instead
  // could overflow with 64-bit fields and pass. A range outside the file gives an empty result,
  // just like an empty section.
  if (section.offset > file.size() || section.size > file.size() - section.offset) return {};
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(section.offset),
               file.begin() + static_cast<std::ptrdiff_t>(section.offset + section.size));
}

// Returns the first section of that name, or nullptr. The pointer goes into `sections` and lasts
// only as long as that vector is left unchanged.
const ElfSection* ElfImage::FindSection(const std::string& name) const {
  for (const ElfSection& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<ElfImage> ReadElf(const Bytes& file, std::string* error) {
  Reader r(file);
  if (r.Read<std::uint32_t>(0) != 0x464C457F) return Fail<ElfImage>(error, "no ELF header");
  if (r.Read<std::uint8_t>(4) != 2 || r.Read<std::uint8_t>(5) != 1) {
    return Fail<ElfImage>(error, "not a 64-bit little-endian ELF file");
  }
  ElfImage image;
  image.type = r.Read<std::uint16_t>(16);
  image.machine = r.Read<std::uint16_t>(18);
  const std::uint64_t shoff = r.Read<std::uint64_t>(0x28);
  const std::uint32_t shentsize = r.Read<std::uint16_t>(0x3A);
  const std::uint32_t shnum = r.Read<std::uint16_t>(0x3C);
  const std::uint32_t shstrndx = r.Read<std::uint16_t>(0x3E);
  // Separates a table cut off by the file's end from one whose fields are inconsistent, which the
  // next test reports. The product is formed in 64 bits, where two 16-bit values cannot overflow.
  if (r.ok && shentsize >= 64 && !r.Has(shoff, static_cast<std::uint64_t>(shentsize) * shnum)) {
    return Fail<ElfImage>(error, "truncated: the section table ends past the file's " + std::to_string(file.size()) +
                                     " bytes");
  }
  if (!r.ok || (shnum && shentsize < 64) || (shnum && shstrndx >= shnum) ||
      !r.Has(shoff, static_cast<std::uint64_t>(shentsize) * shnum)) {
    return Fail<ElfImage>(error, "bad ELF section table");
  }

  struct Header {
    std::uint32_t name, type, link;
    std::uint64_t offset, size, entsize;
  };
  std::vector<Header> headers;
  for (std::uint32_t i = 0; i < shnum; ++i) {
    // Steps by the file's own entry size, which may exceed the 64 bytes that are read from each
    // header.
    const std::uint64_t h = shoff + static_cast<std::uint64_t>(shentsize) * i;
    headers.push_back({r.Read<std::uint32_t>(h), r.Read<std::uint32_t>(h + 4), r.Read<std::uint32_t>(h + 40),
                       r.Read<std::uint64_t>(h + 24), r.Read<std::uint64_t>(h + 32),
                       r.Read<std::uint64_t>(h + 56)});
  }
  constexpr std::uint32_t kNoBits = 8, kDynSym = 11, kDynamic = 6;
  // Looks a string up in a string table given by section index. Both arguments come from the file,
  // so the index is checked against the headers and the offset against that section's size; a miss
  // clears `r.ok`, which ends the loops below.
  auto stringIn = [&](std::uint32_t section, std::uint64_t offset) -> std::string {
    if (section >= headers.size() || offset >= headers[section].size) {
      r.ok = false;
      return {};
    }
    return r.String(headers[section].offset + offset);
  };

  for (std::uint32_t i = 0; i < shnum && r.ok; ++i) {
    const Header& h = headers[i];
    ElfSection section{stringIn(shstrndx, h.name), h.type, 0, 0};
    // A no-bits section takes up memory but no file bytes, and entry 0 is reserved. Both keep
    // offset and size 0, so SectionBytes returns nothing for them.
    if (h.type != kNoBits && i != 0) {
      if (!r.Has(h.offset, h.size)) r.ok = false;
      section.offset = h.offset;
      section.size = h.size;
    }
    image.sections.push_back(std::move(section));

    // The minimum entry size covers the fields read below and keeps the division from being by
    // zero. Symbol 0 is the reserved null entry, so the count starts at 1.
    if (h.type == kDynSym && h.entsize >= 24) {
      for (std::uint64_t s = 1; s < h.size / h.entsize && r.ok; ++s) {
        const std::uint64_t sym = h.offset + s * h.entsize;
        const std::uint32_t name = r.Read<std::uint32_t>(sym);
        // Binding is the high nibble of the info byte: 0x12 is a global (1) and 0xA1 a unique
        // symbol (10).
        const std::uint8_t bind = r.Read<std::uint8_t>(sym + 4) >> 4;
        const std::uint8_t visibility = r.Read<std::uint8_t>(sym + 5) & 3;
        const std::uint16_t shndx = r.Read<std::uint16_t>(sym + 6);
        // Section index 0 marks a symbol this file needs but does not define. Of the visibilities,
        // default (0) and protected (3) can be seen from other modules; internal and hidden
        // cannot.
        if (shndx == 0 || (visibility != 0 && visibility != 3)) continue;
        if (bind == 1 || bind == 2) image.exports.push_back(stringIn(h.link, name));
        if (bind == 10) image.uniqueSymbols.push_back(stringIn(h.link, name));
      }
    }
    if (h.type == kDynamic) {
      for (std::uint64_t at = h.offset; at + 16 <= h.offset + h.size && r.ok; at += 16) {
        const std::uint64_t tag = r.Read<std::uint64_t>(at);
        if (tag == 0) break;
        // Tag 1 names a needed library; its value is an offset into the string table that this
        // section links to, not an address.
        if (tag == 1) image.needed.push_back(stringIn(h.link, r.Read<std::uint64_t>(at + 8)));
      }
    }
  }
  if (!r.ok) return Fail<ElfImage>(error, "truncated or malformed ELF file");
  return image;
}

}  // namespace binimage
