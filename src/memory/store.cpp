/*
 * Keeps the memory of watched systems on disk. It finds the memory directory, loads and saves
 * store.json through the internal encoder and decoder, and files each system under a key made from
 * the absolute, cleaned, lower-cased directory path, so relative or differently cased spellings of
 * one folder share an entry. Record ties these together: it makes the directory, takes store.lock,
 * reloads store.json, tracks or finds each entry's system, appends its snapshot and saves. It
 * returns each system's previous snapshot for Diff.
 */
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/text.h"
#include "memory/internal/store.h"
#include "memory/memory.h"

namespace korvo::memory {

namespace {

base::Error errnoError(const std::string& what, const std::string& path) {
  return base::Error(what + " " + path + ": " + std::strerror(errno));
}

std::string joinPath(const std::string& dir, const std::string& name) { return base::CleanPath(dir + "/" + name); }

// HOME wins when set and non-empty, else the password entry of the real user id; an empty result
// makes Dir fall back to a relative .korvo.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "";
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when s[i] does
// not start one.
size_t decodeRune(std::string_view s, size_t i, char32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return k < s.size() && b(k) >= lo && b(k) <= hi; };
  unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // Shortest forms only: C0 and C1 never lead, and the second-byte bounds below refuse overlong
  // forms after E0 and F0, surrogates after ED and values past U+10FFFF after F4. cont's size
  // check gives 0 for a sequence cut off by the end of s.
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    *cp = (char32_t{c} & 0x1F) << 6 | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2)) {
    *cp = (char32_t{c} & 0x0F) << 12 | char32_t(b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) &&
      cont(i + 3)) {
    *cp = (char32_t{c} & 0x07) << 18 | char32_t(b(i + 1) & 0x3F) << 12 | char32_t(b(i + 2) & 0x3F) << 6 |
          (b(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

// cp must be a valid scalar value, which lowerUTF8 checks before calling; e.g. U+00E9 gives C3 A9.
void encodeRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The locale whose case tables lower-case keys; null when the C library has none, and then
// only ASCII letters are lowered.
locale_t utf8Locale() {
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

namespace internal {

std::string lowerUTF8(std::string_view s) {
  locale_t loc = utf8Locale();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = decodeRune(s, i, &cp);
    // A byte that starts no well-formed sequence is copied alone and decoding resumes at the next
    // byte, so invalid UTF-8 passes through unchanged.
    if (n == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (loc != nullptr) {
      auto lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
      // The locale's answer is used only when it changes the code point and is a valid scalar
      // value; otherwise the original bytes are kept. E.g. É (C3 89) becomes é (C3 A9) when the
      // locale lowers it.
      if (lower != cp && lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) {
        encodeRune(out, lower);
        i += n;
        continue;
      }
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string absolute(std::string_view dir) {
  if (!dir.empty() && dir[0] == '/') return base::CleanPath(dir);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // A buffer that is too small gives ERANGE, so it doubles from 4096 until it passes 1 MiB; any
    // other failure, or that limit, leaves dir relative and only cleaned.
    if (errno != ERANGE || buf.size() > (1u << 20)) return base::CleanPath(dir);
    buf.resize(buf.size() * 2);
  }
  return base::CleanPath(std::string(buf.data()) + "/" + std::string(dir));
}

std::string key(std::string_view dir) { return lowerUTF8(absolute(dir)); }

base::Status makeDirs(const std::string& dir) {
  if (base::IsDir(dir)) return base::Status::Ok();
  // Each missing part from the top down, so every folder made here gets 0700.
  std::string part;
  size_t from = 0;
  // Walks each prefix ending before a slash, then dir itself: for "/a/b" the parts are ""
  // (skipped), "/a" and "/a/b".
  while (from <= dir.size()) {
    size_t slash = dir.find('/', from);
    if (slash == std::string::npos) slash = dir.size();
    part = dir.substr(0, slash);
    from = slash + 1;
    if (part.empty() || base::IsDir(part)) continue;
    // EEXIST is accepted only if a folder now stands there, one that appeared since the IsDir
    // check; a file of that name fails, naming the part.
    if (::mkdir(part.c_str(), 0700) != 0 && !(errno == EEXIST && base::IsDir(part))) {
      return errnoError("create the memory directory", part);
    }
  }
  if (!base::IsDir(dir)) return base::Error("create the memory directory " + dir + ": not a folder");
  return base::Status::Ok();
}

}  // namespace internal

base::Status MakeDir(const std::string& dir) { return internal::makeDirs(dir); }

std::string Dir() {
  if (const char* h = std::getenv("KORVO_HOME"); h != nullptr && *h != '\0') return h;
  std::string home = homeDir();
  if (home.empty()) return ".korvo";
  return joinPath(home, ".korvo");
}

base::Result<Store> Load(const std::string& dir) {
  if (base::Status st = internal::makeDirs(dir); !st.ok()) return st.error();
  Store s;
  s.path = joinPath(dir, "store.json");
  struct stat st {};
  // Only a missing file means an empty memory; any other stat failure, such as a denied
  // permission, is an error, so an unreadable store is never taken for an empty one.
  if (::stat(s.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return s;
    return base::Error("could not read " + s.path + ": " + std::strerror(errno));
  }
  // No limit on the history: a store is as large as the user let it grow.
  auto text = base::ReadFileMax(s.path, SIZE_MAX);
  if (!text.ok()) return base::Error::Wrap("could not read " + s.path, text.error());
  if (base::Status st = internal::decodeStore(*text, &s); !st.ok()) {
    return base::Error("could not read " + s.path + ": " + st.error().message() +
                       " (the file is left as it is; repair or move it away)");
  }
  return s;
}

base::Result<Store> Load() { return Load(Dir()); }

base::Status Save(const Store& s) { return base::WriteFileAtomic(s.path, internal::encodeStore(s), 0644); }

System& Track(Store& s, const std::string& name, const std::string& dir, std::time_t now) {
  // try_emplace inserts a default System only when the key is absent, so an existing entry comes
  // back untouched; the stored path keeps dir's letter case, while the key is lowered.
  auto [it, added] = s.systems.try_emplace(internal::key(dir));
  if (added) {
    it->second.name = name;
    it->second.path = internal::absolute(dir);
    it->second.added_at = Timestamp(now);
  }
  return it->second;
}

System* Find(Store& s, const std::string& dir) {
  auto it = s.systems.find(internal::key(dir));
  return it == s.systems.end() ? nullptr : &it->second;
}

const System* Find(const Store& s, const std::string& dir) {
  auto it = s.systems.find(internal::key(dir));
  return it == s.systems.end() ? nullptr : &it->second;
}

std::vector<const System*> All(const Store& s) {
  std::vector<const System*> out;
  out.reserve(s.systems.size());
  for (const auto& [k, sys] : s.systems) out.push_back(&sys);
  // stable_sort keeps the map's key order among equal names: two systems named api at /srv/api and
  // /tmp/api list /srv first.
  std::stable_sort(out.begin(), out.end(), [](const System* a, const System* b) { return a->name < b->name; });
  return out;
}

std::string Timestamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // tm_gmtoff is seconds east of UTC; dividing by 60 drops any seconds of the offset. E.g. 19800
  // gives 330 minutes, written +05:30.
  long off = tm.tm_gmtoff / 60;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 60, off % 60);
  return out + buf;
}

base::Result<Recorded> Record(const std::string& dir, const std::vector<Entry>& entries,
                              std::chrono::milliseconds wait) {
  if (base::Status st = internal::makeDirs(dir); !st.ok()) return st.error();
  // An advisory lock: the kernel lets it go when its holder dies, so a killed process never
  // leaves the memory locked.
  const std::string lock_path = joinPath(dir, "store.lock");
  auto lock = base::Env::Default().LockFile(lock_path, wait);
  if (!lock.ok()) {
    // Only a timeout is reworded into the busy message, and it keeps its kind so callers can tell
    // it apart; other lock errors pass through unchanged.
    if (lock.error().kind() != base::ErrorKind::kTimeout) return lock.error();
    return base::Error(base::ErrorKind::kTimeout, "the memory is busy: another korvo process held " + lock_path +
                                                      " for more than " + std::to_string(wait.count()) +
                                                      " ms; try again when it has finished");
  }
  // The store is reloaded under the lock rather than taken from the caller, so systems and
  // snapshots that another process saved meanwhile are kept.
  auto loaded = Load(dir);
  if (!loaded.ok()) return loaded.error();
  Recorded rec;
  rec.store = std::move(loaded).value();
  rec.outcomes.reserve(entries.size());
  // Entries apply in order to one store: two entries for one directory both append, and the second
  // sees the first's snapshot as previous.
  for (const Entry& e : entries) {
    System* sys = nullptr;
    if (e.watch) {
      sys = &Track(rec.store, e.watch->name, e.dir);
      sys->excludes = e.watch->excludes;
    } else {
      sys = Find(rec.store, e.dir);
    }
    Outcome& o = rec.outcomes.emplace_back();
    if (sys == nullptr) continue;
    if (!sys->snapshots.empty()) o.previous = sys->snapshots.back();
    sys->snapshots.push_back(e.snapshot);
    o.appended = true;
  }
  // A failed save goes into saved rather than the result, so the caller still gets the outcomes
  // and the store it tried to write.
  rec.saved = Save(rec.store);
  return rec;
}

base::Result<Recorded> Record(const std::vector<Entry>& entries) { return Record(Dir(), entries); }

}  // namespace korvo::memory
