// Embedding vectors for the benchmarks: random directions of the runtime's usual width.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace korvo::bench {

constexpr size_t kWidth = 768;

// RandomUnit gives a vector of kWidth normally distributed components scaled to length one.
inline std::vector<float> RandomUnit(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kWidth);
  double sum = 0;
  for (float& x : v) {
    x = d(rng);
    sum += double(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

}  // namespace korvo::bench
