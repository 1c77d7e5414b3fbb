// store.json: its exact bytes, what a damaged file does, the memory directory, keys, tracking.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "memory/internal/store.h"
#include "memory/memory.h"
#include "testutil.h"

namespace korvo::memory {
using korvo::testing::Mode;

namespace {

using testing::ReadAll;
using testing::TempTree;

// EnvGuard sets (or, with nullptr, unsets) one environment variable for a test.
class EnvGuard {
 public:
  // The old value is captured before any change, so the destructor can restore it, or unset the
  // variable if it was absent.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Counts entries directly in dir whose name contains ".tmp"; the tests use it to check that no
// save leaves a temporary file behind.
int TempFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
  }
  return n;
}

// The first system's key is the lower-case form of its path, as Track would make it; the second
// has a non-ASCII key and a name with <, & and >, to test escaping in the saved file.
Store Sample(const std::string& path) {
  Store s;
  s.path = path;
  // Fields follow the order they take in the file: at, health, grade, files, endpoints, deps,
  // notes, debt, vulns, vuln_critical, vuln_high, vuln_ids, audited.
  Snapshot a{"2024-05-01T17:03:22+03:00", 81, "B", 120, 4, 17, 6, 3, 2, 1, 0, {"GHSA-1", "GHSA-1"}, true};
  Snapshot b{"2024-05-02T09:00:00+03:00", 64, "D", 121, 5, 17, 9, 5, 0, 0, 0, {}, false};
  s.systems["/srv/apps/shop"] = System{"shop", "/srv/Apps/Shop", "2024-05-01T17:03:22+03:00", "tools,legacy", {a, b}};
  s.systems["/srv/\xC3\xBC"] = System{"<\xC3\x9C & co>", "/srv/\xC3\x9C", "2024-05-02T08:00:00Z", "", {}};
  return s;
}

const char* const kSampleFile = R"({
  "systems": {
    "/srv/apps/shop": {
      "name": "shop",
      "path": "/srv/Apps/Shop",
      "added_at": "2024-05-01T17:03:22+03:00",
      "excludes": "tools,legacy",
      "snapshots": [
        {
          "at": "2024-05-01T17:03:22+03:00",
          "health": 81,
          "grade": "B",
          "files": 120,
          "endpoints": 4,
          "deps": 17,
          "notes": 6,
          "debt": 3,
          "vulns": 2,
          "vuln_critical": 1,
          "vuln_high": 0,
          "vuln_ids": [
            "GHSA-1",
            "GHSA-1"
          ],
          "audited": true
        },
        {
          "at": "2024-05-02T09:00:00+03:00",
          "health": 64,
          "grade": "D",
          "files": 121,
          "endpoints": 5,
          "deps": 17,
          "notes": 9,
          "debt": 5,
          "vulns": 0,
          "vuln_critical": 0,
          "vuln_high": 0,
          "vuln_ids": null,
          "audited": false
        }
      ]
    },
    "/srv/ü": {
      "name": "\u003cÜ \u0026 co\u003e",
      "path": "/srv/Ü",
      "added_at": "2024-05-02T08:00:00Z",
      "snapshots": []
    }
  }
})";

TEST(Store, SavedBytesAndRoundTrip) {
  TempTree t;
  std::string dir = t.Path("home");
  // Loading from a folder with no store gives an empty store whose path is store.json in that
  // folder.
  auto fresh = Load(dir);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_TRUE(fresh->systems.empty());
  EXPECT_EQ(fresh->path, dir + "/store.json");

  Store s = Sample(fresh->path);
  ASSERT_TRUE(Save(s).ok());
  EXPECT_EQ(ReadAll(s.path), kSampleFile);
  // The file is 0644 and the folder Load created is 0700.
  EXPECT_EQ(Mode(s.path), 0644u);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(TempFiles(dir), 0);

  auto back = Load(dir);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Loading the saved file gives back equal systems, so a null vuln_ids and a missing excludes
  // read back as empty, and saving again reproduces the same bytes.
  EXPECT_EQ(back->systems, s.systems);
  ASSERT_TRUE(Save(*back).ok());
  EXPECT_EQ(ReadAll(s.path), kSampleFile);
}

