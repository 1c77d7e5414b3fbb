// Both line engines on a hostile tree: a minified bundle, invalid UTF-8, a line of several MB,
// symbolic-link loops, a FIFO and a link to a device. The scan must end with sane results.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/code.h"
#include "notes/notes.h"
#include "testutil.h"

using korvo::testing::TempTree;
using ::testing::ElementsAre;
namespace code = korvo::code;
namespace notes = korvo::notes;

namespace {

TEST(HostileTree, CodeAndNotesStaySane) {
  TempTree t;
  std::string bundle;
  while (bundle.size() < 200000) bundle += "function a(){return 1}/* TODO: inside */var b=function(){};";
  t.Write("web/bundle.js", bundle + "\nfunction after() {\n// TODO: after bundle\n");
  t.Write("web/vendor.min.js", "function hidden() {}\n// TODO: hidden\n");
  t.Write("py/bad.py", std::string("\xFF\xFE\x00garbage\n", 11) + "def caf\xE9():\n# TODO: fix \xC3\x28 decoding\n" +
                           "def ok():\n    return '\x80'\n");
  t.Write("go/huge.go", "func Before() {\n// TODO: before\n" + std::string(3 << 20, 'x') +
                            "\nfunc After() {\n// TODO: after\n");
  ASSERT_EQ(::symlink(".", t.Path("loop.go").c_str()), 0);        // a link to its own folder
  ASSERT_EQ(::symlink("..", t.Path("py/up.py").c_str()), 0);      // a link to the parent
  ASSERT_EQ(::symlink("self.rb", t.Path("self.rb").c_str()), 0);  // a link to itself
  ASSERT_EQ(::symlink("pong.js", t.Path("ping.js").c_str()), 0);  // two links to each other
  ASSERT_EQ(::symlink("ping.js", t.Path("pong.js").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", t.Path("zero.py").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.Path("pipe.go").c_str(), 0644), 0);  // opening it for reading would block
  ASSERT_EQ(::symlink("bad.py", t.Path("py/link.py").c_str()), 0);  // a link to a file is read

  auto m = code::Scan(t.Path());
  ASSERT_TRUE(m.ok());
  std::vector<std::string> units;
  for (const auto& u : m->units) {
    units.push_back(std::string(u.file) + ":" + std::to_string(u.line) + " " + std::string(u.kind) + " " +
                    std::string(u.name) + " +" + std::to_string(u.lines));
  }
  // huge.go ends at its 3 MB line: After is never seen and Before runs to the last line read.
  EXPECT_THAT(units, ElementsAre("go/huge.go:1 func Before +2", "py/bad.py:4 func ok +2", "py/link.py:4 func ok +2",
                                 "web/bundle.js:2 func after +2"));

  auto l = notes::Scan(t.Path());
  ASSERT_TRUE(l.ok());
  std::vector<std::string> found;
  for (const auto& n : l->notes) found.push_back(n.file + ":" + std::to_string(n.line) + " " + n.kind + " " + n.text);
  EXPECT_THAT(found, ElementsAre("go/huge.go:2 TODO before", "py/bad.py:3 TODO fix \xC3\x28 decoding",
                                 "py/link.py:3 TODO fix \xC3\x28 decoding", "web/bundle.js:3 TODO after bundle"));
}

}  // namespace
