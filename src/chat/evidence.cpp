/*
 * Turns a scan report and its call graph into the fixed text blocks the model is given and that
 * answers are later checked against. findings numbers each listed fact through one running
 * counter, so the count it returns is the highest [F#] it issued. callMapBlock ranks the graph's
 * hubs. relLine and Shown sum up one function's neighbours, and resolveIdent maps a question's
 * identifiers to a graph name. Every function here only reads the report and graph and builds
 * strings.
 */
#include "chat/chat.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>


namespace korvo::chat {

namespace {

constexpr std::string_view kFindingsHead = "\n=== FINDINGS — نتائج التحقيق (حقائق حتمية من الفحص، ليست تخمينًا) ===\n";
constexpr std::string_view kFindingsHint = "(لكل نتيجة هوية ثابتة [F#] — استشهد بها حرفيًّا ولا تخترع أرقامًا)\n";
constexpr std::string_view kHealth = "HEALTH: {}/100 ({} — {})\n";
constexpr std::string_view kDimAssessed = "- {}: {}/100 — {}\n";
constexpr std::string_view kDimOther = "- {}: {}\n";
constexpr std::string_view kVulnsOff = "VULNERABILITIES: تدقيق الثغرات (OSV) لم يُفعَّل في هذا الفحص — لا يمكن الجزم بخلوّ المكتبات من ثغرات معروفة؛ انصح بإعادة الفحص مع تفعيل «تدقيق الثغرات».\n";
constexpr std::string_view kVulnsUnreachable = "VULNERABILITIES: تعذّر الوصول إلى OSV.dev ({}) — النتيجة غير محسومة.\n";
constexpr std::string_view kVulnsNone = "VULNERABILITIES: فُحصت {} مكتبة مقابل OSV.dev — لا ثغرات معروفة في هذه الإصدارات.\n";
// The head gives the total number of findings, even though at most kMaxVulns of them get lines and
// identities.
constexpr std::string_view kVulnsHead = "VULNERABILITIES ({} finding/s across {} checked deps):\n";
// Arguments are, in order: identity, severity, package, version, summary, advisory id, then the
// fix suffix, which is either empty or kFixedIn followed by the fixed version.
constexpr std::string_view kVulnLine = "- {} [{}] {} {}: {} ({}){}\n";
constexpr std::string_view kFixedIn = " — الإصلاح في ";
constexpr std::string_view kVulnsMore = "… و{} أخرى في التقرير\n";
constexpr std::string_view kDebtHead = "DEBT MARKERS ({} خطِرة — اعترافات المبرمجين أنفسهم):\n";
constexpr std::string_view kDebtLine = "- {} {}: {} ({}:{})\n";
constexpr std::string_view kHotspotsHead = "COMPLEXITY HOTSPOTS (أطول الدوال — مرشّحة للتفكيك، المتوسط {} سطرًا):\n";
constexpr std::string_view kHotspotLine = "- {} {}: {} سطرًا ({}:{})\n";
constexpr std::string_view kNoTests = "STRUCTURAL {}: لا اختبارات آليّة في المشروع — كل تعديل مغامرة بلا شبكة أمان.\n";
constexpr std::string_view kNoCI = "STRUCTURAL {}: لا تكامل مستمر (CI) — لا بوابة تحقق قبل الدمج.\n";
constexpr std::string_view kCallMapHead = "\n=== CALL MAP — من يستدعي من (حتمي) ===\n";
constexpr std::string_view kMostCalledHead = "الأكثر استدعاءً (جدران حاملة):\n";
constexpr std::string_view kMostCalledLine = "- {} ({}:{}) ← يستدعيه {}\n";
constexpr std::string_view kCoordinatorsHead = "المنسّقون (يستدعون الأكثر):\n";
constexpr std::string_view kCoordinatorLine = "- {} ({}:{}) → يستدعي {}\n";

// Pieces of relLine's note. The callers part, when present, always comes before the callees part.
constexpr std::string_view kRelations = "علاقاتها:";
constexpr std::string_view kRelCallers = " يستدعيها [";
constexpr std::string_view kRelCallees = " · تستدعي [";

// The caps of the FINDINGS block and of a relation note.
constexpr size_t kMaxVulns = 15;
constexpr size_t kMaxDebtNotes = 15;
constexpr size_t kMaxHotspots = 5;
// A func shorter than this is never listed as a hotspot, even when it is among the kMaxHotspots
// longest.
constexpr int kHotspotLines = 40;
constexpr size_t kRelShown = 4;

// The note kinds that count as debt, in the order they are listed.
constexpr std::string_view kDebtKinds[] = {"BUG", "FIXME", "HACK", "WARNING"};

// At most kRelShown names, then "…" when there are more, joined with ", ".
std::string Shown(const std::vector<callgraph::Node>& nodes) {
  std::string s;
  // Example: five callers a to e give "a, b, c, d, …", while exactly four give no ellipsis.
  for (size_t i = 0; i < nodes.size() && i < kRelShown; ++i) {
    if (i) s += ", ";
    s += nodes[i].name;
  }
  if (nodes.size() > kRelShown) s += ", …";
  return s;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Findings findings(const reportgen::Report& report) {
  Findings f;
  std::string& t = f.text;
  // Identities follow the order in which lines are written: vulnerabilities, then debt notes,
  // hotspots, tests and CI. count ends equal to the last number given.
  auto next_id = [&f] { return fmt::format("[F{}]", ++f.count); };

  t += kFindingsHead;
  t += kFindingsHint;

  // Health lines carry no identity, and without a health result the section is left out.
  if (report.health) {
    const health::Result& h = *report.health;
    t += fmt::format(kHealth, h.overall, h.grade, h.label_ar);
    for (const health::Dim& d : h.dims) {
      t += d.assessed ? fmt::format(kDimAssessed, d.name_ar, d.score, d.detail_ar)
                      : fmt::format(kDimOther, d.name_ar, d.detail_ar);
    }
  }

  // Exactly one vulnerability form is written: audit off, OSV not reachable, nothing found, or the
  // list.
  if (!report.audit) {
    t += kVulnsOff;
  } else if (!report.audit->reachable) {
    t += fmt::format(kVulnsUnreachable, report.audit->note);
  } else if (report.audit->findings.empty()) {
    t += fmt::format(kVulnsNone, report.audit->checked);
  } else {
    const std::vector<audit::Finding>& all = report.audit->findings;
    t += fmt::format(kVulnsHead, all.size(), report.audit->checked);
    for (size_t i = 0; i < all.size() && i < kMaxVulns; ++i) {
      const audit::Finding& v = all[i];
      std::string fix = v.fixed_in.empty() ? std::string() : std::string(kFixedIn) + v.fixed_in;
      t += fmt::format(kVulnLine, next_id(), v.severity, v.package, v.version, v.summary, v.id, fix);
    }
    // Example: 20 findings list 15 lines as [F1] to [F15], then one line counting the other 5,
    // which get no identity.
    if (all.size() > kMaxVulns) t += fmt::format(kVulnsMore, all.size() - kMaxVulns);
  }

  // The head sums the ledger totals of the four kinds, so its number can exceed the 15 notes
  // listed.
  int debt = 0;
  for (std::string_view kind : kDebtKinds) {
    auto it = report.ledger.by_kind.find(std::string(kind));
    if (it != report.ledger.by_kind.end()) debt += it->second;
  }
  if (debt > 0) t += fmt::format(kDebtHead, debt);
  size_t listed = 0;
  // Notes are listed kind by kind in kDebtKinds order rather than in ledger order. Once 15 are
  // listed, the inner loop stops at once for each remaining kind.
  for (std::string_view kind : kDebtKinds) {
    for (const notes::Note& n : report.ledger.notes) {
      if (listed == kMaxDebtNotes) break;
      if (n.kind != kind) continue;
      t += fmt::format(kDebtLine, next_id(), n.kind, n.text, n.file, n.line);
      ++listed;
    }
  }

  if (report.code) {
    std::vector<code::Unit> longest = code::Longest(*report.code, kMaxHotspots);
    // The head is written only when the first unit returned reaches kHotspotLines, and the loop
    // below stops at the first shorter unit.
    if (!longest.empty() && longest.front().lines >= kHotspotLines) {
      t += fmt::format(kHotspotsHead, report.code->avg_len);
      for (const code::Unit& u : longest) {
        if (u.lines < kHotspotLines) break;
        t += fmt::format(kHotspotLine, next_id(), u.name, u.lines, u.file, u.line);
      }
    }
  }

  // These two take their identities after everything else, so their numbers depend on how many
  // lines came before.
  if (!report.profile.has_tests) t += fmt::format(kNoTests, next_id());
  if (!report.profile.has_ci) t += fmt::format(kNoCI, next_id());
  return f;
}

std::string callMapBlock(const callgraph::Graph* graph) {
  // A graph with nodes but no edges also gives empty text, so the evidence then has no call-map
  // head at all.
  if (graph == nullptr || graph->Edges() == 0) return {};
  std::string t(kCallMapHead);
  // Takes up to six hubs by incoming calls and three by outgoing calls. Each group's head is
  // written only when its ranking is non-empty.
  std::vector<callgraph::Hub> called = graph->rank(callgraph::Side::kIn, 6);
  if (!called.empty()) {
    t += kMostCalledHead;
    for (const callgraph::Hub& h : called) t += fmt::format(kMostCalledLine, h.name, h.file, h.line, h.degree);
  }
  std::vector<callgraph::Hub> calling = graph->rank(callgraph::Side::kOut, 3);
  if (!calling.empty()) {
    t += kCoordinatorsHead;
    for (const callgraph::Hub& h : calling) t += fmt::format(kCoordinatorLine, h.name, h.file, h.line, h.degree);
  }
  return t;
}

std::string relLine(const callgraph::Graph& graph, std::string_view name) {
  std::vector<callgraph::Node> callers = graph.neighbors(callgraph::Side::kIn, name);
  std::vector<callgraph::Node> callees = graph.neighbors(callgraph::Side::kOut, name);
  // With no callers and no callees the result is empty, so a caller appending it adds nothing, not
  // even a newline.
  if (callers.empty() && callees.empty()) return {};
  std::string t(kRelations);
  if (!callers.empty()) {
    t += kRelCallers;
    t += Shown(callers);
    t += "]";
  }
  if (!callees.empty()) {
    t += kRelCallees;
    t += Shown(callees);
    t += "]";
  }
  t += "\n";
  return t;
}

std::string resolveIdent(const callgraph::Graph& graph, std::string_view question) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < question.size()) {
    // Words start only at an ASCII letter or underscore, so leading digits and non-ASCII bytes are
    // skipped: "2fast" yields "fast".
    if (!IsAsciiLetter(question[i]) && question[i] != '_') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < question.size() && (IsAsciiLetter(question[i]) || IsAsciiDigit(question[i]) || question[i] == '_')) ++i;
    if (i - start >= 3) words.push_back(question.substr(start, i - start));
  }
  // stable_sort keeps equal lengths in order of appearance. Example: "who calls load in
  // parse_config" tries parse_config, calls, load, then who ("in" is too short), and the first
  // non-empty Resolve result wins.
  std::stable_sort(words.begin(), words.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view w : words) {
    std::string name = graph.Resolve(w);
    if (!name.empty()) return name;
  }
  return {};
}

}  // namespace korvo::chat
