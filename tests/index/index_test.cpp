/*
 * Tests the code index. Expand widens a question with English words from a table of keys, and
 * chooseUnits keeps the longest units of a code map. Build reads each kept unit's lines, embeds
 * the texts in batches through a brain::Embedder and stores unit-length vectors. Index::Search
 * embeds the expanded question and ranks entries by dot product, with a floor and a cut relative
 * to the best score. A LoopbackServer stands in for the embedding service, so tests see every
 * request and choose every reply, and TempTree supplies real files for Build to read.
 */
#include "index/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/line_range.h"
#include "index/internal/choose.h"
#include "index/internal/expansions.h"
#include "loopback.h"
#include "testutil.h"

namespace idx = korvo::index;
namespace code = korvo::code;
namespace brain = korvo::brain;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

using Vec = std::vector<float>;

// Builds an embed reply body, {"model":"m","embeddings":[[...],...]}, one row per vector; the
// doubled braces are fmt's escape for literal braces.
std::string EmbeddingsBody(const std::vector<Vec>& vecs) {
  std::vector<std::string> rows;
  for (const Vec& v : vecs) rows.push_back(fmt::format("[{}]", fmt::join(v, ",")));
  return fmt::format(R"({{"model":"m","embeddings":[{}]}})", fmt::join(rows, ","));
}

// The texts of one embed request.
std::vector<std::string> Inputs(const Exchange& ex) {
  // The nullptr callback and false make parse return a discarded value instead of throwing, so a
  // malformed body gives an empty list.
  nlohmann::json body = nlohmann::json::parse(ex.body, nullptr, false);
  std::vector<std::string> out;
  if (!body.is_object() || !body.contains("input") || !body["input"].is_array()) return out;
  // A non-string item is recorded as "?" so the input count stays right for BatchSizes.
  for (const auto& t : body["input"]) out.push_back(t.is_string() ? t.get<std::string>() : "?");
  return out;
}

// An embedding stand-in answering every request with vectors chosen per text.
struct EmbedServer {
  // Answers each request with one vector per input text, in input order, so texts and vectors line
  // up by position.
  explicit EmbedServer(std::function<Vec(const std::string&)> vec_of)
      : server([vec_of](const Exchange& ex) {
          std::vector<Vec> vecs;
          for (const std::string& t : Inputs(ex)) vecs.push_back(vec_of(t));
          return Reply(200, EmbeddingsBody(vecs));
        }),
        emb(server.Base(), "nomic-embed-text") {}
  // Takes a whole handler, for tests that choose each reply's status or body themselves.
  explicit EmbedServer(LoopbackServer::Handler h) : server(std::move(h)), emb(server.Base(), "nomic-embed-text") {}

  // The number of texts in each request the server received, in order; used to check batching.
  std::vector<size_t> BatchSizes() const {
    std::vector<size_t> out;
    for (const Exchange& ex : server.Requests()) out.push_back(Inputs(ex).size());
    return out;
  }

  // Must stay declared before emb: members are built in declaration order, and emb's constructor
  // reads server.Base().
  LoopbackServer server;
  brain::Embedder emb;
};

std::string NumberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += fmt::format("line {}\n", i);
  return s;
}

// The unit selection by its definition, on the whole list.
std::vector<code::Unit> PlainChoice(const code::Units& units) {
  std::vector<code::Unit> list(units.begin(), units.end());
  // At or under kMaxUnits every unit is kept, in map order.
  if (list.size() <= idx::kMaxUnits) return list;
  // Exchange selection: pass i swaps into place i each later unit strictly longer than the one
  // there, so equal lengths never swap with each other directly and ties end where the swaps leave
  // them; kMaxUnits + 1 passes run before the first kMaxUnits are kept.
  for (size_t i = 0; i < idx::kMaxUnits + 1; ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (list[j].lines > list[i].lines) std::swap(list[i], list[j]);
    }
  }
  list.resize(idx::kMaxUnits);
  return list;
}

// These overloads reduce units, entries or hits to names in order, so lists compare readably.
std::vector<std::string> Names(const std::vector<code::Unit>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) out.emplace_back(u.name);
  return out;
}

std::vector<std::string> Names(const std::vector<idx::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> Names(const std::vector<idx::Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.name);
  return out;
}

