// The audit against a small OSV service on 127.0.0.1: what is sent (batch bodies, request
// counts, detail paths) and what comes back, including the ways the service can fail.
#include "audit/audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audit/internal/osv.h"
#include "base/http.h"
#include "loopback.h"
#include "testutil.h"
#include "paths.h"

namespace audit = korvo::audit;
namespace deps = korvo::deps;
namespace base = korvo::base;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

// The exact note expected whenever a batch query fails; tests compare r.note with it.
constexpr const char* kUnreachable = "could not reach OSV.dev — check the network, then re-run";
// Web base passed in Settings: a finding without a fetched record points at kWeb +
// "/vulnerability/" + id, as checked below.
constexpr const char* kWeb = "https://osv.test";

// Reads a saved advisory record, tests/audit/testdata/<id>.json, under the source tree.
std::string Record(const std::string& id) {
  return korvo::testing::ReadAll(std::string(korvo::testing::SourceDir()) + "/tests/audit/testdata/" + id + ".json");
}

// A synthetic advisory record in the OSV format.
std::string MakeRecord(const std::string& id, const std::string& db_severity, const std::string& summary,
                       const std::string& package = "", const std::string& fixed = "") {
  // Builds a minimal record holding an id, a summary and two aliases. The second alias is
  // "CVE-2030-" + id, so tests can see which alias becomes the finding's cve. The severity is
  // added only when given. An affected npm package with introduced "0" and the fixed version is
  // added only when package is set.
  nlohmann::json j = nlohmann::json::object();
  j["id"] = id;
  j["summary"] = summary;
  j["aliases"] = nlohmann::json::array({"GHSA-zzzz", "CVE-2030-" + id});
  if (!db_severity.empty()) j["database_specific"]["severity"] = db_severity;
  if (!package.empty()) {
    nlohmann::json events = nlohmann::json::array();
    events.push_back({{"introduced", "0"}});
    events.push_back({{"fixed", fixed}});
    nlohmann::json range = nlohmann::json::object();
    range["type"] = "SEMVER";
    range["events"] = events;
    nlohmann::json affected = nlohmann::json::object();
    affected["package"] = {{"ecosystem", "npm"}, {"name", package}};
    affected["ranges"] = nlohmann::json::array({range});
    j["affected"] = nlohmann::json::array({affected});
  }
  return j.dump();
}

// The Dependency fields go in the order name, version, ecosystem, manifest and dev; note that the
// helper takes the ecosystem first.
deps::Dependency Dep(const std::string& eco, const std::string& name, const std::string& version,
                     const std::string& manifest = "package.json", bool dev = false) {
  return deps::Dependency{name, version, eco, manifest, dev};
}

deps::Inventory Inv(std::vector<deps::Dependency> list) {
  deps::Inventory inv;
  inv.dependencies = std::move(list);
  return inv;
}

// The fake service: batch answers by (OSV ecosystem, queried name, version), detail records by
// the path segment as sent. `hook` may answer a request first.
class OsvFake {
 public:
  // Keys use the name and version as queried, after lower-casing and stripping, so a declared
  // "^4.17.0" of lodash is keyed "npm|lodash|4.17.0".
  std::map<std::string, std::vector<std::string>> vulns;  // "ecosystem|name|version" -> ids
  // Keys are the escaped path segment exactly as sent, as with the "%20" and "%2F" forms in
  // DetailIdentifierIsOnePathSegment.
  std::map<std::string, std::string> records;              // escaped id -> body
  // Receives the request and the zero-based counts of batches and details seen before it; a
  // returned reply replaces the normal answer.
  std::function<std::optional<Reply>(const Exchange&, int nth_batch, int nth_detail)> hook;

  // Locked because the loopback server may call it from several threads. A request's own counter
  // is read before it is raised, so the first batch sees 0 and the second sees 1, while a request
  // of the other kind sees the current count.
  Reply Handle(const Exchange& ex) {
    std::lock_guard<std::mutex> lock(mu_);
    const bool batch = ex.method == "POST" && ex.target == "/v1/querybatch";
    const bool detail = ex.method == "GET" && ex.target.rfind("/v1/vulns/", 0) == 0;
    int nb = batch ? batches_++ : batches_;
    int nd = detail ? details_++ : details_;
    if (hook) {
      if (auto r = hook(ex, nb, nd)) return *r;
    }
    if (batch) return Reply{200, Answer(ex.body)};
    if (detail) {
      // substr(10) drops the ten characters of "/v1/vulns/", leaving the escaped id.
      auto it = records.find(ex.target.substr(10));
      if (it != records.end()) return Reply{200, it->second};
      return Reply{404, R"({"code":5,"message":"Bug not found."})"};
    }
    // Any other method or path gets a 404, which a well-behaved audit never triggers.
    return Reply{404, "{}"};
  }

  // Answer gives the batch answer for a request body, one result per query.
  std::string Answer(const std::string& body) const {
    // Gives one result per query, in query order; a query with no entry in vulns gets an empty
    // object, which is what the service sends for a clean package.
    auto req = nlohmann::json::parse(body);
    nlohmann::json results = nlohmann::json::array();
    for (const auto& q : req["queries"]) {
      std::string key = q["package"]["ecosystem"].get<std::string>() + "|" +
                        q["package"]["name"].get<std::string>() + "|" + q["version"].get<std::string>();
      nlohmann::json r = nlohmann::json::object();
      auto it = vulns.find(key);
      if (it != vulns.end()) {
        for (const auto& id : it->second) r["vulns"].push_back({{"id", id}, {"modified", "2024-05-01T00:00:00Z"}});
      }
      results.push_back(r);
    }
    return nlohmann::json{{"results", results}}.dump();
  }

