// Built as C++23 (see CMakeLists.txt) for std::string::resize_and_overwrite, which the rest of
// the code does not need.
#include <string>

#include "base/file.h"

namespace korvo::base {

void GrowForOverwrite(std::string& s, size_t n) {
  s.resize_and_overwrite(n, [](char*, size_t size) { return size; });
}

}  // namespace korvo::base
