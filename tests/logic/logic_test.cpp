/*
 * Each test here builds a small temporary tree with Tree, runs the public Scan on it, and compares
 * the evidence list, endpoint list and per-aspect counts against exact expectations built with
 * Fact and Ep. MustScan wraps Scan so that a failed scan is recorded but the test still goes on
 * with an empty result. The expected lists also fix the result order. Evidence is grouped by
 * aspect in the order entrypoint, database, auth, jobs, integration, config, and sorted by label
 * within an aspect.
 */
#include "logic/logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "logic/internal/endpoints.h"
#include "tree.h"

namespace korvo::logic {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Ep;
using testing::Fact;
using testing::Tree;

// Uses EXPECT rather than ASSERT so it can return a value. A failed scan is reported and then
// yields a default Architecture, so the caller's own comparisons fail as well instead of reading
// an invalid result.
Architecture MustScan(const Tree& tree) {
  auto arch = Scan(tree.root());
  EXPECT_TRUE(arch.ok());
  return arch.ok() ? std::move(arch).value() : Architecture{};
}

// A small shop: a Go service, a Node front with Express, a Python worker, a Spring module,
// configuration and a Dockerfile. Checks every field of the result and the final order.
TEST(Scan, SmallProjectExactly) {
  Tree tree;
  tree.Write("Dockerfile",
             "# build\n"
             "FROM golang:1.22 AS build\n"
             "RUN go build ./...\n");
  tree.Write("cmd/shop/main.go",
             "package main\n"
             "\n"
             "import \"os\"\n"
             "\n"
             "func main() {\n"
             "\tdsn := os.Getenv(\"DATABASE_URL\") // postgres\n"
             "\thttp.HandleFunc(\"/health\", health)\n"
             "}\n");
  tree.Write("config/app.yml",
             "cache:\n"
             "  redis: redis://localhost:6379\n"
             "queue: kafka\n"
             "secret: process.env.SECRET\n");  // config rule is for code files only
  tree.Write("web/server.js",
             "const jwt = require('jsonwebtoken');\n"
             "const stripe = require('stripe')(process.env.STRIPE_KEY);\n"
             "app.post('/checkout', pay);\n"
             "app.listen(8080);\n");
  tree.Write("worker/run.py",
             "from celery import Celery\n"
             "import sqlalchemy\n"
             "\n"
             "if __name__ == '__main__':\n"
             "    main()\n");
  tree.Write("api/src/App.java",
             "@SpringBootApplication\n"
             "public class App {}\n"
             "@Entity\n"
             "class Order {}\n");
  tree.Write("README.md", "uses mongodb and postgres\n");  // not a source extension
  tree.Write("node_modules/x/index.js", "mongoose.connect()\n");  // never entered

  Architecture arch = MustScan(tree);
  EXPECT_THAT(arch.evidence,
              ElementsAreArray({
                  Fact("entrypoint", "Python entry \u2014 worker/run.py", "worker/run.py", 4,
                       "if __name__ == '__main__':"),
                  Fact("entrypoint", "Spring Boot application \u2014 api/src/App.java", "api/src/App.java", 1,
                       "@SpringBootApplication"),
                  Fact("entrypoint", "main() \u2014 cmd/shop/main.go", "cmd/shop/main.go", 5, "func main() {"),
                  Fact("entrypoint", "server listen \u2014 web/server.js", "web/server.js", 4, "app.listen(8080);"),
                  Fact("database", "JPA/Hibernate ORM", "api/src/App.java", 3, "@Entity"),
                  Fact("database", "PostgreSQL", "cmd/shop/main.go", 6,
                       "dsn := os.Getenv(\"DATABASE_URL\") // postgres"),
                  Fact("database", "Redis", "config/app.yml", 2, "redis: redis://localhost:6379"),
                  Fact("database", "SQLAlchemy ORM", "worker/run.py", 2, "import sqlalchemy"),
                  Fact("auth", "JWT tokens", "web/server.js", 1, "const jwt = require('jsonwebtoken');"),
                  Fact("jobs", "cron / scheduler", "worker/run.py", 1, "from celery import Celery"),
                  Fact("jobs", "message queue", "config/app.yml", 3, "queue: kafka"),
                  Fact("integration", "payment (Stripe/PayPal)", "web/server.js", 2,
                       "const stripe = require('stripe')(process.env.STRIPE_KEY);"),
                  Fact("config", "containerized (Docker)", "Dockerfile", 2, "FROM golang:1.22 AS build"),
                  Fact("config", "environment-based config", "cmd/shop/main.go", 6,
                       "dsn := os.Getenv(\"DATABASE_URL\") // postgres"),
              }));
  // HandleFunc gives a label with no method ("/health"), and it sorts before "POST /checkout"
  // because '/' is smaller than 'P'.
  EXPECT_THAT(arch.endpoints, ElementsAreArray({
                                  Ep("/health", "cmd/shop/main.go", 7, "http.HandleFunc(\"/health\", health)"),
                                  Ep("POST /checkout", "web/server.js", 3, "app.post('/checkout', pay);"),
                              }));
  // Endpoints are counted under the aspect "endpoint" next to the fact aspects; database is 4 from
  // JPA, PostgreSQL, Redis and SQLAlchemy.
  EXPECT_EQ(arch.by_aspect, (std::map<std::string, int>{{"auth", 1},
                                                        {"config", 2},
                                                        {"database", 4},
                                                        {"endpoint", 2},
                                                        {"entrypoint", 4},
                                                        {"integration", 1},
                                                        {"jobs", 2}}));
}

// One line per rule of the table, in a file of an extension the rule applies to.
TEST(Scan, EveryRuleFindsItsFact) {
  struct Case {
    std::string rel, line, aspect, label;
  };
  const std::vector<Case> cases = {
      {"m.go", "func main() {", "entrypoint", "main() \u2014 m.go"},
      {"m.py", "if __name__ == \"__main__\":", "entrypoint", "Python entry \u2014 m.py"},
      {"M.kt", "@SpringBootApplication class M", "entrypoint", "Spring Boot application \u2014 M.kt"},
      {"m.mjs", "server.listen (port)", "entrypoint", "server listen \u2014 m.mjs"},
      {"r.jsx", "route.patch(\"/p\")", "endpoint", "PATCH /p"},
      {"r.go", "e.DELETE ( \"/d\", h)", "endpoint", "DELETE /d"},
      {"r.php", "Route::post( \"/f\" )", "endpoint", "POST /f"},
      {"d.toml", "url = \"postgresql://db\"", "database", "PostgreSQL"},
      {"d.xml", "<artifactId>mariadb-java-client</artifactId>", "database", "MySQL/MariaDB"},
      {"d.yaml", "uri: mongodb://x", "database", "MongoDB"},
      {"d.properties", "cache=Redis", "database", "Redis"},
      {"d.swift", "import SQLite3", "database", "SQLite"},
      {"D.java", "interface R extends JpaRepository<U, Long> {}", "database", "JPA/Hibernate ORM"},
      {"d.py", "from SQLAlchemy import x", "database", "SQLAlchemy ORM"},
      {"d.cjs", "const { PrismaClient } = require('@prisma/client')", "database", "Prisma ORM"},
      {"a.php", "use Firebase\\JWT\\JWT;", "auth", "JWT tokens"},
      {"a.cs", "services.AddAuthentication().AddOpenIdConnect();", "auth", "OAuth / SSO"},
      {"a.js", "app.use(require('express-session')(opts))", "auth", "session auth"},
      {"a.go", "hash, _ := scrypt.Key(pw, salt, 1<<15, 8, 1, 32)", "auth", "password hashing (bcrypt/argon2)"},
      {"j.yml", "schedule: crontab -e", "jobs", "cron / scheduler"},
      {"j.kt", "val q = \"amqp://broker\"", "jobs", "message queue"},
      {"i.rb", "client = Minio::Client.new", "integration", "object storage (S3/MinIO)"},
      {"i.ts", "import Stripe from 'stripe';", "integration", "payment (Stripe/PayPal)"},
      {"i.xml", "<mail.smtp.host>x</mail.smtp.host>", "integration", "email / SMS"},
      {"i.tsx", "const r = await openai.chat.completions.create(p)", "integration", "AI / LLM API"},
      {"c.rb", "require 'dotenv/load'", "config", "environment-based config"},
      {"Dockerfile", "FROM\tpython:3.12-slim", "config", "containerized (Docker)"},
  };
  // One case per rule; the other suite asserts that RulePatterns holds 27 entries, so a rule added
  // without a case here fails this count.
  ASSERT_EQ(cases.size(), 27u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel + ": " + c.line);
    Tree tree;
    tree.Write(c.rel, "\n" + c.line + "\n");
    Architecture arch = MustScan(tree);
    // Endpoint cases land in the endpoint list, all others in evidence. Both are compared with a
    // Fact whose aspect is "endpoint" or the rule's own aspect.
    const auto& list = c.aspect == "endpoint" ? arch.endpoints : arch.evidence;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], Fact(c.aspect, c.label, c.rel, 2, c.line));
    EXPECT_EQ(arch.by_aspect, (std::map<std::string, int>{{c.aspect, 1}}));
  }
}