 private:
  std::mutex mu_;
  int batches_ = 0;
  int details_ = 0;
};

class AuditRun : public ::testing::Test {
 protected:
  // Some tests call Start directly, before Run, to learn the server's address for the environment.
  void Start() {
    server_ = std::make_unique<LoopbackServer>([this](const Exchange& ex) { return fake_.Handle(ex); });
  }

  // Sends through a real HTTP client, where limit is each request's time limit, so the tests cover
  // the wire format as well as the parsing.
  audit::Result Run(const deps::Inventory& inv, std::chrono::milliseconds limit = 10s) {
    if (!server_) Start();
    base::CurlDoer doer(limit);
    return audit::runWith(inv, doer, audit::Settings{server_->Base(), kWeb});
  }

  std::vector<Exchange> Requests() const { return server_->Requests(); }

  // Returns "METHOD target" per request in arrival order, so request order can be checked with
  // ElementsAre.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  int Count(const std::string& method) const {
    int n = 0;
    for (const auto& r : server_->Requests()) n += r.method == method;
    return n;
  }

  OsvFake fake_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace

TEST_F(AuditRun, RealRecordsEndToEnd) {
  for (const char* id :
       {"GHSA-jf85-cpcp-j695", "GHSA-qw6h-vgh9-j6wx", "GHSA-pxg6-pf52-xh8x", "GO-2021-0052", "RUSTSEC-2022-0013"}) {
    fake_.records[id] = Record(id);
  }
  fake_.vulns["npm|lodash|4.17.0"] = {"GHSA-jf85-cpcp-j695"};
  fake_.vulns["npm|express|4.19.2"] = {"GHSA-qw6h-vgh9-j6wx"};
  fake_.vulns["npm|cookie|0.6.0"] = {"GHSA-pxg6-pf52-xh8x"};
  fake_.vulns["Go|github.com/gin-gonic/gin|1.6.3"] = {"GO-2021-0052"};
  fake_.vulns["crates.io|regex|1.5.4"] = {"RUSTSEC-2022-0013"};

  // Of eight declarations, only six are queried: "latest" has no version to send, and swift is
  // never queried.
  auto r = Run(Inv({
      Dep("npm", "lodash", "^4.17.0", "web/package.json"),
      Dep("npm", "Express", "4.19.2", "web/package.json"),
      Dep("npm", "cookie", "0.6.0", "web/package.json", /*dev=*/true),
      Dep("npm", "left-pad", "latest", "web/package.json"),
      Dep("go", "github.com/gin-gonic/gin", "v1.6.3", "go.mod"),
      Dep("cargo", "regex", "1.5.4", "Cargo.toml"),
      Dep("pip", "Django", "==4.2", "requirements.txt"),
      Dep("swift", "Alamofire", "5.0.0", "Package.swift"),
  }));

  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.checked, 6);
  EXPECT_EQ(r.note, "");

  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/querybatch");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The body shows the ecosystem mapping (go to Go, cargo to crates.io, pip to PyPI), "Express"
  // lower-cased for npm, and "^", "v" and "==" stripped from versions.
  EXPECT_EQ(reqs[0].body,
            R"({"queries":[)"
            R"({"package":{"ecosystem":"npm","name":"lodash"},"version":"4.17.0"},)"
            R"({"package":{"ecosystem":"npm","name":"express"},"version":"4.19.2"},)"
            R"({"package":{"ecosystem":"npm","name":"cookie"},"version":"0.6.0"},)"
            R"({"package":{"ecosystem":"Go","name":"github.com/gin-gonic/gin"},"version":"1.6.3"},)"
            R"({"package":{"ecosystem":"crates.io","name":"regex"},"version":"1.5.4"},)"
            R"({"package":{"ecosystem":"PyPI","name":"Django"},"version":"4.2"}]})");
  // One detail per advisory, in the order the answers named them; Django has no advisory, so it
  // gets no detail request.
  EXPECT_THAT(Targets(), ElementsAre("POST /v1/querybatch", "GET /v1/vulns/GHSA-jf85-cpcp-j695",
                                     "GET /v1/vulns/GHSA-qw6h-vgh9-j6wx", "GET /v1/vulns/GHSA-pxg6-pf52-xh8x",
                                     "GET /v1/vulns/GO-2021-0052", "GET /v1/vulns/RUSTSEC-2022-0013"));
  // Detail requests are plain GETs with neither a body nor a Content-Type.
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].body, "");
    EXPECT_FALSE(reqs[i].Header("Content-Type").has_value());
  }

  // Findings are ordered by severity, critical to unknown, not by declaration: lodash, regex,
  // express, cookie, gin.
  ASSERT_EQ(r.findings.size(), 5u);
  const auto& lodash = r.findings[0];
  EXPECT_EQ(lodash.package, "lodash");
  EXPECT_EQ(lodash.version, "^4.17.0");
  EXPECT_EQ(lodash.ecosystem, "npm");
  EXPECT_EQ(lodash.id, "GHSA-jf85-cpcp-j695");
  EXPECT_EQ(lodash.cve, "CVE-2019-10744");
  // For lodash, the severity, cve, source and fixed version all come from the saved record.
  EXPECT_EQ(lodash.severity, "critical");
  EXPECT_EQ(lodash.summary, "Prototype Pollution in lodash");
  EXPECT_EQ(lodash.source, "https://nvd.nist.gov/vuln/detail/CVE-2019-10744");
  EXPECT_EQ(lodash.manifest, "web/package.json");
  EXPECT_EQ(lodash.fixed_in, "4.17.12");

  const auto& regex = r.findings[1];
  EXPECT_EQ(regex.package, "regex");
  EXPECT_EQ(regex.ecosystem, "cargo");
  EXPECT_EQ(regex.severity, "high");  // from its CVSS vector, 7.5
  EXPECT_EQ(regex.cve, "CVE-2022-24713");
  EXPECT_EQ(regex.source, "https://rustsec.org/advisories/RUSTSEC-2022-0013.html");
  EXPECT_EQ(regex.fixed_in, "1.5.5");
  EXPECT_EQ(regex.manifest, "Cargo.toml");

  const auto& express = r.findings[2];
  EXPECT_EQ(express.package, "Express");  // as declared, though queried as express
  EXPECT_EQ(express.severity, "medium");
  EXPECT_EQ(express.summary, "express vulnerable to XSS via response.redirect()");
  EXPECT_EQ(express.source, "https://nvd.nist.gov/vuln/detail/CVE-2024-43796");
  EXPECT_EQ(express.fixed_in, "5.0.0");  // the greatest fixed event of the package

  const auto& cookie = r.findings[3];
  EXPECT_EQ(cookie.package, "cookie");
  EXPECT_EQ(cookie.severity, "low");
  EXPECT_EQ(cookie.source, "https://github.com/jshttp/cookie/security/advisories/GHSA-pxg6-pf52-xh8x");
  EXPECT_EQ(cookie.fixed_in, "0.7.0");

  const auto& gin = r.findings[4];
  EXPECT_EQ(gin.package, "github.com/gin-gonic/gin");
  EXPECT_EQ(gin.version, "v1.6.3");
  // The finding keeps the declared ecosystem ("go") and version ("v1.6.3"), not the queried forms.
  EXPECT_EQ(gin.ecosystem, "go");
  EXPECT_EQ(gin.id, "GO-2021-0052");
  EXPECT_EQ(gin.cve, "CVE-2020-28483");
  EXPECT_EQ(gin.severity, "unknown");
  EXPECT_EQ(gin.summary, "");
  EXPECT_EQ(gin.source, "https://github.com/gin-gonic/gin/issues/2862");
  EXPECT_EQ(gin.manifest, "go.mod");
  EXPECT_EQ(gin.fixed_in, "1.7.7");
}

