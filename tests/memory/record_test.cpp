// Recording among processes: the lock, a crash in the middle of a save, and two processes
// recording into one memory at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/env.h"
#include "memory/internal/store.h"
#include "memory/memory.h"
#include "testutil.h"

namespace korvo::memory {
namespace {

using namespace std::chrono_literals;
using testing::ReadAll;
using testing::TempTree;

// Reaper kills and waits for a child process when a test leaves early.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Snapshot At(std::string at, int health = 70) {
  Snapshot s;
  s.at = std::move(at);
  s.health = health;
  return s;
}

TEST(Record, TracksAppendsAndGivesThePrevious) {
  TempTree t;
  std::string mem = t.Path("mem"), shop = t.Mkdir("Shop");
  auto first = Record(mem, {Entry{shop, At("1", 80), Watch{"Shop", "tools"}}});
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->saved.ok());
  ASSERT_EQ(first->outcomes.size(), 1u);
  EXPECT_TRUE(first->outcomes[0].appended);
  EXPECT_FALSE(first->outcomes[0].previous);

  // Watched again under another spelling, now without excludes.
  auto second = Record(mem, {Entry{t.Path("shop/"), At("2", 60), Watch{"shop", ""}}});
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second->outcomes[0].previous);
  EXPECT_EQ(second->outcomes[0].previous->at, "1");
  const System* sys = Find(second->store, shop);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->name, "Shop");
  EXPECT_EQ(sys->excludes, "");
  EXPECT_EQ(sys->snapshots.size(), 2u);
  auto alerts = Diff(sys->name, &*second->outcomes[0].previous, &sys->snapshots.back());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].en, "health dropped sharply: 80 → 60 (-20)");

  // A re-analysis of several systems at once; one of them is no longer stored.
  auto run = Record(mem, {Entry{sys->path, At("3"), std::nullopt}, Entry{t.Path("gone"), At("3"), std::nullopt}});
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->outcomes[0].appended);
  EXPECT_EQ(run->outcomes[0].previous->at, "2");
  EXPECT_FALSE(run->outcomes[1].appended);
  EXPECT_FALSE(run->outcomes[1].previous);
  EXPECT_EQ(run->store.systems.size(), 1u);

  auto disk = Load(mem);
  ASSERT_TRUE(disk.ok());
  EXPECT_EQ(disk->systems, run->store.systems);
}

TEST(Record, KeepsWhatAnotherProcessRecordedMeanwhile) {
  TempTree t;
  std::string mem = t.Path("mem");
  ASSERT_TRUE(Record(mem, {Entry{t.Mkdir("a"), At("a1"), Watch{"a", ""}}}).ok());
  auto stale = Load(mem);  // what a long run loaded before its scans
  ASSERT_TRUE(stale.ok());
  ASSERT_TRUE(Record(mem, {Entry{t.Mkdir("b"), At("b1"), Watch{"b", ""}}}).ok());  // the console
  ASSERT_TRUE(Record(mem, {Entry{t.Path("a"), At("a2"), Watch{"a", ""}}}).ok());   // the run
  auto disk = Load(mem);
  ASSERT_TRUE(disk.ok());
  ASSERT_EQ(disk->systems.size(), 2u);
  EXPECT_EQ(Find(*disk, t.Path("a"))->snapshots.size(), 2u);
  EXPECT_EQ(Find(*disk, t.Path("b"))->snapshots.size(), 1u);
}

TEST(Record, BusyLockIsReportedNotWaitedOnForever) {
  TempTree t;
  std::string mem = t.Path("mem");
  ASSERT_TRUE(Record(mem, {Entry{t.Mkdir("a"), At("1"), Watch{"a", ""}}}).ok());
  std::string before = ReadAll(mem + "/store.json");
  {
    auto held = base::Env::Default().LockFile(mem + "/store.lock", 0ms);
    ASSERT_TRUE(held.ok());
    auto start = std::chrono::steady_clock::now();
    auto rec = Record(mem, {Entry{t.Path("a"), At("2"), Watch{"a", ""}}}, 200ms);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(rec.ok());
    EXPECT_NE(rec.error().message().find(mem + "/store.lock"), std::string::npos) << rec.error().message();
    EXPECT_GE(waited, 200ms);
    EXPECT_EQ(ReadAll(mem + "/store.json"), before);
  }
  EXPECT_TRUE(Record(mem, {Entry{t.Path("a"), At("2"), Watch{"a", ""}}}, 0ms).ok());
}

