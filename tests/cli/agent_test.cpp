// Black-box tests of the monitoring commands (watch, run, status, digest) on fixture trees, with
// the memory in a scratch folder, an OSV stand-in and notification stand-ins on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/sandbox.h"
#include "loopback.h"

namespace {

using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using korvo::testing::RunResult;
using korvo::testing::Sandbox;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The advisory the OSV stand-in gives flask once it is switched on.
constexpr char kAdvisory[] = R"({"id":"GHSA-korv-0000-0001","summary":"Remote code execution in flask",
  "database_specific":{"severity":"CRITICAL"},
  "affected":[{"package":{"ecosystem":"PyPI","name":"flask"},
               "ranges":[{"type":"ECOSYSTEM","events":[{"introduced":"0"},{"fixed":"3.0.9"}]}]}]})";

// OSV answers the batch query with the advisory for flask while critical is set, else nothing.
class OSVStandIn {
 public:
  // Atomic because the test body switches it on while the server's handler reads it for each batch
  // request.
  std::atomic<bool> critical{false};
  // The batch query gets one result entry per query, in the same order, so the i-th result belongs
  // to the i-th package korvo sent.
  LoopbackServer srv{[this](const Exchange& ex) {
    if (ex.method == "POST" && ex.target == "/v1/querybatch") {
      auto q = nlohmann::json::parse(ex.body, nullptr, false);
      nlohmann::json results = nlohmann::json::array();
      // A body without a queries array falls back to an empty array, so the reply is an empty
      // results list.
      for (const auto& query : q.value("queries", nlohmann::json::array())) {
        // Only the package name is compared, so any pinned flask version gets the hit while
        // critical is set; every other package gets an empty result.
        bool hit = critical && query["package"].value("name", "") == "flask";
        // A hit carries just the advisory id; korvo has to fetch the full record through the GET
        // route below to learn its severity and ranges.
        results.push_back(hit ? nlohmann::json{{"vulns", {{{"id", "GHSA-korv-0000-0001"}}}}} : nlohmann::json::object());
      }
      return Reply(200, nlohmann::json{{"results", results}}.dump());
    }
    // kAdvisory marks the flask range as fixed at 3.0.9, which covers the fixture's flask 3.0.0,
    // and its CRITICAL severity is what the snapshot later counts in vuln_critical.
    if (ex.method == "GET" && ex.target == "/v1/vulns/GHSA-korv-0000-0001") return Reply(200, kAdvisory);
    // Every other route answers 404 with an empty JSON object.
    return Reply(404, "{}");
  }};
};

// Each test gets its own Sandbox, so the store starts absent and the work tree holds only what
// SetUp and the test write.
class Agent : public ::testing::Test {
 protected:
  // shop: a Flask service with one dependency; crm: a small Go program without any.
  void SetUp() override {
    sb.Write("work/shop/app.py", "import os\n# TODO: split this module\ndef main():\n    return os.environ['X']\n");
    // One pinned requirement gives deps 1 and is the only package the OSV batch query can match.
    sb.Write("work/shop/requirements.txt", "flask==3.0.0\n");
    sb.Write("work/crm/main.go", "package main\n\nfunc main() {}\n");
  }

  // Re-reads the store on every call and throws if it is missing or not valid JSON, so call it
  // only after a command that wrote it.
  nlohmann::json Store() const { return nlohmann::json::parse(sb.Read("home/store.json")); }
  // System gives the stored system whose path ends in /name.
  nlohmann::json System(const std::string& name) const {
    const nlohmann::json store = Store();
    // The keys of the systems map are not relied on; a system is matched only by the absolute path
    // it was watched under.
    for (const auto& [k, sys] : store["systems"].items()) {
      if (sys["path"] == sb.Work(name)) return sys;
    }
    // Returns a JSON null when no system matches, which the callers check with is_object before
    // indexing.
    return nullptr;
  }
  // Failure message for assertions: stdout, then stderr only when it has text.
  std::string Lines(const RunResult& r) const { return r.out + (r.err.empty() ? "" : "\nstderr: " + r.err); }

  Sandbox sb;
};

