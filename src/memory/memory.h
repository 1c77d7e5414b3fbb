// The memory of watched systems: one snapshot of headline numbers per watched scan, kept in
// store.json in the memory directory, and the alerts that compare two snapshots.
#pragma once

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "reportgen/report.h"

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

  bool operator==(const Snapshot&) const = default;
};

// One watched system. Name, path and added_at keep the values of the first time it was tracked.
struct System {
  std::string name;      // last element of the directory path as first tracked
  std::string path;      // absolute directory path
  std::string added_at;  // RFC 3339, local time, whole seconds, offset
  std::string excludes;  // comma-separated folder names the last watch scan skipped
  std::vector<Snapshot> snapshots;  // oldest first

  bool operator==(const System&) const = default;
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

// --- The store ---

// The whole memory as store.json holds it. A command or a job owns it for its own length;
// Track and Find give references into systems that stay valid while the store lives.
struct Store {
  std::map<std::string, System> systems;  // under each directory's key, written in key order
  std::string path;                       // the full path of store.json, set by Load
};

// Dir gives the memory directory: KORVO_HOME as it is when set and non-empty, else ".korvo" in
// the user's home directory, else ".korvo" relative to the current directory.
std::string Dir();

// MakeDir creates the memory directory dir and its missing parents with mode 0700 (it holds
// settings with credentials); an existing folder is left as it is. Fails when dir cannot be
// made or a part of it is no folder.
base::Status MakeDir(const std::string& dir);

// Load reads dir/store.json, creating dir and its parents (mode 0700) when missing. No file
// gives an empty memory. Fails when dir cannot be created, or when store.json exists but cannot
// be read or decoded: that file is then left alone, never replaced by an empty memory.
// Plain file access, no lock: a reader beside a recording process sees the old or new file.
base::Result<Store> Load(const std::string& dir);
base::Result<Store> Load();  // Load(Dir())

// Save writes the store to its path durably: a temporary file beside it, synced, renamed over
// store.json (mode 0644), then the folder synced. When writing or renaming fails, store.json
// keeps its previous content and the temporary file is removed; when only the folder sync
// fails, store.json holds the new content but may not survive a power loss. Takes no lock:
// with another process recording, the last save wins; use Record to append.
base::Status Save(const Store& s);

// Track gives the system stored under the key of dir, or stores a new one named name with the
// absolute form of dir, added at now, no excludes and no snapshots. An existing system keeps
// its name, path and added_at whatever name is passed.
System& Track(Store& s, const std::string& name, const std::string& dir, std::time_t now = std::time(nullptr));

// Find gives the system stored under the key of dir, or nullptr.
System* Find(Store& s, const std::string& dir);
const System* Find(const Store& s, const std::string& dir);

// All gives every system ordered by name (ascending bytes), equal names in key order.
std::vector<const System*> All(const Store& s);

// snapshotFromReport gives the headline numbers of a report, made at now. Vulnerability counts
// and ids come only from an audit that reached the service; otherwise they are 0 and audited
// is false.
Snapshot snapshotFromReport(const reportgen::Report& r, std::time_t now = std::time(nullptr));

// Timestamp gives t as RFC 3339 in the local zone, whole seconds, with the offset ("Z" when the
// offset is zero), as every time in the store is written.
std::string Timestamp(std::time_t t);

// --- Recording scans ---

// A watch: the system is tracked under this name (created when absent) and its excludes set.
struct Watch {
  std::string name;
  std::string excludes;  // replaces the stored list, also when empty
};

// One scan to record. The scan and its snapshot are made before recording, outside the lock.
struct Entry {
  std::string dir;     // the scanned directory; the system is the one stored under its key
  Snapshot snapshot;   // the new snapshot
  std::optional<Watch> watch;  // unset for a re-analysis: a system no longer stored gets nothing
};

// What recording one entry found, for Diff.
struct Outcome {
  std::optional<Snapshot> previous;  // the system's last snapshot as the freshly read store had it
  bool appended = false;             // false when no system was stored under the key
};

struct Recorded {
  Store store;                    // the store after recording, as saved (or as it failed to be)
  std::vector<Outcome> outcomes;  // one per entry, in entry order
  base::Status saved;             // the result of the save (see Save)
};

// How long Record waits for another process's recording to finish.
inline constexpr std::chrono::milliseconds kLockWait{5000};

// Record appends the snapshots of entries to the memory in dir, as one step among processes:
// under an exclusive lock on dir/store.lock it reads store.json afresh, tracks the watched
// systems, appends each snapshot, saves, and unlocks, so a process recording at the same time
// (or a system it tracked meanwhile) is never lost. Fails, changing nothing, when the memory
// cannot be loaded or the lock is not had within wait; a failed save is in saved. Blocks at
// most wait on the lock plus the file work; call it after the scans, never around them.
base::Result<Recorded> Record(const std::string& dir, const std::vector<Entry>& entries,
                              std::chrono::milliseconds wait = kLockWait);
base::Result<Recorded> Record(const std::vector<Entry>& entries);  // Record(Dir(), entries)

}  // namespace korvo::memory
