/*
 * Tests the code scanner, which turns source lines into units (kind, name, file, line, length)
 * using per-language declaration patterns. Scan walks a tree and returns a Map holding the units
 * sorted by path bytes, plus function and class counts, the mean function length and the number of
 * files with units. A unit's length runs from its line to the line before the next unit in the
 * same file, or to the file's last line. Collector takes files one at a time and Finish yields a
 * map; Merge joins maps built from parts of the files. Units stores units grouped by runs of one
 * file, and Longest selects the longest functions.
 */
#include "code/code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"

#include "testutil.h"

using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
namespace code = korvo::code;

namespace {

// Units as "kind name line+lines" for readable failures.
template <typename Range>
std::vector<std::string> Show(const Range& units) {
  // Show turns each unit into "kind name line+lines", so a failing expectation prints readable
  // text.
  std::vector<std::string> out;
  for (const code::Unit& u : units) {
    out.push_back(std::string(u.kind) + " " + std::string(u.name) + " " + std::to_string(u.line) + "+" +
                  std::to_string(u.lines));
  }
  return out;
}

// Each text is scanned alone in a fresh tree, so its units are the whole map; unit file fields
// must be the path relative to the scanned root.
code::Map ScanOne(const std::string& file, const std::string& text) {
  TempTree t;
  t.Write(file, text);
  auto m = code::Scan(t.Path());
  EXPECT_TRUE(m.ok());
  // The file recorded in each unit must be exactly the relative path that was written.
  for (const auto& u : m->units) EXPECT_EQ(u.file, file);
  return *m;
}

struct LangCase {
  const char* file;
  const char* text;
  std::vector<std::string> units;
};

const LangCase kLanguages[] = {
    {"shop/cart.go",
     "package shop\n"
     "\n"
     "type Cart struct {\n"
     "\tItems []Item\n"
     "}\n"
     "\n"
     "type Store interface {\n"
     "\tGet() error\n"
     "}\n"
     "\n"
     "func (c *Cart) Total() int {\n"
     "\treturn 0\n"
     "}\n"
     "\n"
     "func NewCart() *Cart {\n"
     "\treturn &Cart{}\n"
     "}\n",
     {"class Cart 3+8", "func Total 11+4", "func NewCart 15+3"}},
    {"app/repo.py",
     "import os\n"
     "\n"
     "class Repo:\n"
     "    def __init__(self, db):\n"
     "        self.db = db\n"
     "\n"
     "    async def fetch(self, key):\n"
     "        return await self.db.get(key)\n"
     "\n"
     "def helper():\n"
     "    pass\n",
     {"class Repo 3+1", "func __init__ 4+3", "func fetch 7+3", "func helper 10+2"}},
    // Control statements are not methods; constructors and methods are.
    {"src/OrderService.java",
     "package shop;\n"
     "\n"
     "public class OrderService {\n"
     "    private final Repo repo;\n"
     "\n"
     "    public OrderService(Repo repo) {\n"
     "        this.repo = repo;\n"
     "    }\n"
     "\n"
     "    public List<Order> findAll(int limit) {\n"
     "        if (limit > 0) {\n"
     "            for (Order o : repo.all()) {\n"
     "                synchronized (this) {\n"
     "                    while (o.pending()) {\n"
     "                        o.step();\n"
     "                    }\n"
     "                }\n"
     "            }\n"
     "        } else if (limit == 0) {\n"
     "            return new ArrayList<>();\n"
     "        }\n"
     "        try {\n"
     "            switch (limit) {\n"
     "            }\n"
     "        } catch (Exception e) {\n"
     "        }\n"
     "        return repo.all();\n"
     "    }\n"
     "\n"
     "    static int count(String s) {\n"
     "        return s.length();\n"
     "    }\n"
     "}\n",
     {"class OrderService 3+3", "func OrderService 6+4", "func findAll 10+20", "func count 30+4"}},
    {"Api/CartController.cs",
     "namespace Shop.Api\n"
     "{\n"
     "    public sealed class CartController : ControllerBase\n"
     "    {\n"
     "        public async Task<IActionResult> Get(int? id)\n"
     "        {\n"
     "            if (id == null)\n"
     "            {\n"
     "                return NotFound();\n"
     "            }\n"
     "            foreach (var item in items)\n"
     "            {\n"
     "                lock (sync)\n"
     "                {\n"
     "                    total += item.Price;\n"
     "                }\n"
     "            }\n"
     "            using (var scope = Begin())\n"
     "            {\n"
     "            }\n"
     "            try\n"
     "            {\n"
     "            }\n"
     "            catch (Exception ex)\n"
     "            {\n"
     "                throw;\n"
     "            }\n"
     "            return Ok(total);\n"
     "        }\n"
     "\n"
     "        private static decimal Sum(IEnumerable<decimal> xs)\n"
     "        {\n"
     "            return xs.Sum();\n"
     "        }\n"
     "    }\n"
     "\n"
     "    internal record CartLine(string Sku, int Qty);\n"
     "}\n",
     {"class CartController 3+2", "func Get 5+26", "func Sum 31+6", "class CartLine 37+2"}},
    // An arrow function is a unit, a function expression assigned to a const is not.
    {"web/app.tsx",
     "import React from \"react\";\n"
     "\n"
     "export default async function loadUser(id) {\n"
     "  return fetch(`/u/${id}`);\n"
     "}\n"
     "\n"
     "function* ids() {\n"
     "  yield 1;\n"
     "}\n"
     "\n"
     "export const Card = ({ title }) => <div>{title}</div>;\n"
     "const double = x => x * 2;\n"
     "const legacy = function (a) {\n"
     "  return a;\n"
     "};\n"
     "\n"
     "export abstract class Widget {\n"
     "  render() {}\n"
     "}\n",
     {"func loadUser 3+4", "func ids 7+4", "func Card 11+1", "func double 12+5", "class Widget 17+3"}},
    {"lib/util.mjs", "export function parse(s) {\n  return s;\n}\n", {"func parse 1+3"}},
    {"src/Cart.php",
     "<?php\n"
     "\n"
     "final class Cart\n"
     "{\n"
     "    public static function create(array $items): self\n"
     "    {\n"
     "        return new self($items);\n"
     "    }\n"
     "\n"
     "    private function total() {\n"
     "        return 0;\n"
     "    }\n"
     "}\n"
     "\n"
     "trait Loggable {}\n"
     "\n"
     "function helper($x) { return $x; }\n",
     {"class Cart 3+2", "func create 5+5", "func total 10+5", "class Loggable 15+2", "func helper 17+1"}},
    // Ruby names keep their ? and !; class methods are named without self.
    {"app/user.rb",
     "module Accounts\n"
     "  class User < Base\n"
     "    def valid?\n"
     "      name.present?\n"
     "    end\n"
     "\n"
     "    def self.build(attrs)\n"
     "      new(attrs)\n"
     "    end\n"
     "\n"
     "    def save!\n"
     "    end\n"
     "  end\n"
     "end\n",
     {"class Accounts 1+1", "class User 2+1", "func valid? 3+4", "func build 7+4", "func save! 11+4"}},
    {"src/Repo.kt",
     "package shop\n"
     "\n"
     "data class Item(val sku: String)\n"
     "\n"
     "object Registry {\n"
     "    suspend fun load(id: Int): Item {\n"
     "        return fetch(id)\n"
     "    }\n"
     "\n"
     "    private fun key(i: Item) = i.sku\n"
     "}\n",
     {"class Item 3+2", "class Registry 5+1", "func load 6+4", "func key 10+2"}},
    {"Sources/Store.swift",
     "import Foundation\n"
     "\n"
     "protocol Store {\n"
     "    func get(_ key: String) -> Data?\n"
     "}\n"
     "\n"
     "final class DiskStore: Store {\n"
     "    public func get(_ key: String) -> Data? {\n"
     "        return nil\n"
     "    }\n"
     "\n"
     "    private static func path(for key: String) -> URL {\n"
     "        return URL(fileURLWithPath: key)\n"
     "    }\n"
     "}\n"
     "\n"
     "struct Point {}\n",
     {"class Store 3+1", "func get 4+3", "class DiskStore 7+1", "func get 8+4", "func path 12+5", "class Point 17+1"}},
    // No pattern list: never matched.
    {"native/io.c", "int read_all(int fd) {\n  return 0;\n}\n", {}},
    {"native/io.h", "struct io { int fd; };\nint read_all(int fd);\n", {}},
    {"README.md", "def not_code():\n", {}},
};

// The files in kLanguages are scanned one at a time and their units compared in file order.
TEST(CodeScan, DeclarationsPerLanguage) {
  for (const auto& c : kLanguages) {
    EXPECT_EQ(Show(ScanOne(c.file, c.text).units), c.units) << c.file;
  }
}

// Statement keywords captured by the Java and C# function patterns give no unit, whichever
// modifiers or indentation come before them; real methods on the same shapes still count.
TEST(CodeScan, StatementKeywordsAreNotMethods) {
  const char* keywords[] = {"if",     "else",   "for",    "foreach", "while", "do",    "switch", "case",
                            "catch",  "try",    "finally", "return", "throw", "new",   "lock",   "using",
                            "synchronized", "yield", "await", "typeof", "sizeof", "nameof", "when"};
  for (const char* ext : {".java", ".cs"}) {
    std::string text;
    // Eight spaces of indentation come before every keyword line, as a method body would have.
    for (const char* k : keywords) text += std::string("        ") + k + " (x) {\n";
    text += "        void doWork(int x) {\n";
    // A name that merely starts with a keyword ("ifReady") is still a method; it is the last line,
    // so its length is 1.
    text += "        static void ifReady() {\n";
    auto m = ScanOne(std::string("Svc") + ext, text);
    EXPECT_EQ(Show(m.units), (std::vector<std::string>{"func doWork 24+1", "func ifReady 25+1"})) << ext;
  }
}

TEST(CodeScan, LengthRunsToNextDeclarationOrLastLine) {
  // One function on line 10 of 50 lines gives 41, however the file ends.
  std::string body;
  for (int i = 1; i <= 9; ++i) body += "// header\n";
  body += "func Run() {\n";
  for (int i = 11; i <= 49; ++i) body += "\tstep()\n";
  body += "}";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"trailing line feed", body + "\n"}, {"no trailing line feed", body}};
  for (const auto& c : cases) {
    EXPECT_THAT(Show(ScanOne("run.go", c.text).units), ElementsAre("func Run 10+41")) << c.name;
  }
  std::string crlf;
  // Five two-line defs with CRLF endings: the carriage returns neither break matching nor add
  // lines, so each unit starts two lines after the last.
  for (int i = 1; i <= 5; ++i) crlf += "def f" + std::to_string(i) + "():\r\n    pass\r\n";
  EXPECT_THAT(Show(ScanOne("crlf.py", crlf).units),
              ElementsAre("func f1 1+2", "func f2 3+2", "func f3 5+2", "func f4 7+2", "func f5 9+2"));
}

