/*
 * Checks report::JSON output text exactly, covering its two-space layout, key order, escapes, null
 * versus empty for unset lists, and optional sections that appear only when set. It also checks
 * report::Now's timestamp format.
 */
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "report/report.h"

using namespace korvo;

// Only required fields are set, so audit, health and code are absent. The expected text shows
// empty maps as {}, while evidence, endpoints, dependencies, manifests and notes print null rather
// than [].
TEST(ReportJSON, EmptyReportShape) {
  report::Report r;
  r.target = "shop";
  r.generated_at = "2026-01-02 09:05 UTC";
  r.profile.root = "./shop";
  r.profile.name = "shop";
  auto j = report::JSON(r);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j,
            "{\n"
            "  \"target\": \"shop\",\n"
            "  \"generated_at\": \"2026-01-02 09:05 UTC\",\n"
            "  \"profile\": {\n"
            "    \"root\": \"./shop\",\n"
            "    \"name\": \"shop\",\n"
            "    \"languages\": {},\n"
            "    \"frameworks\": [],\n"
            "    \"build_tools\": [],\n"
            "    \"has_tests\": false,\n"
            "    \"has_ci\": false,\n"
            "    \"file_count\": 0\n"
            "  },\n"
            "  \"architecture\": {\n"
            "    \"evidence\": null,\n"
            "    \"endpoints\": null,\n"
            "    \"by_aspect\": {}\n"
            "  },\n"
            "  \"inventory\": {\n"
            "    \"dependencies\": null,\n"
            "    \"manifests\": null,\n"
            "    \"by_ecosystem\": {}\n"
            "  },\n"
            "  \"ledger\": {\n"
            "    \"notes\": null,\n"
            "    \"by_kind\": {},\n"
            "    \"by_file\": {}\n"
            "  },\n"
            "  \"narrative\": {}\n"
            "}");
}

TEST(ReportJSON, FullReportFieldsAndOrder) {
  report::Report r;
  r.target = "t";
  r.generated_at = "g";
  // Languages are inserted Go first, but the text lists "C#" before "Go", so map keys come out
  // sorted.
  r.profile.languages = {{"Go", 2}, {"C#", 1}};
  r.profile.frameworks = {"Gin"};
  r.architecture.evidence.push_back({"database", "Redis", "a/b.go", 3, "redis.NewClient(<opts>)"});
  r.architecture.by_aspect = {{"database", 1}};
  r.inventory.dependencies.push_back({"x", "1.0", "go", "go.mod", true});
  r.inventory.manifests = {"go.mod"};
  r.inventory.by_ecosystem = {{"go", 1}};
  r.ledger.notes.push_back({"TODO", "a/b.go", 9, "tidy", "// TODO: tidy"});
  r.ledger.by_kind = {{"TODO", 1}};
  r.ledger.by_file = {{"a/b.go", 1}};
  r.narrative.model = "m";
  r.narrative.summary_ar = "ملخّص";
  audit::Result a;
  a.ran = true;
  a.checked = 2;
  a.note = "could not reach";
  r.audit = a;
  health::Result h;
  h.overall = 50;
  h.grade = "E";
  h.dims.push_back({"testing", "Testing & CI", "ar", 0, 30, true, "d", "da"});
  r.health = h;
  code::Map m;
  m.units.push_back({"func", "main", "a/b.go", 1, 4});
  m.funcs = 1;
  m.avg_len = 4;
  m.files_with_units = 1;
  r.code = m;
  auto j = report::JSON(r);
  ASSERT_TRUE(j.ok());
  EXPECT_NE(j->find("\"excerpt\": \"redis.NewClient(\\u003copts\\u003e)\""), std::string::npos);
  EXPECT_NE(j->find("\"languages\": {\n      \"C#\": 1,\n      \"Go\": 2\n    }"), std::string::npos);
  EXPECT_NE(j->find("\"narrative\": {\n    \"model\": \"m\",\n    \"summary_ar\": \"ملخّص\"\n  }"), std::string::npos);
  // The audit object includes reachable as false and findings as null, although neither was set.
  EXPECT_NE(j->find("\"audit\": {\n    \"ran\": true,\n    \"reachable\": false,\n    \"checked\": 2,\n    "
                    "\"findings\": null,\n    \"note\": \"could not reach\"\n  }"),
            std::string::npos);
  EXPECT_EQ(j->back(), '}');
  // Strict parse, and the order of the top-level keys.
  auto parsed = nlohmann::ordered_json::parse(*j);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "generated_at", "profile", "architecture", "inventory", "ledger",
                                            "narrative", "audit", "health", "code"}));
  EXPECT_EQ(parsed["inventory"]["dependencies"][0]["dev"], true);
  EXPECT_EQ(parsed["code"]["units"][0]["lines"], 4);
  EXPECT_EQ(parsed["health"]["dimensions"][0]["weight"], 30);
}

// A long unit list, each file's path escaped once for its run of units: the text must read as
// one list, in order, laid out as any other (runs of one file and of many, escapes in paths).
TEST(ReportJSON, LongUnitListIsOneList) {
  report::Report r;
  code::Map m;
  std::string want = "\"units\": [";
  // add builds each unit and its expected text side by side. Every seventh unit starting at index
  // 3 is a class, line is i+1, lines is i%5+1, and a comma precedes every element but the first.
  auto add = [&](const std::string& file, int count) {
    for (int i = 0; i < count; ++i) {
      const bool cls = i % 7 == 3;
      const std::string name = "n" + std::to_string(m.units.size());
      m.units.push_back({cls ? "class" : "func", name, file, i + 1, i % 5 + 1});
      want += m.units.size() == 1 ? "\n" : ",\n";
      want += "      {\n        \"kind\": \"" + std::string(cls ? "class" : "func") + "\",\n        \"name\": \"" +
              name + "\",\n        \"file\": " + base::json::Quote(file) + ",\n        \"line\": " +
              std::to_string(i + 1) + ",\n        \"lines\": " + std::to_string(i % 5 + 1) + "\n      }";
    }
  };
  add("big/one.go", 5000);
  // The directory names contain '<' and '>', so every path needs escaping; base::json::Quote gives
  // the expected form. With 5000 units for one file, 3000 files of three and one last unit, the
  // list has 14001 elements.
  for (int f = 0; f < 3000; ++f) add("d<" + std::to_string(f) + ">/f.go", 3);
  add("last.go", 1);
  // Closing the list and naming the member that follows proves the units form one array that ends
  // where funcs begins.
  want += "\n    ],\n    \"funcs\"";
  r.code = m;
  auto j = report::JSON(r);
  ASSERT_TRUE(j.ok());
  EXPECT_NE(j->find(want), std::string::npos);
  EXPECT_EQ(nlohmann::ordered_json::parse(*j)["code"]["units"].size(), m.units.size());
}

TEST(ReportNow, Format) {
  std::string now = report::Now();
  // Now gives minutes, not seconds, and always the UTC suffix.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC)"))) << now;
}
