// The semantic index: the chat finds code by meaning. After a console scan, Build embeds a
// short text (kind, name, file and the first lines of the body) for each of the longest units
// of the code map; Search embeds a question, widened by a fixed Arabic-to-English word table,
// and gives the closest units above a similarity floor. An index lives in memory only and is
// never changed once built.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "brain/brain.h"
#include "code/code.h"

namespace korvo::index {

// The bounds of a build: units indexed, lines of each body embedded, texts per Embed call.
inline constexpr size_t kMaxUnits = 600;
inline constexpr int kSnippetLines = 28;
inline constexpr size_t kBatch = 32;

// A search keeps nothing when its best score is below kFloor, and otherwise the hits scoring at
// least kFloor and at least kRelativeCut times the best. Compared as 32-bit floats, like the
// scores.
inline constexpr float kFloor = 0.45f;
inline constexpr float kRelativeCut = 0.82f;

// One indexed unit.
struct Entry {
  std::string name;
  std::string file;  // relative to the scanned root, forward slashes
  int line = 0;      // 1-based start line
  std::vector<float> vec;  // unit length, unless all zero

  friend bool operator==(const Entry&, const Entry&) = default;
};

// One answer of a search: an entry and its cosine similarity with the question.
struct Hit {
  std::string name;
  std::string file;
  int line = 0;
  float score = 0;

  friend bool operator==(const Hit&, const Hit&) = default;
};

// Called after each Embed call of a build with the texts embedded so far and the texts in all.
using ProgressFn = std::function<void(int done, int total)>;

// An Index is plain data, read-only once built: several threads may search it without a lock.
struct Index {
  std::string model;             // the embedding model's name
  std::vector<Entry> entries;
  std::optional<brain::Embedder> emb;  // the embedder that built it, which also embeds questions

  // Search gives at most n hits, best first, of the entries closest to the expanded question
  // (see kFloor). Never fails: no entries, no embedder, a failed or empty embedding or n below 1
  // give an empty list. Blocks on one Embed call (the embedder's time limit); takes no lock.
  std::vector<Hit> Search(std::string_view question, int n) const;
};

// Build indexes the kMaxUnits units of map with the most lines (all of them, in map order, when
// there are no more), longest first, equal lengths in a fixed order: each unit's text is
// "<kind> <name> in <file>\n" and up to kSnippetLines lines of its body read from dir joined
// with its file. A unit whose body reads empty (unreadable file, start past the end) is left
// out. Texts go to emb kBatch at a time, in order; progress (may be empty) hears after each.
// Fails with "nothing to index" when emb or map is null or the map has no units, and with the
// error of the first Embed call that fails (no partial index). Reads the disk and blocks on the
// embedder; runs on the caller's thread.
base::Result<Index> Build(const std::string& dir, const code::Map* map, const brain::Embedder* emb,
                          const ProgressFn& progress = nullptr);

// Expand gives query followed by " | " and the English words of every table key that occurs in
// query (after ASCII lower-casing) as a plain substring, each text once, in table order, joined
// by single blanks; query itself when no key occurs.
std::string Expand(std::string_view query);

}  // namespace korvo::index
