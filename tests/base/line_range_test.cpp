/*
 * Tests LineRange against Plain, a reference that splits text at every line feed and joins a slice
 * of the lines back with line feeds. Start counts from 1 and is raised to 1 when lower, and a
 * count below 1 or a start past the last line gives empty text. ReadLineRange applies the same
 * slicing to a file's contents and gives empty text for a missing file, a folder or a named pipe.
 */
#include "base/line_range.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

using korvo::base::LineRange;
using korvo::base::ReadLineRange;
using korvo::testing::TempTree;

namespace {

// The definition the reader keeps: split at every line feed, then join a slice.
std::string Plain(const std::string& text, long start, long n) {
  // The piece after the final line feed is always kept, even when empty, so "a\n" splits into "a"
  // and "".
  std::vector<std::string> lines;
  size_t from = 0;
  while (true) {
    size_t nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  if (start < 1) start = 1;
  // Example: "a\nb\nc" splits into 3 lines, so start 4 gives empty text, as does a count of 0 or
  // -1.
  if (n < 1 || static_cast<size_t>(start) > lines.size()) return "";
  std::string out;
  // Stops at whichever comes first, the last line or line start-1+n. With start 2 and n 5 on three
  // lines, i runs from 1 to 2 and the result is "b\nc".
  for (size_t i = static_cast<size_t>(start) - 1; i < lines.size() && i < static_cast<size_t>(start - 1 + n); ++i) {
    if (i != static_cast<size_t>(start) - 1) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

TEST(LineRange, SlicesOfTheSplitText) {
  struct Case {
    std::string text;
    long start, n;
    std::string want;
  } cases[] = {
      {"a\nb\nc", 2, 1, "b"},
      {"a\nb\nc", 2, 5, "b\nc"},            // fewer lines left than asked
      {"a\nb\nc", 0, 2, "a\nb"},            // a start below 1 counts as 1
      {"a\nb\nc", -7, 1, "a"},
      {"a\nb\nc", 4, 1, ""},                // past the end
      {"a\nb\n", 2, 5, "b\n"},              // the final line feed leaves an empty last line
      {"a\nb\n", 3, 1, ""},
      {"a\r\nb\r\n", 1, 2, "a\r\nb\r"},     // carriage returns stay
      {"", 1, 3, ""},
      {"\n\n\n", 2, 2, "\n"},
      {"a\nb", 1, 0, ""},
      {"a\nb", 1, -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineRange(c.text, c.start, c.n), c.want) << c.text << " " << c.start << " " << c.n;
    // Each expected value must also match the reference, so the table itself is checked against
    // Plain.
    EXPECT_EQ(LineRange(c.text, c.start, c.n), Plain(c.text, c.start, c.n)) << c.text;
  }
}

TEST(LineRange, AgreesWithThePlainSplitOnEveryRange) {
  const std::string texts[] = {"x", "x\n", "\n", "one\ntwo\n\nfour\r\nfive", "\n\na\n\n"};
  for (const std::string& t : texts) {
    // Starts and counts from -1 to 8 cover raised starts, empty counts and ranges running past the
    // end of every text.
    for (long start = -1; start <= 8; ++start) {
      for (long n = -1; n <= 8; ++n) EXPECT_EQ(LineRange(t, start, n), Plain(t, start, n)) << t << start << n;
    }
  }
}

TEST(ReadLineRange, ReadsFilesAndGivesEmptyForWhatCannotBeRead) {
  TempTree t;
  std::string f = t.Write("src/a.go", "package a\n\nfunc A() {\n\treturn\n}\n");
  EXPECT_EQ(ReadLineRange(f, 3, 3), "func A() {\n\treturn\n}");
  EXPECT_EQ(ReadLineRange(f, 7, 1), "");
  EXPECT_EQ(ReadLineRange(t.Path("src/missing.go"), 1, 5), "");
  EXPECT_EQ(ReadLineRange(t.Path("src"), 1, 5), "");  // a folder
  std::string fifo = t.Path("pipe.go");
  // ASSERT ends the test if the pipe cannot be made, since the check after it would then mean
  // nothing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ReadLineRange(fifo, 1, 5), "");  // refused, never waited on
}
