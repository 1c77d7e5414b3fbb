// The packed storage behind code::Units: one group per run of units of the same file, the
// file's path stored once per group, and per unit a record whose name points into the group's
// text: 6 bytes in a group of small numbers (most files), 12 in any other. Iteration gives unit
// views in stored order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::code::internal {

// PackedUnits holds units of record type U (code::Unit: kind, name, file, line, lines), which it
// gives back as views into its own texts: they stay valid while it lives and is not modified.
// A kind other than "class" is kept as "func".
template <class U>
class PackedUnits {
  // A unit's name runs from its offset to the next unit's (the group's names are stored one
  // after another), the last one's to the end of the text.
  struct Rec {
    uint32_t name_kind;  // offset into the group's text (which starts with the file path) << 1 | 1 for "class"
    int32_t line;
    int32_t lines;
  };
  // The same record in 6 bytes, for a group whose text, lines and lengths all fit it: most files.
  struct NarrowRec {
    uint16_t name_kind;
    uint16_t line;
    uint16_t lines;
  };
  static constexpr size_t kNarrowText = 1u << 15;   // a narrow group's text is shorter
  static constexpr int32_t kNarrowLine = UINT16_MAX;  // and its lines and lengths at most this

  // One allocation per group: rec_cap records (all wide or all narrow), then text_cap bytes of
  // text. Records are read and written through memcpy: the block is bytes.
  struct Group {
    std::unique_ptr<char[]> block;
    uint32_t count = 0;
    uint32_t rec_cap = 0;
    uint32_t file_len = 0;
    uint32_t text_len = 0;
    uint32_t text_cap = 0;
    int32_t longest_func = 0;  // greatest length of the group's funcs (0 with none)
    int64_t func_lines = 0;    // sum of the lengths of the group's funcs
    bool narrow = false;

    size_t rec_size() const { return narrow ? sizeof(NarrowRec) : sizeof(Rec); }
    const char* text() const { return block.get() + size_t{rec_cap} * rec_size(); }
    char* text() { return block.get() + size_t{rec_cap} * rec_size(); }
    std::string_view file() const { return {text(), file_len}; }
    Rec rec(uint32_t i) const {
      if (narrow) {
        NarrowRec n;
        std::memcpy(&n, block.get() + size_t{i} * sizeof(NarrowRec), sizeof(NarrowRec));
        return Rec{n.name_kind, n.line, n.lines};
      }
      Rec r;
      std::memcpy(&r, block.get() + size_t{i} * sizeof(Rec), sizeof(Rec));
      return r;
    }
    void set_rec(uint32_t i, const Rec& r) {
      if (narrow) {
        const NarrowRec n{static_cast<uint16_t>(r.name_kind), static_cast<uint16_t>(r.line),
                          static_cast<uint16_t>(r.lines)};
        std::memcpy(block.get() + size_t{i} * sizeof(NarrowRec), &n, sizeof(NarrowRec));
      } else {
        std::memcpy(block.get() + size_t{i} * sizeof(Rec), &r, sizeof(Rec));
      }
    }
    U At(uint32_t i) const {
      const Rec r = rec(i);
      const uint32_t from = r.name_kind >> 1;
      const uint32_t to = i + 1 < count ? rec(i + 1).name_kind >> 1 : text_len;
      return U{(r.name_kind & 1) != 0 ? std::string_view("class") : std::string_view("func"),
               std::string_view(text() + from, to - from), file(), r.line, r.lines};
    }
  };

 public:
  // One file's run of units (a file may have several runs when units were pushed in an order
  // that is not by file).
  class GroupView {
   public:
    std::string_view file() const { return g_->file(); }
    size_t size() const { return g_->count; }
    U operator[](size_t i) const { return g_->At(static_cast<uint32_t>(i)); }
    // Read off the records, without making a view of the unit.
    bool is_class(size_t i) const { return (g_->rec(static_cast<uint32_t>(i)).name_kind & 1) != 0; }
    int line(size_t i) const { return g_->rec(static_cast<uint32_t>(i)).line; }
    int lines(size_t i) const { return g_->rec(static_cast<uint32_t>(i)).lines; }
    // The greatest length of the run's funcs, 0 with none.
    int longest_func() const { return g_->longest_func; }

   private:
    friend class PackedUnits;
    explicit GroupView(const Group* g) : g_(g) {}
    const Group* g_;
  };

  class const_iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = U;
    using difference_type = std::ptrdiff_t;
    using reference = U;
    using pointer = void;

    const_iterator() = default;
    U operator*() const { return g_->At(i_); }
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
    friend class PackedUnits;
    const_iterator(const Group* g, uint32_t i) : g_(g), i_(i) {}
    const Group* g_ = nullptr;
    uint32_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = U;
  using size_type = size_t;

