#include "audit/audit.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "audit/internal/osv.h"
#include "audit/severity.h"
#include "base/json.h"
#include "base/text.h"

namespace korvo::audit {

namespace {

constexpr const char* kUnreachableNote = "could not reach OSV.dev — check the network, then re-run";

// The inventory's ecosystem words that OSV knows, with OSV's name for each.
const std::map<std::string, std::string, std::less<>>& ecosystems() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"npm", "npm"},           {"pip", "PyPI"},      {"maven", "Maven"},   {"go", "Go"},
      {"composer", "Packagist"}, {"gems", "RubyGems"}, {"cargo", "crates.io"}, {"nuget", "NuGet"},
  };
  return table;
}

// OSV matches npm and Packagist names in lower case; other registries keep the declared form.
std::string queryName(const deps::Dependency& d) {
  return d.ecosystem == "npm" || d.ecosystem == "composer" ? base::ToLower(d.name) : d.name;
}

struct Query {
  const deps::Dependency* dep;
  std::string osv_ecosystem;
  std::string version;  // cleaned
};

// batchBody is the compact query list; keys are added in sorted order so the text is stable.
std::string batchBody(const std::vector<Query>& queries, size_t from, size_t to) {
  base::json::Array list;
  list.reserve(to - from);
  for (size_t i = from; i < to; ++i) {
    const Query& q = queries[i];
    list.push_back(base::json::Object{
        {"package", base::json::Object{{"ecosystem", q.osv_ecosystem}, {"name", queryName(*q.dep)}}},
        {"version", q.version}});
  }
  return base::json::Encode(base::json::Object{{"queries", std::move(list)}});
}

// fetch sends req and gives the body of a complete 200 answer within limit, else nullopt.
std::optional<std::string> fetch(base::Doer& sender, base::HttpRequest req) {
  const size_t limit = req.max_body;
  auto resp = sender.Do(req);
  if (!resp.ok() || resp->status != 200) return std::nullopt;
  // A body cut at the limit is never taken for a whole one, even when its prefix would decode.
  if (resp->truncated || resp->body.size() > limit) return std::nullopt;
  return std::move(resp->body);
}

// The answers for all queries, one list of advisory ids per query position; nullopt when any
// batch request fails.
std::optional<std::vector<std::vector<std::string>>> sendBatches(base::Doer& sender, const Settings& s,
                                                                 const std::vector<Query>& queries) {
  std::vector<std::vector<std::string>> answers;
  answers.reserve(queries.size());
  for (size_t from = 0; from < queries.size(); from += kBatchMaxQueries) {
    const size_t to = std::min(queries.size(), from + kBatchMaxQueries);
    base::HttpRequest req;
    req.method = "POST";
    req.url = s.api_base + "/v1/querybatch";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = batchBody(queries, from, to);
    req.max_body = kBatchMaxBody;
    // The query batch goes to the configured service only, never on to another host.
    req.redirects = base::Redirects::kSameOrigin;
    auto body = fetch(sender, std::move(req));
    if (!body) return std::nullopt;
    auto results = decodeBatch(*body);
    if (!results) return std::nullopt;
    // Answers pair with this batch's own queries by position; extra answers are dropped and
    // queries left without an answer find nothing.
    results->resize(to - from);
    for (auto& r : *results) answers.push_back(std::move(r));
  }
  return answers;
}

// Details holds the advisory records fetched in one run, within the run's request and time
// budgets.
class Details {
 public:
  Details(base::Doer& sender, const Settings& s, const Limits& limits)
      : sender_(sender), settings_(s), limits_(limits) {}

  // get gives the record for id, fetching it when not cached and the budgets allow; an empty
  // record when there is none.
  const osvVuln& get(const std::string& id) {
    auto it = cache_.find(id);
    if (it != cache_.end()) return it->second;
    if (requests_ >= kDetailBudget) return empty_;
    // The time budget starts with the first fetch; what is left of it bounds each fetch.
    const auto now = std::chrono::steady_clock::now();
    if (requests_ == 0) deadline_ = now + limits_.details;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    if (left.count() <= 0) return empty_;
    ++requests_;
    base::HttpRequest req;
    req.method = "GET";
    req.url = settings_.api_base + "/v1/vulns/" + escapeSegment(id);
    req.max_body = kDetailMaxBody;
    req.redirects = base::Redirects::kSameOrigin;
    if (left < limits_.request) req.total_limit = left;
    auto body = fetch(sender_, std::move(req));
    if (!body) return empty_;
    auto rec = decodeVuln(*body);
    if (!rec) return empty_;  // not cached: a later occurrence may try again
    return cache_.emplace(id, std::move(*rec)).first->second;
  }

