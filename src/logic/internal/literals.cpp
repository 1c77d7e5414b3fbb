#include "base/pattern.h"
#include "logic/internal/literals.h"

#include <re2/filtered_re2.h>

#include <algorithm>
#include <numeric>

#include "logic/internal/endpoints.h"

namespace korvo::logic::internal {

namespace {

// A rough likelihood of a byte in source text; only the order between strings matters.
double Weight(unsigned char c) {
  static constexpr std::string_view kCommon = "etaoinsrlcdhpmu";  // most frequent letters first
  size_t at = kCommon.find(static_cast<char>(c));
  if (at != std::string_view::npos) return 0.09 - 0.004 * static_cast<double>(at);
  if (c >= 'a' && c <= 'z') return 0.015;
  if (c == ' ' || c == '.' || c == '(' || c == ')' || c == '_' || c == '"' || c == '\'') return 0.05;
  if (c >= '0' && c <= '9') return 0.01;
  return 0.005;
}

double Likelihood(std::string_view s) {
  double p = 1;
  for (char c : s) p *= Weight(static_cast<unsigned char>(c));
  return p;
}

}  // namespace

std::vector<std::string> Anchors(std::string_view pattern) {
  // The atoms of a filtered pattern form an and-or tree: a set S of atoms is a valid choice when
  // a text holding every atom except those of S can never pass the tree, so that every match
  // holds an atom of S. Start from all atoms and drop the likeliest while S stays valid.
  re2::FilteredRE2 filter(2);
  int id = 0;
  if (filter.Add(pattern, base::BytePatternOptions(), &id) != RE2::NoError) return {};
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> present, passing;
  filter.AllPotentials(present, &passing);
  if (atoms.empty() || !passing.empty()) return {};  // no atoms are required

  std::vector<bool> chosen(atoms.size(), true);
  auto valid = [&] {
    present.clear();
    for (size_t i = 0; i < atoms.size(); ++i) {
      if (!chosen[i]) present.push_back(static_cast<int>(i));
    }
    filter.AllPotentials(present, &passing);
    return passing.empty();
  };
  std::vector<size_t> order(atoms.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Likelihood(atoms[a]) > Likelihood(atoms[b]); });
  for (size_t i : order) {
    chosen[i] = false;
    if (!valid()) chosen[i] = true;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (!chosen[i]) continue;
    if (atoms[i].size() < 2) return {};  // too short to probe by byte pair
    out.push_back(atoms[i]);
  }
  return out;
}

bool LiteralFilter::Add(std::string_view pattern, uint64_t bit) {
  std::vector<std::string> anchors = Anchors(pattern);
  for (const std::string& a : anchors) AddAnchor(a, bit);
  return !anchors.empty();
}

void LiteralFilter::AddAnchor(const std::string& text, uint64_t bit) {
  for (Anchor& a : anchors_) {
    if (a.text == text) {
      a.bits |= bit;
      return;
    }
  }
  auto index = static_cast<uint32_t>(anchors_.size());
  anchors_.push_back({text, bit});
  // Probe the anchor at its least likely byte pair, in every letter-case spelling.
  size_t best = 0;
  for (size_t k = 1; k + 1 < text.size(); ++k) {
    if (Likelihood(text.substr(k, 2)) < Likelihood(text.substr(best, 2))) best = k;
  }
  auto spellings = [](char c) {
    std::string s(1, c);
    if (c >= 'a' && c <= 'z') s += static_cast<char>(c - 'a' + 'A');
    return s;
  };
  for (char a : spellings(text[best])) {
    for (char b : spellings(text[best + 1])) {
      uint32_t key = static_cast<unsigned char>(a) | (uint32_t{static_cast<unsigned char>(b)} << 8);
      probes_.push_back({index, static_cast<uint32_t>(best), first_[key]});
      first_[key] = static_cast<uint32_t>(probes_.size() - 1);
      marks_[key] = 1;
    }
  }
}

}  // namespace korvo::logic::internal
