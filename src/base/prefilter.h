// What the engines' byte pre-filters share: the choice between their wide (AVX2) and portable
// forms, made in one place, and the wide bucket search the AVX2 forms are built on. Every
// pre-filter gives a superset of the places its pattern can match, checked exactly after, and
// both of its forms give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvo::base {

// WideBytes tells whether the wide forms run: the processor has AVX2 (asked once per process)
// and ForcePortable is off. Cheap; safe on any thread.
bool WideBytes();

// ForcePortable keeps every pre-filter on its portable form while on, even where the wide form
// is available, so that tests can check both. Flip it only while no scan runs.
void ForcePortable(bool on);

// SourceByteLikelihood gives a rough likelihood of byte c in source text, for choosing the
// rarest part of a word to search for; only the order between bytes and strings matters.
double SourceByteLikelihood(unsigned char c);

// ByteBuckets is the table of a wide search over windows of Bytes consecutive bytes, with eight
// buckets per set. Bucket b holds at a place when, for each byte k of the window, the byte's low
// half is among the bucket's lows for k and its high half among its highs for k; with Fold, each
// byte is read with its 0x20 bit set (ASCII letters in lower case). A bucket thus admits exactly
// a product of low and high halves per byte: callers make a union of such products cover every
// window they look for, and check each place found exactly.
template <size_t Bytes, size_t Sets = 1, bool Fold = false>
struct ByteBuckets {
  static_assert(Bytes >= 1 && Sets >= 1);
  static constexpr size_t kBuckets = 8 * Sets;

  // Allow lets bucket b take, at byte k of the window, every byte whose low half v has bit v
  // set in lows and whose high half has its bit set in highs.
  constexpr void Allow(size_t b, size_t k, uint16_t lows, uint16_t highs) {
    const auto bit = static_cast<uint8_t>(1u << (b % 8));
    for (size_t v = 0; v < 16; ++v) {
      for (size_t lane = 0; lane < 32; lane += 16) {  // the wide lookup reads each 16-byte lane
        if (lows >> v & 1) lo[b / 8][k][lane + v] |= bit;
        if (highs >> v & 1) hi[b / 8][k][lane + v] |= bit;
      }
    }
  }

  // AllowByte lets bucket b take exactly byte c at byte k of the window.
  constexpr void AllowByte(size_t b, size_t k, unsigned char c) {
    Allow(b, k, static_cast<uint16_t>(1u << (c & 15)), static_cast<uint16_t>(1u << (c >> 4)));
  }

  // Holds is the portable reading of the table: whether some bucket holds for the window that
  // starts at w (Bytes bytes are read).
  constexpr bool Holds(const unsigned char* w) const {
    for (size_t s = 0; s < Sets; ++s) {
      uint8_t all = 0xFF;
      for (size_t k = 0; k < Bytes; ++k) {
        const unsigned c = Fold ? (w[k] | 0x20u) : w[k];
        all &= static_cast<uint8_t>(lo[s][k][c & 15] & hi[s][k][c >> 4]);
      }
      if (all != 0) return true;
    }
    return false;
  }

  alignas(32) uint8_t lo[Sets][Bytes][32] = {};
  alignas(32) uint8_t hi[Sets][Bytes][32] = {};
};

// WideSearch goes on with the wide search of t[0, n) at from: it calls visit(place) for every
// place at which some bucket holds, in ascending order, until visit gives false; it then gives
// true, with from just past that place (call again to go on). Otherwise it stops less than
// Bytes + 31 bytes before n and gives false, with from where the caller's portable check takes
// over. Reads no byte at or past n. Only for processors with AVX2 (WideBytes).
//
// WidePlaces is WideSearch storing the places instead: at most room of them, from just past the
// last one stored when it stopped for room. Gives the number stored (room: call again).
#if defined(__x86_64__)
namespace wide {

// The buckets of the 32 bytes at p (read with their 0x20 bit set when fold) for one byte of
// the window: each byte looked up by its low and by its high half.
__attribute__((target("avx2"), always_inline)) inline __m256i Lookup(const uint8_t* lo, const uint8_t* hi,
                                                                     const unsigned char* p, bool fold) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if (fold) in = _mm256_or_si256(in, _mm256_set1_epi8(0x20));
  return _mm256_and_si256(
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(lo)), _mm256_and_si256(in, nibble)),
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(hi)),
                          _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
}

}  // namespace wide

template <size_t Bytes, size_t Sets, bool Fold, class Visit>
__attribute__((target("avx2"))) bool WideSearch(const ByteBuckets<Bytes, Sets, Fold>& table, const unsigned char* t,
                                                size_t n, size_t& from, Visit&& visit) {
  const __m256i zero = _mm256_setzero_si256();
  size_t i = from;
  // Each step reads 31 + Bytes bytes: the window of its last place reaches past its 32.
  for (; i + 31 + Bytes <= n; i += 32) {
    __m256i any = zero;
#pragma GCC unroll 4
    for (size_t s = 0; s < Sets; ++s) {
      __m256i all = wide::Lookup(table.lo[s][0], table.hi[s][0], t + i, Fold);
#pragma GCC unroll 4
      for (size_t k = 1; k < Bytes; ++k) {
        all = _mm256_and_si256(all, wide::Lookup(table.lo[s][k], table.hi[s][k], t + i + k, Fold));
      }
      any = s == 0 ? all : _mm256_or_si256(any, all);
    }
    auto mask = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, zero)));
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (!visit(at)) {
        from = at + 1;
        return true;
      }
    }
  }
  from = i;
  return false;
}

template <size_t Bytes, size_t Sets, bool Fold>
__attribute__((target("avx2"))) size_t WidePlaces(const ByteBuckets<Bytes, Sets, Fold>& table,
                                                  const unsigned char* t, size_t n, size_t& from, uint32_t* places,
                                                  size_t room) {
  size_t found = 0;
  if (room == 0) return 0;
  WideSearch(table, t, n, from, [&](size_t at) {
    places[found] = static_cast<uint32_t>(at);
    return ++found < room;
  });
  return found;
}
#else
template <size_t Bytes, size_t Sets, bool Fold, class Visit>
bool WideSearch(const ByteBuckets<Bytes, Sets, Fold>&, const unsigned char*, size_t, size_t&, Visit&&) {
  return false;
}
template <size_t Bytes, size_t Sets, bool Fold>
size_t WidePlaces(const ByteBuckets<Bytes, Sets, Fold>&, const unsigned char*, size_t, size_t&, uint32_t*, size_t) {
  return 0;
}
#endif

}  // namespace korvo::base
