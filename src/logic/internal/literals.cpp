#include "logic/internal/literals.h"

#include <re2/filtered_re2.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "base/pattern.h"
#include "base/prefilter.h"
#include "logic/internal/endpoints.h"

namespace korvo::logic::internal {

namespace {

// Likelihood estimates how often s starts at a given byte of ordinary source. Letters come in
// words, so a letter after a letter is far likelier than its share of all bytes: on ordinary
// sources "get" starts over ten times as often as the shares of g, e and t multiplied say, and
// a short word would otherwise look rarer than a pair such as `"/`.
double Likelihood(std::string_view s) {
  constexpr double kInWord = 3.5;  // calibrated on ordinary Python sources
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  double p = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    double q = base::SourceByteLikelihood(static_cast<unsigned char>(s[i]));
    if (i > 0 && letter(s[i]) && letter(s[i - 1])) q = std::min(1.0, q * kInWord);
    p *= q;
  }
  return p;
}

// NonCapturing gives pattern with each capturing group made non-capturing: the same strings
// match. The filter's literals stop at a capturing group's edge, so `"(/[^"]*)"` would give no
// literal while `"(?:/[^"]*)"` gives `"/`.
std::string NonCapturing(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 'Q') {  // \Q...\E quotes its text
        size_t end = pattern.find("\\E", i + 2);
        end = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i, end - i));
        i = end - 1;
        continue;
      }
      out.append(pattern.substr(i, 2));
      ++i;
      continue;
    }
    if (c == '[') {  // a class: its brackets and parentheses are its own
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^') ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ] is a member
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '\\') {
          j += 2;
        } else if (pattern.substr(j, 2) == "[:") {
          const size_t end = pattern.find(":]", j + 2);
          j = end == std::string_view::npos ? pattern.size() : end + 2;
        } else {
          ++j;
        }
      }
      j = std::min(j + 1, pattern.size());
      out.append(pattern.substr(i, j - i));
      i = j - 1;
      continue;
    }
    out += c;
    if (c == '(' && (i + 1 >= pattern.size() || pattern[i + 1] != '?')) out += "?:";
  }
  return out;
}

}  // namespace

std::vector<std::string> Anchors(std::string_view pattern) {
  // The atoms of a filtered pattern form an and-or tree: a set S of atoms is a valid choice when
  // a text holding every atom except those of S can never pass the tree, so that every match
  // holds an atom of S. Start from all atoms and drop the likeliest while S stays valid.
  re2::FilteredRE2 filter(2);
  int id = 0;
  if (filter.Add(NonCapturing(pattern), base::BytePatternOptions(), &id) != RE2::NoError) {
    re2::FilteredRE2 plain(2);  // the pattern itself, should the rewriting ever miss
    if (plain.Add(pattern, base::BytePatternOptions(), &id) != RE2::NoError) return {};
    filter = std::move(plain);
  }
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> present, passing;
  filter.AllPotentials(present, &passing);
  if (atoms.empty() || !passing.empty()) return {};  // no atoms are required

  std::vector<bool> chosen(atoms.size(), true);
  auto valid = [&] {
    present.clear();
    for (size_t i = 0; i < atoms.size(); ++i) {
      if (!chosen[i]) present.push_back(static_cast<int>(i));
    }
    filter.AllPotentials(present, &passing);
    return passing.empty();
  };
  std::vector<size_t> order(atoms.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Likelihood(atoms[a]) > Likelihood(atoms[b]); });
  for (size_t i : order) {
    chosen[i] = false;
    if (!valid()) chosen[i] = true;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (!chosen[i]) continue;
    if (atoms[i].size() < 2) return {};  // too short to probe by byte pair
    out.push_back(atoms[i]);
  }
  return out;
}

bool LiteralFilter::Add(std::string_view pattern, uint64_t bit) { return AddAnchors(Anchors(pattern), bit); }

bool LiteralFilter::AddAnchors(const std::vector<std::string>& anchors, uint64_t bit) {
  bool all = true;
  for (const std::string& a : anchors) all = AddAnchor(a, bit) && all;
  // An entry some of whose anchors are missing could match unseen: it counts as anchorless.
  return all && !anchors.empty();
}

bool LiteralFilter::AddAnchor(const std::string& text, uint64_t bit) {
  for (Anchor& a : anchors_) {
    if (a.text == text) {
      a.bits |= bit;
      return true;
    }
  }
  if (probes_.size() + 4 >= kNone) return false;  // four spellings at most
  auto index = static_cast<uint32_t>(anchors_.size());
  anchors_.push_back({text, bit});
  // Probe the anchor at its least likely byte pair, in every letter-case spelling.
  // Probed at its least likely byte pair that still has a byte after it (when it is longer than
  // two bytes), so that the wide pass can test three bytes.
  const size_t last = text.size() > 2 ? text.size() - 3 : 0;
  size_t best = 0;
  for (size_t k = 1; k <= last; ++k) {
    if (Likelihood(text.substr(k, 2)) < Likelihood(text.substr(best, 2))) best = k;
  }
  auto spellings = [](char c) {
    std::string s(1, c);
    if (c >= 'a' && c <= 'z') s += static_cast<char>(c - 'a' + 'A');
    return s;
  };
  AddToBuckets(static_cast<unsigned char>(text[best]), static_cast<unsigned char>(text[best + 1]),
               best + 2 < text.size() ? static_cast<unsigned char>(text[best + 2]) : -1);
  for (char a : spellings(text[best])) {
    for (char b : spellings(text[best + 1])) {
      uint32_t key = static_cast<unsigned char>(a) | (uint32_t{static_cast<unsigned char>(b)} << 8);
      probes_.push_back({index, static_cast<uint32_t>(best), first_[key]});
      first_[key] = static_cast<uint16_t>(probes_.size() - 1);
      marks_[key] = 1;
    }
  }
  return true;
}