TEST(Store, FreshMemorySavedOnce) {
  TempTree t;
  auto s = Load(t.Path("m"));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Save(*s).ok());
  // An empty systems map is written as {} on one line, not as an opened block.
  EXPECT_EQ(ReadAll(t.Path("m/store.json")), "{\n  \"systems\": {}\n}");
  EXPECT_EQ(TempFiles(t.Path("m")), 0);
}

TEST(Store, DecodeTable) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string want;  // with ok: the decoded store as view gives it; else a part of the error
  };
  // A short view of what was decoded: per system its name, path and snapshots' health.
  auto view = [](const Store& s) {
    // Besides name and path it shows excludes, and for each snapshot its grade, an a when audited,
    // and how many vuln ids it holds.
    std::string out;
    for (const auto& [k, sys] : s.systems) {
      out += k + "=" + sys.name + "|" + sys.path + "|" + sys.excludes + "[";
      for (const auto& sn : sys.snapshots) {
        out += std::to_string(sn.health) + ":" + sn.grade + (sn.audited ? "a" : "") + ":" + std::to_string(sn.vuln_ids.size()) + ",";
      }
      out += "];";
    }
    return out;
  };
  // Decoding accepts unknown members, null for a known member or a whole snapshot (read as empty
  // or zero), repeated members (the last wins) and nesting 100000 deep; a null system is an error.
  // Whole numbers must be plain integers from -2147483648 to 2147483647; a fraction, an exponent,
  // a leading zero or text is rejected. Some errors give a byte offset: "{} {}" fails at byte 3,
  // where the second object starts.
  const Case cases[] = {
      {"empty object", "{}", true, ""},
      {"systems null", R"({"systems":null})", true, ""},
      {"byte-order mark and white space", "\xEF\xBB\xBF \r\n\t{ \"systems\" : { } } \n", true, ""},
      {"unknown members at every level",
       R"({"v":[1,{"a":[true,false,null,-0.5e+3]}],"systems":{"k":{"x":{"y":[[]]},"name":"n","snapshots":[{"health":7,"zz":"q","grade":"A"}]}},"w":"t"})",
       true, "k=n||[7:A:0,];"},
      {"nulls stand for empty values",
       R"({"systems":{"k":{"name":null,"path":"/p","excludes":null,"snapshots":[null,{"health":null,"vuln_ids":[null,"X"],"audited":null}]}}})",
       true, "k=|/p|[0::0,0::2,];"},
      {"escapes and surrogate pairs", R"({"systems":{"k":{"name":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0041"}}})", true,
       "k=a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80" "A||[];"},
      {"the last of repeated members counts", R"({"systems":{"k":{"name":"a","name":"b","snapshots":[{}],"snapshots":[]}}})", true,
       "k=b||[];"},
      {"negative and extreme whole numbers", R"({"systems":{"k":{"snapshots":[{"health":-2147483648},{"health":2147483647}]}}})",
       true, "k=||[-2147483648::0,2147483647::0,];"},
      {"deep unknown nesting", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true, ""},
      {"empty file", "", false, "not a JSON object at byte 0"},
      {"a list", "[]", false, "not a JSON object"},
      {"cut short", R"({"systems":{"k":{"name":"a")", false, "expected ',' or '}'"},
      {"text after the end", "{} {}", false, "unexpected text after the end at byte 3"},
      {"systems of the wrong kind", R"({"systems":[]})", false, "\"systems\" is not an object"},
      {"a null system", R"({"systems":{"k":null}})", false, "a system is not an object"},
      {"health as text", R"({"systems":{"k":{"snapshots":[{"health":"80"}]}}})", false, "\"health\" is not a whole number"},
      {"health with a fraction", R"({"systems":{"k":{"snapshots":[{"health":80.0}]}}})", false, "\"health\" is not a whole number"},
      {"health too large", R"({"systems":{"k":{"snapshots":[{"health":2147483648}]}}})", false, "\"health\" is out of range"},
      {"leading zero", R"({"systems":{"k":{"snapshots":[{"files":012}]}}})", false, "\"files\" is not a whole number"},
      {"exponent", R"({"systems":{"k":{"snapshots":[{"deps":1e2}]}}})", false, "\"deps\" is not a whole number"},
      {"far too large", R"({"systems":{"k":{"snapshots":[{"notes":-99999999999999999999999}]}}})", false, "\"notes\" is out of range"},
      {"audited as number", R"({"systems":{"k":{"snapshots":[{"audited":1}]}}})", false, "\"audited\" is not true or false"},
      {"lone high surrogate", R"({"systems":{"k":{"name":"\ud83d"}}})", false, "lone high surrogate"},
      {"lone low surrogate", R"({"systems":{"k":{"name":"\ude00x"}}})", false, "lone low surrogate"},
      {"bytes that are not UTF-8", "{\"systems\":{\"k\":{\"name\":\"\xFF\"}}}", false, "not UTF-8"},
      {"control character in a text", "{\"systems\":{\"k\":{\"name\":\"a\nb\"}}}", false, "control character"},
      {"bad escape", R"({"systems":{"k":{"name":"\x41"}}})", false, "bad escape"},
      {"single quotes", "{'systems':{}}", false, "expected a member name"},
      {"trailing comma", R"({"systems":{},})", false, "expected a member name"},
      {"bad literal in unknown member", R"({"x":nul})", false, "expected a value"},
      {"bad number in unknown member", R"({"x":1.})", false, "bad number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    // The store is decoded straight from text, without reading a file.
    base::Status st = internal::decodeStore(c.text, &s);
    ASSERT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().message());
    if (c.ok) {
      EXPECT_EQ(view(s), c.want);
      // Nothing is accepted that is not JSON.
      EXPECT_TRUE(nlohmann::json::accept(c.text));
    } else {
      EXPECT_NE(st.error().message().find(c.want), std::string::npos) << st.error().message();
    }
  }
}

