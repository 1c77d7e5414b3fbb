/*
 * Checks the plain-text digest of a report: a header of name, languages, frameworks and file
 * flags, then architecture, endpoints, key dependencies and notes. Each list section has its own
 * cap on what it prints, while its heading counts the full list.
 */
#include <gtest/gtest.h>

#include "scan/scan.h"

using namespace korvo;

// Even with nothing in the report, every section heading is printed with a zero count, and the
// languages and frameworks are printed as "map[]" and "[]".
TEST(Digest, EmptyReport) {
  reportgen::Report r;
  r.target = "none";
  EXPECT_EQ(scan::Digest(r),
            "System: none\nLanguages: map[]\nFrameworks: []\nFiles: 0, tests:false, CI:false\n\nARCHITECTURE:\n"
            "\nENDPOINTS (0):\n"
            "\nKEY DEPENDENCIES (0 total):\n"
            "\nPROGRAMMER NOTES (0): \n");
}

// Languages come out sorted by name, Go before Python. At most 40 endpoints are listed, followed
// by an "… and N more" line. Only non-dev entries among the first 60 dependencies are listed, yet
// the total counts all 61. Notes stop at 40 with no remainder line.
TEST(Digest, SectionsAndCaps) {
  reportgen::Report r;
  r.target = "shop";
  r.profile.languages = {{"Python", 3}, {"Go", 1}};
  r.profile.frameworks = {"Flask", "React"};
  r.profile.file_count = 12;
  r.profile.has_tests = true;
  r.architecture.evidence.push_back({"database", "PostgreSQL", "db.py", 4, "x"});
  for (int i = 0; i < 45; ++i) r.architecture.endpoints.push_back({"endpoint", "GET /e" + std::to_string(i), "a.py", i + 1, ""});
  // The first 60 entries decide; dev ones among them are left out silently.
  for (int i = 0; i < 60; ++i) r.inventory.dependencies.push_back({"d" + std::to_string(i), "1", "npm", "package.json", i != 7});
  r.inventory.dependencies.push_back({"late", "2", "pip", "requirements.txt", false});
  for (int i = 0; i < 41; ++i) r.ledger.notes.push_back({"TODO", "a.py", i + 1, "t" + std::to_string(i), ""});
  std::string d = scan::Digest(r);
  EXPECT_EQ(d.substr(0, d.find("\nENDPOINTS")),
            "System: shop\nLanguages: map[Go:1 Python:3]\nFrameworks: [Flask React]\nFiles: 12, tests:true, CI:false\n\n"
            "ARCHITECTURE:\n- [database] PostgreSQL (db.py:4)\n");
  EXPECT_NE(d.find("\nENDPOINTS (45):\n- GET /e0\n"), std::string::npos);
  EXPECT_NE(d.find("- GET /e39\n… and 5 more\n\nKEY DEPENDENCIES (61 total):\n- d7 1 (npm)\n\nPROGRAMMER NOTES (41): \n"),
            std::string::npos);
  EXPECT_EQ(d.find("GET /e40"), std::string::npos);
  EXPECT_EQ(d.find("late"), std::string::npos);
  EXPECT_NE(d.find("- TODO: t39 (a.py:40)\n"), std::string::npos);
  EXPECT_EQ(d.find("t40"), std::string::npos);
  EXPECT_EQ(d.back(), '\n');
}
