// The architecture engine. Each file is read once; its lines feed the framework extractors and
// the rule pass. The rule pass is the plain "every rule on every line" algorithm made cheap:
// one literal scan over the whole file finds the lines that hold a string some pattern needs
// (derived from the patterns themselves), only those lines meet only those patterns, and a
// fixed-label fact already recorded is never looked for again. Every candidate is confirmed on
// its own line with the real pattern, so the results are those of the plain pass (which stays
// available for tests).
#include "base/pattern.h"
#include "logic/logic.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/per_thread.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "logic/internal/endpoints.h"
#include "logic/internal/engine.h"
#include "logic/internal/literals.h"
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

// ExtractorAt is ExtractorFor of the extension at index ext, looked up once per extension.
Extractor ExtractorAt(size_t ext) {
  static const std::array<Extractor, kExtCount> kByIndex = [] {
    std::array<Extractor, kExtCount> t{};
    for (size_t i = 0; i < kExtCount; ++i) t[i] = ExtractorFor(kExtensions[i]);
    return t;
  }();
  return kByIndex[ext];
}

// Entry bits of the pre-filter: rules by table position, then the patterns of the extractor
// that fits the extension.
constexpr size_t kExtractorBit = 32;

std::vector<std::string_view> ExtractorPatterns(Extractor x) {
  switch (x) {
    case Extractor::kJava: return internal::JavaPatterns();
    case Extractor::kPython: return internal::PythonPatterns();
    case Extractor::kCsharp: return internal::CsharpPatterns();
    case Extractor::kNest: return internal::NestjsPatterns();
    case Extractor::kRails:  // only routes.rb files, which are few: read whole
    case Extractor::kNone: break;
  }
  return {};
}

// The pre-filter of one extension, over every rule and extractor pattern that can give
// something for it. A line that holds none of an entry's anchors cannot match its pattern.
struct Prefilter {
  internal::LiteralFilter literals;
  uint64_t every_line = 0;  // entries without anchors: possible on every line
  uint64_t extractor = 0;   // bits of the extractor's patterns
};

// AnchorsOf gives pattern's anchors (internal::Anchors): from the table made ahead for the
// engine's own patterns, else derived once per process, since several extensions' pre-filters
// need them and they are dear to derive. Thread-safe.
const std::vector<std::string>& AnchorsOf(std::string_view pattern) {
  if (const std::vector<std::string>* known = internal::KnownAnchors(pattern)) return *known;
  struct Cache {
    base::Mutex mu;
    std::map<std::string_view, std::vector<std::string>> by_pattern GUARDED_BY(mu);  // nodes stay put
  };
  static Cache* cache = new Cache;  // never destroyed: a scan thread may still read it at exit
  {
    base::MutexLock lock(&cache->mu);
    if (auto at = cache->by_pattern.find(pattern); at != cache->by_pattern.end()) return at->second;
  }
  // Derived outside the lock: two threads may both derive them, and the first kept wins.
  std::vector<std::string> anchors = internal::Anchors(pattern);
  base::MutexLock lock(&cache->mu);
  return cache->by_pattern.emplace(pattern, std::move(anchors)).first->second;
}

// BuildPrefilter fills p for the extension.
void BuildPrefilter(size_t ext_index, Prefilter& p) {
  auto add = [&](std::string_view pattern, uint64_t bit) {
    if (!p.literals.AddAnchors(AnchorsOf(pattern), bit)) p.every_line |= bit;
  };
  for (size_t r = 0; r < kRuleCount; ++r) {
    if (kRules[r].exts & (uint32_t{1} << ext_index)) add(kRules[r].pattern, uint64_t{1} << r);
  }
  size_t bit = kExtractorBit;
  for (std::string_view pattern : ExtractorPatterns(ExtractorFor(kExtensions[ext_index]))) {
    p.extractor |= uint64_t{1} << bit;
    add(pattern, uint64_t{1} << bit++);
  }
}

