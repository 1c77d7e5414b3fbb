#include "notes/notes.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/counts.h"
#include "base/file.h"
#include "base/pattern.h"
#include "base/text.h"
#include "notes/internal/match.h"
#include "walk/walk.h"

namespace korvo::notes {

namespace {

constexpr std::array<std::string_view, 28> kExtensions = {
    ".go",  ".py",   ".js",  ".jsx", ".ts",     ".tsx", ".java", ".kt",   ".rb",   ".php",
    ".cs",  ".cpp",  ".c",   ".h",   ".swift",  ".rs",  ".vue",  ".svelte", ".sql", ".sh",
    ".yml", ".yaml", ".html", ".css", ".scala", ".dart", ".mjs", ".cjs"};

constexpr std::array<std::string_view, 7> kKindOrder = {"BUG", "FIXME", "HACK", "TODO", "WARNING", "DEPRECATED",
                                                        "NOTE"};

constexpr size_t kMaxText = 200;
constexpr size_t kMaxExcerpt = 160;

bool ReadsExtension(std::string_view name) {
  std::string ext = base::ToLower(base::Ext(name));
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

size_t KindRank(std::string_view kind) {
  return static_cast<size_t>(std::find(kKindOrder.begin(), kKindOrder.end(), kind) - kKindOrder.begin());
}

bool NoteBefore(const Note& a, const Note& b) {
  if (a.kind != b.kind) {
    size_t ra = KindRank(a.kind), rb = KindRank(b.kind);
    if (ra != rb) return ra < rb;
  }
  if (int c = a.file.compare(b.file); c != 0) return c < 0;
  return a.line < b.line;
}

Note MakeNote(std::string_view rel, size_t index, std::string_view line, std::string_view word,
              std::string_view rest) {
  Note n;
  n.kind = std::string(internal::KindOf(word));
  n.file = std::string(rel);
  n.line = static_cast<int>(index + 1);
  std::string_view text = base::TrimSpace(rest);
  if (base::EndsWith(text, "*/")) {
    text.remove_suffix(2);
    text = base::TrimSpace(text);
  }
  n.text = base::CutBytes(text, kMaxText);
  n.excerpt = base::CutBytes(base::TrimSpace(line), kMaxExcerpt);
  return n;
}

// SortNotes orders by kind order, then file, then line (stable). Notes are first dealt into
// one list per kind, in their order: a file's notes come together and in line order, and files
// come in walk order, which is most often already the order of their paths, so each list is
// sorted only when it is not in order already.
void SortNotes(std::vector<Note>& notes) {
  std::vector<std::vector<Note>> by_rank(kKindOrder.size() + 1);
  for (Note& n : notes) by_rank[KindRank(n.kind)].push_back(std::move(n));
  auto by_place = [](const Note& a, const Note& b) {
    if (int c = a.file.compare(b.file); c != 0) return c < 0;
    return a.line < b.line;
  };
  notes.clear();
  for (std::vector<Note>& list : by_rank) {
    if (!std::is_sorted(list.begin(), list.end(), by_place)) std::stable_sort(list.begin(), list.end(), by_place);
    std::move(list.begin(), list.end(), std::back_inserter(notes));
  }
}

// MergeSorted joins two lists each in SortNotes order into that order (stable: into's first).
void MergeSorted(std::vector<Note>& into, std::vector<Note>& from) {
  if (into.empty()) {
    into.swap(from);
    return;
  }
  std::vector<Note> out;
  out.reserve(into.size() + from.size());
  std::merge(std::make_move_iterator(into.begin()), std::make_move_iterator(into.end()),
             std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()), std::back_inserter(out),
             NoteBefore);
  into.swap(out);
  from.clear();
}

}  // namespace

bool Collector::Wants(std::string_view name) {
  return ReadsExtension(name) && !base::IsMinifiedName(name);
}

void Collector::File(std::string_view rel, const base::Lines& lines) {
  Ledger& l = ledger_;
  size_t before = l.notes.size();
  const size_t first = lines.first;
  internal::ForEachMatch(lines.data, lines.lines,
                         [&](size_t index, std::string_view line, std::string_view word, std::string_view rest) {
                           l.notes.push_back(MakeNote(rel, first + index, line, word, rest));
                           ++l.by_kind[l.notes.back().kind];
                         });
  if (l.notes.size() > before) l.by_file[std::string(rel)] += static_cast<int>(l.notes.size() - before);
}

Ledger Collector::Finish() {
  Ledger l = std::move(ledger_);
  ledger_ = Ledger{};
  SortNotes(l.notes);
  return l;
}

Ledger Merge(std::vector<Ledger> parts) {
  Ledger out;
  for (Ledger& p : parts) {
    // Each part is sorted (Finish sorted it): merging keeps the whole sorted.
    MergeSorted(out.notes, p.notes);
    for (const auto& [kind, n] : p.by_kind) out.by_kind[kind] += n;
    base::AddCounts(out.by_file, p.by_file);
    p = Ledger{};
  }
  return out;
}

base::Result<Ledger> Scan(const std::string& dir) {
  Collector c;
  base::Lines lines;
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    if (!Collector::Wants(e.name)) return;
    // Unreadable files, FIFOs, devices and links out of the tree (refused by the walk's reader)
    // give no notes.
    if (!walk::ReadLines(e, lines).ok()) return;
    c.File(e.rel, lines);
  });
  return c.Finish();
}

std::string kindSummary(const Ledger& l) {
  if (l.by_kind.empty()) return "none";
  std::string out;
  for (std::string_view kind : kKindOrder) {
    auto it = l.by_kind.find(std::string(kind));
    if (it == l.by_kind.end() || it->second <= 0) continue;
    if (!out.empty()) out += ' ';
    out += kind;
    out += ':';
    out += std::to_string(it->second);
  }
  return out;
}

}  // namespace korvo::notes
