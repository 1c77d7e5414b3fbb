// The severity scale: the five severity words, their ranks and their pill colours. Every
// ordering and colouring of severities in korvo goes through this table.
#pragma once

#include <array>
#include <string_view>

namespace korvo::audit {

struct SeverityLevel {
  std::string_view word;
  int rank;
  std::string_view colour;  // pill background; pill text is always white
};

// In rank order, highest first. Any word not listed ranks 0 and takes the "unknown" colour.
inline constexpr std::array<SeverityLevel, 5> kSeverityScale = {{
    {"critical", 4, "#d03b3b"},
    {"high", 3, "#ec835a"},
    {"medium", 2, "#fab219"},
    {"low", 1, "#2a78d6"},
    {"unknown", 0, "#898781"},
}};

constexpr int SeverityRank(std::string_view word) {
  for (const auto& l : kSeverityScale) {
    if (l.word == word) return l.rank;
  }
  return 0;
}

constexpr std::string_view SeverityColour(std::string_view word) {
  for (const auto& l : kSeverityScale) {
    if (l.word == word) return l.colour;
  }
  return kSeverityScale.back().colour;
}

}  // namespace korvo::audit
