/*
 * Checks the notes scan end to end: marker comments in source files under a temporary tree become
 * notes carrying a kind, a path relative to the root, a 1-based line, a trimmed text and an
 * excerpt, and the ledger counts them per kind and per file. The tests pin down which markers and
 * separators count, the byte limits on text, excerpt and line length, and which files and folders
 * are read. They also fix the final order: kind order, then path bytes, then line. Collectors can
 * feed one Shared ledger from several threads and in any file order, and the finished ledger must
 * equal that of a single collector fed everything.
 */
#include "notes/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testutil.h"

using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
namespace notes = korvo::notes;

namespace {

// The UTF-8 ellipsis character that ends any text or excerpt that was cut.
const std::string kEllipsis = "\xE2\x80\xA6";

// Paths in the returned notes are relative to the tree's root.
notes::Ledger ScanTree(const TempTree& t) {
  auto l = notes::Scan(t.Path());
  EXPECT_TRUE(l.ok());
  return *l;
}

// Notes by line: "KIND|text".
std::map<int, std::string> ByLine(const notes::Ledger& l) {
  std::map<int, std::string> out;
  // Keyed by line number, so two notes on one line would keep only the last.
  for (const auto& n : l.notes) out[n.line] = n.kind + "|" + n.text;
  return out;
}

TEST(NotesScan, MarkersKindsAndTexts) {
  struct Case {
    const char* line;
    const char* want;  // "KIND|text", or nullptr for no note
  } cases[] = {
      {"// todo: tidy", "TODO|tidy"},
      {"# XXX needs work", "HACK|needs work"},
      {"/* WARN- slow */", "WARNING|slow"},
      {"/* HACK: squeeze*/", "HACK|squeeze"},
      {"// TODO: a */ b", "TODO|a */ b"},
      {"<!-- FIXME: layout -->", "FIXME|layout -->"},  // the HTML closer stays
      {"total = price *note: tax included", "NOTE|tax included"},
      {" * BUG: off by one", "BUG|off by one"},
      {"# DEPRECATED - use v2", "DEPRECATED|use v2"},
      {"// WARNING: hot path", "WARNING|hot path"},
      {"// Note: see TODO: later", "NOTE|see TODO: later"},  // the leftmost marker counts
      {"// NOTE:: doubled", "NOTE|doubled"},
      {"// FIXME - - dashes", "FIXME|dashes"},
      {"# fixme-later", "FIXME|later"},
      {"#\tTODO\ttabbed", "TODO|tabbed"},
      {"  // TODO:   spaced out   ", "TODO|spaced out"},
      {"// FIXME:", "FIXME|"},
      {"// todo: caf\xC3\xA9 \xE2\x98\x95", "TODO|caf\xC3\xA9 \xE2\x98\x95"},
      {"// TODO: unicode blank\xC2\xA0", "TODO|unicode blank"},
      {"// TODO: raw \xFF\xFE bytes", "TODO|raw \xFF\xFE bytes"},  // invalid UTF-8 does not cut the text
      {"print('#TODO: in a string')", "TODO|in a string')"},
      {"// TODO(bob): rename", nullptr},  // a parenthesis is no separator
      {"// TODOs: later", nullptr},
      {"//FIXME", nullptr},
      {"// bugfix: done", nullptr},
      {"-- TODO: sql comment", nullptr},  // "--" alone is no opener
      {"TODO: no opener", nullptr},
      {"// \xFF TODO: byte between", nullptr},
  };
  std::string text;
  std::map<int, std::string> want;
  int line = 0;
  // Line numbers are 1-based, so each case's number is its position in the list.
  for (const auto& c : cases) {
    text += std::string(c.line) + "\n";
    ++line;
    if (c.want != nullptr) want[line] = c.want;
  }
  TempTree t;
  t.Write("src/app.ts", text);
  auto l = ScanTree(t);
  EXPECT_EQ(ByLine(l), want);
  for (const auto& n : l.notes) EXPECT_EQ(n.file, "src/app.ts");
}

TEST(NotesScan, TextAndExcerptCuts) {
  const std::string long_text(250, 't');
  const std::string exact_text(200, 'e');
  // The line is 14 + 150 + 14 = 178 bytes: over the 160-byte excerpt limit, while its text of 169
  // bytes is under the 200-byte text limit and keeps its inner blanks.
  const std::string long_line = "// TODO: short" + std::string(150, ' ') + "trailing words";  // 178 bytes
  TempTree t;
  t.Write("cut.go",
          "// TODO: " + long_text + "\n// TODO: " + exact_text + "\n" + long_line + "\n    # NOTE: indented\n");
  auto l = ScanTree(t);
  ASSERT_EQ(l.notes.size(), 4u);
  // 250 bytes of text are cut to 200 plus the ellipsis, while exactly 200 stay whole; the excerpt
  // is cut at 160 bytes of the line.
  EXPECT_EQ(l.notes[0].text, std::string(200, 't') + kEllipsis);
  EXPECT_EQ(l.notes[0].excerpt, ("// TODO: " + long_text).substr(0, 160) + kEllipsis);
  EXPECT_EQ(l.notes[1].text, exact_text);
  EXPECT_EQ(l.notes[2].text, "short" + std::string(150, ' ') + "trailing words");
  EXPECT_EQ(l.notes[2].excerpt, long_line.substr(0, 160) + kEllipsis);
  EXPECT_EQ(l.notes[3].kind, "NOTE");
  // The excerpt starts at the first non-blank, so indentation is dropped.
  EXPECT_EQ(l.notes[3].excerpt, "# NOTE: indented");
}

TEST(NotesScan, LineRulesAndLengthLimit) {
  auto note_line = [](size_t size) {  // "// TODO: xxx..." of exactly size bytes
    std::string head = "// TODO: ";
    return head + std::string(size - head.size(), 'x');
  };
  TempTree t;
  // Lines: 1 is 2000 bytes, 2 is 2001, 3 is 2000 before its CRLF, 4 is empty, and 5 ends in a lone
  // CR with no final line feed, so the numbering sees five lines.
  t.Write("limits.py", note_line(2000) + "\n" + note_line(2001) + "\n" + note_line(2000) + "\r\n" +
                           "\n# BUG: last line\r");
  auto l = ScanTree(t);
  std::vector<std::pair<int, std::string>> got;
  for (const auto& n : l.notes) got.emplace_back(n.line, n.kind);
  // Line 2 is over the limit but still counted; the carriage return is not part of a line.
  EXPECT_THAT(got, ElementsAre(Pair(5, "BUG"), Pair(1, "TODO"), Pair(3, "TODO")));
  EXPECT_EQ(l.notes[0].text, "last line");
  EXPECT_EQ(l.notes[0].excerpt, "# BUG: last line");
  EXPECT_EQ(l.notes[2].text, std::string(200, 'x') + kEllipsis);
}

TEST(NotesScan, SortedByKindThenFileThenLine) {
  TempTree t;
  t.Write("b.go", "// TODO: b1\n// BUG: b2\n");
  t.Write("a.py", "# TODO: a1\n\n# BUG: a3\n# NOTE: a4\n");
  t.Write("a/z.js", "// FIXME: z1\n// BUG: z2\n");
  auto l = ScanTree(t);
  std::vector<std::string> got;
  for (const auto& n : l.notes) got.push_back(n.kind + " " + n.file + ":" + std::to_string(n.line) + " " + n.text);
  EXPECT_THAT(got, ElementsAre("BUG a.py:3 a3", "BUG a/z.js:2 z2", "BUG b.go:2 b2", "FIXME a/z.js:1 z1",
                               "TODO a.py:1 a1", "TODO b.go:1 b1", "NOTE a.py:4 a4"));
  EXPECT_THAT(l.by_kind, ElementsAre(Pair("BUG", 3), Pair("FIXME", 1), Pair("NOTE", 1), Pair("TODO", 2)));
  EXPECT_THAT(l.by_file, ElementsAre(Pair("a.py", 3), Pair("a/z.js", 2), Pair("b.go", 2)));
  EXPECT_EQ(notes::kindSummary(l), "BUG:3 FIXME:1 TODO:2 NOTE:1");
}

TEST(NotesScan, WhichFilesAreRead) {
  const char* read[] = {".go",  ".py",  ".js",   ".jsx",  ".ts",    ".tsx",  ".java", ".kt",  ".rb",   ".php",
                        ".cs",  ".cpp", ".c",    ".h",    ".swift", ".rs",   ".vue",  ".svelte", ".sql", ".sh",
                        ".yml", ".yaml", ".html", ".css", ".scala", ".dart", ".mjs",  ".cjs"};
  TempTree t;
  std::map<std::string, int> want;
  for (const char* ext : read) {
    t.Write(std::string("f") + ext, "// TODO: x\n");
    want[std::string("f") + ext] = 1;
  }
  t.Write("UPPER.PY", "# TODO: x\n");
  want["UPPER.PY"] = 1;
  for (const char* skipped : {"app.min.js", "theme.MIN.css", "README.md", "notes.txt", "Makefile", "x.hpp",
                              "bin/tool.go", "node_modules/dep/index.js", ".tevra/cache.go", "dist/app.js"}) {
    t.Write(skipped, "// TODO: never read\n");
  }
  auto l = ScanTree(t);
  EXPECT_EQ(l.by_file, want);
  EXPECT_THAT(l.by_kind, ElementsAre(Pair("TODO", 29)));
}

TEST(NotesSummary, KindOrderAndEmpty) {
  notes::Ledger only_todo;
  only_todo.by_kind = {{"TODO", 7}};
  EXPECT_EQ(notes::kindSummary(only_todo), "TODO:7");
  notes::Ledger mixed;
  mixed.by_kind = {{"NOTE", 1}, {"TODO", 7}, {"BUG", 2}, {"DEPRECATED", 1}, {"WARNING", 3}, {"HACK", 4}};
  EXPECT_EQ(notes::kindSummary(mixed), "BUG:2 HACK:4 TODO:7 WARNING:3 DEPRECATED:1 NOTE:1");
  // An empty ledger, or one from a tree with no notes, summarises as none.
  EXPECT_EQ(notes::kindSummary(notes::Ledger{}), "none");
  TempTree t;
  t.Write("clean.go", "package clean\n");
  auto l = ScanTree(t);
  EXPECT_THAT(l.notes, IsEmpty());
  EXPECT_THAT(l.by_file, IsEmpty());
  EXPECT_EQ(notes::kindSummary(l), "none");
}

}  // namespace

