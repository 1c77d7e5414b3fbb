#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code/code.h"
#include "deps/deps.h"
#include "logic/logic.h"
#include "notes/notes.h"
#include "profile/profile.h"
#include "reportgen/report.h"
#include "scan/scan.h"
#include "loopback.h"
#include "testutil.h"

using namespace korvo;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using korvo::testing::TempTree;

namespace {

std::vector<std::string> Lines(const std::string& dir, bool audit, base::Result<reportgen::Report>* out = nullptr) {
  std::vector<std::string> lines;
  scan::Options opts;
  opts.name = "sys";
  opts.audit = audit;
  opts.log = [&](const std::string& l) { lines.push_back(l); };
  auto r = scan::Build(dir, opts);
  EXPECT_TRUE(r.ok());
  if (out) *out = std::move(r);
  return lines;
}

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvGuard() { ::unsetenv(name_); }

 private:
  const char* name_;
};

}  // namespace

TEST(Build, EmptyDirectory) {
  TempTree t;
  base::Result<reportgen::Report> r = base::Error("unset");
  auto lines = Lines(t.Path(), false, &r);
  std::vector<std::string> want = {
      "→ profiling " + t.Path() + "\n",
      "   · 0 files\n",
      "→ reconstructing architecture & logic\n",
      "  0 architectural facts · 0 API endpoints\n",
      "→ inventorying libraries\n",
      "  0 dependencies across 0 manifests\n",
      "→ mapping the code (functions & classes)\n",
      "  0 functions · 0 classes · avg 0 lines\n",
      "→ collecting programmer notes\n",
      "  0 notes (none)\n",
      "  health score: 50/100 (E)\n",
  };
  EXPECT_EQ(lines, want);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target, "sys");
  EXPECT_FALSE(r->audit.has_value());
  ASSERT_TRUE(r->health && r->code);
  ASSERT_EQ(r->health->dims.size(), 3u);
  EXPECT_EQ(r->health->dims[0].score, 0);
  EXPECT_EQ(r->health->dims[2].score, 100);
  EXPECT_FALSE(r->health->dims[1].assessed);
}

TEST(Build, UnreachableAuditIsNotAnError) {
  TempTree t;
  t.Write("requirements.txt", "flask==2.0.0\n");
  EnvGuard env("KORVO_OSV_API", "http://127.0.0.1:1");
  base::Result<reportgen::Report> r = base::Error("unset");
  auto lines = Lines(t.Path(), true, &r);
  ASSERT_TRUE(r.ok());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "→ auditing dependency versions against OSV.dev (names + versions only)\n");
  EXPECT_EQ(lines[lines.size() - 2], "  could not reach OSV.dev — check the network, then re-run\n");
  ASSERT_TRUE(r->audit);
  EXPECT_FALSE(r->audit->reachable);
  EXPECT_FALSE(r->health->dims[1].assessed);
}

// A fake vulnerability service: every queried package has one advisory with a fix.
class FakeOSV {
 public:
  explicit FakeOSV(int packages) : server_([packages](const Exchange& ex) { return Answer(packages, ex); }) {}
  std::string base() const { return server_.Base(); }

 private:
  static Reply Answer(int packages, const Exchange& ex) {
    if (ex.method == "POST" && ex.target == "/v1/querybatch") {
      std::string body = "{\"results\":[";
      for (int i = 0; i < packages; ++i) {
        if (i) body += ",";
        body += "{\"vulns\":[{\"id\":\"GHSA-" + std::to_string(i) + "\"}]}";
      }
      return Reply{200, body + "]}"};
    }
    const std::string prefix = "/v1/vulns/GHSA-";
    std::string n = ex.target.substr(std::min(prefix.size(), ex.target.size()));
    if (ex.method != "GET" || ex.target.rfind(prefix, 0) != 0 || n.empty() ||
        n.find_first_not_of("0123456789") != std::string::npos) {
      return Reply{404, ""};
    }
    return Reply{200, "{\"id\":\"GHSA-" + n + "\",\"database_specific\":{\"severity\":\"HIGH\"},\"affected\":[{\"package\":{\"name\":\"pkg" + n +
                          "\"},\"ranges\":[{\"events\":[{\"introduced\":\"0\"},{\"fixed\":\"2.0.0\"}]}]}]}"};
  }

  LoopbackServer server_;
};