TEST(Scan, EntryPointPerFileAndFactOncePerProject) {
  Tree tree;
  tree.Write("a/main.go", "package main\nfunc main() {}\nfunc main() {}\n");
  tree.Write("b/main.go", "package main\n// func main() is below\nfunc main() {\n");
  // Using 10 + i keeps every name two digits long, so lexical and numeric order agree and
  // svc/f10.go is the first of the twenty files.
  for (int i = 0; i < 20; ++i) {
    tree.Write("svc/f" + std::to_string(10 + i) + ".go", "package svc\n// talks to postgres\n");
  }
  Architecture arch = MustScan(tree);
  // Twenty files mentioning postgres produce one PostgreSQL fact, taken from the first file, while
  // each main.go keeps its own entry point.
  EXPECT_THAT(arch.evidence, ElementsAreArray({
                                 Fact("entrypoint", "main() \u2014 a/main.go", "a/main.go", 2, "func main() {}"),
                                 Fact("entrypoint", "main() \u2014 b/main.go", "b/main.go", 3, "func main() {"),
                                 Fact("database", "PostgreSQL", "svc/f10.go", 2, "// talks to postgres"),
                             }));
  // The counts are per reported fact, not per match, so database is 1 despite twenty matching
  // files.
  EXPECT_EQ(arch.by_aspect, (std::map<std::string, int>{{"database", 1}, {"entrypoint", 2}}));
}

