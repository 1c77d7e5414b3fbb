// The chat's evidence of a scan, the code sources chosen for a question, and the messages and
// fixed answers built from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/http.h"
#include "callgraph/callgraph.h"
#include "chat/chat.h"
#include "chat/graph_fixture.h"
#include "scan/scan.h"
#include "testutil.h"

namespace chat = korvo::chat;
namespace callgraph = korvo::callgraph;
namespace base = korvo::base;
using korvo::brain::Msg;
using korvo::reportgen::Report;
using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using korvo::testing::ValidUTF8;

using korvo::testing::GraphOf;

namespace {

// Each line reads "prefix k" for its own line number k, so an excerpt shows exactly which file
// lines were read. For example, Lines("orders", 20) gives "orders 1\n" through "orders 20\n".
std::string Lines(const std::string& prefix, int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += fmt::format("{} {}\n", prefix, i);
  return s;
}

// Builds a high-severity finding whose package and id carry i, zero-padded to four digits in the
// id. For example, Vuln(3) gives package pkg3 and id GHSA-0003-xxxx-yyyy.
korvo::audit::Finding Vuln(int i) {
  korvo::audit::Finding f;
  f.package = fmt::format("pkg{}", i);
  f.version = "1.0.0";
  f.id = fmt::format("GHSA-{:04}-xxxx-yyyy", i);
  f.severity = "high";
  f.summary = "flaw";
  return f;
}

// An embedding runtime in the process: every text gets the same vector, so the index's
// entries score by their own vectors alone.
class OneVector : public base::Doer {
 public:
  // Ignores the request and answers status 200 with the single vector [1,0] for every text. With
  // the question at [1,0], a unit-length entry scores its first component, so {0.9, 0.43589}
  // scores 0.9.
  base::Result<base::HttpResponse> Do(const base::HttpRequest&) override {
    return base::HttpResponse{200, R"({"embeddings":[[1,0]]})", false, {}};
  }
};

}  // namespace

TEST(BaseEvidence, DigestCutFindingsAndCallMap) {
  // With neither a report nor a graph, the evidence is a fixed text with no finding ids.
  const chat::Evidence none = chat::baseEvidence(nullptr, nullptr);
  EXPECT_EQ(none.text,
            "لم يُفحص أي نظام في هذه الجلسة بعد. أخبر المستخدم أن يفحص نظامًا أولًا من تبويب «فحص جديد» لتجيب من أدلته.");
  // Zero ids here means that any [Fn] in an answer is later flagged by verifyAnswer, as its fids-0
  // case shows.
  EXPECT_EQ(none.fids, 0);

  // The numbering: 3 findings, 2 debt notes, 1 hotspot, then no tests and no CI.
  Report r;
  r.target = "shop";
  korvo::audit::Result a;
  a.ran = a.reachable = true;
  a.checked = 4;
  a.findings = {Vuln(1), Vuln(2), Vuln(3)};
  r.audit = a;
  // Notes of two-byte letters make the digest far longer than its cut.
  for (int i = 0; i < 40; ++i) {
    r.ledger.notes.push_back({i < 2 ? "BUG" : "TODO", "a.go", i + 1, "ثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثثث", ""});
  }
  r.ledger.by_kind = {{"BUG", 2}, {"TODO", 38}};
  korvo::code::Map m;
  // This single 120-line unit, against an average of 120, is the one hotspot of the numbering.
  m.units.push_back({"func", "bigOne", "src/big.go", 5, 120});
  m.avg_len = 120;
  r.code = m;
  // One edge from handleOrder to loadRows is enough to make callMapBlock non-empty.
  const callgraph::Graph g = GraphOf({"handleOrder", "loadRows"}, {{"handleOrder", "loadRows"}});

  const chat::Evidence e = chat::baseEvidence(&r, &g);
  // Three findings, two notes, one hotspot, no tests and no CI give F1 to F8.
  EXPECT_EQ(e.fids, 8);
  const std::string digest = korvo::scan::Digest(r);
  // The digest must exceed the limit, or the 4,000-byte cut checked below would never take place.
  ASSERT_GT(digest.size(), 4100u);
  const chat::Findings f = chat::findings(r);
  const std::string block = chat::callMapBlock(&g);
  ASSERT_FALSE(block.empty());
  ASSERT_GT(e.text.size(), f.text.size() + block.size());
  // The digest part is recovered by taking the findings text and call-map lengths off the end; the
  // next line checks that they are appended in that order.
  const std::string cut = e.text.substr(0, e.text.size() - f.text.size() - block.size());
  EXPECT_EQ(e.text, cut + f.text + block);
  // Cut at 4,000 bytes, moved back to the start of the character the cut would split.
  EXPECT_LE(cut.size(), 4000u);
  // A UTF-8 character is at most four bytes, so moving back to its start loses at most three bytes
  // from 4,000.
  EXPECT_GE(cut.size(), 3997u);
  EXPECT_TRUE(ValidUTF8(cut));
  // The cut is a plain prefix of the digest, not a rewritten summary.
  EXPECT_EQ(digest.substr(0, cut.size()), cut);
  // F8 is the last id of the numbering, the missing CI.
  EXPECT_THAT(f.text, HasSubstr("STRUCTURAL [F8]: لا تكامل مستمر"));

  // Without a graph, no call map.
  EXPECT_EQ(chat::baseEvidence(&r, nullptr).text, cut + f.text);
}

