// The engine on awkward trees: huge and binary files, broken links, pipes; and the fast path
// (whole-file pre-filter) against the plain line-by-line pass on generated sources.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "logic/internal/engine.h"
#include "logic/logic.h"
#include "tree.h"

namespace korvo::logic {
namespace {

using ::testing::ElementsAreArray;
using testing::Ep;
using testing::Fact;
using testing::Tree;

TEST(Hostile, HugeLinesBinaryAndInvalidUtf8) {
  Tree tree;
  // A bundle whose one line is 900 KB: read, but too long for the rule pass.
  std::string bundle;
  while (bundle.size() < 900 * 1024) bundle += "app.get('/bundled',h);var s=stripe(k);";
  tree.Write("web/vendor.bundle.js", bundle + "\n// mongoose\n");
  // A line over 1 MiB ends the file: the kafka line after it is never read.
  tree.Write("web/big.ts", "// redis\n" + std::string(1536 * 1024, 'x') + "\n// kafka\n");
  // A file that is one line over 1 MiB with no line feed at all.
  tree.Write("web/flat.js", std::string(3 * 1024 * 1024, 'q') + "sqlite");
  // Invalid UTF-8 around a match stays as it is in the excerpt.
  tree.Write("svc/main.go", "func main() { \xff\xc3 }\n");
  // Binary noise with NUL bytes and a valid match in the middle.
  std::string noise;
  std::mt19937 rng(7);
  for (int i = 0; i < 64 * 1024; ++i) noise += static_cast<char>(rng() & 0xFF);
  tree.Write("svc/blob.py", noise + "\nimport sqlalchemy\n" + noise);

  auto arch = Scan(tree.root());
  ASSERT_TRUE(arch.ok());
  bool sqlalchemy = false;
  std::vector<Evidence> others;
  for (const Evidence& e : arch->evidence) {
    if (e.label == "SQLAlchemy ORM") {
      sqlalchemy = true;
      EXPECT_EQ(e.file, "svc/blob.py");
      EXPECT_EQ(e.excerpt, "import sqlalchemy");
    } else {
      others.push_back(e);
    }
  }
  EXPECT_TRUE(sqlalchemy);
  // Whatever the random bytes happen to spell, these must be there exactly, and nothing from
  // the long lines or the lines after the oversized one.
  EXPECT_THAT(others, ::testing::IsSupersetOf({
                          Fact("entrypoint", "main() \u2014 svc/main.go", "svc/main.go", 1, "func main() { \xff\xc3 }"),
                          Fact("database", "MongoDB", "web/vendor.bundle.js", 2, "// mongoose"),
                          Fact("database", "Redis", "web/big.ts", 1, "// redis"),
                      }));
  for (const Evidence& e : arch->evidence) {
    EXPECT_NE(e.label, "message queue");
    EXPECT_NE(e.label, "SQLite");
    if (e.file != "svc/blob.py") {
      EXPECT_NE(e.label, "payment (Stripe/PayPal)");
    }
  }
  for (const Evidence& e : arch->endpoints) EXPECT_NE(e.label, "GET /bundled");
}

TEST(Hostile, LinksPipesAndUnreadableFiles) {
  Tree tree;
  namespace fs = std::filesystem;
  tree.Write("src/real.txt", "import redis\n");
  tree.Write("src/app.js", "app.get('/ok', h)\n");
  fs::create_symlink("loop2.js", tree.Path("src/loop1.js"));
  fs::create_symlink("loop1.js", tree.Path("src/loop2.js"));
  fs::create_directory_symlink("..", tree.Path("src/up"));         // not followed by the walk
  fs::create_directory_symlink("../src", tree.Path("src/dir.py"));  // a link to a folder
  fs::create_symlink("real.txt", tree.Path("src/linked.py"));       // a link to a file is read
  fs::create_symlink("/nonexistent/korvo", tree.Path("src/dangling.go"));
  tree.Write("src/folder.js/inner.js", "app.get('/inner', h)\n");  // a folder with a source extension
  ASSERT_EQ(::mkfifo(tree.Path("src/pipe.py").c_str(), 0600), 0);
  tree.Write("src/secret.go", "// kafka\n");
  ::chmod(tree.Path("src/secret.go").c_str(), 0);
  bool can_read_anyway = ::access(tree.Path("src/secret.go").c_str(), R_OK) == 0;  // e.g. as root

  auto pending = std::async(std::launch::async, [&] { return Scan(tree.root()); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Unblock a reader stuck on the pipe so the test ends with a failure instead of hanging.
    int fd = ::open(tree.Path("src/pipe.py").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "scan did not finish: it waited on a pipe";
  }
  auto arch = pending.get();
  ASSERT_TRUE(arch.ok());
  std::vector<Evidence> want_facts = {Fact("database", "Redis", "src/linked.py", 1, "import redis")};
  if (can_read_anyway) want_facts.push_back(Fact("jobs", "message queue", "src/secret.go", 1, "// kafka"));
  EXPECT_THAT(arch->evidence, ElementsAreArray(want_facts));
  EXPECT_THAT(arch->endpoints, ElementsAreArray({
                                   Ep("GET /inner", "src/folder.js/inner.js", 1, "app.get('/inner', h)"),
                                   Ep("GET /ok", "src/app.js", 1, "app.get('/ok', h)"),
                               }));
  ::chmod(tree.Path("src/secret.go").c_str(), 0600);
}

// Generated sources full of near-misses: fragments split over lines, carriage returns, long
// lines, bytes that are not UTF-8. The fast path must give exactly the plain pass's result.
TEST(Prefilter, SameResultAsPlainPass) {
  const std::vector<std::string> fragments = {
      "app.get('/a", "router.post(\"/b/", "api.delete(`/c`", "route.all('/d')", "app.get(", "'/split')",
      ".listen", "(", "srv.listen (80)", "func main()", "  func main()", "if __name__ == '__main__':",
      "@SpringBootApplication", "postgres", "PostgreSQL", "psycopg2", "MySQL", "mysqlx", "mariadb", "mongoose",
      "redis", "redisson", "sqlite3", "@Entity", "@EntityScan", "JpaRepository", "sqlalchemy", "prisma", "jwt",
      "jwtoken", "oauth2", "openid", "sso", "session[", "flask_login", "bcrypt", "argon2", "@Scheduled",
      "celery", "kafka", "amqp", "sqs", "pubsub", "s3", "minio", "blob storage", "stripe", "paypal",
      "authorize.net", "authorizeXnet", "sendgrid", "smtp", "openai", "ollama", "/api/generate", "llm",
      "os.environ", "process.env", "os.Getenv", "dotenv", "FROM alpine", "FROM", "from x", "HandleFunc(\"/h\")",
      "Handle(\"/s/\"", "r.GET(\"/g\")", "POST (\"/p\"", "Route::get('r')", "Route::ANY(\"/q\")",
      "@RequestMapping(\"/p\")", "@RequestMapping(value = \"/v/\")", "@GetMapping(\"x\")", "@PostMapping",
      "@DeleteMapping(path = \"{id}\")", "@app.route('/f', methods=['POST', 'get'])", "@app.route(\"/g\")",
      "@router.put('/h')", "[Route(\"api/[controller]\")]", "[HttpGet(\"{id}\")]", "[HttpPost]",
      "@Controller('c')", "@Controller()", "@Get(':id')", "@Patch()", "path('u/', v)", "re_path(r'^^w/', v)",
      "path('', include('x'))", "resources :things", "resource :thing", "get 'st'", "post \"/lg\"", "word",
      ".listen\n(", "FROM \nimg", "app.get(\n'/n')", "@GetMapping(\n\"q\")", "redis\r", "x = 1;", "\"", "'", "`", "\xff\xfe", std::string("\0", 1), "\xc3", "\t", "   ", "\xe2\x84\xaa" "afka"};
  const std::vector<std::string> names = {
      "main.go", "x.py", "urls.py", "routes.rb", "A.java", "B.kt", "C.cs", "d.ts", "e.tsx", "f.js",
      "g.mjs", "h.php", "i.swift", "j.yml", "k.xml", "Dockerfile", "l.toml", "m.properties", "n.jsx",
      "o.cjs", "p.rb", "q.yaml", "r.txt", "s.min.js"};
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  Tree tree;
  for (int f = 0; f < 400; ++f) {
    std::string content;
    size_t lines = 1 + pick(40);
    for (size_t l = 0; l < lines; ++l) {
      size_t parts = 1 + pick(3);
      for (size_t p = 0; p < parts; ++p) {
        if (p) content += pick(2) ? " " : "";
        content += fragments[pick(fragments.size())];
      }
      if (pick(10) == 0) content += std::string(1990 + pick(20), 'z');  // around the line limit
      content += pick(5) == 0 ? "\r\n" : "\n";
    }
    if (pick(3) == 0) content.pop_back();  // no final line feed (or a lone carriage return)
    tree.Write("d" + std::to_string(f % 23) + "/" + std::to_string(f) + "/" + names[pick(names.size())], content);
  }

  auto fast = internal::ScanWith(tree.root(), internal::ScanOptions{true});
  auto plain = internal::ScanWith(tree.root(), internal::ScanOptions{false});
  ASSERT_TRUE(fast.ok());
  ASSERT_TRUE(plain.ok());
  // The corpus must exercise the engine, or equality proves nothing.
  ASSERT_GE(plain->evidence.size(), 50u);
  ASSERT_GE(plain->endpoints.size(), 50u);
  EXPECT_THAT(fast->evidence, ElementsAreArray(plain->evidence));
  EXPECT_THAT(fast->endpoints, ElementsAreArray(plain->endpoints));
  EXPECT_EQ(fast->by_aspect, plain->by_aspect);
}

// Places where a pattern matches the whole text but not the line it starts on: the search must
// go on to later lines.
TEST(Prefilter, CandidatesThatFailOnTheirLine) {
  Tree tree;
  tree.Write("a.js", ".listen\n(3000)\nsrv.listen(80)\n");
  tree.Write("Dockerfile", "FROM\nalpine\nFROM node:20\n");
  tree.Write("b.go", "var s = \"redis" + std::string(2000, ' ') + "\"\n\n// mongodb: see redis\n");
  tree.Write("c.py", "x = 'if __name__ == \"__main__\":'" + std::string(2000, '#') + "\nif __name__ == \"__main__\":\n");
  const std::vector<Evidence> want = {
      Fact("entrypoint", "Python entry \u2014 c.py", "c.py", 2, "if __name__ == \"__main__\":"),
      Fact("entrypoint", "server listen \u2014 a.js", "a.js", 3, "srv.listen(80)"),
      Fact("database", "MongoDB", "b.go", 3, "// mongodb: see redis"),
      Fact("database", "Redis", "b.go", 3, "// mongodb: see redis"),
      Fact("config", "containerized (Docker)", "Dockerfile", 3, "FROM node:20"),
  };
  for (bool prefilter : {true, false}) {
    auto arch = internal::ScanWith(tree.root(), internal::ScanOptions{prefilter});
    ASSERT_TRUE(arch.ok());
    EXPECT_THAT(arch->evidence, ElementsAreArray(want)) << "prefilter=" << prefilter;
  }
}

}  // namespace
}  // namespace korvo::logic
