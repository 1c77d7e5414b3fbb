/*
 * Turns a Report into indented JSON. JSON builds the top-level object in a fixed key order and
 * hands each section to a converter that maps its fields to keys, then encodes the whole with
 * json::EncodeIndent. Every list goes through ListOrNull, so an empty list is written as null
 * rather than [], and the health dimensions follow the same rule by hand. Optional text fields are
 * left out when empty, and the audit, health and code sections are left out entirely when the
 * report lacks them. Now gives the current time as a UTC text.
 */
#include "reportgen/report.h"

#include <ctime>

#include "base/json.h"

namespace korvo::reportgen {

namespace json = base::json;

namespace {

// The lists no engine filled are written as null, not [].
template <class T, class F>
json::Value ListOrNull(const std::vector<T>& v, F each) {
  // Otherwise each element goes through each in the vector's order, and the array is reserved up
  // front so it grows once.
  if (v.empty()) return json::Value();
  json::Array a;
  a.reserve(v.size());
  for (const auto& x : v) a.push_back(each(x));
  return json::Value(std::move(a));
}

json::Value EvidenceJSON(const logic::Evidence& e) {
  return json::Object{{"aspect", e.aspect}, {"label", e.label}, {"file", e.file}, {"line", e.line}, {"excerpt", e.excerpt}};
}

json::Value ProfileJSON(const profile::Profile& p) {
  return json::Object{{"root", p.root},
                      {"name", p.name},
                      {"languages", json::Value::Table(p.languages)},
                      {"frameworks", json::Value::Strings(p.frameworks)},
                      {"build_tools", json::Value::Strings(p.build_tools)},
                      {"has_tests", p.has_tests},
                      {"has_ci", p.has_ci},
                      {"file_count", p.file_count}};
}

json::Value ArchitectureJSON(const logic::Architecture& a) {
  return json::Object{{"evidence", ListOrNull(a.evidence, EvidenceJSON)},
                      {"endpoints", ListOrNull(a.endpoints, EvidenceJSON)},
                      {"by_aspect", json::Value::Table(a.by_aspect)}};
}

json::Value InventoryJSON(const deps::Inventory& inv) {
  auto dep = [](const deps::Dependency& d) {
    return json::Value(json::Object{{"name", d.name},
                                    {"version", d.version},
                                    {"ecosystem", d.ecosystem},
                                    {"manifest", d.manifest},
                                    {"dev", d.dev}});
  };
  auto text = [](const std::string& s) { return json::Value(s); };
  return json::Object{{"dependencies", ListOrNull(inv.dependencies, dep)},
                      {"manifests", ListOrNull(inv.manifests, text)},
                      {"by_ecosystem", json::Value::Table(inv.by_ecosystem)}};
}

json::Value LedgerJSON(const notes::Ledger& l) {
  auto note = [](const notes::Note& n) {
    return json::Value(json::Object{
        {"kind", n.kind}, {"file", n.file}, {"line", n.line}, {"text", n.text}, {"excerpt", n.excerpt}});
  };
  return json::Object{{"notes", ListOrNull(l.notes, note)},
                      {"by_kind", json::Value::Table(l.by_kind)},
                      {"by_file", json::Value::Table(l.by_file)}};
}

json::Value NarrativeJSON(const Narrative& n) {
  json::Object o;
  // Each narrative field appears only when non-empty, so a narrative with nothing set is written
  // as an object with no keys, unlike the lists, which become null.
  if (!n.model.empty()) o.emplace_back("model", n.model);
  if (!n.summary_en.empty()) o.emplace_back("summary_en", n.summary_en);
  if (!n.summary_ar.empty()) o.emplace_back("summary_ar", n.summary_ar);
  return o;
}

json::Value AuditJSON(const audit::Result& a) {
  auto finding = [](const audit::Finding& f) {
    json::Object o{{"package", f.package},   {"version", f.version}, {"ecosystem", f.ecosystem},
                   {"id", f.id},             {"cve", f.cve},         {"severity", f.severity},
                   {"summary", f.summary},   {"source", f.source},   {"manifest", f.manifest}};
    // fixed_in and, below, note are omitted rather than written as empty texts.
    if (!f.fixed_in.empty()) o.emplace_back("fixed_in", f.fixed_in);
    return json::Value(std::move(o));
  };
  json::Object o{{"ran", a.ran},
                 {"reachable", a.reachable},
                 {"checked", a.checked},
                 {"findings", ListOrNull(a.findings, finding)}};
  if (!a.note.empty()) o.emplace_back("note", a.note);
  return o;
}

json::Value HealthJSON(const health::Result& h) {
  json::Array dims;
  for (const auto& d : h.dims) {
    dims.push_back(json::Object{{"key", d.key},
                                {"name_en", d.name_en},
                                {"name_ar", d.name_ar},
                                {"score", d.score},
                                {"weight", d.weight},
                                {"assessed", d.assessed},
                                {"detail_en", d.detail_en},
                                {"detail_ar", d.detail_ar}});
  }
  // dims is built even when empty, but dimensions is written as null for an empty list, the same
  // output ListOrNull would give.
  return json::Object{{"overall", h.overall},
                      {"grade", h.grade},
                      {"label_en", h.label_en},
                      {"label_ar", h.label_ar},
                      {"dimensions", h.dims.empty() ? json::Value() : json::Value(std::move(dims))}};
}

json::Value CodeJSON(const code::Map& m) {
  auto unit = [](const code::Unit& u) {
    return json::Value(
        json::Object{{"kind", u.kind}, {"name", u.name}, {"file", u.file}, {"line", u.line}, {"lines", u.lines}});
  };
  return json::Object{{"units", ListOrNull(m.units, unit)},
                      {"funcs", m.funcs},
                      {"classes", m.classes},
                      {"avg_len", m.avg_len},
                      {"by_file", json::Value::Table(m.by_file)},
                      {"files_with_units", m.files_with_units}};
}

}  // namespace

base::Result<std::string> JSON(const Report& r) {
  json::Object o{{"target", r.target},
                 {"generated_at", r.generated_at},
                 {"profile", ProfileJSON(r.profile)},
                 {"architecture", ArchitectureJSON(r.architecture)},
                 {"inventory", InventoryJSON(r.inventory)},
                 {"ledger", LedgerJSON(r.ledger)},
                 {"narrative", NarrativeJSON(r.narrative)}};
  // audit, health and code are tested before being dereferenced, so a missing section drops its
  // key instead of writing null; every earlier key is always present.
  if (r.audit) o.emplace_back("audit", AuditJSON(*r.audit));
  if (r.health) o.emplace_back("health", HealthJSON(*r.health));
  if (r.code) o.emplace_back("code", CodeJSON(*r.code));
  // Returns whatever EncodeIndent returns, so an encoding failure reaches the caller through the
  // Result.
  return json::EncodeIndent(json::Value(std::move(o)));
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r breaks the seconds from time into UTC calendar fields, with no local time zone
  // involved.
  gmtime_r(&t, &tm);
  char buf[32];
  // For a four-digit year the format yields 20 characters, well inside the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

}  // namespace korvo::reportgen
