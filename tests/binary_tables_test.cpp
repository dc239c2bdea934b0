// The built module's export and import tables, read from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "binimage/binimage.h"
#include "tests/support/module_session.h"

namespace {

[[maybe_unused]] std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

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
  EXPECT_EQ(image->exports[0].name, "QGetCodecIterator");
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
  EXPECT_EQ(image->exports, std::vector<std::string>{"QGetCodecIterator"});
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
