// The wide bucket search finds exactly the places its table's portable reading admits, however
// the text is cut into calls; and the switch for tests turns the wide forms off and on.
#include "base/prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvo::base {
namespace {

// Text from a small alphabet, with letters in both cases.
constexpr std::string_view kAlphabet = "aAbB(=>#/ *\n\t\xC3\xA9\xFF\x01zZ";

std::string RandomText(std::mt19937& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kAlphabet[rng() % kAlphabet.size()];
  return s;
}

// Random tables whose buckets each admit a few of the alphabet's bytes per window byte (and,
// through their halves, some others).
template <class Table>
Table RandomTable(std::mt19937& rng, size_t bytes) {
  Table t;
  for (size_t b = 0; b < Table::kBuckets; ++b) {
    if (rng() % 3 == 0) continue;  // some buckets stay empty
    for (size_t k = 0; k < bytes; ++k) {
      for (int i = 1 + static_cast<int>(rng() % 4); i > 0; --i) {
        t.AllowByte(b, k, static_cast<unsigned char>(kAlphabet[rng() % kAlphabet.size()]));
      }
    }
  }
  return t;
}

template <size_t Bytes, size_t Sets, bool Fold>
void CheckAgainstPortable(uint32_t seed) {
  using Table = ByteBuckets<Bytes, Sets, Fold>;
  std::mt19937 rng(seed);
  size_t held = 0;
  for (int round = 0; round < 400; ++round) {
    const Table table = RandomTable<Table>(rng, Bytes);
    const std::string text = RandomText(rng, rng() % 300);
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<uint32_t> want;
    for (size_t i = 0; i + Bytes <= text.size(); ++i) {
      if (table.Holds(t + i)) want.push_back(static_cast<uint32_t>(i));
    }
    held += want.size();
    // Small rooms make the search stop for room and go on where it stopped.
    for (size_t room : {size_t{1}, size_t{3}, size_t{32}, size_t{1024}}) {
      std::vector<uint32_t> got, places(room);
      size_t from = 0;
      while (true) {
        const size_t found = WidePlaces(table, t, text.size(), from, places.data(), room);
        ASSERT_LE(found, room);
        got.insert(got.end(), places.begin(), places.begin() + static_cast<std::ptrdiff_t>(found));
        if (found < room) break;
      }
      // The rest is the caller's: less than Bytes + 31 bytes.
      ASSERT_TRUE(from >= text.size() || text.size() - from < Bytes + 31) << "round " << round;
      for (size_t i = from; i + Bytes <= text.size(); ++i) {
        if (table.Holds(t + i)) got.push_back(static_cast<uint32_t>(i));
      }
      ASSERT_EQ(got, want) << "round " << round << " room " << room;
    }
  }
  EXPECT_GT(held, 1000u) << Bytes;  // the comparison saw many places
}

TEST(ByteBuckets, WideSearchFindsWhatThePortableReadingAdmits) {
  if (!WideBytes()) GTEST_SKIP() << "no wide search on this processor";
  CheckAgainstPortable<2, 1, false>(1);
  CheckAgainstPortable<3, 2, true>(2);
  CheckAgainstPortable<1, 1, false>(3);
}

TEST(ByteBuckets, ABucketAdmitsExactlyItsProduct) {
  ByteBuckets<2, 1, true> t;
  t.AllowByte(3, 0, 'x');
  t.Allow(3, 1, 1u << ('1' & 15) | 1u << ('2' & 15), 1u << 3);  // "1" or "2"
  auto holds = [&](const char* w) { return t.Holds(reinterpret_cast<const unsigned char*>(w)); };
  EXPECT_TRUE(holds("x1"));
  EXPECT_TRUE(holds("X2"));  // folded
  EXPECT_FALSE(holds("x3"));
  EXPECT_FALSE(holds("y1"));
  ByteBuckets<2, 2> exact;
  exact.AllowByte(9, 0, 'x');  // the second set's first bucket
  exact.Allow(9, 1, 0xFFFF, 0xFFFF);
  EXPECT_TRUE(exact.Holds(reinterpret_cast<const unsigned char*>("x\xFF")));
  EXPECT_FALSE(exact.Holds(reinterpret_cast<const unsigned char*>("X\xFF")));
}

TEST(ByteBuckets, ForcePortableTurnsTheWideFormsOff) {
  const bool wide = WideBytes();
  ForcePortable(true);
  EXPECT_FALSE(WideBytes());
  ForcePortable(false);
  EXPECT_EQ(WideBytes(), wide);
}

TEST(SourceByteLikelihood, CommonLettersBeforeRareOnes) {
  EXPECT_GT(SourceByteLikelihood('e'), SourceByteLikelihood('u'));
  EXPECT_GT(SourceByteLikelihood('u'), SourceByteLikelihood('q'));
  EXPECT_GT(SourceByteLikelihood(' '), SourceByteLikelihood('7'));
  EXPECT_GT(SourceByteLikelihood('7'), SourceByteLikelihood('@'));
}

}  // namespace
}  // namespace korvo::base
