// The console as a process: its start and the files it writes, the single-instance rule, the
// route table, the placeholder page, the state answer, and quit.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console.h"
#include "loopback.h"
#include "memory/memory.h"
#include "testutil.h"

using korvo::testing::Console;
using korvo::testing::ConsoleOptions;
using korvo::testing::LoopbackServer;
using korvo::testing::ReadAll;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

namespace {

// Keeps only the permission bits, so 0700 compares directly. Returns 0 when stat fails, so a
// missing file never matches an expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The fixture's home_ is built from t_, which works only because t_ is declared first and so is
// constructed first. Each test gets its own temporary tree.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleOptions Opts(std::vector<std::string> args = {}) {
    // The fifth field is wait_for_open, named in the jobs tests. The fourth field is the extra
    // environment, left empty here.
    return ConsoleOptions{home_, t_.Mkdir("work"), std::move(args), {}, true};
  }
  TempTree t_;
  std::string home_ = t_.Path("state/home");
};

}  // namespace

TEST_F(ConsoleTest, StartPrintsTheAddressWritesItsFilesAndQuits) {
  Console c(Opts());
  ASSERT_NE(c.port(), 0) << c.err();
  // The same URL is checked three times: in the printed banner, in what the browser was told to
  // open, and in the contents of ui.token.
  const std::string url = "http://" + c.addr() + "/?token=" + c.token();
  EXPECT_EQ(c.out(), "كورفو يعمل الآن — الواجهة فُتحت في المتصفح.\n"
                     "korvo is running — UI opened in your browser.\n  " + url + "\n");
  // The browser is handed the address with the token, as printed.
  EXPECT_EQ(c.opened(), url);
  // ui.port holds only host:port, while ui.token holds the whole URL with its token.
  EXPECT_EQ(ReadAll(home_ + "/ui.port"), c.addr());
  EXPECT_EQ(ReadAll(home_ + "/ui.token"), url);
  // The home folder is owner-only. The port file is readable by others. The token file is
  // owner-only, because it grants access.
  EXPECT_EQ(ModeOf(home_), 0700u);
  EXPECT_EQ(ModeOf(home_ + "/ui.port"), 0644u);
  EXPECT_EQ(ModeOf(home_ + "/ui.token"), 0600u);

  auto bye = c.PostJSON("/api/quit", "{}");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 200);
  EXPECT_EQ(bye->body, "{\"status\":\"bye\"}\n");
  EXPECT_EQ(bye->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The exit status after quit is 0, and both files the console wrote are gone.
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_FALSE(fs::exists(home_ + "/ui.port"));
  EXPECT_FALSE(fs::exists(home_ + "/ui.token"));
}

TEST_F(ConsoleTest, EveryFormOfTheCommandStartsIt) {
  fs::create_directories(t_.Path("work/proj"));
  // -json takes proj as its value, which leaves no command: the console.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"ui"}, {"-audit"}, {"ui", "-audit"}, {"-json", "proj"}}) {
    Console c(Opts(args));
    // The failure message names the first argument, so a failing form can be told from the others.
    ASSERT_NE(c.port(), 0) << (args.empty() ? "" : args[0]) << c.err();
    EXPECT_EQ(c.Quit(), 0);
    EXPECT_EQ(c.err(), "");
  }
}

