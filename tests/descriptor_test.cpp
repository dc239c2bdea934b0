// The descriptor and version resources, read back from the built module.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "binimage/binimage.h"
#include "interfaces/descriptor_layout.h"
#include "tests/support/module_session.h"

#if defined(_WIN32)
#include <windows.h>
#include <imagehlp.h>
#endif

namespace {

using binimage::Bytes;
namespace layout = brisa::descriptor;

// The expected bytes, from tests/data/descriptor.hex beside the program.
Bytes ExpectedDescriptor() {
  std::ifstream in(devhost::ProgramFolder() / "descriptor.hex");
  EXPECT_TRUE(in) << "descriptor.hex is missing";
  Bytes bytes;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string pair;
    while (words >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

Bytes ModuleFile() {
  std::string error;
  auto bytes = binimage::ReadFileBytes(testing_support::ModulePath(), &error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(Bytes{});
}

// The descriptor as the file carries it, read without loading the module.
Bytes DescriptorFromFile() {
  std::string error;
#if defined(_WIN32)
  auto image = binimage::ReadPe(ModuleFile(), &error);
  EXPECT_TRUE(image) << error;
  if (!image) return {};
  for (const auto& r : image->resources) {
    if (r.type == layout::kResourceType && r.id == layout::kResourceId && r.language == layout::kResourceLanguage) {
      return r.data;
    }
  }
  ADD_FAILURE() << "no descriptor resource";
  return {};
#else
  const Bytes file = ModuleFile();
  auto image = binimage::ReadElf(file, &error);
  EXPECT_TRUE(image) << error;
  const binimage::ElfSection* section = image ? image->FindSection(layout::kElfSection) : nullptr;
  EXPECT_NE(section, nullptr) << "no .dscr section";
  return section ? binimage::SectionBytes(file, *section) : Bytes{};
#endif
}

std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::string Code(std::uint32_t code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// The golden bytes also hold the constants the descriptor is built from (the
// kind code, the format family, the entry point's name) to the contract's
// literals.
TEST(Descriptor, FileCarriesTheExactBytes) {
  const Bytes expected = ExpectedDescriptor();
  ASSERT_EQ(expected.size(), layout::kSize);
  EXPECT_EQ(DescriptorFromFile(), expected);
}

TEST(Descriptor, LayoutHoldsItsInvariantsAndNamesTheOneExport) {
  const Bytes d = DescriptorFromFile();
  ASSERT_EQ(d.size(), layout::kSize);
  EXPECT_EQ(d[0] | d[1] << 8, 1);
  EXPECT_EQ(U32(d, 2), 0u);
  ASSERT_EQ(U32(d, 6), layout::kPropertyCount);
  std::size_t at = layout::kHeaderSize;
  std::string entryPoint;
  for (const std::string key : layout::kKeys) {
    SCOPED_TRACE(key);
    ASSERT_LE(at + 16, d.size());
    EXPECT_EQ(Code(U32(d, at)), layout::kVendor);
    EXPECT_EQ(Code(U32(d, at + 4)), key);
    EXPECT_EQ(U32(d, at + 8), 0u);
    const std::uint32_t length = U32(d, at + 12);
    EXPECT_EQ(length % 4, 0u);
    ASSERT_LE(at + 16 + length, d.size());
    if (key == "wx86") entryPoint = reinterpret_cast<const char*>(&d[at + 16]);
    at += 16 + length;  // the next property follows directly
  }
  EXPECT_EQ(at, d.size());

  std::string error;
#if defined(_WIN32)
  auto image = binimage::ReadPe(ModuleFile(), &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->exports.size(), 1u);
  EXPECT_EQ(image->exports[0].name, entryPoint);
#else
  auto image = binimage::ReadElf(ModuleFile(), &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->exports, std::vector<std::string>{entryPoint});
#endif
}

#if defined(_WIN32)
// The loader's own reading of the resources, with the module as a data file.
TEST(Resources, WindowsReadsTheDescriptorAndTheVersion) {
  const std::wstring path = testing_support::ModulePath().wstring();
  HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  HRSRC found = FindResourceExW(data, L"DSCR", MAKEINTRESOURCEW(layout::kResourceId),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(data, found);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(data, found)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes, bytes + size), ExpectedDescriptor());
  EXPECT_NE(FindResourceExW(data, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
            nullptr)
      << "the version resource is id 1, language 1033";
  FreeLibrary(data);

  DWORD handle = 0;
  const DWORD infoSize = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(infoSize, 0u);
  std::vector<std::uint8_t> info(infoSize);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, infoSize, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00004352u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00004352u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x4u);
  EXPECT_EQ(fixed->dwFileType, 0x2u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);
  WORD* translation = nullptr;
  UINT translationSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &translationSize));
  ASSERT_EQ(translationSize, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);
}

// The version resource as qca-inspect reads it, string by string against the
// loader's own reading, with the values given in one place: project() and
// the build's time (cmake/reproducible.cmake).
TEST(Resources, OurReaderReadsTheVersionResourceAsWindowsDoes) {
  std::string error;
  const auto image = binimage::ReadPe(ModuleFile(), &error);
  ASSERT_TRUE(image) << error;
  const auto resource = std::find_if(image->resources.begin(), image->resources.end(), [](const auto& r) {
    return r.type == "#16" && r.id == 1 && r.language == 1033;
  });
  ASSERT_NE(resource, image->resources.end());
  const auto info = binimage::ReadVersionInfo(resource->data, &error);
  ASSERT_TRUE(info) << error;

  const std::uint16_t version[4] = {BRISA_VERSION_PARTS};
  EXPECT_TRUE(std::equal(std::begin(version), std::end(version), info->fileVersion));
  EXPECT_TRUE(std::equal(std::begin(version), std::end(version), info->productVersion));
  EXPECT_EQ(info->fileOs, 0x4u);
  EXPECT_EQ(info->fileType, 0x2u);
  EXPECT_EQ(info->fileFlags, 0u);
  EXPECT_EQ(info->translations, std::vector<std::uint32_t>{1252u << 16 | 0x0409});
  ASSERT_EQ(info->stringTables.size(), 1u);
  EXPECT_EQ(info->stringTables[0].key, "040904E4");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", "BrisACodec project"},
      {"FileDescription", "BrisACodec: RealMedia audio codec information plug-in"},
      {"FileVersion", BRISA_VERSION},
      {"InternalName", "BrisACodec"},
      {"LegalCopyright", "Copyright (C) " BRISA_BUILD_YEAR " BrisACodec project"},
      {"OriginalFilename", "BrisACodec.qca"},
      {"ProductName", "BrisACodec"},
      {"ProductVersion", BRISA_VERSION},
  };
  EXPECT_EQ(info->stringTables[0].strings, expected);

  const std::wstring path = testing_support::ModulePath().wstring();
  DWORD handle = 0;
  std::vector<std::uint8_t> block(GetFileVersionInfoSizeW(path.c_str(), &handle));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  for (const auto& [name, text] : expected) {
    SCOPED_TRACE(name);
    const std::wstring query = L"\\StringFileInfo\\040904E4\\" + std::wstring(name.begin(), name.end());
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), std::wstring(text.begin(), text.end()));
  }
}

