// The common walk every engine reads a tree with, and the process-wide exclude set.
//
// The exclude set is not locked: change it only while no scan runs (the console changes it
// inside its scan lock).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/file.h"
#include "base/result.h"

namespace korvo::walk {

// SetExcludes adds the comma-separated folder names of list, lower-cased and trimmed; empty
// pieces are ignored. It adds; it never clears.
void SetExcludes(std::string_view list);
// Reset empties the exclude set.
void Reset();
// Excluded tells whether the lower-cased directory name is in the exclude set.
bool Excluded(std::string_view name);

// Which directories an engine never enters (besides the exclude set and ".ostrel*").
enum class SkipRules {
  kEngine,   // sixteen names and ".tevra*": architecture, dependencies, code, notes
  kProfile,  // the first ten names only; ".tevra*" folders are entered
};

// True when a directory of this name is never entered under these rules (exclude set included).
bool SkipDir(std::string_view name, SkipRules rules);

struct Entry {
  const std::string& path;  // root joined with the entry's relative path (may pass the system's path limit)
  std::string_view rel;     // relative to the root with forward slashes ("." for the root)
  std::string_view name;    // the entry's own name
  // The open folder that holds the entry (dir->OpenFile(name) opens it), valid during the call
  // only; null only for a root that is not a folder. Confined to the root (base::Dir::Confine):
  // a link is opened only when it leads to a regular file inside the walked folder.
  base::Dir* dir = nullptr;
  base::FileType type = base::FileType::kRegular;  // the entry itself: kSymlink for a link
};

// Walk visits root depth-first, each directory's entries in ascending byte order of names.
// on_dir is called for every directory that is entered (the root included, before its
// entries); on_file for every other entry (symbolic links are files and never followed).
// Unreadable entries and directories are passed over silently. A root that is a symbolic link
// to a directory is walked as that directory; a missing root visits nothing. Folders are read
// through env, each opened inside an open ancestor, so no depth of tree loses a file.
void Walk(const std::string& root, SkipRules rules, const std::function<void(const Entry&)>& on_file,
          const std::function<void(const Entry&)>& on_dir = nullptr, base::Env& env = base::Env::Default());

// ReadMax gives an entry's whole text when it is a regular file of at most max bytes (kTooLarge
// past it). It is opened in its folder (e.dir): a link is read only when it leads to a file
// inside the walked folder, and a FIFO, a device or a link elsewhere is refused without being
// opened. Call it from on_file. Blocks on the disk only.
base::Result<std::string> ReadMax(const Entry& e, size_t max);
// ReadLines reads an entry whole as lines (base::ReadLinesInto's rules) under the same rules.
base::Status ReadLines(const Entry& e, base::Lines& out);
// Open opens an entry for reading under the same rules.
base::Result<std::unique_ptr<base::ReadableFile>> Open(const Entry& e);

}  // namespace korvo::walk
