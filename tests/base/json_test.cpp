#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace json = korvo::base::json;

TEST(JsonQuote, EscapesAsTheEvidenceFileNeeds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {"<a href=x>&</a>", R"("\u003ca href=x\u003e\u0026\u003c/a\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"عربي", "\"عربي\""},
      {"\xE2\x80\xA6", "\"\xE2\x80\xA6\""},
      {"\x7f", "\"\x7f\""},
      // One escape per invalid byte: a lone continuation, a cut sequence, overlong and surrogate forms.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {std::string("\0", 1), R"("\u0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Quote(c.in), c.want) << c.in;
}

TEST(JsonQuote, EscapesAtEveryPlaceOfTextsShortAndLong) {
  // Short texts are checked in one step and long ones many bytes at a time: each sign that
  // needs care, at each place, in texts around those sizes.
  const std::pair<std::string, std::string> signs[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
      {"\n", "\\n"},  {"\x1f", "\\u001f"}, {"\x80", "\\ufffd"}, {"\xD8\xB9", "\xD8\xB9"}, {"\x7f", "\x7f"},
  };
  for (const auto& [sign, escaped] : signs) {
    for (size_t len : {1, 2, 7, 14, 15, 16, 17, 41}) {
      for (size_t at = 0; at + sign.size() <= len; ++at) {
        const std::string head(at, 'a'), tail(len - sign.size() - at, 'z');
        EXPECT_EQ(json::Quote(head + sign + tail), "\"" + head + escaped + tail + "\"") << len << " " << at << " " << escaped;
      }
    }
  }
  for (size_t len = 0; len <= 17; ++len) EXPECT_EQ(json::Quote(std::string(len, 'p')), "\"" + std::string(len, 'p') + "\"");
}

