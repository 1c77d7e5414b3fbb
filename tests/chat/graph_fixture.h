// A call graph written out by hand for the chat's tests.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "callgraph/callgraph.h"

namespace korvo::testing {

// GraphOf gives the graph over names where each {a, b} edge is a call from a to b; the nodes
// lie in file g.go, at line 10 times their place in byte order.
inline callgraph::Graph GraphOf(std::vector<std::string> names, const std::vector<std::pair<std::string, std::string>>& edges) {
  std::sort(names.begin(), names.end());
  callgraph::Graph g;
  for (size_t i = 0; i < names.size(); ++i) g.nodes.push_back({names[i], "g.go", static_cast<int>(10 * (i + 1))});
  g.out.resize(names.size());
  g.in.resize(names.size());
  auto at = [&](const std::string& n) { return static_cast<int>(std::find(names.begin(), names.end(), n) - names.begin()); };
  for (const auto& [from, to] : edges) {
    g.out[static_cast<size_t>(at(from))].push_back(at(to));
    g.in[static_cast<size_t>(at(to))].push_back(at(from));
  }
  for (auto& l : g.out) std::sort(l.begin(), l.end());
  for (auto& l : g.in) std::sort(l.begin(), l.end());
  return g;
}

}  // namespace korvo::testing
