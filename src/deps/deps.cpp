#include "deps/deps.h"
// PLACEHOLDER until the dependency engine lands.
namespace korvo::deps {
base::Result<Inventory> Scan(const std::string&) { return Inventory{}; }
}  // namespace korvo::deps
