#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "report/report.h"
#include "testutil.h"

namespace korvo::report {
namespace {

// The streamed file is the very text JSON gives, also when it is handed on in many pieces
// (escapes and indentation across the pieces' edges, a unit list written in turns), and a file that cannot be written is an
// error, not a silent success.
TEST(WriteJSON, SameBytesAsJSONAndErrorsReported) {
  Report r;
  r.target = "big <&> \xff";
  for (int i = 0; i < 30000; ++i) {
    notes::Note n{"TODO", "dir/file" + std::to_string(i % 97) + ".go", i, "fix \"quote\" \\ " + std::to_string(i),
                  "// TODO: fix \u2028 " + std::to_string(i)};
    r.ledger.notes.push_back(n);
    ++r.ledger.by_file[n.file];
  }
  r.ledger.by_kind["TODO"] = 30000;
  // A unit list long enough to be written in pieces on two threads.
  code::Map m;
  for (int i = 0; i < 20000; ++i) {
    m.units.push_back({i % 9 == 0 ? "class" : "func", "f\\" + std::to_string(i), "d/" + std::to_string(i / 7) + ".go",
                       i + 1, 3});
  }
  r.code = m;
  auto want = JSON(r);
  ASSERT_TRUE(want.ok());
  ASSERT_GT(want->size(), size_t{3} << 20);
  // Both long lists, written in pieces, hold every item once, in order.
  const auto parsed = nlohmann::json::parse(*want);
  ASSERT_EQ(parsed["ledger"]["notes"].size(), size_t{30000});
  for (int i = 0; i < 30000; ++i) ASSERT_EQ(parsed["ledger"]["notes"][i]["line"], i) << i;
  ASSERT_EQ(parsed["code"]["units"].size(), size_t{20000});
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(parsed["code"]["units"][i]["line"], i + 1) << i;

  testing::TempTree t;
  ASSERT_TRUE(WriteJSON(r, t.Path("out.json")).ok());
  EXPECT_TRUE(testing::ReadAll(t.Path("out.json")) == *want);

  auto st = WriteJSON(r, t.Path("missing/dir/out.json"));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("missing/dir/out.json"), std::string::npos) << st.error().message();
  // A device that takes no data: the failure comes from a write in the middle of the stream.
  auto full = WriteJSON(r, "/dev/full");
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.error().message().find("write /dev/full"), std::string::npos) << full.error().message();
}

}  // namespace
}  // namespace korvo::report