TEST(Store, DamagedFileIsNeverReplaced) {
  TempTree t;
  std::string dir = t.Mkdir("m");
  const std::string damaged = "{\n  \"systems\": {\n    \"/srv/shop\": {\n      \"name\": \"sh";
  t.Write("m/store.json", damaged);
  auto s = Load(dir);
  ASSERT_FALSE(s.ok());
  // The message must begin with "could not read", the file's path and a colon; rfind from 0 tests
  // that prefix.
  EXPECT_EQ(s.error().message().rfind("could not read " + dir + "/store.json: ", 0), 0u) << s.error().message();

  // Record on the same folder also fails to read and must leave the damaged bytes as they were
  // rather than write a fresh store.
  Entry e{t.Mkdir("shop"), Snapshot{}, Watch{"shop", ""}};
  auto rec = Record(dir, {e});
  ASSERT_FALSE(rec.ok());
  EXPECT_NE(rec.error().message().find("could not read"), std::string::npos);
  EXPECT_EQ(ReadAll(dir + "/store.json"), damaged);

  // A store.json that is a folder, or a pipe (which must not block the load), cannot be read
  // either.
  t.Mkdir("o/store.json");
  EXPECT_FALSE(Load(t.Path("o")).ok());
  t.Mkdir("p");
  // The pipe must be created, or the load below would test a missing file instead.
  ASSERT_EQ(::mkfifo(t.Path("p/store.json").c_str(), 0644), 0);
  EXPECT_FALSE(Load(t.Path("p")).ok());
}

TEST(Store, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  TempTree t;
  std::string dir = t.Mkdir("m");
  // The store's path is a folder holding a file: the rename over it fails.
  t.Write("m/store.json/keep", "x");
  Store s = Sample(dir + "/store.json");
  // A store.json that is a non-empty folder makes the final rename fail; the folder's content must
  // survive and no temporary file remain.
  EXPECT_FALSE(Save(s).ok());
  EXPECT_EQ(ReadAll(dir + "/store.json/keep"), "x");
  EXPECT_EQ(TempFiles(dir), 0);
  // A folder that is not there: nothing is written anywhere.
  s.path = t.Path("gone/store.json");
  // Unlike Load, Save does not create a missing folder: it fails and leaves nothing on disk.
  EXPECT_FALSE(Save(s).ok());
  EXPECT_FALSE(std::filesystem::exists(t.Path("gone")));
}

