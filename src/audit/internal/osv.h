// Internals of the audit: the part of an OSV advisory record the audit reads, the decoding of
// service answers, version cleaning, the judgement rules (severity, link, fix version, version
// order) and the entry that takes its service addresses explicitly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"
#include "base/http.h"
#include "deps/deps.h"

namespace korvo::audit {

struct osvSeverity {
  std::string type;
  std::string score;  // a number or a CVSS vector
};

struct osvReference {
  std::string type;
  std::string url;
};

struct osvEvent {
  std::string introduced;
  std::string fixed;
};

struct osvRange {
  std::string type;
  std::vector<osvEvent> events;
};

struct osvPackage {
  std::string ecosystem;
  std::string name;
};

struct osvAffected {
  osvPackage package;
  std::vector<osvRange> ranges;
};

struct osvDatabaseSpecific {
  std::string severity;
};

struct osvVuln {
  std::string id;
  std::vector<std::string> aliases;
  std::string summary;
  std::vector<osvSeverity> severity;
  osvDatabaseSpecific database_specific;
  std::vector<osvReference> references;
  std::vector<osvAffected> affected;
};

// Service limits of one run.
inline constexpr size_t kBatchMaxBody = 8u << 20;   // 8 MiB
inline constexpr size_t kDetailMaxBody = 2u << 20;  // 2 MiB
inline constexpr size_t kBatchMaxQueries = 1000;    // queries per batch request
inline constexpr int kDetailBudget = 60;            // detail requests per run

// Where the audit talks to: the API base (batch and detail) and the web base (fallback links),
// both without a trailing slash.
struct Settings {
  std::string api_base;
  std::string web_base;
};

// settingsFromEnv reads KORVO_OSV_API and KORVO_OSV_WEB, defaulting to the public service.
Settings settingsFromEnv();

// runWith is Run with explicit addresses and a sender that must not be null (limits.request
// then only caps the last detail fetches to what is left of limits.details).
Result runWith(const deps::Inventory& inv, base::Doer& sender, const Settings& settings,
               const Limits& limits = Limits{});

// cleanVersion gives the version to query for a declared version or constraint, or empty when
// it cannot be resolved (latest, managed, ${property}, *, no numeric field).
std::string cleanVersion(std::string_view declared);

// escapeSegment percent-escapes id as one URL path segment: unreserved characters, sub-delims,
// ':' and '@' stay; every other byte becomes %XX (upper-case hex). An id of "." or ".." is
// escaped whole ("%2E", "%2E%2E"), so that the address still names it and not a folder above.
std::string escapeSegment(std::string_view id);

// decodeBatch reads the ids of each result of a batch answer, in answer order; nullopt when the
// body is not JSON of the expected shape.
std::optional<std::vector<std::vector<std::string>>> decodeBatch(std::string_view body);

// decodeVuln reads an advisory record; nullopt when the body is not JSON of the expected shape.
std::optional<osvVuln> decodeVuln(std::string_view body);

// severity gives the severity word of a record: database_specific first, then the CVSS band,
// else "unknown".
std::string severity(const osvVuln& v);

// cvssBand gives the band of the first entry whose score is above 0, or empty.
std::string cvssBand(const std::vector<osvSeverity>& entries);

// cvssScore reads a score text: a leading decimal number, else the base score of a CVSS v3.0,
// v3.1 or v2 vector; nullopt for anything else (CVSS v4.0 included) or a malformed vector.
std::optional<double> cvssScore(std::string_view score);
std::optional<double> cvss3Base(std::string_view vector);  // "CVSS:3.x/AV:.../A:."
std::optional<double> cvss2Base(std::string_view vector);  // "AV:.../A:." or "(AV:.../A:.)"

// source gives the link to show for an advisory: its first ADVISORY reference, else its first
// reference, else its page under web_base.
std::string source(const osvVuln& v, std::string_view id, std::string_view web_base);

// fixedFor gives the greatest fixed version the record names for package name (any letter
// case, any ecosystem, any range), or empty.
std::string fixedFor(const osvVuln& v, std::string_view name);

// versionLess orders dotted versions: numeric parts by value, other parts as text.
bool versionLess(std::string_view a, std::string_view b);

}  // namespace korvo::audit
