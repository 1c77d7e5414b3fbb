/*
 * Widens a search query with English words: each table entry whose key occurs in the lower-cased
 * query contributes its words, appended once after " | ". Duplicates are judged by the word text,
 * so keys sharing words add them once.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "index/index.h"
#include "index/internal/expansions.h"

namespace korvo::index {

std::string Expand(std::string_view query) {
  const std::string lowered = base::ToLower(query);
  std::vector<std::string_view> words;
  for (const internal::Expansion& e : internal::kExpansions) {
    if (lowered.find(e.key) == std::string::npos) continue;
    if (std::find(words.begin(), words.end(), e.words) != words.end()) continue;
    words.push_back(e.words);
  }
  if (words.empty()) return std::string(query);
  std::string out(query);
  out += " | ";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace korvo::index
