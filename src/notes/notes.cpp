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
// their paths: the notes are sorted only when they are not in order already. Then each run of
// one file's notes gets its file's rank among the paths, so that the sort compares one number
// per note rather than paths (a large tree has a great many notes, and most compare equal
// paths). The sort orders a list of the notes' places, and the notes are then moved into that
// order in place, so that sorting holds no second list of notes.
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
  // The key of a note: kind rank, file rank, line, in that order of significance. A kind rank
  // fits 3 bits (there are few kinds, and an unknown one ranks last) and a file rank 29, as
  // there are fewer files than notes; lines are from 1.
  static_assert(kKindOrder.size() < 8);
  if (notes.size() < (size_t{1} << 29)) {
    std::vector<uint32_t> run_first;  // where each run of one file's notes begins
    for (size_t i = 0; i < notes.size(); ++i) {
      if (i == 0 || notes[i].file != notes[i - 1].file) run_first.push_back(static_cast<uint32_t>(i));
    }
    std::vector<uint32_t> by_path(run_first.size());
    for (size_t r = 0; r < by_path.size(); ++r) by_path[r] = static_cast<uint32_t>(r);
    std::sort(by_path.begin(), by_path.end(),
              [&](uint32_t a, uint32_t b) { return notes[run_first[a]].file < notes[run_first[b]].file; });
    std::vector<uint32_t> file_rank(run_first.size());
    uint32_t r = 0;
    for (size_t k = 0; k < by_path.size(); ++k) {
      if (k > 0 && notes[run_first[by_path[k]]].file != notes[run_first[by_path[k - 1]]].file) ++r;
      file_rank[by_path[k]] = r;
    }
    std::vector<uint64_t> key(notes.size());
    for (size_t run = 0, i = 0; i < notes.size(); ++i) {
      if (run + 1 < run_first.size() && run_first[run + 1] == i) ++run;
      key[i] = uint64_t{rank[i]} << 61 | uint64_t{file_rank[run]} << 32 | static_cast<uint32_t>(notes[i].line);
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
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

// Count adds the counts of found[from:], the notes of one window of the file rel, to l.
void Count(Ledger& l, std::string_view rel, const std::vector<Note>& found, size_t from) {
  for (size_t i = from; i < found.size(); ++i) ++l.by_kind[found[i].kind];
  l.by_file[std::string(rel)] += static_cast<int>(found.size() - from);
}

}  // namespace

bool Collector::Wants(std::string_view name) {
  return ReadsExtension(name) && !base::IsMinifiedName(name);
}

void Collector::File(std::string_view rel, const base::Lines& lines) {
  std::vector<Note>& found = shared_ != nullptr ? pending_ : ledger_.notes;
  const size_t before = found.size();
  const size_t first = lines.first;
  internal::ForEachMatch(lines,
                         [&](size_t index, std::string_view line, std::string_view word, std::string_view rest) {
                           found.push_back(MakeNote(rel, first + index, line, word, rest));
                         });
  if (found.size() == before) return;
  if (shared_ != nullptr) {
    shared_->Add(rel, found);
  } else {
    Count(ledger_, rel, found, before);
  }
}

Ledger Collector::Finish() {
  Ledger l = std::move(ledger_);
  ledger_ = Ledger{};
  SortNotes(l.notes);
  return l;
}

void Shared::Add(std::string_view rel, std::vector<Note>& found) {
  base::MutexLock lock(&mu_);
  Count(ledger_, rel, found, 0);
  std::move(found.begin(), found.end(), std::back_inserter(ledger_.notes));
  found.clear();
}

Ledger Shared::Finish() {
  Ledger l;
  {
    base::MutexLock lock(&mu_);
    l = std::move(ledger_);
    ledger_ = Ledger{};
  }
  SortNotes(l.notes);
  return l;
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
