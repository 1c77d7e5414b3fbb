#include "logic/logic.h"
// PLACEHOLDER until the architecture engine lands.
namespace korvo::logic {
base::Result<Architecture> Scan(const std::string&) { return Architecture{}; }
}  // namespace korvo::logic
