// The code map: functions and classes per file, found line by line with per-language
// declaration patterns, with an estimated length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace korvo::code {

// A unit of the map, as a view: its texts stay valid while the Map (or Units) it came from
// lives and is not modified. kind points at static text.
struct Unit {
  std::string_view kind;  // "func" or "class"
  std::string_view name;
  std::string_view file;  // relative to the scanned root, forward slashes
  int line = 0;           // 1-based line of the declaration
  int lines = 1;          // estimated length, at least 1

  friend bool operator==(const Unit&, const Unit&) = default;
};

struct Map;
class Collector;

// Units holds the units of a map compactly: one group per run of units of the same file, the
// file's path stored once per group, and per unit a 16-byte record whose name points into the
// group's text. Iteration gives Unit views in stored order.
class Units {
  struct Rec {
    uint32_t name_off;   // into the group's text, which starts with the file path
    uint32_t name_kind;  // name length << 1 | 1 for "class"
    int32_t line;
    int32_t lines;
  };
  // One allocation per group: rec_cap records, then text_cap bytes of text.
  struct Group {
    std::unique_ptr<Rec[]> block;
    uint32_t count = 0;
    uint32_t rec_cap = 0;
    uint32_t file_len = 0;
    uint32_t text_len = 0;
    uint32_t text_cap = 0;
    int32_t longest_func = 0;  // greatest length of the group's funcs (0 with none)
    int64_t func_lines = 0;    // sum of the lengths of the group's funcs

    const char* text() const { return reinterpret_cast<const char*>(block.get() + rec_cap); }
    char* text() { return reinterpret_cast<char*>(block.get() + rec_cap); }
    std::string_view file() const { return {text(), file_len}; }
    Unit At(uint32_t i) const {
      const Rec& r = block[i];
      return Unit{(r.name_kind & 1) != 0 ? std::string_view("class") : std::string_view("func"),
                  std::string_view(text() + r.name_off, r.name_kind >> 1), file(), r.line, r.lines};
    }
  };

 public:
  // One file's run of units in a Units (a file may have several runs when units were pushed
  // in an order that is not by file).
  class GroupView {
   public:
    std::string_view file() const { return g_->file(); }
    size_t size() const { return g_->count; }
    Unit operator[](size_t i) const { return g_->At(static_cast<uint32_t>(i)); }

   private:
    friend class Units;
    explicit GroupView(const Group* g) : g_(g) {}
    const Group* g_;
  };

  class const_iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Unit;
    using difference_type = std::ptrdiff_t;
    using reference = Unit;
    using pointer = void;

    const_iterator() = default;
    Unit operator*() const { return g_->At(i_); }
    const_iterator& operator++() {
      if (++i_ == g_->count) {
        ++g_;
        i_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.g_ == b.g_ && a.i_ == b.i_; }

   private:
    friend class Units;
    const_iterator(const Group* g, uint32_t i) : g_(g), i_(i) {}
    const Group* g_ = nullptr;
    uint32_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Unit;
  using size_type = size_t;

  Units() = default;
  Units(std::initializer_list<Unit> units);
  Units(const Units& other);
  Units(Units&&) noexcept = default;
  Units& operator=(const Units& other);
  Units& operator=(Units&&) noexcept = default;
  Units& operator=(std::initializer_list<Unit> units);

  const_iterator begin() const { return const_iterator(groups_.data(), 0); }
  const_iterator end() const { return const_iterator(groups_.data() + groups_.size(), 0); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // push_back copies the unit's texts in; it joins the last group when the file is the same.
  // kind must be "func" or "class" (anything but "class" is kept as "func"). Like a standard
  // container past its size limit, it throws std::length_error for a name of 2 GiB or more.
  void push_back(const Unit& u);
  // AppendGroup adds units that all belong to file as one new group of exactly their size.
  void AppendGroup(std::string_view file, std::span<const Unit> units);

  size_t group_count() const { return groups_.size(); }
  GroupView group(size_t i) const { return GroupView(&groups_[i]); }

 private:
  friend class Collector;
  friend Map Merge(std::vector<Map> parts);
  friend std::vector<Unit> Longest(const Map& m, size_t n);

  // NewGroup appends an empty group for file with room for recs records and names_len bytes
  // of names.
  Group& NewGroup(std::string_view file, size_t recs, size_t names_len);
  // Add appends one unit to g, which must have room for it.
  static void Add(Group& g, const Unit& u);
  void SortGroupsByFile();

  std::vector<Group> groups_;  // no empty group
  size_t size_ = 0;
};

struct Map {
  Units units;                       // sorted by file, then line
  int funcs = 0;
  int classes = 0;
  int avg_len = 0;                   // mean length of the funcs, rounded down
  std::map<std::string, int> by_file;
  int files_with_units = 0;
};

// Collector builds the map one file at a time, in walk order (engine walk rules). Scan uses
// it; a caller that reads each file once for several engines can feed it the same lines.
class Collector {
 public:
  // Wants tells whether a file of this name is mapped (and so needs its lines).
  static bool Wants(std::string_view name);
  // File maps one file Wants admits, from its lines as base::ReadLines gives them.
  void File(std::string_view rel, std::string_view name, const base::Lines& lines);
  Map Finish();

 private:
  Map map_;
  int64_t func_lines_ = 0;
  std::vector<Unit> scratch_;  // one file's units, names still pointing into its lines
  std::vector<uint32_t> candidates_;  // one file's lines that may hold a declaration
};

// Merge joins the Finished maps of collectors that were fed disjoint sets of files: the result
// is the map of one collector fed all of them.
Map Merge(std::vector<Map> parts);

// Scan reads the source files under dir (engine walk rules) and gives the code map. Unreadable
// files are skipped and a missing dir gives an empty map: the Result is never an error.
base::Result<Map> Scan(const std::string& dir);

// Longest gives at most n "func" units, longest first, equal lengths by name ascending. The
// units are views into m.
std::vector<Unit> Longest(const Map& m, size_t n);

}  // namespace korvo::code