// --- Expand ----------------------------------------------------------------------------------

TEST(Expand, WidensByTheTable) {
  struct Case {
    const char* name;
    std::string query;
    std::string want;
  } cases[] = {
      {"one key", "كيف يتم الدفع؟", "كيف يتم الدفع؟ | pay payment billing checkout charge"},
      {"no key", "Where is Main defined?", "Where is Main defined?"},
      {"empty", "", ""},
      // Both written forms share one text, which comes once.
      {"two forms, one text", "من المسؤول عن الصور ومن المسئول",
       "من المسؤول عن الصور ومن المسئول | image photo picture upload media responsible handler service manages owner"},
      // Table order, not the order in the question.
      {"table order", "ابحث عن الدفع", "ابحث عن الدفع | pay payment billing checkout charge search query filter find"},
      {"key inside a longer word", "ما الصلاحيات والإحصائيات",
       "ما الصلاحيات والإحصائيات | permission role authorization access stats statistics analytics metrics"},
      {"a key inside another key", "المستخدمين", "المستخدمين | user account profile users accounts"},
      {"keys with a blank", "أين قاعدة البيانات وكلمة المرور",
       "أين قاعدة البيانات وكلمة المرور | password credential database repository sql data database"},
      // The question is returned as it came, not lowered.
      {"Latin kept", "Upload صورة NOW", "Upload صورة NOW | image photo picture upload media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no key found the question comes back unchanged; otherwise it is followed by " | " and
    // the found keys' texts joined by blanks. Repeats are dropped per whole text, not per word: in
    // "keys with a blank" database appears twice because two different texts hold it.
    EXPECT_EQ(idx::Expand(c.query), c.want);
  }
}

TEST(Expand, TableHoldsEveryPair) {
  const auto& t = idx::internal::kExpansions;
  // The size and several fixed positions are pinned, so adding, removing or reordering entries
  // fails here; order matters because Expand emits texts in table order.
  ASSERT_EQ(t.size(), 94u);
  EXPECT_EQ(t[0].key, "صور");
  EXPECT_EQ(t[0].words, "image photo picture upload media");
  EXPECT_EQ(t[1].key, "رفع");
  EXPECT_EQ(t[1].words, "upload file storage");
  EXPECT_EQ(t[3].key, "مسؤول");
  EXPECT_EQ(t[4].key, "مسئول");
  EXPECT_EQ(t[3].words, t[4].words);
  EXPECT_EQ(t[20].key, "كلمة المرور");
  EXPECT_EQ(t[71].key, "قاعدة البيانات");
  EXPECT_EQ(t[71].words, "database repository sql");
  EXPECT_EQ(t[91].key, "ضريبة");
  EXPECT_EQ(t[91].words, "tax vat");
  EXPECT_EQ(t[92].key, "شحن");
  EXPECT_EQ(t[92].words, "shipping delivery");
  EXPECT_EQ(t[93].key, "توصيل");
  EXPECT_EQ(t[93].words, "delivery shipping");
  std::set<std::string_view> keys;
  for (const auto& e : t) {
    EXPECT_FALSE(e.words.empty()) << e.key;
    EXPECT_TRUE(keys.insert(e.key).second) << "repeated key " << e.key;
    // Every key widens a question that holds it.
    EXPECT_THAT(idx::Expand(std::string("x ") + std::string(e.key)), ::testing::HasSubstr(std::string(e.words)));
  }
}

// --- Unit choice -----------------------------------------------------------------------------

// The fast choice gives exactly the list of the plain exchange selection, ties included, on maps
// with many ties around the 600th length, long units late in the list, and short ones between.
TEST(ChooseUnits, SameListAsTheExchangeSelection) {
  // A fixed seed makes each random shape the same on every run, so a failure can be replayed.
  std::mt19937 rng(12345);
  // Sizes sit on both sides of the 600 limit and of 1200, from one unit to many thousands.
  const size_t sizes[] = {1, 600, 601, 602, 650, 1000, 1199, 1201, 3000, 12000};
  struct Shape {
    const char* name;
    std::function<int(size_t i, size_t n)> lines;
  } shapes[] = {
      {"all equal", [](size_t, size_t) { return 7; }},
      {"three lengths", [&](size_t, size_t) { return static_cast<int>(rng() % 3) + 1; }},
      {"twenty lengths", [&](size_t, size_t) { return static_cast<int>(rng() % 20) + 1; }},
      {"wide", [&](size_t, size_t) { return static_cast<int>(rng() % 1000) + 1; }},
      {"ascending", [](size_t i, size_t) { return static_cast<int>(i / 3) + 1; }},
      {"descending", [](size_t i, size_t n) { return static_cast<int>((n - i) / 5) + 1; }},
      // Mostly short, with ties at the threshold spread through and a few long units at the end.
      {"long tail", [&](size_t i, size_t n) {
         // The last 40 units are 50 to 54 lines long, so the longest appear only at the end; the
         // rest mix length 10, about one in four, with lengths 0 to 9.
         if (i + 40 >= n) return 50 + static_cast<int>(rng() % 5);
         return rng() % 4 == 0 ? 10 : static_cast<int>(rng() % 10);
       }},
  };
  for (size_t n : sizes) {
    for (const auto& shape : shapes) {
      // Sizes above 3000 run one round, the others three, each round drawing fresh random lengths.
      for (int round = 0; round < (n > 3000 ? 1 : 3); ++round) {
        SCOPED_TRACE(fmt::format("{} units, {}, round {}", n, shape.name, round));
        code::Units units;
        for (size_t i = 0; i < n; ++i) {
          // Every ninth unit is a class, 50 units share a file, and lines run 1 to 50 within a
          // file, so whole-unit comparison checks more than the length field.
          units.push_back({i % 9 == 0 ? "class" : "func", fmt::format("u{}", i), fmt::format("f{}.go", i / 50),
                           static_cast<int>(i % 50) + 1, shape.lines(i, n)});
        }
        std::vector<code::Unit> want = PlainChoice(units);
        std::vector<code::Unit> got = idx::internal::chooseUnits(units);
        // Whole units are compared, order included.
        ASSERT_EQ(got, want);
      }
    }
  }
}

// The exchanges leave equal lengths in an order of their own: not the map's order.
TEST(ChooseUnits, TiesInTheOrderTheExchangesLeave) {
  code::Units units;
  units.push_back({"func", "a", "f.go", 1, 5});
  units.push_back({"func", "b", "f.go", 2, 5});
  units.push_back({"func", "c", "f.go", 3, 9});
  // 600 one-line units bring the total to 603, past the limit, so the selection actually runs.
  for (int i = 0; i < 600; ++i) units.push_back({"func", fmt::format("s{}", i), "g.go", i + 1, 1});
  std::vector<code::Unit> got = idx::internal::chooseUnits(units);
  ASSERT_EQ(got.size(), 600u);
  // Position 0 takes c, a goes to c's place: b now comes before a.
  std::vector<std::string> names = Names(got);
  names.resize(4);
  EXPECT_THAT(names, ElementsAre("c", "b", "a", "s0"));
  EXPECT_EQ(got, PlainChoice(units));
}

TEST(SnippetReader, AsTheSharedLineRange) {
  TempTree t;
  // a.txt mixes \n and \r\n endings; b.txt has no final newline.
  const std::string a = t.Write("a.txt", "one\ntwo\r\nthree\n");
  const std::string b = t.Write("b.txt", "x\ny");
  // Cases cover start 0 and negative, ranges past the end, a zero count, a missing path and a
  // directory; each must equal base::ReadLineRange, whatever that returns.
  struct Case {
    std::string path;
    long start, count;
  } cases[] = {{a, 1, 2}, {a, 0, 1}, {a, -3, 9}, {a, 3, 5}, {a, 4, 1}, {a, 5, 1}, {b, 2, 1}, {b, 1, 0},
               {a, 2, 1}, {t.Path("missing"), 1, 3}, {t.Path(), 1, 1}, {b, 1, 2}};
  idx::internal::SnippetReader reader;  // one reader across files, back and forth
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.path, c.start, c.count));
    EXPECT_EQ(reader.readSnippet(c.path, c.start, c.count), korvo::base::ReadLineRange(c.path, c.start, c.count));
  }
  // A \r\n inside the range is kept, while the newline after the last line is not.
  EXPECT_EQ(reader.readSnippet(a, 2, 2), "two\r\nthree");
  // A start past the last line gives an empty string.
  EXPECT_EQ(reader.readSnippet(a, 9, 2), "");
}

