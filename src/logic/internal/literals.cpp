#include "base/pattern.h"
#include "logic/internal/literals.h"

#include <re2/filtered_re2.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <numeric>

#include "logic/internal/endpoints.h"

namespace korvo::logic::internal {

namespace {

// A rough likelihood of a byte in source text; only the order between strings matters.
double Weight(unsigned char c) {
  static constexpr std::string_view kCommon = "etaoinsrlcdhpmu";  // most frequent letters first
  size_t at = kCommon.find(static_cast<char>(c));
  if (at != std::string_view::npos) return 0.09 - 0.004 * static_cast<double>(at);
  if (c >= 'a' && c <= 'z') return 0.015;
  if (c == ' ' || c == '.' || c == '(' || c == ')' || c == '_' || c == '"' || c == '\'') return 0.05;
  if (c >= '0' && c <= '9') return 0.01;
  return 0.005;
}

double Likelihood(std::string_view s) {
  double p = 1;
  for (char c : s) p *= Weight(static_cast<unsigned char>(c));
  return p;
}

}  // namespace

std::vector<std::string> Anchors(std::string_view pattern) {
  // The atoms of a filtered pattern form an and-or tree: a set S of atoms is a valid choice when
  // a text holding every atom except those of S can never pass the tree, so that every match
  // holds an atom of S. Start from all atoms and drop the likeliest while S stays valid.
  re2::FilteredRE2 filter(2);
  int id = 0;
  if (filter.Add(pattern, base::BytePatternOptions(), &id) != RE2::NoError) return {};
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

bool LiteralFilter::Add(std::string_view pattern, uint64_t bit) {
  std::vector<std::string> anchors = Anchors(pattern);
  for (const std::string& a : anchors) AddAnchor(a, bit);
  return !anchors.empty();
}

void LiteralFilter::AddAnchor(const std::string& text, uint64_t bit) {
  for (Anchor& a : anchors_) {
    if (a.text == text) {
      a.bits |= bit;
      return;
    }
  }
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
      first_[key] = static_cast<uint32_t>(probes_.size() - 1);
      marks_[key] = 1;
    }
  }
}

namespace {

// The likelihood of a byte once its 0x20 bit is set (letters fold to lower case), summed over
// the bytes that fold to it; the bucket choice only needs the order of the costs.
const std::array<double, 256>& FoldedWeights() {
  static const std::array<double, 256> w = [] {
    std::array<double, 256> out{};
    for (int c = 0; c < 128; ++c) {
      int lower = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
      out[static_cast<size_t>(c | 0x20)] += Weight(static_cast<unsigned char>(lower));
    }
    return out;
  }();
  return w;
}

// The likelihood that a byte passes one byte's half of a bucket (its low half among lows, its
// high half among highs).
double PassLikelihood(uint16_t lows, uint16_t highs) {
  const auto& w = FoldedWeights();
  double p = 0;
  for (int h = 0; h < 16; ++h) {
    if (!(highs >> h & 1)) continue;
    for (int l = 0; l < 16; ++l) {
      if (lows >> l & 1) p += w[static_cast<size_t>(h << 4 | l)];
    }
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
  for (size_t k = 0; k < kBuckets; ++k) {
    const auto& members = bucket_members_[k];
    if (std::find(members.begin(), members.end(), member) != members.end()) return;
    Halves h;
    for (uint32_t m : members) h.Add(m);
    double before = h.Cost();
    h.Add(member);
    double growth = h.Cost() - before;
    if (k == 0 || growth < best_growth) {
      best = k;
      best_growth = growth;
    }
  }
  bucket_members_[best].push_back(member);
  Halves h;
  h.Add(member);
  const size_t set = best / 8;
  const auto bit = static_cast<uint8_t>(1u << (best % 8));
  for (int k = 0; k < 3; ++k) {
    for (int v = 0; v < 16; ++v) {
      for (int lane = 0; lane < 32; lane += 16) {
        if (h.lo[k] >> v & 1) buckets_.lo[set][k][lane + v] |= bit;
        if (h.hi[k] >> v & 1) buckets_.hi[set][k][lane + v] |= bit;
      }
    }
  }
}

bool& LiteralFilter::ForceBaseline() {
  static bool force = false;
  return force;
}

bool LiteralFilter::Wide() const {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !ForceBaseline() && !anchors_.empty();
#else
  return false;
#endif
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t LiteralFilter::WidePlaces(const unsigned char* t, size_t n, size_t& from,
                                                                 uint32_t* places) const {
#define table(at) _mm256_load_si256(reinterpret_cast<const __m256i*>(at))
  const __m256i lo00 = table(buckets_.lo[0][0]), hi00 = table(buckets_.hi[0][0]);
  const __m256i lo01 = table(buckets_.lo[0][1]), hi01 = table(buckets_.hi[0][1]);
  const __m256i lo02 = table(buckets_.lo[0][2]), hi02 = table(buckets_.hi[0][2]);
  const __m256i lo10 = table(buckets_.lo[1][0]), hi10 = table(buckets_.hi[1][0]);
  const __m256i lo11 = table(buckets_.lo[1][1]), hi11 = table(buckets_.hi[1][1]);
  const __m256i lo12 = table(buckets_.lo[1][2]), hi12 = table(buckets_.hi[1][2]);
#undef table
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i zero = _mm256_setzero_si256();
  size_t found = 0;
  size_t i = from;
  // 34 bytes are read per step (the three bytes of the last place reach two further).
  for (; i + 34 <= n && found + 32 <= kBatch; i += 32) {
    __m256i low[3], high[3];
    for (int k = 0; k < 3; ++k) {
      const __m256i in = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + k)), fold);
      low[k] = _mm256_and_si256(in, nibble);
      high[k] = _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble);
    }
#define half(lo, hi, k) _mm256_and_si256(_mm256_shuffle_epi8(lo, low[k]), _mm256_shuffle_epi8(hi, high[k]))
    const __m256i a = _mm256_and_si256(_mm256_and_si256(half(lo00, hi00, 0), half(lo01, hi01, 1)), half(lo02, hi02, 2));
    const __m256i b = _mm256_and_si256(_mm256_and_si256(half(lo10, hi10, 0), half(lo11, hi11, 1)), half(lo12, hi12, 2));
#undef half
    const __m256i all = _mm256_or_si256(a, b);
    auto mask = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, zero)));
    for (; mask != 0; mask &= mask - 1) places[found++] = static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(mask)));
  }
  from = i;
  return found;
}
#else
size_t LiteralFilter::WidePlaces(const unsigned char*, size_t, size_t&, uint32_t*) const { return 0; }
#endif

}  // namespace korvo::logic::internal
