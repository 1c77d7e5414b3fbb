// The architecture engine. Each file is read once; its lines feed the framework extractors and
// the rule pass. The rule pass is the plain "every rule on every line" algorithm made cheap:
// one set match over the whole file tells which rules can match at all, the whole-text form of
// each such rule jumps to its candidate lines, and a fixed-label fact already recorded is never
// looked for again. Candidates are always confirmed on their own line with the line pattern, so
// the results are those of the plain pass (which stays available for tests).
#include "logic/logic.h"

#include <re2/re2.h>
#include <re2/set.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "logic/internal/endpoints.h"
#include "logic/internal/engine.h"
#include "walk/walk.h"

namespace korvo::logic {

namespace {

using internal::LineList;
using re2::StringPiece;

// The extensions the rules apply to, by bit position in a rule's mask.
constexpr std::array<std::string_view, 20> kExtensions = {
    ".js",   ".jsx", ".ts",    ".tsx", ".mjs", ".cjs",        ".py",
    ".go",   ".java", ".kt",   ".rb",  ".php", ".cs",         ".swift",
    ".yml",  ".yaml", ".xml",  ".toml", ".properties", ".dockerfile"};
constexpr size_t kExtCount = kExtensions.size();

constexpr uint32_t Bit(std::string_view ext) {
  for (size_t i = 0; i < kExtCount; ++i) {
    if (kExtensions[i] == ext) return uint32_t{1} << i;
  }
  return 0;
}
constexpr uint32_t kScriptSet = 0x3F;                 // the first six
constexpr uint32_t kCodeSet = 0x3FFF;                 // the first fourteen
constexpr uint32_t kSourceSet = (1u << kExtCount) - 1;  // all twenty

enum class Kind {
  kFixed,     // the label is the template: recorded once per project
  kPath,      // the label carries the file's path: recorded once per file
  kEndpoint,  // "%m %s": the label is built from the method and path captures
};

struct Rule {
  std::string_view aspect;
  std::string_view label;  // for kPath, the text before the path
  std::string_view pattern;
  uint32_t exts;
  Kind kind;
};

// Table order is the order facts are tried on a line.
constexpr Rule kRules[] = {
    {"entrypoint", "main() \u2014 ", R"re(^func main\(\))re", Bit(".go"), Kind::kPath},
    {"entrypoint", "Python entry \u2014 ", R"re(if __name__ == .__main__.)re", Bit(".py"), Kind::kPath},
    {"entrypoint", "Spring Boot application \u2014 ", R"re(@SpringBootApplication)re", Bit(".java") | Bit(".kt"),
     Kind::kPath},
    {"entrypoint", "server listen \u2014 ", R"re(\.listen\s*\()re", kScriptSet, Kind::kPath},
    {"endpoint", "", R"re((?:app|router|api|route)\.(get|post|put|delete|patch|all)\s*\(\s*["'`](/[^"'`]*))re",
     kScriptSet, Kind::kEndpoint},
    {"endpoint", "", R"re((?:HandleFunc|Handle|(GET|POST|PUT|DELETE|PATCH))\s*\(\s*"(/[^"]*)")re", Bit(".go"),
     Kind::kEndpoint},
    {"endpoint", "", R"re((?i)Route::(get|post|put|delete|patch|any)\s*\(\s*['"]([^'"]+)['"])re", Bit(".php"),
     Kind::kEndpoint},
    {"database", "PostgreSQL", R"re((?i)postgres(ql)?|pgx|psycopg)re", kSourceSet, Kind::kFixed},
    {"database", "MySQL/MariaDB", R"re((?i)\bmysql\b|mariadb)re", kSourceSet, Kind::kFixed},
    {"database", "MongoDB", R"re((?i)mongodb|mongoose)re", kSourceSet, Kind::kFixed},
    {"database", "Redis", R"re((?i)\bredis\b)re", kSourceSet, Kind::kFixed},
    {"database", "SQLite", R"re((?i)sqlite)re", kSourceSet, Kind::kFixed},
    {"database", "JPA/Hibernate ORM", R"re(@Entity\b|JpaRepository)re", Bit(".java") | Bit(".kt"), Kind::kFixed},
    {"database", "SQLAlchemy ORM", R"re((?i)sqlalchemy)re", Bit(".py"), Kind::kFixed},
    {"database", "Prisma ORM", R"re((?i)prisma)re", kScriptSet, Kind::kFixed},
    {"auth", "JWT tokens", R"re((?i)\bjwt\b|jsonwebtoken|jjwt)re", kCodeSet, Kind::kFixed},
    {"auth", "OAuth / SSO", R"re((?i)oauth|openid|\bsso\b)re", kCodeSet, Kind::kFixed},
    {"auth", "session auth", R"re((?i)express-session|flask_login|session\[)re", kCodeSet, Kind::kFixed},
    {"auth", "password hashing (bcrypt/argon2)", R"re((?i)bcrypt|argon2|scrypt)re", kCodeSet, Kind::kFixed},
    {"jobs", "cron / scheduler", R"re((?i)@Scheduled|node-cron|crontab|APScheduler|celery)re", kSourceSet,
     Kind::kFixed},
    {"jobs", "message queue", R"re((?i)rabbitmq|kafka|amqp|\bsqs\b|pubsub)re", kSourceSet, Kind::kFixed},
    {"integration", "object storage (S3/MinIO)", R"re((?i)\bs3\b|minio|blob storage)re", kSourceSet, Kind::kFixed},
    {"integration", "payment (Stripe/PayPal)", R"re((?i)stripe|paypal|authorize\.net)re", kSourceSet, Kind::kFixed},
    {"integration", "email / SMS", R"re((?i)sendgrid|mailgun|twilio|nodemailer|smtp)re", kSourceSet, Kind::kFixed},
    {"integration", "AI / LLM API", R"re((?i)openai|anthropic|ollama|/api/generate|llm)re", kSourceSet,
     Kind::kFixed},
    {"config", "environment-based config", R"re((?i)os\.environ|process\.env|os\.Getenv|dotenv)re", kCodeSet,
     Kind::kFixed},
    {"config", "containerized (Docker)", R"re((?i)^FROM\s+\S+)re", Bit(".dockerfile"), Kind::kFixed},
};
constexpr size_t kRuleCount = std::size(kRules);
static_assert(kRuleCount == 27 && kRuleCount <= 32);

constexpr std::string_view kAspectOrder[] = {"entrypoint", "database", "auth", "jobs", "integration", "config"};

int AspectRank(std::string_view aspect) {
  for (size_t i = 0; i < std::size(kAspectOrder); ++i) {
    if (kAspectOrder[i] == aspect) return static_cast<int>(i);
  }
  return static_cast<int>(std::size(kAspectOrder));
}

// Which framework extractor fits a file, decided by extension (and for some by exact name).
enum class Extractor { kNone, kJava, kPython, kCsharp, kNest, kRails };

Extractor ExtractorFor(std::string_view ext) {
  if (ext == ".java" || ext == ".kt") return Extractor::kJava;
  if (ext == ".py") return Extractor::kPython;
  if (ext == ".cs") return Extractor::kCsharp;
  if (ext == ".ts" || ext == ".tsx") return Extractor::kNest;
  if (ext == ".rb") return Extractor::kRails;
  return Extractor::kNone;
}

// Gate bits of a file's pre-filter result, above the 27 rule bits.
constexpr uint64_t kGateJava = uint64_t{1} << 32;
constexpr uint64_t kGatePython = uint64_t{1} << 33;
constexpr uint64_t kGateCsharp = uint64_t{1} << 34;
constexpr uint64_t kGateNestController = uint64_t{1} << 35;
constexpr uint64_t kGateNestMethod = uint64_t{1} << 36;
constexpr uint64_t kAllHits = ~uint64_t{0};

// The pre-filter of one extension: a set of the whole-text forms of every pattern that can give
// something for the extension. A rule or gate the set does not report for a file's text cannot
// match any line of it: each line is a piece of that text bounded by line feeds or its ends, so
// a match within a line is a match of the whole-text form too.
struct Prefilter {
  std::unique_ptr<RE2::Set> set;  // null when it could not be built: every pattern counts as hit
  std::vector<uint64_t> bit_of;   // set index to hit bit
};

struct Compiled {
  std::vector<std::unique_ptr<RE2>> line_re;  // per rule, matched against one line
  std::vector<std::unique_ptr<RE2>> text_re;  // per rule, multi-line form for locating candidates
  std::array<Prefilter, kExtCount> prefilters;
};

// The whole-text form of a pattern: ^ also matches after a line feed, and nothing matches a line
// feed, so every match lies within one line.
std::string MultiLine(std::string_view pattern) { return "(?m)" + std::string(pattern); }
RE2::Options TextOptions() {
  RE2::Options o = internal::PatternOptions();
  o.set_never_nl(true);
  return o;
}

Prefilter BuildPrefilter(size_t ext_index) {
  RE2::Options options = TextOptions();
  options.set_max_mem(int64_t{64} << 20);
  Prefilter p;
  auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
  auto add = [&](std::string_view pattern, uint64_t bit) {
    if (set->Add(MultiLine(pattern), nullptr) < 0) return false;
    p.bit_of.push_back(bit);
    return true;
  };
  bool ok = true;
  for (size_t r = 0; r < kRuleCount; ++r) {
    if (kRules[r].exts & (uint32_t{1} << ext_index)) ok = ok && add(kRules[r].pattern, uint64_t{1} << r);
  }
  switch (ExtractorFor(kExtensions[ext_index])) {
    case Extractor::kJava: ok = ok && add(internal::JavaGate(), kGateJava); break;
    case Extractor::kPython: ok = ok && add(internal::PythonGate(), kGatePython); break;
    case Extractor::kCsharp: ok = ok && add(internal::CsharpGate(), kGateCsharp); break;
    case Extractor::kNest:
      ok = ok && add(internal::NestControllerGate(), kGateNestController) &&
           add(internal::NestMethodGate(), kGateNestMethod);
      break;
    case Extractor::kRails:  // only routes.rb files, which are few: no gate
    case Extractor::kNone: break;
  }
  if (ok && set->Compile()) p.set = std::move(set);
  return p;
}

const Compiled& C() {
  static const Compiled compiled = [] {
    Compiled c;
    for (const Rule& rule : kRules) {
      c.line_re.push_back(std::make_unique<RE2>(rule.pattern, internal::PatternOptions()));
      c.text_re.push_back(std::make_unique<RE2>(MultiLine(rule.pattern), TextOptions()));
    }
    for (size_t i = 0; i < kExtCount; ++i) c.prefilters[i] = BuildPrefilter(i);
    return c;
  }();
  return compiled;
}

// ExtIndex gives the position of the file's rule extension in kExtensions, or -1.
int ExtIndex(std::string_view name) {
  if (base::EqualFold(name, "Dockerfile")) return static_cast<int>(kExtCount) - 1;
  std::string_view ext = base::Ext(name);
  for (size_t i = 0; i < kExtCount; ++i) {
    if (base::EqualFold(ext, kExtensions[i])) return static_cast<int>(i);
  }
  return -1;
}

bool ContainsMin(std::string_view name) {
  for (size_t i = 0; i + 5 <= name.size(); ++i) {
    if (base::EqualFold(name.substr(i, 5), ".min.")) return true;
  }
  return false;
}

size_t Offset(std::string_view data, std::string_view line) {
  return static_cast<size_t>(line.data() - data.data());
}

class Engine {
 public:
  explicit Engine(const internal::ScanOptions& options) : options_(options), c_(C()) {}

  void File(const walk::Entry& e) {
    int ext = ExtIndex(e.name);
    if (ext < 0 || ContainsMin(e.name)) return;
    if (options_.prefilter && Settled(static_cast<size_t>(ext), e.name)) return;
    // Only regular files (a link is followed to its target): a FIFO or device would block or
    // never end the read.
    struct stat st {};
    if (::stat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    auto read = base::ReadLines(e.path);
    if (!read.ok()) return;
    const std::string_view data = read->data;
    const LineList& lines = read->lines;
    const std::string_view rel = e.rel;

    uint64_t hits = options_.prefilter ? PrefilterHits(static_cast<size_t>(ext), data) : kAllHits;
    Extract(ExtractorFor(kExtensions[static_cast<size_t>(ext)]), e.name, rel, lines, hits);
    if (options_.prefilter) {
      RulePass(static_cast<size_t>(ext), rel, data, lines, hits);
    } else {
      PlainRulePass(static_cast<size_t>(ext), rel, lines);
    }
  }

  Architecture Finish() {
    std::stable_sort(arch_.evidence.begin(), arch_.evidence.end(), [](const Evidence& a, const Evidence& b) {
      int ra = AspectRank(a.aspect), rb = AspectRank(b.aspect);
      if (ra != rb) return ra < rb;
      return a.label < b.label;
    });
    std::stable_sort(arch_.endpoints.begin(), arch_.endpoints.end(),
                     [](const Evidence& a, const Evidence& b) { return a.label < b.label; });
    return std::move(arch_);
  }

 private:
  // Settled tells that nothing in such a file could still be recorded: no extractor fits it and
  // every rule of its extension has a fixed label that is already recorded.
  bool Settled(size_t ext, std::string_view name) const {
    switch (ExtractorFor(kExtensions[ext])) {
      case Extractor::kJava:
      case Extractor::kPython:
      case Extractor::kCsharp:
      case Extractor::kNest: return false;
      case Extractor::kRails:
        if (name == "routes.rb") return false;
        break;
      case Extractor::kNone: break;
    }
    for (size_t r = 0; r < kRuleCount; ++r) {
      if (!(kRules[r].exts & (uint32_t{1} << ext))) continue;
      if (kRules[r].kind != Kind::kFixed || !(done_ & (uint32_t{1} << r))) return false;
    }
    return true;
  }

  uint64_t PrefilterHits(size_t ext, std::string_view data) {
    const auto& p = c_.prefilters[ext];
    if (!p.set) return kAllHits;
    RE2::Set::ErrorInfo info{};
    matched_.clear();
    if (!p.set->Match(data, &matched_, &info) && info.kind != RE2::Set::kNoError) return kAllHits;
    uint64_t hits = 0;
    for (int i : matched_) hits |= p.bit_of[static_cast<size_t>(i)];
    return hits;
  }

  void Extract(Extractor x, std::string_view name, std::string_view rel, const LineList& lines, uint64_t hits) {
    switch (x) {
      case Extractor::kJava:
        if (hits & kGateJava) AddEndpoints(internal::javaEndpoints(rel, lines));
        break;
      case Extractor::kPython:
        if (hits & kGatePython) AddEndpoints(internal::pythonEndpoints(rel, lines));
        if (name == "urls.py") AddEndpoints(internal::djangoEndpoints(rel, lines));
        break;
      case Extractor::kCsharp:
        if (hits & kGateCsharp) AddEndpoints(internal::csharpEndpoints(rel, lines));
        break;
      case Extractor::kNest:
        if ((hits & kGateNestController) && (hits & kGateNestMethod)) {
          AddEndpoints(internal::nestjsEndpoints(rel, lines));
        }
        break;
      case Extractor::kRails:
        if (name == "routes.rb") AddEndpoints(internal::railsEndpoints(rel, lines));
        break;
      case Extractor::kNone: break;
    }
  }

  // RulePass runs only the rules the pre-filter reports, and drops a fixed-label rule once it is
  // recorded: its key can never be new again. Facts of one rule are keyed apart from those of
  // every other rule, and one file meets at most one endpoint rule, so going rule by rule
  // records the same first places as going line by line.
  void RulePass(size_t ext, std::string_view rel, std::string_view data, const LineList& lines, uint64_t hits) {
    for (size_t r = 0; r < kRuleCount; ++r) {
      const Rule& rule = kRules[r];
      if (!(rule.exts & (uint32_t{1} << ext)) || !(hits & (uint64_t{1} << r))) continue;
      if (rule.kind == Kind::kFixed && (done_ & (uint32_t{1} << r))) continue;
      ForEachCandidateLine(r, data, lines, [&](size_t i) {
        if (lines[i].size() > internal::kMaxRuleLine) return true;
        if (rule.kind == Kind::kEndpoint) {
          MatchEndpointRow(r, rel, lines, i);
          return true;
        }
        if (!RE2::PartialMatch(lines[i], *c_.line_re[r])) return true;
        // A fixed or path label is recorded at most once per file: only its first line counts.
        AddFact(r, rel, i, lines[i]);
        return false;
      });
    }
  }

  // PlainRulePass is the reference form: every line up to the limit, every rule in table order.
  void PlainRulePass(size_t ext, std::string_view rel, const LineList& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].size() > internal::kMaxRuleLine) continue;
      for (size_t r = 0; r < kRuleCount; ++r) {
        const Rule& rule = kRules[r];
        if (!(rule.exts & (uint32_t{1} << ext))) continue;
        if (rule.kind == Kind::kEndpoint) {
          MatchEndpointRow(r, rel, lines, i);
        } else if (RE2::PartialMatch(lines[i], *c_.line_re[r])) {
          AddFact(r, rel, i, lines[i]);
        }
      }
    }
  }

  // ForEachCandidateLine calls visit, in line order, with the index of every line that may match
  // rule r, until visit gives false. The whole-text form of the pattern jumps from one candidate
  // place to the next; as it never matches a line feed, each search ends within the line of its
  // candidate, and the next search starts at the following line. Every line holding a match is
  // visited: its match is also a match of the whole-text form, at or after the search start.
  template <class Visit>
  void ForEachCandidateLine(size_t r, std::string_view data, const LineList& lines, Visit visit) const {
    const RE2& text_re = *c_.text_re[r];
    size_t pos = 0;
    while (!lines.empty() && pos < data.size()) {
      StringPiece m;
      if (!text_re.Match(data, pos, data.size(), RE2::UNANCHORED, &m, 1)) return;
      size_t at = Offset(data, m);
      // The last line starting at or before the candidate.
      auto it = std::upper_bound(lines.begin(), lines.end(), at,
                                 [&](size_t off, std::string_view l) { return off < Offset(data, l); });
      size_t i = static_cast<size_t>(it - lines.begin()) - 1;
      if (!visit(i) || i + 1 >= lines.size()) return;
      pos = Offset(data, lines[i + 1]);
    }
  }

  void MatchEndpointRow(size_t r, std::string_view rel, const LineList& lines, size_t i) {
    StringPiece method, path;
    if (!RE2::PartialMatch(lines[i], *c_.line_re[r], &method, &path)) return;
    std::string label;
    if (!method.empty()) {
      label = base::ToUpper(std::string_view(method.data(), method.size()));
      label += ' ';
    }
    label.append(path.data(), path.size());
    AddEndpoint(std::move(label), rel, i, lines[i]);
  }

  void AddFact(size_t r, std::string_view rel, size_t i, std::string_view line) {
    const Rule& rule = kRules[r];
    std::string label(rule.label);
    if (rule.kind == Kind::kPath) label += rel;
    std::string key(rule.aspect);
    key += '|';
    key += label;
    if (!seen_.insert(std::move(key)).second) return;
    if (rule.kind == Kind::kFixed) done_ |= uint32_t{1} << r;
    arch_.evidence.push_back(Evidence{std::string(rule.aspect), std::move(label), std::string(rel),
                                      static_cast<int>(i + 1), internal::Excerpt(line)});
    ++arch_.by_aspect[std::string(rule.aspect)];
  }

  void AddEndpoint(std::string label, std::string_view rel, size_t i, std::string_view line) {
    if (!seen_.insert("ep|" + label).second) return;
    arch_.endpoints.push_back(
        Evidence{"endpoint", std::move(label), std::string(rel), static_cast<int>(i + 1), internal::Excerpt(line)});
    ++arch_.by_aspect["endpoint"];
  }

  void AddEndpoints(std::vector<Evidence> items) {
    for (Evidence& item : items) {
      if (!seen_.insert("ep|" + item.label).second) continue;
      arch_.endpoints.push_back(std::move(item));
      ++arch_.by_aspect["endpoint"];
    }
  }

  internal::ScanOptions options_;
  const Compiled& c_;
  Architecture arch_;
  std::unordered_set<std::string> seen_;
  uint32_t done_ = 0;         // fixed-label rules already recorded
  std::vector<int> matched_;  // reused by the pre-filter
};

}  // namespace

namespace internal {

base::Result<Architecture> ScanWith(const std::string& dir, const ScanOptions& options) {
  Engine engine(options);
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) { engine.File(e); });
  return engine.Finish();
}

}  // namespace internal

base::Result<Architecture> Scan(const std::string& dir) { return internal::ScanWith(dir, internal::ScanOptions{}); }

}  // namespace korvo::logic
