#include "callgraph/callgraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/line_range.h"
#include "testutil.h"

using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
namespace callgraph = korvo::callgraph;
namespace code = korvo::code;
using callgraph::Graph;
using callgraph::Side;

namespace {

code::Map MapOf(std::initializer_list<code::Unit> units) {
  code::Map m;
  for (const code::Unit& u : units) m.units.push_back(u);
  return m;
}

std::vector<std::string> Names(const std::vector<callgraph::Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

std::vector<std::string> Keys(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.name);
  return out;
}

// One side of the graph by name: the names of each node with a non-empty list.
using Sides = std::map<std::string, std::set<std::string>>;
Sides ByName(const Graph& g, Side side) {
  Sides m;
  const auto& lists = side == Side::kIn ? g.in : g.out;
  for (size_t i = 0; i < lists.size(); ++i) {
    for (int j : lists[i]) m[g.nodes[i].name].insert(g.nodes[static_cast<size_t>(j)].name);
  }
  return m;
}

// The graph by its definition: every body read afresh, every node name searched in it; the
// result by name.
struct Plain {
  std::map<std::string, callgraph::Node> nodes;
  Sides out, in;
};

Plain Reference(const std::string& dir, const code::Map& map) {
  Plain g;
  std::vector<code::Unit> units;
  for (const code::Unit& u : map.units) {
    if (units.size() == callgraph::kMaxUnits) break;
    units.push_back(u);
  }
  for (const code::Unit& u : units) {
    if (callgraph::qualifies(u.name) && !g.nodes.count(std::string(u.name))) {
      g.nodes[std::string(u.name)] = {std::string(u.name), std::string(u.file), u.line};
    }
  }
  for (const code::Unit& u : units) {
    if (!callgraph::qualifies(u.name)) continue;
    std::string body = korvo::base::ReadLineRange(dir + "/" + std::string(u.file), u.line, std::min(u.lines, 200));
    if (body.empty()) continue;
    for (const auto& [name, node] : g.nodes) {
      if (name == u.name || !callgraph::mentionsWord(body, name)) continue;
      g.out[std::string(u.name)].insert(name);
      g.in[name].insert(std::string(u.name));
    }
  }
  return g;
}

void ExpectSameGraph(const Graph& got, const Plain& want) {
  std::vector<std::string> names;
  for (const auto& [name, n] : want.nodes) names.push_back(name);
  ASSERT_EQ(Keys(got), names);
  for (const auto& [name, n] : want.nodes) {
    EXPECT_EQ(got.Find(name)->file, n.file) << name;
    EXPECT_EQ(got.Find(name)->line, n.line) << name;
  }
  EXPECT_EQ(ByName(got, Side::kOut), want.out);
  EXPECT_EQ(ByName(got, Side::kIn), want.in);
  EXPECT_EQ(got.out.size(), got.nodes.size());
  EXPECT_EQ(got.in.size(), got.nodes.size());
}

}  // namespace

TEST(MentionsWord, WholeWordsOnly) {
  struct Case {
    const char* text;
    const char* word;
    bool want;
  } cases[] = {
      {"x = getUser(id)", "getUser", true},
      {"api.getUser", "getUser", true},
      {"getUser", "getUser", true},                  // both ends of the text are boundaries
      {"getUserName()", "getUser", false},
      {"_getUser()", "getUser", false},
      {"getUser2()", "getUser", false},
      {"getuser()", "getUser", false},               // case-sensitive
      {"getUserName(); getUser()", "getUser", true}, // a later occurrence counts
      {"\xC3\xA9getUser\xC3\xA9", "getUser", true},  // non-ASCII bytes are boundaries
      {"// calls getUser here", "getUser", true},    // comments count like code
      {"\"getUser\"", "getUser", true},
      {"abababab", "abab", false},
      {"ababab abab", "abab", true},
      {"", "getUser", false},
      {"anything", "", false},
      {"if valid?(x)", "valid?", true},             // names with other bytes
      {"invalid?(x)", "valid?", false},
      {"x.$http.get", "$http", true},
      {"a$http", "$http", false},                    // the byte before counts, whatever the name
      {"xab?ab?ab ", "ab?ab", false},                // the search goes on after a failed occurrence
      {"xab?ab ab?ab ", "ab?ab", true},
  };
  for (const auto& c : cases) EXPECT_EQ(callgraph::mentionsWord(c.text, c.word), c.want) << c.text << " / " << c.word;
}