// The tree holds three files whose lines name their own numbers: orders.go and payment.go with 20
// lines, big.go with 200.
class Retrieve : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Write("src/orders.go", Lines("orders", 20));
    t_.Write("billing/payment.go", Lines("payment", 20));
    t_.Write("core/big.go", Lines("big", 200));
  }
  // A report whose code map holds units; the files they name are those of SetUp unless given.
  Report With(std::vector<korvo::code::Unit> units) {
    Report r;
    korvo::code::Map m;
    for (const auto& u : units) m.units.push_back(u);
    // Only the code map is set; audit, ledger and health stay empty.
    r.code = std::move(m);
    return r;
  }
  // The root that retrieve reads unit paths from.
  TempTree t_;
};

TEST_F(Retrieve, WordsScoreNamesAboveFilesWithExcerptAndRelations) {
  Report r = With({
      {"func", "processOrder", "src/orders.go", 3, 4},
      {"func", "chargePayment", "billing/payment.go", 2, 3},
      {"func", "unrelated", "src/orders.go", 10, 2},
  });
  // processOrder calls chargePayment; this edge yields the relation line after each excerpt.
  const callgraph::Graph g = GraphOf({"chargePayment", "processOrder"}, {{"processOrder", "chargePayment"}});
  // processorder: 3 for the name; payment: 3 for the name and 1 for the path.
  chat::Retrieved got = chat::retrieve("processOrder and PAYMENT", &r, t_.Path(), nullptr, &g);
  // Higher score comes first: chargePayment at 4 before processOrder at 3. The match ignores case,
  // since PAYMENT counts, and the unit "unrelated" scores nothing and is dropped.
  EXPECT_THAT(got.sources, ElementsAre(chat::Source{"chargePayment", "billing/payment.go", 2},
                                       chat::Source{"processOrder", "src/orders.go", 3}));
  EXPECT_EQ(got.text,
            "--- SOURCE chargePayment (billing/payment.go:2) ---\npayment 2\npayment 3\npayment 4\n"
            "علاقاتها: يستدعيها [processOrder]\n"
            "--- SOURCE processOrder (src/orders.go:3) ---\norders 3\norders 4\norders 5\norders 6\n"
            "علاقاتها: · تستدعي [chargePayment]\n");

  // One file and name is one choice, the first, by words; by intent keys do not count.
  Report twice = With({
      {"func", "handleDup", "core/big.go", 1, 40},
      {"func", "handleDup", "core/big.go", 50, 40},
      {"func", "handleDupe", "src/orders.go", 1, 2},
  });
  EXPECT_THAT(chat::retrieve("handledup", &twice, t_.Path(), nullptr, nullptr).sources,
              ElementsAre(chat::Source{"handleDup", "core/big.go", 1}, chat::Source{"handleDupe", "src/orders.go", 1}));
  // This question picks units by length instead: both 40-line handleDup units come back, and the
  // 2-line handleDupe does not.
  EXPECT_THAT(chat::retrieve("any bugs?", &twice, t_.Path(), nullptr, nullptr).sources,
              ElementsAre(chat::Source{"handleDup", "core/big.go", 1}, chat::Source{"handleDup", "core/big.go", 50}));

  // Nothing matches: no sources at all.
  EXPECT_EQ(chat::retrieve("what about deployment", &r, t_.Path(), nullptr, &g).sources.size(), 0u);
  // No report, or one without a code map: nothing.
  EXPECT_TRUE(chat::retrieve("processOrder", nullptr, t_.Path(), nullptr, nullptr).text.empty());
  // A report with no code map.
  Report bare;
  EXPECT_TRUE(chat::retrieve("processOrder", &bare, t_.Path(), nullptr, nullptr).sources.empty());
}

