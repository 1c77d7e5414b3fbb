// The scan and re-analysis jobs followed through their event streams, against an OSV stand-in
// and a notification stand-in on 127.0.0.1: the exact events and results, one job at a time,
// streams that drop and come back.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "console.h"
#include "loopback.h"
#include "testutil.h"

using korvo::testing::BodyOf;
using korvo::testing::Connect;
using korvo::testing::Console;
using korvo::testing::ConsoleOptions;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::ReadAll;
using korvo::testing::ReadAnswer;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char kAdvisory[] =
    R"({"id":"GHSA-test-0001","summary":"a test advisory","aliases":["CVE-2030-0001"],)"
    R"("database_specific":{"severity":"HIGH"},"affected":[{"package":{"ecosystem":"PyPI","name":"flask"},)"
    R"("ranges":[{"type":"ECOSYSTEM","events":[{"introduced":"0"},{"fixed":"3.0.1"}]}]}]})";

std::string Log(const std::string& text) {
  return "data: {\"type\":\"log\",\"text\":" + korvo::base::json::Quote(text) + "}\n\n";
}

// Stream reads job id's event stream until it ends, or until stop says so of what came.
std::string Stream(const Console& c, int64_t id, const std::function<bool(const std::string&)>& stop = nullptr) {
  std::string body;
  auto r = c.Client().Get(("/api/events?id=" + std::to_string(id)).c_str(), c.Cookie(),
                          [&](const char* data, size_t n) {
                            body.append(data, n);
                            return !(stop && stop(body));
                          });
  (void)r;
  return body;
}

int EventsStatus(const Console& c, int64_t id) {
  auto r = c.Get("/api/events?id=" + std::to_string(id));
  return r ? r->status : -1;
}

// The OSV service: one advisory for flask 3.0.0; the batch answer waits for Release while held.
class Osv {
 public:
  Osv()
      : server_([this](const Exchange& ex) {
          if (ex.method == "POST" && ex.target == "/v1/querybatch") {
            ++batches;
            auto q = nlohmann::json::parse(ex.body, nullptr, false);
            nlohmann::json results = nlohmann::json::array();
            for (const auto& query : q["queries"]) {
              nlohmann::json r = nlohmann::json::object();
              if (query["package"]["name"] == "flask" && query["version"] == "3.0.0") {
                r["vulns"] = nlohmann::json::array({{{"id", "GHSA-test-0001"}, {"modified", "2024-05-01T00:00:00Z"}}});
              }
              results.push_back(r);
            }
            return Reply(200, nlohmann::json{{"results", results}}.dump(), hold ? 60s : 0ms);
          }
          if (ex.target == "/v1/vulns/GHSA-test-0001") return Reply(200, kAdvisory);
          return Reply(404, "{}");
        }) {}
  std::string Base() const { return server_.Base(); }
  void Release() { server_.Release(); }
  std::atomic<bool> hold{false};
  std::atomic<int> batches{0};

 private:
  LoopbackServer server_;
};

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Write("shop/app.py",
             "import flask\n# TODO: split this module\ndef fetch_orders():\n    return load_rows()\n\n"
             "def load_rows():\n    return []\n");
    t_.Write("shop/requirements.txt", "flask==3.0.0\n");
  }
  ConsoleOptions Opts(std::vector<std::string> args = {}) {
    return ConsoleOptions{home_, work_, std::move(args), {{"KORVO_OSV_API", osv_.Base()}}, true};
  }
  // Direct gives the progress lines and the evidence of a direct scan of dir, as the console's
  // job must show them.
  std::vector<std::string> Direct(const std::string& dir, bool audit, nlohmann::json& evidence) {
    std::vector<std::string> args{dir, "-o", t_.Path("direct.html"), "-json", t_.Path("direct.json")};
    if (audit) args.push_back("-audit");
    ConsoleOptions o = Opts(args);
    o.wait_for_open = false;
    Console run(o);
    EXPECT_EQ(run.Wait(60s), 0) << run.err();
    std::string out = run.out();
    out = out.substr(0, out.find("\n\nreport written: "));
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
      size_t nl = out.find('\n', at);
      lines.push_back(out.substr(at, nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    evidence = nlohmann::json::parse(ReadAll(t_.Path("direct.json")));
    return lines;
  }

  TempTree t_;
  std::string home_ = t_.Path("home");
  std::string work_ = t_.Mkdir("work");
  Osv osv_;
};

}  // namespace