// --- Build -----------------------------------------------------------------------------------

TEST(Build, NothingToIndex) {
  EmbedServer es([](const std::string&) { return Vec{1, 0}; });
  code::Map empty;
  code::Map one;
  one.units.push_back({"func", "f", "a.go", 1, 3});
  struct Case {
    const char* name;
    const code::Map* map;
    const brain::Embedder* emb;
  } cases[] = {{"no embedder", &one, nullptr}, {"no map", nullptr, &es.emb}, {"no units", &empty, &es.emb}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null map, a null embedder or a map with no units each fail before any request.
    auto got = idx::Build("/nowhere", c.map, c.emb);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "nothing to index");
  }
  EXPECT_THAT(es.server.Requests(), IsEmpty());
}

TEST(Build, TextsEntriesAndVectors) {
  TempTree t;
  t.Write("src/user.ts", NumberedLines(40));
  t.Write("lib/short.py", "def tiny():\n    pass\n");
  code::Map m;  // not in file order, so reading file by file must put each body back in place
  m.units.push_back({"class", "User", "src/user.ts", 1, 2});
  m.units.push_back({"class", "Helper", "lib/short.py", 1, 2});
  m.units.push_back({"func", "gone", "lib/missing.py", 1, 4});  // unreadable: left out
  m.units.push_back({"func", "past", "lib/short.py", 9, 3});    // starts past the end
  m.units.push_back({"func", "getUser", "src/user.ts", 3, 38});  // only 28 lines embedded
  // Each text gets a vector by its heading, so entries show which text each vector came from; (3,
  // 4) and (0, −2, 0) also check scaling to unit length.
  EmbedServer es([](const std::string& text) {
    if (text.starts_with("class Helper")) return Vec{3, 4};
    if (text.starts_with("class User")) return Vec{0, 0};
    return Vec{0, -2, 0};
  });
  auto got = idx::Build(t.Path(), &m, &es.emb);
  ASSERT_TRUE(got.ok()) << got.error().message();

  auto sent = es.server.Requests();
  // Three texts fit in one batch of 32, so one request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(Inputs(sent[0]), ElementsAre("class User in src/user.ts\nline 1\nline 2",
                                           "class Helper in lib/short.py\ndef tiny():\n    pass",
                                           "func getUser in src/user.ts\n" + korvo::base::LineRange(NumberedLines(40), 3, 28)));
  EXPECT_EQ(got->model, "nomic-embed-text");
  ASSERT_TRUE(got->emb.has_value());
  // The index keeps the embedder, pointed at the same server, for Search to reuse.
  EXPECT_EQ(got->emb->base(), es.server.Base());
  // Entries follow map order minus the dropped units; (3, 4) is divided by its length 5 and (0,
  // −2, 0) by 2.
  EXPECT_THAT(got->entries, ElementsAre(idx::Entry{"User", "src/user.ts", 1, {0, 0}},  // zero stays zero
                                        idx::Entry{"Helper", "lib/short.py", 1, {0.6f, 0.8f}},
                                        idx::Entry{"getUser", "src/user.ts", 3, {0, -1, 0}}));
}