TEST_F(Retrieve, MeaningOutranksWordsBelowFifteenPoints) {
  Report r = With({
      {"func", "settleInvoice", "billing/payment.go", 5, 2},
      {"func", "orderOrderOrder", "src/orders.go", 1, 2},
      {"func", "chargePayment", "billing/payment.go", 8, 2},
  });
  // The embedder's requests go to OneVector in the process, so every question embeds as [1,0].
  korvo::index::Index idx{"emb", {}, korvo::brain::Embedder("http://in-process", "emb", korvo::brain::kEmbedLimit,
                                                           std::make_shared<OneVector>())};
  idx.entries.push_back({"settleInvoice", "billing/payment.go", 5, {1, 0}});   // score 1.0: 2.0 in all
  idx.entries.push_back({"settleInvoice", "billing/payment.go", 99, {1, 0}});  // no such unit
  idx.entries.push_back({"chargePayment", "billing/payment.go", 8, {0.9f, 0.43589f}});  // 0.9: 1.9
  // Five words in one name and one in its path: 16 points, 1.6, behind both hits by meaning;
  // chargePayment came by meaning, so the words do not choose it again.
  chat::Retrieved got = chat::retrieve("order ordero orderor orderord orderorde payment", &r, t_.Path(), &idx, nullptr);
  EXPECT_THAT(got.sources, ElementsAre(chat::Source{"settleInvoice", "billing/payment.go", 5},
                                       chat::Source{"chargePayment", "billing/payment.go", 8},
                                       chat::Source{"orderOrderOrder", "src/orders.go", 1}));
}

TEST_F(Retrieve, ProblemQuestionsGetTheLongestFunctions) {
  // The three longest func units come back, longest first: first (50), second (31), third (30).
  // The 150-line class is passed over, and third wins the tie with fourth.
  Report r = With({
      {"func", "short", "core/big.go", 1, 29},
      {"class", "Huge", "core/big.go", 1, 150},
      {"func", "third", "core/big.go", 40, 30},
      {"func", "first", "core/big.go", 80, 50},
      {"func", "second", "core/big.go", 140, 31},
      {"func", "fourth", "core/big.go", 180, 30},
  });
  // The Arabic question holds a problem word, unlike the one at the end of this test.
  chat::Retrieved got = chat::retrieve("ما أخطر ثغرة هنا؟", &r, t_.Path(), nullptr, nullptr);
  ASSERT_EQ(got.sources.size(), 3u);
  EXPECT_EQ(got.sources[0].name, "first");
  EXPECT_EQ(got.sources[1].name, "second");
  EXPECT_EQ(got.sources[2].name, "third");
  // At most 45 lines of one excerpt.
  EXPECT_THAT(got.text, StartsWith("--- SOURCE first (core/big.go:80) ---\nbig 80\n"));
  EXPECT_THAT(got.text, HasSubstr("big 124\n--- SOURCE second"));
  EXPECT_THAT(got.text, Not(HasSubstr("big 125\n")));
  // Without a problem word, nothing.
  EXPECT_TRUE(chat::retrieve("ما رأيك هنا؟", &r, t_.Path(), nullptr, nullptr).sources.empty());
}

