#include "base/text.h"

#include <gtest/gtest.h>

using namespace korvo::base;

TEST(CutBytes, CutsBytesAndAddsEllipsis) {
  EXPECT_EQ(CutBytes("abc", 3), "abc");
  EXPECT_EQ(CutBytes("abcd", 3), "abc\xE2\x80\xA6");
  // A two-byte character across the limit stays cut.
  EXPECT_EQ(CutBytes("ab\xD8\xB9", 3), "ab\xD8\xE2\x80\xA6");
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace("  \t x y \r\n"), "x y");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(TrimSpace("\xE2\x80\xA6"), "\xE2\x80\xA6");  // the ellipsis is not a space
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(Paths, CleanBaseExt) {
  struct Case {
    const char *in, *clean, *base;
  } cases[] = {
      {".", ".", "."},         {"./shop/", "shop", "shop"}, {"/a//b/../c", "/a/c", "c"},
      {"/", "/", "/"},         {"", ".", "."},             {"../x/./y", "../x/y", "y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(BaseName(c.in), c.base) << c.in;
  }
  EXPECT_EQ(Ext("a/b.min.JS"), ".JS");
  EXPECT_EQ(Ext("site.2024/Makefile"), "");
  EXPECT_EQ(Ext(".gitignore"), ".gitignore");
}

TEST(Split, KeepsEmptyPieces) {
  auto parts = Split("a,,b,", ",");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(parts[3], "");
  auto f = Fields("  go.mod  v1.2 \t// indirect ");
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[3], "indirect");
}