TEST(CodeScan, OverlongLinesAreCountedButNotMatched) {
  // decl(size) pads the parameter list with 'x' so the whole line, without its line end, is
  // exactly size bytes.
  auto decl = [](size_t size) {  // a Python def line of exactly size bytes
    std::string head = "def p(", tail = "):";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  // A 2000-byte line still matches and a 2001-byte one does not. The second 2000-byte line ends in
  // CRLF and still matches, so the carriage return is not counted toward the limit.
  std::string text = "def first():\n" + decl(2000) + "\n" + decl(2001) + "\n" + decl(2000) + "\r\n" + "def last():\n";
  EXPECT_THAT(Show(ScanOne("long.py", text).units),
              ElementsAre("func first 1+1", "func p 2+2", "func p 4+1", "func last 5+1"));
  // The skipped line still counts toward the length of the unit before it.
  text = "def first():\n" + decl(2001) + "\n    pass\n";
  EXPECT_THAT(Show(ScanOne("long.py", text).units), ElementsAre("func first 1+3"));
}

// Along with order, this shows what is left out: app.min.js, node_modules, bin/tool.py and
// empty.py give no unit, while the upper-case extension of Models.PY is still recognised.
TEST(CodeScan, MapTotalsAndOrder) {
  TempTree t;
  // Walk order visits a/ before a.go; the map is sorted by path bytes ('.' < '/').
  t.Write("a/b.go", "func B1() {\n}\nfunc B2() {\n  x()\n}\n");
  t.Write("a.go", "type A struct{}\nfunc A1() {\n  x()\n}\n");
  t.Write("empty.py", "x = 1\n");
  t.Write("Models.PY", "class Model:\n    pass\n");
  t.Write("web/app.min.js", "function hidden() {\n}\n");
  t.Write("node_modules/dep/index.js", "function dep() {\n}\n");
  t.Write("bin/tool.py", "def tool():\n    pass\n");
  auto m = code::Scan(t.Path());
  ASSERT_TRUE(m.ok());
  std::vector<std::string> files;
  for (const auto& u : m->units) files.push_back(std::string(u.file) + ":" + std::to_string(u.line));
  // "Models.PY" sorts first because the byte 'M' is below 'a'.
  EXPECT_THAT(files, ElementsAre("Models.PY:1", "a.go:1", "a.go:2", "a/b.go:1", "a/b.go:3"));
  EXPECT_THAT(Show(m->units), ElementsAre("class Model 1+2", "class A 1+1", "func A1 2+3", "func B1 1+2",
                                           "func B2 3+3"));
  // Classes are counted apart and stay out of the mean: A1 3, B1 2, B2 3.
  EXPECT_EQ(m->funcs, 3);
  EXPECT_EQ(m->classes, 2);
  EXPECT_EQ(m->avg_len, 2);  // (3 + 2 + 3) / 3 rounded down
  // ByFile gives one entry per file with units, in map order, counting classes and functions
  // together.
  EXPECT_THAT(code::ByFile(*m), ElementsAre(Pair("Models.PY", 1), Pair("a.go", 2), Pair("a/b.go", 2)));
  EXPECT_EQ(m->files_with_units, 3);
}

// A tree with no source files and a path that does not exist both give a successful, empty map
// rather than an error.
TEST(CodeScan, EmptyAndMissingTrees) {
  TempTree t;
  // A .txt file is not scanned even when its text looks like a Python def.
  t.Write("notes.txt", "def x():\n");
  for (const std::string& dir : {t.Path(), t.Path("missing")}) {
    auto m = code::Scan(dir);
    ASSERT_TRUE(m.ok());
    EXPECT_THAT(m->units, IsEmpty());
    EXPECT_EQ(m->funcs, 0);
    EXPECT_EQ(m->avg_len, 0);
    EXPECT_THAT(code::ByFile(*m), IsEmpty());
    EXPECT_EQ(m->files_with_units, 0);
  }
}

// U builds a unit by hand; file and line do not matter for Longest, so they default.
code::Unit U(const char* kind, const char* name, int lines, const char* file = "f.go", int line = 1) {
  return code::Unit{kind, name, file, line, lines};
}

TEST(CodeLongest, FuncsOnlyLongestFirstTiesByName) {
  code::Map m;
  m.units = {U("func", "zeta", 5), U("class", "Huge", 99), U("func", "beta", 7), U("func", "alpha", 5),
             U("func", "Gamma", 5), U("func", "tiny", 1)};
  const auto before = Show(m.units);
  // Classes are left out however long they are. Ties in length are ordered by name bytewise
  // ("Gamma" before "alpha"), and asking for 12 gives all five functions.
  EXPECT_THAT(Show(code::Longest(m, 12)),
              ElementsAre("func beta 1+7", "func Gamma 1+5", "func alpha 1+5", "func zeta 1+5", "func tiny 1+1"));
  EXPECT_THAT(Show(code::Longest(m, 3)), ElementsAre("func beta 1+7", "func Gamma 1+5", "func alpha 1+5"));
  // Asking for zero gives an empty result, not an error.
  EXPECT_THAT(code::Longest(m, 0), IsEmpty());
  EXPECT_EQ(Show(m.units), before);  // the map is left as it was
}

TEST(CodeLongest, AverageOfTwoTwoThreeIsTwo) {
  TempTree t;
  // Three defs of 2, 2 and 3 lines: the mean 7 / 3 is rounded down to 2.
  t.Write("m.py", "def a():\n    x\ndef b():\n    x\ndef c():\n    x\n    y\n");
  auto m = code::Scan(t.Path());
  ASSERT_TRUE(m.ok());
  EXPECT_THAT(Show(m->units), ElementsAre("func a 1+2", "func b 3+2", "func c 5+3"));
  EXPECT_EQ(m->avg_len, 2);
  // The tie between a and b at 2 lines is settled by name.
  EXPECT_THAT(Show(code::Longest(*m, 5)), ElementsAre("func c 5+3", "func a 1+2", "func b 3+2"));
}

}  // namespace

