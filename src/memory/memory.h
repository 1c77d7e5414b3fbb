// The memory of watched systems: one snapshot of headline numbers per watched scan, kept in
// store.json in the memory directory, and the alerts that compare two snapshots.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvo::memory {

// The headline numbers of one scan. Every field is written on every save.
struct Snapshot {
  std::string at;     // when the snapshot was made: RFC 3339, local time, whole seconds, offset
  int health = 0;     // the health result's overall score
  std::string grade;  // the health result's grade
  int files = 0;      // the profile's file count
  int endpoints = 0;
  int deps = 0;
  int notes = 0;
  int debt = 0;           // notes of kind BUG, FIXME and HACK
  int vulns = 0;          // audit findings; 0 when not audited
  int vuln_critical = 0;  // findings of severity "critical"; 0 when not audited
  int vuln_high = 0;      // findings of severity "high"; 0 when not audited
  std::vector<std::string> vuln_ids;  // every finding's id in findings order, repeats kept
  bool audited = false;   // the audit ran and the service answered
};

// One watched system. Name, path and added_at keep the values of the first time it was tracked.
struct System {
  std::string name;      // last element of the directory path as first tracked
  std::string path;      // absolute directory path
  std::string added_at;  // RFC 3339, local time, whole seconds, offset
  std::string excludes;  // comma-separated folder names the last watch scan skipped
  std::vector<Snapshot> snapshots;  // oldest first
};

// Alert levels, most severe first.
enum class Level { kSerious, kWarning, kInfo };

// LevelWord gives "serious", "warning" or "info"; LevelSymbol gives "‼", "⚠" or "•".
const char* LevelWord(Level level);
const char* LevelSymbol(Level level);

// One change worth telling the user, in English and Arabic.
struct Alert {
  std::string system;  // the name given to Diff
  Level level = Level::kInfo;
  std::string en;
  std::string ar;
};

// Diff compares the previous snapshot of a system with the new one and gives the alerts in rule
// order (health, vulnerabilities, debt, surface), at most four. Either snapshot absent (null),
// or one audited and the other not: no alerts. Pure.
std::vector<Alert> Diff(const std::string& system, const Snapshot* prev, const Snapshot* next);

}  // namespace korvo::memory
