// Line-range reading: a few lines of a source file, as the call graph, the semantic index and
// the chat's excerpts read unit bodies.
#pragma once

#include <string>
#include <string_view>

namespace korvo::base {

// LineRange splits text at every line feed (so a final line feed leaves an empty last line)
// and gives up to n lines from the 1-based start, joined with line feeds; a carriage return
// stays on its line. A start below 1 counts as 1. Empty when start lies past the last line or
// n is below 1.
std::string LineRange(std::string_view text, long start, long n);

// ReadLineRange is LineRange over the whole file at path (a regular file only, see
// ReadFileMax); empty when the file cannot be read. Blocks on the disk only.
std::string ReadLineRange(const std::string& path, long start, long n);

}  // namespace korvo::base