// Checks that nothing but ecosystem, name and version leaves the machine: manifest paths,
// including the "secret-project" folder, never appear in the batch.
TEST_F(AuditRun, BatchCarriesOnlyEcosystemNameAndVersion) {
  fake_.records["GHSA-react"] = MakeRecord("GHSA-react", "HIGH", "react issue", "react", "18.3.0");
  fake_.vulns["npm|react|18.2.0"] = {"GHSA-react"};
  auto r = Run(Inv({
      Dep("npm", "React", "^18.2.0", "services/secret-project/package.json"),
      Dep("composer", "Monolog/Monolog", "^3.0", "services/secret-project/composer.json"),
      Dep("maven", "org.Apache.commons:commons-Text", "1.9", "services/secret-project/pom.xml"),
      Dep("nuget", "Newtonsoft.Json", "13.0.1", "App.csproj"),
      Dep("gems", "Rails", "~> 7.0.4", "Gemfile"),
      Dep("pip", "Flask", ">=2.0", "requirements.txt"),
  }));
  auto reqs = Requests();
  ASSERT_GE(reqs.size(), 1u);
  const std::string& body = reqs[0].body;
  EXPECT_THAT(body, Not(HasSubstr("secret-project")));
  EXPECT_THAT(body, Not(HasSubstr(".json")));
  EXPECT_THAT(body, Not(HasSubstr("Gemfile")));
  EXPECT_THAT(body, Not(HasSubstr("pom.xml")));

  auto j = nlohmann::json::parse(body);
  ASSERT_TRUE(j.is_object());
  // The body has exactly one key, and each query and its package have exactly two, so no extra
  // field can carry data out.
  ASSERT_EQ(j.size(), 1u);
  ASSERT_TRUE(j["queries"].is_array());
  std::vector<std::string> queried;
  for (const auto& q : j["queries"]) {
    ASSERT_EQ(q.size(), 2u);
    ASSERT_TRUE(q.contains("package") && q.contains("version"));
    ASSERT_EQ(q["package"].size(), 2u);
    ASSERT_TRUE(q["package"].contains("ecosystem") && q["package"].contains("name"));
    queried.push_back(q["package"]["ecosystem"].get<std::string>() + " " + q["package"]["name"].get<std::string>() +
                      " " + q["version"].get<std::string>());
  }
  // npm and Packagist names go lower-cased; every other registry gets the declared name.
  EXPECT_THAT(queried, ElementsAre("npm react 18.2.0", "Packagist monolog/monolog 3.0",
                                   "Maven org.Apache.commons:commons-Text 1.9", "NuGet Newtonsoft.Json 13.0.1",
                                   "RubyGems Rails 7.0.4", "PyPI Flask 2.0"));

  // The finding goes back to the declaration: the declared name, range and manifest, with the cve
  // taken from MakeRecord's second alias.
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].package, "React");
  EXPECT_EQ(r.findings[0].version, "^18.2.0");
  EXPECT_EQ(r.findings[0].fixed_in, "18.3.0");
  EXPECT_EQ(r.findings[0].cve, "CVE-2030-GHSA-react");
  EXPECT_EQ(r.findings[0].manifest, "services/secret-project/package.json");
}

