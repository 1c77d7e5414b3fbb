#include "callgraph/callgraph.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/line_range.h"
#include "base/text.h"

namespace korvo::callgraph {

namespace {

bool IsIdentByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Common words that never become nodes, compared with the lower-cased name.
constexpr std::array<std::string_view, 35> kStopNames = {
    "main", "init",  "test",   "setup",  "close", "open",   "read",  "write", "get",
    "set",  "run",   "new",    "update", "delete", "create", "start", "stop",  "send",
    "load", "save",  "name",   "data",   "list",  "index",  "value", "error", "handle",
    "build", "make", "add",    "render", "state", "props",  "config", "type"};

std::string UnitPath(const std::string& dir, std::string_view file) {
  if (dir.empty()) return base::CleanPath(file);
  return base::CleanPath(dir + "/" + std::string(file));
}

// Calls f(run) for each maximal run of identifier bytes in text, left to right (run is a view
// into text).
template <class F>
void ForEachRun(std::string_view text, F&& f) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && !IsIdentByte(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < n && IsIdentByte(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) f(text.substr(start, i - start));
  }
}

// The longest maximal run of identifier bytes in name (the first of equal ones); empty when
// name has no identifier byte.
std::string_view LongestRun(std::string_view name) {
  std::string_view best;
  ForEachRun(name, [&](std::string_view r) {
    if (r.size() > best.size()) best = r;
  });
  return best;
}

// Whether a proper prefix of word is also its suffix, so that two occurrences can overlap.
bool SelfOverlaps(std::string_view word) {
  std::vector<size_t> border(word.size(), 0);  // longest proper border of each prefix
  for (size_t i = 1, k = 0; i < word.size(); ++i) {
    while (k > 0 && word[i] != word[k]) k = border[k - 1];
    if (word[i] == word[k]) ++k;
    border[i] = k;
  }
  return !word.empty() && border.back() > 0;
}

// A name with bytes other than identifier bytes ("valid?", "$http"), found through its longest
// run of identifier bytes: each run of the name is bounded by non-identifier bytes (inside the
// name, or around an occurrence), so an occurrence of the name puts that run at a maximal run
// of the body, off bytes after the occurrence's start.
struct Partial {
  int id;
  size_t off;
  bool overlaps;  // such a name is tested in full, as mentionsWord skips overlapping occurrences
};

// What a maximal run of identifier bytes in a body can stand for. A name made only of
// identifier bytes is mentioned exactly when it is one of the body's maximal runs.
struct Slot {
  int whole = -1;                // the node whose name is exactly this run
  std::vector<Partial> partial;  // nodes with other bytes whose longest run this is
};

// Whether word occurs at text[at] with a boundary on both sides.
bool WordAt(std::string_view text, size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size() || text.compare(at, word.size(), word) != 0) return false;
  size_t after = at + word.size();
  return (at == 0 || !IsIdentByte(static_cast<unsigned char>(text[at - 1]))) &&
         (after == text.size() || !IsIdentByte(static_cast<unsigned char>(text[after])));
}

}  // namespace

bool qualifies(std::string_view name) {
  if (name.size() < 4) return false;
  std::string lower = base::ToLower(name);
  return std::find(kStopNames.begin(), kStopNames.end(), lower) == kStopNames.end();
}

bool mentionsWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  size_t from = 0;
  while (true) {
    size_t at = text.find(word, from);
    if (at == std::string_view::npos) return false;
    size_t after = at + word.size();
    bool before_ok = at == 0 || !IsIdentByte(static_cast<unsigned char>(text[at - 1]));
    bool after_ok = after == text.size() || !IsIdentByte(static_cast<unsigned char>(text[after]));
    if (before_ok && after_ok) return true;
    from = after;
  }
}

namespace {

// The position of name in g.nodes, or -1.
int IndexOf(const Graph& g, std::string_view name) {
  auto it = std::lower_bound(g.nodes.begin(), g.nodes.end(), name,
                             [](const Node& n, std::string_view key) { return n.name < key; });
  if (it == g.nodes.end() || it->name != name) return -1;
  return static_cast<int>(it - g.nodes.begin());
}

const std::vector<std::vector<int>>& SideOf(const Graph& g, Side side) { return side == Side::kIn ? g.in : g.out; }

}  // namespace

const Node* Graph::Find(std::string_view name) const {
  int i = IndexOf(*this, name);
  return i < 0 ? nullptr : &nodes[static_cast<size_t>(i)];
}

int Graph::Edges() const {
  size_t n = 0;
  for (const auto& callees : out) n += callees.size();
  return static_cast<int>(std::min<size_t>(n, std::numeric_limits<int>::max()));
}

std::string Graph::Resolve(std::string_view word) const {
  if (Find(word) != nullptr) return std::string(word);
  const std::string lowered = base::ToLower(word);
  const std::string* containing = nullptr;
  for (const Node& n : nodes) {
    std::string lname = base::ToLower(n.name);
    if (lname == lowered) return n.name;
    if (containing == nullptr && word.size() >= 4 && base::Contains(lname, lowered)) containing = &n.name;
  }
  return containing != nullptr ? *containing : std::string();
}

std::vector<Node> Graph::neighbors(Side side, std::string_view name) const {
  std::vector<Node> result;
  const auto& lists = SideOf(*this, side);
  int i = IndexOf(*this, name);
  if (i < 0 || static_cast<size_t>(i) >= lists.size()) return result;
  for (int j : lists[static_cast<size_t>(i)]) result.push_back(nodes[static_cast<size_t>(j)]);
  return result;
}

