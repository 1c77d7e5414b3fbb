// The console's pieces called in-process: a job's events, the view table's bound, the token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "faultenv.h"
#include "testutil.h"
#include "ui/internal/server.h"

namespace ui = korvo::ui;
using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// The build function always returns an error, because these tests never start a scan.
ui::BuildFunc NoScan() {
  return [](const std::string&, const std::string&, bool, const korvo::scan::LogFn&) {
    return korvo::base::Result<korvo::reportgen::Report>(korvo::base::Error("no scans here"));
  };
}

// Each event is turned into the exact string the client receives.
std::vector<std::string> Encoded(const ui::Job::Batch& b) {
  std::vector<std::string> out;
  for (const ui::Event& e : b.events) out.push_back(ui::EncodeEvent(e));
  return out;
}

}  // namespace

TEST(Job, EventsLinesAndTheEnd) {
  ui::Job job;
  // Trailing line feeds are trimmed from log text, and a log of just "\n" becomes an event with no
  // text field at all.
  job.log("→ profiling x\n\n");
  job.log("  no line end");
  job.log("\n");
  job.add("log", "\n kept inside \n\r");  // only a log line loses its line feeds, and only at the end
  EXPECT_FALSE(job.snapshot(0).done);
  job.add("done", "", korvo::base::json::Value(korvo::base::json::Object{{"b", 1}, {"a", "<&>"}}));
  ui::Job::Batch all = job.snapshot(0);
  EXPECT_TRUE(all.done);
  EXPECT_THAT(Encoded(all), ElementsAre(R"({"type":"log","text":"→ profiling x"})", R"({"type":"log","text":"  no line end"})",
                                        R"({"type":"log"})", R"({"type":"log","text":"\n kept inside \n\r"})",
                                        R"({"type":"done","data":{"b":1,"a":"\u003c\u0026\u003e"}})"));
  // snapshot(n) starts at the event with index n, so 3 skips the first three.
  EXPECT_THAT(Encoded(job.snapshot(3)), ElementsAre(R"({"type":"log","text":"\n kept inside \n\r"})",
                                                    R"({"type":"done","data":{"b":1,"a":"\u003c\u0026\u003e"}})"));
  // An index past the end gives no events, but the batch still reports done.
  ui::Job::Batch past = job.snapshot(99);
  EXPECT_TRUE(past.events.empty());
  EXPECT_TRUE(past.done);

  // An error event also ends the job.
  ui::Job failed;
  failed.add("error", "could not write report: x");
  EXPECT_TRUE(failed.snapshot(0).done);
}

TEST(Server, ViewerKeepsTheSixtyNewestAndReadsAnew) {
  TempTree t;
  ui::Server s(NoScan(), "t0ken", t.Path("home"));
  s.setAddress("127.0.0.1:1");
  // Jobs and views share one counter.
  EXPECT_EQ(s.newJob().first, 1);
  std::vector<int64_t> ids;
  // The 61 views get ids 2 through 62. Since only sixty are kept, the oldest, id 2, is dropped.
  for (int i = 0; i < 61; ++i) ids.push_back(s.addView(t.Write("r" + std::to_string(i) + ".html", "page " + std::to_string(i))));
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 62);
  EXPECT_EQ(s.newJob().first, 63);

  auto get = [&](const std::string& path) {
    httplib::Request req;
    req.method = "GET";
    req.path = path;
    httplib::Response res;
    s.handle(req, res);
    return res;
  };
  EXPECT_EQ(get("/view/2").status, 404);
  EXPECT_EQ(get("/view/2").body, "404 page not found\n");
  httplib::Response second = get("/view/3");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "page 1");
  EXPECT_EQ(second.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get("/view/62").body, "page 60");
  // The file is read anew on each request, so a rewrite shows at once and a removed file gives
  // 404.
  t.Write("r60.html", "rewritten");
  EXPECT_EQ(get("/view/62").body, "rewritten");
  std::filesystem::remove(t.Path("r60.html"));
  EXPECT_EQ(get("/view/62").status, 404);
  // Only plain decimal digits naming a kept view are served. "+3" and "3x" are refused, and id 1
  // belongs to a job, not a view.
  for (const char* bad : {"/view/abc", "/view/", "/view/+3", "/view/3x", "/view/1"}) EXPECT_EQ(get(bad).status, 404) << bad;
}

TEST(Token, FreshHexOrNoneAtAll) {
  auto a = ui::newToken();
  auto b = ui::newToken();
  ASSERT_TRUE(a.ok() && b.ok());
  // A token is 32 lowercase hex characters, and two calls give different ones.
  EXPECT_THAT(*a, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(*a, *b);
  // Without a random source there is no token: a guessable one (from the clock) is never made.
  korvo::testing::FaultEnv env;
  env.fail_at = 1;
  auto none = ui::newToken(env);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().message(), ::testing::StartsWith("no random source for the console's token"));

  // A changed last character, a shorter prefix, and two empty strings all fail, so an empty token
  // never matches.
  EXPECT_TRUE(ui::SameToken(*a, *a));
  EXPECT_FALSE(ui::SameToken(a->substr(0, 31) + "x", *a));
  EXPECT_FALSE(ui::SameToken(a->substr(0, 31), *a));
  EXPECT_FALSE(ui::SameToken("", ""));
}
