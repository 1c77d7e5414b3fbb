/*
 * Returns the source-tree root and the korvo binary path, compiled in as macros.
 */
#include "paths.h"

namespace korvo::testing {

const char* SourceDir() { return KORVO_SOURCE_DIR; }
const char* KorvoBin() { return KORVO_BIN; }

}  // namespace korvo::testing