TEST_F(Retrieve, ExcerptBudgetAndUnreadableFiles) {
  // 45 lines of 39 two-byte letters: past the budget.
  std::string wide;
  for (int i = 0; i < 45; ++i) {
    for (int k = 0; k < 39; ++k) wide += "ث";
    wide += "\n";
  }
  t_.Write("wide/a.go", "x" + wide);  // one byte in front, so the 3,200-byte cut splits a letter
  Report r = With({
      {"func", "wideOne", "wide/a.go", 1, 45},
      {"func", "wideTwo", "src/orders.go", 1, 3},
  });
  // Both units match, and the repeated word adds nothing that changes the outcome.
  chat::Retrieved got = chat::retrieve("wideone widetwo wideone", &r, t_.Path(), nullptr, nullptr);
  ASSERT_EQ(got.sources.size(), 1u);  // the budget is spent on the first
  const std::string head = "--- SOURCE wideOne (wide/a.go:1) ---\n";
  ASSERT_THAT(got.text, StartsWith(head));
  // Drops the header and the one byte after the excerpt.
  const std::string excerpt = got.text.substr(head.size(), got.text.size() - head.size() - 1);
  // 3,200 bytes is the "x" plus 40 whole lines of 79 bytes plus 39 more, half-way through a
  // letter, so the excerpt backs up one byte to 3,199.
  EXPECT_EQ(excerpt.size(), 3199u);
  EXPECT_TRUE(ValidUTF8(excerpt));

  // A file that cannot be read takes one of the three places and adds nothing.
  Report gone = With({
      {"func", "alphaMissing", "gone/alpha.go", 1, 3},
      {"func", "alphaOrders", "src/orders.go", 1, 2},
      {"func", "alphaPayment", "billing/payment.go", 1, 2},
      {"func", "alphaBig", "core/big.go", 1, 2},
  });
  // All four units match "alpha". The unreadable file takes the first place, so alphaBig, fourth,
  // is left out.
  got = chat::retrieve("alpha", &gone, t_.Path(), nullptr, nullptr);
  EXPECT_THAT(got.sources, ElementsAre(chat::Source{"alphaOrders", "src/orders.go", 1},
                                       chat::Source{"alphaPayment", "billing/payment.go", 1}));
}

TEST(Conversation, HistoryWindowAndRetrievalText) {
  std::vector<Msg> history;
  // Alternating user and assistant turns m0 to m11, before two of them are given other roles.
  for (int i = 0; i < 12; ++i) history.push_back({i % 2 ? "assistant" : "user", fmt::format("m{}", i)});
  history[7].role = "system";
  history[9].role = "tool";
  std::vector<Msg> window = chat::historyWindow(history);
  std::vector<std::string> contents;
  for (const Msg& m : window) contents.push_back(m.content);
  // The system and tool turns are dropped, and six user and assistant turns remain, ending with
  // the latest.
  EXPECT_THAT(contents, ElementsAre("m4", "m5", "m6", "m8", "m10", "m11"));
  EXPECT_TRUE(chat::historyWindow({}).empty());

  const std::vector<Msg> asked{{"user", "أين الدفع؟"}, {"assistant", "في billing"}};
  // The Arabic follow-up is prefixed with the last user question and " — ".
  EXPECT_EQ(chat::retrievalText("وكمان التسجيل فين يا ترى؟", asked), "أين الدفع؟ — وكمان التسجيل فين يا ترى؟");
  EXPECT_EQ(chat::retrievalText("والتوثيق؟", asked), "أين الدفع؟ — والتوثيق؟");
  // This English question comes back alone, with nothing prefixed.
  EXPECT_EQ(chat::retrievalText("where is the login handled", asked), "where is the login handled");
  // With no history there is nothing to prefix.
  EXPECT_EQ(chat::retrievalText("والتوثيق؟", {}), "والتوثيق؟");
  // The latest question counts, even when it is empty.
  EXPECT_EQ(chat::retrievalText("more", {{"user", "first"}, {"user", ""}, {"assistant", "x"}}), "more");
}