TEST_F(ConsoleTest, PlaceholderPageCarriesTheTokenOnceAndSetsTheCookie) {
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  auto page = c.Client().Get(("/?token=" + c.token()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The cookie carries the same token. HttpOnly keeps scripts from reading it, SameSite=Strict
  // keeps it off cross-site requests, and Path=/ covers the API paths too.
  EXPECT_EQ(page->get_header_value("Set-Cookie"), "korvo_token=" + c.token() + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_THAT(page->body, HasSubstr("<meta name=\"korvo-token\" content=\"" + c.token() + "\">"));
  // The token is already known to be present, so equal first and last positions mean it appears
  // exactly once, in the meta tag.
  EXPECT_EQ(page->body.find(c.token()), page->body.rfind(c.token()));
  EXPECT_THAT(page->body, ::testing::Not(HasSubstr("__KORVO_TOKEN__")));
  EXPECT_THAT(page->body, HasSubstr("data-en"));

  // The cookie alone opens the page (no new cookie); other paths under "/" are not pages.
  auto again = c.Get("/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_FALSE(again->has_header("Set-Cookie"));
  // Only the exact path "/" serves the page. Any other path falls through to the plain-text 404.
  auto index = c.Get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 404);
  EXPECT_EQ(index->body, "404 page not found\n");
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(ConsoleTest, RouteTableAndMethods) {
  t_.Write("work/afile.txt", "x");
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  // Each case pairs a request with its expected status and exact body. A 405 body lists the
  // methods that path allows, for example "GET/POST" for /api/notify.
  struct Case {
    std::string method, path, body;
    int status;
    std::string answer;
  } cases[] = {
      {"GET", "/api/ping", "", 200, "korvo"},
      {"POST", "/api/ping", "{}", 200, "korvo"},
      {"GET", "/api/scan", "", 405, "POST\n"},
      {"PUT", "/api/scan", "{}", 405, "POST\n"},
      {"GET", "/api/run", "", 405, "POST\n"},
      {"DELETE", "/api/run", "", 405, "POST\n"},
      {"GET", "/api/quit", "", 405, "POST\n"},
      {"GET", "/api/notify-test", "", 405, "POST\n"},
      {"PUT", "/api/notify", "{}", 405, "GET/POST\n"},
      {"DELETE", "/api/notify", "", 405, "GET/POST\n"},
      {"GET", "/api/events", "", 404, "404 page not found\n"},
      {"GET", "/api/events?id=abc", "", 404, "404 page not found\n"},
      {"GET", "/api/events?id=77", "", 404, "404 page not found\n"},
      {"GET", "/view/abc", "", 404, "404 page not found\n"},
      {"GET", "/view/1", "", 404, "404 page not found\n"},
      {"GET", "/nothing/here", "", 404, "404 page not found\n"},
      {"POST", "/api/scan", "not json", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "/api/scan", "[1]", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "/api/scan", "{\"path\":7}", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "/api/scan", "{\"path\":\"no/such/dir\"}", 400, "{\"error\":\"notdir\"}\n"},
      {"POST", "/api/scan", "{\"path\":\"afile.txt\"}", 400, "{\"error\":\"notdir\"}\n"},
      {"POST", "/api/scan", "{\"path\":\"\"}", 400, "{\"error\":\"notdir\"}\n"},
      {"GET", "/api/state", "", 200, "{\"memoryDir\":\"" + home_ + "\",\"systems\":null}\n"},
      {"POST", "/api/state", "{}", 200, "{\"memoryDir\":\"" + home_ + "\",\"systems\":null}\n"},
  };
  for (const Case& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = c.Headers();
    // Only non-GET requests get a body and the JSON content type. The guard tests show that a POST
    // of any other type is refused before routing.
    if (k.method != "GET") {
      req.body = k.body;
      req.set_header("Content-Type", "application/json");
    }
    // Every request carries the token headers from c.Headers(), so these cases reach the route
    // table itself rather than the token check.
    auto r = c.Client().send(req);
    ASSERT_TRUE(r) << k.method << " " << k.path;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
    EXPECT_EQ(r->body, k.answer) << k.method << " " << k.path;
  }
  // Sent without c.Headers(). Its content type has no charset, unlike the JSON answers.
  auto ping = c.Client().Get("/api/ping");  // the one request that needs no token
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(ping->body, "korvo");
  EXPECT_EQ(ping->get_header_value("Content-Type"), "text/plain");
  // No job was made by the refused scans: the next id handed out is 1.
  ASSERT_TRUE(fs::create_directories(t_.Path("work/p")));
  auto started = c.PostJSON("/api/scan", "{\"path\":\"p\"}");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->body, "{\"id\":1}\n");
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(ConsoleTest, StateListsTheLastThirtySnapshotsInNameOrder) {
  // Builds the store directly through the memory library and saves it before the console starts,
  // so the console reads it from disk.
  auto store = korvo::memory::Load(home_);
  ASSERT_TRUE(store.ok());
  korvo::memory::System& shop = korvo::memory::Track(*store, "shop", t_.Mkdir("src/shop"));
  shop.excludes = "legacy,tools";
  for (int i = 1; i <= 45; ++i) {
    korvo::memory::Snapshot s;
    // The seconds are zero-padded so that name order matches number order. For example, i=5 gives
    // "...00:00:05Z", which sorts before i=16's "...00:00:16Z".
    s.at = "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z";
    s.health = i;
    s.grade = "C";
    s.files = 100 + i;
    s.vuln_critical = 1;
    s.vuln_ids = {"GHSA-1"};
    shop.snapshots.push_back(s);
  }
  korvo::memory::System& api = korvo::memory::Track(*store, "api", t_.Mkdir("src/api"));
  // Judging by the expected JSON, these values appear as health 70, grade B, files 3, endpoints 4,
  // deps 5, notes 6, debt 7, vulns 8 and audited true.
  api.snapshots.push_back(korvo::memory::Snapshot{"2026-02-02T10:00:00Z", 70, "B", 3, 4, 5, 6, 7, 8, 0, 0, {}, true});
  ASSERT_TRUE(korvo::memory::Save(*store).ok());

  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  auto r = c.Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const std::string& b = r->body;
  // Systems are listed by name, so api comes before shop. Shop's list starts at snapshot 16: of 45
  // snapshots only the last 30, numbers 16 to 45, are kept.
  EXPECT_THAT(b, ::testing::StartsWith("{\"memoryDir\":\"" + home_ + "\",\"systems\":[{\"name\":\"api\",\"path\":\"" +
                                       t_.Path("src/api") + "\",\"excludes\":\"\",\"snapshots\":[{\"at\":\"2026-02-02T10:00:00Z\","
                                       "\"health\":70,\"grade\":\"B\",\"files\":3,\"endpoints\":4,\"deps\":5,\"notes\":6,"
                                       "\"debt\":7,\"vulns\":8,\"audited\":true}]},{\"name\":\"shop\",\"path\":\"" +
                                       t_.Path("src/shop") + "\",\"excludes\":\"legacy,tools\",\"snapshots\":[{\"at\":"
                                       "\"2026-01-01T00:00:16Z\",\"health\":16,"));
  EXPECT_THAT(b, HasSubstr("\"health\":45,\"grade\":\"C\",\"files\":145,\"endpoints\":0,\"deps\":0,\"notes\":0,"
                           "\"debt\":0,\"vulns\":0,\"audited\":false}]}]}\n"));
  // Snapshot 15 is the newest one dropped by the 30-snapshot limit.
  EXPECT_THAT(b, ::testing::Not(HasSubstr("\"health\":15,")));
  EXPECT_THAT(b, ::testing::Not(HasSubstr("vuln_")));
  size_t count = 0;
  // Counts every "at": key. Advancing past each match stops the same one being found twice. The
  // total is 30 from shop plus 1 from api, giving 31.
  for (size_t at = 0; (at = b.find("\"at\":", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 31u);

  // A store that cannot be read lists no systems, and is left as it was.
  const std::string broken = "{\"systems\": {\"x\": ";
  t_.Write("state/home/store.json", broken);
  auto damaged = c.Get("/api/state");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->body, "{\"memoryDir\":\"" + home_ + "\",\"systems\":null}\n");
  EXPECT_EQ(ReadAll(home_ + "/store.json"), broken);
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(ConsoleTest, SecondStartOpensTheFirstConsole) {
  Console first(Opts());
  ASSERT_NE(first.port(), 0);
  // The second start uses the "ui" form of the command. It must exit on its own with status 0
  // instead of serving.
  Console second(Opts({"ui"}));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(second.out(), "كورفو يعمل أصلًا — فُتحت الواجهة الموجودة. korvo is already running; opened its UI.\n");
  // It opens the first one's address, token included, without a new console.
  EXPECT_EQ(second.opened(), "http://" + first.addr() + "/?token=" + first.token());
  // The second process reports the first one's address and token. ui.port is left pointing at the
  // first console.
  EXPECT_EQ(second.addr(), first.addr());
  EXPECT_EQ(second.token(), first.token());
  EXPECT_EQ(ReadAll(home_ + "/ui.port"), first.addr());
  // The first console is still serving after the second one has exited.
  auto still = first.Get("/api/state");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
  EXPECT_EQ(first.Quit(), 0);
}

TEST_F(ConsoleTest, StaleOrForeignPortFileStartsANewConsole) {
  LoopbackServer other([](const korvo::testing::Exchange&) { return Reply(200, "nope, not korvo"); });
  const std::string closed = LoopbackServer::ClosedBase().substr(7);
  // The four stale values are a closed port, a server that answers but not as korvo, an unusable
  // address, and an empty file. Each must lead to a fresh console that rewrites ui.port.
  for (const std::string& stale : {closed, other.Base().substr(7), std::string("localhost:1"), std::string("")}) {
    t_.Write("state/home/ui.port", stale);
    Console c(Opts());
    ASSERT_NE(c.port(), 0) << stale << c.err();
    EXPECT_NE(c.addr(), stale);
    EXPECT_EQ(ReadAll(home_ + "/ui.port"), c.addr()) << stale;
    EXPECT_THAT(c.out(), HasSubstr("korvo is running")) << stale;
    EXPECT_EQ(c.Quit(), 0);
  }
  // Only the foreign server could answer, and it got exactly one request. That request was the
  // ping used to test whether a korvo console was there.
  EXPECT_EQ(other.Requests().size(), 1u);  // the ping, once
}

TEST_F(ConsoleTest, QuitLeavesTheFilesOfAConsoleThatTookOver) {
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  // Files overwritten by another console after start-up must survive this console's quit. Quit
  // removes the files only while they are still its own.
  t_.Write("state/home/ui.port", "127.0.0.1:9");
  t_.Write("state/home/ui.token", "http://127.0.0.1:9/?token=00000000000000000000000000000000");
  EXPECT_EQ(c.Quit(), 0);
  EXPECT_EQ(ReadAll(home_ + "/ui.port"), "127.0.0.1:9");
  EXPECT_EQ(ReadAll(home_ + "/ui.token"), "http://127.0.0.1:9/?token=00000000000000000000000000000000");
}
