// The health score: three weighted dimensions (testing & CI, dependency security,
// maintainability), an overall score out of 100, a grade letter and bilingual labels.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::health {

struct Dim {
  std::string key;  // testing, security, maintainability
  std::string name_en;
  std::string name_ar;
  int score = 0;    // 0 when not assessed
  int weight = 0;
  bool assessed = false;
  std::string detail_en;
  std::string detail_ar;
};

struct Result {
  int overall = 0;
  std::string grade;  // A to E
  std::string label_en;
  std::string label_ar;
  std::vector<Dim> dims;  // always testing, security, maintainability
};

// Score computes the health of a scan. by_kind is the notes ledger's count per kind;
// severities (severity word -> findings) is given only when the audit was assessed.
Result Score(bool has_tests, bool has_ci, int file_count, const std::map<std::string, int>& by_kind,
             bool assessed, const std::optional<std::map<std::string, int>>& severities);

}  // namespace korvo::health