TEST(Store, MemoryDirectory) {
  TempTree t;
  {
    EnvGuard home("KORVO_HOME", "rel/dir/");
    EXPECT_EQ(Dir(), "rel/dir/");  // unchanged
  }
  {
    EnvGuard empty("KORVO_HOME", "");
    EnvGuard home("HOME", "/home/u/");
    // An empty KORVO_HOME counts as unset; the folder is .korvo under HOME, with HOME's trailing
    // slash not doubled.
    EXPECT_EQ(Dir(), "/home/u/.korvo");
  }
  // A relative KORVO_HOME is created against the current directory, every new folder 0700.
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(t.Path());
  {
    EnvGuard home("KORVO_HOME", "a/b");
    auto s = Load();
    // The working directory is restored before any assertion, since a failed ASSERT returns from
    // the test and would leave every later test in the temporary tree.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // The store path stays relative, as KORVO_HOME gave it.
    EXPECT_EQ(s->path, "a/b/store.json");
  }
  EXPECT_EQ(Mode(t.Path("a")), 0700u);
  EXPECT_EQ(Mode(t.Path("a/b")), 0700u);
  // A file in the way is the one error of a load.
  t.Write("f", "");
  // f is a file, so the folder f/m cannot be made; the error names that step.
  auto bad = Load(t.Path("f/m"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("create the memory directory"), std::string::npos) << bad.error().message();
}

// key lower-cases letters of any UTF-8 length, drops a trailing slash, merges repeated slashes,
// resolves . and .., keeps the root as /, keeps bytes that are not UTF-8 while lowering the
// letters around them, and makes a relative path absolute against the working directory.
TEST(Key, Normalisation) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"/Work/Shop/", "/work/shop"},
      {"//work/./x/../Shop", "/work/shop"},
      {"/", "/"},
      {"/srv/\xC3\x9C\xC3\x84", "/srv/\xC3\xBC\xC3\xA4"},                      // Ü Ä
      {"/\xCE\xA3\xCE\x91", "/\xCF\x83\xCE\xB1"},                                // Σ Α
      {"/\xD0\x9C\xD0\xBE\xD1\x81", "/\xD0\xBC\xD0\xBE\xD1\x81"},                // Мос
      {"/\xEF\xBC\xA1", "/\xEF\xBD\x81"},                                        // fullwidth A
      {"/\xF0\x90\x90\x80", "/\xF0\x90\x90\xA8"},                                // Deseret, four bytes
      {"/\xD8\xB4\xD8\xB1\xD9\x83\xD8\xA9", "/\xD8\xB4\xD8\xB1\xD9\x83\xD8\xA9"},  // Arabic has no case
      {"/A\xFF\xC3Z", "/a\xFF\xC3z"},                                            // stray bytes kept
      {"Rel/Dir", internal::lowerUTF8(cwd) + "/rel/dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::key(c.in), c.want) << c.in;
}

TEST(Track, SameDirectoryIsOneSystem) {
  Store s;
  // Track maps a path in any case or with a trailing slash to the same normalised key; the second
  // call returns the same System, and its own name, path and time are ignored, so the first ones
  // stay.
  System& first = Track(s, "Shop", "/Apps/Shop", 1714572202);
  first.snapshots.push_back(Snapshot{});
  System& again = Track(s, "shop", "/apps/shop/", 1800000000);
  again.snapshots.push_back(Snapshot{});
  ASSERT_EQ(s.systems.size(), 1u);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(again.name, "Shop");
  EXPECT_EQ(again.path, "/Apps/Shop");
  // added_at holds the Timestamp text of the time given at the first Track.
  EXPECT_EQ(again.added_at, Timestamp(1714572202));
  EXPECT_EQ(again.snapshots.size(), 2u);
  EXPECT_EQ(s.systems.begin()->first, "/apps/shop");
  // Find normalises its argument the same way, and gives nullptr for an untracked path.
  EXPECT_EQ(Find(s, "/APPS/shop"), &first);
  EXPECT_EQ(Find(s, "/apps/other"), nullptr);
}

// All orders by the name's raw bytes, not by key or insertion: upper-case letters come before
// lower-case ones, and bytes at or above 0x80 after both.
TEST(All, OrderedByNameBytes) {
  Store s;
  Track(s, "beta", "/1");
  Track(s, "alpha", "/2");
  Track(s, "Alpha", "/3");
  Track(s, "\xD8\xA8", "/4");
  std::vector<std::string> names;
  for (const System* sys : All(s)) names.push_back(sys->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "\xD8\xA8"}));
}

}  // namespace
}  // namespace korvo::memory
