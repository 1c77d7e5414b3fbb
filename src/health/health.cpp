#include "health/health.h"
// PLACEHOLDER until the health score lands.
namespace korvo::health {
Result Score(bool, bool, int, const std::map<std::string, int>&, bool, const std::optional<std::map<std::string, int>>&) {
  return Result{};
}
}  // namespace korvo::health