// None of these has a version that can be sent, and swift has no queried ecosystem, so nothing is
// checked.
TEST_F(AuditRun, NothingAuditableSendsNothing) {
  auto r = Run(Inv({
      Dep("npm", "a", "latest"),
      Dep("maven", "b", "managed", "pom.xml"),
      Dep("maven", "c", "${c.version}", "pom.xml"),
      Dep("npm", "d", "*"),
      Dep("npm", "e", ""),
      Dep("composer", "f", "dev-main", "composer.json"),
      Dep("swift", "g", "1.0.0", "Package.swift"),
  }));
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.checked, 0);
  EXPECT_EQ(r.note, "no resolvable versions to audit");
  EXPECT_THAT(r.findings, IsEmpty());
  // With nothing to check, no request is made at all, not even a batch.
  EXPECT_THAT(Requests(), IsEmpty());

  // An empty inventory gives the same note and also makes no request.
  auto none = Run(deps::Inventory{});
  EXPECT_TRUE(none.reachable);
  EXPECT_EQ(none.note, "no resolvable versions to audit");
  EXPECT_THAT(Requests(), IsEmpty());
}

// A clean answer is reachable, with a note saying so, and only the batch is sent.
TEST_F(AuditRun, AnsweredWithoutFindings) {
  auto r = Run(Inv({Dep("npm", "safe", "1.0.0"), Dep("pip", "calm", "2.0")}));
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.checked, 2);
  EXPECT_THAT(r.findings, IsEmpty());
  EXPECT_EQ(r.note, "no known vulnerabilities in the audited versions");
  EXPECT_EQ(Requests().size(), 1u);
}

// Identical declarations are both queried, but findings keep the first manifest per name and
// version: b/package.json is dropped, and c's differing version stays.
TEST_F(AuditRun, SameDeclarationInTwoManifestsGivesOneFinding) {
  fake_.records["GHSA-1"] = MakeRecord("GHSA-1", "HIGH", "one", "lodash", "4.17.21");
  fake_.vulns["npm|lodash|4.17.20"] = {"GHSA-1"};
  fake_.vulns["npm|lodash|4.17.15"] = {"GHSA-1"};
  auto r = Run(Inv({
      Dep("npm", "lodash", "4.17.20", "a/package.json"),
      Dep("npm", "lodash", "4.17.20", "b/package.json"),
      Dep("npm", "lodash", "4.17.15", "c/package.json"),
  }));
  auto reqs = Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body)["queries"].size(), 3u);  // both declarations are queried
  EXPECT_EQ(Count("GET"), 1);                                            // the record is fetched once
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].version, "4.17.20");
  EXPECT_EQ(r.findings[0].manifest, "a/package.json");
  EXPECT_EQ(r.findings[1].version, "4.17.15");
  EXPECT_EQ(r.findings[1].manifest, "c/package.json");
  EXPECT_EQ(r.findings[1].summary, "one");
}

// Ordered by severity, then package name; within a package, the advisories keep the service's
// order (A-2 before A-1); a record without a severity ranks as unknown, last.
TEST_F(AuditRun, OrderedBySeverityThenPackageStable) {
  fake_.records["B-1"] = MakeRecord("B-1", "HIGH", "b");
  fake_.records["Z-1"] = MakeRecord("Z-1", "CRITICAL", "z");
  fake_.records["A-2"] = MakeRecord("A-2", "HIGH", "a second");
  fake_.records["A-1"] = MakeRecord("A-1", "HIGH", "a first");
  fake_.records["U-1"] = MakeRecord("U-1", "", "u");
  fake_.vulns["npm|u|1.0.0"] = {"U-1"};
  fake_.vulns["npm|b|1.0.0"] = {"B-1"};
  fake_.vulns["npm|z|1.0.0"] = {"Z-1"};
  fake_.vulns["npm|a|1.0.0"] = {"A-2", "A-1"};
  auto r = Run(Inv({Dep("npm", "u", "1.0.0"), Dep("npm", "b", "1.0.0"), Dep("npm", "z", "1.0.0"),
                    Dep("npm", "a", "1.0.0")}));
  std::vector<std::string> ids;
  for (const auto& f : r.findings) ids.push_back(f.id);
  EXPECT_THAT(ids, ElementsAre("Z-1", "A-2", "A-1", "B-1", "U-1"));
}

// "many" names 61 distinct advisories and "again" repeats two of them: 60 details are fetched, and
// 61 + 2 = 63 findings result.
TEST_F(AuditRun, DetailBudgetOfSixtyPerRun) {
  std::vector<std::string> ids;
  for (int i = 0; i < 61; ++i) {
    std::string id = "V-" + std::to_string(100 + i);
    ids.push_back(id);
    fake_.records[id] = MakeRecord(id, "LOW", "summary " + id);
  }
  fake_.vulns["npm|many|1.0.0"] = ids;
  fake_.vulns["npm|again|1.0.0"] = {"V-100", "V-160"};
  auto r = Run(Inv({Dep("npm", "many", "1.0.0"), Dep("npm", "again", "1.0.0")}));
  // A single POST carries both queries; the 60 GETs are the whole detail budget.
  EXPECT_EQ(Count("POST"), 1);
  EXPECT_EQ(Count("GET"), 60);
  EXPECT_TRUE(r.reachable);
  ASSERT_EQ(r.findings.size(), 63u);
  std::map<std::string, const audit::Finding*> by_key;
  for (const auto& f : r.findings) by_key[f.package + " " + f.id] = &f;
  // The 61st distinct advisory gets no detail.
  const auto* last = by_key.at("many V-160");
  EXPECT_EQ(last->severity, "unknown");
  EXPECT_EQ(last->summary, "");
  EXPECT_EQ(last->cve, "");
  EXPECT_EQ(last->fixed_in, "");
  // An advisory past the budget keeps only its id and a source built from kWeb.
  EXPECT_EQ(last->source, "https://osv.test/vulnerability/V-160");
  EXPECT_EQ(by_key.at("many V-159")->summary, "summary V-159");
  // Fetched records serve later occurrences without a request.
  EXPECT_EQ(by_key.at("again V-100")->summary, "summary V-100");
  EXPECT_EQ(by_key.at("again V-100")->severity, "low");
  // A repeat of the unfetched V-160 stays unknown and causes no new request.
  EXPECT_EQ(by_key.at("again V-160")->severity, "unknown");
  EXPECT_EQ(r.findings.back().severity, "unknown");
}

