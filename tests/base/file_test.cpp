#include "base/file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace korvo::base;
namespace fs = std::filesystem;

namespace {

std::string Temp(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("korvo-file-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace

TEST(SplitLines, LineRules) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},          // a final line feed adds no empty line
      {"a\r\nb\r", {"a", "b"}},        // a carriage return ends the last line too
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},            // only a carriage return before the line feed goes
      {"x\r\r\n", {"x\r"}},
  };
  for (const auto& c : cases) {
    auto got = SplitLines(c.in);
    std::vector<std::string> s(got.begin(), got.end());
    EXPECT_EQ(s, c.want) << c.in;
  }
}

// The split works on blocks of 16 and 64 bytes: line ends on and across block edges, carriage
// returns at block starts and the length limit must give what a plain byte-by-byte split gives.
TEST(SplitLines, BlockEdgesMatchPlainSplit) {
  auto plain = [](std::string_view text, size_t max_line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      size_t end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > max_line) break;
      out.emplace_back(line);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return out;
  };
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  std::vector<std::string_view> reused;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t n = next() % 200;
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = next() % 10;
      text += r < 2 ? '\n' : r < 3 ? '\r' : static_cast<char>('a' + r);
    }
    size_t max_line = 1 + next() % 20;
    SplitLinesInto(text, max_line, reused);
    std::vector<std::string> got(reused.begin(), reused.end());
    ASSERT_EQ(got, plain(text, max_line)) << text << " max " << max_line;
  }
}

TEST(ReadLines, OverlongLineEndsTheFile) {
  std::string exact(kMaxLineBytes, 'x');
  std::string path = Temp("exact.txt");
  Put(path, "first\n" + exact + "\r\nlast\n");
  auto r = ReadLines(path);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->lines.size(), 3u);  // a line of exactly 1 MiB is kept
  EXPECT_EQ(r->lines[1].size(), kMaxLineBytes);
  EXPECT_EQ(r->lines[2], "last");

  std::string path2 = Temp("long.txt");
  Put(path2, "one\ntwo\n" + std::string(kMaxLineBytes + 1, 'y') + "\nthree\n");
  auto r2 = ReadLines(path2);
  ASSERT_TRUE(r2.ok());
  ASSERT_EQ(r2->lines.size(), 2u);
  EXPECT_EQ(r2->lines[1], "two");

  // A huge file made of one line: reading stops early, keeping nothing of it.
  std::string path3 = Temp("huge.txt");
  Put(path3, "ok\n" + std::string(40 * kMaxLineBytes, 'z'));
  auto r3 = ReadLines(path3);
  ASSERT_TRUE(r3.ok());
  ASSERT_EQ(r3->lines.size(), 1u);
  EXPECT_LT(r3->data.size(), 12 * kMaxLineBytes);
}

TEST(ReadLines, LargeFileOfShortLinesIsReadWhole) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += std::string(99, 'a' + i % 26) + "\n";  // about 10 MB
  text += "the end";
  std::string path = Temp("large.txt");
  Put(path, text);
  auto r = ReadLines(path);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->lines.size(), 100001u);
  EXPECT_EQ(r->lines.back(), "the end");
  EXPECT_EQ(r->lines[50000], std::string(99, 'a' + 50000 % 26));
}

// One buffer read into again and again holds each file's text alone: after a larger file, a
// shorter one, an empty one, one without a final line feed and one of a giant line (cut short).
TEST(ReadLinesInto, ReusedBufferHoldsOnlyTheLatestFile) {
  const std::string texts[] = {std::string(5000, 'x') + "\nlong\n", "a\nb\n", "", "tail", "ok\n" + std::string(3 * kMaxLineBytes, 'z'),
                               "c\r\nd"};
  Lines reused;
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::string path = Temp("reuse" + std::to_string(i) + ".txt");
    Put(path, texts[i]);
    ASSERT_TRUE(ReadLinesInto(path, reused).ok()) << i;
    auto fresh = ReadLines(path);
    ASSERT_TRUE(fresh.ok()) << i;
    EXPECT_EQ(reused.data, fresh->data) << i;
    EXPECT_EQ(reused.lines, fresh->lines) << i;
  }
  EXPECT_EQ(reused.data, "c\r\nd");
  EXPECT_EQ(reused.lines, (std::vector<std::string_view>{"c", "d"}));
}