  PackedUnits() = default;
  PackedUnits(std::initializer_list<U> units);
  PackedUnits(const PackedUnits& other);
  PackedUnits(PackedUnits&&) noexcept = default;
  PackedUnits& operator=(const PackedUnits& other);
  PackedUnits& operator=(PackedUnits&&) noexcept = default;
  PackedUnits& operator=(std::initializer_list<U> units);

  const_iterator begin() const { return const_iterator(groups_.data(), 0); }
  const_iterator end() const { return const_iterator(groups_.data() + groups_.size(), 0); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // push_back copies the unit's texts in; it joins the last group when the file is the same.
  // Like a standard container past its size limit, it throws std::length_error for a name of
  // 2 GiB or more.
  void push_back(const U& u);
  // AppendGroup adds units that all belong to file as one new group of exactly their size.
  void AppendGroup(std::string_view file, std::span<const U> units);

  size_t group_count() const { return groups_.size(); }
  GroupView group(size_t i) const { return GroupView(&groups_[i]); }

  // SortGroupsByFile orders the groups by file, keeping the order of a file's groups: units
  // added file by file in line order end up sorted by file, then line.
  void SortGroupsByFile();
  // Join moves the units of parts that hold disjoint files, each sorted by SortGroupsByFile,
  // into one store sorted the same way: in linear time when the parts are sorted.
  static PackedUnits Join(std::span<PackedUnits> parts);
  // FuncLines gives the summed lengths of the funcs.
  int64_t FuncLines() const;
  // ForEachFile calls f(file, units) for each run of groups of one file, in stored order: once
  // per file, in file order, when the groups are sorted by file.
  template <class F>
  void ForEachFile(F&& f) const {
    for (size_t i = 0; i < groups_.size();) {
      const std::string_view file = groups_[i].file();
      size_t n = 0;
      for (; i < groups_.size() && groups_[i].file() == file; ++i) n += groups_[i].count;
      f(file, n);
    }
  }

 private:
  // A group's text and record counts are 32-bit; a run that would pass them starts a new group.
  static constexpr size_t kMaxGroupText = INT32_MAX;  // an offset keeps 31 bits
  static constexpr size_t kMaxGroupRecs = UINT32_MAX;
  // Past this a name could never fit a group.
  static constexpr size_t kMaxName = INT32_MAX;

  static bool IsClass(std::string_view kind) { return kind == "class"; }
  static bool ByFile(const Group& a, const Group& b) { return a.file() < b.file(); }

  // NewGroup appends an empty group for file with room for recs records (narrow ones when
  // narrow) and names_len bytes of names.
  Group& NewGroup(std::string_view file, size_t recs, size_t names_len, bool narrow = false);
  // Add appends one unit to g, which must have room for it.
  static void Add(Group& g, const U& u);

  std::vector<Group> groups_;  // no empty group
  size_t size_ = 0;
};

template <class U>
typename PackedUnits<U>::Group& PackedUnits<U>::NewGroup(std::string_view file, size_t recs, size_t names_len,
                                                         bool narrow) {
  Group g;
  g.rec_cap = static_cast<uint32_t>(recs);
  g.text_cap = static_cast<uint32_t>(file.size() + names_len);
  g.narrow = narrow;
  // The text lives in the same allocation, after the records.
  g.block.reset(new char[size_t{g.rec_cap} * g.rec_size() + g.text_cap]);
  std::memcpy(g.text(), file.data(), file.size());
  g.file_len = static_cast<uint32_t>(file.size());
  g.text_len = g.file_len;
  groups_.push_back(std::move(g));
  return groups_.back();
}

template <class U>
void PackedUnits<U>::Add(Group& g, const U& u) {
  g.set_rec(g.count++, Rec{g.text_len << 1 | (IsClass(u.kind) ? 1u : 0u), u.line, u.lines});
  std::memcpy(g.text() + g.text_len, u.name.data(), u.name.size());
  g.text_len += static_cast<uint32_t>(u.name.size());
  if (!IsClass(u.kind)) {
    g.longest_func = std::max(g.longest_func, u.lines);
    g.func_lines += u.lines;
  }
}

template <class U>
PackedUnits<U>::PackedUnits(std::initializer_list<U> units) {
  for (const U& u : units) push_back(u);
}

template <class U>
PackedUnits<U>::PackedUnits(const PackedUnits& other) : size_(other.size_) {
  groups_.reserve(other.groups_.size());
  for (const Group& from : other.groups_) {
    Group& g = NewGroup(from.file(), from.count, from.text_len - from.file_len, from.narrow);
    std::memcpy(g.block.get(), from.block.get(), from.count * from.rec_size());
    std::memcpy(g.text() + g.file_len, from.text() + from.file_len, from.text_len - from.file_len);
    g.count = from.count;
    g.text_len = from.text_len;
    g.longest_func = from.longest_func;
    g.func_lines = from.func_lines;
  }
}

template <class U>
PackedUnits<U>& PackedUnits<U>::operator=(const PackedUnits& other) {
  if (this != &other) *this = PackedUnits(other);
  return *this;
}

template <class U>
PackedUnits<U>& PackedUnits<U>::operator=(std::initializer_list<U> units) {
  return *this = PackedUnits(units);
}

template <class U>
void PackedUnits<U>::push_back(const U& u) {
  if (u.name.size() > kMaxName) throw std::length_error("code::Units: name too long");
  Group* g = groups_.empty() ? nullptr : &groups_.back();
  if (g != nullptr && (g->file() != u.file || g->count == kMaxGroupRecs ||
                       g->text_len + u.name.size() > kMaxGroupText)) {
    g = nullptr;
  }
  if (g == nullptr) {
    g = &NewGroup(u.file, 1, u.name.size());
  } else if (g->count == g->rec_cap || g->text_len + u.name.size() > g->text_cap) {
    // Grow the group geometrically, as a vector would.
    const Group& old = *g;
    size_t recs = std::min(kMaxGroupRecs, std::max<size_t>(size_t{old.rec_cap} * 2, old.count + 1));
    size_t text = std::min(kMaxGroupText, std::max<size_t>(size_t{old.text_cap} * 2, old.text_len + u.name.size()));
    Group grown = std::move(groups_.back());
    groups_.pop_back();
    g = &NewGroup(grown.file(), recs, text - grown.file_len);
    std::memcpy(g->block.get(), grown.block.get(), grown.count * grown.rec_size());
    std::memcpy(g->text(), grown.text(), grown.text_len);
    g->count = grown.count;
    g->text_len = grown.text_len;
    g->longest_func = grown.longest_func;
    g->func_lines = grown.func_lines;
  }
  Add(*g, u);
  ++size_;
}

template <class U>
void PackedUnits<U>::AppendGroup(std::string_view file, std::span<const U> units) {
  size_t i = 0;
  while (i < units.size()) {
    // As many units as one group's counts allow (all of them, but for absurd files).
    size_t names = 0, end = i;
    bool narrow_lines = true;
    while (end < units.size() && end - i < kMaxGroupRecs &&
           file.size() + names + units[end].name.size() <= kMaxGroupText) {
      const U& u = units[end];
      if (u.name.size() > kMaxName) throw std::length_error("code::Units: name too long");
      names += u.name.size();
      narrow_lines = narrow_lines && u.line >= 0 && u.line <= kNarrowLine && u.lines >= 0 && u.lines <= kNarrowLine;
      ++end;
    }
    if (end == i) throw std::length_error("code::Units: name too long");
    Group& g = NewGroup(file, end - i, names, narrow_lines && file.size() + names < kNarrowText);
    for (; i < end; ++i) Add(g, units[i]);
  }
  size_ += units.size();
}

template <class U>
void PackedUnits<U>::SortGroupsByFile() {
  if (!std::is_sorted(groups_.begin(), groups_.end(), ByFile)) {
    std::stable_sort(groups_.begin(), groups_.end(), ByFile);
  }
}

template <class U>
PackedUnits<U> PackedUnits<U>::Join(std::span<PackedUnits> parts) {
  PackedUnits out;
  size_t groups = 0;
  for (const PackedUnits& p : parts) groups += p.groups_.size();
  out.groups_.reserve(groups);
  auto& all = out.groups_;
  bool sorted = true;  // the groups gathered so far are in file order
  for (PackedUnits& p : parts) {
    const auto middle = static_cast<std::ptrdiff_t>(all.size());
    for (Group& g : p.groups_) all.push_back(std::move(g));
    // A sorted part merged in keeps the whole sorted, in linear time.
    sorted = sorted && std::is_sorted(all.begin() + middle, all.end(), ByFile);
    if (sorted) std::inplace_merge(all.begin(), all.begin() + middle, all.end(), ByFile);
    out.size_ += p.size_;
    p.groups_.clear();
    p.size_ = 0;
  }
  // No file is in two parts: groups sorted by file give the order of one sorted store (a part
  // that was not sorted is sorted in here).
  out.SortGroupsByFile();
  return out;
}

template <class U>
int64_t PackedUnits<U>::FuncLines() const {
  int64_t sum = 0;
  for (const Group& g : groups_) sum += g.func_lines;
  return sum;
}

}  // namespace korvo::code::internal
