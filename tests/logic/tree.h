// Test helpers for the logic engine: a temporary tree removed when the object goes away, and
// Evidence comparison and printing for matchers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "logic/logic.h"

namespace korvo::logic {

inline bool operator==(const Evidence& a, const Evidence& b) {
  return std::tie(a.aspect, a.label, a.file, a.line, a.excerpt) ==
         std::tie(b.aspect, b.label, b.file, b.line, b.excerpt);
}

inline void PrintTo(const Evidence& e, std::ostream* os) {
  *os << "{" << e.aspect << " | " << e.label << " | " << e.file << ":" << e.line << " | " << e.excerpt << "}";
}

}  // namespace korvo::logic

namespace korvo::logic::testing {

class Tree {
 public:
  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvo-logic-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // Write creates rel (and its parent folders) holding exactly content.
  void Write(std::string_view rel, std::string_view content) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << p;
  }

 private:
  std::string root_;
};

// Ep is an expected endpoint item.
inline Evidence Ep(std::string label, std::string file, int line, std::string excerpt) {
  return Evidence{"endpoint", std::move(label), std::move(file), line, std::move(excerpt)};
}

// Fact is an expected architecture fact.
inline Evidence Fact(std::string aspect, std::string label, std::string file, int line, std::string excerpt) {
  return Evidence{std::move(aspect), std::move(label), std::move(file), line, std::move(excerpt)};
}

}  // namespace korvo::logic::testing
