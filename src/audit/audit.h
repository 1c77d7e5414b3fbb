// The vulnerability audit: declared dependency versions checked against the OSV database,
// graded, with fix versions and an upgrade plan. Only ecosystem, package name and version ever
// leave the machine.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/http.h"
#include "deps/deps.h"

namespace korvo::audit {

struct Finding {
  std::string package;    // as declared in the inventory
  std::string version;    // as declared (a range stays a range)
  std::string ecosystem;  // the inventory's word (pip, not PyPI)
  std::string id;         // the advisory identifier
  std::string cve;        // first alias beginning with "CVE-", else empty
  std::string severity;   // critical, high, medium, low or unknown
  std::string summary;
  std::string source;     // link to the advisory
  std::string manifest;
  std::string fixed_in;   // empty when the record names no fix
};

struct Result {
  bool ran = false;
  bool reachable = false;
  int checked = 0;
  std::vector<Finding> findings;
  std::string note;
};

struct Upgrade {
  std::string package;
  std::string ecosystem;
  std::string current;
  std::string recommend;
  int clears = 0;
  std::string worst;  // empty when no finding of the row ranks above 0
  std::string manifest;
};

// The time limits of one audit.
struct Limits {
  std::chrono::milliseconds request{25000};  // each request, when the audit makes its own sender
  std::chrono::milliseconds details{60000};  // all the advisory detail fetches of one run together
};

// Run audits inv against the OSV API (KORVO_OSV_API, default the public service). sender may
// be null: a libcurl sender with limits.request per request is used. The detail fetches share
// limits.details: once it is spent, the advisories left are treated as if their fetch had
// failed, so a run takes at most the batch's limit, limits.details and one request's limit.
// Redirects are followed only to the same scheme, host and port. Blocks on the network; never
// fails: an unreachable service gives Reachable false with a note.
Result Run(const deps::Inventory& inv, base::Doer* sender, const Limits& limits = Limits{});

// WebBase gives the OSV web site's base address for advisory links: KORVO_OSV_WEB, default
// https://osv.dev, without trailing slashes.
std::string WebBase();

// UpgradePlan gives one row per vulnerable package version with a fix, most urgent first.
std::vector<Upgrade> UpgradePlan(const Result& r);

}  // namespace korvo::audit
