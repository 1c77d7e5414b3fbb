#include "base/env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "faultenv.h"
#include "testutil.h"

using namespace korvo::base;
using korvo::testing::FaultEnv;
using korvo::testing::ReadAll;
using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gone tells whether the process pid has ended (a zombie nobody collected counts as ended).
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace

// The atomic write fails at each of its calls in turn (with writes cut short, so the write loop
// takes several turns): the target always holds the old or the new content, an error is always
// reported, and no temporary file is left beside it.
TEST(WriteFileAtomic, FailureAtEveryStepLeavesOldOrNewAndNoTemporary) {
  TempTree t;
  const std::string path = t.Path("store.json");
  const std::string old_text = "{\"old\": true}", new_text = "{\"new\": \"a longer text than before\"}";
  FaultEnv probe;
  probe.max_write = 7;
  ASSERT_TRUE(WriteFileAtomic(path, new_text, 0600, probe).ok());
  ASSERT_EQ(ReadAll(path), new_text);
  const std::vector<std::string> steps = probe.calls;
  EXPECT_GE(std::count(steps.begin(), steps.end(), "write"), 5);
  EXPECT_THAT(std::vector<std::string>(steps.end() - 4, steps.end()), ElementsAre("sync", "close", "rename", "sync folder"));

  for (bool crash : {false, true}) {
    for (size_t n = 1; n <= steps.size(); ++n) {
      const std::string& step = steps[n - 1];
      SCOPED_TRACE(step + " #" + std::to_string(n) + (crash ? " (stopped there)" : ""));
      for (const auto& name : Names(t.Path())) fs::remove(t.Path(name));  // what a stopped run left
      t.Write("store.json", old_text);
      ::chmod(path.c_str(), 0644);
      FaultEnv env;
      env.max_write = 7;
      env.fail_at = static_cast<int>(n);
      env.stop_at_fault = crash;
      Status st = WriteFileAtomic(path, new_text, 0600, env);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().kind(), ErrorKind::kIO);
      std::string got = ReadAll(path);
      struct stat info {};
      ::stat(path.c_str(), &info);
      if (step == "sync folder") {
        EXPECT_EQ(got, new_text);  // renamed: only its durability is in doubt
        EXPECT_EQ(info.st_mode & 0777, 0600u);
      } else {
        EXPECT_EQ(got, old_text);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
      }
      // A process stopped mid-way cannot remove its temporary file; one that sees the failure does.
      if (!crash || step == "random" || step == "new file" || step == "sync folder") {
        EXPECT_THAT(Names(t.Path()), ElementsAre("store.json"));
      }
    }
  }
}

TEST(WriteFileAtomic, ShortWritesStillWriteEverything) {
  TempTree t;
  FaultEnv env;
  env.max_write = 1;
  std::string text(1000, 'x');
  text += "end";
  ASSERT_TRUE(WriteFile(t.Path("a"), text, 0644, env).ok());
  EXPECT_EQ(ReadAll(t.Path("a")), text);
  ASSERT_TRUE(WriteFileAtomic(t.Path("b"), text, 0644, env).ok());
  EXPECT_EQ(ReadAll(t.Path("b")), text);
  FileWriter w(t.Path("c"), 0644, env);
  w.Write(text);
  w.Write("!");
  ASSERT_TRUE(w.Close().ok());
  EXPECT_EQ(ReadAll(t.Path("c")), text + "!");
}

// Callers tell failures apart by kind, never by text.
TEST(ErrorKinds, FromTheFileHelpers) {
  TempTree t;
  t.Write("ten", std::string(10, 'a'));
  t.Mkdir("folder");
  std::string fifo = t.Path("pipe.js");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    size_t max;
    ErrorKind want;
  } cases[] = {
      {t.Path("missing"), 100, ErrorKind::kNotFound},
      {t.Path("missing/below"), 100, ErrorKind::kNotFound},
      {t.Path("ten"), 9, ErrorKind::kTooLarge},
      {t.Path("folder"), 100, ErrorKind::kInvalid},
      {fifo, 100, ErrorKind::kInvalid},
  };
  for (const auto& c : cases) {
    auto r = ReadFileMax(c.path, c.max);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind(), c.want) << r.error().message();
  }
  auto exists = Env::Default().NewWritableFile(t.Path("ten"), 0644, true);
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().kind(), ErrorKind::kExists);
  EXPECT_EQ(ReadAll(t.Path("ten")), std::string(10, 'a'));  // an exclusive create touches nothing
}