TEST(JsonEncode, IndentedLayout) {
  json::Value v(json::Object{
      {"a", 1},
      {"empty_list", json::Array{}},
      {"empty_obj", json::Object{}},
      {"none", json::Value()},
      {"list", json::Array{json::Value("x"), json::Value(true)}},
      {"nested", json::Object{{"k", json::Value(int64_t{-3})}}},
  });
  EXPECT_EQ(json::EncodeIndent(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"none\": null,\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    true\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"k\": -3\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::Encode(v), R"({"a":1,"empty_list":[],"empty_obj":{},"none":null,"list":["x",true],"nested":{"k":-3}})");
}

TEST(JsonEncode, DeepNestingIsIndentedInFull) {
  // Deeper than the writer's ready-made run of blanks.
  json::Value v(1);
  for (int i = 0; i < 140; ++i) v = json::Array{v};
  std::string want;
  for (size_t k = 0; k < 140; ++k) want += std::string(2 * k, ' ') + "[\n";
  want += std::string(280, ' ') + "1";
  for (size_t k = 140; k-- > 0;) want += "\n" + std::string(2 * k, ' ') + "]";
  EXPECT_EQ(json::EncodeIndent(v), want);
}

TEST(JsonEncode, TablesInAscendingByteOrder) {
  // Upper case sorts before lower case, and bytes above 0x7f after ASCII.
  std::map<std::string, int> m{{"b", 2}, {"B", 1}, {"\xC3\xA9", 4}, {"a", 3}};
  EXPECT_EQ(json::Encode(json::Value::Table(m)), "{\"B\":1,\"a\":3,\"b\":2,\"\xC3\xA9\":4}");
}

TEST(JsonEncode, WholeNumbersAtTheirLimits) {
  json::Value v(json::Array{json::Value(int64_t{0}), json::Value(int64_t{INT64_MIN}), json::Value(int64_t{INT64_MAX})});
  EXPECT_EQ(json::Encode(v), "[0,-9223372036854775808,9223372036854775807]");
}

// Objects written whole from a shape are the bytes the member-by-member calls give: in both
// layouts, as the first and a later element of a list, as a member's value, deep down, with
// texts that need escapes and integers at their limits.
TEST(JsonWriter, ShapedObjectsEqualMemberByMember) {
  enum Mode { kMembers, kShaped, kFixed };
  for (bool indent : {true, false}) {
    for (int depth : {1, 5}) {  // at least the object that holds the list and "after"
      auto write = [&](Mode mode) {
        json::Writer w(indent);
        for (int d = 0; d < depth; ++d) {
          w.BeginObject();
          w.Key("level");
        }
        w.BeginArray();
        const json::Writer::Shape shape = w.MakeShape({"kind", "name", "file", "line", "lines"});
        const std::string func = json::Quote("func"), lines = "-7";
        // Fixed values: the first, one in the middle (fixed anew per row in reused storage, to a
        // longer and then a shorter text), and the last.
        const json::Writer::Shape of_kind = shape.With(0, json::Writer::Quoted{func});
        json::Writer::Shape of_file;
        struct Row {
          const char* name;
          std::string file;
          int64_t n;
        };
        const Row rows[] = {{"plain", json::Quote("a/\"b\".go"), 1},
                            {"<tab>\there\n\xff", json::Quote("a/long/path/to/some/file_name.go"), INT64_MIN},
                            {"", json::Quote("c.go"), INT64_MAX}};
        for (const Row& r : rows) {
          if (mode == kShaped) {
            w.Shaped(shape, "func", r.name, json::Writer::Quoted{r.file}, r.n, int64_t{-7});
          } else if (mode == kFixed) {
            of_file.Fix(of_kind, 1, json::Writer::Quoted{r.file});
            w.Shaped(of_file.With(2, json::Writer::Quoted{lines}), r.name, r.n);
          } else {
            w.BeginObject();
            w.Key("kind");
            w.String("func");
            w.Key("name");
            w.String(r.name);
            w.Key("file");
            w.QuotedString(r.file);
            w.Key("line");
            w.Int(r.n);
            w.Key("lines");
            w.Int(-7);
            w.EndObject();
          }
        }
        w.EndArray();
        w.Key("after");  // a shape is also a member's value
        if (mode != kMembers) {
          w.Shaped(w.MakeShape({"only"}), int64_t{3});
        } else {
          w.BeginObject();
          w.Key("only");
          w.Int(3);
          w.EndObject();
        }
        for (int d = 0; d < depth; ++d) w.EndObject();
        return w.Take();
      };
      const std::string want = write(kMembers);
      EXPECT_EQ(write(kShaped), want) << indent << " " << depth;
      EXPECT_EQ(write(kFixed), want) << indent << " " << depth;
    }
  }
}

// Values of an array written by continuations and adopted in order give the bytes one writer
// gives: in both layouts, deep down or at the top, with and without a sink, for a continuation
// used for several pieces (its text taken by Take and by Swap) and for a piece left empty.
TEST(JsonWriter, ContinuationsAdoptedInOrderEqualOneWriter) {
  auto value = [](json::Writer& w, int i) {
    if (i % 3 == 0) {
      w.String("v<" + std::to_string(i) + ">\n");
    } else if (i % 3 == 1) {
      w.Shaped(w.MakeShape({"n", "s"}), int64_t{i}, "x\"y");
    } else {
      w.BeginArray();
      w.Int(i);
      w.EndArray();
    }
  };
  for (bool indent : {true, false}) {
    for (int depth : {0, 3}) {
      for (bool sunk : {false, true}) {
        auto write = [&](bool parted) {
          std::string sink_text;
          json::Writer w = sunk ? json::Writer(indent, [&](std::string_view p) { sink_text.append(p); })
                                : json::Writer(indent);
          for (int d = 0; d < depth; ++d) {
            w.BeginObject();
            w.Key("k");
          }
          w.BeginArray();
          value(w, 0);
          if (parted) {
            json::Writer part = w.Continuation();
            for (int i = 1; i < 4; ++i) value(part, i);
            w.Adopt(part.Take(), 3);
            value(w, 4);
            w.Adopt(part.Take(), 0);  // nothing written since
            for (int i = 5; i < 9; ++i) value(part, i);
            json::Writer::Buffer held;
            part.Swap(held);
            w.Adopt(held.view(), 4);
          } else {
            for (int i = 1; i < 9; ++i) value(w, i);
          }
          value(w, 9);
          w.EndArray();
          for (int d = 0; d < depth; ++d) w.EndObject();
          w.Flush();
          return sink_text + w.Take();
        };
        EXPECT_EQ(write(true), write(false)) << indent << " " << depth << " " << sunk;
      }
    }
  }
}
