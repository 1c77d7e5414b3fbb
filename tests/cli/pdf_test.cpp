// PDF rendering: the browser search, file addresses, stand-in browsers that misbehave, and real
// renders with the Chromium the install script provides.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/driver.h"
#include "korvo_run.h"
#include "reportgen/html.h"
#include "testutil.h"

using namespace korvo;
using korvo::testing::ReadAll;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr char kNotProduced[] = "browser did not produce a PDF (try opening the .html and Ctrl+P)";

// The real system with chosen settings, a chosen working folder, install places that exist
// only when listed, and a record of the profile folders made.
class BrowserEnv : public base::EnvWrapper {
 public:
  BrowserEnv() : EnvWrapper(base::Env::Default()) {}
  std::map<std::string, std::string> vars;         // overrides of the environment
  std::optional<std::string> cwd;                   // the working folder; none: the real one
  std::optional<std::map<std::string, base::FileType>> places;  // when set: the only absolute paths
  std::vector<std::string> temp_dirs;

  std::optional<std::string> Getenv(const std::string& name) override {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return EnvWrapper::Getenv(name);
  }
  base::Result<std::string> CurrentDir() override { return cwd ? base::Result<std::string>(*cwd) : EnvWrapper::CurrentDir(); }
  base::Result<base::FileInfo> Stat(const std::string& path, bool follow) override {
    if (places && path.starts_with("/")) {
      auto it = places->find(path);
      if (it == places->end()) return base::Error(base::ErrorKind::kNotFound, "stat " + path + ": no such file");
      return base::FileInfo{it->second, 1, 0755};
    }
    return EnvWrapper::Stat(path, follow);
  }
  base::Result<std::string> MakeTempDir(const std::string& pattern) override {
    auto made = EnvWrapper::MakeTempDir(pattern);
    if (made.ok()) temp_dirs.push_back(*made);
    return made;
  }
};

std::string Script(const TempTree& t, const std::string& name, const std::string& body) {
  std::string path = t.Write(name,
                             "#!/bin/sh\n"
                             "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) pdf=\"${a#--print-to-pdf=}\";; "
                             "--user-data-dir=*) prof=\"${a#--user-data-dir=}\";; esac; done\n" +
                                 body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Gone: no such process, or one that has ended and waits only to be collected.
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// ProcessesNaming lists the live processes whose command line holds part.
std::vector<pid_t> ProcessesNaming(const std::string& part) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadAll(e.path().string() + "/cmdline");
    if (cmd.find(part) != std::string::npos && !Gone(std::stoi(name))) found.push_back(std::stoi(name));
  }
  return found;
}

std::string RunText(const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.args = args;
  cmd.timeout = std::chrono::seconds(30);
  auto r = base::Env::Default().Run(cmd);
  return r.ok() && r->status == 0 ? r->output : "";
}

}  // namespace

TEST(Pdf, FileURLs) {
  BrowserEnv env;
  env.cwd = "/work/dir";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/tmp/r.html", "file:///tmp/r.html"},
      {"out/./r.html", "file:///work/dir/out/r.html"},
      {"r.html", "file:///work/dir/r.html"},
      // What a URL would read as a fragment, a query or an escape stays part of the name.
      {"/srv/a b/#1?/تقرير.html", "file:///srv/a%20b/%231%3F/%D8%AA%D9%82%D8%B1%D9%8A%D8%B1.html"},
      {"/x/100%.html", "file:///x/100%25.html"},
      // Here a backslash is a character of the name, not a separator.
      {"C:\\r\\x.html", "file:///work/dir/C:%5Cr%5Cx.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::fileURL(c.path, env), c.want) << c.path;
  env.cwd.reset();
  class NoCwd : public BrowserEnv {
    base::Result<std::string> CurrentDir() override { return base::Error("getcwd: gone"); }
  } lost;
  EXPECT_EQ(cli::fileURL("r.html", lost), "file:///r.html");
}

TEST(Pdf, FindBrowserOrder) {
  TempTree t;
  BrowserEnv env;
  env.vars["KORVO_BROWSER"] = "/no/such/browser";
  EXPECT_EQ(cli::findBrowser(env), "/no/such/browser");  // used unchecked

  // On PATH: msedge is not executable and chrome is a folder, so google-chrome comes first.
  std::string bin = t.Mkdir("bin");
  t.Write("bin/msedge", "");
  t.Mkdir("bin/chrome");
  for (const char* name : {"google-chrome", "chromium"}) Script(t, std::string("bin/") + name, "");
  env.vars["KORVO_BROWSER"] = "";
  env.vars["PATH"] = t.Path("empty") + ":" + bin;
  EXPECT_EQ(cli::findBrowser(env), bin + "/google-chrome");

  // Install places: the first that is there and not a folder.
  env.vars["PATH"] = "";
  env.places = std::map<std::string, base::FileType>{{"/opt/pw-browsers/chromium", base::FileType::kDirectory},
                                                      {"/usr/bin/chromium-browser", base::FileType::kRegular},
                                                      {"/usr/bin/google-chrome", base::FileType::kRegular}};
  EXPECT_EQ(cli::findBrowser(env), "/usr/bin/chromium-browser");
  env.places = std::map<std::string, base::FileType>{{"/usr/bin/chromium", base::FileType::kSymlink}};
  EXPECT_EQ(cli::findBrowser(env), "/usr/bin/chromium");

  env.places->clear();
  EXPECT_EQ(cli::findBrowser(env), "");
  base::Status st = cli::generatePDF(t.Write("r.html", "<p>x</p>"), t.Path("r.pdf"), env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "no Edge/Chrome found — open the .html and press Ctrl+P → Save as PDF");
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kNotFound);
  EXPECT_TRUE(env.temp_dirs.empty());
}