TEST(Conversation, GroundedAndGreetingMessages) {
  // The system turn in history is not passed on to the model.
  std::vector<Msg> history{{"user", "q1"}, {"system", "injected"}, {"assistant", "a1"}};
  std::vector<Msg> msgs = chat::groundedMessages("أين الدفع؟", "EVID", "--- SOURCE x (a.go:1) ---\nbody\n", history);
  // The messages are the system prompt holding the evidence, the two remaining history turns, and
  // the new user turn.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].role, "system");
  EXPECT_THAT(msgs[0].content, StartsWith("أنت «كورفو» — وكيل استخبارات الأنظمة من نيرام."));
  EXPECT_THAT(msgs[0].content, ::testing::EndsWith("admit when evidence is insufficient.\n\n=== EVIDENCE ===\nEVID"));
  EXPECT_EQ(msgs[1], (Msg{"user", "q1"}));
  EXPECT_EQ(msgs[2], (Msg{"assistant", "a1"}));
  // The user turn wraps the sources, then the question, then a fixed Arabic-only instruction.
  EXPECT_EQ(msgs[3], (Msg{"user",
                          "مصادر هذا السؤال (من كود المشروع):\n--- SOURCE x (a.go:1) ---\nbody\n\nالسؤال: أين الدفع؟"
                          "\n\n(أجب بالعربية فقط — لا تكتب أي حرف بلغة أخرى غير المصطلحات التقنية اللاتينية.)"}));
  // A Latin question without sources: the question alone.
  msgs = chat::groundedMessages("where is payment", "EVID", "", {});
  // An empty source text and a Latin question leave the user turn as the bare question.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1], (Msg{"user", "where is payment"}));

  msgs = chat::greetingMessages("مرحبا");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].content,
            "أنت «كورفو» من نيرام. حيِّ المستخدم بجملة قصيرة ودودة بالعربية فقط، وقل إنك جاهز للأسئلة عن نظامه المفحوص. لا تتجاوز جملتين.");
  EXPECT_EQ(msgs[1], (Msg{"user", "مرحبا"}));
  EXPECT_TRUE(chat::hasArabic("x ؟"));
  // A lone lead byte 0xD8 is not counted as Arabic.
  EXPECT_FALSE(chat::hasArabic("plain \xD8"));  // half a character is none
}

TEST(FixedAnswers, PreviousSourcesAndScanStatus) {
  EXPECT_EQ(chat::previousSourcesAnswer({}),
            "جوابي السابق لم يستشهد بمقاطع كود بعينها — كان من خلاصة أدلة الفحص العامة.");
  // Each path is preceded by U+200F, a right-to-left mark, and its line.
  EXPECT_EQ(chat::previousSourcesAnswer({{"loadRows", "app/db.py", 7}, {"fetch", "app.py", 3}}),
            "اعتمدت في جوابي السابق على:\n- loadRows — \u200Fapp/db.py:7\n- fetch — \u200Fapp.py:3\n");

  // With no report, the answer is a fixed text whatever the path.
  EXPECT_EQ(chat::scanStatusAnswer(nullptr, ""),
            "لم يُفحص أي نظام في هذه الجلسة بعد — افحص من تبويب «فحص جديد» ثم اسألني من أدلته.");
  Report r;
  r.profile.file_count = 12;
  r.health = korvo::health::Result{71, "B", "Good", "جيد", {}};
  korvo::code::Map m;
  m.units.push_back({"func", "a", "a.go", 1, 2});
  m.units.push_back({"class", "B", "a.go", 4, 2});
  r.code = m;
  // The report sets no target, so the name comes from the path's last component with the trailing
  // slash ignored. The count of 2 covers both the func and the class.
  EXPECT_EQ(chat::scanStatusAnswer(&r, "/work/projects/shop/"),
            "نعم — فُحص «shop»: 12 ملفًّا، 2 دالة/فئة، والصحة 71/100 (B). اسألني عن أي جزء منه.");
}