TEST(Record, LockDiesWithItsHolder) {
  TempTree t;
  std::string lock = t.Path("store.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = base::Env::Default().LockFile(lock, 0ms);
    char c = held.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  Reaper reaper{child};
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(base::Env::Default().LockFile(lock, 50ms).ok());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  reaper.pid = -1;
  EXPECT_TRUE(base::Env::Default().LockFile(lock, 0ms).ok());
  ::close(ready[0]);
  ::close(ready[1]);
}

// The store a crash test child saves as its n-th state: one system with n snapshots, large
// enough that a save takes a while.
Store Nth(const std::string& path, int n) {
  Store s;
  s.path = path;
  System& sys = s.systems["/srv/shop"];
  sys = System{"shop", "/srv/shop", "2024-05-01T17:03:22Z", "", {}};
  for (int i = 0; i < n; ++i) {
    Snapshot snap = At("2024-05-01T17:03:22Z", i % 101);
    snap.vuln_ids.assign(3, "GHSA-" + std::to_string(i));
    snap.audited = true;
    sys.snapshots.push_back(snap);
  }
  return s;
}

TEST(Record, KilledInTheMiddleOfSavingLeavesTheOldOrTheNewFile) {
  TempTree t;
  std::string mem = t.Path("mem");
  auto loaded = Load(mem);
  ASSERT_TRUE(loaded.ok());
  const std::string path = loaded->path;
  constexpr int kBase = 1000;  // about half a megabyte per save
  ASSERT_TRUE(Save(Nth(path, kBase)).ok());

  std::mt19937 rng(12345);
  int torn = 0;  // rounds killed between writing the temporary file and renaming it
  // At least 50 rounds, and more until one kill has landed between the write and the rename: on a
  // slow or loaded machine (the race detector's build) the random kills can miss that window.
  for (int round = 0; round < 50 || (torn == 0 && round < 400); ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto cur = Load(mem);
      if (!cur.ok()) ::_exit(3);
      int n = static_cast<int>(cur->systems.begin()->second.snapshots.size());
      for (int i = 1;; ++i) {
        if (!Save(Nth(path, n + i)).ok()) ::_exit(2);
        (void)!::write(ready[1], "s", 1);
      }
    }
    Reaper reaper{child};
    ::close(ready[1]);
    // Time one save, then kill at a random point of a later one.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
    ::kill(child, SIGKILL);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    reaper.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    std::string bytes = ReadAll(path);
    ASSERT_FALSE(bytes.empty()) << "round " << round;
    auto back = Load(mem);
    ASSERT_TRUE(back.ok()) << "round " << round << ": " << back.error().message();
    int n = static_cast<int>(back->systems.begin()->second.snapshots.size());
    ASSERT_EQ(bytes, internal::encodeStore(Nth(path, n))) << "round " << round;
    for (const auto& e : std::filesystem::directory_iterator(mem)) {
      if (e.path().filename().string().rfind("store.json.tmp", 0) == 0) {
        ++torn;
        std::filesystem::remove(e.path());
      }
    }
  }
  // Some kills landed in the window that matters, with a temporary file written and not yet
  // renamed; the loads above never took it for the store.
  EXPECT_GT(torn, 0);
  RecordProperty("torn_rounds", torn);
}

TEST(Record, TwoProcessesRecordingAtOnceLoseNothing) {
  TempTree t;
  std::string mem = t.Path("mem");
  std::string shared = t.Mkdir("shared");
  constexpr int kEach = 200;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(4);  // both start when the pipe closes
      std::string own = t.Path(k == 0 ? "one" : "two");
      for (int i = 0; i < kEach; ++i) {
        std::string at = std::to_string(k) + "-" + std::to_string(i);
        // Each snapshot goes to the system both record and to one only this process tracks.
        // The lock is polled, so a process recording back to back can keep it from the other
        // for a while in a slow (sanitized, loaded) build: the wait is generous, since what
        // counts here is that nothing is lost.
        auto rec = Record(mem, {Entry{shared, At(at), Watch{"shared", ""}}, Entry{own, At(at), Watch{own, ""}}},
                          std::chrono::seconds(120));
        if (!rec.ok() || !rec->saved.ok()) {
          std::fprintf(stderr, "recording %s: %s\n", at.c_str(),
                       (rec.ok() ? rec->saved.error() : rec.error()).message().c_str());
          ::_exit(5);
        }
      }
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(go[1]);
  int status[2] = {0, 0};
  for (int k = 0; k < 2; ++k) ::waitpid(kids[k], &status[k], 0);  // both, before anything can fail
  for (int st : status) ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  auto disk = Load(mem);
  ASSERT_TRUE(disk.ok());
  ASSERT_EQ(disk->systems.size(), 3u);
  const System* both = Find(*disk, shared);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->snapshots.size(), 2u * kEach);
  for (int k = 0; k < 2; ++k) {
    const System* own = Find(*disk, t.Path(k == 0 ? "one" : "two"));
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->snapshots.size(), static_cast<size_t>(kEach));
    // Each process's snapshots in the order it made them, in both systems.
    int next = 0;
    for (const auto& s : both->snapshots) {
      if (s.at.rfind(std::to_string(k) + "-", 0) == 0) {
        EXPECT_EQ(s.at, std::to_string(k) + "-" + std::to_string(next++));
      }
    }
    EXPECT_EQ(next, kEach);
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(own->snapshots[i].at, std::to_string(k) + "-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace korvo::memory