TEST(Qualifies, LengthAndCommonWords) {
  for (const char* n : {"main", "init", "run", "Save", "RENDER", "config", "abc", ""}) {
    EXPECT_FALSE(callgraph::qualifies(n)) << n;
  }
  for (const char* n : {"doWork", "saveAll", "mainLoop", "runs", "abcd", "valid?"}) EXPECT_TRUE(callgraph::qualifies(n)) << n;
}

TEST(Build, CommonAndShortNamesAreNoNodes) {
  TempTree t;
  t.Write("a.go", "func main() {\n doWork()\n}\nfunc init() {}\nfunc run() {}\nfunc Save() {}\nfunc doWork() { Save() }\n");
  code::Map m = MapOf({{"func", "main", "a.go", 1, 3},
                       {"func", "init", "a.go", 4, 1},
                       {"func", "run", "a.go", 5, 1},
                       {"func", "Save", "a.go", 6, 1},
                       {"func", "doWork", "a.go", 7, 1}});
  Graph g = callgraph::Build(t.Path(), &m);
  EXPECT_THAT(Keys(g), ElementsAre("doWork"));
  EXPECT_EQ(g.Edges(), 0);
}

TEST(Build, EdgesFromBodies) {
  TempTree t;
  t.Write("src/order.ts",
          "function handleOrder(o) {\n"      // 1
          "  validateOrder(o);\n"            // 2
          "  return handleOrder(o.next);\n"  // 3: recursion gives no self-edge
          "}\n"                              // 4
          "function validateOrder(o) {\n"    // 5
          "  parseConfigFile();\n"           // 6: parseConfig only inside a longer name
          "}\n"                              // 7
          "function parseConfig() {\n"       // 8
          "  chargeCard();\n"                // 9: past the unit's own line count (1)
          "}\n");
  t.Write("lib/pay.ts",
          "function chargeCard() {\n"
          "}\n"
          "function handleOrder() {\n"  // a second unit of the same name, in another file
          "  chargeCard();\n"
          "}\n");
  code::Map m = MapOf({{"func", "handleOrder", "src/order.ts", 1, 4},
                       {"func", "validateOrder", "src/order.ts", 5, 3},
                       {"func", "parseConfig", "src/order.ts", 8, 1},
                       {"func", "chargeCard", "lib/pay.ts", 1, 2},
                       {"func", "handleOrder", "lib/pay.ts", 3, 3}});
  Graph g = callgraph::Build(t.Path(), &m);
  EXPECT_THAT(Keys(g), ElementsAre("chargeCard", "handleOrder", "parseConfig", "validateOrder"));
  ASSERT_NE(g.Find("handleOrder"), nullptr);
  EXPECT_EQ(g.Find("handleOrder")->file, "src/order.ts");  // the first unit of the name
  EXPECT_EQ(g.Find("handleOrder")->line, 1);
  // Both units of handleOrder pool their edges under the name.
  EXPECT_THAT(ByName(g, Side::kOut), ElementsAre(Pair("handleOrder", std::set<std::string>{"chargeCard", "validateOrder"})));
  EXPECT_THAT(ByName(g, Side::kIn), ElementsAre(Pair("chargeCard", std::set<std::string>{"handleOrder"}),
                                                Pair("validateOrder", std::set<std::string>{"handleOrder"})));
  EXPECT_EQ(g.Edges(), 2);
}

