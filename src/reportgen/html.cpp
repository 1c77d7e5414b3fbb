#include "reportgen/html.h"
// PLACEHOLDER until the report page lands.
namespace korvo::reportgen {
std::string HTML(const Report&) { return ""; }
}  // namespace korvo::reportgen
