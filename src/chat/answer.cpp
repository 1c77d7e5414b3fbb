/*
 * Builds the chat replies and model prompts that answer questions about a scanned system. Some
 * fixed Arabic texts are sent straight back as replies (scan status, previous sources, call
 * relations); others become system and user messages through greetingMessages or groundedMessages.
 * groundedMessages puts the evidence right after the grounded prompt, then recent turns from
 * historyWindow, then a user message that may carry a sources block and a language reminder chosen
 * by hasArabic. retrievalText widens an anaphoric follow-up with the previous user question, and
 * callRelationsAnswer resolves a name in the call graph and lists its callers and callees.
 */
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "chat/chat.h"
#include "chat/internal/utf8.h"

namespace korvo::chat {

namespace {

// Sent alone as the system message of greetingMessages, with no evidence attached.
constexpr std::string_view kGreetingPrompt =
    "أنت «كورفو» من نيرام. حيِّ المستخدم بجملة قصيرة ودودة بالعربية فقط، وقل إنك جاهز للأسئلة عن نظامه المفحوص. لا تتجاوز جملتين.";

// The grounded system prompt; the evidence follows its last line break at once.
constexpr std::string_view kGroundedPrompt =
    "أنت «كورفو» — وكيل استخبارات الأنظمة من نيرام. أجب بلغة السؤال نفسها فقط (العربية غالبًا) — ممنوع منعًا باتًّا "
    "استخدام أي لغة أخرى في الجواب: لا صينية ولا غيرها، حتى لو كانت لغة تدريبك الأصلية. المصطلحات التقنية تُكتب "
    "بالإنجليزية عند الحاجة. أجب باختصار ودقة وبلا مبالغة. اعتمد حصريًّا على الأدلة المرفقة (هنا وفي رسائل المستخدم)؛ "
    "عند الاستشهاد اذكر الموضع بصيغة (file:line). عند سؤال عن المشاكل أو الثغرات أو العيوب: اعتمد قسم FINDINGS واذكر "
    "كل نتيجة بهويتها الثابتة [F#] كما هي مكتوبة مع موضعها (file:line) — يُمنع اختراع أرقام نتائج أو هويات غير موجودة، "
    "ويُمنع النصائح العامة من خارج الأدلة. إن لم تكفِ الأدلة للجواب فقل ذلك بصراحة واقترح ما يُفحص. لا تخترع ملفات أو "
    "دوالًا غير مذكورة.\n\nYou are korvo, Niram's system-intelligence agent. Answer ONLY in the user's language (never "
    "mix in Chinese or any other language), strictly from the evidence, citing (file:line); admit when evidence is "
    "insufficient.\n\n=== EVIDENCE ===\n";

// Heads the user message when sources are given; kQuestionHead then separates them from the
// question.
constexpr std::string_view kSourcesHead = "مصادر هذا السؤال (من كود المشروع):\n";
constexpr std::string_view kQuestionHead = "\nالسؤال: ";
// Appended to the user message only when the question holds a character of the Arabic block.
constexpr std::string_view kArabicOnly =
    "\n\n(أجب بالعربية فقط — لا تكتب أي حرف بلغة أخرى غير المصطلحات التقنية اللاتينية.)";
// Joins the previous user question to an anaphoric follow-up in retrievalText.
constexpr std::string_view kFollowJoin = " — ";

constexpr std::string_view kPreviousHead = "اعتمدت في جوابي السابق على:\n";
// Filled with a source's name, file and line; the right-to-left mark keeps the path placed
// correctly inside right-to-left text.
constexpr std::string_view kPreviousLine = "- {} — \u200F{}:{}\n";
constexpr std::string_view kPreviousNone =
    "جوابي السابق لم يستشهد بمقاطع كود بعينها — كان من خلاصة أدلة الفحص العامة.";

// Placeholders in order: base name of the scanned directory, file count, unit count, health score,
// grade.
constexpr std::string_view kScanned = "نعم — فُحص «{}»: {} ملفًّا، {} دالة/فئة، والصحة {}/100 ({}). اسألني عن أي جزء منه.";
constexpr std::string_view kNotScanned =
    "لم يُفحص أي نظام في هذه الجلسة بعد — افحص من تبويب «فحص جديد» ثم اسألني من أدلته.";

constexpr std::string_view kNoGraph = "خريطة الاستدعاءات تُبنى مع الفحص — افحص نظامًا أولًا ثم اسألني: من يستدعي فلانًا؟";
constexpr std::string_view kNoSuchFunction =
    "لم أجد دالة بهذا الاسم في الخريطة — اذكر اسمها كما هو في الكود (مثل: processOrder).";
// Filled with the found node's name, file and line, each behind a right-to-left mark.
constexpr std::string_view kPlace = "\u200F{} — موضعها \u200F{}:{}\n";
constexpr std::string_view kCallersHead = "يستدعيها:\n";
constexpr std::string_view kNoCallers = "لا يستدعيها أحد داخل المشروع (نقطة دخول أو غير مستعملة).\n";
constexpr std::string_view kCalleesHead = "وتستدعي:\n";
// One caller or callee: name, file, line.
constexpr std::string_view kRelationLine = "- {} ({}:{})\n";

}  // namespace

// Invalid sequences are stepped over by r.len and never count as Arabic.
bool hasArabic(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    internal::Rune r = internal::DecodeRune(text, i);
    if (r.valid && internal::IsArabicBlock(r.code)) return true;
    i += r.len;
  }
  return false;
}

