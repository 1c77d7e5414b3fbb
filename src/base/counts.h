// Joining tables of counts kept in ordered maps.
#pragma once

#include <map>
#include <utility>

namespace korvo::base {

// AddCounts adds the counts of from into into (a key in both gets the sum), in time linear in
// both sizes: the nodes are moved over in key order, never allocated or searched for again.
// from is left empty.
template <class Key, class Compare, class Alloc>
void AddCounts(std::map<Key, int, Compare, Alloc>& into, std::map<Key, int, Compare, Alloc>& from) {
  if (into.empty()) {
    into.swap(from);
    return;
  }
  std::map<Key, int, Compare, Alloc> out(into.key_comp(), into.get_allocator());
  auto a = into.begin();
  auto b = from.begin();
  const Compare& less = into.key_comp();
  while (a != into.end() || b != from.end()) {
    if (b == from.end() || (a != into.end() && less(a->first, b->first))) {
      out.insert(out.end(), into.extract(a++));
    } else if (a == into.end() || less(b->first, a->first)) {
      out.insert(out.end(), from.extract(b++));
    } else {
      a->second += b->second;
      ++b;
      out.insert(out.end(), into.extract(a++));
    }
  }
  into.swap(out);
  from.clear();
}

}  // namespace korvo::base
