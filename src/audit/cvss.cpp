// CVSS base scores. Advisory records usually carry a vector rather than a number, so the band of
// an advisory needs the base score computed from its vector: CVSS v3.0 and v3.1 with the v3.1
// formula (Roundup included), CVSS v2 with the v2 formula. Other versions give no score.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "audit/internal/osv.h"
#include "base/text.h"

namespace korvo::audit {

namespace {

// A metric: its permitted values and, for base metrics, their weights.
struct Metric {
  bool base;
  std::map<std::string_view, double> values;
};
using MetricTable = std::map<std::string_view, Metric>;

// parseVector splits "K:V/K:V/..." and checks every metric against the table: known key,
// permitted value, at most once, every base metric present. Gives the base values or nullopt.
std::optional<std::map<std::string_view, std::string_view>> parseVector(std::string_view text,
                                                                        const MetricTable& table) {
  std::map<std::string_view, std::string_view> base;
  std::set<std::string_view> seen;
  size_t base_count = 0;
  for (const auto& m : table) base_count += m.second.base;
  for (std::string_view part : base::Split(text, "/")) {
    size_t colon = part.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view key = part.substr(0, colon);
    std::string_view value = part.substr(colon + 1);
    auto it = table.find(key);
    if (it == table.end() || !it->second.values.count(value)) return std::nullopt;
    if (!seen.insert(it->first).second) return std::nullopt;
    if (it->second.base) base.emplace(it->first, value);
  }
  if (base.size() != base_count) return std::nullopt;
  return base;
}

double weight(const MetricTable& table, const std::map<std::string_view, std::string_view>& v, std::string_view key) {
  return table.at(key).values.at(v.at(key));
}

// The v3.1 Roundup: the smallest one-decimal number not below x, computed on integers so that
// floating-point noise (4.000000000000001) does not push a score up a tenth.
double roundup(double x) {
  int64_t i = std::llround(x * 100000.0);
  if (i % 10000 == 0) return static_cast<double>(i / 10000) / 10.0;
  return static_cast<double>(i / 10000 + 1) / 10.0;
}

const MetricTable& v3Table() {
  static const MetricTable t = [] {
    const std::map<std::string_view, double> cia{{"H", 0.56}, {"L", 0.22}, {"N", 0.0}};
    const std::map<std::string_view, double> req{{"X", 0}, {"L", 0}, {"M", 0}, {"H", 0}};
    const std::map<std::string_view, double> mcia{{"X", 0}, {"N", 0}, {"L", 0}, {"H", 0}};
    MetricTable m;
    m["AV"] = {true, {{"N", 0.85}, {"A", 0.62}, {"L", 0.55}, {"P", 0.2}}};
    m["AC"] = {true, {{"L", 0.77}, {"H", 0.44}}};
    m["PR"] = {true, {{"N", 0.85}, {"L", 0.62}, {"H", 0.27}}};  // L and H rise when the scope changes
    m["UI"] = {true, {{"N", 0.85}, {"R", 0.62}}};
    m["S"] = {true, {{"U", 0}, {"C", 0}}};
    m["C"] = {true, cia};
    m["I"] = {true, cia};
    m["A"] = {true, cia};
    m["E"] = {false, {{"X", 0}, {"U", 0}, {"P", 0}, {"F", 0}, {"H", 0}}};
    m["RL"] = {false, {{"X", 0}, {"O", 0}, {"T", 0}, {"W", 0}, {"U", 0}}};
    m["RC"] = {false, {{"X", 0}, {"U", 0}, {"R", 0}, {"C", 0}}};
    m["CR"] = {false, req};
    m["IR"] = {false, req};
    m["AR"] = {false, req};
    m["MAV"] = {false, {{"X", 0}, {"N", 0}, {"A", 0}, {"L", 0}, {"P", 0}}};
    m["MAC"] = {false, {{"X", 0}, {"L", 0}, {"H", 0}}};
    m["MPR"] = {false, {{"X", 0}, {"N", 0}, {"L", 0}, {"H", 0}}};
    m["MUI"] = {false, {{"X", 0}, {"N", 0}, {"R", 0}}};
    m["MS"] = {false, {{"X", 0}, {"U", 0}, {"C", 0}}};
    m["MC"] = {false, mcia};
    m["MI"] = {false, mcia};
    m["MA"] = {false, mcia};
    return m;
  }();
  return t;
}

const MetricTable& v2Table() {
  static const MetricTable t = [] {
    const std::map<std::string_view, double> cia{{"N", 0.0}, {"P", 0.275}, {"C", 0.660}};
    const std::map<std::string_view, double> req{{"L", 0}, {"M", 0}, {"H", 0}, {"ND", 0}};
    MetricTable m;
    m["AV"] = {true, {{"L", 0.395}, {"A", 0.646}, {"N", 1.0}}};
    m["AC"] = {true, {{"H", 0.35}, {"M", 0.61}, {"L", 0.71}}};
    m["Au"] = {true, {{"M", 0.45}, {"S", 0.56}, {"N", 0.704}}};
    m["C"] = {true, cia};
    m["I"] = {true, cia};
    m["A"] = {true, cia};
    m["E"] = {false, {{"U", 0}, {"POC", 0}, {"F", 0}, {"H", 0}, {"ND", 0}}};
    m["RL"] = {false, {{"OF", 0}, {"TF", 0}, {"W", 0}, {"U", 0}, {"ND", 0}}};
    m["RC"] = {false, {{"UC", 0}, {"UR", 0}, {"C", 0}, {"ND", 0}}};
    m["CDP"] = {false, {{"N", 0}, {"L", 0}, {"LM", 0}, {"MH", 0}, {"H", 0}, {"ND", 0}}};
    m["TD"] = {false, {{"N", 0}, {"L", 0}, {"M", 0}, {"H", 0}, {"ND", 0}}};
    m["CR"] = {false, req};
    m["IR"] = {false, req};
    m["AR"] = {false, req};
    return m;
  }();
  return t;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// leadingNumber reads a decimal number at the start of s (after white space); anything after
// it is ignored. nullopt when s does not start with one.
std::optional<double> leadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool starts = i < s.size() && (isDigit(s[i]) || (s[i] == '.' && i + 1 < s.size() && isDigit(s[i + 1])));
  if (!starts) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || end == s.data() + i) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<double> cvss3Base(std::string_view vector) {
  if (!base::StartsWith(vector, "CVSS:3.0/") && !base::StartsWith(vector, "CVSS:3.1/")) return std::nullopt;
  const MetricTable& t = v3Table();
  auto v = parseVector(vector.substr(9), t);
  if (!v) return std::nullopt;
  const bool changed = v->at("S") == "C";
  double pr = weight(t, *v, "PR");
  if (changed && v->at("PR") == "L") pr = 0.68;
  if (changed && v->at("PR") == "H") pr = 0.5;
  const double iss = 1 - (1 - weight(t, *v, "C")) * (1 - weight(t, *v, "I")) * (1 - weight(t, *v, "A"));
  const double impact = changed ? 7.52 * (iss - 0.029) - 3.25 * std::pow(iss - 0.02, 15) : 6.42 * iss;
  const double exploitability = 8.22 * weight(t, *v, "AV") * weight(t, *v, "AC") * pr * weight(t, *v, "UI");
  if (impact <= 0) return 0.0;
  if (changed) return roundup(std::min(1.08 * (impact + exploitability), 10.0));
  return roundup(std::min(impact + exploitability, 10.0));
}

std::optional<double> cvss2Base(std::string_view vector) {
  if (base::StartsWith(vector, "(")) {
    if (!base::EndsWith(vector, ")") || vector.size() < 2) return std::nullopt;
    vector = vector.substr(1, vector.size() - 2);
  }
  const MetricTable& t = v2Table();
  auto v = parseVector(vector, t);
  if (!v) return std::nullopt;
  const double impact =
      10.41 * (1 - (1 - weight(t, *v, "C")) * (1 - weight(t, *v, "I")) * (1 - weight(t, *v, "A")));
  const double exploitability = 20 * weight(t, *v, "AV") * weight(t, *v, "AC") * weight(t, *v, "Au");
  const double f = impact == 0 ? 0 : 1.176;
  const double score = ((0.6 * impact) + (0.4 * exploitability) - 1.5) * f;
  return std::round(score * 10) / 10;
}

std::optional<double> cvssScore(std::string_view score) {
  if (auto n = leadingNumber(score)) return n;
  std::string_view text = base::TrimSpace(score);
  if (base::StartsWith(text, "CVSS:3.0/") || base::StartsWith(text, "CVSS:3.1/")) return cvss3Base(text);
  if (base::StartsWith(text, "CVSS:")) return std::nullopt;  // v4.0 and anything newer
  return cvss2Base(text);
}

}  // namespace korvo::audit