// What an administrator expects of a released DLL's header: the build's
// time, not the clock's, in the COFF header (lld writes none into the export
// directory); a checksum that is right, by our count and by imagehlp's; no
// COFF symbols and no string table, so that the file ends with its last
// section, a multiple of 8 bytes long.
TEST(PeHeader, TimeStampsAreTheBuildsAndTheChecksumIsRight) {
  const Bytes file = ModuleFile();
  std::string error;
  const auto image = binimage::ReadPe(file, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->timeDateStamp, std::uint32_t{BRISA_SOURCE_DATE_EPOCH});
  EXPECT_EQ(image->exportTimeDateStamp, 0u);
  EXPECT_EQ(image->symbolCount, 0u);
  EXPECT_EQ(image->symbolTableOffset, 0u);
  EXPECT_EQ(file.size() % 8, 0u) << "padded";

  EXPECT_NE(image->checkSum, 0u);
  EXPECT_EQ(binimage::PeChecksum(file), image->checkSum);
  // CheckSumMappedFile reads a file of odd length to the next word, as a
  // mapped view pads it with zeros.
  Bytes mapped = file;
  mapped.push_back(0);
  DWORD inHeader = 0, computed = 0;
  ASSERT_NE(CheckSumMappedFile(mapped.data(), static_cast<DWORD>(file.size()), &inHeader, &computed), nullptr);
  EXPECT_EQ(inHeader, image->checkSum);
  EXPECT_EQ(computed, image->checkSum);

  // One byte changed: our count sees it.
  Bytes changed = file;
  changed[changed.size() / 2] ^= 0x5A;
  EXPECT_NE(binimage::PeChecksum(changed), image->checkSum);
}
#endif

}  // namespace