// Covers several ways a detail can fail: a 500 on X-1's first request, one byte over
// kDetailMaxBody, broken JSON, a cut body and a missing record. Each failure leaves only that
// finding bare. A failed id is fetched again when a later package names it, while a fetched one is
// reused.
TEST_F(AuditRun, FailedDetailsAreRetriedAndNeverFatal) {
  fake_.records["X-1"] = MakeRecord("X-1", "HIGH", "x summary", "p", "2.0.0");
  fake_.records["Y-1"] = MakeRecord("Y-1", "LOW", "y summary");
  std::string big = MakeRecord("BIG-1", "HIGH", "big");
  // BIG-1 is padded to one byte over kDetailMaxBody; trailing spaces keep it valid JSON, so only
  // its size fails.
  big.append(audit::kDetailMaxBody + 1 - big.size(), ' ');
  fake_.records["BIG-1"] = big;
  std::string exact = MakeRecord("EXACT-1", "HIGH", "exact");
  // EXACT-1 is padded to exactly kDetailMaxBody bytes and must still be read whole.
  exact.append(audit::kDetailMaxBody - exact.size(), ' ');
  fake_.records["EXACT-1"] = exact;
  // BAD-1 ends in the middle of an object.
  fake_.records["BAD-1"] = "{\"summary\":";
  fake_.records["CUT-1"] = MakeRecord("CUT-1", "HIGH", "cut");
  int x_calls = 0;
  fake_.hook = [&](const Exchange& ex, int, int) -> std::optional<Reply> {
    if (ex.target == "/v1/vulns/X-1" && x_calls++ == 0) return Reply{500, "{}"};
    // CUT-1 is answered with the extra Reply arguments 0ms and 12, which the "cut body" case below
    // also uses for a body that ends early.
    if (ex.target == "/v1/vulns/CUT-1") return Reply{200, MakeRecord("CUT-1", "HIGH", "cut"), 0ms, 12};
    return std::nullopt;
  };
  // GONE-1 has no record, so the fake answers it with 404.
  fake_.vulns["npm|p|1.0.0"] = {"X-1", "Y-1", "BIG-1", "EXACT-1", "BAD-1", "CUT-1", "GONE-1"};
  fake_.vulns["npm|q|1.0.0"] = {"X-1", "Y-1"};
  auto r = Run(Inv({Dep("npm", "p", "1.0.0"), Dep("npm", "q", "1.0.0")}));

  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.note, "");
  // X-1 appears twice: p's failed fetch is not remembered, so q's occurrence asks again, while Y-1
  // is reused for q without a request.
  EXPECT_THAT(Targets(), ElementsAre("POST /v1/querybatch", "GET /v1/vulns/X-1", "GET /v1/vulns/Y-1",
                                     "GET /v1/vulns/BIG-1", "GET /v1/vulns/EXACT-1", "GET /v1/vulns/BAD-1",
                                     "GET /v1/vulns/CUT-1", "GET /v1/vulns/GONE-1", "GET /v1/vulns/X-1"));
  std::map<std::string, const audit::Finding*> by_key;
  for (const auto& f : r.findings) by_key[f.package + " " + f.id] = &f;
  // p has seven findings and q two, nine keys in all.
  ASSERT_EQ(by_key.size(), 9u);
  for (const char* failed : {"p X-1", "p BIG-1", "p BAD-1", "p CUT-1", "p GONE-1"}) {
    SCOPED_TRACE(failed);
    const auto* f = by_key.at(failed);
    EXPECT_EQ(f->severity, "unknown");
    EXPECT_EQ(f->summary, "");
    EXPECT_EQ(f->fixed_in, "");
    EXPECT_EQ(f->source, std::string(kWeb) + "/vulnerability/" + f->id);
  }
  EXPECT_EQ(by_key.at("q X-1")->summary, "x summary");
  EXPECT_EQ(by_key.at("q X-1")->severity, "high");
  EXPECT_EQ(by_key.at("q X-1")->fixed_in, "");  // the record fixes p, not q
  EXPECT_EQ(by_key.at("q Y-1")->summary, "y summary");
  EXPECT_EQ(by_key.at("p EXACT-1")->summary, "exact");  // a body of exactly 2 MiB is whole
}

// The id must travel as one path segment: a colon is sent as is, while a space, '/', '?' and '#'
// are percent-escaped; the finding still shows the raw id.
TEST_F(AuditRun, DetailIdentifierIsOnePathSegment) {
  fake_.records["SUSE-SU-2024:0001-1"] = MakeRecord("SUSE-SU-2024:0001-1", "HIGH", "suse");
  fake_.records["odd%20id%2F..%2Fx%3Fy%23z"] = MakeRecord("odd", "LOW", "odd");
  fake_.vulns["npm|p|1.0.0"] = {"SUSE-SU-2024:0001-1", "odd id/../x?y#z"};
  auto r = Run(Inv({Dep("npm", "p", "1.0.0")}));
  EXPECT_THAT(Targets(), ElementsAre("POST /v1/querybatch", "GET /v1/vulns/SUSE-SU-2024:0001-1",
                                     "GET /v1/vulns/odd%20id%2F..%2Fx%3Fy%23z"));
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].id, "SUSE-SU-2024:0001-1");
  EXPECT_EQ(r.findings[0].summary, "suse");
  EXPECT_EQ(r.findings[1].id, "odd id/../x?y#z");  // the finding keeps the identifier as it came
  EXPECT_EQ(r.findings[1].summary, "odd");
}