// Stand-in browsers: the exact arguments, and the file alone deciding the outcome.
TEST(Pdf, TheFileDecides) {
  TempTree t;
  std::string html = t.Write("site.v2/report.html", "<p>x</p>"), pdf = t.Path("site.v2/report.pdf");
  std::string log = t.Path("args.txt");
  struct Case {
    std::string name, body;
    bool ok;
  } cases[] = {
      {"writes and fails", "printf '%s\\n' \"$@\" > '" + log + "'\ntouch \"$prof/Local State\"\nprintf '%%PDF-1.4' > \"$pdf\"\nexit 3\n", true},
      {"writes nothing", "exit 0\n", false},
      {"writes an empty file", ": > \"$pdf\"\n", false},
      {"cannot start", "", false},
  };
  for (const auto& c : cases) {
    BrowserEnv env;
    env.vars["KORVO_BROWSER"] = c.body.empty() ? t.Path("no/such/browser") : Script(t, c.name + ".sh", c.body);
    base::Status st = cli::generatePDF(html, pdf, env);
    EXPECT_EQ(st.ok(), c.ok) << c.name;
    if (!st.ok()) {
      EXPECT_EQ(st.error().message(), kNotProduced) << c.name;
    }
    EXPECT_EQ(fs::exists(pdf) && fs::file_size(pdf) > 0, c.ok) << c.name;
    ASSERT_EQ(env.temp_dirs.size(), 1u) << c.name;
    EXPECT_FALSE(fs::exists(env.temp_dirs[0])) << c.name << ": profile folder left behind";
    EXPECT_EQ(fs::path(env.temp_dirs[0]).filename().string().rfind("korvo-pdf-", 0), 0u);
    if (c.ok) {
      EXPECT_EQ(ReadAll(log), "--headless\n--disable-gpu\n--no-sandbox\n--no-pdf-header-footer\n--user-data-dir=" +
                                  env.temp_dirs[0] + "\n--print-to-pdf=" + pdf + "\nfile://" + html + "\n");
    }
    fs::remove(pdf);
  }
}

// Whatever stood at the PDF path is gone before the browser starts: an old PDF is never taken for
// a new one. A link goes, not what it points to; a folder stays and is an error.
TEST(Pdf, StalePathCleared) {
  TempTree t;
  std::string html = t.Write("r.html", "<p>x</p>"), pdf = t.Path("r.pdf");
  std::string ran = t.Path("ran");
  BrowserEnv env;
  env.vars["KORVO_BROWSER"] = Script(t, "idle.sh", "touch '" + ran + "'\n");

  t.Write("r.pdf", "%PDF-1.4 from an earlier run");
  base::Status st = cli::generatePDF(html, pdf, env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), kNotProduced);
  EXPECT_FALSE(fs::exists(pdf));

  std::string kept = t.Write("elsewhere.pdf", "%PDF-1.4 keep me");
  fs::create_symlink(kept, pdf);
  st = cli::generatePDF(html, pdf, env);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(pdf)));
  EXPECT_EQ(ReadAll(kept), "%PDF-1.4 keep me");

  fs::remove(ran);
  t.Write("r.pdf/inside.txt", "x");
  st = cli::generatePDF(html, pdf, env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "a folder stands at the PDF path: " + pdf);
  EXPECT_TRUE(fs::exists(t.Path("r.pdf/inside.txt")));
  EXPECT_FALSE(fs::exists(ran)) << "the browser started";
  for (const auto& d : env.temp_dirs) EXPECT_FALSE(fs::exists(d));
}

// A browser that overruns the limit is killed with everything it started; what it half-wrote
// goes too.
TEST(Pdf, TimeLimitKillsTheWholeGroup) {
  TempTree t;
  std::string html = t.Write("r.html", "<p>x</p>"), pdf = t.Path("r.pdf");
  BrowserEnv env;
  env.vars["KORVO_BROWSER"] = Script(t, "slow.sh",
                                     "sleep 30 &\necho $! > '" + t.Path("child.pid") + "'\necho $$ > '" +
                                         t.Path("self.pid") + "'\nprintf '%%PDF-1.4 half' > \"$pdf\"\nsleep 30\n");
  auto start = std::chrono::steady_clock::now();
  base::Status st = cli::generatePDF(html, pdf, env, std::chrono::milliseconds(700));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "PDF rendering timed out");
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kTimeout);
  EXPECT_LT(took, std::chrono::seconds(10));
  pid_t self = std::stoi(ReadAll(t.Path("self.pid"))), child = std::stoi(ReadAll(t.Path("child.pid")));
  for (int i = 0; i < 100 && !(Gone(self) && Gone(child)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Gone(self));
  EXPECT_TRUE(Gone(child));
  EXPECT_FALSE(fs::exists(pdf));
  ASSERT_EQ(env.temp_dirs.size(), 1u);
  EXPECT_FALSE(fs::exists(env.temp_dirs[0]));
}