std::vector<Hub> Graph::rank(Side side, int n) const {
  std::vector<Hub> hubs;
  if (n <= 0) return hubs;
  const auto& lists = SideOf(*this, side);
  for (size_t i = 0; i < lists.size() && i < nodes.size(); ++i) {
    if (lists[i].empty()) continue;
    Hub h;
    static_cast<Node&>(h) = nodes[i];
    h.degree = static_cast<int>(lists[i].size());
    hubs.push_back(std::move(h));
  }
  // Nodes are in name order, so a stable sort by degree keeps equal degrees by name.
  std::stable_sort(hubs.begin(), hubs.end(), [](const Hub& a, const Hub& b) { return a.degree > b.degree; });
  if (hubs.size() > static_cast<size_t>(n)) hubs.resize(static_cast<size_t>(n));
  return hubs;
}

Graph Build(const std::string& dir, const code::Map* map) {
  Graph g;
  if (map == nullptr) return g;

  std::vector<code::Unit> units;
  for (const code::Unit& u : map->units) {
    if (units.size() == kMaxUnits) break;
    units.push_back(u);
  }
  // The first unit of each qualifying name gives its node.
  {
    std::unordered_map<std::string_view, size_t> first;
    for (const code::Unit& u : units) {
      if (qualifies(u.name) && first.emplace(u.name, g.nodes.size()).second) {
        g.nodes.push_back(Node{std::string(u.name), std::string(u.file), u.line});
      }
    }
  }
  std::sort(g.nodes.begin(), g.nodes.end(), [](const Node& a, const Node& b) { return a.name < b.name; });
  const size_t count = g.nodes.size();
  g.out.resize(count);
  g.in.resize(count);
  if (count == 0) return g;

  std::unordered_map<std::string_view, int> number;
  std::unordered_map<std::string_view, Slot> slots;
  // Most runs of a body (local names, keywords) are no slot; their length and first byte
  // already tell, without hashing them.
  std::vector<bool> may_be_slot(64 * 256, false);
  auto filter_key = [](std::string_view run) {
    return std::min<size_t>(run.size(), 63) * 256 + static_cast<unsigned char>(run[0]);
  };
  std::vector<int> unanchored;  // names without any identifier byte: always tested in full
  for (size_t i = 0; i < count; ++i) {
    const int id = static_cast<int>(i);
    const std::string& name = g.nodes[i].name;
    number.emplace(name, id);
    std::string_view run = LongestRun(name);
    if (!run.empty()) may_be_slot[filter_key(run)] = true;
    if (run.size() == name.size()) {
      slots[run].whole = id;
    } else if (!run.empty()) {
      slots[run].partial.push_back({id, static_cast<size_t>(run.data() - name.data()), SelfOverlaps(name)});
    } else {
      unanchored.push_back(id);
    }
  }

  // Per node, the last unit that recorded an edge to it or tried it in full (unit numbers
  // start at 0, so -1 means never).
  std::vector<int> recorded(count, -1), tried(count, -1);
  std::string open_path, text;
  bool open_ok = false;
  for (size_t k = 0; k < units.size(); ++k) {
    const code::Unit& u = units[k];
    if (!qualifies(u.name)) continue;
    const int caller = number.at(u.name);
    const int stamp = static_cast<int>(k);
    // Units come sorted by file, so a file is read once for all its units; the bodies are
    // exactly those a fresh read per unit gives.
    std::string path = UnitPath(dir, u.file);
    if (path != open_path) {
      open_path = std::move(path);
      base::Result<std::string> read = base::ReadFileMax(open_path, std::numeric_limits<size_t>::max());
      open_ok = read.ok();
      text = open_ok ? std::move(read).value() : std::string();
    }
    if (!open_ok) continue;
    const std::string body = base::LineRange(text, u.line, std::min(u.lines, kMaxBodyLines));
    if (body.empty()) continue;

    std::vector<int>& calls = g.out[static_cast<size_t>(caller)];
    auto record = [&](int callee) {
      if (callee == caller || recorded[callee] == stamp) return;
      recorded[callee] = stamp;
      calls.push_back(callee);
    };
    auto try_full = [&](int callee) {
      if (callee == caller || recorded[callee] == stamp || tried[callee] == stamp) return;
      tried[callee] = stamp;
      if (mentionsWord(body, g.nodes[static_cast<size_t>(callee)].name)) record(callee);
    };
    ForEachRun(body, [&](std::string_view run) {
      if (!may_be_slot[filter_key(run)]) return;
      auto it = slots.find(run);
      if (it == slots.end()) return;
      if (it->second.whole >= 0) record(it->second.whole);
      for (const Partial& p : it->second.partial) {
        if (p.overlaps) {
          try_full(p.id);
          continue;
        }
        size_t at = static_cast<size_t>(run.data() - body.data());
        if (at >= p.off && WordAt(body, at - p.off, g.nodes[static_cast<size_t>(p.id)].name)) record(p.id);
      }
    });
    for (int id : unanchored) try_full(id);
  }

  // Units of one name pooled their edges in one list; callers walked in order fill each in
  // list in order.
  for (size_t c = 0; c < count; ++c) {
    std::vector<int>& callees = g.out[c];
    std::sort(callees.begin(), callees.end());
    callees.erase(std::unique(callees.begin(), callees.end()), callees.end());
    callees.shrink_to_fit();
    for (int callee : callees) g.in[static_cast<size_t>(callee)].push_back(static_cast<int>(c));
  }
  return g;
}

}  // namespace korvo::callgraph
