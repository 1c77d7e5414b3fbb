/*
 * Tests the JSON reader. Parse returns a result whose failure message names a byte position. The
 * root Node of a Document gives typed lookups, and each one reports whether the value was found,
 * absent or of the wrong type. The tests also cover members listed in name order with a repeated
 * name resolved to its last value, views that stay valid after the document is moved, and very
 * deep nesting.
 */
#include "base/json_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::base::json {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(JsonRead, TextThatIsNotJsonIsAnError) {
  // Each text fails for its own reason: empty or blank input, an unclosed object, trailing commas,
  // garbage after a complete value, a single-quoted name, a cut-short literal, and a string
  // holding a byte that is not valid UTF-8.
  for (std::string text : {"", "   ", "{", "[1,]", "{} x", "{'a':1}", "nul", "\"\xff\"", "{\"a\":1,}"}) {
    auto doc = Parse(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_THAT(doc.error().message(), HasSubstr("json: not valid at byte")) << text;
  }
  // Whitespace around the value is allowed, and any value, not only an object or array, may stand
  // at the top level.
  for (std::string text : {" {} ", "[]", "null", "3", "\"x\""}) EXPECT_TRUE(Parse(text).ok()) << text;
}

// Every typed lookup tells found, absent (missing or null) and wrong type apart.
TEST(JsonRead, TypedLookups) {
  // "u" holds the largest unsigned 64-bit value, which no signed 64-bit integer can hold. So the
  // table expects Int to report wrong type for it while Number still finds it, whereas "i" at -3
  // is found by both.
  auto doc = Parse(R"({"s":"text","i":-3,"u":18446744073709551615,"f":1.5,"e":1e3,"b":true,"z":null,
                       "o":{"k":"v"},"a":[1,"two",null]})");
  ASSERT_TRUE(doc.ok());
  Node root = doc->root();
  struct Case {
    const char* key;
    Presence string, integer, number, boolean, object, array;
  };
  // Short names keep each row of the table on one line.
  constexpr auto F = Presence::kFound, A = Presence::kAbsent, W = Presence::kWrongType;
  // Null ("z") counts as absent for every type, exactly like a missing key. "e" is written as 1e3,
  // and although that is whole, Int reports it as wrong type, the same as 1.5.
  const Case cases[] = {
      {"s", F, W, W, W, W, W}, {"i", W, F, F, W, W, W}, {"u", W, W, F, W, W, W}, {"f", W, W, F, W, W, W},
      {"e", W, W, F, W, W, W}, {"b", W, W, W, F, W, W}, {"z", A, A, A, A, A, A}, {"missing", A, A, A, A, A, A},
      {"o", W, W, W, W, F, W}, {"a", W, W, W, W, W, F},
  };
  for (const auto& c : cases) {
    // Names the key in any failure from the six checks below.
    SCOPED_TRACE(c.key);
    EXPECT_EQ(root.String(c.key).presence, c.string);
    EXPECT_EQ(root.Int(c.key).presence, c.integer);
    EXPECT_EQ(root.Number(c.key).presence, c.number);
    EXPECT_EQ(root.Bool(c.key).presence, c.boolean);
    EXPECT_EQ(root.Object(c.key).presence, c.object);
    EXPECT_EQ(root.Array(c.key).presence, c.array);
  }
  EXPECT_EQ(root.String("s").value, "text");
  EXPECT_EQ(root.Int("i").value, -3);
  EXPECT_EQ(root.Number("e").value, 1000.0);
  EXPECT_TRUE(root.Bool("b").value);
  EXPECT_EQ(root.Object("o").value.String("k").value, "v");
  // value_or gives the fallback both when the type is wrong ("s" is text) and when the key is
  // absent.
  EXPECT_EQ(root.Int("s").value_or(7), 7);
  EXPECT_EQ(root.Int("missing").value_or(7), 7);

  auto items = root.Array("a").value.Elements();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].AsInt().value, 1);
  // Elements are read with the As calls; a null element, like a null member, is absent rather than
  // wrong type.
  EXPECT_TRUE(items[1].AsInt().wrong_type());
  EXPECT_TRUE(items[2].AsString().absent());
  // Lookups into what is not an object find nothing; they never fail.
  EXPECT_TRUE(root.String("s").found() && Node().String("s").absent());
  // A default Node and any node that is not an object or array answer lookups with absent and give
  // empty element and member lists.
  EXPECT_TRUE(items[1].Member("x").absent());
  EXPECT_TRUE(Node().Elements().empty() && items[0].Members().empty());
}

TEST(JsonRead, MembersInNameOrderLastOfTwiceWins) {
  // Names sort by byte value, so "B" comes before "a" and "b". "b" appears twice, and its later
  // value 4 replaces 1.
  auto doc = Parse(R"({"b":1,"a":2,"B":3,"b":4})");
  ASSERT_TRUE(doc.ok());
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& [k, v] : doc->root().Members()) got.emplace_back(k, v.AsInt().value);
  EXPECT_THAT(got, ElementsAre(Pair("B", 3), Pair("a", 2), Pair("b", 4)));
}

// A moved document keeps its views valid; deeply nested hostile text neither crashes nor throws.
TEST(JsonRead, MovesAndDeepNesting) {
  auto parsed = Parse(R"({"k":["v"]})");
  ASSERT_TRUE(parsed.ok());
  // list is a view into the parsed document, taken before the document is moved out of the Result
  // and checked again afterwards.
  Node list = parsed->root().Array("k").value;
  Document moved = std::move(parsed).value();
  EXPECT_EQ(list.Elements()[0].AsString().value, "v");
  EXPECT_EQ(moved.root().Array("k").value.Elements().size(), 1u);

  // 100000 levels of brackets: the balanced text must parse to an array and the unclosed one must
  // fail.
  const size_t depth = 100000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  auto nested = Parse(deep);
  ASSERT_TRUE(nested.ok());
  EXPECT_TRUE(nested->root().is_array());
  EXPECT_FALSE(Parse(std::string(depth, '[')).ok());
}

}  // namespace
}  // namespace korvo::base::json