namespace {

// The likelihood of a byte once its 0x20 bit is set (letters fold to lower case), summed over
// the bytes that fold to it; the bucket choice only needs the order of the costs.
const std::array<double, 256>& FoldedWeights() {
  static const std::array<double, 256> w = [] {
    std::array<double, 256> out{};
    for (int c = 0; c < 128; ++c) {
      int lower = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
      out[static_cast<size_t>(c | 0x20)] += base::SourceByteLikelihood(static_cast<unsigned char>(lower));
    }
    return out;
  }();
  return w;
}

// The likelihood that a byte passes one byte's half of a bucket (its low half among lows, its
// high half among highs). Summed from per-high-half tables over each byte of lows, so an
// estimate costs sixteen steps, not 256; the sums may differ from a cell-by-cell sum in the
// last bits, which only sways the choice of bucket (every bucket passes a superset of places).
double PassLikelihood(uint16_t lows, uint16_t highs) {
  // rows[h][half][b]: the weights of the cells h << 4 | l for the l of byte b of lows (bits 0-7
  // for half 0, bits 8-15 for half 1).
  static const auto* rows = [] {
    const auto& w = FoldedWeights();
    auto* t = new std::array<std::array<std::array<double, 256>, 2>, 16>{};
    for (int h = 0; h < 16; ++h) {
      for (int half = 0; half < 2; ++half) {
        for (int b = 0; b < 256; ++b) {
          double sum = 0;
          for (int l = 0; l < 8; ++l) {
            if (b >> l & 1) sum += w[static_cast<size_t>(h << 4 | (half * 8 + l))];
          }
          (*t)[static_cast<size_t>(h)][static_cast<size_t>(half)][static_cast<size_t>(b)] = sum;
        }
      }
    }
    return t;
  }();
  double p = 0;
  for (int h = 0; h < 16; ++h) {
    if (!(highs >> h & 1)) continue;
    const auto& row = (*rows)[static_cast<size_t>(h)];
    p += row[0][lows & 0xFF] + row[1][lows >> 8];
  }
  return p;
}

// The halves of a bucket's members, per byte of the three.
struct Halves {
  uint16_t lo[3] = {}, hi[3] = {};
  void Add(uint32_t member) {
    for (int k = 0; k < 3; ++k) {
      uint32_t byte = member >> (9 * k) & 0x1FF;
      if (byte > 0xFF) {  // no such byte: any passes
        lo[k] = hi[k] = 0xFFFF;
        continue;
      }
      lo[k] |= static_cast<uint16_t>(1u << (byte & 15));
      hi[k] |= static_cast<uint16_t>(1u << (byte >> 4));
    }
  }
  double Cost() const {
    if (lo[0] == 0) return 0;
    double p = 1;
    for (int k = 0; k < 3; ++k) p *= PassLikelihood(lo[k], hi[k]);
    return p;
  }
};

}  // namespace

void LiteralFilter::AddToBuckets(unsigned char a, unsigned char b, int c) {
  auto byte = [](int v) { return v < 0 ? uint32_t{0x100} : static_cast<uint32_t>(v | 0x20); };
  const uint32_t member = byte(a) | byte(b) << 9 | byte(c) << 18;
  // Into the bucket whose pass likelihood grows least.
  size_t best = 0;
  double best_growth = 0;
  Halves best_halves;
  for (size_t k = 0; k < kBuckets; ++k) {
    const auto& members = bucket_members_[k];
    if (std::find(members.begin(), members.end(), member) != members.end()) return;
    Halves h;
    std::copy(bucket_halves_[k], bucket_halves_[k] + 3, h.lo);
    std::copy(bucket_halves_[k] + 3, bucket_halves_[k] + 6, h.hi);
    h.Add(member);
    double growth = h.Cost() - bucket_cost_[k];
    if (k == 0 || growth < best_growth) {
      best = k;
      best_growth = growth;
      best_halves = h;
    }
  }
  bucket_members_[best].push_back(member);
  std::copy(best_halves.lo, best_halves.lo + 3, bucket_halves_[best]);
  std::copy(best_halves.hi, best_halves.hi + 3, bucket_halves_[best] + 3);
  bucket_cost_[best] = best_halves.Cost();
  Halves h;
  h.Add(member);
  for (size_t k = 0; k < 3; ++k) buckets_.Allow(best, k, h.lo[k], h.hi[k]);
}

}  // namespace korvo::logic::internal