TEST_F(Agent, WatchStartsAHistoryAndASecondWatchWithoutChangesAlertsNothing) {
  RunResult first = sb.Run({"watch", "shop"});
  ASSERT_EQ(first.status, 0) << Lines(first);
  EXPECT_EQ(first.err, "");
  EXPECT_THAT(first.out, StartsWith("→ profiling shop\n"));  // the scan's progress is shown
  // The first watch has no earlier snapshot, so it still ends with the no-changes line; "1
  // systems" is printed without plural handling.
  EXPECT_THAT(first.out, EndsWith("\n✓ now watching \"shop\" (1 systems tracked, 1 snapshots for this one)\n"
                                  "report: shop/shop-report.html   ·   memory: " +
                                  sb.Home() +
                                  "\n"
                                  "no changes since the previous snapshot.\n"));
  EXPECT_TRUE(fs::exists(sb.Work("shop/shop-report.html")));
  nlohmann::json sys = System("shop");
  ASSERT_TRUE(sys.is_object()) << sb.Read("home/store.json");
  EXPECT_EQ(sys["name"], "shop");
  // Without -exclude the key is left out entirely rather than stored empty.
  EXPECT_FALSE(sys.contains("excludes"));
  ASSERT_EQ(sys["snapshots"].size(), 1u);
  EXPECT_EQ(sys["snapshots"][0]["deps"], 1);
  EXPECT_EQ(sys["snapshots"][0]["notes"], 1);
  // audited is false because the watch had no -audit, so no advisory query was made.
  EXPECT_EQ(sys["snapshots"][0]["audited"], false);

  // Again under another spelling of the same folder, with the report elsewhere.
  RunResult second = sb.Run({"watch", "./shop/", "-o", "shop.html"});
  // "./shop/" names the same folder, so the system count stays 1 and its snapshot count goes from
  // 1 to 2: the store keys systems by resolved path, not by the spelling given.
  ASSERT_EQ(second.status, 0) << Lines(second);
  EXPECT_THAT(second.out, EndsWith("\n✓ now watching \"shop\" (1 systems tracked, 2 snapshots for this one)\n"
                                   "report: shop.html   ·   memory: " +
                                   sb.Home() + "\nno changes since the previous snapshot.\n"));
  EXPECT_TRUE(fs::exists(sb.Work("shop.html")));
  EXPECT_EQ(System("shop")["snapshots"].size(), 2u);

  // A second system; the count covers both.
  RunResult crm = sb.Run({"watch", "crm"});
  // crm is a new system: the tracked count rises to 2 while its own snapshot count starts at 1.
  ASSERT_EQ(crm.status, 0) << Lines(crm);
  EXPECT_THAT(crm.out, HasSubstr("\n✓ now watching \"crm\" (2 systems tracked, 1 snapshots for this one)\n"));
}

TEST_F(Agent, WatchQuotesTheNameWithSpecialCharactersEscaped) {
  struct Case {
    std::string dir, quoted;
  } cases[] = {
      {"متجر", "\"متجر\""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"tab\there", "\"tab\\there\""},
      {"esc\x1b" "[31m", "\"esc\\x1b[31m\""},
      {"bidi\xE2\x80\xAE" "evil", "\"bidi\\u202eevil\""},  // a right-to-left override
      {"bad\xFF" "byte", "\"bad\\xffbyte\""},
  };
  for (const Case& c : cases) {
    // Each case adds another folder to the same store; only the quoted name is checked, so the
    // rising system count does not matter.
    sb.Write("work/" + c.dir + "/main.go", "package main\n");
    RunResult r = sb.Run({"watch", c.dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\n✓ now watching " + c.quoted + " (")) << c.quoted;
  }
}

TEST_F(Agent, WatchFailures) {
  sb.Write("work/plain.txt", "x");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"watch"}, "watch: usage: korvo watch <system-dir> [-audit]\n"},
      {{"watch", "-audit"}, "watch: usage: korvo watch <system-dir> [-audit]\n"},
      {{"watch", "nowhere"}, "watch: not a directory: nowhere\n"},
      {{"watch", "plain.txt"}, "watch: not a directory: plain.txt\n"},
  };
  for (const Case& c : cases) {
    RunResult r = sb.Run(c.args);
    // Argument errors exit 1 before any scan, so stdout stays empty and the store is never
    // created.
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");  // nothing was scanned
  }
  EXPECT_FALSE(fs::exists(sb.Home("store.json")));

  // A store that cannot be read stops the command after the scan and is left as it is.
  const std::string damaged = "{\"systems\": {\"/srv/shop\": {\"name\": \"sh";
  // The truncated JSON cannot be parsed; each command must fail with a single stderr line and
  // leave the file byte for byte as it was.
  sb.Write("home/store.json", damaged);
  for (const char* cmd : {"watch", "run", "status", "digest"}) {
    // watch gets a real folder so that it passes its own argument check and reaches the store read
    // after the scan.
    RunResult r = cmd == std::string("watch") ? sb.Run({cmd, "shop"}) : sb.Run({cmd});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_THAT(r.err, StartsWith("memory: could not read " + sb.Home("store.json") + ": ")) << cmd;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << cmd;
  }
  EXPECT_EQ(sb.Read("home/store.json"), damaged);
  EXPECT_FALSE(fs::exists(sb.Home("portfolio.html")));

  // A memory directory that cannot be made.
  sb.Write("blocker", "a file");
  // KORVO_HOME points below a regular file, so the memory directory cannot be created and even
  // status fails.
  sb.SetEnv("KORVO_HOME", sb.Path("blocker/mem"));
  RunResult r = sb.Run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("memory: create the memory directory"));
}