TEST(Build, UpgradePlanLinesCapAtFive) {
  for (int packages : {5, 6}) {
    TempTree t;
    std::string reqs;
    for (int i = 0; i < packages; ++i) reqs += "pkg" + std::to_string(i) + "==1.0.0\n";
    t.Write("requirements.txt", reqs);
    FakeOSV osv(packages);
    EnvGuard env("KORVO_OSV_API", osv.base());
    auto lines = Lines(t.Path(), true);
    auto at = std::find(lines.begin(), lines.end(), "  upgrade plan (top):\n");
    ASSERT_NE(at, lines.end()) << packages;
    EXPECT_EQ(*(at - 1), "  " + std::to_string(packages) + " checked · " + std::to_string(packages) +
                             " known vulnerabilit(y/ies)\n");
    EXPECT_EQ(*(at + 1), "    pkg0                         1.0.0 → 2.0.0   clears 1 (high)\n");
    EXPECT_EQ(*(at + 5), "    pkg4                         1.0.0 → 2.0.0   clears 1 (high)\n");
    if (packages == 5) {
      EXPECT_EQ(at + 6, lines.end() - 1);  // the health line follows the fifth row
    } else {
      EXPECT_EQ(*(at + 6), "    … and 1 more in the report\n");
    }
  }
}

namespace {

// The report of the engines run one after another, each with its own walk: what Build's single
// shared walk must reproduce exactly.
std::string EnginesOneByOne(const std::string& dir) {
  reportgen::Report r;
  r.profile = *profile::Scan(dir);
  r.architecture = *logic::Scan(dir);
  r.inventory = *deps::Scan(dir);
  r.ledger = *notes::Scan(dir);
  r.code = *code::Scan(dir);
  return *reportgen::JSON(r);
}

std::string BuildParts(const std::string& dir) {
  scan::Options opts;
  opts.name = "sys";
  auto built = scan::Build(dir, opts);
  EXPECT_TRUE(built.ok());
  reportgen::Report r;
  r.profile = built->profile;
  r.architecture = built->architecture;
  r.inventory = built->inventory;
  r.ledger = built->ledger;
  r.code = built->code;
  return *reportgen::JSON(r);
}

void WriteMixedTree(const TempTree& t, const std::string& top) {
  // Enough files for many runs over both workers, with the same facts, endpoints and notes in
  // many of them, so that "first place" and the joins are exercised.
  for (int i = 0; i < 150; ++i) {
    std::string n = std::to_string(i);
    std::string dir = top + "m" + std::to_string(i % 7) + "/p" + n + "/";
    t.Write(dir + "app.js", "// TODO: item " + n + "\nconst redis = require('redis');\napp.get('/r/" +
                                std::to_string(i % 5) + "', h);\nfunction render" + n + "(p) {\n  return p;\n}\n");
    t.Write(dir + "svc.py", "import psycopg2\n# FIXME: slow " + n + "\ndef handle_" + n + "(x):\n    return x\n");
    if (i % 10 == 0) t.Write(dir + "package.json", "{\"dependencies\": {\"lib" + n + "\": \"^1.0.0\"}}");
    // Small files of every endpoint extractor, some with carriage returns: a route prefix on one
    // line, routes on later ones, and lines that only look like routes.
    if (i % 25 == 0) {
      const std::string br = i % 50 == 0 ? "\r\n" : "\n";
      t.Write(dir + "Ctl.java", "@RestController" + br + "@RequestMapping(\"/j" + n + "\")" + br + "class Ctl {" + br +
                                    "  @GetMapping(\"/items\")" + br + "  int a() { return 1; }" + br +
                                    "  // @PostMapping(\"/x\")" + br + "  @PostMapping(\"/items\")" + br + "}");
      t.Write(dir + "Api.cs", "[Route(\"api/c" + n + "\")]" + br + "public class Api {" + br + "  [HttpGet(\"list\")]" +
                                  br + "  public int L() => 1;" + br + "}" + br);
      t.Write(dir + "users.controller.ts", "@Controller('u" + n + "')" + br + "export class Users {" + br + "  @Get()" +
                                               br + "  all() {}" + br + "  @Post(':id')" + br + "  one() {}" + br + "}" + br);
      t.Write(dir + "views.py", "from flask import Flask" + br + "@app.route('/f" + n + "')" + br + "def f():" + br +
                                    "    return 1" + br + "@router.get(\"/g" + n + "\")" + br);
      t.Write(dir + "urls.py", "urlpatterns = [" + br + "    path('d" + n + "/', v)," + br + "]" + br);
    }
  }
  // Folders the profile enters but the engines do not, and one the engines enter.
  for (const char* skipped : {"coverage", "bin", "obj", "out", ".nuxt", ".gradle", ".tevra-cache"}) {
    t.Write(top + "m1/" + skipped + "/hidden.go", "package x\n// BUG: hidden\nfunc Hidden() {\n}\n");
    t.Write(top + std::string(skipped) + "/go.mod", "module x\n\nrequire example.com/hidden v1.0.0\n");
  }
  t.Write(top + "node_modules/x/index.js", "// TODO: never seen\n");
  t.Write(top + "m2/.github/workflows/ci.yml", "on: push\n# NOTE: ci\n");
}

}  // namespace

