/*
 * Explicitly instantiates internal::PackedUnits for Unit in this translation unit.
 */
#include "code/code.h"

namespace korvo::code {

template class internal::PackedUnits<Unit>;

}  // namespace korvo::code
