/*
 * Collects from a module's raw bytes the facts that show how it was hardened, and leaves their
 * judgement to the caller. There is one entry point for PE and one for ELF, and they share no
 * state. Each first runs the general parser from binimage.h, then goes back to the same bytes with
 * its own Reader for the tables that parser does not report. A table that is absent leaves its
 * defaults in the result, while a malformed one mostly ends the scan with nullopt and an error.
 */
#include "binimage/hardening_scan.h"

#include "binimage/reader.h"

namespace binimage {

namespace {

// A module has a few dozen debug entries at most.
constexpr std::uint32_t kMaxDebugEntries = 64;

}  // namespace

// Headers come first, since both the import reader and the directory lookups below need the
// layout. After that each data directory is handled on its own, so their order does not matter.
std::optional<PeHardening> ReadPeHardening(const Bytes& file, std::string* error) {
  std::optional<PeLayout> layout = ReadPeLayout(file, error);
  if (!layout) return std::nullopt;
  std::optional<PeImage> image = ReadPe(file, *layout, error);
  if (!image) return std::nullopt;
  Reader r(file);
  PeHardening h;
  // Moved only after ReadPe has used it; from here on `l` and the lambdas refer to the copy inside
  // `h`.
  h.layout = std::move(*layout);
  const PeLayout& l = h.layout;
  h.characteristics = l.characteristics;
  h.dllCharacteristics = l.dllCharacteristics;
  h.hasTlsDirectory = image->hasTlsDirectory;
  h.imports = std::move(image->imports);
  h.delayImports = std::move(image->delayImports);
  h.checkSum = l.checkSum;
  h.timeDateStamp = l.timeDateStamp;
  h.sizeOfImage = l.sizeOfImage;
  // Yields address and size, or {0, 0} when the optional header has no such directory, so callers
  // treat missing and empty alike.
  const auto directory = [&](std::uint32_t index) -> std::pair<std::uint32_t, std::uint32_t> {
    const std::optional<std::uint64_t> at = l.DirectoryAt(index);
    if (!at) return {0, 0};
    return {r.Read<std::uint32_t>(*at), r.Read<std::uint32_t>(*at + 4)};
  };
  const std::uint64_t pointerSize = l.pe32Plus ? 8 : 4;
  const auto readPointer = [&](std::uint64_t at) -> std::uint64_t {
    return l.pe32Plus ? r.Read<std::uint64_t>(at) : r.Read<std::uint32_t>(at);
  };

  // Base relocations: blocks of a page RVA, the block's size and 16-bit entries.
  if (const auto [rva, size] = directory(5); rva && size) {
    const std::optional<std::uint64_t> at = l.Offset(rva);
    if (!at || !r.Has(*at, size)) return Fail<PeHardening>(error, "relocation directory outside the sections");
    h.relocationBlocksSize = size;
    // A block of 12 bytes has an 8-byte header and two entries; if the second is padding of type
    // 0, the count rises by 1.
    for (std::uint64_t block = *at; block + 8 <= *at + size;) {
      const std::uint32_t blockSize = r.Read<std::uint32_t>(block + 4);
      // A size below 8 could keep the loop from advancing. The subtraction cannot wrap, because
      // the loop condition leaves at least 8 bytes.
      if (blockSize < 8 || blockSize > *at + size - block) return Fail<PeHardening>(error, "bad relocation block");
      for (std::uint64_t e = block + 8; e + 2 <= block + blockSize; e += 2) {
        // The top four bits of an entry are its type, the low twelve its offset in the page.
        if (r.Read<std::uint16_t>(e) >> 12 != 0) ++h.relocationCount;
      }
      block += blockSize;
    }
  }

  // The load configuration: its fields by the offsets of the 32-bit and the
  // 64-bit layouts, each only where the structure's Size reaches.
  if (const auto [rva, size] = directory(10); rva && size) {
    const std::optional<std::uint64_t> at = l.Offset(rva);
    if (!at) return Fail<PeHardening>(error, "load configuration outside the sections");
    PeLoadConfig c;
    c.directorySize = size;
    c.size = r.Read<std::uint32_t>(*at);
    // The structure's own Size, not the directory's, bounds every field below, so that many bytes
    // must be in the file.
    if (!r.ok || !r.Has(*at, c.size)) return Fail<PeHardening>(error, "load configuration past the end of the file");
    const auto field = [&](std::uint64_t offset32, std::uint64_t offset64) -> std::optional<std::uint64_t> {
      const std::uint64_t offset = l.pe32Plus ? offset64 : offset32;
      // The whole field must fit: a 32-bit structure of 0x48 bytes still has the handler count at
      // 0x44, but no guard table at 0x50.
      if (offset + pointerSize > c.size) return std::nullopt;
      return readPointer(*at + offset);
    };
    c.securityCookie = field(0x3C, 0x58);
    if (!l.pe32Plus) {
      // The 64-bit offset 0 is a filler that is never used inside this branch.
      c.seHandlerTable = field(0x40, 0);
      c.seHandlerCount = field(0x44, 0);
    }
    c.guardCFFunctionTable = field(0x50, 0x80);
    c.guardCFFunctionCount = field(0x54, 0x88);
    // The flags are four bytes wide in both layouts, so `field`, which reads a pointer, does not
    // suit them.
    const std::uint64_t flagsAt = l.pe32Plus ? 0x90 : 0x58;
    if (flagsAt + 4 <= c.size) c.guardFlags = r.Read<std::uint32_t>(*at + flagsAt);
    // Turns the VA into an RVA: base 0x10000000 and cookie 0x10003000 give 0x3000. The two bounds
    // keep the subtraction from wrapping and the cast from losing bits. A cookie without bytes in
    // the file is no error; its value just stays absent.
    if (c.securityCookie && *c.securityCookie >= l.imageBase && *c.securityCookie - l.imageBase < 0xFFFFFFFFull) {
      const auto cookieRva = static_cast<std::uint32_t>(*c.securityCookie - l.imageBase);
      if (const std::optional<std::uint64_t> cookieAt = l.Offset(cookieRva); cookieAt && r.Has(*cookieAt, pointerSize)) {
        c.cookieValue = readPointer(*cookieAt);
      }
    }
    h.loadConfig = c;
  }

  // The debug directory: 28-byte entries; a CodeView RSDS record holds the
  // debug file's GUID and age, then its name.
  if (const auto [rva, size] = directory(6); rva && size) {
    const std::optional<std::uint64_t> at = l.Offset(rva);
    // Bytes after the last whole entry are ignored: a size of 60 gives two entries.
    if (!at || size / 28 > kMaxDebugEntries) return Fail<PeHardening>(error, "bad debug directory");
    for (std::uint32_t i = 0; i < size / 28 && r.ok; ++i) {
      const std::uint64_t entry = *at + 28ull * i;
      PeDebugEntry d;
      d.type = r.Read<std::uint32_t>(entry + 12);
      d.size = r.Read<std::uint32_t>(entry + 16);
      // Already a file offset, so it does not go through Offset.
      const std::uint32_t rawAt = r.Read<std::uint32_t>(entry + 24);
      // The signature, GUID and age take 4 + 16 + 4 = 24 bytes; requiring more leaves a positive
      // length for the name.
      if (d.type == 2 && d.size > 24 && r.Read<std::uint32_t>(rawAt) == 0x53445352) {
        for (std::size_t b = 0; b < d.guid.size(); ++b) d.guid[b] = r.Read<std::uint8_t>(rawAt + 4 + b);
        d.age = r.Read<std::uint32_t>(rawAt + 20);
        d.pdbName = r.String(rawAt + 24, d.size - 24);
      }
      h.debugEntries.push_back(std::move(d));
    }
  }

  // The certificate table, which the loader does not map: a file offset.
  if (const auto [offset, size] = directory(4); offset && size) {
    PeCertificateTable t;
    t.offset = offset;
    t.size = size;
    const std::uint32_t length = r.Read<std::uint32_t>(offset);
    t.certificateType = r.Read<std::uint16_t>(offset + 6);
    // The length counts its own 8-byte header, so a smaller one would make the subtraction below
    // wrap.
    if (!r.ok || length < 8 || length > size || !r.Has(offset, size)) {
      return Fail<PeHardening>(error, "certificate table past the end of the file");
    }
    t.signedData = r.Slice(offset + 8, length - 8);
    h.certificates = std::move(t);
  }
  // Catches the failed reads that were not checked where they happened.
  if (!r.ok) return Fail<PeHardening>(error, "truncated PE file");
  return h;
}

// ---------------------------------------------------------------------------
// ELF

std::optional<ElfHardening> ReadElfHardening(const Bytes& file, std::string* error) {
  // ReadElf accepts 64-bit little-endian files only, which is what makes the fixed offsets below
  // valid.
  std::optional<ElfImage> image = ReadElf(file, error);
  if (!image) return std::nullopt;
  Reader r(file);
  ElfHardening h;
  h.type = image->type;
  h.needed = image->needed;
  const std::uint64_t phoff = r.Read<std::uint64_t>(0x20);
  const std::uint32_t phentsize = r.Read<std::uint16_t>(0x36);
  const std::uint32_t phnum = r.Read<std::uint16_t>(0x38);
  // Entries may be larger than the 56 bytes of the standard header, hence the stride of
  // `phentsize` below; with no entries their size is irrelevant.
  if (!r.ok || (phnum && phentsize < 56) || !r.Has(phoff, static_cast<std::uint64_t>(phentsize) * phnum)) {
    return Fail<ElfHardening>(error, "bad ELF program header table");
  }
  constexpr std::uint32_t kLoad = 1, kDynamic = 2, kInterp = 3, kGnuStack = 0x6474E551, kGnuRelro = 0x6474E552;
  constexpr std::uint32_t kExecute = 1, kWrite = 2;
  std::uint64_t dynamicAt = 0, dynamicSize = 0;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::uint64_t p = phoff + static_cast<std::uint64_t>(phentsize) * i;
    const std::uint32_t type = r.Read<std::uint32_t>(p);
    const std::uint32_t flags = r.Read<std::uint32_t>(p + 4);
    if (type == kLoad && (flags & kExecute) && (flags & kWrite)) h.writableAndExecutableSegment = true;
    if (type == kGnuStack) {
      h.hasStackHeader = true;
      // False also when there is no such header, so read it together with `hasStackHeader`.
      h.executableStack = (flags & kExecute) != 0;
    }
    if (type == kGnuRelro) h.hasRelro = true;
    if (type == kInterp) h.hasInterpreter = true;
    if (type == kDynamic) {
      // The segment's file offset and its size in the file, not its address in memory.
      dynamicAt = r.Read<std::uint64_t>(p + 8);
      dynamicSize = r.Read<std::uint64_t>(p + 32);
    }
  }
  // The dynamic section's string table is the section .dynstr.
  const ElfSection* strings = image->FindSection(".dynstr");
  const auto dynamicString = [&](std::uint64_t offset) -> std::string {
    if (!strings || offset >= strings->size) return {};
    return r.String(strings->offset + offset);
  };
  constexpr std::uint64_t kRpath = 15, kTextRel = 22, kBindNow = 24, kRunpath = 29, kFlags = 30, kFlags1 = 0x6FFFFFFB;
  // Without a dynamic segment inside the file, the flags and paths keep their defaults.
  if (dynamicSize && r.Has(dynamicAt, dynamicSize)) {
    for (std::uint64_t at = dynamicAt; at + 16 <= dynamicAt + dynamicSize && r.ok; at += 16) {
      const std::uint64_t tag = r.Read<std::uint64_t>(at);
      const std::uint64_t value = r.Read<std::uint64_t>(at + 8);
      // DT_NULL ends the table, even if the segment has room for more entries.
      if (tag == 0) break;
      if (tag == kBindNow) h.bindNow = true;
      if (tag == kTextRel) h.textRelocations = true;
      if (tag == kFlags) {
        if (value & 0x8) h.bindNow = true;          // DF_BIND_NOW
        if (value & 0x4) h.textRelocations = true;  // DF_TEXTREL
      }
      if (tag == kFlags1) {
        if (value & 0x1) h.bindNow = true;           // DF_1_NOW
        if (value & 0x08000000) h.pieFlag = true;    // DF_1_PIE
      }
      // An offset outside .dynstr adds an empty string, so the list still shows that the tag is
      // present.
      if (tag == kRpath || tag == kRunpath) h.rpaths.push_back(dynamicString(value));
    }
  }
  // The undefined dynamic symbols: what the stack protector and FORTIFY
  // leave behind are calls to __stack_chk_fail and the *_chk functions.
  if (const ElfSection* dynsym = image->FindSection(".dynsym"); dynsym && strings) {
    // Symbol 0 is the reserved null entry: a section of 72 bytes has two symbols to look at.
    for (std::uint64_t at = dynsym->offset + 24; at + 24 <= dynsym->offset + dynsym->size && r.ok; at += 24) {
      if (r.Read<std::uint16_t>(at + 6) != 0) continue;  // defined here
      std::string name = dynamicString(r.Read<std::uint32_t>(at));
      if (!name.empty()) h.undefinedSymbols.push_back(std::move(name));
    }
  }
  if (!r.ok) return Fail<ElfHardening>(error, "truncated or malformed ELF file");
  return h;
}

}  // namespace binimage