// Windows of any size give exactly the lines of the whole file, in order, numbered from the
// file's start, with the same rule for an over-long line; the last window is marked once.
TEST(LineWindows, GiveTheLinesOfTheWholeFile) {
  std::string mixed;
  for (int i = 0; i < 3000; ++i) mixed += (i % 7 == 0 ? "" : std::string(i % 90, 'a' + i % 26)) + (i % 3 ? "\n" : "\r\n");
  mixed += "no line feed at the end\r";
  const std::string exact(kMaxLineBytes, 'x');
  const std::string over(kMaxLineBytes + 1, 'y');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"mixed", mixed},
      {"line feeds only", "\n\n\n"},
      {"a line of exactly the limit", "first\n" + exact + "\r\nlast\n" + mixed},
      {"an over-long line inside", mixed + over + "\nafter\n" + mixed},
      {"an over-long last line", "one\ntwo\n" + over},
      {"an over-long line with a carriage return", "one\n" + exact + "x\r\ntwo\n"},
  };
  for (const auto& c : cases) {
    const std::string path = Temp("windows.txt");
    Put(path, c.text);
    const std::vector<std::string_view> want = SplitLines(c.text);
    for (size_t window : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}, kMaxLineBytes / 3, kMaxLineBytes + 3,
                          c.text.size() - 1, c.text.size()}) {
     for (bool lazy : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window) + (lazy ? ", lazy" : ""));
      auto f = Env::Default().OpenFile(path);
      ASSERT_TRUE(f.ok());
      Lines out;
      LineWindows windows(**f, out, window, lazy);
      std::vector<std::string> got;
      int lasts = 0, count = 0;
      while (windows.Next()) {
        ++count;
        EXPECT_EQ(out.first, got.size());
        EXPECT_EQ(lasts, 0) << "a window after the last";
        lasts += out.last;
        // Left unsplit only where no line can be too long.
        if (!out.split) {
          EXPECT_LE(out.data.size(), kMaxLineBytes);
        }
        for (std::string_view l : out.All()) got.emplace_back(l);
        // A window holds about its size, never the file (a line longer than the window aside).
        EXPECT_LE(out.data.size(), std::max(window, kMaxLineBytes) * 3);
      }
      EXPECT_EQ(lasts, 1);
      if (std::string_view(c.name) == "mixed" && window * 4 < c.text.size()) {
        EXPECT_GT(count, 3);
      }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;
     }
    }
  }
}

// A cursor over unsplit text finds what the split lines say, for every place, moving forward
// and back, over texts of line feeds, carriage returns and letters around the 64-byte blocks
// its count is kept in.
TEST(LineCursor, UnsplitTextGivesTheSplitLines) {
  uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  size_t checked = 0;
  for (int round = 0; round < 600; ++round) {
    const size_t size = round < 200 ? static_cast<size_t>(round) : next() % 700;
    std::string text;
    for (size_t i = 0; i < size; ++i) {
      const uint32_t r = next() % 10;
      text += r < 2 ? '\n' : r == 2 ? '\r' : static_cast<char>('a' + r);
    }
    Lines split, lazy;
    split.data = text;
    split.lines = SplitLines(split.data);
    lazy.data = text;
    lazy.split = false;
    SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(size));
    LineCursor a(split), b(lazy);
    ASSERT_EQ(b.Empty(), split.lines.empty());
    ASSERT_EQ(b.Count(), split.lines.size());
    ASSERT_EQ(b.Limit() - lazy.data.data(), a.Limit() - split.data.data());
    if (split.lines.empty()) continue;
    const auto limit = static_cast<size_t>(a.Limit() - split.data.data());
    if (limit == 0) continue;
    size_t at = 0;
    for (int move = 0; move < 60; ++move) {
      // Mostly forward by a little, sometimes anywhere.
      at = move == 0 || next() % 4 == 0 ? next() % limit : std::min(limit - 1, at + next() % 40);
      size_t want = 0;
      for (size_t i = 0; i < split.lines.size(); ++i) {
        if (split.lines[i].data() <= split.data.data() + at) want = i;
      }
      ASSERT_EQ(a.At(split.data.data() + at), want) << "at " << at;
      ASSERT_EQ(b.At(lazy.data.data() + at), want) << "at " << at;
      ASSERT_EQ(b.Index(), want);
      ASSERT_EQ(b.Line(), split.lines[want]) << "at " << at;
      ASSERT_EQ(b.Line().data() - lazy.data.data(), split.lines[want].data() - split.data.data());
      ASSERT_EQ(b.Last(), want + 1 == split.lines.size());
      if (!b.Last()) {
        ASSERT_EQ(b.NextStart() - lazy.data.data(), split.lines[want + 1].data() - split.data.data());
      }
      ++checked;
    }
    ASSERT_EQ(lazy.All(), split.lines);
  }
  EXPECT_GT(checked, 20000u);
}