// 2500 queries go as 1000, 1000 and 500. Each batch's first name is checked, and advisories from
// the first, middle and last batch each land on the right package.
TEST_F(AuditRun, LargeInventoriesGoInBatchesOfAThousand) {
  std::vector<deps::Dependency> list;
  for (int i = 0; i < 2500; ++i) list.push_back(Dep("npm", "pkg-" + std::to_string(10000 + i), "1.0.0"));
  fake_.vulns["npm|pkg-10000|1.0.0"] = {"FIRST"};
  fake_.vulns["npm|pkg-11500|1.0.0"] = {"MIDDLE"};
  fake_.vulns["npm|pkg-12499|1.0.0"] = {"LAST"};
  auto r = Run(Inv(list));
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.checked, 2500);
  std::vector<size_t> sizes;
  std::vector<std::string> firsts;
  for (const auto& ex : Requests()) {
    if (ex.method != "POST") continue;
    auto q = nlohmann::json::parse(ex.body)["queries"];
    sizes.push_back(q.size());
    firsts.push_back(q[0]["package"]["name"].get<std::string>());
  }
  EXPECT_THAT(sizes, ElementsAre(1000u, 1000u, 500u));
  EXPECT_THAT(firsts, ElementsAre("pkg-10000", "pkg-11000", "pkg-12000"));
  // Each batch's answers belong to that batch's queries.
  std::vector<std::string> found;
  for (const auto& f : r.findings) found.push_back(f.package + " " + f.id);
  EXPECT_THAT(found, ElementsAre("pkg-10000 FIRST", "pkg-11500 MIDDLE", "pkg-12499 LAST"));
}

// Exactly 1000 queries still fit in one request, so the limit is inclusive.
TEST_F(AuditRun, AThousandQueriesTravelInOneRequest) {
  std::vector<deps::Dependency> list;
  for (int i = 0; i < 1000; ++i) list.push_back(Dep("pip", "p" + std::to_string(i), "1.0"));
  auto r = Run(Inv(list));
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.checked, 1000);
  EXPECT_EQ(Count("POST"), 1);
}

// The second of three batches fails with 503. The first batch's FIRST finding is then dropped too,
// no detail is fetched and the third batch is never sent.
TEST_F(AuditRun, AFailingBatchMakesTheWholeAuditUnreachable) {
  std::vector<deps::Dependency> list;
  for (int i = 0; i < 2500; ++i) list.push_back(Dep("npm", "pkg-" + std::to_string(i), "1.0.0"));
  fake_.vulns["npm|pkg-0|1.0.0"] = {"FIRST"};
  fake_.hook = [](const Exchange& ex, int nth_batch, int) -> std::optional<Reply> {
    if (ex.method == "POST" && nth_batch == 1) return Reply{503, "{}"};
    return std::nullopt;
  };
  auto r = Run(Inv(list));
  EXPECT_FALSE(r.reachable);
  // checked still counts every query that was prepared, not only those answered.
  EXPECT_EQ(r.checked, 2500);
  EXPECT_EQ(r.note, kUnreachable);
  EXPECT_THAT(r.findings, IsEmpty());
  EXPECT_EQ(Count("GET"), 0);
  EXPECT_EQ(Count("POST"), 2);
}

// The answer list is shorter than the queries, and answers pair by index: the first gives "a" two
// advisories, the second gives "b" one, and "c" gets nothing.
TEST_F(AuditRun, AnswersPairWithQueriesByPosition) {
  fake_.hook = [](const Exchange& ex, int, int) -> std::optional<Reply> {
    if (ex.method != "POST") return std::nullopt;
    // Two answers for three queries; the first query's answer names two advisories.
    return Reply{200, R"({"results":[{"vulns":[{"id":"A-1"},{"id":"A-2"}]},{"vulns":[{"id":"B-1"}]}]})"};
  };
  auto r = Run(Inv({Dep("npm", "a", "1.0.0"), Dep("npm", "b", "1.0.0"), Dep("npm", "c", "1.0.0")}));
  std::vector<std::string> found;
  for (const auto& f : r.findings) found.push_back(f.package + " " + f.id);
  EXPECT_THAT(found, ElementsAre("a A-1", "a A-2", "b B-1"));
  EXPECT_EQ(r.checked, 3);
}

// A third answer for two queries is ignored, so EXTRA-1 is neither a finding nor fetched; the
// empty first answer gives "a" nothing.
TEST_F(AuditRun, AnswersBeyondTheQueriesAreIgnored) {
  fake_.hook = [](const Exchange& ex, int, int) -> std::optional<Reply> {
    if (ex.method != "POST") return std::nullopt;
    return Reply{200, R"({"results":[{},{"vulns":[{"id":"B-1"}]},{"vulns":[{"id":"EXTRA-1"}]}]})"};
  };
  auto r = Run(Inv({Dep("npm", "a", "1.0.0"), Dep("npm", "b", "1.0.0")}));
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].id, "B-1");
  EXPECT_THAT(Targets(), ElementsAre("POST /v1/querybatch", "GET /v1/vulns/B-1"));
}

