/*
 * Keeps the shared pre-filter switch and the byte scoring used to pick rare search bytes.
 */
#include "base/prefilter.h"

#include <atomic>
#include <string_view>

namespace korvo::base {

namespace {

std::atomic<bool> force_portable{false};

}  // namespace

bool WideBytes() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !force_portable.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

double SourceByteLikelihood(unsigned char c) {
  static constexpr std::string_view kCommon = "etaoinsrlcdhpmu";  // most frequent letters first
  const size_t at = kCommon.find(static_cast<char>(c));
  // For example, 'e' scores 0.09 and 'u' scores 0.034, so every listed letter still ranks above
  // the 0.015 of other lowercase letters.
  if (at != std::string_view::npos) return 0.09 - 0.004 * static_cast<double>(at);
  if (c >= 'a' && c <= 'z') return 0.015;
  if (c == ' ' || c == '.' || c == '(' || c == ')' || c == '_' || c == '"' || c == '\'') return 0.05;
  if (c >= '0' && c <= '9') return 0.01;
  return 0.005;
}

void ForcePortable(bool on) { force_portable.store(on, std::memory_order_relaxed); }

}  // namespace korvo::base