// The sort must move units of several files as whole runs. '-' (0x2D) sorts before '.' (0x2E),
// which sorts before '/' (0x2F), so the walk order is reversed in parts.
TEST(CodeScan, SortReordersLongCyclesOfFiles) {
  TempTree t;
  // Walk order: a/b.go, a/c.go, a-x.go, a.go; path order: a-x.go, a.go, a/b.go, a/c.go.
  t.Write("a/b.go", "func B1() {\n}\nfunc B2() {\n}\n");
  t.Write("a/c.go", "func C1() {\n}\n");
  t.Write("a-x.go", "func X1() {\n}\nfunc X2() {\n}\nfunc X3() {\n}\n");
  t.Write("a.go", "func A1() {\n}\n");
  auto m = code::Scan(t.Path());
  ASSERT_TRUE(m.ok());
  std::vector<std::string> got;
  for (const auto& u : m->units) got.push_back(std::string(u.file) + " " + std::string(u.name) + " " + std::to_string(u.line));
  EXPECT_THAT(got, ElementsAre("a-x.go X1 1", "a-x.go X2 3", "a-x.go X3 5", "a.go A1 1", "a/b.go B1 1",
                               "a/b.go B2 3", "a/c.go C1 1"));
}

namespace {

// Everything a map holds, as one text, for comparing whole maps.
std::string Dump(const code::Map& m) {
  // Dump lists every unit, then the four totals, then ByFile, so two maps that print the same text
  // agree in everything the tests check.
  std::string out;
  for (const auto& u : m.units) {
    out += std::string(u.file) + ":" + std::to_string(u.line) + " " + std::string(u.kind) + " " +
           std::string(u.name) + " +" + std::to_string(u.lines) + "\n";
  }
  out += "funcs " + std::to_string(m.funcs) + " classes " + std::to_string(m.classes) + " avg " +
         std::to_string(m.avg_len) + " files " + std::to_string(m.files_with_units) + "\n";
  for (const auto& [f, n] : code::ByFile(m)) out += std::string(f) + "=" + std::to_string(n) + "\n";
  return out;
}

// FixtureFile pairs a relative path with its content, for feeding Collector directly without a
// tree on disk.
struct FixtureFile {
  const char* rel;
  const char* text;
};

// Fed in this (walk-like, unsorted) order; lengths chosen so that the mean of the parts' means
// is not the mean of all lengths.
const FixtureFile kMergeFiles[] = {
    {"b/x.go", "func X1() {\n\tx()\n\tx()\n\tx()\n\tx()\n\tx()\n\tx()\n\tx()\n}\n"},
    {"notes.txt", "def nothing():\n"},
    {"a.py", "class A:\n    def m(self):\n        pass\n"},
    {"empty.go", "package empty\n"},
    {"b.go", "type B struct{}\nfunc B1() {\n}\nfunc B2() {\n}\n"},
    {"c.rb", "module C\n  def c?\n  end\nend\n"},
    {"a/z.go", "func Z() {\n}\n"},
    {"a-b.js", "const f = x => x;\nfunction g() {\n  return 1;\n}\nclass K {}\n"},
};

// Collect feeds the fixture files whose index take admits to one collector.
template <typename Take>
code::Map Collect(Take take) {
  // Files pass through one collector in the order of kMergeFiles; Finish must sort them as Scan
  // does.
  code::Collector c;
  for (size_t i = 0; i < std::size(kMergeFiles); ++i) {
    const FixtureFile& f = kMergeFiles[i];
    // Wants rejects paths Scan would skip (notes.txt here) before any text is read.
    if (!take(i) || !code::Collector::Wants(f.rel)) continue;
    // Lines holds its own copy of the text, and the lines are split from that copy, not from the
    // fixture literal.
    korvo::base::Lines lines;
    lines.data = f.text;
    lines.lines = korvo::base::SplitLines(lines.data);
    std::string_view rel = f.rel;
    size_t slash = rel.rfind('/');
    // File takes the relative path and the base name separately; a path without a slash is its own
    // base name.
    c.File(rel, slash == std::string_view::npos ? rel : rel.substr(slash + 1), lines);
  }
  return c.Finish();
}

TEST(CodeMerge, PartsGiveTheMapOfOneCollector) {
  const size_t n = std::size(kMergeFiles);
  // whole is the reference: all eight fixture files through one collector.
  const code::Map whole = Collect([](size_t) { return true; });
  ASSERT_EQ(whole.funcs, 8);
  // The eight functions total 24 lines: X1 9, m 2, B1 2, B2 2, c? 3, Z 2, f 1, g 3.
  ASSERT_EQ(whole.avg_len, 24 / 8);
  struct Case {
    const char* name;
    std::vector<int> part_of;  // the part each fixture file goes to
  } cases[] = {
      {"all in the first", std::vector<int>(n, 0)},
      {"all in the second", std::vector<int>(n, 1)},
      {"split after 1", {0, 1, 1, 1, 1, 1, 1, 1}},
      {"split after 3", {0, 0, 0, 1, 1, 1, 1, 1}},
      {"split after 5", {0, 0, 0, 0, 0, 1, 1, 1}},
      {"split before last", {0, 0, 0, 0, 0, 0, 0, 1}},
      {"alternating runs", {0, 0, 1, 1, 0, 0, 1, 1}},
      {"three parts", {0, 0, 1, 1, 1, 2, 2, 2}},
      {"one file each", {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    // The number of parts is the highest index in part_of plus one; an index with no files yields
    // an empty map that Merge must tolerate.
    int parts = *std::max_element(c.part_of.begin(), c.part_of.end()) + 1;
    std::vector<code::Map> maps;
    // Each part is collected separately, keeping the fixture's unsorted order within the part.
    for (int p = 0; p < parts; ++p) maps.push_back(Collect([&](size_t i) { return c.part_of[i] == p; }));
    // Merge must sort across parts and recompute the mean from the summed lengths, not from the
    // parts' means.
    EXPECT_EQ(Dump(code::Merge(std::move(maps))), Dump(whole)) << c.name;
  }
  // The first split's parts average 9 and 15/7 = 2; their mean (5) is not the map's (3).
  EXPECT_EQ(Collect([](size_t i) { return i == 0; }).avg_len, 9);
  EXPECT_EQ(Collect([](size_t i) { return i > 0; }).avg_len, 2);
  // Merging no maps gives an empty map.
  EXPECT_THAT(code::Merge({}).units, IsEmpty());
}

}  // namespace

namespace {

// Pushed units come back in pushed order, one group per run of the same file, whatever the
// name lengths (empty, long) and however often a group had to grow.
TEST(CodeUnits, PushBackKeepsOrderAndGroupsRunsOfOneFile) {
  // groups is the number of runs of one file in the pushed order, not the number of distinct
  // files.
  struct Case {
    const char* name;
    std::vector<code::Unit> units;
    size_t groups;
  };
  std::vector<code::Unit> many;
  std::vector<std::string> names;
  // 3000 names of 0 to 69 repeated letters, then one 5000-byte name, so groups must grow many
  // times and store long texts.
  for (int i = 0; i < 3000; ++i) names.push_back(std::string(static_cast<size_t>(i % 70), 'a' + i % 26));
  names.push_back(std::string(5000, 'z'));
  for (size_t i = 0; i < names.size(); ++i) {
    many.push_back({i % 3 ? "func" : "class", names[i], "src/very/long/path/to/some/module/file.py",
                    static_cast<int>(i + 1), static_cast<int>(i % 9 + 1)});
  }
  const Case cases[] = {
      {"empty", {}, 0},
      {"one", {{"func", "f", "a.go", 3, 2}}, 1},
      {"one file", {{"class", "A", "a.go", 1, 1}, {"func", "", "a.go", 2, 5}, {"func", "g", "a.go", 7, 1}}, 1},
      {"files alternate", {{"func", "f", "a.go", 1, 1}, {"func", "g", "b.go", 1, 1}, {"func", "h", "a.go", 9, 1}}, 3},
      {"empty path", {{"func", "f", "", 1, 1}, {"class", "C", "", 2, 1}, {"func", "g", "x", 1, 1}}, 2},
      {"many in one file", many, 1},
  };
  for (const auto& c : cases) {
    code::Units units;
    for (const auto& u : c.units) units.push_back(u);
    EXPECT_EQ(units.size(), c.units.size()) << c.name;
    EXPECT_EQ(units.empty(), c.units.empty()) << c.name;
    EXPECT_EQ(units.group_count(), c.groups) << c.name;
    // Iterating over all units must give back the pushed sequence unchanged.
    EXPECT_EQ(std::vector<code::Unit>(units.begin(), units.end()), c.units) << c.name;
    size_t in_groups = 0;
    // Walking group by group must visit the same units in the same order, and each group reports
    // the file of its units.
    for (size_t g = 0; g < units.group_count(); ++g) {
      for (size_t i = 0; i < units.group(g).size(); ++i) {
        EXPECT_EQ(units.group(g)[i], c.units[in_groups]) << c.name;
        EXPECT_EQ(units.group(g).file(), c.units[in_groups].file) << c.name;
        ++in_groups;
      }
    }
    EXPECT_EQ(in_groups, c.units.size()) << c.name;
  }
}

// A file's units come back exactly whatever their numbers and names: most files take small
// records, and a line, length or text past their range must not be cut (each case sits on one
// side of a limit). Copies and the per-record reads agree.
TEST(CodeUnits, AppendedGroupsKeepEveryNumberAndName) {
  // A ten-byte path, so each case's name lengths are worked out from it.
  const std::string file = "pkg/mod.py";
  // The first name takes total - 11 bytes, and with the path and "b" the group's text is exactly
  // total bytes.
  auto names_of = [&](size_t total) {  // two names whose text with the path is total bytes
    return std::pair<std::string, std::string>(std::string(total - file.size() - 1, 'a'), "b");
  };
  struct Case {
    const char* name;
    int line, lines;
    size_t text;  // bytes of path and names
  };
  // Each pair of cases sits either side of a limit: 65535 against 65536 for line and length, 32767
  // against 32769 for text, plus zero, negative and very large numbers.
  const Case cases[] = {
      {"small", 3, 40, 64},
      {"last small line", 65535, 1, 64},
      {"line past small", 65536, 1, 64},
      {"last small length", 1, 65535, 64},
      {"length past small", 1, 65536, 64},
      {"huge numbers", 2000000000, 2000000000, 64},
      {"zero", 0, 0, 64},
      {"negative line", -1, 3, 64},
      {"negative length", 1, -7, 64},
      {"last small text", 9, 9, 32767},
      {"text past small", 9, 9, 32769},  // the last name starts at 32768
  };
  for (const auto& c : cases) {
    auto [first, second] = names_of(c.text);
    const std::vector<code::Unit> want = {{"class", first, file, 1, 2}, {"func", second, file, c.line, c.lines}};
    code::Units units;
    // A second group follows the first, so any spill from the first group's numbers or text would
    // show up in it.
    units.AppendGroup(file, want);
    units.AppendGroup("z.go", std::vector<code::Unit>{{"func", "tail", "z.go", 7, 1}});
    // The copy is checked alongside the original, to show copying keeps every value.
    const code::Units copy(units);
    for (const code::Units* u : std::vector<const code::Units*>{&units, &copy}) {
      ASSERT_EQ(u->group_count(), 2u) << c.name;
      EXPECT_EQ((std::vector<code::Unit>{u->group(0)[0], u->group(0)[1]}), want) << c.name;
      EXPECT_EQ(std::vector<code::Unit>(u->begin(), u->end()).size(), 3u) << c.name;
      EXPECT_TRUE(u->group(0).is_class(0)) << c.name;
      EXPECT_FALSE(u->group(0).is_class(1)) << c.name;
      // lines(1) reads the length straight from the record and must agree with the full unit.
      EXPECT_EQ(u->group(0).lines(1), c.lines) << c.name;
      EXPECT_EQ(u->group(1)[0], (code::Unit{"func", "tail", "z.go", 7, 1})) << c.name;
    }
  }
}

// A copy owns its texts: it outlives the original; assignment replaces the content.
TEST(CodeUnits, CopiesOwnTheirTexts) {
  // copy outlives the scope in which its source and the source's strings are destroyed.
  code::Map copy;
  {
    std::string file = "pkg/" + std::string(40, 'f') + ".go", name = std::string(30, 'n');
    // Three units in two files: two units share the long path, one is in b.go.
    code::Map m{{{"func", name, file, 1, 4}, {"class", "K", file, 5, 1}, {"func", "g", "b.go", 1, 2}}, 2, 1, 3, 2};
    copy = m;
    code::Map again(m);
    // Replacing m's units afterwards must not touch the copies made before.
    m.units = {{"func", "other", "c.go", 1, 1}};
    EXPECT_THAT(Show(m.units), ElementsAre("func other 1+1"));
    EXPECT_THAT(Show(again.units), ElementsAre("func " + name + " 1+4", "class K 5+1", "func g 1+2"));
    // The strings are overwritten before the scope ends; the check below shows the copy still
    // reads the old texts.
    file.assign(file.size(), 'x');  // the map holds its own copy of the texts
    name.assign(name.size(), 'x');
  }
  std::vector<std::string> got;
  for (const auto& u : copy.units) got.push_back(std::string(u.file) + " " + std::string(u.name));
  EXPECT_THAT(got, ElementsAre("pkg/" + std::string(40, 'f') + ".go " + std::string(30, 'n'),
                               "pkg/" + std::string(40, 'f') + ".go K", "b.go g"));
  // The moved units keep their count and their grouping.
  code::Units moved = std::move(copy.units);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved.group_count(), 2u);
}

// The one-pass selection gives what sorting every function would, on a map with many ties.
TEST(CodeLongest, SelectionMatchesAFullSort) {
  // A fixed seed keeps the map the same on every run.
  std::mt19937 rng(7);
  code::Map m;
  // Few names, one of them empty and two differing only in case, give many ties on both length and
  // name.
  std::vector<std::string> names = {"a", "b", "ab", "B", "", "zz"};
  // 4000 units in 40 files with lengths 1 to 30; about one in four is a class, and classes must be
  // left out.
  for (int i = 0; i < 4000; ++i) {
    std::string file = "f" + std::to_string(rng() % 40) + ".go";
    m.units.push_back({rng() % 4 ? "func" : "class", names[rng() % names.size()], file,
                       static_cast<int>(rng() % 50 + 1), static_cast<int>(rng() % 30 + 1)});
  }
  std::vector<code::Unit> all;
  for (const auto& u : m.units) {
    if (u.kind == "func") all.push_back(u);
  }
  ASSERT_GT(all.size(), 2000u);
  // The reference order is longest first, then name bytewise, which is the rule Longest follows.
  std::sort(all.begin(), all.end(), [](const code::Unit& a, const code::Unit& b) {
    if (a.lines != b.lines) return a.lines > b.lines;
    return a.name < b.name;
  });
  // The counts include zero, one below the number of functions, exactly that number, and ten past
  // it, where the result is capped.
  for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{12}, size_t{500}, all.size() - 1, all.size(),
                   all.size() + 10}) {
    std::vector<code::Unit> got = code::Longest(m, n);
    ASSERT_EQ(got.size(), std::min(n, all.size())) << n;
    for (size_t i = 0; i < got.size(); ++i) {
      // Lengths and names are fixed by the order; which of several full ties comes is not.
      ASSERT_EQ(got[i].lines, all[i].lines) << n << " at " << i;
      ASSERT_EQ(got[i].name, all[i].name) << n << " at " << i;
      ASSERT_EQ(got[i].kind, "func");
    }
  }
}

}  // namespace
