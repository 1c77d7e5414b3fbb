// The judgement half of the audit: severity, link and fix version of one advisory record, the
// dotted version order, and the upgrade plan over a finished audit.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

#include "audit/internal/osv.h"
#include "audit/severity.h"
#include "base/text.h"

namespace korvo::audit {

namespace {

// readInt reads an optionally signed decimal integer at the start of part; nullopt when part
// does not start with one (or it does not fit).
std::optional<int64_t> readInt(std::string_view part) {
  size_t i = 0;
  bool negative = false;
  // from_chars does not accept '+', so the sign is consumed here and applied to the magnitude.
  // Only the leading digits are read: "3rc1" gives 3 and the rest is ignored.
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    negative = part[i] == '-';
    ++i;
  }
  if (i >= part.size() || part[i] < '0' || part[i] > '9') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(part.data() + i, part.data() + part.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return negative ? -n : n;
}

}  // namespace

std::string severity(const osvVuln& v) {
  // The advisory's own word wins, compared in upper case, with MODERATE folded into medium. Only
  // when it is none of these does the CVSS score decide.
  const std::string word = base::ToUpper(v.database_specific.severity);
  if (word == "CRITICAL") return "critical";
  if (word == "HIGH") return "high";
  if (word == "MEDIUM" || word == "MODERATE") return "medium";
  if (word == "LOW") return "low";
  std::string band = cvssBand(v.severity);
  return band.empty() ? "unknown" : band;
}

std::string cvssBand(const std::vector<osvSeverity>& entries) {
  for (const auto& e : entries) {
    auto score = cvssScore(e.score);
    // The first entry scoring above zero decides, not the highest one: 7.5 followed by 9.8 gives
    // "high".
    if (!score || !(*score > 0)) continue;
    if (*score >= 9) return "critical";
    if (*score >= 7) return "high";
    if (*score >= 4) return "medium";
    return "low";
  }
  return "";
}

std::string source(const osvVuln& v, std::string_view id, std::string_view web_base) {
  // The first ADVISORY reference (type compared ignoring case) wins, then the first reference's
  // url, then a page built from web_base and id.
  for (const auto& r : v.references) {
    if (base::EqualFold(r.type, "ADVISORY") && !r.url.empty()) return r.url;
  }
  if (!v.references.empty() && !v.references.front().url.empty()) return v.references.front().url;
  return std::string(web_base) + "/vulnerability/" + std::string(id);
}

std::string fixedFor(const osvVuln& v, std::string_view name) {
  std::string best;
  for (const auto& a : v.affected) {
    if (!base::EqualFold(a.package.name, name)) continue;
    for (const auto& r : a.ranges) {
      for (const auto& e : r.events) {
        if (e.fixed.empty()) continue;
        // Keeps the highest fix over every matching package entry and range: "1.2.9" then "1.2.10"
        // leaves "1.2.10".
        if (best.empty() || versionLess(best, e.fixed)) best = e.fixed;
      }
    }
  }
  return best;
}

bool versionLess(std::string_view a, std::string_view b) {
  // Parts compare as numbers when both begin with one ("1.9" < "1.10"), otherwise bytewise. A part
  // past the end is empty and sorts before any present part, so "1" < "1.0".
  auto pa = base::Split(a, ".");
  auto pb = base::Split(b, ".");
  const size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa.size() ? pa[i] : std::string_view();
    std::string_view y = i < pb.size() ? pb[i] : std::string_view();
    auto nx = readInt(x);
    auto ny = readInt(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny;
      continue;
    }
    if (x != y) return x < y;
  }
  return false;
}

std::vector<Upgrade> UpgradePlan(const Result& r) {
  std::vector<Upgrade> rows;
  std::map<std::string, size_t> index;  // package|version -> row
  for (const auto& f : r.findings) {
    if (f.fixed_in.empty()) continue;
    auto [it, added] = index.try_emplace(f.package + "|" + f.version, rows.size());
    if (added) rows.push_back(Upgrade{f.package, f.ecosystem, f.version, "", 0, "", f.manifest});
    // The reference is taken after push_back, which may move the rows.
    Upgrade& u = rows[it->second];
    if (u.recommend.empty() || versionLess(u.recommend, f.fixed_in)) u.recommend = f.fixed_in;
    ++u.clears;
    // worst starts empty, at rank 0, so a row whose findings are all "unknown" keeps an empty
    // worst. SeverityColour shows that in the unknown colour.
    if (SeverityRank(f.severity) > SeverityRank(u.worst)) u.worst = f.severity;
  }
  // Worst severity first, then most findings cleared, then package name. The stable sort keeps
  // first-seen order for two versions of one package that tie.
  std::stable_sort(rows.begin(), rows.end(), [](const Upgrade& x, const Upgrade& y) {
    int rx = SeverityRank(x.worst), ry = SeverityRank(y.worst);
    if (rx != ry) return rx > ry;
    if (x.clears != y.clears) return x.clears > y.clears;
    return x.package < y.package;
  });
  return rows;
}

}  // namespace korvo::audit
