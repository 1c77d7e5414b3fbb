// Decoding of the OSV service's answers. Only the members the audit reads are looked at; a
// member of the wrong type makes the whole answer unusable, as a null member counts as absent.
#include "audit/internal/osv.h"
#include "base/json_read.h"

namespace korvo::audit {

namespace {

using base::json::Node;

// Each reader gives false when the value has the wrong type; absent and null leave out untouched.
bool readString(Node obj, const char* key, std::string& out) {
  auto v = obj.String(key);
  if (v.wrong_type()) return false;
  // Only a found string replaces out, so a value the caller set beforehand survives an absent or
  // null member.
  if (v.found()) out = std::move(v.value);
  return true;
}

// readList calls each(element) for every non-null element of the list under key.
template <class Fn>
bool readList(Node obj, const char* key, Fn each) {
  auto v = obj.Array(key);
  if (v.wrong_type()) return false;
  for (Node e : v.value.Elements()) {
    if (e.is_null()) continue;
    // The first element whose callback fails ends the walk and fails the whole list; elements
    // already appended stay in the caller's output, which the callers then discard.
    if (!each(e)) return false;
  }
  return true;
}

template <class Fn>
bool readObject(Node obj, const char* key, Fn fill) {
  auto v = obj.Object(key);
  if (v.wrong_type()) return false;
  // An absent object counts as read without calling fill, so its fields keep their defaults.
  if (v.absent()) return true;
  return fill(v.value);
}

std::optional<base::json::Document> parseObject(std::string_view body) {
  auto doc = base::json::Parse(body);
  // A body that parses but whose root is an array, string or number is refused like malformed
  // text.
  if (!doc.ok() || !doc->root().is_object()) return std::nullopt;
  return std::move(doc).value();
}

}  // namespace

std::optional<std::vector<std::vector<std::string>>> decodeBatch(std::string_view body) {
  auto doc = parseObject(body);
  if (!doc) return std::nullopt;
  std::vector<std::vector<std::string>> results;
  auto list = doc->root().Array("results");
  if (list.wrong_type()) return std::nullopt;
  for (Node entry : list.value.Elements()) {
    // The slot is added before the null check so that each entry, null or not, keeps its position.
    // sendBatches pairs answers with queries by that position, and a null entry gives an empty id
    // list.
    std::vector<std::string>& ids = results.emplace_back();
    if (entry.is_null()) continue;
    // A non-null entry that is not an object fails the whole batch answer rather than one query.
    if (!entry.is_object()) return std::nullopt;
    bool ok = readList(entry, "vulns", [&](Node v) {
      if (!v.is_object()) return false;
      std::string id;
      if (!readString(v, "id", id)) return false;
      // A vulnerability without an identifier cannot be looked up or linked.
      if (!id.empty()) ids.push_back(std::move(id));
      return true;
    });
    if (!ok) return std::nullopt;
  }
  return results;
}

std::optional<osvVuln> decodeVuln(std::string_view body) {
  auto doc = parseObject(body);
  if (!doc) return std::nullopt;
  const Node j = doc->root();
  osvVuln v;
  // The readers are chained with &&, so reading stops at the first member of the wrong type and
  // the rest of the record is left unread.
  bool ok = readString(j, "id", v.id) && readString(j, "summary", v.summary) &&
            readList(j, "aliases",
                     [&](Node a) {
                       auto alias = a.AsString();
                       // An alias that is not a string, such as a number, makes the whole record
                       // unusable.
                       if (!alias.found()) return false;
                       v.aliases.push_back(std::move(alias.value));
                       return true;
                     }) &&
            readList(j, "severity",
                     [&](Node s) {
                       if (!s.is_object()) return false;
                       // The entry is appended before its fields are read, so an object without
                       // type or score still adds an entry with empty strings.
                       osvSeverity& e = v.severity.emplace_back();
                       return readString(s, "type", e.type) && readString(s, "score", e.score);
                     }) &&
            readObject(j, "database_specific",
                       [&](Node d) { return readString(d, "severity", v.database_specific.severity); }) &&
            readList(j, "references",
                     [&](Node r) {
                       if (!r.is_object()) return false;
                       osvReference& e = v.references.emplace_back();
                       return readString(r, "type", e.type) && readString(r, "url", e.url);
                     }) &&
            readList(j, "affected", [&](Node a) {
              if (!a.is_object()) return false;
              // An affected entry without a package object is kept, with an empty ecosystem and
              // name.
              osvAffected& e = v.affected.emplace_back();
              return readObject(a, "package",
                                [&](Node p) {
                                  return readString(p, "ecosystem", e.package.ecosystem) &&
                                         readString(p, "name", e.package.name);
                                }) &&
                     readList(a, "ranges", [&](Node r) {
                       if (!r.is_object()) return false;
                       osvRange& range = e.ranges.emplace_back();
                       // A range whose type has the wrong type stops before its events are read.
                       return readString(r, "type", range.type) && readList(r, "events", [&](Node ev) {
                                if (!ev.is_object()) return false;
                                osvEvent& event = range.events.emplace_back();
                                return readString(ev, "introduced", event.introduced) &&
                                       readString(ev, "fixed", event.fixed);
                              });
                     });
            });
  // The partly filled record is dropped, so Details::get leaves the id uncached and a later
  // occurrence fetches it again.
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace korvo::audit
