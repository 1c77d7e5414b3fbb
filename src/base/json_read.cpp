/*
 * Parses JSON text with nlohmann's decoder into a heap-held tree owned by a Document, turning the
 * decoder's exceptions into Error values. A Node is a raw pointer into that tree, and each typed
 * read returns a Lookup that tells an absent value from one of the wrong type. Member is the one
 * path into objects: the keyed reads pass its result through Through, which forwards its absence
 * and otherwise runs the same type check as the matching As read.
 */
#include "base/json_read.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace korvo::base::json {

namespace {

using nlohmann::json;

template <class T>
Lookup<T> Found(T v) {
  return Lookup<T>{Presence::kFound, std::move(v)};
}

template <class T>
Lookup<T> Missing(Presence p) {
  // The value is a default-made T, so value_or and a stray read of value see T{} rather than
  // anything half-set.
  return Lookup<T>{p, T{}};
}

// Typed reads through one member lookup: the member's own absence, else its type check.
template <class T, class Read>
Lookup<T> Through(const Lookup<Node>& m, Read read) {
  // A missing or null member stays absent here and never becomes wrong type, because the type
  // check only runs on a found member.
  if (!m.found()) return Missing<T>(m.presence);
  return read(m.value);
}

}  // namespace

Kind Node::kind() const {
  // A default Node holds no pointer, so every As read on it gives absent.
  if (v_ == nullptr) return Kind::kNull;
  switch (v_->type()) {
    case json::value_t::boolean:
      return Kind::kBool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return Kind::kNumber;
    case json::value_t::string:
      return Kind::kString;
    case json::value_t::array:
      return Kind::kArray;
    case json::value_t::object:
      return Kind::kObject;
    default:
      // The decoder's discarded marker also lands here.
      return Kind::kNull;  // null, and the decoder's own markers, which Parse never keeps
  }
}

Lookup<std::string> Node::AsString() const {
  if (is_null()) return Missing<std::string>(Presence::kAbsent);
  if (!v_->is_string()) return Missing<std::string>(Presence::kWrongType);
  return Found(v_->get_ref<const std::string&>());
}

Lookup<bool> Node::AsBool() const {
  if (is_null()) return Missing<bool>(Presence::kAbsent);
  if (!v_->is_boolean()) return Missing<bool>(Presence::kWrongType);
  return Found(v_->get<bool>());
}

Lookup<int64_t> Node::AsInt() const {
  if (is_null()) return Missing<int64_t>(Presence::kAbsent);
  // The decoder keeps non-negative integers as unsigned and counts them as integers too, so this
  // branch takes only negative whole numbers.
  if (v_->is_number_integer() && !v_->is_number_unsigned()) return Found(v_->get<int64_t>());
  if (v_->is_number_unsigned()) {
    uint64_t u = v_->get<uint64_t>();
    // Unsigned values above the int64_t maximum, such as 9223372036854775808, fall through to
    // wrong type, as do floats like 1.0.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Found(static_cast<int64_t>(u));
  }
  return Missing<int64_t>(Presence::kWrongType);
}

Lookup<double> Node::AsNumber() const {
  if (is_null()) return Missing<double>(Presence::kAbsent);
  if (!v_->is_number()) return Missing<double>(Presence::kWrongType);
  // Integers are converted to double here.
  return Found(v_->get<double>());
}

Lookup<Node> Node::Member(std::string_view key) const {
  if (!is_object()) return Missing<Node>(Presence::kAbsent);
  auto it = v_->find(key);
  // A member written as null reads the same as one that is not there.
  if (it == v_->end() || it->is_null()) return Missing<Node>(Presence::kAbsent);
  // The Node points into the Document's tree, so it lasts only as long as that Document.
  return Found(Node(&*it));
}

Lookup<std::string> Node::String(std::string_view key) const {
  return Through<std::string>(Member(key), [](Node n) { return n.AsString(); });
}

Lookup<bool> Node::Bool(std::string_view key) const {
  return Through<bool>(Member(key), [](Node n) { return n.AsBool(); });
}

Lookup<int64_t> Node::Int(std::string_view key) const {
  return Through<int64_t>(Member(key), [](Node n) { return n.AsInt(); });
}

Lookup<double> Node::Number(std::string_view key) const {
  return Through<double>(Member(key), [](Node n) { return n.AsNumber(); });
}

Lookup<Node> Node::Object(std::string_view key) const {
  // A member that is present but not an object gives wrong type, not absent; Array below does the
  // same for arrays.
  return Through<Node>(Member(key), [](Node n) { return n.is_object() ? Found(n) : Missing<Node>(Presence::kWrongType); });
}

Lookup<Node> Node::Array(std::string_view key) const {
  return Through<Node>(Member(key), [](Node n) { return n.is_array() ? Found(n) : Missing<Node>(Presence::kWrongType); });
}

std::vector<Node> Node::Elements() const {
  std::vector<Node> out;
  if (!is_array()) return out;
  out.reserve(v_->size());
  for (const auto& e : *v_) out.push_back(Node(&e));
  return out;
}

std::vector<std::pair<std::string_view, Node>> Node::Members() const {
  std::vector<std::pair<std::string_view, Node>> out;
  if (!is_object()) return out;
  out.reserve(v_->size());
  // The name view points at the key stored in the tree, so it too lasts only as long as the
  // Document.
  for (auto it = v_->begin(); it != v_->end(); ++it) out.emplace_back(std::string_view(it.key()), Node(&*it));
  return out;
}

Document::Document(std::unique_ptr<nlohmann::json> doc) : doc_(std::move(doc)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// The tree lives behind doc_, so moving a Document moves only the pointer and leaves every Node's
// address valid.
Node Document::root() const { return Node(doc_.get()); }

Result<Document> Parse(std::string_view text) {
  try {
    // The tree is put on the heap so its address stays fixed when the Document is moved.
    auto doc = std::make_unique<json>(json::parse(text.begin(), text.end()));
    return Document(std::move(doc));
  } catch (const json::parse_error& e) {
    // The message gives the byte position the decoder reports for the failure.
    return Error("json: not valid at byte " + std::to_string(e.byte));
  } catch (...) {  // out of memory, or a surprise from the decoder
    return Error("json: cannot be decoded");
  }
}

}  // namespace korvo::base::json
