#include "report/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/thread_annotations.h"

namespace korvo::report {

namespace json = base::json;

namespace {

// Field writes one member.
template <class K, class T>
void Field(json::Writer& w, const K& key, const T& v) {
  w.Key(key);
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(v);
  } else {
    w.String(v);
  }
}

void Table(json::Writer& w, std::string_view key, const std::map<std::string, int>& m) {
  w.Key(key);
  w.BeginObject();
  for (const auto& [k, v] : m) Field(w, k, v);
  w.EndObject();
}

// The lists no engine filled are written as null, not []. ListWith writes the items with
// write_items; List item by item with each.
template <class F>
void ListWith(json::Writer& w, std::string_view key, bool empty, F write_items) {
  w.Key(key);
  if (empty) {
    w.Null();
    return;
  }
  w.BeginArray();
  write_items();
  w.EndArray();
}

template <class Items, class F>
void List(json::Writer& w, std::string_view key, const Items& v, F each) {
  ListWith(w, key, v.empty(), [&] {
    for (const auto& x : v) each(x);
  });
}

void Strings(json::Writer& w, std::string_view key, const std::vector<std::string>& v) {
  w.Key(key);
  w.BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}

void WriteEvidence(json::Writer& w, const logic::Evidence& e) {
  w.BeginObject();
  Field(w, "aspect", e.aspect);
  Field(w, "label", e.label);
  Field(w, "file", e.file);
  Field(w, "line", e.line);
  Field(w, "excerpt", e.excerpt);
  w.EndObject();
}

void WriteProfile(json::Writer& w, const profile::Profile& p) {
  w.BeginObject();
  Field(w, "root", p.root);
  Field(w, "name", p.name);
  Table(w, "languages", p.languages);
  Strings(w, "frameworks", p.frameworks);
  Strings(w, "build_tools", p.build_tools);
  Field(w, "has_tests", p.has_tests);
  Field(w, "has_ci", p.has_ci);
  Field(w, "file_count", p.file_count);
  w.EndObject();
}

void WriteArchitecture(json::Writer& w, const logic::Architecture& a) {
  w.BeginObject();
  List(w, "evidence", a.evidence, [&](const logic::Evidence& e) { WriteEvidence(w, e); });
  List(w, "endpoints", a.endpoints, [&](const logic::Evidence& e) { WriteEvidence(w, e); });
  Table(w, "by_aspect", a.by_aspect);
  w.EndObject();
}

void WriteInventory(json::Writer& w, const deps::Inventory& inv) {
  w.BeginObject();
  List(w, "dependencies", inv.dependencies, [&](const deps::Dependency& d) {
    w.BeginObject();
    Field(w, "name", d.name);
    Field(w, "version", d.version);
    Field(w, "ecosystem", d.ecosystem);
    Field(w, "manifest", d.manifest);
    Field(w, "dev", d.dev);
    w.EndObject();
  });
  List(w, "manifests", inv.manifests, [&](const std::string& m) { w.String(m); });
  Table(w, "by_ecosystem", inv.by_ecosystem);
  w.EndObject();
}

// A stretch of a long list: the items (or the units' groups) [begin, end), holding values
// values (at least one).
struct Piece {
  size_t begin, end;
  int values;
};

// Long lists are written in pieces of about this many values: about half a mebibyte of text.
constexpr int kPieceValues = 4096;

// Pieces cuts a list of n items.
std::vector<Piece> Pieces(size_t n) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < n; i += kPieceValues) {
    const size_t end = std::min(n, i + kPieceValues);
    pieces.push_back(Piece{i, end, static_cast<int>(end - i)});
  }
  return pieces;
}

// Pieces cuts the units at their groups' edges.
std::vector<Piece> Pieces(const code::Units& units) {
  std::vector<Piece> pieces;
  Piece p{0, 0, 0};
  for (size_t g = 0; g < units.group_count(); ++g) {
    p.values += static_cast<int>(units.group(g).size());
    p.end = g + 1;
    if (p.values >= kPieceValues) {
      pieces.push_back(p);
      p = Piece{g + 1, g + 1, 0};
    }
  }
  if (p.values > 0) {
    pieces.push_back(p);
  } else if (!pieces.empty()) {
    pieces.back().end = units.group_count();  // trailing groups without units
  }
  return pieces;
}