TEST_F(Jobs, ScanJobFromFirstLineToResult) {
  nlohmann::json ev;
  std::vector<std::string> lines = Direct(t_.Path("shop"), true, ev);
  ASSERT_GT(lines.size(), 8u);
  Console c(Opts());
  ASSERT_NE(c.port(), 0) << c.err();
  // Pasted with quotes and blanks around it, as a file manager copies a path.
  auto started = c.PostJSON("/api/scan", "{\"path\":\"  \\\"" + t_.Path("shop") + "\\\" \",\"audit\":true,"
                                          "\"excludes\":\"\",\"watch\":true,\"other\":1}");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->body, "{\"id\":1}\n");
  std::string expected;
  for (const std::string& l : lines) expected += Log(l);
  expected += Log("→ خريطة الاستدعاءات: 2 وحدة، 1 علاقة استدعاء");
  const std::string report = t_.Path("shop/shop-report.html");
  expected += "data: {\"type\":\"done\",\"data\":{\"alerts\":[],\"deps\":1,\"endpoints\":" +
              std::to_string(ev["architecture"]["endpoints"].size()) + ",\"files\":2,\"grade\":\"" +
              ev["health"]["grade"].get<std::string>() + "\",\"health\":" + std::to_string(ev["health"]["overall"].get<int>()) +
              ",\"notes\":1,\"report\":\"" + report + "\",\"view\":\"/view/2\",\"vulns\":1,\"watched\":true}}\n\n";
  EXPECT_EQ(Stream(c, 1), expected);
  // Delivered whole: the job is forgotten.
  EXPECT_EQ(EventsStatus(c, 1), 404);

  auto page = c.Get("/view/2");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, ReadAll(report));
  EXPECT_THAT(page->body, HasSubstr("GHSA-test-0001"));
  struct stat st {};
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Watched: one system with one snapshot; the state answer shows it.
  auto state = c.Get("/api/state");
  ASSERT_TRUE(state);
  auto j = nlohmann::json::parse(state->body);
  ASSERT_EQ(j["systems"].size(), 1u);
  EXPECT_EQ(j["systems"][0]["name"], "shop");
  EXPECT_EQ(j["systems"][0]["snapshots"].size(), 1u);
  EXPECT_EQ(j["systems"][0]["snapshots"][0]["vulns"], 1);
  EXPECT_EQ(j["systems"][0]["snapshots"][0]["audited"], true);

  // Unwatched, unaudited, with excludes: the memory is not touched, "vulns" is -1.
  t_.Write("shop/legacy/old.py", "# FIXME: remove\ndef legacy_thing():\n    return 1\n");
  const std::string store = ReadAll(home_ + "/store.json");
  auto second = c.PostJSON("/api/scan", "{\"path\":\"" + t_.Path("shop") + "\",\"excludes\":\"Legacy\"}");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->body, "{\"id\":3}\n");
  std::string body = Stream(c, 3);
  EXPECT_THAT(body, HasSubstr("\"files\":3,"));  // the report of the first scan, not the excluded folder
  EXPECT_THAT(body, HasSubstr("\"notes\":1,\"report\":\"" + report + "\",\"view\":\"/view/4\",\"vulns\":-1,\"watched\":false}}"));
  EXPECT_EQ(ReadAll(home_ + "/store.json"), store);
  // The next job starts from an empty exclude set.
  ASSERT_TRUE(c.PostJSON("/api/scan", "{\"path\":\"" + t_.Path("shop") + "\"}"));
  EXPECT_THAT(Stream(c, 5), HasSubstr("\"files\":4,\"grade\""));
  EXPECT_EQ(osv_.batches, 2);  // the direct scan's and the first job's
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Jobs, FailingJobAndAProjectWithoutUnits) {
  t_.Write("deps/requirements.txt", "flask==3.0.0\n");
  fs::create_directories(t_.Path("deps/deps-report.html"));  // the report cannot be written there
  t_.Write("bare/requirements.txt", "requests==2.0.0\n");
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  ASSERT_TRUE(c.PostJSON("/api/scan", "{\"path\":\"" + t_.Path("deps") + "\",\"watch\":true}"));
  std::string failed = Stream(c, 1);
  EXPECT_THAT(failed, StartsWith(Log("→ profiling " + t_.Path("deps"))));
  const std::string tail = "data: {\"type\":\"error\",\"text\":\"could not write report: ";
  ASSERT_NE(failed.find(tail), std::string::npos) << failed;
  EXPECT_EQ(failed.find("data: ", failed.find(tail) + 1), std::string::npos);  // nothing after the error
  EXPECT_THAT(failed, ::testing::EndsWith("\"}\n\n"));
  EXPECT_EQ(EventsStatus(c, 1), 404);
  EXPECT_FALSE(fs::exists(home_ + "/store.json"));  // no memory change after a failure

  // Relative to the console's working folder; no units, so no call-graph line.
  fs::rename(t_.Path("bare"), work_ + "/bare");
  ASSERT_TRUE(c.PostJSON("/api/scan", "{\"path\":\"bare\"}"));
  std::string bare = Stream(c, 2);
  EXPECT_THAT(bare, ::testing::Not(HasSubstr("خريطة")));
  EXPECT_THAT(bare, HasSubstr("\"report\":\"bare/bare-report.html\",\"view\":\"/view/3\""));
  EXPECT_TRUE(fs::exists(work_ + "/bare/bare-report.html"));
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Jobs, OneJobAtATimeAndStreamsThatDropAndComeBack) {
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  osv_.hold = true;
  const std::string shop = t_.Path("shop"), other = t_.Path("other");
  t_.Write("other/main.go", "package main\n");
  auto a = c.PostJSON("/api/scan", "{\"path\":\"" + shop + "\",\"audit\":true}");
  auto b = c.PostJSON("/api/scan", "{\"path\":\"" + other + "\"}");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "{\"id\":1}\n");
  EXPECT_EQ(b->body, "{\"id\":2}\n");
  const std::string waiting = Log("→ auditing dependency versions against OSV.dev (names + versions only)");
  auto reached_audit = [&](const std::string& s) { return s.find(waiting) != std::string::npos; };

  // The first job works up to the audit, which the service holds; its stream is dropped there.
  std::string first = Stream(c, 1, reached_audit);
  ASSERT_TRUE(reached_audit(first)) << first;
  EXPECT_THAT(first, StartsWith(Log("→ profiling " + shop)));

  // The second job waits for the first: its stream shows nothing yet.
  int fd = Connect(c.port());
  std::string req = c.Request("/api/events?id=2", "Cookie: korvo_token=" + c.token() + "\r\n");
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string quiet = ReadAnswer(fd, 700ms);
  ::close(fd);
  EXPECT_THAT(quiet, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(quiet, HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_THAT(quiet, HasSubstr("Cache-Control: no-cache\r\n"));
  EXPECT_THAT(quiet, ::testing::Not(HasSubstr("data: ")));

  // Back again: the stream starts over from the first event and follows the job to its end.
  std::string again = Stream(c, 1, [&](const std::string& s) {
    if (reached_audit(s)) osv_.Release();
    return false;
  });
  EXPECT_THAT(again, StartsWith(first));
  EXPECT_THAT(again, HasSubstr("\"vulns\":1,\"watched\":false}}\n\n"));
  EXPECT_EQ(EventsStatus(c, 1), 404);

  // A client gone before the last batch reached it: the job stays, and a new stream gets it all.
  for (int i = 0; i < 500 && c.Get("/view/4")->status != 200; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // the second job has finished meanwhile
  korvo::testing::SendAndLeave(c.port(), c.Request("/api/events?id=2", "Cookie: korvo_token=" + c.token() + "\r\n"));
  std::this_thread::sleep_for(300ms);
  std::string second = Stream(c, 2);
  EXPECT_THAT(second, StartsWith(Log("→ profiling " + other)));
  EXPECT_THAT(second, HasSubstr("\"view\":\"/view/4\",\"vulns\":-1,\"watched\":false}}\n\n"));
  EXPECT_EQ(EventsStatus(c, 2), 404);
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Jobs, ReanalysisRecordsAlertsAndNotifies) {
  LoopbackServer hook([](const Exchange&) { return Reply(200, "ok"); });
  Console c(Opts());
  ASSERT_NE(c.port(), 0);

  // An empty memory first.
  ASSERT_TRUE(c.PostJSON("/api/run", "{\"audit\":false}"));
  EXPECT_EQ(Stream(c, 1), "data: {\"type\":\"done\",\"data\":{\"empty\":true}}\n\n");

  // Two watched systems; one of them then disappears, the other gains five BUG markers.
  t_.Write("old/main.go", "package main\n");
  for (const std::string& dir : {t_.Path("shop"), t_.Path("old")}) {
    auto r = c.PostJSON("/api/scan", "{\"path\":\"" + dir + "\",\"watch\":true,\"excludes\":\"vendor2\"}");
    ASSERT_TRUE(r);
    Stream(c, nlohmann::json::parse(r->body)["id"].get<int64_t>());
  }
  fs::remove_all(t_.Path("old"));
  t_.Write("shop/bugs.py", "# BUG: a\n# BUG: b\n# BUG: c\n# BUG: d\n# BUG: e\n");
  t_.Write("home/.korvo.json", "{\"slack_webhook\": \"" + hook.Base() + "/hook\", \"narrator_key\": \"x\"}");

  // audit in a body that does not decode counts as off
  auto run = c.PostJSON("/api/run", "{\"audit\":\"yes\"}");
  ASSERT_TRUE(run);
  const int64_t id = nlohmann::json::parse(run->body)["id"];
  std::string body = Stream(c, id);

  // The alerts are those of the last two snapshots the memory now holds.
  auto store = nlohmann::json::parse(ReadAll(home_ + "/store.json"));
  nlohmann::json shop;
  for (const auto& [key, sys] : store["systems"].items()) {
    if (sys["name"] == "shop") shop = sys;
  }
  ASSERT_EQ(shop["snapshots"].size(), 2u);
  EXPECT_EQ(shop["excludes"], "vendor2");
  const int debt_before = shop["snapshots"][0]["debt"], debt_after = shop["snapshots"][1]["debt"];
  EXPECT_EQ(debt_after - debt_before, 5);
  EXPECT_EQ(body, Log("· old — المسار مفقود، تخطّيته / path missing, skipped") + Log("→ إعادة فحص shop / re-analyzing") +
                      "data: {\"type\":\"done\",\"data\":{\"alerts\":["
                      "{\"ar\":\"هبطت درجة الصحّة بحدّة: 50 ← 15 (-35)\",\"en\":\"health dropped sharply: 50 → 15 (-35)\","
                      "\"level\":\"serious\"},"
                      "{\"ar\":\"ارتفع الدَّين التقنيّ بمقدار 5 علامة (BUG/FIXME/HACK)\","
                      "\"en\":\"technical debt rose by 5 markers (BUG/FIXME/HACK)\",\"level\":\"warning\"}],"
                      "\"notified\":[\"slack\"],\"systems\":2}}\n\n");
  EXPECT_EQ(shop["snapshots"][1]["health"].get<int>() - shop["snapshots"][0]["health"].get<int>(), -35);
  EXPECT_EQ(osv_.batches, 0);

  auto sent = hook.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/hook");
  EXPECT_THAT(sent[0].body, HasSubstr("technical debt rose by 5 markers"));
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/portfolio.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_THAT(ReadAll(home_ + "/portfolio.html"), HasSubstr("shop"));
  // The re-analysis writes no report files and leaves the chat's subject alone.
  EXPECT_FALSE(fs::exists(t_.Path("shop/bugs-report.html")));
  EXPECT_EQ(c.Quit(), 0);
}