// The pre-filters, one set for the process: matching only reads them, so threads share them.
// Each is made when a file first needs it, so a tree pays only for the extensions it holds,
// and two threads may make two at once.
class Prefilters {
 public:
  Prefilters() {
    // Extensions with the same rules and the same extractor share one pre-filter.
    std::vector<std::pair<uint32_t, Extractor>> keys;
    for (size_t i = 0; i < kExtCount; ++i) {
      uint32_t rules = 0;
      for (size_t r = 0; r < kRuleCount; ++r) {
        if (kRules[r].exts & (uint32_t{1} << i)) rules |= uint32_t{1} << r;
      }
      std::pair<uint32_t, Extractor> key{rules, ExtractorFor(kExtensions[i])};
      auto at = std::find(keys.begin(), keys.end(), key);
      if (at == keys.end()) {
        keys.push_back(key);
        slots_.push_back(std::make_unique<Slot>());
        slots_.back()->ext = i;
        at = keys.end() - 1;
      }
      slot_of_[i] = static_cast<size_t>(at - keys.begin());
    }
  }
  // For gives the pre-filter of the extension at ext, made by the first thread that asks for it
  // or for one that shares it (the others wait). Thread-safe.
  const Prefilter& For(size_t ext) const {
    Slot& slot = *slots_[slot_of_[ext]];
    std::call_once(slot.once, [&] {
      auto p = std::make_unique<Prefilter>();
      BuildPrefilter(slot.ext, *p);
      slot.made = std::move(p);
    });
    return *slot.made;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::unique_ptr<Prefilter> made;  // set once, under once
    size_t ext = 0;                   // an extension it is made for
  };
  std::vector<std::unique_ptr<Slot>> slots_;  // fixed once constructed
  std::array<size_t, kExtCount> slot_of_{};
};

// SharedPrefilters gives the process's pre-filters. Never destroyed: a scan thread may still
// read them at exit.
const Prefilters& SharedPrefilters() {
  static const Prefilters* p = new Prefilters;
  return *p;
}

// The compiled rules, one set per thread at a time: an expression's matching state is locked
// per use, and two threads matching with the same expressions would pass that lock (and its
// cache line) back and forth. A thread takes the set an ended one left.
struct Compiled {
  // RuleRe gives rule r's expression, compiled on this set's first use of it: a tree meets
  // only some of the rules. Called only by the thread that holds the set (PerThread).
  const RE2& RuleRe(size_t r) const {
    std::unique_ptr<RE2>& re = line_re[r];
    if (!re) re = std::make_unique<RE2>(kRules[r].pattern, base::BytePatternOptions());
    return *re;
  }
  mutable std::array<std::unique_ptr<RE2>, kRuleCount> line_re;
  const Prefilters& prefilters = SharedPrefilters();
};

const Compiled& C() { return base::PerThread<Compiled>::Get(); }

// ExtIndex gives the position of the file's rule extension in kExtensions, or -1.
int ExtIndex(std::string_view name) {
  if (base::EqualFold(name, "Dockerfile")) return static_cast<int>(kExtCount) - 1;
  std::string_view ext = base::Ext(name);
  for (size_t i = 0; i < kExtCount; ++i) {
    if (base::EqualFold(ext, kExtensions[i])) return static_cast<int>(i);
  }
  return -1;
}

void SortArchitecture(Architecture& a) {
  std::stable_sort(a.evidence.begin(), a.evidence.end(), [](const Evidence& x, const Evidence& y) {
    int rx = AspectRank(x.aspect), ry = AspectRank(y.aspect);
    if (rx != ry) return rx < ry;
    return x.label < y.label;
  });
  std::stable_sort(a.endpoints.begin(), a.endpoints.end(),
                   [](const Evidence& x, const Evidence& y) { return x.label < y.label; });
}

class Engine {
 public:
  explicit Engine(const internal::ScanOptions& options) : options_(options) {}

