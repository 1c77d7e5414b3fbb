#include "audit/audit.h"
// PLACEHOLDER until the audit lands.
namespace korvo::audit {
Result Run(const deps::Inventory&, base::Doer*) { return Result{true, false, 0, {}, "not available yet"}; }
std::vector<Upgrade> UpgradePlan(const Result&) { return {}; }
}  // namespace korvo::audit
