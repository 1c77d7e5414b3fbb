// Where the tests find the source tree (fixtures) and the built korvo binary. The paths are
// compiled into one small file, so that no other test file's build depends on where the tree
// was checked out (a compiler cache shares those files between checkouts).
#pragma once

namespace korvo::testing {

const char* SourceDir();  // the source tree's root, absolute
const char* KorvoBin();   // the korvo binary of this build, absolute

}  // namespace korvo::testing