// Writing the report to a device (-o /dev/null) must not change the device's permission bits.
TEST(WriteFile, DeviceKeepsItsMode) {
  TempTree t;
  std::string dev = t.Path("null");
  if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes here";
  ::chmod(dev.c_str(), 0666);
  ASSERT_TRUE(WriteFile(dev, "report", 0600).ok());
  struct stat st {};
  ::stat(dev.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(EnvDir, ListsSortedWithoutFollowingLinks) {
  TempTree t;
  t.Write("b.txt");
  t.Write("a/inner.txt");
  t.Write("C.txt");
  fs::create_directory_symlink(t.Path("a"), t.Path("link"));
  auto dir = Env::Default().OpenDir(t.Path(), true);
  ASSERT_TRUE(dir.ok());
  std::vector<DirEntry> entries;
  ASSERT_TRUE((*dir)->List(entries).ok());
  std::vector<std::string> shown;
  for (const auto& e : entries) shown.push_back(e.name + (e.is_dir ? "/" : ""));
  EXPECT_THAT(shown, ElementsAre("C.txt", "a/", "b.txt", "link"));
  EXPECT_TRUE((*dir)->OpenDir("a").ok());
  EXPECT_FALSE((*dir)->OpenDir("link").ok());
  EXPECT_FALSE(Env::Default().OpenDir(t.Path("link"), false).ok());
  EXPECT_TRUE(Env::Default().OpenDir(t.Path("link"), true).ok());
  // A duplicate outlives its original and opens what it holds, by relative paths too.
  auto copy = (*dir)->Duplicate();
  ASSERT_TRUE(copy.ok());
  dir->reset();
  auto f = (*copy)->OpenFile("a/inner.txt");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->Size(), 0u);
}

// Writes replace what stands at the path instead of writing through it: a planted link is
// replaced itself (its target keeps its content and mode), a FIFO neither blocks the write nor
// receives it, and a failed write leaves the path and the folder as they were.
TEST(WriteFile, ReplacesWhatStandsAtThePath) {
  TempTree t;
  const std::string secret = t.Write("outside/secret", "secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  auto plain = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0644;
  };
  const mode_t old_mask = ::umask(077);
  for (Streams streams : {Streams::kReplace, Streams::kWriteTo}) {
    const std::string link = t.Path("tree/link.html");
    t.Mkdir("tree");
    fs::remove(link);
    fs::create_symlink("../outside/secret", link);
    ASSERT_TRUE(WriteFile(link, "page", 0644, Env::Default(), streams).ok());
    EXPECT_TRUE(plain(link));
    EXPECT_EQ(ReadAll(link), "page");
    fs::remove(link);
    fs::create_symlink("../outside/secret", link);
    FileWriter w(link, 0644, Env::Default(), streams);
    w.Write("streamed");
    ASSERT_TRUE(w.Close().ok());
    EXPECT_TRUE(plain(link));
    EXPECT_EQ(ReadAll(link), "streamed");
  }
  ::umask(old_mask);
  EXPECT_EQ(ReadAll(secret), "secret");
  struct stat st {};
  ::stat(secret.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A FIFO nobody reads: replaced when the program chose the path, refused at once when the
  // user named it; neither waits for a reader.
  const std::string fifo = t.Path("tree/fifo.html");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto named = WriteFile(fifo, "page", 0644, Env::Default(), Streams::kWriteTo);
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().kind(), ErrorKind::kUnavailable);
  ASSERT_TRUE(WriteFile(fifo, "page", 0644, Env::Default(), Streams::kReplace).ok());
  EXPECT_TRUE(plain(fifo));
  EXPECT_EQ(ReadAll(fifo), "page");

  // A regular file is replaced whole; another name of it keeps the old text.
  const std::string kept = t.Write("tree/kept.html", "old page");
  const std::string other = t.Path("outside/kept-link");
  ASSERT_EQ(::link(kept.c_str(), other.c_str()), 0);
  ASSERT_TRUE(WriteFile(kept, "new page", 0644, Env::Default(), Streams::kReplace).ok());
  EXPECT_TRUE(plain(kept));
  EXPECT_EQ(ReadAll(kept), "new page");
  EXPECT_EQ(ReadAll(other), "old page");
  fs::remove(kept);

  // Failures: a folder at the path, a folder that is not there, a writer dropped unclosed.
  t.Mkdir("tree/folder.html");
  EXPECT_FALSE(WriteFile(t.Path("tree/folder.html"), "page", 0644).ok());
  auto missing = WriteFile(t.Path("tree/none/x.html"), "page", 0644);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr(t.Path("tree/none/x.html") + ":"));
  EXPECT_THAT(missing.error().message(), ::testing::Not(HasSubstr(".tmp-")));
  {
    FileWriter dropped(t.Path("tree/fifo.html"), 0644);
    dropped.Write("half");
  }
  EXPECT_EQ(ReadAll(t.Path("tree/fifo.html")), "page");
  EXPECT_THAT(Names(t.Path("tree")), ElementsAre("fifo.html", "folder.html", "link.html"));
}

