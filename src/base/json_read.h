// Reading JSON text that came from outside: service answers, manifests, settings files. Never
// throws: text that is not JSON is an error value, and every lookup tells a member that is not
// there from a member of the wrong type, so a caller can drop a whole file or only one member.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvo::base::json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// What a typed lookup found. Null counts as absent everywhere.
enum class Presence { kFound, kAbsent, kWrongType };

template <class T>
struct Lookup {
  Presence presence = Presence::kAbsent;
  T value{};  // set only when found

  bool found() const { return presence == Presence::kFound; }
  bool absent() const { return presence == Presence::kAbsent; }
  bool wrong_type() const { return presence == Presence::kWrongType; }
  T value_or(T fallback) const { return found() ? value : std::move(fallback); }
};

// Node is a view of one value inside a Document; valid while the Document lives. A default
// Node views nothing and reads as null.
class Node {
 public:
  Node() = default;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }

  // The value itself as a type: found when it has that type, absent when null, else wrong type.
  // Int takes only whole numbers written without fraction or exponent that fit 64 bits.
  Lookup<std::string> AsString() const;
  Lookup<bool> AsBool() const;
  Lookup<int64_t> AsInt() const;
  Lookup<double> AsNumber() const;  // any number

  // Member gives the member named key: absent when this is not an object, has no such member,
  // or the member is null. The typed forms check the member's type as the As forms do.
  Lookup<Node> Member(std::string_view key) const;
  Lookup<std::string> String(std::string_view key) const;
  Lookup<bool> Bool(std::string_view key) const;
  Lookup<int64_t> Int(std::string_view key) const;
  Lookup<double> Number(std::string_view key) const;
  Lookup<Node> Object(std::string_view key) const;
  Lookup<Node> Array(std::string_view key) const;

  // The elements of an array in order; empty for any other value.
  std::vector<Node> Elements() const;
  // The members of an object in ascending byte order of their names (a name given twice keeps
  // its last value); empty for any other value.
  std::vector<std::pair<std::string_view, Node>> Members() const;

 private:
  friend class Document;
  explicit Node(const nlohmann::json* v) : v_(v) {}
  const nlohmann::json* v_ = nullptr;
};

// Document owns one decoded value. Move-only; moving keeps its Nodes valid.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const;

 private:
  friend Result<Document> Parse(std::string_view text);
  explicit Document(std::unique_ptr<nlohmann::json> doc);
  std::unique_ptr<nlohmann::json> doc_;
};

// Parse decodes text holding exactly one JSON value (white space around it allowed, strings in
// valid UTF-8). Text that is not JSON gives an error naming the byte where decoding failed.
Result<Document> Parse(std::string_view text);

}  // namespace korvo::base::json