TEST(Build, BatchesOf32WithProgress) {
  TempTree t;
  t.Write("a.go", NumberedLines(100));
  code::Map m;
  // 70 one-line units, each on its own line of a 100-line file.
  for (int i = 0; i < 70; ++i) m.units.push_back({"func", fmt::format("f{}", i), "a.go", i + 1, 1});
  EmbedServer es([](const std::string&) { return Vec{1, 1}; });
  std::vector<std::pair<int, int>> progress;
  auto got = idx::Build(t.Path(), &m, &es.emb, [&](int done, int total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Texts go in batches of 32 in map order, 70 = 32 + 32 + 6, and the callback gets the running
  // count after each batch with the total.
  EXPECT_THAT(es.BatchSizes(), ElementsAre(32, 32, 6));
  EXPECT_THAT(progress, ElementsAre(Pair(32, 70), Pair(64, 70), Pair(70, 70)));
  ASSERT_EQ(got->entries.size(), 70u);
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(got->entries[static_cast<size_t>(i)].name, fmt::format("f{}", i));
    EXPECT_EQ(got->entries[static_cast<size_t>(i)].line, i + 1);
  }
  const Vec& v = got->entries[0].vec;
  // (1, 1) has length √2, so each component becomes 1/√2.
  EXPECT_FLOAT_EQ(v[0], static_cast<float>(1 / std::sqrt(2.0)));
  EXPECT_FLOAT_EQ(v[1], v[0]);
}

// The squares are summed in double precision: ten thousand tiny parts that a float sum would
// lose beside the 1 still shorten the first component.
TEST(Build, UnitLengthInDoublePrecision) {
  TempTree t;
  t.Write("a.go", "func f() {}\n");
  code::Map m;
  m.units.push_back({"func", "f", "a.go", 1, 1});
  Vec v(10001, 1e-4f);
  v[0] = 1;
  EmbedServer es([&](const std::string&) { return v; });
  auto got = idx::Build(t.Path(), &m, &es.emb);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->entries.size(), 1u);
  // The reference sum is 1 + 10000 × 1e-8 = 1.0001, giving about 0.99995; a float sum would stay
  // at 1, since 1e-8 is below float's step near 1.
  double sum = 1;
  for (size_t i = 1; i < v.size(); ++i) sum += double(v[i]) * v[i];
  const float want = static_cast<float>(1 / std::sqrt(sum));
  EXPECT_LT(want, 0.99996f);
  // Exact equality: Build must match this double computation cast to float.
  EXPECT_EQ(got->entries[0].vec[0], want);
}