// The real browser on a real report, in a folder whose name needs escaping in a URL.
TEST(PdfRealBrowser, RendersBothLanguages) {
  BrowserEnv env;
  env.vars["KORVO_BROWSER"] = "";
  ASSERT_NE(cli::findBrowser(env), "") << "no Chromium: scripts/install-deps.sh installs it";
  TempTree t;
  t.Write("inventory-service/server.js",
          "const express = require('express');\nconst app = express();\n// TODO: paginate the stock list\n"
          "app.get('/api/stock', (req, res) => res.json([]));\napp.listen(3000);\n");
  t.Write("inventory-service/package.json", R"~({"dependencies":{"express":"4.18.2"}})~");
  auto r = cli::buildReportE(t.Path("inventory-service"), "inventory-service", false, {});
  ASSERT_TRUE(r.ok());
  std::string dir = t.Mkdir("out dir #1 تقارير");
  std::string html = dir + "/inventory-service-report.html", pdf = cli::pdfPathFor(html);
  std::ofstream(html) << reportgen::HTML(*r, "https://osv.dev");

  base::Status st = cli::generatePDF(html, pdf, env);
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::string info = RunText({"pdfinfo", pdf});
  ASSERT_THAT(info, ::testing::ContainsRegex("Pages: +[1-9]"));
  std::string text = RunText({"pdftotext", "-enc", "UTF-8", pdf, "-"});
  EXPECT_THAT(text, HasSubstr("تقرير استقصاء النظام"));
  EXPECT_THAT(text, HasSubstr("inventory-service"));
  EXPECT_THAT(text, HasSubstr("express"));
  ASSERT_EQ(env.temp_dirs.size(), 1u);
  EXPECT_FALSE(fs::exists(env.temp_dirs[0]));

  // Cut short, the real browser leaves no process and no profile behind.
  st = cli::generatePDF(html, pdf, env, std::chrono::milliseconds(150));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "PDF rendering timed out");
  ASSERT_EQ(env.temp_dirs.size(), 2u);
  const std::string& profile = env.temp_dirs[1];
  std::vector<pid_t> left;
  for (int i = 0; i < 100; ++i) {
    left = ProcessesNaming(profile);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " browser processes survived";
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(pdf));
}

// The direct scan's PDF step: its lines, soft failure, and a real PDF beside the report.
TEST(PdfRealBrowser, DirectScanPdfLines) {
  TempTree t;
  t.Write("proj/app.py", "import os\n# TODO: split this module\n");
  std::string idle = Script(t, "idle.sh", "exit 0\n");
  auto skipped = korvo::testing::RunKorvoWith({"proj", "-pdf"}, t.Path(), {{"KORVO_BROWSER", idle}});
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_THAT(skipped.out, HasSubstr("\nreport written: proj/proj-report.html   (bilingual AR/EN — open in a browser)\n"
                                     "→ rendering PDF (headless browser)…\n"
                                     "  PDF skipped: browser did not produce a PDF (try opening the .html and Ctrl+P)\n"));
  EXPECT_FALSE(fs::exists(t.Path("proj/proj-report.pdf")));

  auto written = korvo::testing::RunKorvoWith({"proj", "-pdf", "-json", "e.json"}, t.Path(), {{"KORVO_BROWSER", ""}});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_THAT(written.out, HasSubstr("→ rendering PDF (headless browser)…\nPDF written: proj/proj-report.pdf\n"
                                     "evidence JSON: e.json\n"));
  EXPECT_EQ(ReadAll(t.Path("proj/proj-report.pdf")).rfind("%PDF-", 0), 0u);
}

// A profile folder that cannot be removed at the first try (a helper still writing) is tried
// again, not left behind.
TEST(Pdf, ProfileRemovalRetried) {
  TempTree t;
  class Env : public BrowserEnv {
   public:
    int refusals = 2;
    base::Status RemoveAll(const std::string& path) override {
      if (path.find("korvo-pdf-") != std::string::npos && refusals-- > 0) {
        return base::Error(base::ErrorKind::kIO, "remove " + path + ": Directory not empty");
      }
      return BrowserEnv::RemoveAll(path);
    }
  } env;
  env.vars["KORVO_BROWSER"] = Script(t, "ok.sh", "touch \"$prof/Cookies\"\nprintf '%%PDF-1.4' > \"$pdf\"\n");
  ASSERT_TRUE(cli::generatePDF(t.Write("r.html", "<p>x</p>"), t.Path("r.pdf"), env).ok());
  ASSERT_EQ(env.temp_dirs.size(), 1u);
  EXPECT_EQ(env.refusals, -1);
  EXPECT_FALSE(fs::exists(env.temp_dirs[0]));
}
