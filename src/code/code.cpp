#include "code/code.h"
// PLACEHOLDER until the code map lands.
namespace korvo::code {
base::Result<Map> Scan(const std::string&) { return Map{}; }
std::vector<Unit> Longest(const Map&, size_t) { return {}; }
}  // namespace korvo::code
