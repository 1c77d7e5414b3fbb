#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.h"
#include "logic/logic.h"
#include "tree.h"
#include "walk/walk.h"

namespace korvo::logic {
namespace {

using testing::Tree;

// A tree where the same facts and endpoints turn up in many files, so that which file is
// "first" decides the file, line and excerpt of each record.
void WriteRepeats(const Tree& tree) {
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    tree.Write("svc" + n + "/main.go",
               "package main\n// redis cache " + n + "\nfunc main() {\n\thttp.HandleFunc(\"/ping\", ping)\n"
               "\tr.GET(\"/items/" + n + "\", h)\n}\n");
    tree.Write("web" + n + "/server.js",
               "const jwt = require('jsonwebtoken'); // " + n + "\napp.get('/ping', f);\napp.listen(3000);\n"
               "const db = 'postgres://" + n + "';\n");
    tree.Write("api" + n + "/views.py",
               "import sqlalchemy  # " + n + "\n@app.get(\"/health\")\ndef h():\n    pass\n"
               "if __name__ == '__main__':\n    run()\n");
    tree.Write("cfg" + n + "/app.yml", "kafka: broker-" + n + "\nsmtp: mail\n");
  }
}

std::vector<std::string> Show(const Architecture& a) {
  std::vector<std::string> out;
  for (const auto* list : {&a.evidence, &a.endpoints}) {
    for (const Evidence& e : *list) {
      out.push_back(e.aspect + "|" + e.label + "|" + e.file + ":" + std::to_string(e.line) + "|" + e.excerpt);
    }
  }
  for (const auto& [aspect, n] : a.by_aspect) out.push_back(aspect + "=" + std::to_string(n));
  return out;
}

// Collectors fed disjoint runs of files, in ascending places, join to what one collector fed
// every file gives, however the runs are dealt out.
TEST(Merge, EqualsOneCollectorOverAllFiles) {
  Tree tree;
  WriteRepeats(tree);
  auto whole = Scan(tree.root());
  ASSERT_TRUE(whole.ok());
  ASSERT_GT(whole->endpoints.size(), 3u);

  struct File {
    std::string path, rel, name;
  };
  std::vector<File> files;
  walk::Walk(tree.root(), walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    files.push_back({e.path, std::string(e.rel), std::string(e.name)});
  });
  for (size_t run : {1u, 2u, 3u, 7u, 100u}) {
    for (size_t parts : {1u, 2u, 3u}) {
      std::vector<Collector> collectors(parts);
      for (size_t i = 0; i < files.size(); ++i) {
        // Runs dealt out unevenly: part (run index squared) mod parts.
        size_t k = (i / run) * (i / run) % parts;
        if (!collectors[k].Needs(files[i].name)) continue;
        auto lines = base::ReadLines(files[i].path);
        ASSERT_TRUE(lines.ok());
        collectors[k].FileAt(i, files[i].rel, files[i].name, *lines);
      }
      EXPECT_EQ(Show(Collector::Merge(std::move(collectors))), Show(*whole)) << "run " << run << " parts " << parts;
    }
  }
}

// The pre-filters are made when a file first needs them: collectors on two threads that start
// at once (the first in this process to need them) each give what one scan gives afterwards.
TEST(Merge, CollectorsOnTwoThreadsAtOnce) {
  Tree tree;
  WriteRepeats(tree);
  tree.Write("misc/app.rb", "require 'sidekiq'\n");
  tree.Write("misc/Main.java", "@GetMapping(\"/java\")\nclass Main {}\n");
  tree.Write("misc/svc.cs", "[HttpGet(\"/cs\")]\n");
  tree.Write("misc/pom.xml", "<artifactId>spring-boot-starter-web</artifactId>\n");
  struct File {
    std::string rel, name;
    base::Lines lines;
  };
  std::vector<File> files;
  walk::Walk(tree.root(), walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    auto lines = base::ReadLines(e.path);
    if (lines.ok()) files.push_back({std::string(e.rel), std::string(e.name), std::move(lines).value()});
  });
  auto feed = [&](Collector& c) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (c.Needs(files[i].name)) c.FileAt(i, files[i].rel, files[i].name, files[i].lines);
    }
  };
  Collector a, b;
  std::thread other([&] { feed(b); });
  feed(a);
  other.join();
  auto whole = Scan(tree.root());
  ASSERT_TRUE(whole.ok());
  ASSERT_GT(whole->endpoints.size(), 3u);
  EXPECT_EQ(Show(a.Finish()), Show(*whole));
  EXPECT_EQ(Show(b.Finish()), Show(*whole));
}

}  // namespace
}  // namespace korvo::logic