// Each case gets a fresh fake and server, so every case's request list holds its own batch only.
TEST_F(AuditRun, BatchFailuresAreUnreachable) {
  const std::string answer = R"({"results":[{"vulns":[{"id":"A-1"}]},{}]})";
  // Padding valid JSON with kBatchMaxBody spaces puts the body past the limit without making it
  // unparsable.
  std::string over = answer + std::string(audit::kBatchMaxBody, ' ');  // valid JSON, but past the limit
  struct C {
    const char* name;
    Reply reply;
    std::chrono::milliseconds limit;
  };
  const C cases[] = {
      {"status 500", Reply{500, answer}, 10s},
      {"status 404", Reply{404, answer}, 10s},
      {"cut body", Reply{200, answer, 0ms, 15}, 10s},
      {"not JSON", Reply{200, "<html>busy</html>"}, 10s},
      {"wrong shape", Reply{200, R"({"results":{"vulns":[]}})"}, 10s},
      {"empty body", Reply{200, ""}, 10s},
      {"over 8 MiB", Reply{200, over}, 10s},
      {"slow", Reply{200, answer, 3000ms}, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OsvFake fake;
    fake.hook = [&](const Exchange& ex, int, int) -> std::optional<Reply> {
      if (ex.method == "POST") return c.reply;
      return std::nullopt;
    };
    LoopbackServer server([&](const Exchange& ex) { return fake.Handle(ex); });
    base::CurlDoer doer(c.limit);
    auto r = audit::runWith(Inv({Dep("npm", "a", "1.0.0"), Dep("pip", "b", "1.0")}), doer,
                            audit::Settings{server.Base(), kWeb});
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.checked, 2);
    EXPECT_EQ(r.note, kUnreachable);
    EXPECT_THAT(r.findings, IsEmpty());
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);  // the batch only: no detail after a failed batch
    EXPECT_EQ(reqs[0].method, "POST");
  }

  // ClosedBase names an address with nothing listening, so the connection itself fails.
  base::CurlDoer doer(2s);
  auto closed = audit::runWith(Inv({Dep("npm", "a", "1.0.0")}), doer,
                               audit::Settings{LoopbackServer::ClosedBase(), kWeb});
  EXPECT_FALSE(closed.reachable);
  EXPECT_EQ(closed.checked, 1);
  EXPECT_EQ(closed.note, kUnreachable);
}

// Newlines pad the answer to exactly kBatchMaxBody bytes; trailing whitespace keeps it valid JSON,
// and a body of that size must still be accepted.
TEST_F(AuditRun, BatchBodyOfExactlyTheLimitIsWhole) {
  std::string answer = R"({"results":[{"vulns":[{"id":"A-1"}]}]})";
  answer.append(audit::kBatchMaxBody - answer.size(), '\n');
  fake_.hook = [&](const Exchange& ex, int, int) -> std::optional<Reply> {
    if (ex.method == "POST") return Reply{200, answer};
    return std::nullopt;
  };
  auto r = Run(Inv({Dep("npm", "a", "1.0.0")}));
  EXPECT_TRUE(r.reachable);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].id, "A-1");
}

namespace {

// CountingDoer passes requests on and counts them, to show Run sends through the given sender.
class CountingDoer : public base::Doer {
 public:
  // Records each request's max_body and then sends it through a real client, so the caller still
  // gets real answers.
  base::Result<base::HttpResponse> Do(const base::HttpRequest& req) override {
    ++calls;
    max_bodies.push_back(req.max_body);
    return inner_.Do(req);
  }
  int calls = 0;
  std::vector<size_t> max_bodies;

 private:
  base::CurlDoer inner_{std::chrono::seconds(10)};
};

// EnvGuard sets an environment variable for one test and restores it afterwards.
class EnvGuard {
 public:
  // Saves the current value, if any; a null value unsets the variable for the test.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable when there was none before.
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST_F(AuditRun, RunTakesItsAddressesFromTheEnvironment) {
  Start();
  fake_.vulns["npm|a|1.0.0"] = {"NOPE-1"};
  // Both addresses carry trailing slashes; the source and request targets below show them trimmed
  // to single separators.
  EnvGuard api("KORVO_OSV_API", (server_->Base() + "//").c_str());
  EnvGuard web("KORVO_OSV_WEB", "https://osv.example//");

  // A null sender means the default one, which still reaches the loopback server named in the
  // environment.
  auto r = audit::Run(Inv({Dep("npm", "a", "1.0.0")}), nullptr);  // the default sender
  EXPECT_TRUE(r.reachable);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].source, "https://osv.example/vulnerability/NOPE-1");
  EXPECT_THAT(Targets(), ElementsAre("POST /v1/querybatch", "GET /v1/vulns/NOPE-1"));

  CountingDoer counting;
  // With a given sender, exactly two requests pass through it: the batch, with kBatchMaxBody, and
  // one detail, with kDetailMaxBody. The server has then seen four requests over both runs.
  auto again = audit::Run(Inv({Dep("npm", "a", "1.0.0")}), &counting);
  EXPECT_TRUE(again.reachable);
  EXPECT_EQ(counting.calls, 2);
  EXPECT_THAT(counting.max_bodies, ElementsAre(audit::kBatchMaxBody, audit::kDetailMaxBody));
  EXPECT_EQ(Requests().size(), 4u);
}

// An unset API address and an empty web address both fall back to the public service's bases.
TEST(AuditSettings, DefaultsToThePublicService) {
  EnvGuard api("KORVO_OSV_API", nullptr);
  EnvGuard web("KORVO_OSV_WEB", "");
  auto s = audit::settingsFromEnv();
  EXPECT_EQ(s.api_base, "https://api.osv.dev");
  EXPECT_EQ(s.web_base, "https://osv.dev");
}

