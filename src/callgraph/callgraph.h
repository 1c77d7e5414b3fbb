// The call graph: which unit of the code map calls which, taken from the source text without
// parsing any language. A unit calls another when the other's name occurs as a whole word in
// the first one's body. Built once per console scan, then only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "code/code.h"

namespace korvo::callgraph {

// One named unit: the first unit of its name in the code map.
struct Node {
  std::string name;
  std::string file;  // relative to the scanned root, forward slashes
  int line = 0;      // 1-based line where the unit starts
};

// A node with the number of distinct names on one side of it.
struct Hub : Node {
  int degree = 0;
};

// The side of an edge to look along: kOut gives the callees of a name, kIn its callers.
enum class Side { kOut, kIn };

// A Graph is plain data. Nodes are listed by name (ascending bytes, no repeats) and edges are
// positions in that list. Every edge is stored twice: node i calls node j means j is in out[i]
// and i is in in[j]; each list is ascending, without repeats and without i itself. out and in
// have one list per node. Once built, a Graph is never changed and may be read from several
// threads without a lock.
struct Graph {
  std::vector<Node> nodes;
  std::vector<std::vector<int>> out;  // per node, the nodes it calls
  std::vector<std::vector<int>> in;   // per node, the nodes that call it

  // Find gives the node of that name, or nullptr.
  const Node* Find(std::string_view name) const;

  // Edges gives the number of edges (the sum of the sizes of the out lists).
  int Edges() const;

  // Resolve maps a word to a node name: the word itself when it is one, else the first name
  // equal to it in any letter case, else (for a word of at least 4 bytes) the first name that
  // contains it in any letter case; "first" is in the order of nodes. Empty when none fits.
  std::string Resolve(std::string_view word) const;

  // neighbors gives the nodes on side of name (its callers with kIn, its callees with kOut),
  // sorted by name; empty for a name that is no node or has none. Not capped.
  std::vector<Node> neighbors(Side side, std::string_view name) const;

  // rank gives at most n hubs of the nodes with a non-empty list on side (with kIn the most
  // called, with kOut those that call the most), highest degree first, equal degrees by name.
  std::vector<Hub> rank(Side side, int n) const;
};

// The most units that take part in a graph, and the most lines read of one unit's body.
inline constexpr size_t kMaxUnits = 1500;
inline constexpr int kMaxBodyLines = 200;

// Build makes the graph of the first kMaxUnits units of map (nullptr for none), reading each
// unit's body (at most kMaxBodyLines lines from its start line) from dir joined with its file.
// Units whose name is shorter than 4 bytes or a common word ("main", "init", "render", ...)
// take no part. Units of one name give one node (the first) and pool their edges. Never
// fails: unreadable files add no edges; no map gives an empty graph. Reads the disk (one file
// at a time), never the network; runs on the caller's thread.
Graph Build(const std::string& dir, const code::Map* map);

// mentionsWord tells whether word (non-empty) occurs in text with no identifier byte (ASCII
// letter, digit, "_") right before or after it; the text's ends count as boundaries.
// Case-sensitive. getUser is mentioned in "api.getUser(id)", not in "getUserName".
bool mentionsWord(std::string_view text, std::string_view word);

// qualifies tells whether a unit of this name becomes a node: at least 4 bytes and, lower-cased,
// not one of the common words.
bool qualifies(std::string_view name);

}  // namespace korvo::callgraph