TEST(Build, BodyIsAtMost200LinesAndUnreadableUnitsAddNothing) {
  TempTree t;
  std::string body = "function bigOne() {\n";
  for (int i = 0; i < 198; ++i) body += "  step();\n";
  body += "  nearTail();\n";  // line 200 of the unit: read
  body += "  farTail();\n";   // line 201: never read
  body += "}\n";
  body += "function nearTail() {}\nfunction farTail() {}\n";
  t.Write("big.js", body);
  t.Write("short.js", "function ghostly() { nearTail(); }\n");
  code::Map m = MapOf({{"func", "bigOne", "big.js", 1, 400},
                       {"func", "nearTail", "big.js", 203, 1},
                       {"func", "farTail", "big.js", 204, 1},
                       {"func", "ghostly", "short.js", 9, 1},    // start past the end
                       {"func", "vanished", "gone.js", 1, 5}});  // no such file
  Graph g = callgraph::Build(t.Path(), &m);
  EXPECT_EQ(g.nodes.size(), 5u);
  EXPECT_THAT(ByName(g, Side::kOut), ElementsAre(Pair("bigOne", std::set<std::string>{"nearTail"})));
}

TEST(Build, NoMapOrNoUnitsGivesAnEmptyGraph) {
  Graph none = callgraph::Build("/nowhere", nullptr);
  EXPECT_TRUE(none.nodes.empty() && none.out.empty() && none.in.empty());
  code::Map empty;
  EXPECT_TRUE(callgraph::Build("/nowhere", &empty).nodes.empty());
}

TEST(Build, OnlyTheFirst1500UnitsTakePart) {
  TempTree t;
  std::string text;
  code::Map m;
  for (int i = 0; i < 2000; ++i) {
    // Each body names the unit after it; the last taking part names one beyond the cut.
    text += fmt::format("function unit{}() {{ unit{}(); }}\n", i, i + 1);
  }
  t.Write("all.js", text);
  for (int i = 0; i < 2000; ++i) m.units.push_back({"func", fmt::format("unit{}", i), "all.js", i + 1, 1});
  Graph g = callgraph::Build(t.Path(), &m);
  EXPECT_EQ(g.nodes.size(), 1500u);
  EXPECT_EQ(g.Find("unit1500"), nullptr);
  EXPECT_EQ(g.Edges(), 1499);
  EXPECT_THAT(g.neighbors(Side::kOut, "unit1499"), IsEmpty());
}

TEST(Build, NamesWithOtherBytes) {
  TempTree t;
  t.Write("app.rb",
          "def check\n  valid?(x) && save!\nend\n"
          "def valid?(x)\n  invalid?(x)\nend\n"
          "def invalid?(x)\nend\n"
          "def save!\nend\n");
  t.Write("app.js", "function boot() { $http.get(u); ?\?\?(); }\nconst $http = () => 1\nconst ???? = 1\n");
  code::Map m = MapOf({{"func", "check", "app.rb", 1, 3},
                       {"func", "valid?", "app.rb", 4, 3},
                       {"func", "invalid?", "app.rb", 7, 2},
                       {"func", "save!", "app.rb", 9, 2},
                       {"func", "boot", "app.js", 1, 1},
                       {"func", "$http", "app.js", 2, 1},
                       {"func", "????", "app.js", 3, 1}});
  Graph g = callgraph::Build(t.Path(), &m);
  Sides out = ByName(g, Side::kOut);
  EXPECT_EQ(out["check"], (std::set<std::string>{"save!", "valid?"}));
  EXPECT_EQ(out["valid?"], (std::set<std::string>{"invalid?"}));
  EXPECT_EQ(out["boot"], (std::set<std::string>{"$http"}));  // "???(" holds no "????"
  ExpectSameGraph(g, Reference(t.Path(), m));
}