  // Needs tells whether a file of this name is read (and could still give something).
  bool Needs(std::string_view name) const {
    int ext = ExtIndex(name);
    if (ext < 0 || base::IsMinifiedName(name)) return false;
    return !(options_.prefilter && Settled(static_cast<size_t>(ext), name));
  }

  void File(const walk::Entry& e) {
    if (!Needs(e.name)) return;
    // Only regular files are read, and links that lead to one inside the tree; anything else
    // fails here.
    if (!walk::ReadLines(e, whole_).ok()) return;
    FileLines(e.rel, e.name, whole_);
  }

  // FileLines handles a file Needs admits, whole or window by window (base::LineWindows).
  void FileLines(std::string_view rel, std::string_view name, const base::Lines& read) {
    // The calling thread's own compiled patterns: threads never share one expression's state.
    c_ = &C();
    const int ext = ExtIndex(name);
    const Extractor x = ExtractorAt(static_cast<size_t>(ext));
    if (!options_.prefilter) {  // the reference form reads files whole (ScanWith)
      Extract(x, name, rel, read, nullptr);
      PlainRulePass(static_cast<size_t>(ext), rel, read.All());
      return;
    }
    const Prefilter& p = c_->prefilters.For(static_cast<size_t>(ext));
    FindCandidates(p, read);
    pick_.clear();
    for (const Candidate& c : candidates_) {
      if (c.bits & p.extractor) pick_.push_back(c.line);
    }
    if (read.first == 0) found_here_ = 0;
    if (read.first == 0 && read.last) {
      if (read.split || WholeFileExtractor(x, name)) {
        Extract(x, name, rel, read, &pick_);
      } else if (!pick_.empty()) {
        // Left unsplit: the extractor reads only the lines it picked, as in windows.
        LineList kept;
        std::vector<size_t> at;
        for (const Candidate& c : candidates_) {
          if (!(c.bits & p.extractor)) continue;
          kept.push_back(c.text);
          at.push_back(c.line);
        }
        AddEndpoints(ExtractKept(x, rel, kept, at));
      }
      RulePass(static_cast<size_t>(ext), rel, 0, false);
      return;
    }
    // In windows: a file's extractor endpoints come before its rule endpoints, and an extractor
    // may take a route prefix from any line of the file, so both wait for the last window. The
    // extractor then reads only the lines it would have picked, kept with their places.
    if (read.first == 0) {
      kept_.clear();
      kept_at_.clear();
      whole_file_.clear();
      later_.clear();
      later_labels_.clear();
    }
    for (const Candidate& c : candidates_) {
      if (!(c.bits & p.extractor)) continue;
      kept_.emplace_back(c.text);
      kept_at_.push_back(read.first + c.line);
    }
    if (x == Extractor::kPython && name == "urls.py") AddPlaced(internal::djangoEndpoints(rel, read.All()), read.first);
    if (x == Extractor::kRails && name == "routes.rb") AddPlaced(internal::railsEndpoints(rel, read.All()), read.first);
    RulePass(static_cast<size_t>(ext), rel, read.first, true);
    if (!read.last) return;
    AddEndpoints(ExtractKept(x, rel, LineList(kept_.begin(), kept_.end()), kept_at_));
    AddEndpoints(std::move(whole_file_));
    AddEndpoints(std::move(later_));
    kept_.clear();
    kept_at_.clear();
    whole_file_.clear();
    later_.clear();
    later_labels_.clear();
  }

  Architecture Finish() {
    SortArchitecture(arch_);
    evidence_place_.clear();
    endpoint_place_.clear();
    return std::move(arch_);
  }

  // Place sets the walk place of the files that follow.
  void Place(uint64_t place) { place_ = place; }

