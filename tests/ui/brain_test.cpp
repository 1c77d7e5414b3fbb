// getBrain in-process, with the local runtime's probe and the clock replaced: the detected
// local model (or its absence) is kept 30 seconds, concurrent callers share one detection, and
// a cloud setting is read anew at every call ahead of the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brain/brain.h"
#include "testutil.h"
#include "ui/internal/server.h"

namespace ui = korvo::ui;
namespace brain = korvo::brain;
using korvo::testing::TempTree;
using namespace std::chrono_literals;

namespace {

ui::BuildFunc NoScan() {
  return [](const std::string&, const std::string&, bool, const korvo::scan::LogFn&) {
    return korvo::base::Result<korvo::reportgen::Report>(korvo::base::Error("no scans here"));
  };
}

// KORVO_HOME names a scratch folder for the test's life.
class ScratchHome {
 public:
  explicit ScratchHome(const std::string& dir) {
    if (const char* h = std::getenv("KORVO_HOME")) saved_ = h;
    ::setenv("KORVO_HOME", dir.c_str(), 1);
  }
  ~ScratchHome() {
    if (saved_) {
      ::setenv("KORVO_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("KORVO_HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

std::string Status(ui::Server& s) {
  httplib::Request req;
  req.method = "GET";
  req.path = "/api/brain";
  httplib::Response res;
  s.handle(req, res);
  return res.body;
}

}  // namespace

TEST(GetBrain, LocalModelKeptThirtySecondsCloudReadEveryTime) {
  TempTree t;
  ScratchHome home(t.Path("home"));
  ui::Server s(NoScan(), "t0ken", t.Path("home"));
  std::atomic<int> probes{0};
  std::atomic<bool> up{false};
  ui::Server::Clock::time_point now{};  // changed only while no other thread runs
  s.setBrainProbe({[&]() -> std::optional<brain::Brain> {
                     ++probes;
                     std::this_thread::sleep_for(50ms);  // long enough for callers to pile up
                     if (!up) return std::nullopt;
                     return brain::Brain("http://127.0.0.1:1", "qwen3:8b");
                   },
                   [&] { return now; }});

  // Never detected counts as stale; an absent runtime is remembered as well.
  EXPECT_EQ(s.getBrain(), nullptr);
  EXPECT_EQ(probes, 1);
  up = true;
  now += 29s;
  EXPECT_EQ(s.getBrain(), nullptr);
  EXPECT_EQ(probes, 1);
  now += 1s;
  std::shared_ptr<const brain::Chatter> local = s.getBrain();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Model(), "qwen3:8b");
  EXPECT_EQ(probes, 2);
  now += 29s;
  EXPECT_EQ(s.getBrain(), local);
  EXPECT_EQ(Status(s), "{\"indexed\":0,\"kind\":\"local\",\"model\":\"qwen3:8b\",\"present\":true,\"scanned\":false,"
                       "\"target\":\".\"}\n");
  EXPECT_EQ(probes, 2);

  // Stale again: callers at the same moment wait for one detection and share its result.
  now += 1s;
  std::vector<std::shared_ptr<const brain::Chatter>> got(4);
  std::vector<std::thread> callers;
  for (auto& g : got) callers.emplace_back([&s, &g] { g = s.getBrain(); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(probes, 3);
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, got[0]);
  }

  // A cloud setting wins at once and is never cached; without it the cached local model is back.
  ASSERT_TRUE(brain::SaveConfig({"cloud", "custom", "sk-1", "m-1", "http://127.0.0.1:1/v1/"}).ok());
  std::shared_ptr<const brain::Chatter> cloud = s.getBrain();
  const auto* remote = dynamic_cast<const brain::Remote*>(cloud.get());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->Provider(), "custom");
  EXPECT_EQ(remote->base(), "http://127.0.0.1:1/v1");
  EXPECT_EQ(Status(s), "{\"indexed\":0,\"kind\":\"cloud\",\"model\":\"m-1\",\"present\":true,\"provider\":\"custom\","
                       "\"scanned\":false,\"target\":\".\"}\n");
  ASSERT_TRUE(brain::SaveConfig({"cloud", "custom", "sk-1", "m-2", "http://127.0.0.1:1/v1"}).ok());
  EXPECT_EQ(s.getBrain()->Model(), "m-2");
  // Cloud without a model of its own: the local runtime answers.
  ASSERT_TRUE(brain::SaveConfig({"cloud", "custom", "sk-1", "", "http://127.0.0.1:1/v1"}).ok());
  EXPECT_EQ(s.getBrain(), got[0]);
  EXPECT_EQ(probes, 3);
}