// Stages foretells Staged: a stream, a device or a system file is written as it stands (its
// text seen as it goes), anything else through a temporary file put in place by Close.
TEST(WriteFile, StagesForetellsStaged) {
  TempTree t;
  const std::string fifo = t.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that it can be opened to write
  ASSERT_GE(reader, 0);
  struct Case {
    std::string path;
    Streams streams;
    bool staged;
  };
  const Case cases[] = {
      {t.Path("new.json"), Streams::kWriteTo, true},
      {t.Write("old.json", "old"), Streams::kWriteTo, true},
      {"/dev/null", Streams::kWriteTo, false},
      {fifo, Streams::kWriteTo, false},
      {"/dev/null", Streams::kReplace, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileWriter::Stages(c.path, Env::Default(), c.streams), c.staged) << c.path;
    if (c.path == "/dev/null" && c.streams == Streams::kReplace) continue;  // not to be replaced here
    FileWriter w(c.path, 0644, Env::Default(), c.streams);
    EXPECT_EQ(w.Staged(), c.staged) << c.path;
  }
  ::close(reader);
  EXPECT_EQ(ReadAll(t.Path("old.json")), "old");  // dropped unclosed
}

// A folder put at the path after it was seen to hold a file is swapped back and refused: the
// folder stays where it was, whole, and no temporary file is left.
TEST(WriteFile, FolderSwappedInIsNotReplaced) {
  TempTree t;
  t.Mkdir("out/page.html");
  t.Write("out/page.html/inside", "kept");
  struct LooksLikeAFile : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    std::string path;
    Result<FileInfo> Stat(const std::string& p, bool follow_link) override {
      auto info = target().Stat(p, follow_link);
      if (p == path && info.ok()) info->type = FileType::kRegular;
      return info;
    }
  } env(Env::Default());
  env.path = t.Path("out/page.html");
  auto st = WriteFile(env.path, "page", 0644, env, Streams::kReplace);
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(fs::is_directory(env.path));
  EXPECT_EQ(ReadAll(env.path + "/inside"), "kept");
  EXPECT_THAT(Names(t.Path("out")), ElementsAre("page.html"));
}

