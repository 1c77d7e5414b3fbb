// The executive summary in the binary's scans, against a stand-in model runtime on 127.0.0.1:
// the progress line, the summary in both languages on the page and in the evidence file, the
// digest the model is sent, and the scan's bound when no model answers.
//
// Every test of this binary (the others' too) runs with the model settings pointed away from
// the user's machine: the runtime at a loopback port nothing can listen on, the memory
// directory at a folder that does not exist, the narrator's own settings cleared. A test that
// wants a model sets its own.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "child_exec.h"
#include "loopback.h"
#include "testutil.h"

using korvo::testing::ChildExec;
using korvo::testing::KorvoChild;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::ReadAll;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

// Port 1 is privileged: no test server can take it, so nothing ever answers there.
constexpr const char* kNowhere = "http://127.0.0.1:1";

class NoModels : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"KORVO_OLLAMA", "KORVO_OPENROUTER_API", "KORVO_MOONSHOT_API", "KORVO_ANTHROPIC_API",
                             "KORVO_OPENAI_API", "KORVO_DEEPSEEK_API", "KORVO_API_BASE"}) {
      ::setenv(name, kNowhere, 1);
    }
    ::unsetenv("KORVO_MODEL");
    ::unsetenv("KORVO_API_KEY");
    std::string home = (std::filesystem::temp_directory_path() / ("korvo-cli-no-home-" + std::to_string(::getpid())))
                           .string();
    ::setenv("KORVO_HOME", home.c_str(), 1);
  }
};

[[maybe_unused]] ::testing::Environment* const kNoModels = ::testing::AddGlobalTestEnvironment(new NoModels);

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Run runs the binary in cwd with args and the environment changed by vars (beside the
// vulnerability service and the memory directory, which are always scratch).
Outcome RunWith(const std::vector<std::string>& args, const std::string& cwd,
            const std::map<std::string, std::string>& vars) {
  TempTree io;
  std::string out_path = io.Path("stdout"), err_path = io.Path("stderr");
  const ChildExec korvo = KorvoChild(args, cwd, {vars.begin(), vars.end()});
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    korvo.Exec();
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  Outcome r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  return r;
}

constexpr const char* kAnswer =
    "EN: A small Python service <with> an API.\\nAR: خدمة بايثون صغيرة & واجهة برمجية.";

// A runtime with one model that narrates every prompt the same way.
Reply Runtime(const Exchange& ex) {
  if (ex.target == "/api/tags") return Reply(200, R"({"models":[{"name":"qwen2.5:7b"}]})");
  if (ex.target == "/api/generate") return Reply(200, std::string(R"({"response":")") + kAnswer + R"(","done":true})");
  return Reply(404, "");
}

class Narration : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("proj/app.py", "import os\n# TODO: split this module\ndef main():\n    return os.environ['X']\n");
    t.Write("proj/requirements.txt", "flask==3.0.0\n");
  }
  TempTree t;
};

}  // namespace