// Whatever the speed-ups, the graph is the one the definition gives: random trees with
// duplicate, common, short and odd names, units out of file order, lines past the ends.
TEST(Build, SameGraphAsTheDefinitionOnGeneratedTrees) {
  std::mt19937 rng(20240611);
  const std::vector<std::string> pool = {"getUser", "getUserName", "fetchAll", "doWork", "main", "Save", "abc",
                                         "valid?", "save!", "$http", "_private", "x1y2", "parseConfig",
                                         "parseConfigFile", "renderAll", "RENDER", "user", "use", "????", "ab?ab",
                                         "ab?", "$a$a"};
  const std::vector<std::string> glue = {" ", "(", ")", ".", "_", "x", "1", "\n", "\r\n", "$", "?", "!", "ab", "a",
                                         "\xC3\xA9", "\xFF", "::", "->", "\"", "//"};
  for (int round = 0; round < 30; ++round) {
    TempTree t;
    code::Map m;
    int files = 1 + static_cast<int>(rng() % 5);
    std::vector<int> file_lines(files);
    for (int f = 0; f < files; ++f) {
      std::string text;
      int lines = static_cast<int>(rng() % 60);
      for (int l = 0; l < lines; ++l) {
        int parts = static_cast<int>(rng() % 6);
        for (int p = 0; p < parts; ++p) {
          text += rng() % 2 ? pool[rng() % pool.size()] : glue[rng() % glue.size()];
        }
        text += "\n";
      }
      if (rng() % 4 == 0) text.pop_back();  // no final line feed
      file_lines[f] = lines;
      t.Write(fmt::format("d{}/f{}.rb", f % 2, f), text);
    }
    int units = static_cast<int>(rng() % 80);
    for (int u = 0; u < units; ++u) {
      int f = static_cast<int>(rng() % (files + 1));  // f == files: a file that does not exist
      std::string file = f == files ? "nope/gone.rb" : fmt::format("d{}/f{}.rb", f % 2, f);
      int line = 1 + static_cast<int>(rng() % (f == files ? 5 : file_lines[f] + 3));
      m.units.push_back({rng() % 3 ? "func" : "class", pool[rng() % pool.size()], file, line, 1 + static_cast<int>(rng() % 30)});
    }
    SCOPED_TRACE(round);
    ExpectSameGraph(callgraph::Build(t.Path(), &m), Reference(t.Path(), m));
  }
}

TEST(Resolve, ExactThenAnyCaseThenContaining) {
  Graph g;
  for (const char* n : {"AuserB", "getUser", "uSer", "zzUserzz"}) g.nodes.push_back({n, "a.go", 1});
  g.out.resize(4);
  g.in.resize(4);
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"getUser", "getUser"},
      {"GETUSER", "getUser"},
      {"USER", "uSer"},      // equal in any case beats containing, even a name walked first
      {"serb", "AuserB"},    // the first containing name, in byte order
      {"zzuser", "zzUserzz"},
      {"usr", ""},
      {"use", ""},           // containment is not tried for words under 4 bytes
      {"", ""},
      {"nothing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(g.Resolve(c.word), c.want) << c.word;
}

TEST(Graph, NeighborsAndRank) {
  TempTree t;
  t.Write("a.py",
          "def alpha():\n  gamma(); delta()\n"
          "def beta():\n  gamma(); delta(); alpha()\n"
          "def gamma():\n  delta()\n"
          "def delta():\n  pass\n");
  code::Map m = MapOf({{"func", "alpha", "a.py", 1, 2},
                       {"func", "beta", "a.py", 3, 2},
                       {"func", "gamma", "a.py", 5, 2},
                       {"func", "delta", "a.py", 7, 2}});
  Graph g = callgraph::Build(t.Path(), &m);
  EXPECT_THAT(Names(g.neighbors(Side::kIn, "delta")), ElementsAre("alpha", "beta", "gamma"));
  EXPECT_THAT(Names(g.neighbors(Side::kOut, "beta")), ElementsAre("alpha", "delta", "gamma"));
  EXPECT_EQ(g.neighbors(Side::kIn, "delta")[0].line, 1);
  EXPECT_THAT(g.neighbors(Side::kIn, "beta"), IsEmpty());
  EXPECT_THAT(g.neighbors(Side::kOut, "nobody"), IsEmpty());

  auto hubs = [](const std::vector<callgraph::Hub>& hs) {
    std::vector<std::string> out;
    for (const auto& h : hs) out.push_back(fmt::format("{}:{}@{}", h.name, h.degree, h.line));
    return out;
  };
  EXPECT_THAT(hubs(g.rank(Side::kIn, 6)), ElementsAre("delta:3@7", "gamma:2@5", "alpha:1@1"));
  EXPECT_THAT(hubs(g.rank(Side::kOut, 3)), ElementsAre("beta:3@3", "alpha:2@1", "gamma:1@5"));
  EXPECT_THAT(hubs(g.rank(Side::kOut, 1)), ElementsAre("beta:3@3"));
  EXPECT_THAT(g.rank(Side::kIn, 0), IsEmpty());
  EXPECT_EQ(g.Edges(), 6);
}