// A path in /dev or /proc that leads to a regular file (/dev/stdout with standard output in a
// file) is written to, never replaced: nothing is created or renamed there.
TEST(WriteFile, SystemStreamPathsAreWrittenTo) {
  TempTree t;
  const std::string file = t.Write("stdout.txt", "");
  int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string path = "/dev/fd/" + std::to_string(fd);
  Status st = WriteFile(path, "evidence", 0644);
  ::close(fd);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(ReadAll(file), "evidence");
}

// A confined folder handle reads links that lead inside it and refuses, without opening their
// targets, links that lead anywhere else; handles opened or duplicated from it keep that.
TEST(EnvDir, ConfinedHandleReadsOnlyLinksInside) {
  TempTree t;
  t.Write("tree/a.txt", "inside");
  t.Write("outside/secret", "secret");
  ASSERT_EQ(::mkfifo(t.Path("outside/fifo").c_str(), 0644), 0);
  fs::create_symlink("a.txt", t.Path("tree/in.txt"));
  fs::create_symlink(t.Path("tree/a.txt"), t.Path("tree/absolute.txt"));
  fs::create_symlink("../tree/a.txt", t.Path("tree/around.txt"));
  t.Write("tree/sub/keep.txt", "kept");
  fs::create_symlink("../a.txt", t.Path("tree/sub/up.txt"));
  fs::create_symlink("../../outside/secret", t.Path("tree/sub/away.txt"));
  fs::create_symlink("../outside/secret", t.Path("tree/out.txt"));
  fs::create_symlink("../outside/fifo", t.Path("tree/fifo.txt"));
  fs::create_symlink("/dev/zero", t.Path("tree/zero.txt"));
  fs::create_symlink("sub", t.Path("tree/folder.txt"));
  fs::create_symlink("nowhere", t.Path("tree/dangling.txt"));
  fs::create_directory_symlink(t.Path("tree"), t.Path("alias"));

  for (const char* root : {"tree", "alias"}) {
    SCOPED_TRACE(root);
    auto dir = Env::Default().OpenDir(t.Path(root), true);
    ASSERT_TRUE(dir.ok());
    (*dir)->Confine();
    auto text = [&](Dir& d, const std::string& rel) -> std::string {
      auto f = d.OpenFile(rel);
      if (!f.ok()) return "error";
      return *ReadOpenMax(**f, 100, rel);
    };
    auto kind = [&](Dir& d, const std::string& rel) {
      auto f = d.OpenFile(rel);
      return f.ok() ? ErrorKind::kOther : f.error().kind();
    };
    EXPECT_EQ(text(**dir, "a.txt"), "inside");
    EXPECT_EQ(text(**dir, "in.txt"), "inside");
    EXPECT_EQ(text(**dir, "absolute.txt"), "inside");
    EXPECT_EQ(text(**dir, "around.txt"), "inside");
    EXPECT_EQ(text(**dir, "sub/up.txt"), "inside");
    EXPECT_EQ(kind(**dir, "out.txt"), ErrorKind::kPermission);
    EXPECT_EQ(kind(**dir, "fifo.txt"), ErrorKind::kInvalid);
    EXPECT_EQ(kind(**dir, "zero.txt"), ErrorKind::kInvalid);
    EXPECT_EQ(kind(**dir, "folder.txt"), ErrorKind::kInvalid);
    EXPECT_EQ(kind(**dir, "dangling.txt"), ErrorKind::kNotFound);
    auto sub = (*dir)->OpenDir("sub");
    ASSERT_TRUE(sub.ok());
    auto copy = (*sub)->Duplicate();
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(text(**copy, "keep.txt"), "kept");
    EXPECT_EQ(text(**copy, "up.txt"), "inside");
    EXPECT_EQ(kind(**copy, "away.txt"), ErrorKind::kPermission);
  }
  // A handle that is not confined follows links anywhere, as before.
  auto open = Env::Default().OpenDir(t.Path("tree"), true);
  ASSERT_TRUE(open.ok());
  auto f = (*open)->OpenFile("out.txt");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*ReadOpenMax(**f, 100, "out.txt"), "secret");
}