// The order in which pieces are adopted: piece i may go once the pieces before it are in.
class Turns {
 public:
  void WaitFor(size_t i) {
    base::MutexLock l(&mu_);
    while (next_ != i) cv_.Wait(&mu_);
  }
  // Done tells that piece i is in.
  void Done(size_t i) {
    base::MutexLock l(&mu_);
    next_ = i + 1;
    cv_.SignalAll();
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  size_t next_ GUARDED_BY(mu_) = 0;
};

// InTurns writes the pieces in order into w, with write(writer, piece). Piece 0 goes straight
// into w, as the list's first value; the others alternate between this thread and a second
// one, each writing its piece into its own continuation of w and handing it to w's Adopt in its
// turn. With a sink (the evidence file) each thread so copies its own pieces into the file, and
// each holds one piece at a time. A single piece, or no thread to spare, and this thread writes
// them all; the bytes are the same.
template <class F>
void InTurns(json::Writer& w, const std::vector<Piece>& pieces, const F& write) {
  Turns turns;
  // Writes pieces first, first + 2, ... into part; w takes each in its turn, from this thread.
  auto run = [&](json::Writer part, size_t first) {
    json::Writer::Buffer text;
    for (size_t i = first; i < pieces.size(); i += 2) {
      write(part, pieces[i]);
      part.Swap(text);
      turns.WaitFor(i);
      w.Adopt(text.view(), pieces[i].values);
      turns.Done(i);
      text.clear();
    }
  };
  std::thread second;
  if (pieces.size() > 1) {
    try {
      second = std::thread(run, w.Continuation(), 1);
    } catch (const std::system_error&) {
      // no thread to spare: all are written below
    }
  }
  if (!second.joinable()) {
    for (const Piece& p : pieces) write(w, p);
    return;
  }
  json::Writer mine = w.Continuation();
  write(w, pieces[0]);
  turns.Done(0);
  run(std::move(mine), 2);
  second.join();
}

void WriteLedger(json::Writer& w, const notes::Ledger& l) {
  w.BeginObject();
  ListWith(w, "notes", l.notes.empty(), [&] {
    // A large tree has a great many notes, each an object of the same keys.
    const json::Writer::Shape note = w.MakeShape({"kind", "file", "line", "text", "excerpt"});
    auto write = [&](json::Writer& into, const Piece& piece) {
      for (size_t i = piece.begin; i < piece.end; ++i) {
        const notes::Note& n = l.notes[i];
        into.Shaped(note, n.kind, n.file, int64_t{n.line}, n.text, n.excerpt);
      }
    };
    InTurns(w, Pieces(l.notes.size()), write);
  });
  Table(w, "by_kind", l.by_kind);
  Table(w, "by_file", l.by_file);
  w.EndObject();
}

void WriteNarrative(json::Writer& w, const Narrative& n) {
  w.BeginObject();
  if (!n.model.empty()) Field(w, "model", n.model);
  if (!n.summary_en.empty()) Field(w, "summary_en", n.summary_en);
  if (!n.summary_ar.empty()) Field(w, "summary_ar", n.summary_ar);
  w.EndObject();
}

void WriteAudit(json::Writer& w, const audit::Result& a) {
  w.BeginObject();
  Field(w, "ran", a.ran);
  Field(w, "reachable", a.reachable);
  Field(w, "checked", a.checked);
  List(w, "findings", a.findings, [&](const audit::Finding& f) {
    w.BeginObject();
    Field(w, "package", f.package);
    Field(w, "version", f.version);
    Field(w, "ecosystem", f.ecosystem);
    Field(w, "id", f.id);
    Field(w, "cve", f.cve);
    Field(w, "severity", f.severity);
    Field(w, "summary", f.summary);
    Field(w, "source", f.source);
    Field(w, "manifest", f.manifest);
    if (!f.fixed_in.empty()) Field(w, "fixed_in", f.fixed_in);
    w.EndObject();
  });
  if (!a.note.empty()) Field(w, "note", a.note);
  w.EndObject();
}

void WriteHealth(json::Writer& w, const health::Result& h) {
  w.BeginObject();
  Field(w, "overall", h.overall);
  Field(w, "grade", h.grade);
  Field(w, "label_en", h.label_en);
  Field(w, "label_ar", h.label_ar);
  List(w, "dimensions", h.dims, [&](const health::Dim& d) {
    w.BeginObject();
    Field(w, "key", d.key);
    Field(w, "name_en", d.name_en);
    Field(w, "name_ar", d.name_ar);
    Field(w, "score", d.score);
    Field(w, "weight", d.weight);
    Field(w, "assessed", d.assessed);
    Field(w, "detail_en", d.detail_en);
    Field(w, "detail_ar", d.detail_ar);
    w.EndObject();
  });
  w.EndObject();
}

void WriteCode(json::Writer& w, const code::Map& m) {
  w.BeginObject();
  ListWith(w, "units", m.units.empty(), [&] {
    // Every unit is an object of the same keys: written whole from its shape, with its kind
    // and its run's file fixed in the shape, so that each is written in a few long copies.
    const json::Writer::Shape unit = w.MakeShape({"kind", "name", "file", "line", "lines"});
    const std::string func_text = json::Quote("func"), class_text = json::Quote("class");
    const json::Writer::Shape func = unit.With(0, json::Writer::Quoted{func_text});
    const json::Writer::Shape klass = unit.With(0, json::Writer::Quoted{class_text});
    auto write = [&](json::Writer& into, const Piece& piece) {
      json::Writer::Shape in_func, in_class;
      for (size_t g = piece.begin; g < piece.end; ++g) {
        const code::Units::GroupView group = m.units.group(g);
        const std::string file = json::Quote(group.file());  // a run's units share their file
        in_func.Fix(func, 1, json::Writer::Quoted{file});
        in_class.Fix(klass, 1, json::Writer::Quoted{file});
        for (size_t i = 0; i < group.size(); ++i) {
          const code::Unit u = group[i];
          into.Shaped(group.is_class(i) ? in_class : in_func, u.name, int64_t{u.line}, int64_t{u.lines});
        }
      }
    };
    InTurns(w, Pieces(m.units), write);  // a long list by two threads, the same bytes
  });
  Field(w, "funcs", m.funcs);
  Field(w, "classes", m.classes);
  Field(w, "avg_len", m.avg_len);
  // Read off the units, as a table of one key per file.
  w.Key("by_file");
  w.BeginObject();
  m.units.ForEachFile([&](std::string_view file, size_t n) { Field(w, file, static_cast<int>(n)); });
  w.EndObject();
  Field(w, "files_with_units", m.files_with_units);
  w.EndObject();
}

void WriteReport(json::Writer& w, const Report& r) {
  w.BeginObject();
  Field(w, "target", r.target);
  Field(w, "generated_at", r.generated_at);
  w.Key("profile");
  WriteProfile(w, r.profile);
  w.Key("architecture");
  WriteArchitecture(w, r.architecture);
  w.Key("inventory");
  WriteInventory(w, r.inventory);
  w.Key("ledger");
  WriteLedger(w, r.ledger);
  w.Key("narrative");
  WriteNarrative(w, r.narrative);
  if (r.audit) {
    w.Key("audit");
    WriteAudit(w, *r.audit);
  }
  if (r.health) {
    w.Key("health");
    WriteHealth(w, *r.health);
  }
  if (r.code) {
    w.Key("code");
    WriteCode(w, *r.code);
  }
  w.EndObject();
}

}  // namespace

base::Result<std::string> JSON(const Report& r) {
  json::Writer w(true);
  WriteReport(w, r);
  return w.Take();
}

base::Status WriteJSON(const Report& r, const std::string& path) {
  base::FileWriter file(path, 0644);
  WriteJSONTo(r, file);
  return file.Close();
}

void WriteJSONTo(const Report& r, base::FileWriter& file) {
  json::Writer w(true, [&](std::string_view piece) { file.Write(piece); });
  WriteReport(w, r);
  w.Flush();
}

std::string Now(base::Env& env) {
  const base::CivilTime t = base::UtcNow(env);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", t.year, t.month, t.day, t.hour, t.minute);
}

}  // namespace korvo::report