// Collectors fed disjoint files into one shared ledger give the ledger of one collector fed
// them all, whichever collector takes which file.
TEST(NotesShared, EqualsOneCollector) {
  // A Collector built without a Shared keeps its own ledger; one built on a Shared adds to it and
  // its own Finish stays empty. The split runs from 0 to the file count, so the cases where one
  // collector takes every file are included.
  std::vector<std::pair<std::string, std::string>> files = {
      {"b/x.go", "// TODO: b1\nx := 1 // BUG: b2\n"}, {"a/y.py", "# NOTE: a1\n# XXX: a2\n"},
      {"c/z.js", "/* FIXME: c1 */\n"},                 {"a/w.ts", "// TODO: w1\n// WARN: w2\n"},
  };
  auto show = [](const notes::Ledger& l) {
    std::vector<std::string> out;
    for (const auto& n : l.notes) out.push_back(n.kind + " " + n.file + ":" + std::to_string(n.line) + " " + n.text);
    for (const auto& [k, n] : l.by_kind) out.push_back(k + "=" + std::to_string(n));
    for (const auto& [f, n] : l.by_file) out.push_back(f + "=" + std::to_string(n));
    return out;
  };
  notes::Collector all;
  std::vector<korvo::base::Lines> read;
  for (const auto& [rel, text] : files) {
    korvo::base::Lines l;
    l.data = text;
    l.lines = korvo::base::SplitLines(l.data);
    all.File(rel, l);
    read.push_back(std::move(l));
  }
  auto want = show(all.Finish());
  for (size_t split = 0; split <= files.size(); ++split) {
    notes::Shared shared;
    notes::Collector first(shared), second(shared);
    for (size_t i = 0; i < files.size(); ++i) (i < split ? first : second).File(files[i].first, read[i]);
    EXPECT_TRUE(first.Finish().notes.empty());  // everything went into the shared ledger
    EXPECT_EQ(show(shared.Finish()), want) << split;
  }
}

