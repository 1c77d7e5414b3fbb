// The memory's inner pieces, visible to its tests: the key of a directory, store.json's
// encoding and decoding, and the memory directory's creation.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "memory/memory.h"

namespace korvo::memory::internal {

// key gives the normalised key of a directory: made absolute against the current directory
// (kept as given when that fails), cleaned lexically, then lower-cased code point by code point
// with Unicode lower-casing. Bytes that are not UTF-8 are kept as they are.
std::string key(std::string_view dir);

// absolute gives dir made absolute against the current directory and cleaned; dir cleaned when
// the current directory is not known.
std::string absolute(std::string_view dir);

// lowerUTF8 lower-cases every code point of s; bytes that are not UTF-8 are kept.
std::string lowerUTF8(std::string_view s);

// encodeStore gives store.json's bytes: {"systems": {key: system...}} in key order, two-space
// indentation, excludes left out when empty, vuln_ids null when empty, no final line break.
std::string encodeStore(const Store& s);

// decodeStore reads store.json's bytes into out->systems (replacing them). Strict JSON (UTF-8,
// no trailing text); unknown members are passed over, null stands for an empty value (but a
// system must be an object), a member of the wrong type is an error. The error tells what was
// wrong and at which byte.
base::Status decodeStore(std::string_view text, Store* out);

// makeDirs creates dir and its missing parents with mode 0700; an existing folder is left as
// it is. Fails when a part exists and is no folder, or cannot be created.
base::Status makeDirs(const std::string& dir);

}  // namespace korvo::memory::internal