TEST_F(Agent, ExcludesOfTheLastWatchAreWhatRunUses) {
  sb.Write("work/shop/tools/seed.py", "# FIXME: one\n# FIXME: two\n");
  ASSERT_EQ(sb.Run({"watch", "shop", "-exclude", "tools"}).status, 0);
  // The excludes are stored as the string passed to -exclude.
  EXPECT_EQ(System("shop")["excludes"], "tools");
  ASSERT_EQ(sb.Run({"run"}).status, 0);
  nlohmann::json snaps = System("shop")["snapshots"];
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1]["debt"], 0);  // tools stayed out of the re-analysis

  // A watch without the option clears the list; the command line's -exclude never reaches run.
  ASSERT_EQ(sb.Run({"watch", "shop"}).status, 0);
  EXPECT_FALSE(System("shop").contains("excludes"));
  ASSERT_EQ(sb.Run({"run", "-exclude", "tools"}).status, 0);
  snaps = System("shop")["snapshots"];
  ASSERT_EQ(snaps.size(), 4u);
  EXPECT_EQ(snaps[2]["debt"], 2);
  EXPECT_EQ(snaps[3]["debt"], 2);
}

TEST_F(Agent, RunSkipsAMissingSystemAndSaysWhenNothingChanged) {
  // With a folder named run present, "run" is still read as the command, so no scan of that folder
  // happens.
  sb.Write("work/run/main.go", "package main\n");  // the command word wins over a folder of that name
  RunResult none = sb.Run({"run"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "no systems are being watched yet — add one with:  korvo watch <system-dir>\n");

  sb.Write("work/gone/x.go", "package gone\n");
  // Watched in the order shop, crm, gone; run below lists them as crm, gone, shop, so it does not
  // follow watch order.
  for (const char* dir : {"shop", "crm", "gone"}) ASSERT_EQ(sb.Run({"watch", dir}).status, 0) << dir;
  // Removing the folder after watching leaves the store entry, which run must report and skip.
  fs::remove_all(sb.Work("gone"));
  RunResult r = sb.Run({"run"});
  ASSERT_EQ(r.status, 0) << Lines(r);
  EXPECT_EQ(r.err, "");
  // No channel is configured: nothing is said about notifications.
  EXPECT_EQ(r.out, "→ re-analyzing crm\n"
                   "· gone — path missing, skipped (" + sb.Work("gone") + ")\n"
                   "→ re-analyzing shop\n"
                   "\nscan complete · 3 systems · dashboard: " + sb.Home("portfolio.html") + "\n"
                   "no changes since the last scan.\n");
  EXPECT_EQ(System("crm")["snapshots"].size(), 2u);
  EXPECT_EQ(System("shop")["snapshots"].size(), 2u);
  // A skipped system gets no new snapshot, but its earlier ones stay.
  EXPECT_EQ(System("gone")["snapshots"].size(), 1u);  // its history stays
  EXPECT_THAT(sb.Read("home/portfolio.html"), HasSubstr("<div class=\"sub\">3 نظامًا مُراقَبًا"));
}

// The second run after a project gained a critical advisory, five debt markers and an endpoint:
// every rule fires, the alerts are printed and sent, a failing channel is reported.
TEST_F(Agent, ASecondRunRaisesTheAlertsAndSendsThem) {
  OSVStandIn osv;
  // /hook answers 500 so that one channel fails; /slack and /discord answer 200.
  LoopbackServer hooks([](const Exchange& ex) { return ex.target == "/hook" ? Reply(500, "down") : Reply(200, "ok"); });
  sb.SetEnv("KORVO_OSV_API", osv.srv.Base());
  // All three channel kinds point at the same loopback server, which tells them apart by target.
  sb.Write("work/.korvo.json", nlohmann::json{{"slack_webhook", hooks.Base() + "/slack"},
                                              {"discord_webhook", hooks.Base() + "/discord"},
                                              {"webhook", hooks.Base() + "/hook"}}
                                   .dump());
  // Both watches audit while critical is still off, so the baseline snapshot has no advisories.
  ASSERT_EQ(sb.Run({"watch", "shop", "-audit"}).status, 0);
  ASSERT_EQ(sb.Run({"watch", "crm", "-audit"}).status, 0);
  nlohmann::json before = System("shop")["snapshots"][0];
  EXPECT_EQ(before["audited"], true);
  EXPECT_EQ(before["health"], 70);  // no tests or CI (0), no advisories (100), no debt (100)
  EXPECT_TRUE(hooks.Requests().empty());  // watch sends nothing

  // From here on the batch query reports the flask advisory.
  osv.critical = true;
  sb.Write("work/shop/routes.py",
           "from flask import Flask\napp = Flask(__name__)\n\n@app.route(\"/orders\")\ndef orders():\n"
           "    # FIXME: paginate\n    # FIXME: auth\n    # FIXME: cache\n    # FIXME: log\n    # FIXME: test\n"
           "    return \"[]\"\n");
  RunResult r = sb.Run({"run", "-audit"});
  ASSERT_EQ(r.status, 0) << Lines(r);
  // Serious alerts are listed before the warning and the info one; "delivered" names only channels
  // that got a 2xx reply, the failing webhook is reported with its status, and the run still exits
  // 0.
  EXPECT_EQ(r.out, "→ re-analyzing crm\n"
                   "→ re-analyzing shop\n"
                   "\nscan complete · 2 systems · dashboard: " + sb.Home("portfolio.html") + "\n"
                   "\n4 change(s) detected:\n"
                   "  ‼ [serious] shop — health dropped sharply: 70 → 37 (-33)\n"
                   "  ‼ [serious] shop — 1 new known vulnerabilit(y/ies) since last scan\n"
                   "  ⚠ [warning] shop — technical debt rose by 5 markers (BUG/FIXME/HACK)\n"
                   "  • [info] shop — API surface grew by 1 endpoint(s)\n"
                   "→ notifying via [slack discord webhook]\n"
                   "  delivered: [slack discord]\n"
                   "  webhook failed: HTTP 500\n");
  nlohmann::json after = System("shop")["snapshots"][1];
  EXPECT_EQ(after["vuln_critical"], 1);
  EXPECT_EQ(after["vuln_ids"], nlohmann::json::array({"GHSA-korv-0000-0001"}));

  std::vector<Exchange> sent = hooks.Requests();
  // One request per channel, in the order slack, discord, webhook.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/slack");
  std::string text = nlohmann::json::parse(sent[0].body)["text"];
  // The headline counts only the serious changes (2 of the 4), and each change is given in English
  // and then in Arabic.
  EXPECT_THAT(text, StartsWith("korvo ‼ 2 serious change(s)\n‼ [serious] shop\n   health dropped sharply: 70 → 37 (-33)\n"
                               "   هبطت درجة الصحّة بحدّة: 70 ← 37 (-33)\n"));
  EXPECT_THAT(text, EndsWith("\n— korvo · كورفو (local scan; no code left the machine)"));
  // The generic webhook gets a JSON body whose subject repeats the Slack headline.
  nlohmann::json hook = nlohmann::json::parse(sent[2].body);
  EXPECT_EQ(hook["subject"], "korvo ‼ 2 serious change(s)");

  // The portfolio shows the fall.
  EXPECT_THAT(sb.Read("home/portfolio.html"), HasSubstr("<div class=\"trend\" style=\"color:var(--bad)\">▼ -33</div>"));

  // A third run with nothing new: no alerts, nothing sent.
  RunResult quiet = sb.Run({"run", "-audit"});
  // The portfolio shows the 70 → 37 fall as ▼ -33 in the bad color; the third run finds no new
  // changes and sends nothing, so the request count stays at 3.
  ASSERT_EQ(quiet.status, 0);
  EXPECT_THAT(quiet.out, EndsWith("no changes since the last scan.\n"));
  EXPECT_EQ(hooks.Requests().size(), 3u);
}

TEST_F(Agent, StatusWritesThePortfolioAndOneLinePerScannedSystem) {
  RunResult empty = sb.Run({"status"});
  ASSERT_EQ(empty.status, 0);
  // With no systems, status still writes the dashboard page and prints its path.
  EXPECT_EQ(empty.out, "portfolio — 0 system(s) tracked\n\ndashboard: " + sb.Home("portfolio.html") + "\n");
  EXPECT_THAT(sb.Read("home/portfolio.html"), EndsWith("<div class=\"empty\">لا أنظمة مُراقَبة بعد. أضِف نظامًا بـ "
                                                      "<code>korvo watch &lt;مجلّد&gt;</code></div></div></body></html>"));

  // A name of Arabic letters is padded by characters, not bytes; a long one is not cut.
  sb.Write("work/متجر/main.go", "package main\n");
  // "متجر" is 4 letters but 8 bytes in UTF-8; it gets the same 20 spaces as the 4-letter "shop" (a
  // 24-column field), where byte counting would give only 16; the 30-letter name overflows the
  // field and is followed by a single space.
  sb.Write("work/a-very-long-system-name-indeed/main.go", "package main\n");
  for (const char* dir : {"shop", "متجر", "a-very-long-system-name-indeed"}) ASSERT_EQ(sb.Run({"watch", dir}).status, 0);
  // A second watch of shop, so its line shows 2 snapshots.
  ASSERT_EQ(sb.Run({"watch", "shop"}).status, 0);
  RunResult r = sb.Run({"status", "-o", "out/portfolio.html"});
  ASSERT_EQ(r.status, 0) << Lines(r);
  // shop's health and grade come from its stored snapshot, so the line is checked against what the
  // store holds rather than a fixed score.
  nlohmann::json shop = System("shop")["snapshots"][1];
  EXPECT_EQ(r.out,
            "portfolio — 3 system(s) tracked\n"
            "  a-very-long-system-name-indeed health 50 (E) · 0 endpoints · 0 deps · 0 vulns · 1 snapshots\n"
            "  shop" + std::string(20, ' ') + " health " + std::to_string(shop["health"].get<int>()) + " (" +
                shop["grade"].get<std::string>() + ") · 0 endpoints · 1 deps · 0 vulns · 2 snapshots\n" +
                "  متجر" + std::string(20, ' ') + " health 50 (E) · 0 endpoints · 0 deps · 0 vulns · 1 snapshots\n" +
                "\ndashboard: out/portfolio.html\n");
  // The folder for -o does not exist: the page is skipped without a word, the path still printed.
  EXPECT_FALSE(fs::exists(sb.Work("out")));
  // Once the folder exists, the same command writes the page there.
  fs::create_directory(sb.Work("out"));
  ASSERT_EQ(sb.Run({"status", "-o", "out/portfolio.html"}).status, 0);
  EXPECT_THAT(sb.Read("work/out/portfolio.html"), HasSubstr("<div class=\"sub\">3 نظامًا مُراقَبًا"));
}

TEST_F(Agent, DigestPrintsAndSendsThePortfolioSummary) {
  LoopbackServer hooks([](const Exchange&) { return Reply(204, ""); });
  // The webhook setting is read here from the memory folder's .korvo.json.
  sb.Write("home/.korvo.json", nlohmann::json{{"webhook", hooks.Base() + "/digest"}}.dump());
  // With no systems the digest is printed without sending anything.
  RunResult empty = sb.Run({"digest"});
  ASSERT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "no systems watched yet — korvo watch <dir> first\n");
  EXPECT_TRUE(hooks.Requests().empty());

  ASSERT_EQ(sb.Run({"watch", "shop"}).status, 0);
  ASSERT_EQ(sb.Run({"watch", "crm"}).status, 0);
  RunResult r = sb.Run({"digest"});
  ASSERT_EQ(r.status, 0) << Lines(r);
  // The subject sums up the portfolio: the system count, the lowest health and the number of open
  // advisories.
  const std::string subject = "korvo digest: 2 systems · worst health 50 · 0 open vulns";
  // The text inside the parentheses after the header is not checked.
  EXPECT_THAT(r.out, StartsWith(subject + "\nPortfolio digest · موجز المحفظة ("));
  EXPECT_THAT(r.out, HasSubstr(")\n\ncrm — health 50/100 E · 0 endpoints · 0 vulns · debt 0\n"
                               "shop — health 50/100 E · 0 endpoints · 0 vulns · debt 0\n"
                               "\n— korvo · كورفو\n"
                               "→ notifying via [webhook]\n"
                               "  delivered: [webhook]\n"));
  // Exactly one delivery, to the only configured channel.
  ASSERT_EQ(hooks.Requests().size(), 1u);
  nlohmann::json body = nlohmann::json::parse(hooks.Requests()[0].body);
  EXPECT_EQ(body["subject"], subject);
  EXPECT_THAT(body["body"].get<std::string>(), EndsWith("\n— korvo · كورفو"));
}

}  // namespace