TEST(EnvFolders, CreateRemoveAndTemporary) {
  TempTree t;
  FaultEnv env;
  ASSERT_TRUE(env.CreateDirs(t.Path("x/y/z"), 0755).ok());
  EXPECT_TRUE(IsDir(t.Path("x/y/z")));
  EXPECT_TRUE(env.CreateDirs(t.Path("x/y"), 0755).ok());  // already there
  t.Write("file");
  auto blocked = env.CreateDirs(t.Path("file/sub"), 0755);
  EXPECT_FALSE(blocked.ok());

  auto tmp = env.MakeTempDir("korvo-pdf-*");
  ASSERT_TRUE(tmp.ok()) << tmp.error().message();
  EXPECT_THAT(fs::path(*tmp).filename().string(), ::testing::StartsWith("korvo-pdf-"));
  EXPECT_GT(fs::path(*tmp).filename().string().size(), std::string("korvo-pdf-").size());
  auto other = env.MakeTempDir("korvo-pdf-*");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*tmp, *other);
  // Removal goes through the whole tree but never through a link out of it.
  std::ofstream(*tmp + "/a.txt") << "x";
  fs::create_directories(*tmp + "/deep/er");
  std::ofstream(*tmp + "/deep/er/b.txt") << "y";
  t.Write("outside/keep.txt", "keep");
  fs::create_directory_symlink(t.Path("outside"), *tmp + "/deep/out");
  ASSERT_TRUE(env.RemoveAll(*tmp).ok());
  EXPECT_FALSE(fs::exists(*tmp));
  EXPECT_EQ(ReadAll(t.Path("outside/keep.txt")), "keep");
  EXPECT_TRUE(env.RemoveAll(*tmp).ok());  // already gone
  ASSERT_TRUE(env.RemoveAll(*other).ok());
  EXPECT_FALSE(env.MakeTempDir("a/b-*").ok());
}

TEST(EnvLock, SecondHolderWaitsThenTimesOut) {
  TempTree t;
  const std::string path = t.Path("store.lock");
  Env& env = Env::Default();
  auto first = env.LockFile(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.ok());
  // Another holder (a thread here; another process alike) cannot have it while it is held.
  auto second = env.LockFile(path, std::chrono::milliseconds(50));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), ErrorKind::kTimeout);
  // Let go while someone waits: the waiter gets it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first->reset();
  });
  auto waited = env.LockFile(path, std::chrono::seconds(30));
  release.join();
  EXPECT_TRUE(waited.ok());
}

TEST(EnvRun, CollectsOutputAndStatus) {
  Command cmd;
  cmd.args = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  auto r = Env::Default().Run(cmd);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->output, "out\nerr\n");

  // No shell: an argument with blanks and quotes arrives as one argument.
  cmd.args = {"printf", "%s|", "a b", "'c'"};
  r = Env::Default().Run(cmd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "a b|'c'|");
  EXPECT_EQ(r->status, 0);

  cmd.args = {"sh", "-c", "head -c 100000 /dev/zero"};
  cmd.max_output = 1000;
  r = Env::Default().Run(cmd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output.size(), 1000u);
  EXPECT_EQ(r->status, 0);

  cmd.args = {"korvo-no-such-program"};
  r = Env::Default().Run(cmd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::kNotFound);
  EXPECT_FALSE(Env::Default().Start({"/no/such/program"}).ok());
}

// On time-out the whole process group goes, not only the child: a browser's helpers too.
TEST(EnvRun, TimeOutKillsTheWholeGroup) {
  TempTree t;
  Command cmd;
  cmd.args = {"sh", "-c", "sleep 60 & echo $! > " + t.Path("pid") + "; echo started; sleep 60"};
  cmd.timeout = std::chrono::milliseconds(300);
  auto r = Env::Default().Run(cmd);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status, -1);
  EXPECT_EQ(r->output, "started\n");
  pid_t helper = std::stoi(ReadAll(t.Path("pid")));
  EXPECT_TRUE(WaitFor([&] { return Gone(helper); })) << helper;
}

