#include "base/line_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Feeds text in pieces of size step (0: whole) and gives every line, the last one included.
std::vector<std::string> Split(std::string_view text, size_t step, size_t max_line = LineSplitter::kDefaultMaxLine) {
  LineSplitter s(max_line);
  std::vector<std::string> out;
  auto keep = [&](std::string_view line) {
    out.emplace_back(line);
    return true;
  };
  if (step == 0) step = text.size() + 1;
  for (size_t i = 0; i < text.size(); i += step) {
    auto go = s.Feed(text.substr(i, step), keep);
    EXPECT_TRUE(go.ok() && *go);
  }
  auto last = s.Finish(keep);
  EXPECT_TRUE(last.ok() && *last);
  EXPECT_EQ(s.Pending(), 0u);
  return out;
}

// Lines come out the same however the stream is cut: server-sent events with CRLF line ends,
// blank lines kept (they end an event), a last line without its line break.
TEST(LineSplitter, SameLinesWhereverTheStreamIsCut) {
  const std::string text = "event: delta\r\ndata: {\"t\":\"a\"}\r\n\r\ndata: [DONE]\n\nno end";
  for (size_t step : {0u, 1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(step);
    EXPECT_THAT(Split(text, step),
                ElementsAre("event: delta", "data: {\"t\":\"a\"}", "", "data: [DONE]", "", "no end"));
  }
  EXPECT_THAT(Split("", 0), ElementsAre());
  EXPECT_THAT(Split("\n", 0), ElementsAre(""));
  EXPECT_THAT(Split("a\r", 1), ElementsAre("a"));  // a "\r" at the very end ends nothing more
}

// A line of exactly the limit passes; one byte more is an error, whether it comes whole or in
// pieces, finished or not, and the splitter stays spent.
TEST(LineSplitter, LongLines) {
  const size_t max = 100;
  std::string exact(max, 'x');
  EXPECT_THAT(Split(exact + "\n" + exact, 9, max), ElementsAre(exact, exact));

  for (size_t step : {0u, 1u, 30u}) {
    for (bool finished : {true, false}) {
      SCOPED_TRACE(std::to_string(step) + (finished ? " finished" : " open"));
      LineSplitter s(max);
      std::string text = "ok\n" + std::string(max + 1, 'y') + (finished ? "\n" : "");
      if (step == 0) step = text.size();
      std::vector<std::string> lines;
      Result<bool> go = true;
      for (size_t i = 0; i < text.size() && go.ok(); i += step) {
        go = s.Feed(std::string_view(text).substr(i, step), [&](std::string_view l) {
          lines.emplace_back(l);
          return true;
        });
      }
      ASSERT_FALSE(go.ok());
      EXPECT_THAT(go.error().message(), HasSubstr("longer than 100 bytes"));
      EXPECT_THAT(lines, ElementsAre("ok"));
      EXPECT_FALSE(s.Feed("more\n", [](std::string_view) { return true; }).ok());
      EXPECT_FALSE(s.Finish([](std::string_view) { return true; }).ok());
    }
  }

  // The default limit holds lines far longer than the first buffer.
  std::string big(LineSplitter::kInitialBuffer * 3, 'z');
  EXPECT_THAT(Split(big + "\nend\n", 4096), ElementsAre(big, "end"));
}

// A handler that says stop gets no further line from that piece.
TEST(LineSplitter, StopsWhenAsked) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto go = s.Feed("a\nb\nc\n", [&](std::string_view l) {
    lines.emplace_back(l);
    return l != "b";
  });
  ASSERT_TRUE(go.ok());
  EXPECT_FALSE(*go);
  EXPECT_THAT(lines, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace korvo::base