TEST(FixedAnswers, CallRelationsListEveryCaller) {
  // With no graph, the answer is a fixed text.
  EXPECT_EQ(chat::callRelationsAnswer(nullptr, "who calls handleOrder").text,
            "خريطة الاستدعاءات تُبنى مع الفحص — افحص نظامًا أولًا ثم اسألني: من يستدعي فلانًا؟");
  const callgraph::Graph empty;
  // An empty graph has no node to name, so there is no subject.
  EXPECT_FALSE(chat::callRelationsAnswer(&empty, "who calls handleOrder").subject);

  std::vector<std::string> names{"handleOrder", "saveOrder", "auditLog"};
  std::vector<std::pair<std::string, std::string>> edges{{"handleOrder", "saveOrder"}, {"handleOrder", "auditLog"}};
  // Callers are added from 7 down to 1. GraphOf sorts names and adjacency, so the expected list
  // still runs caller1 to caller7.
  for (int i = 7; i >= 1; --i) {
    names.push_back(fmt::format("caller{}", i));
    edges.push_back({fmt::format("caller{}", i), "handleOrder"});
  }
  const callgraph::Graph g = GraphOf(names, edges);
  // The name is given in lower case inside an Arabic question and is still found.
  chat::Relations rel = chat::callRelationsAnswer(&g, "من يستدعي handleorder؟");
  ASSERT_TRUE(rel.subject);
  const callgraph::Node* node = g.Find("handleOrder");
  EXPECT_EQ(*rel.subject, (chat::Source{"handleOrder", "g.go", node->line}));
  // GraphOf places each node at 10 times its place in sorted order; the lines are read back
  // through Find instead of being written by hand.
  std::string want = fmt::format("\u200FhandleOrder — موضعها \u200Fg.go:{}\nيستدعيها:\n", node->line);
  for (int i = 1; i <= 7; ++i) want += fmt::format("- caller{} (g.go:{})\n", i, g.Find(fmt::format("caller{}", i))->line);
  want += fmt::format("وتستدعي:\n- auditLog (g.go:{})\n- saveOrder (g.go:{})\n", g.Find("auditLog")->line,
                      g.Find("saveOrder")->line);
  EXPECT_EQ(rel.text, want);

  // caller3 has no callers, so a fixed line stands where the caller list would be.
  rel = chat::callRelationsAnswer(&g, "who calls caller3");
  EXPECT_EQ(rel.text, fmt::format("\u200Fcaller3 — موضعها \u200Fg.go:{}\nلا يستدعيها أحد داخل المشروع (نقطة دخول أو غير مستعملة).\n"
                                  "وتستدعي:\n- handleOrder (g.go:{})\n",
                                  g.Find("caller3")->line, node->line));
  // No word of the question names a node, so a fixed hint is given and there is no subject.
  rel = chat::callRelationsAnswer(&g, "من يستدعي الدفع؟");
  EXPECT_EQ(rel.text, "لم أجد دالة بهذا الاسم في الخريطة — اذكر اسمها كما هو في الكود (مثل: processOrder).");
  EXPECT_FALSE(rel.subject);
}
