#include "notes/notes.h"

#include <algorithm>
#include <array>
#include <cstdint>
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

// SortNotes orders by kind order, then file, then line (stable). A file's notes come together
// and in line order, and files come in walk order, which is most often already the order of
// their paths: the notes are sorted only when they are not in order already, and then through
// a list of their places, moved into order in place, so that sorting holds no second list of
// notes (a large tree has a great many).
void SortNotes(std::vector<Note>& notes) {
  std::vector<uint8_t> rank(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) rank[i] = static_cast<uint8_t>(KindRank(notes[i].kind));
  auto before = [&](uint32_t a, uint32_t b) {
    if (rank[a] != rank[b]) return rank[a] < rank[b];
    if (int c = notes[a].file.compare(notes[b].file); c != 0) return c < 0;
    return notes[a].line < notes[b].line;
  };
  bool sorted = true;
  for (size_t i = 1; i < notes.size() && sorted; ++i) sorted = !before(static_cast<uint32_t>(i), static_cast<uint32_t>(i - 1));
  if (sorted) return;
  std::vector<uint32_t> order(notes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), before);
  // Position i takes the note at order[i]: each cycle of the permutation is walked once.
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    Note held = std::move(notes[i]);
    size_t at = i;
    while (order[at] != i) {
      const size_t from = order[at];
      notes[at] = std::move(notes[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    notes[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

// MergeSorted joins two lists each in SortNotes order into that order (stable: into's first).
// When into has room for both, they are merged from the back inside it, without a third list.
void MergeSorted(std::vector<Note>& into, std::vector<Note>& from) {
  if (into.empty()) {
    into.swap(from);
    return;
  }
  if (into.capacity() >= into.size() + from.size()) {
    size_t i = into.size(), j = from.size();
    into.resize(i + j);
    size_t out = i + j;
    while (j > 0) {
      // The greater goes last; on a tie from's note, which follows into's.
      if (i > 0 && NoteBefore(from[j - 1], into[i - 1])) {
        into[--out] = std::move(into[--i]);
      } else {
        into[--out] = std::move(from[--j]);
      }
    }
    from.clear();
    from.shrink_to_fit();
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
