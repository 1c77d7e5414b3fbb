// The Report record: the evidence of one scan, and its evidence-file form. A library of its own
// so that everything that keeps or reads reports links it without the page renderer.
#pragma once

#include <optional>
#include <string>

#include "audit/audit.h"
#include "base/env.h"
#include "base/file.h"
#include "base/result.h"
#include "code/code.h"
#include "deps/deps.h"
#include "health/health.h"
#include "logic/logic.h"
#include "notes/notes.h"
#include "profile/profile.h"

namespace korvo::report {

// The executive summary a language model wrote; all empty when none did.
struct Narrative {
  std::string model;
  std::string summary_en;
  std::string summary_ar;
};

struct Report {
  std::string target;        // display name of the system
  std::string generated_at;  // Now() at the scan
  profile::Profile profile;
  logic::Architecture architecture;
  deps::Inventory inventory;
  notes::Ledger ledger;
  Narrative narrative;
  std::optional<audit::Result> audit;   // only when the audit was asked for
  std::optional<health::Result> health;
  std::optional<code::Map> code;
};

// JSON gives the evidence file's bytes: two-space indentation, keys in record order, tables
// in ascending key order, null for the lists no engine filled, no final line break.
base::Result<std::string> JSON(const Report& r);
// WriteJSON writes the same bytes to path (mode 0644), streamed: the text is never held whole.
base::Status WriteJSON(const Report& r, const std::string& path);
// WriteJSONTo writes them to file and leaves it open: the caller's Close puts it in place (and
// reports any failure), or dropping it leaves its path untouched.
void WriteJSONTo(const Report& r, base::FileWriter& file);

// Now gives the current UTC time as "YYYY-MM-DD HH:MM UTC".
std::string Now(base::Env& env = base::Env::Default());

}  // namespace korvo::report
