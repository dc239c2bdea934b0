// The built module's export and import tables, read from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "binimage/binimage.h"
#include "interfaces/icodec_iterator.h"
#include "tests/support/module_session.h"

namespace {

[[maybe_unused]] std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::uint32_t U16(const binimage::Bytes& b, std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8); }
std::uint32_t U32(const binimage::Bytes& b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

#if defined(_WIN32)
// Where a PE32 file's headers stand: its COFF header and the optional header
// behind it.
struct PeHeaders {
  std::size_t coff;
  std::size_t optional;
  explicit PeHeaders(const binimage::Bytes& b) : coff(U32(b, 0x3C) + 4), optional(coff + 20) {}
};

// The file offset of data directory `index` (0 exports, 2 resources); 0 when
// no section holds it.
std::size_t DataDirectoryAt(const binimage::Bytes& b, int index) {
  const PeHeaders pe(b);
  const std::uint32_t target = U32(b, pe.optional + 96 + 8 * index);
  for (std::uint32_t i = 0, sections = U16(b, pe.coff + 2); i < sections; ++i) {
    const std::size_t s = pe.optional + U16(b, pe.coff + 16) + 40 * i;
    const std::uint32_t rva = U32(b, s + 12), size = U32(b, s + 8), raw = U32(b, s + 20);
    if (target >= rva && target < rva + size) return raw + (target - rva);
  }
  return 0;
}
#endif

TEST(BinaryTables, OnlyTheEntryPointIsExportedAndOnlyTheSystemImported) {
  std::string error;
  auto bytes = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  ASSERT_TRUE(bytes) << error;
#if defined(_WIN32)
  auto image = binimage::ReadPe(*bytes, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->machine, 0x14C);
  EXPECT_TRUE(image->isDll);
  EXPECT_FALSE(image->isPe32Plus);
  ASSERT_EQ(image->exports.size(), 1u);
  EXPECT_EQ(image->exports[0].name, brisa::kEntryPointName);  // the name the host looks up
  EXPECT_EQ(image->exports[0].ordinal, 1u);
  std::set<std::string> imports;
  for (const std::string& dll : image->imports) imports.insert(Lower(dll));
  // No runtime: nothing that keeps a TLS index or heap blocks past an unload.
  EXPECT_EQ(imports, std::set<std::string>{"kernel32.dll"});
  EXPECT_TRUE(image->delayImports.empty());
  EXPECT_FALSE(image->hasTlsDirectory) << "TLS callbacks run on every thread the host starts and ends";
  // The module's own exception frames need handlers the loader accepts.
  EXPECT_EQ(image->dllCharacteristics & 0x400, 0) << "IMAGE_DLLCHARACTERISTICS_NO_SEH";
#else
  auto image = binimage::ReadElf(*bytes, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->machine, 62);
  EXPECT_EQ(image->type, 3);
  EXPECT_EQ(image->exports, std::vector<std::string>{brisa::kEntryPointName});
  EXPECT_TRUE(image->uniqueSymbols.empty()) << "a GNU unique symbol keeps the module loaded";
  const std::set<std::string> allowed{"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"};
  for (const std::string& needed : image->needed) {
#if defined(BRISA_SANITIZER)
    // A sanitized build links the sanitizer's runtime in as well.
    if (needed.rfind("libasan", 0) == 0 || needed.rfind("libubsan", 0) == 0 || needed.rfind("libtsan", 0) == 0) continue;
#endif
    EXPECT_TRUE(allowed.count(needed)) << needed;
  }
#endif
}

// What is no module file is refused with a reason before anything is read:
// a folder, a file larger than a module may be, and natively a FIFO, which is
// never opened.
TEST(BinaryTables, ReaderRefusesWhatIsNoModuleFile) {
  const auto folder = testing_support::TempPath("brisa-folder.qca");
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::filesystem::path, std::string>> cases = {{folder, "not a regular file"}};
  const auto large = testing_support::TempPath("brisa-large.qca");
  std::ofstream(large, std::ios::binary) << "MZ";
  std::filesystem::resize_file(large, binimage::kMaxModuleFileBytes + 1);
  cases.emplace_back(large, "a module has at most 16 MiB");
#if !defined(_WIN32)
  const auto fifo = testing_support::TempPath("brisa-fifo.qca");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.emplace_back(fifo, "not a regular file");
#endif
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    std::string error;
    EXPECT_FALSE(binimage::ReadFileBytes(path, &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  std::filesystem::remove(large);
#if !defined(_WIN32)
  std::filesystem::remove(fifo);
#endif
}

#if defined(_WIN32)
// The module's own export directory, its ordinal base set to 0xFFFFFFFF: the
// one ordinal would wrap to 0.
TEST(BinaryTables, ReaderRefusesExportOrdinalsPast16Bits) {
  std::string error;
  auto bytes = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  ASSERT_TRUE(bytes) << error;
  binimage::Bytes& b = *bytes;
  const std::size_t exportAt = DataDirectoryAt(b, 0);
  ASSERT_NE(exportAt, 0u);
  for (int i = 0; i < 4; ++i) b[exportAt + 16 + i] = 0xFF;
  error.clear();
  EXPECT_FALSE(binimage::ReadPe(b, &error));
  EXPECT_NE(error.find("export ordinals past 65535"), std::string::npos) << error;
}

// The module's resource directory with its first entry pointing back to the
// directory itself: each directory is visited once, so the walk ends.
TEST(BinaryTables, ReaderRefusesAResourceDirectoryThatLoops) {
  std::string error;
  auto bytes = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  ASSERT_TRUE(bytes) << error;
  binimage::Bytes& b = *bytes;
  const std::size_t rootAt = DataDirectoryAt(b, 2);
  ASSERT_NE(rootAt, 0u);
  const std::size_t firstTarget = rootAt + 16 + 4;
  b[firstTarget] = b[firstTarget + 1] = b[firstTarget + 2] = 0, b[firstTarget + 3] = 0x80;
  error.clear();
  EXPECT_FALSE(binimage::ReadPe(b, &error));
  EXPECT_NE(error.find("bad resource directory"), std::string::npos) << error;
}
#endif

// A hand-made ELF file of `count` sections that each cover the whole file:
// the reader points into the file instead of copying each one.
binimage::Bytes ElfOfOverlappingSections(std::uint32_t count) {
  const std::uint64_t tableAt = 64;
  binimage::Bytes b(tableAt + 64ull * count + 16, 0);
  auto put = [&](std::uint64_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0x464C457F, 4);
  b[4] = 2, b[5] = 1, b[6] = 1;  // 64-bit, little-endian, version 1
  put(16, 3, 2), put(18, 62, 2);   // a shared object for x86-64
  put(0x28, tableAt, 8), put(0x3A, 64, 2), put(0x3C, count, 2), put(0x3E, 1, 2);
  const std::uint64_t names = b.size() - 16;  // "\0.x\0", the section-name table
  b[names + 1] = '.', b[names + 2] = 'x';
  for (std::uint32_t i = 1; i < count; ++i) {
    const std::uint64_t h = tableAt + 64ull * i;
    put(h, 1, 4), put(h + 4, i == 1 ? 3 : 1, 4);  // named ".x"; section 1 is the string table
    put(h + 24, i == 1 ? names : 0, 8), put(h + 32, i == 1 ? 16 : b.size(), 8);
  }
  return b;
}

TEST(BinaryTables, ElfSectionsStayInTheFile) {
  const binimage::Bytes file = ElfOfOverlappingSections(4000);
  std::string error;
  auto image = binimage::ReadElf(file, &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->sections.size(), 4000u);
  const binimage::ElfSection* section = image->FindSection(".x");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(binimage::SectionBytes(file, image->sections[2]).size(), file.size());
}

// The built module with one field of its headers or tables set to something
// hostile, field by field: the reader answers each with an image or an error
// (under the sanitizers, without reading out of bounds), never a crash.
TEST(BinaryTables, CorruptionTable) {
  std::string error;
  auto original = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  ASSERT_TRUE(original) << error;
  const binimage::Bytes& file = *original;
  struct Field {
    std::string what;
    std::size_t at;
    int bytes;
  };
  std::vector<Field> fields;
#if defined(_WIN32)
  const PeHeaders pe(file);
  const std::size_t coff = pe.coff, optional = pe.optional;
  fields = {{"e_lfanew", 0x3C, 4}, {"section count", coff + 2, 2}, {"optional header size", coff + 16, 2},
            {"directory count", optional + 92, 4}};
  for (int d = 0; d < 16; ++d) {
    fields.push_back({"directory " + std::to_string(d) + " address", optional + 96 + 8u * d, 4});
    fields.push_back({"directory " + std::to_string(d) + " size", optional + 100 + 8u * d, 4});
  }
  const std::size_t table = optional + U16(file, coff + 16);
  for (std::uint32_t i = 0; i < U16(file, coff + 2); ++i) {
    for (const auto& [name, offset] : {std::pair<const char*, int>{"size", 8}, {"address", 12}, {"raw size", 16},
                                       {"raw offset", 20}}) {
      fields.push_back({"section " + std::to_string(i) + " " + name, table + 40 * i + offset, 4});
    }
  }
#else
  const std::size_t headers = U32(file, 0x28);
  fields = {{"section table offset", 0x28, 8}, {"section header size", 0x3A, 2}, {"section count", 0x3C, 2},
            {"name table index", 0x3E, 2}};
  for (std::uint32_t i = 1; i < U16(file, 0x3C); ++i) {
    for (const auto& [name, offset, bytes] :
         {std::tuple<const char*, int, int>{"name", 0, 4}, {"type", 4, 4}, {"offset", 24, 8}, {"size", 32, 8},
          {"link", 40, 4}, {"entry size", 56, 8}}) {
      fields.push_back({"section " + std::to_string(i) + " " + name, headers + 64 * i + offset, bytes});
    }
  }
#endif
  ASSERT_GT(fields.size(), 36u);
  for (const Field& field : fields) {
    for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}, std::uint64_t{0x7FFFFFF0}}) {
      SCOPED_TRACE(field.what + " = " + std::to_string(value));
      binimage::Bytes bytes = file;
      for (int i = 0; i < field.bytes; ++i) bytes[field.at + i] = static_cast<std::uint8_t>(value >> (8 * i));
      error.clear();
#if defined(_WIN32)
      const bool read = binimage::ReadPe(bytes, &error).has_value();
#else
      const bool read = binimage::ReadElf(bytes, &error).has_value();
#endif
      EXPECT_TRUE(read || !error.empty());
    }
  }
}

TEST(BinaryTables, ReaderRefusesTruncatedFiles) {
  std::string error;
  auto bytes = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  ASSERT_TRUE(bytes) << error;
  // Cuts through the headers and the tables they point to.
  for (std::size_t size : {0, 3, 64, 512}) {
    binimage::Bytes cut(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(size));
    error.clear();
#if defined(_WIN32)
    EXPECT_FALSE(binimage::ReadPe(cut, &error)) << size;
#else
    EXPECT_FALSE(binimage::ReadElf(cut, &error)) << size;
#endif
    EXPECT_FALSE(error.empty()) << size;
  }
}

}  // namespace
