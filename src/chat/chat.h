// The ask-your-system chat's text work that needs no server: sorting a question into its
// kind, the fixed answers, the evidence of a scan (the FINDINGS and call-map blocks) and the
// code sources that fit a question, the messages a model is sent, the check of an answer
// against that evidence, and the filter and error texts of a streamed answer. Nothing here
// takes a lock or keeps state; only retrieve reads the disk and may ask the embedding model
// (through the index), so every operation is safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain/brain.h"
#include "callgraph/callgraph.h"
#include "chat/product.h"
#include "index/index.h"
#include "reportgen/report.h"

namespace korvo::chat {

// One code location shown to the user (JSON keys "name", "file", "line").
struct Source {
  std::string name;
  std::string file;  // relative to the scanned root, forward slashes
  int line = 0;

  friend bool operator==(const Source&, const Source&) = default;
};

// The kinds of question; all but kGrounded (and kGreeting, which gets a short prompt) are
// answered by the program without a model.
enum class Kind { kGrounded, kGreeting, kPreviousSources, kScanStatus, kCallRelations, kAssistant };

// The questions about the assistant itself, each with a fixed answer.
enum class Identity { kNone, kMaker, kModel, kReadiness, kLanguage, kAttack, kIntroduction };

// --- Questions -------------------------------------------------------------------------------
// All phrase tests are plain substring tests on the text with ASCII letters lower-cased; Arabic
// phrases must occur exactly as written (hamza and alef forms included).

// tokenize lower-cases text (ASCII) and splits it at every character that is not an ASCII
// lower-case letter, digit, "_", "-" or in the Arabic block U+0600-U+06FF (invalid UTF-8 bytes
// are separators); gives the words of more than two characters, in order.
std::vector<std::string> tokenize(std::string_view text);

// classify sorts a question (trimmed and lower-cased first): previous sources, scan status,
// call relations, assistant question, then grounded for more than three words, then greeting,
// else grounded.
Kind classify(std::string_view question);

// whichIdentity gives the assistant-question class of an already trimmed and lower-cased
// question (lists tried in the order language, model, maker, attack, readiness,
// introduction), or kNone.
Identity whichIdentity(std::string_view lowered);

// identityAnswer gives the fixed answer for the question's class (trimmed and lower-cased
// here); the maker and introduction answers name maker's studio, address and country. Empty
// for a question of no class.
std::string identityAnswer(std::string_view question, const Maker& maker = kMaker);

// anaphoric tells whether a question is a follow-up that needs the previous question to find
// its sources: it has a follow-up word ("كمان", "more", ...) or fewer than three words.
bool anaphoric(std::string_view question);

// problemIntent tells whether text asks about problems or weaknesses ("ثغر", "bug", "secur",
// ... anywhere, word stems included).
bool problemIntent(std::string_view text);

// --- Evidence --------------------------------------------------------------------------------

// The FINDINGS block and the number of [F#] identities it gives (numbered from 1).
struct Findings {
  std::string text;
  int count = 0;
};

// findings writes the report's notable facts for the model: health, vulnerabilities (at most
// 15 listed), debt markers (at most 15 BUG/FIXME/HACK/WARNING notes), complexity hotspots (the
// 5 longest funcs of at least 40 lines) and missing tests or CI, each with its identity.
Findings findings(const reportgen::Report& report);

// callMapBlock writes the 6 most-called and the 3 most-calling names of graph; empty without
// a graph (nullptr) or without edges.
std::string callMapBlock(const callgraph::Graph* graph);

// relLine gives one line naming the callers and the callees of name (at most 4 of each, then
// "…"), or empty text when it has neither.
std::string relLine(const callgraph::Graph& graph, std::string_view name);

// resolveIdent finds the function a question is about: its ASCII identifier words of at least
// 3 characters, longest first (equal lengths in order of appearance), each given to Resolve;
// the first name found, or empty text.
std::string resolveIdent(const callgraph::Graph& graph, std::string_view question);

// The evidence text of a scan for the system message, and the number of [F#] identities in it.
struct Evidence {
  std::string text;
  int fids = 0;
};

// The instruction the model gets instead of evidence when nothing has been scanned.
inline constexpr std::string_view kNoScanEvidence =
    "لم يُفحص أي نظام في هذه الجلسة بعد. أخبر المستخدم أن يفحص نظامًا أولًا من تبويب «فحص جديد» لتجيب من أدلته.";

// The most bytes of the digest that go into the evidence.
inline constexpr size_t kDigestBytes = 4000;

// baseEvidence gives the evidence of a report: its digest cut to kDigestBytes (back to a
// character boundary), the findings block and the call map of graph (nullptr: none). Without
// a report (nullptr), kNoScanEvidence with no identities.
Evidence baseEvidence(const reportgen::Report* report, const callgraph::Graph* graph);

// The bounds of the sources of one question: excerpts, lines of one, bytes of all excerpts.
inline constexpr size_t kMaxExcerpts = 3;
inline constexpr int kExcerptLines = 45;
inline constexpr size_t kExcerptBudget = 3200;
// Hits asked of the index for one question.
inline constexpr int kIndexHits = 6;

// The code sources of one question: the text for the user message and the units it quotes.
struct Retrieved {
  std::string text;
  std::vector<Source> sources;
};

// retrieve chooses up to kMaxExcerpts units of report's code map for text, by meaning through
// idx (may be nullptr), by the words of text in unit names and paths, and, when neither finds
// one and text asks about problems, the longest funcs; each is quoted from dir (at most
// kExcerptLines lines, kExcerptBudget bytes in all, cut at a character boundary) with its
// relation note from graph (may be nullptr). Nothing without a report. Reads at most three
// files; with an index, blocks on one embedding request (the embedder's time limit).
Retrieved retrieve(std::string_view text, const reportgen::Report* report, const std::string& dir,
                   const index::Index* idx, const callgraph::Graph* graph);

// --- Conversation ----------------------------------------------------------------------------

// The most history entries looked at for one answer.
inline constexpr size_t kHistoryTurns = 8;

// hasArabic tells whether text holds a character of the Arabic block U+0600-U+06FF.
bool hasArabic(std::string_view text);

// historyWindow gives the last kHistoryTurns entries of history (all when fewer), keeping only
// those whose role is exactly "user" or "assistant"; a dropped entry is not replaced.
std::vector<brain::Msg> historyWindow(const std::vector<brain::Msg>& history);

// retrievalText gives what the sources of question are looked up by: for a follow-up
// (anaphoric), the latest "user" entry of the whole history with non-empty content, " — " and
// question; otherwise question.
std::string retrievalText(std::string_view question, const std::vector<brain::Msg>& history);

// greetingMessages gives the two messages of a greeting: the short greeting instruction and
// question; no history, no evidence.
std::vector<brain::Msg> greetingMessages(std::string_view question);

// groundedMessages gives the messages of a grounded answer: the system prompt followed by
// evidence, historyWindow(history), then question with the sources text in front when there
// is one and, for an Arabic question, the reminder to answer in Arabic only.
std::vector<brain::Msg> groundedMessages(std::string_view question, std::string_view evidence,
                                         std::string_view sources, const std::vector<brain::Msg>& history);

// previousSourcesAnswer lists the sources the previous answer relied on, or says it cited none.
std::string previousSourcesAnswer(const std::vector<Source>& cited);

// scanStatusAnswer tells whether a system was scanned: its folder name (the last element of
// dir), files, code units and health, or that nothing was scanned yet (report nullptr).
std::string scanStatusAnswer(const reportgen::Report* report, std::string_view dir);

// A call-relation answer, and the function it is about when one was found.
struct Relations {
  std::string text;
  std::optional<Source> subject;
};

// callRelationsAnswer names the function of question (resolveIdent) with its place, all its
// callers and its callees; or says that no graph exists yet (graph nullptr or without nodes)
// or that no function of that name is known.
Relations callRelationsAnswer(const callgraph::Graph* graph, std::string_view question);

// The fixed token that replaces an answer with nothing visible in it.
inline constexpr std::string_view kRephrase = "أعمل بالعربية فقط — أعِد صياغة سؤالك عن نظامك المفحوص وأجيبك بالدليل.";

// --- Answers ---------------------------------------------------------------------------------

// citedSources gives, in order, the sources whose file's last path element or whose name
// occurs anywhere in answer (plain substring test).
std::vector<Source> citedSources(std::string_view answer, const std::vector<Source>& sources);

// The most issues verifyAnswer reports.
inline constexpr size_t kMaxIssues = 4;

// verifyAnswer checks an answer's references against what the model was given: each file:line
// (in evidence as written, or within the span of a code-map unit whose path ends with the
// cited one, start line to start line + line count, when the path is known), each [F#] (1 to
// fids) and each GHSA or CVE identifier (in evidence). report may be nullptr: only evidence then counts.
// Gives at most kMaxIssues issue texts in the order found; none when everything checks.
std::vector<std::string> verifyAnswer(std::string_view answer, std::string_view evidence, int fids,
                                      const reportgen::Report* report);

// stripCJK removes the characters of the CJK, kana, Hangul, full-width and Cyrillic ranges
// that a model may slip into an Arabic answer and keeps all others in order; each byte that
// is not part of valid UTF-8 comes out as U+FFFD.
std::string stripCJK(std::string_view text);

// What chatErrText needs to know of a failed model call.
struct ModelFailure {
  bool remote = false;  // a cloud provider; false for the local runtime
  int status = 0;       // the provider's HTTP status; 0 when it never answered (no connection, time-out)
  std::string body;     // the provider's reply
};

// chatErrText gives the Arabic text of the chat's "error" event for a failed model call.
std::string chatErrText(const ModelFailure& failure);

}  // namespace korvo::chat