// One walk for every engine gives exactly what each engine's own walk gives: the same records
// in the same order, files in engine-skipped folders counted by the profile only.
TEST(Build, SharedWalkEqualsEnginesOneByOne) {
  TempTree t;
  WriteMixedTree(t, "");
  std::string want = EnginesOneByOne(t.Path());
  EXPECT_EQ(BuildParts(t.Path()), want);
  EXPECT_NE(want.find("\"Go\": 7"), std::string::npos);  // the profile's walk saw them ...
  EXPECT_EQ(want.find("Hidden"), std::string::npos);      // ... no engine did
  EXPECT_NE(want.find("render149"), std::string::npos);
  for (const char* endpoint : {"/j25/items", "/j50/items", "api/c0/list", "/u100/:id", "/f75", "/g125", "/d0/"}) {
    EXPECT_NE(want.find(endpoint), std::string::npos) << endpoint;
  }

  // A root folder whose own name the engines skip: the profile still counts its files.
  TempTree u;
  WriteMixedTree(u, "coverage/");
  std::string root = u.Path("coverage");
  std::string want_root = EnginesOneByOne(root);
  EXPECT_EQ(BuildParts(root), want_root);
  EXPECT_EQ(want_root.find("render"), std::string::npos);
}

namespace {

// A narrator that keeps what it was told and gives a set answer.
class FakeNarrator : public scan::Narrator {
 public:
  FakeNarrator(std::string* told, reportgen::Narrative answer) : told_(told), answer_(std::move(answer)) {}
  std::string Label() const override { return "fake:model-1"; }
  reportgen::Narrative Explain(const std::string& digest) override {
    *told_ = digest;
    return answer_;
  }

 private:
  std::string* told_;
  reportgen::Narrative answer_;
};

}  // namespace

// The last stage: a narrator from the factory is told the digest of the report as built so far
// and its narrative is stored; no narrator, no stage; an empty answer (a failed call) stays empty.
TEST(Build, ExecutiveSummaryStage) {
  TempTree t;
  t.Write("app.py", "import flask\n# TODO: split this module\n");
  struct Case {
    bool has_narrator;
    reportgen::Narrative answer;
  } cases[] = {
      {true, {"fake:model-1", "An online shop.", "متجر على الإنترنت."}},
      {true, {}},
      {false, {}},
  };
  for (const auto& c : cases) {
    std::string told, asked_for;
    std::vector<std::string> lines;
    scan::Options opts;
    opts.name = "sys";
    opts.log = [&](const std::string& l) { lines.push_back(l); };
    opts.narrator = [&](const std::string& dir) -> std::unique_ptr<scan::Narrator> {
      asked_for = dir;
      if (!c.has_narrator) return nullptr;
      return std::make_unique<FakeNarrator>(&told, c.answer);
    };
    auto r = scan::Build(t.Path(), opts);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(asked_for, t.Path());
    EXPECT_EQ(r->narrative.model, c.answer.model);
    EXPECT_EQ(r->narrative.summary_en, c.answer.summary_en);
    EXPECT_EQ(r->narrative.summary_ar, c.answer.summary_ar);
    ASSERT_GE(lines.size(), 2u);
    if (!c.has_narrator) {
      EXPECT_THAT(lines.back(), ::testing::StartsWith("  health score: "));
      EXPECT_TRUE(told.empty());
      continue;
    }
    EXPECT_EQ(lines.back(), "→ executive summary via fake:model-1 (facts stay deterministic)\n");
    EXPECT_THAT(lines[lines.size() - 2], ::testing::StartsWith("  health score: "));
    reportgen::Report before = *r;
    before.narrative = {};
    EXPECT_EQ(told, scan::Digest(before));
    EXPECT_NE(told.find("TODO: split this module"), std::string::npos);
  }
}