  // Merge joins engines fed disjoint files in ascending places. Each engine recorded a key at
  // most once, at its first place among its own files, so the first place over all engines is
  // the earliest of those: the records are taken in place order (a file's records keep their
  // order) and a key seen before is dropped.
  static Architecture Merge(std::vector<Engine*> parts) {
    struct Ref {
      uint64_t place;
      size_t part;
      size_t index;
    };
    auto refs_of = [&](bool endpoints) {
      std::vector<Ref> refs;
      for (size_t k = 0; k < parts.size(); ++k) {
        const auto& places = endpoints ? parts[k]->endpoint_place_ : parts[k]->evidence_place_;
        for (size_t i = 0; i < places.size(); ++i) refs.push_back({places[i], k, i});
      }
      std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.place < b.place; });
      return refs;
    };
    Architecture out;
    std::unordered_set<std::string> seen;
    for (const Ref& r : refs_of(false)) {
      Evidence& e = parts[r.part]->arch_.evidence[r.index];
      if (!seen.insert(e.aspect + "|" + e.label).second) continue;
      ++out.by_aspect[e.aspect];
      out.evidence.push_back(std::move(e));
    }
    for (const Ref& r : refs_of(true)) {
      Evidence& e = parts[r.part]->arch_.endpoints[r.index];
      if (!seen.insert("ep|" + e.label).second) continue;
      ++out.by_aspect["endpoint"];
      out.endpoints.push_back(std::move(e));
    }
    SortArchitecture(out);
    return out;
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

  // FindCandidates fills candidates_ with the lines that may match some entry, in line order,
  // each with the bits of those entries.
  void FindCandidates(const Prefilter& p, const base::Lines& read) {
    candidates_.clear();
    // Places come nearly in order: the cursor moves forward from the last place's line, back
    // only when a place falls before it.
    base::LineCursor cursor(read);
    if (cursor.Empty()) return;
    p.literals.Scan(read.data, [&](size_t offset, uint64_t bits) {
      const size_t line = cursor.At(read.data.data() + offset);
      candidates_.push_back({line, bits, cursor.Line()});
    });
    if (p.every_line) {
      const LineList& lines = read.All();
      for (size_t i = 0; i < lines.size(); ++i) candidates_.push_back({i, p.every_line, lines[i]});
    }
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.line < b.line; });
    size_t out = 0;
    for (const Candidate& c : candidates_) {
      if (out > 0 && candidates_[out - 1].line == c.line) {
        candidates_[out - 1].bits |= c.bits;
      } else {
        candidates_[out++] = c;
      }
    }
    candidates_.resize(out);
  }

  // WholeFileExtractor tells that the file's extractor reads all its lines, not only picked ones.
  static bool WholeFileExtractor(Extractor x, std::string_view name) {
    return (x == Extractor::kPython && name == "urls.py") || (x == Extractor::kRails && name == "routes.rb");
  }

  // ExtractKept runs the extractor that fits the file on kept, the lines it would have picked,
  // all of them; at holds each kept line's index in the file, which its endpoints get.
  std::vector<Evidence> ExtractKept(Extractor x, std::string_view rel, const LineList& kept,
                                    const std::vector<size_t>& at) {
    internal::LinePick all(kept.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<Evidence> extracted;
    switch (x) {
      case Extractor::kJava: extracted = internal::javaEndpoints(rel, kept, &all); break;
      case Extractor::kPython: extracted = internal::pythonEndpoints(rel, kept, &all); break;
      case Extractor::kCsharp: extracted = internal::csharpEndpoints(rel, kept, &all); break;
      case Extractor::kNest: extracted = internal::nestjsEndpoints(rel, kept, &all); break;
      case Extractor::kRails:
      case Extractor::kNone: break;
    }
    for (Evidence& e : extracted) e.line = static_cast<int>(at[static_cast<size_t>(e.line) - 1] + 1);
    return extracted;
  }

  // Extract runs the extractor that fits the file, on the picked lines when a pick is given.
  void Extract(Extractor x, std::string_view name, std::string_view rel, const base::Lines& read,
               const internal::LinePick* pick) {
    const bool none = pick != nullptr && pick->empty();
    if (x == Extractor::kNone || (none && !WholeFileExtractor(x, name))) return;
    const LineList& lines = read.All();
    switch (x) {
      case Extractor::kJava:
        if (!none) AddEndpoints(internal::javaEndpoints(rel, lines, pick));
        break;
      case Extractor::kPython:
        if (!none) AddEndpoints(internal::pythonEndpoints(rel, lines, pick));
        if (name == "urls.py") AddEndpoints(internal::djangoEndpoints(rel, lines));
        break;
      case Extractor::kCsharp:
        if (!none) AddEndpoints(internal::csharpEndpoints(rel, lines, pick));
        break;
      case Extractor::kNest:
        if (!none) AddEndpoints(internal::nestjsEndpoints(rel, lines, pick));
        break;
      case Extractor::kRails:
        if (name == "routes.rb") AddEndpoints(internal::railsEndpoints(rel, lines));
        break;
      case Extractor::kNone: break;
    }
  }

  // AddPlaced keeps the endpoints an extractor found in one window, with their lines in the
  // file, for the file's last window.
  void AddPlaced(std::vector<Evidence> items, size_t first) {
    for (Evidence& e : items) {
      e.line += static_cast<int>(first);
      whole_file_.push_back(std::move(e));
    }
  }

  // RulePass is the plain pass over the candidate lines only, each meeting only the rules it
  // may match. A fixed label already recorded, or a path label already recorded for this file,
  // is not looked for again: its key can never be new. first is the file's index of lines[0];
  // with later, endpoints wait for the file's last window (FileLines).
  void RulePass(size_t ext, std::string_view rel, size_t first, bool later) {
    uint32_t& found_here = found_here_;
    for (const Candidate& c : candidates_) {
      std::string_view line = c.text;
      if (line.size() > base::kMaxMatchLine) continue;
      for (size_t r = 0; r < kRuleCount; ++r) {
        const Rule& rule = kRules[r];
        const uint32_t bit = uint32_t{1} << r;
        if (!(c.bits & bit) || !(rule.exts & (uint32_t{1} << ext))) continue;
        if (rule.kind == Kind::kEndpoint) {
          MatchEndpointRow(r, rel, line, c.line, first, later);
          continue;
        }
        if ((done_ | found_here) & bit) continue;
        if (!RE2::PartialMatch(line, c_->RuleRe(r))) continue;
        AddFact(r, rel, first + c.line, line);
        if (rule.kind == Kind::kPath) found_here |= bit;
      }
    }
  }

  // PlainRulePass is the reference form: every line up to the limit, every rule in table order.
  void PlainRulePass(size_t ext, std::string_view rel, const LineList& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].size() > base::kMaxMatchLine) continue;
      for (size_t r = 0; r < kRuleCount; ++r) {
        const Rule& rule = kRules[r];
        if (!(rule.exts & (uint32_t{1} << ext))) continue;
        if (rule.kind == Kind::kEndpoint) {
          MatchEndpointRow(r, rel, lines[i], i, 0, false);
        } else if (RE2::PartialMatch(lines[i], c_->RuleRe(r))) {
          AddFact(r, rel, i, lines[i]);
        }
      }
    }
  }

  void MatchEndpointRow(size_t r, std::string_view rel, std::string_view line, size_t i, size_t first, bool later) {
    const RE2& re = c_->RuleRe(r);
    // Most candidate lines do not match: a match without captures (a cheap scan) decides first.
    if (!re.Match(StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, nullptr, 0)) {
      return;
    }
    StringPiece method, path;
    if (!RE2::PartialMatch(line, re, &method, &path)) return;
    std::string label;
    if (!method.empty()) {
      label = base::ToUpper(std::string_view(method.data(), method.size()));
      label += ' ';
    }
    label.append(path.data(), path.size());
    if (!later) {
      AddEndpoint(std::move(label), rel, i, line);
      return;
    }
    // A label already recorded stays recorded; of the file's own, its first line counts.
    if (seen_.count("ep|" + label) || !later_labels_.insert(label).second) return;
    later_.push_back(Evidence{"endpoint", std::move(label), std::string(rel), static_cast<int>(first + i + 1),
                              internal::Excerpt(line)});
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
    evidence_place_.push_back(place_);
    ++arch_.by_aspect[std::string(rule.aspect)];
  }

  void AddEndpoint(std::string label, std::string_view rel, size_t i, std::string_view line) {
    if (!seen_.insert("ep|" + label).second) return;
    arch_.endpoints.push_back(
        Evidence{"endpoint", std::move(label), std::string(rel), static_cast<int>(i + 1), internal::Excerpt(line)});
    endpoint_place_.push_back(place_);
    ++arch_.by_aspect["endpoint"];
  }

  void AddEndpoints(std::vector<Evidence> items) {
    for (Evidence& item : items) {
      if (!seen_.insert("ep|" + item.label).second) continue;
      arch_.endpoints.push_back(std::move(item));
      endpoint_place_.push_back(place_);
      ++arch_.by_aspect["endpoint"];
    }
  }

  internal::ScanOptions options_;
  const Compiled* c_ = nullptr;  // set by FileLines for the thread running it
  Architecture arch_;
  std::unordered_set<std::string> seen_;
  uint32_t done_ = 0;  // fixed-label rules already recorded
  uint64_t place_ = 0;  // walk place of the current file
  std::vector<uint64_t> evidence_place_, endpoint_place_;  // per record of arch_
  struct Candidate {
    size_t line;
    uint64_t bits;
    std::string_view text;  // the line itself
  };
  std::vector<Candidate> candidates_;  // of the current file, reused
  internal::LinePick pick_;            // candidate lines of the extractor's patterns, reused
  uint32_t found_here_ = 0;            // path-label rules recorded for the current file
  base::Lines whole_;                  // File's buffer, reused
  // A file read in windows, until its last window: the extractor's lines (copied, with their
  // indices in the file), the whole-file extractors' endpoints, and the rules' endpoints.
  std::vector<std::string> kept_;
  std::vector<size_t> kept_at_;
  std::vector<Evidence> whole_file_, later_;
  std::unordered_set<std::string> later_labels_;
};

}  // namespace