// Many files fed out of path order by two collectors on two threads at once, in shares of every
// size: the notes arrive interleaved, and the sorted whole must still equal one collector's
// ledger.
TEST(NotesShared, TwoThreadsOutOfOrder) {
  const char* kinds[] = {"TODO", "BUG", "NOTE", "FIXME", "HACK"};
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 120; ++i) {
    std::string text;
    // File i holds i % 7 + 1 notes, 477 in all, with kinds rotating; its folder is d((i * 37) %
    // 120), and since 37 and 120 share no factor each of d0 to d119 is used once, out of order: i
    // = 1 goes to d37.
    for (int k = 0; k <= i % 7; ++k) text += std::string("// ") + kinds[(i * 3 + k) % 5] + ": n" + std::to_string(k) + "\n";
    files.emplace_back("d" + std::to_string((i * 37) % 120) + "/f.go", text);  // paths not in walk order
  }
  auto show = [](const notes::Ledger& l) {
    std::vector<std::string> out;
    for (const auto& n : l.notes) out.push_back(n.kind + " " + n.file + ":" + std::to_string(n.line) + " " + n.text);
    return out;
  };
  std::vector<korvo::base::Lines> read;
  notes::Collector all;
  for (const auto& [rel, text] : files) {
    korvo::base::Lines l;
    l.data.reserve(64);  // on the heap, so the views survive the move below
    l.data = text;
    l.lines = korvo::base::SplitLines(l.data);
    all.File(rel, l);
    read.push_back(std::move(l));
  }
  auto want = show(all.Finish());
  ASSERT_GT(want.size(), 400u);
  for (size_t split : {size_t{1}, size_t{7}, size_t{40}, size_t{64}, size_t{100}, size_t{119}}) {
    notes::Shared shared;
    // Each call makes its own Collector on the same Shared; one runs on a second thread while the
    // other runs here, so both add at once.
    auto feed = [&](bool firsts) {
      notes::Collector c(shared);
      for (size_t i = 0; i < files.size(); ++i) {
        if ((i < split) == firsts) c.File(files[i].first, read[i]);
      }
    };
    std::thread other(feed, false);
    feed(true);
    other.join();
    EXPECT_EQ(show(shared.Finish()), want) << split;
  }
}