 private:
  base::Doer& sender_;
  const Settings& settings_;
  const Limits& limits_;
  std::unordered_map<std::string, osvVuln> cache_;
  int requests_ = 0;
  std::chrono::steady_clock::time_point deadline_;  // of the time budget, set by the first fetch
  const osvVuln empty_{};
};

std::string firstCVE(const osvVuln& v) {
  for (const auto& a : v.aliases) {
    if (base::StartsWith(a, "CVE-")) return a;
  }
  return "";
}

}  // namespace

std::string WebBase() { return base::TrimTrailingSlashes(base::EnvOr("KORVO_OSV_WEB", "https://osv.dev")); }

Settings settingsFromEnv() {
  return Settings{base::TrimTrailingSlashes(base::EnvOr("KORVO_OSV_API", "https://api.osv.dev")), WebBase()};
}

std::string cleanVersion(std::string_view declared) {
  std::string_view v = base::TrimSpace(declared);
  if (v.empty() || v == "latest" || v == "managed" || base::StartsWith(v, "${") || base::StartsWith(v, "*")) {
    return "";
  }
  auto stripLeading = [](std::string_view s, std::string_view set) {
    size_t i = s.find_first_not_of(set);
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  v = stripLeading(v, "^~>=<vV ");
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find_first_of(" ,|", start);
    if (end == std::string_view::npos) end = v.size();
    std::string_view field = stripLeading(v.substr(start, end - start), "^~>=<vV");
    if (!field.empty() && field[0] >= '0' && field[0] <= '9') return std::string(field);
    start = end + 1;
  }
  return "";
}

std::string escapeSegment(std::string_view id) {
  // A path segment of dots alone is a step in the path, which the sender would take.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result runWith(const deps::Inventory& inv, base::Doer& sender, const Settings& settings, const Limits& limits) {
  Result r;
  r.ran = true;

  std::vector<Query> queries;
  for (const auto& d : inv.dependencies) {
    auto eco = ecosystems().find(d.ecosystem);
    if (eco == ecosystems().end()) continue;
    std::string version = cleanVersion(d.version);
    if (version.empty()) continue;
    queries.push_back(Query{&d, eco->second, std::move(version)});
  }
  r.checked = static_cast<int>(queries.size());
  if (queries.empty()) {
    r.reachable = true;
    r.note = "no resolvable versions to audit";
    return r;
  }

  auto answers = sendBatches(sender, settings, queries);
  if (!answers) {
    r.note = kUnreachableNote;
    return r;
  }
  r.reachable = true;

  Details details(sender, settings, limits);
  std::set<std::string> seen;
  for (size_t i = 0; i < answers->size(); ++i) {
    const deps::Dependency& d = *queries[i].dep;
    for (const std::string& id : (*answers)[i]) {
      const osvVuln& rec = details.get(id);
      if (!seen.insert(d.name + "|" + d.version + "|" + id).second) continue;
      Finding f;
      f.package = d.name;
      f.version = d.version;
      f.ecosystem = d.ecosystem;
      f.id = id;
      f.cve = firstCVE(rec);
      f.severity = severity(rec);
      f.summary = rec.summary;
      f.source = source(rec, id, settings.web_base);
      f.manifest = d.manifest;
      f.fixed_in = fixedFor(rec, queryName(d));
      r.findings.push_back(std::move(f));
    }
  }

  std::stable_sort(r.findings.begin(), r.findings.end(), [](const Finding& a, const Finding& b) {
    int ra = SeverityRank(a.severity), rb = SeverityRank(b.severity);
    if (ra != rb) return ra > rb;
    return a.package < b.package;
  });
  if (r.findings.empty()) r.note = "no known vulnerabilities in the audited versions";
  return r;
}

Result Run(const deps::Inventory& inv, base::Doer* sender, const Limits& limits) {
  const Settings settings = settingsFromEnv();
  if (sender != nullptr) return runWith(inv, *sender, settings, limits);
  base::CurlDoer fallback(limits.request);
  return runWith(inv, fallback, settings, limits);
}

}  // namespace korvo::audit
