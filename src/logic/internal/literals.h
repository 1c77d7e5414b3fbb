// A literal pre-filter: finds, in one pass over a text, the places where a pattern could match,
// from literal strings that every match of the pattern must contain.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/prefilter.h"

namespace korvo::logic::internal {

// Anchors gives lower-case ASCII strings of which every match of pattern (compiled with
// base::BytePatternOptions) holds at least one, compared without regard to ASCII case; empty when the
// pattern has no such literals. Derived from the pattern itself, so they cannot drift from it;
// among the valid choices, rare-looking strings are preferred.
std::vector<std::string> Anchors(std::string_view pattern);

// KnownAnchors gives Anchors(pattern) for the engine's own patterns from a table made ahead, or
// null for any other pattern. Thread-safe.
const std::vector<std::string>* KnownAnchors(std::string_view pattern);

class LiteralFilter {
 public:
  // Add registers the anchors of the entry bit; false when the pattern has none (or more than
  // the filter can hold), in which case the entry must be treated as possible on every line.
  bool Add(std::string_view pattern, uint64_t bit);
  // AddAnchors is Add with the pattern's anchors already derived (Anchors(pattern)).
  bool AddAnchors(const std::vector<std::string>& anchors, uint64_t bit);

  // Scan calls hit(offset, bits) for every place where an anchor occurs in text, with the bits
  // of the entries owning that anchor. Places come roughly, not strictly, in ascending order.
  // Runs in its wide or its portable form as base::WideBytes says; both give the same places.
  template <class Hit>
  void Scan(std::string_view text, Hit&& hit) const {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n < 2) return;  // every anchor has two bytes or more
    size_t i = 0;
    if (base::WideBytes() && !anchors_.empty()) {
      // The wide pass gives every place whose byte pair may be a probe's; Probe decides.
      uint32_t places[kBatch];
      while (true) {
        size_t found = base::WidePlaces(buckets_, t, n, i, places, kBatch);
        for (size_t k = 0; k < found; ++k) Probe(t, n, places[k], PairAt(t, places[k]), hit);
        if (found < kBatch) break;  // the pass ended, it did not stop for room
      }
    }
    const unsigned char* marks = marks_.data();
    // Four places per step, tested together: most steps find nothing.
    for (; i + 4 < n; i += 4) {
      if (!(marks[PairAt(t, i)] | marks[PairAt(t, i + 1)] | marks[PairAt(t, i + 2)] | marks[PairAt(t, i + 3)])) {
        continue;
      }
      for (size_t j = i; j < i + 4; ++j) Probe(t, n, j, PairAt(t, j), hit);
    }
    for (; i + 1 < n; ++i) Probe(t, n, i, PairAt(t, i), hit);
  }

 private:
  // Probe indexes are 16 bits wide, so that the table of first probes per byte pair stays small
  // (a filter is made per extension a tree holds); an anchor beyond them is not added.
  static constexpr uint16_t kNone = 0xFFFF;
  struct Anchor {
    std::string text;  // lower-case
    uint64_t bits;
  };
  // A probe: the byte pair of an anchor at offset, in one of its letter-case spellings.
  struct ProbeEntry {
    uint32_t anchor;
    uint32_t offset;
    uint16_t next;  // next probe with the same byte pair
  };

  // Probe checks the anchors whose probe pair is key at place i.
  template <class Hit>
  void Probe(const unsigned char* t, size_t n, size_t i, uint32_t key, Hit& hit) const {
    if (!marks_[key]) return;
    for (uint32_t e = first_[key]; e != kNone; e = probes_[e].next) {
      const ProbeEntry& p = probes_[e];
      if (i < p.offset) continue;
      size_t start = i - p.offset;
      const Anchor& a = anchors_[p.anchor];
      if (start + a.text.size() > n || !FoldEquals(t + start, a.text)) continue;
      hit(start, a.bits);
    }
  }

  // The byte pair at place i: byte i low, byte i + 1 high.
  static uint32_t PairAt(const unsigned char* t, size_t i) {
    if constexpr (std::endian::native == std::endian::little) {
      uint16_t v;
      std::memcpy(&v, t + i, 2);
      return uint32_t{v};
    } else {
      return uint32_t{t[i]} | (uint32_t{t[i + 1]} << 8);
    }
  }

  static constexpr size_t kBatch = 1024;

  static bool FoldEquals(const unsigned char* s, const std::string& lower) {
    for (size_t i = 0; i < lower.size(); ++i) {
      unsigned char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
      if (c != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
  }

  // AddAnchor gives false when the anchor's probes do not fit (it is then not added).
  bool AddAnchor(const std::string& text, uint64_t bit);

  std::vector<Anchor> anchors_;
  std::vector<ProbeEntry> probes_;
  std::vector<unsigned char> marks_ = std::vector<unsigned char>(65536, 0);  // byte pairs with probes
  // The wide pass (base::WidePlaces): each anchor's probe pair and the byte after it (when the
  // anchor has one), with every byte's 0x20 bit set (so letter case is folded), in sixteen
  // buckets; a bucket holds for three bytes when both halves of each byte are among its
  // members' (a member without a third byte lets any third byte pass). A superset of the
  // probes' places, far smaller than all places.
  static constexpr size_t kBuckets = 16;
  base::ByteBuckets<3, 2, true> buckets_;
  std::vector<uint32_t> bucket_members_[kBuckets];  // folded bytes per member, the third 0x100 + 0 when absent
  // Per bucket, the halves of its members' bytes (lows, then highs, per byte of the three) and
  // their pass cost, kept as members join so that placing a member costs one estimate a bucket.
  uint16_t bucket_halves_[kBuckets][6] = {};
  double bucket_cost_[kBuckets] = {};
  void AddToBuckets(unsigned char a, unsigned char b, int c);
  std::vector<uint16_t> first_ = std::vector<uint16_t>(65536, kNone);
};

}  // namespace korvo::logic::internal
