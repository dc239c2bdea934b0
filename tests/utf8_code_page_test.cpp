// Linked into each program that carries the UTF-8 code page manifest: the
// system must have honoured it, or those programs test code page 1252 again.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

TEST(Utf8CodePage, TheManifestIsHonoured) { EXPECT_EQ(GetACP(), 65001u); }