// The ledger's order is kind order, then the path's bytes, then line, whatever the walk order
// (a folder "a-b" is walked after "a" but sorts before "a/").
TEST(NotesOrder, KindThenPathBytesThenLine) {
  TempTree t;
  t.Write("a/y.go", "// TODO: y1\n// BUG: y2\n// TODO: y3\n");
  t.Write("a-b/x.go", "// TODO: x1\n// BUG: x2\n");
  t.Write("a.go", "// NOTE: n1\n// TODO: a1\n");
  t.Write("b/z.go", "// FIXME: z1\n");
  auto l = ScanTree(t);
  std::vector<std::string> got;
  for (const auto& n : l.notes) got.push_back(n.kind + " " + n.file + ":" + std::to_string(n.line));
  EXPECT_THAT(got, ElementsAre("BUG a-b/x.go:2", "BUG a/y.go:2", "FIXME b/z.go:1", "TODO a-b/x.go:1", "TODO a.go:2",
                               "TODO a/y.go:1", "TODO a/y.go:3", "NOTE a.go:1"));
}

// Notes that come in no order (files out of path order, a file's notes in several runs, the
// same place twice with other texts) end as a stable sort by kind order, path bytes and line.
TEST(NotesOrder, RunsInAnyOrderSortAsTheReference) {
  const std::vector<std::string> kinds = {"BUG", "FIXME", "HACK", "TODO", "WARNING", "DEPRECATED", "NOTE"};
  const std::vector<std::string> paths = {"a.go", "a/y.go", "a-b/x.go", "a/b/c.go", "b.go", "ab.go", "a/y.go.go", "z.go"};
  std::mt19937 rng(7);
  notes::Collector c;
  std::vector<notes::Note> want;
  for (int i = 0; i < 400; ++i) {
    const std::string& rel = paths[rng() % paths.size()];
    std::string text;
    // first is 0, 4 or 8 and shifts the numbers: the k-th line of a run is note line first + k +
    // 1, so runs of one file can reuse lines with other texts.
    const size_t first = (rng() % 3) * 4;  // some runs of a file hold the same lines as others
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      const std::string& kind = kinds[rng() % kinds.size()];
      const std::string said = "t" + std::to_string(i) + "_" + std::to_string(k);
      text += "// " + kind + ": " + said + "\n";
      // The excerpt is left empty, as the comparison below leaves it out.
      want.push_back({kind, rel, static_cast<int>(first) + k + 1, said, ""});
    }
    korvo::base::Lines l;
    l.data = text;
    l.lines = korvo::base::SplitLines(l.data);
    l.first = first;
    c.File(rel, l);
  }
  auto rank = [&](const std::string& k) { return std::find(kinds.begin(), kinds.end(), k) - kinds.begin(); };
  // The reference is a stable sort of the notes in feeding order, so notes with the same kind,
  // path and line must come out in the order they were fed.
  std::stable_sort(want.begin(), want.end(), [&](const notes::Note& a, const notes::Note& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  });
  const auto got = c.Finish().notes;
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind + " " + got[i].file + ":" + std::to_string(got[i].line) + " " + got[i].text,
              want[i].kind + " " + want[i].file + ":" + std::to_string(want[i].line) + " " + want[i].text)
        << i;
  }
}