namespace internal {

size_t CompiledPatternSets() { return base::PerThread<Compiled>::Made(); }

std::vector<std::string_view> RulePatterns() {
  std::vector<std::string_view> out;
  for (const Rule& rule : kRules) out.push_back(rule.pattern);
  return out;
}

base::Result<Architecture> ScanWith(const std::string& dir, const ScanOptions& options) {
  Engine engine(options);
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) { engine.File(e); });
  return engine.Finish();
}

}  // namespace internal

class Collector::Impl : public Engine {
 public:
  Impl() : Engine(internal::ScanOptions{}) {}
};

Collector::Collector() : impl_(std::make_unique<Impl>()) {}
Collector::~Collector() = default;
Collector::Collector(Collector&&) noexcept = default;
Collector& Collector::operator=(Collector&&) noexcept = default;

bool Collector::Wants(std::string_view name) { return ExtIndex(name) >= 0 && !base::IsMinifiedName(name); }

bool Collector::Needs(std::string_view name) const { return impl_->Needs(name); }

void Collector::File(std::string_view rel, std::string_view name, const base::Lines& lines) {
  // A file's later windows follow its first: whether it is needed was decided there.
  if (lines.first > 0 || impl_->Needs(name)) impl_->FileLines(rel, name, lines);
}

void Collector::FileAt(uint64_t place, std::string_view rel, std::string_view name, const base::Lines& lines) {
  impl_->Place(place);
  File(rel, name, lines);
}

Architecture Collector::Finish() { return impl_->Finish(); }

Architecture Collector::Merge(std::vector<Collector> parts) {
  std::vector<Engine*> engines;
  for (Collector& c : parts) engines.push_back(c.impl_.get());
  return Engine::Merge(std::move(engines));
}

base::Result<Architecture> Scan(const std::string& dir) { return internal::ScanWith(dir, internal::ScanOptions{}); }

}  // namespace korvo::logic
