#include "notes/notes.h"
// PLACEHOLDER until the notes ledger lands.
namespace korvo::notes {
base::Result<Ledger> Scan(const std::string&) { return Ledger{}; }
std::string kindSummary(const Ledger&) { return "none"; }
}  // namespace korvo::notes