TEST(Scan, OneLineCanGiveSeveralFacts) {
  Tree tree;
  tree.Write("infra/bus.ts", "const bus = connect({ redis: url, kafka: brokers, payments: 'authorize.net' });\n");
  Architecture arch = MustScan(tree);
  const std::string line = "const bus = connect({ redis: url, kafka: brokers, payments: 'authorize.net' });";
  EXPECT_THAT(arch.evidence, ElementsAreArray({
                                 Fact("database", "Redis", "infra/bus.ts", 1, line),
                                 Fact("jobs", "message queue", "infra/bus.ts", 1, line),
                                 Fact("integration", "payment (Stripe/PayPal)", "infra/bus.ts", 1, line),
                             }));
}

TEST(Scan, RulesApplyToTheirExtensionsOnly) {
  struct Case {
    std::string rel, content;
    std::vector<std::string> labels;  // in result order
  };
  // The Dockerfile name is matched regardless of case and also works as an extension;
  // "Dockerfile.prod" has the extension .prod and gets nothing.
  const std::vector<Case> cases = {
      {"Dockerfile", "FROM node:20\n", {"containerized (Docker)"}},
      {"dockerFILE", "from alpine\n", {"containerized (Docker)"}},
      {"deploy/api.Dockerfile", "FROM alpine\n", {"containerized (Docker)"}},
      {"Dockerfile.prod", "FROM node:20\n", {}},  // its extension is .prod
      {"Dockerfile", "  FROM node:20\nFROM\n", {}},  // FROM must start the line and name an image
      {"conf.yml", "FROM node:20\n", {}},
      {"app.min.js", "const s = stripe(key);\n", {}},
      {"App.MIN.js", "const s = stripe(key);\n", {}},
      {"notes.md", "stripe and redis\n", {}},
      {"settings.properties", "spring.redis.host=x\nkey=os.environ\n", {"Redis"}},  // config is code-only
      {"model.py", "@Entity\nfrom prisma import Client\n", {}},  // Java and script rules
      {"Makefile", "redis\n", {}},
      {"lib.rb", "session[:user] = u\nBCrypt::Password\n", {"password hashing (bcrypt/argon2)", "session auth"}},
      {"job.kt", "@Scheduled(cron = \"0 0 * * *\")\n", {"cron / scheduler"}},
      {"store.swift", "let url = \"s3://bucket\"\n", {"object storage (S3/MinIO)"}},
      {"ai.cjs", "fetch('http://localhost:11434/api/generate')\n", {"AI / LLM API"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    Tree tree;
    tree.Write(c.rel, c.content);
    Architecture arch = MustScan(tree);
    std::vector<std::string> labels;
    for (const Evidence& e : arch.evidence) labels.push_back(e.label);
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(Scan, LineLimitsAndExcerpts) {
  Tree tree;
  // Line 1 is 2001 bytes and mentions mongodb: no fact, but it still counts as a line.
  std::string long_line = "mongodb" + std::string(1994, 'x');
  ASSERT_EQ(long_line.size(), 2001u);
  // Line 3 is exactly 2000 bytes once its carriage return is removed: it is matched.
  std::string edge = "sqlite " + std::string(1993, 'y');
  ASSERT_EQ(edge.size(), 2000u);
  tree.Write("db/store.go", long_line + "\n// redis\n" + edge + "\r\n");

  // A 300-byte line is cut to 140 bytes plus the ellipsis, after trimming.
  std::string wide = "const client = new Kafka({ brokers: [" + std::string(262, 'b') + "] });";
  tree.Write("q/a.js", "   " + wide + "   \n");
  // A two-byte character straddling byte 140 stays cut.
  std::string straddle = std::string(139, 'm') + "\xC3\xA9 mysql";
  tree.Write("q/b.py", straddle + "\n");

  Architecture arch = MustScan(tree);
  // The excerpt is cut at 140 bytes, not characters. The 139 'm' bytes plus the first byte 0xC3 of
  // "é" fill the 140, and the ellipsis U+2026 (E2 80 A6) follows the lone lead byte. In the same
  // way the SQLite fact is listed before Redis, by label.
  EXPECT_THAT(arch.evidence,
              ElementsAreArray({
                  Fact("database", "MySQL/MariaDB", "q/b.py", 1, std::string(139, 'm') + "\xC3\xE2\x80\xA6"),
                  Fact("database", "Redis", "db/store.go", 2, "// redis"),
                  Fact("database", "SQLite", "db/store.go", 3, edge.substr(0, 140) + "\u2026"),
                  Fact("jobs", "message queue", "q/a.js", 1, wide.substr(0, 140) + "\u2026"),
              }));
  // An aspect with no facts has no key in the map at all, rather than a zero count.
  EXPECT_EQ(arch.by_aspect.count("auth"), 0u);
}

// Files shorter than a string object's inline buffer, with and without a final line feed.
TEST(Scan, TinyFilesAreRead) {
  Tree tree;
  // A file with no final line feed still has its last line read and matched.
  tree.Write("a.yml", "redis");
  tree.Write("b.yml", "x\nkafka\n");
  tree.Write("c.go", "func main()");
  Architecture arch = MustScan(tree);
  EXPECT_THAT(arch.evidence, ElementsAreArray({
                                 Fact("entrypoint", "main() \u2014 c.go", "c.go", 1, "func main()"),
                                 Fact("database", "Redis", "a.yml", 1, "redis"),
                                 Fact("jobs", "message queue", "b.yml", 2, "kafka"),
                             }));
}

TEST(Scan, ExcerptHelper) {
  // Trimming removes tabs, spaces and the carriage return from both ends before measuring the
  // length.
  EXPECT_EQ(internal::Excerpt("\t  short line \r"), "short line");
  EXPECT_EQ(internal::Excerpt(std::string(140, 'a')), std::string(140, 'a'));
  // One byte over 140 adds the ellipsis; exactly 140 bytes is returned unchanged.
  EXPECT_EQ(internal::Excerpt(std::string(141, 'a')), std::string(140, 'a') + "\u2026");
  // The no-break space U+00A0 and the ideographic space U+3000 are trimmed too, not only ASCII
  // whitespace.
  EXPECT_EQ(internal::Excerpt("\u00a0 x \u3000"), "x");
}

// A missing root is not an error: the status is ok and all three result fields are empty.
TEST(Scan, MissingRootGivesEmptyResult) {
  auto arch = Scan("/nonexistent/korvo-logic-missing");
  ASSERT_TRUE(arch.ok());
  EXPECT_THAT(arch->evidence, IsEmpty());
  EXPECT_THAT(arch->endpoints, IsEmpty());
  EXPECT_THAT(arch->by_aspect, IsEmpty());
}

TEST(Scan, RootNamedLikeASkippedFolderGivesNothing) {
  Tree tree;
  tree.Write("dist/server.js", "app.listen(1)\n");
  // The skip rule for folder names such as dist also applies to the root passed in, so a source
  // file directly inside it is never read.
  auto arch = Scan(tree.Path("dist"));
  ASSERT_TRUE(arch.ok());
  EXPECT_THAT(arch->evidence, IsEmpty());
}

}  // namespace
}  // namespace korvo::logic