namespace {

// A sender that answers every batch query with no advisories, counting what it was asked.
class QuietOSV : public base::Doer {
 public:
  base::Result<base::HttpResponse> Do(const base::HttpRequest& req) override {
    urls.push_back(req.url);
    base::HttpResponse resp;
    resp.status = 200;
    resp.body = R"({"results":[{}]})";
    return resp;
  }
  std::vector<std::string> urls;
};

}  // namespace

TEST(Build, AuditSendsThroughTheGivenSender) {
  TempTree t;
  t.Write("requirements.txt", "flask==2.0.0\n");
  EnvGuard env("KORVO_OSV_API", "http://127.0.0.1:1");  // a client of the audit's own would fail
  QuietOSV sender;
  scan::Options opts;
  opts.name = "sys";
  opts.audit = true;
  opts.sender = &sender;
  auto r = scan::Build(t.Path(), opts);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->audit);
  EXPECT_TRUE(r->audit->reachable);
  EXPECT_EQ(r->audit->checked, 1);
  EXPECT_TRUE(r->health->dims[1].assessed);
  EXPECT_EQ(sender.urls, std::vector<std::string>{"http://127.0.0.1:1/v1/querybatch"});
}

// Files larger than the reading window give, window by window, what each engine reading them
// whole gives: units whose bodies run over window ends, notes in every window, a route prefix
// declared after the routes, one endpoint found by a rule early and by an extractor later, a
// path fact seen again in a later window, and an over-long line that ends a file late.
TEST(Build, LargeFilesInWindowsGiveWholeFileResults) {
  TempTree t;
  const size_t kStretch = base::kWindowBytes + base::kWindowBytes / 2;  // more than a window
  // Fill gives filler lines of about n bytes in all.
  auto fill = [](size_t n, const std::string& line) {
    std::string out;
    out.reserve(n + line.size());
    while (out.size() < n) out += line;
    return out;
  };
  std::string py;
  for (int w = 0; w < 3; ++w) {
    std::string n = std::to_string(w);
    py += "def handler_" + n + "(request):\n" + fill(kStretch, "    total = total + 1\n");
    py += "# TODO: window " + n + "\n@app.get(\"/py/" + n + "\")\nif __name__ == '__main__':\n";
  }
  py += "import psycopg2\n";
  t.Write("app/big.py", py);

  t.Write("app/Ctl.java", "public class Ctl {\n  @GetMapping(\"/items\")\n  public int a() {\n" +
                              fill(kStretch, "    int x = 1;\n") + "  }\n  @PostMapping(\"/items\")\n" +
                              fill(kStretch, "    int y = 2;\n") + "  @RequestMapping(\"/api\")\n}\n");
  t.Write("app/svc.ts", "router.get('/users', list);\n" + fill(kStretch, "const a = 1;\n") +
                            "// FIXME: middle\n" + fill(kStretch, "const b = 2;\n") +
                            "@Controller('users')\nexport class Users {\n  @Get()\n  all() {}\n  @Get(':id')\n}\n");
  t.Write("app/urls.py", "path('first/', v)\n" + fill(kStretch, "x = 1\n") + "path('second/', v)\n" +
                             fill(kStretch, "y = 2\n") + "path('first/', again)\n");
  t.Write("app/long.go", "package main\n// NOTE: before\nfunc A() {\n" + fill(kStretch, "\tx := 1\n") +
                             std::string(base::kMaxLineBytes + 1, 'z') + "\n// BUG: never read\nfunc B() {\n}\n");

  std::string want = EnginesOneByOne(t.Path());
  EXPECT_EQ(BuildParts(t.Path()), want);
  // What the comparison must hold for it to mean something.
  for (const char* part : {"\"GET /api/items\"", "\"POST /api/items\"", "\"GET /users\"", "\"GET /users/:id\"",
                           "\"URL /second/\"", "window 2", "\"GET /py/2\"", "FIXME", "handler_2", "PostgreSQL"}) {
    EXPECT_NE(want.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(want.find("never read"), std::string::npos);
}