// Of 1,000 units only the 600 longest are embedded, longest first; 600 texts go in 19 calls.
TEST(Build, IndexesTheLongest600) {
  TempTree t;
  code::Map m;
  std::mt19937 rng(99);
  for (int f = 0; f < 20; ++f) {
    const std::string file = fmt::format("pkg/m{}.py", f);
    t.Write(file, NumberedLines(60));
    // 20 files of 50 units make 1000, with lengths 1 to 40 from a fixed seed, so ties are many.
    for (int i = 0; i < 50; ++i) m.units.push_back({"func", fmt::format("f{}_{}", f, i), file, i + 1, static_cast<int>(rng() % 40) + 1});
  }
  EmbedServer es([](const std::string&) { return Vec{0.5f, 0.5f}; });
  auto got = idx::Build(t.Path(), &m, &es.emb);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Entries come in the selection's order, longest first, not map order.
  EXPECT_EQ(Names(got->entries), Names(PlainChoice(m.units)));
  std::vector<size_t> sizes = es.BatchSizes();
  ASSERT_EQ(sizes.size(), 19u);
  // 600 = 18 × 32 + 24: eighteen full batches and a last one of 24.
  EXPECT_EQ(sizes.back(), 600u - 18 * 32);
}

TEST(Build, VectorsPairWithTextsByPosition) {
  TempTree t;
  t.Write("a.go", NumberedLines(10));
  code::Map m;
  for (int i = 0; i < 5; ++i) m.units.push_back({"func", fmt::format("f{}", i), "a.go", i + 1, 1});
  struct Case {
    const char* name;
    int vectors;  // per request
    std::vector<std::string> want;
  } cases[] = {{"fewer vectors", 3, {"f0", "f1", "f2"}}, {"more vectors", 7, {"f0", "f1", "f2", "f3", "f4"}},
               {"none", 0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every reply carries c.vectors copies of (1) regardless of the request; all five units fit
    // one batch.
    EmbedServer es([&](const Exchange&) { return Reply(200, EmbeddingsBody(std::vector<Vec>(static_cast<size_t>(c.vectors), Vec{1}))); });
    auto got = idx::Build(t.Path(), &m, &es.emb);
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Vectors pair with texts by position: surplus vectors are dropped, units without a vector get
    // no entry, and a reply with none still builds, with no entries.
    EXPECT_EQ(Names(got->entries), c.want);
  }
}

// A failing call ends the build with the embedder's own error, whichever batch it is.
TEST(Build, EmbedFailureFailsTheBuild) {
  TempTree t;
  t.Write("a.go", NumberedLines(50));
  code::Map m;
  for (int i = 0; i < 40; ++i) m.units.push_back({"func", fmt::format("f{}", i), "a.go", i + 1, 1});
  int calls = 0;
  EmbedServer es([&](const Exchange& ex) {
    // The second of two batches (40 = 32 + 8) gets an HTML body with status 200.
    if (++calls == 2) return Reply(200, "<html>busy</html>");
    return Reply(200, EmbeddingsBody(std::vector<Vec>(Inputs(ex).size(), Vec{1})));
  });
  bool progressed_past_first = false;
  // The callback ran for the first batch at most: done never passed 32.
  auto got = idx::Build(t.Path(), &m, &es.emb, [&](int done, int) { progressed_past_first = done > 32; });
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(progressed_past_first);

  LoopbackServer same([](const Exchange&) { return Reply(200, "<html>busy</html>"); });
  // The same reply sent straight to an Embedder gives the message Build must pass on unchanged.
  auto direct = brain::Embedder(same.Base(), "m").Embed({"x"});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(got.error().message(), direct.error().message());

  // A closed address fails at the connection, and Build reports that, not the empty-input message.
  auto closed = brain::Embedder(LoopbackServer::ClosedBase(), "m");
  auto unreachable = idx::Build(t.Path(), &m, &closed);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_NE(unreachable.error().message(), "nothing to index");
}

// --- Search ----------------------------------------------------------------------------------

// An index whose entries score exactly the given values against the query vector (1, 0).
idx::Index ScoredIndex(const brain::Embedder& emb, const std::vector<float>& scores) {
  // An Index is the model name, the entries and the embedder kept for searching.
  idx::Index index{"m", {}, emb};
  for (size_t i = 0; i < scores.size(); ++i) {
    const float s = scores[i];
    // Entries are named a, b, c… with file f<i>.go and line i + 1; (s, √(1 − s²)) has length 1, so
    // its dot product with (1, 0) is exactly s.
    index.entries.push_back(idx::Entry{std::string(1, static_cast<char>('a' + i)), fmt::format("f{}.go", i),
                                       static_cast<int>(i + 1), {s, static_cast<float>(std::sqrt(1.0 - double(s) * s))}});
  }
  return index;
}

TEST(Search, FloorAndRelativeCut) {
  EmbedServer es([](const std::string&) { return Vec{1, 0}; });
  struct Case {
    const char* name;
    std::vector<float> scores;
    int n;
    std::vector<std::string> want;
  } cases[] = {
      // 0.82 * 0.90 = 0.738: 0.70 falls below the relative cut, 0.40 below the floor.
      {"relative cut and floor", {0.90f, 0.80f, 0.70f, 0.40f}, 8, {"a", "b"}},
      {"weak best", {0.44f, 0.43f, 0.2f}, 8, {}},
      {"weak best last", {0.1f, 0.3f, 0.44f}, 8, {}},
      {"best found anywhere", {0.40f, 0.44f, 0.90f, 0.75f}, 8, {"c", "d"}},
      {"n caps the hits", {0.5f, 0.95f, 0.9f, 0.85f}, 2, {"b", "c"}},
      {"n of zero", {0.9f}, 0, {}},
      {"n below zero", {0.9f}, -1, {}},
      // The selection swaps the first entry away, so the later of two equal scores comes first.
      {"ties as the selection leaves them", {0.80f, 0.80f, 0.90f}, 8, {"c", "b", "a"}},
      {"the floor itself counts", {0.45f, 0.40f}, 8, {"a"}},
      {"the cut itself counts", {1.0f, 0.82f, 0.81f}, 8, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    idx::Index index = ScoredIndex(es.emb, c.scores);
    // Hits keep scores at or above the floor 0.45 and at or above 0.82 times the best, at most n,
    // best first; when even the best is under the floor nothing is returned.
    std::vector<idx::Hit> hits = index.Search("where", c.n);
    EXPECT_EQ(Names(hits), c.want);
  }
  std::vector<idx::Hit> hits = ScoredIndex(es.emb, {0.90f, 0.80f}).Search("where", 8);
  // Each hit carries the entry's name, file and line with its score.
  EXPECT_THAT(hits, ElementsAre(idx::Hit{"a", "f0.go", 1, 0.90f}, idx::Hit{"b", "f1.go", 2, 0.80f}));
}

TEST(Search, EmbedsTheExpandedQuestionAlone) {
  EmbedServer es([](const std::string&) { return Vec{3, 0}; });  // scaled to (1, 0) first
  idx::Index index = ScoredIndex(es.emb, {0.6f, 0.9f});
  // The expanded question is embedded once and entries are not re-embedded; best 0.9 sets the cut
  // at 0.738, so 0.6 falls out.
  std::vector<idx::Hit> hits = index.Search("أين الدفع", 6);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "b");
  EXPECT_FLOAT_EQ(hits[0].score, 0.9f);
  auto sent = es.server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(Inputs(sent[0]), ElementsAre("أين الدفع | pay payment billing checkout charge"));
}

// Scores run over the shorter of the two vectors.
TEST(Search, ShorterLengthScores) {
  EmbedServer es([](const std::string&) { return Vec{1, 0, 0}; });
  idx::Index index{"m", {}, es.emb};
  // Stored vectors are used as they are: the long one is not rescaled, and its 7 lies past the
  // query's three components, adding nothing.
  index.entries.push_back({"short", "a.go", 1, {0.9f}});
  index.entries.push_back({"long", "b.go", 1, {0.95f, 0, 0, 7}});
  std::vector<idx::Hit> hits = index.Search("q", 5);
  // long scores 0.95 over the first three components, short 0.9 over its single one.
  EXPECT_THAT(hits, ElementsAre(idx::Hit{"long", "b.go", 1, 0.95f}, idx::Hit{"short", "a.go", 1, 0.9f}));
}

TEST(Search, EveryFailureIsAnEmptyList) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"no vectors", Reply(200, R"({"embeddings":[]})")},
      {"model missing", Reply(404, R"({"error":"model not found"})")},
      {"not json", Reply(500, "oops")},
      {"empty vector", Reply(200, R"({"embeddings":[[]]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad reply costs exactly one request and gives no hits rather than an error.
    EmbedServer es([&](const Exchange&) { return c.reply; });
    EXPECT_THAT(ScoredIndex(es.emb, {0.9f}).Search("q", 6), IsEmpty());
    EXPECT_EQ(es.server.Requests().size(), 1u);
  }
  brain::Embedder closed(LoopbackServer::ClosedBase(), "m");
  EXPECT_THAT(ScoredIndex(closed, {0.9f}).Search("q", 6), IsEmpty());

  // Nothing to search: no request at all.
  EmbedServer es([](const std::string&) { return Vec{1, 0}; });
  idx::Index no_entries{"m", {}, es.emb};
  EXPECT_THAT(no_entries.Search("q", 6), IsEmpty());
  idx::Index no_embedder = ScoredIndex(es.emb, {0.9f});
  // reset empties the optional embedder while the entries stay.
  no_embedder.emb.reset();
  EXPECT_THAT(no_embedder.Search("q", 6), IsEmpty());
  EXPECT_THAT(idx::Index{}.Search("q", 6), IsEmpty());
  EXPECT_THAT(es.server.Requests(), IsEmpty());
}

