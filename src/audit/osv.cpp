// Decoding of the OSV service's answers. Only the members the audit reads are looked at; a
// member of the wrong type makes the whole answer unusable, as a null member counts as absent.
#include <nlohmann/json.hpp>

#include "audit/internal/osv.h"

namespace korvo::audit {

namespace {

using nlohmann::json;

// Each reader gives false when the value has the wrong type; absent and null leave out untouched.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

bool readString(const json& obj, const char* key, std::string& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

// readList calls each(element) for every non-null element of the list under key.
template <class Fn>
bool readList(const json& obj, const char* key, Fn each) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const auto& e : *v) {
    if (e.is_null()) continue;
    if (!each(e)) return false;
  }
  return true;
}

template <class Fn>
bool readObject(const json& obj, const char* key, Fn fill) {
  const json* v = member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_object()) return false;
  return fill(*v);
}

std::optional<json> parseObject(std::string_view body) {
  json j = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

std::optional<std::vector<std::vector<std::string>>> decodeBatch(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return std::nullopt;
  std::vector<std::vector<std::string>> results;
  const json* list = member(*j, "results");
  if (list == nullptr) return results;
  if (!list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    std::vector<std::string>& ids = results.emplace_back();
    if (entry.is_null()) continue;
    if (!entry.is_object()) return std::nullopt;
    bool ok = readList(entry, "vulns", [&](const json& v) {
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
  auto j = parseObject(body);
  if (!j) return std::nullopt;
  osvVuln v;
  bool ok = readString(*j, "id", v.id) && readString(*j, "summary", v.summary) &&
            readList(*j, "aliases",
                     [&](const json& a) {
                       if (!a.is_string()) return false;
                       v.aliases.push_back(a.get<std::string>());
                       return true;
                     }) &&
            readList(*j, "severity",
                     [&](const json& s) {
                       if (!s.is_object()) return false;
                       osvSeverity& e = v.severity.emplace_back();
                       return readString(s, "type", e.type) && readString(s, "score", e.score);
                     }) &&
            readObject(*j, "database_specific",
                       [&](const json& d) { return readString(d, "severity", v.database_specific.severity); }) &&
            readList(*j, "references",
                     [&](const json& r) {
                       if (!r.is_object()) return false;
                       osvReference& e = v.references.emplace_back();
                       return readString(r, "type", e.type) && readString(r, "url", e.url);
                     }) &&
            readList(*j, "affected", [&](const json& a) {
              if (!a.is_object()) return false;
              osvAffected& e = v.affected.emplace_back();
              return readObject(a, "package",
                                [&](const json& p) {
                                  return readString(p, "ecosystem", e.package.ecosystem) &&
                                         readString(p, "name", e.package.name);
                                }) &&
                     readList(a, "ranges", [&](const json& r) {
                       if (!r.is_object()) return false;
                       osvRange& range = e.ranges.emplace_back();
                       return readString(r, "type", range.type) && readList(r, "events", [&](const json& ev) {
                                if (!ev.is_object()) return false;
                                osvEvent& event = range.events.emplace_back();
                                return readString(ev, "introduced", event.introduced) &&
                                       readString(ev, "fixed", event.fixed);
                              });
                     });
            });
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace korvo::audit