// A child that ends while something it started still holds its output open is done: the wait
// does not last as long as that helper.
TEST(EnvRun, EndsWithTheChildNotItsHelpers) {
  TempTree t;
  Command cmd;
  cmd.args = {"sh", "-c", "sleep 60 & echo $! > " + t.Path("pid") + "; echo done"};
  cmd.timeout = std::chrono::seconds(20);
  auto r = Env::Default().Run(cmd);
  pid_t helper = std::stoi(ReadAll(t.Path("pid")));
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->output, "done\n");
}

TEST(EnvStart, DoesNotWait) {
  TempTree t;
  const std::string flag = t.Path("ran");
  // The child waits for a file that only appears after Start has returned.
  ASSERT_TRUE(Env::Default()
                  .Start({"sh", "-c", "while [ ! -e " + t.Path("go") + " ]; do sleep 0.01; done; echo $$ > " + flag})
                  .ok());
  t.Write("go");
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(flag).empty(); }));
  pid_t pid = std::stoi(ReadAll(flag));
  EXPECT_TRUE(WaitFor([&] { return Gone(pid); }));
}

TEST(EnvClock, CivilTimeAndRFC3339) {
  using namespace std::chrono;
  struct Case {
    int64_t unix;
    int offset;
    std::string want;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1797408359, 3600, "2026-12-16T09:05:59+01:00"},  // 08:05:59 UTC
      {1797408359, 0, "2026-12-16T08:05:59Z"},
      {1797408359, -(9 * 3600 + 30 * 60), "2026-12-15T22:35:59-09:30"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RFC3339(Civil(Env::TimePoint(seconds(c.unix)), c.offset)), c.want);
  }
  // A set clock is what LocalNow and UtcNow tell.
  FaultEnv env;
  env.clock = Env::TimePoint(seconds(1797408359) + milliseconds(999));
  env.utc_offset = 3600;
  EXPECT_EQ(RFC3339(LocalNow(env)), "2026-12-16T09:05:59+01:00");
  EXPECT_EQ(RFC3339(UtcNow(env)), "2026-12-16T08:05:59Z");
}

TEST(FindProgram, SearchesPathForExecutables) {
  TempTree t;
  t.Write("a/tool", "#!/bin/sh\n");
  t.Write("b/tool", "#!/bin/sh\n");
  t.Write("b/plain", "");
  t.Mkdir("b/dir");
  ::chmod(t.Path("b/tool").c_str(), 0755);
  ::chmod(t.Path("b/dir").c_str(), 0755);
  struct PathEnv : EnvWrapper {
    explicit PathEnv(std::string p) : EnvWrapper(Env::Default()), path(std::move(p)) {}
    std::optional<std::string> Getenv(const std::string& name) override {
      if (name == "PATH") return path;
      return EnvWrapper::Getenv(name);
    }
    std::string path;
  };
  PathEnv env(t.Path("missing") + ":" + t.Path("a") + ":" + t.Path("b"));
  EXPECT_EQ(FindProgram("tool", env), t.Path("b/tool"));  // a/tool cannot be run
  EXPECT_EQ(FindProgram("plain", env), "");
  EXPECT_EQ(FindProgram("dir", env), "");
  EXPECT_EQ(FindProgram("nothing", env), "");
  EXPECT_EQ(FindProgram(t.Path("b/tool"), env), t.Path("b/tool"));
  EXPECT_EQ(FindProgram(t.Path("a/tool"), env), "");
  PathEnv empty("");
  EXPECT_EQ(FindProgram("tool", empty), "");
}

TEST(EnvPlaces, ExecutableAndCurrentDir) {
  auto exe = Env::Default().ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(fs::path(*exe).filename(), "base_test");
  auto cwd = Env::Default().CurrentDir();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(fs::path(*cwd), fs::current_path());
}