// A service that drips each advisory's detail cannot hold the audit for every advisory's full
// request limit: the detail fetches share one time budget, and the advisories left when it is
// spent are listed as after a failed fetch.
TEST_F(AuditRun, DetailFetchesShareOneTimeBudget) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back("DRIP-" + std::to_string(i));
  fake_.vulns["npm|a|1.0.0"] = ids;
  fake_.hook = [](const Exchange& ex, int, int) -> std::optional<Reply> {
    if (ex.method != "GET") return std::nullopt;
    std::vector<korvo::testing::Piece> drip;
    // Sends the record one character every 100 ms, so no fetch can finish within the 600 ms
    // request limit.
    for (char c : std::string(R"({"id":"DRIP","summary":"dripped"})")) drip.push_back({std::string(1, c), 100ms});
    return Reply::Streamed(200, std::move(drip), "application/json");
  };
  Start();
  base::CurlDoer doer(600ms);
  // Per the check below, request is 600 ms and details is 1500 ms, so a full run of 20 fetches
  // would far exceed the shared budget.
  const audit::Limits limits{600ms, 1500ms};
  const auto start = std::chrono::steady_clock::now();
  auto r = audit::runWith(Inv({Dep("npm", "a", "1.0.0")}), doer, audit::Settings{server_->Base(), kWeb}, limits);
  const auto took = std::chrono::steady_clock::now() - start;
  // The budget and one request's limit, with room for a slow machine; 20 full fetches take 12 s.
  EXPECT_LT(took, limits.details + limits.request + 1500ms);
  EXPECT_TRUE(r.reachable);
  ASSERT_EQ(r.findings.size(), 20u);
  for (const auto& f : r.findings) {
    EXPECT_EQ(f.severity, "unknown") << f.id;
    EXPECT_EQ(f.summary, "") << f.id;
    EXPECT_EQ(f.source, std::string(kWeb) + "/vulnerability/" + f.id);
  }
  // About 1500 / 600 = 2.5 fetches fit in the budget; the bounds 2 to 4 allow for timing on a busy
  // machine.
  EXPECT_GE(Count("GET"), 2);
  EXPECT_LE(Count("GET"), 4);  // 1.5 s of 0.6 s fetches; none once the budget is spent
}

// The query batch and the detail fetches follow a redirect only within the service: a 307 to
// another host is never sent the batch again, a detail moved on the same server is followed.
TEST_F(AuditRun, RedirectsStayWithinTheService) {
  // If the batch ever reached this server, it would answer with X-1; its empty request list shows
  // it was never reached.
  LoopbackServer elsewhere([](const Exchange&) { return Reply{200, R"({"results":[{"vulns":[{"id":"X-1"}]}]})"}; });
  fake_.hook = [&](const Exchange& ex, int, int) -> std::optional<Reply> {
    Reply moved{307, ""};
    moved.headers = {{"Location", elsewhere.Base() + "/v1/querybatch"}};
    if (ex.method == "POST") return moved;
    return std::nullopt;
  };
  auto away = Run(Inv({Dep("npm", "a", "1.0.0")}));
  // A 307 to another host is treated as a failed batch: unreachable, with the usual note.
  EXPECT_FALSE(away.reachable);
  EXPECT_EQ(away.note, kUnreachable);
  EXPECT_THAT(elsewhere.Requests(), IsEmpty());

  fake_.vulns["npm|a|1.0.0"] = {"OLD-1", "AWAY-1"};
  fake_.records["NEW-1"] = MakeRecord("NEW-1", "HIGH", "moved here");
  fake_.records["AWAY-1"] = MakeRecord("AWAY-1", "LOW", "never asked for");
  fake_.hook = [&](const Exchange& ex, int, int) -> std::optional<Reply> {
    Reply moved{301, ""};
    // OLD-1 moves to a relative Location on the same server and is followed, so its finding
    // carries NEW-1's summary.
    if (ex.target == "/v1/vulns/OLD-1") {
      moved.headers = {{"Location", "/v1/vulns/NEW-1"}};
      return moved;
    }
    // AWAY-1 moves to another host, which is not followed; the finding stays bare, and the record
    // there is never asked for.
    if (ex.target == "/v1/vulns/AWAY-1") {
      moved.headers = {{"Location", elsewhere.Base() + "/v1/vulns/AWAY-1"}};
      return moved;
    }
    return std::nullopt;
  };
  auto r = Run(Inv({Dep("npm", "a", "1.0.0")}));
  ASSERT_TRUE(r.reachable);
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].id, "OLD-1");
  EXPECT_EQ(r.findings[0].summary, "moved here");
  EXPECT_EQ(r.findings[1].id, "AWAY-1");
  EXPECT_EQ(r.findings[1].severity, "unknown");  // the redirect answer itself: a failed fetch
  EXPECT_THAT(elsewhere.Requests(), IsEmpty());
}

// An advisory id of dots still names that id, not a folder above the advisories.
TEST_F(AuditRun, DotIdsAreSentAsIds) {
  // "." and ".." would read as path steps, so every dot in them is escaped as %2E; "..." is not a
  // path step and is sent unchanged.
  fake_.vulns["npm|a|1.0.0"] = {".", "..", "..."};
  auto r = Run(Inv({Dep("npm", "a", "1.0.0")}));
  ASSERT_TRUE(r.reachable);
  EXPECT_THAT(Targets(), ElementsAre("POST /v1/querybatch", "GET /v1/vulns/%2E", "GET /v1/vulns/%2E%2E",
                                     "GET /v1/vulns/..."));
  EXPECT_EQ(audit::escapeSegment("."), "%2E");
  EXPECT_EQ(audit::escapeSegment(".."), "%2E%2E");
  EXPECT_EQ(audit::escapeSegment(".a."), ".a.");
}