TEST_F(Narration, DirectScanShowsTheSummary) {
  LoopbackServer runtime(Runtime);
  // The page goes beside the tree, so the evidence command below sees the same tree.
  auto r = RunWith({"proj", "-o", "page.html", "-json", "out.json"}, t.Path(), {{"KORVO_OLLAMA", runtime.Base()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  health score: 50/100 (E)\n"
                               "→ executive summary via ollama:qwen2.5:7b (facts stay deterministic)\n"
                               "\nreport written: "));

  std::string page = ReadAll(t.Path("page.html"));
  EXPECT_THAT(page, HasSubstr("الخلاصة التنفيذية"));
  EXPECT_THAT(page, HasSubstr(R"(<p class="narr" data-ar>خدمة بايثون صغيرة &amp; واجهة برمجية.</p>)"));
  EXPECT_THAT(page, HasSubstr(R"(<p class="narr" data-en>A small Python service &lt;with&gt; an API.</p>)"));
  EXPECT_THAT(page, HasSubstr("Narrated by a local model (ollama:qwen2.5:7b)"));

  auto evidence = nlohmann::json::parse(ReadAll(t.Path("out.json")));
  EXPECT_EQ(evidence["narrative"],
            nlohmann::json({{"model", "ollama:qwen2.5:7b"},
                            {"summary_en", "A small Python service <with> an API."},
                            {"summary_ar", "خدمة بايثون صغيرة & واجهة برمجية."}}));

  // The model was told the digest that `korvo evidence` prints, and nothing else of the tree.
  auto sent = runtime.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/tags");
  EXPECT_EQ(sent[1].target, "/api/generate");
  auto body = nlohmann::json::parse(sent[1].body);
  EXPECT_EQ(body["model"], "qwen2.5:7b");
  EXPECT_EQ(body["stream"], false);
  std::string prompt = body["prompt"];

  auto shown = RunWith({"evidence", "proj"}, t.Path(), {{"KORVO_OLLAMA", runtime.Base()}});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::string digest = shown.out.substr(0, shown.out.find("\n\nHEALTH: "));
  EXPECT_THAT(digest, HasSubstr("System: proj\n"));
  ASSERT_GT(prompt.size(), digest.size());
  EXPECT_EQ(prompt.substr(prompt.size() - digest.size()), digest);
  EXPECT_THAT(prompt, HasSubstr("Then in Arabic, prefixed exactly with AR:\n\nSystem: proj\n"));
  // The evidence command narrates too (the pipeline is the same) but prints the digest only.
  EXPECT_EQ(runtime.Requests().size(), 4u);
  EXPECT_THAT(shown.out, Not(HasSubstr("executive summary")));
  EXPECT_THAT(shown.out, Not(HasSubstr("Python service")));
}

// No model anywhere: no summary line, an empty narrative, no summary section.
TEST_F(Narration, NothingReachable) {
  auto r = RunWith({"proj", "-json", "out.json"}, t.Path(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("executive summary")));
  EXPECT_THAT(r.out, HasSubstr("  health score: 50/100 (E)\n\nreport written: "));
  EXPECT_EQ(nlohmann::json::parse(ReadAll(t.Path("out.json")))["narrative"], nlohmann::json::object());
  EXPECT_THAT(ReadAll(t.Path("proj/proj-report.html")), Not(HasSubstr("الخلاصة التنفيذية")));
}

// A runtime that accepts the probe but never answers costs the scan the probe's 1.5 seconds and
// no more.
TEST_F(Narration, SilentRuntimeCostsOnlyTheProbe) {
  LoopbackServer silent([](const Exchange&) { return Reply(200, R"({"models":[{"name":"qwen3"}]})", 20s); });
  auto start = std::chrono::steady_clock::now();
  auto r = RunWith({"proj"}, t.Path(), {{"KORVO_OLLAMA", silent.Base()}});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("executive summary")));
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 6s);
  EXPECT_EQ(silent.Requests().size(), 1u);
}

// The scanned project's own settings may choose the model; the console's cloud settings in the
// memory directory narrate when nothing more explicit is set.
TEST_F(Narration, SettingsChooseTheModel) {
  LoopbackServer runtime(Runtime);
  t.Write("proj/.korvo.json", R"({"model":"llama3:8b"})");
  auto r = RunWith({"proj"}, t.Path(), {{"KORVO_OLLAMA", runtime.Base()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("→ executive summary via ollama:llama3:8b (facts stay deterministic)\n"));
  ASSERT_EQ(runtime.Requests().size(), 1u);  // no probe on the explicit route
  EXPECT_EQ(nlohmann::json::parse(runtime.Requests()[0].body)["model"], "llama3:8b");

  ::unlink(t.Path("proj/.korvo.json").c_str());
  LoopbackServer cloud([](const Exchange&) {
    return Reply(200, R"({"content":[{"type":"text","text":"EN: From the cloud. AR: من السحابة."}]})");
  });
  t.Write(".korvo-home/brain.json", R"({"mode":"cloud","provider":"claude","api_key":"sk-saved","model":"","base":""})");
  auto c = RunWith({"proj", "-json", "c.json"}, t.Path(), {{"KORVO_ANTHROPIC_API", cloud.Base()}});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_THAT(c.out, HasSubstr("→ executive summary via claude:claude-sonnet-4-5 (facts stay deterministic)\n"));
  EXPECT_THAT(c.out, Not(HasSubstr("sk-saved")));
  auto narrative = nlohmann::json::parse(ReadAll(t.Path("c.json")))["narrative"];
  EXPECT_EQ(narrative["summary_en"], "From the cloud.");
  EXPECT_EQ(narrative["summary_ar"], "من السحابة.");
  ASSERT_EQ(cloud.Requests().size(), 1u);
  EXPECT_EQ(cloud.Requests()[0].target, "/v1/messages");
  EXPECT_EQ(cloud.Requests()[0].Header("x-api-key"), "sk-saved");
}