TEST(ReadLines, ViewsSurviveMovesOfTinyFiles) {
  std::string path = Temp("tiny.txt");
  Put(path, "ab\ncd");
  auto r = ReadLines(path);
  ASSERT_TRUE(r.ok());
  Lines moved = std::move(r).value();
  Lines again = std::move(moved);
  ASSERT_EQ(again.lines.size(), 2u);
  EXPECT_EQ(again.lines[0].data(), again.data.data());
  EXPECT_EQ(again.lines[1], "cd");
}

TEST(ReadLines, MissingFileIsAnError) { EXPECT_FALSE(ReadLines(Temp("missing")).ok()); }

TEST(ReadFiles, OnlyRegularFilesAreRead) {
  // A FIFO named like a source file must not block the scan; a device must not flood it.
  std::string fifo = Temp("fifo.js");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(ReadLines(fifo).ok());
  EXPECT_FALSE(ReadFileMax(fifo, 1 << 20).ok());
  EXPECT_FALSE(ReadLines("/dev/zero").ok());
  EXPECT_FALSE(ReadFileMax("/dev/zero", 1 << 20).ok());
  std::string target = Temp("target.txt");
  Put(target, "via link\n");
  std::string link = Temp("link.txt");
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto r = ReadLines(link);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->lines.size(), 1u);
}

TEST(ReadFileMax, LimitIsInclusive) {
  std::string path = Temp("limit.txt");
  Put(path, std::string(10, 'a'));
  EXPECT_TRUE(ReadFileMax(path, 10).ok());
  EXPECT_FALSE(ReadFileMax(path, 9).ok());
  EXPECT_FALSE(ReadFileMax(fs::path(path).parent_path().string(), 1 << 20).ok());
}

TEST(WriteFile, ReplacesAndSetsMode) {
  std::string path = Temp("out.txt");
  Put(path, "old old old");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteFile(path, "new", 0644).ok());
  std::ifstream in(path);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "new");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(WriteFileAtomic(path, "atomic", 0600).ok());
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in2(path);
  std::string got2((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(got2, "atomic");
  // No temporary file is left beside it.
  int count = 0;
  for (auto& e : fs::directory_iterator(fs::path(path).parent_path())) count += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(count, 0);

  EXPECT_FALSE(WriteFile("/nonexistent-dir/x", "a", 0644).ok());
  EXPECT_FALSE(WriteFileAtomic("/nonexistent-dir/x", "a", 0644).ok());
}

TEST(LineFrom, FindsTheLineHoldingEachPlace) {
  const std::string text = "ab\n\ncdef\r\ng\n\n\nhij";
  const std::vector<std::string_view> lines = SplitLines(text);
  for (size_t from = 0; from < lines.size(); ++from) {
    for (size_t at = static_cast<size_t>(lines[from].data() - text.data()); at < text.size(); ++at) {
      size_t want = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].data() <= text.data() + at) want = i;
      }
      ASSERT_EQ(LineFrom(lines, from, text.data() + at), want) << "from " << from << " at " << at;
    }
  }
}