std::vector<brain::Msg> historyWindow(const std::vector<brain::Msg>& history) {
  std::vector<brain::Msg> out;
  // The window counts messages before filtering: with 10 messages and a window of 6, messages 4 to
  // 9 are looked at and any system ones among them dropped, leaving fewer than 6.
  const size_t from = history.size() > kHistoryTurns ? history.size() - kHistoryTurns : 0;
  for (size_t i = from; i < history.size(); ++i) {
    if (history[i].role == "user" || history[i].role == "assistant") out.push_back(history[i]);
  }
  return out;
}

std::string retrievalText(std::string_view question, const std::vector<brain::Msg>& history) {
  // A question that is not anaphoric is used for retrieval as it stands.
  if (!anaphoric(question)) return std::string(question);
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->role != "user") continue;
    // Only the latest user message is considered; when it is empty the search stops instead of
    // going further back.
    if (it->content.empty()) break;
    // Previous question "X" and follow-up "Y" give "X — Y".
    return it->content + std::string(kFollowJoin) + std::string(question);
  }
  return std::string(question);
}

std::vector<brain::Msg> greetingMessages(std::string_view question) {
  return {{"system", std::string(kGreetingPrompt)}, {"user", std::string(question)}};
}

std::vector<brain::Msg> groundedMessages(std::string_view question, std::string_view evidence,
                                         std::string_view sources, const std::vector<brain::Msg>& history) {
  std::vector<brain::Msg> msgs;
  // The evidence follows the grounded prompt directly, after its closing marker line.
  msgs.push_back({"system", std::string(kGroundedPrompt) + std::string(evidence)});
  for (brain::Msg& m : historyWindow(history)) msgs.push_back(std::move(m));
  std::string user;
  // With sources the user message is sources head, sources, question head, question; without, just
  // the question.
  if (!sources.empty()) {
    user = std::string(kSourcesHead) + std::string(sources) + std::string(kQuestionHead) + std::string(question);
  } else {
    user = std::string(question);
  }
  if (hasArabic(question)) user += kArabicOnly;
  msgs.push_back({"user", std::move(user)});
  return msgs;
}

std::string previousSourcesAnswer(const std::vector<Source>& cited) {
  // No cited sources gives a fixed reply instead of an empty list.
  if (cited.empty()) return std::string(kPreviousNone);
  std::string t(kPreviousHead);
  for (const Source& s : cited) t += fmt::format(kPreviousLine, s.name, s.file, s.line);
  return t;
}

std::string scanStatusAnswer(const reportgen::Report* report, std::string_view dir) {
  if (report == nullptr) return std::string(kNotScanned);
  // A report without a code map or health still formats, with 0 units, score 0 and an empty grade.
  const size_t units = report->code ? report->code->units.size() : 0;
  const int score = report->health ? report->health->overall : 0;
  const std::string grade = report->health ? report->health->grade : std::string();
  return fmt::format(kScanned, base::BaseName(dir), report->profile.file_count, units, score, grade);
}

Relations callRelationsAnswer(const callgraph::Graph* graph, std::string_view question) {
  // A missing or empty graph gives the not-built reply and no source.
  if (graph == nullptr || graph->nodes.empty()) return {std::string(kNoGraph), std::nullopt};
  const std::string name = resolveIdent(*graph, question);
  // An empty name from resolveIdent, or one Find does not know, gives the not-found reply.
  const callgraph::Node* node = name.empty() ? nullptr : graph->Find(name);
  if (node == nullptr) return {std::string(kNoSuchFunction), std::nullopt};
  std::string t = fmt::format(kPlace, node->name, node->file, node->line);
  const std::vector<callgraph::Node> callers = graph->neighbors(callgraph::Side::kIn, node->name);
  // Callers always get a section, with a fixed line when there are none; callees appear only when
  // present.
  if (callers.empty()) {
    t += kNoCallers;
  } else {
    t += kCallersHead;
    for (const callgraph::Node& c : callers) t += fmt::format(kRelationLine, c.name, c.file, c.line);
  }
  const std::vector<callgraph::Node> callees = graph->neighbors(callgraph::Side::kOut, node->name);
  if (!callees.empty()) {
    t += kCalleesHead;
    for (const callgraph::Node& c : callees) t += fmt::format(kRelationLine, c.name, c.file, c.line);
  }
  // The asked-about node is returned as the single source of this reply.
  return {std::move(t), Source{node->name, node->file, node->line}};
}

}  // namespace korvo::chat
