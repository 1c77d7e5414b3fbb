// Runs every manifest parser over the same input. Besides crashes, hangs and sanitizer
// reports, it traps when a parser breaks the record contract: every dependency names its
// manifest and its parser's ecosystem, and outside the JSON formats (which keep names and
// versions as written) has a non-empty name and version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "deps/internal/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace internal = korvo::deps::internal;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string rel = "app/manifest";
  for (const internal::Format& f : internal::kFormats) {
    const bool as_written = f.ecosystem == "npm" || f.ecosystem == "composer";
    for (const korvo::deps::Dependency& d : f.parse(text, rel)) {
      if (d.manifest != rel || d.ecosystem != f.ecosystem) __builtin_trap();
      if (!as_written && (d.name.empty() || d.version.empty())) __builtin_trap();
      if (f.ecosystem != "go" && f.ecosystem != "npm" && f.ecosystem != "composer" &&
          f.ecosystem != "cargo" && d.dev) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