// Built from a tree and searched with the same stand-in: a question close to one unit's text
// finds that unit, where it is.
TEST(Search, FindsWhatBuildIndexed) {
  TempTree t;
  t.Write("src/pay.go", "func chargeCard() {\n  bill()\n}\n");
  t.Write("src/user.go", "func loadUser() {\n  find()\n}\n");
  code::Map m;
  m.units.push_back({"func", "chargeCard", "src/pay.go", 1, 3});
  m.units.push_back({"func", "loadUser", "src/user.go", 1, 3});
  EmbedServer es([](const std::string& text) {
    // The expanded question holds "payment" and chargeCard's text holds its name, so both get (1,
    // 0.1) and score 1 after scaling; loadUser gets (0, 1), about 0.0995 against the question,
    // under the floor.
    if (text.find("payment") != std::string::npos || text.find("chargeCard") != std::string::npos) return Vec{1, 0.1f};
    return Vec{0, 1};
  });
  auto index = idx::Build(t.Path(), &m, &es.emb);
  ASSERT_TRUE(index.ok()) << index.error().message();
  std::vector<idx::Hit> hits = index->Search("من المسؤول عن الدفع", 6);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "chargeCard");
  EXPECT_EQ(hits[0].file, "src/pay.go");
  // The hit points at the unit's first line, as the map gave it.
  EXPECT_EQ(hits[0].line, 1);
  EXPECT_GT(hits[0].score, 0.99f);
}

}  // namespace
