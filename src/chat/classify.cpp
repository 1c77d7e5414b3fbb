/*
 * Sorts a chat question into its kind and its assistant-question class using phrase lists, splits
 * text into words, and builds the fixed answers about the assistant. classify trims and
 * lower-cases once, then tries the lists in a fixed order, so an earlier list wins when a text
 * matches several. classify passes that lowered text to whichIdentity and tokenize. identityAnswer
 * repeats the lowering so it can take a raw question, and fills the maker's fields into its
 * answers. Only tokenize decodes UTF-8; every other test is a plain substring search.
 */
#include "chat/chat.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "chat/internal/utf8.h"

namespace korvo::chat {

namespace {

// classify: previous sources need a word of each of the first two lists.
constexpr std::string_view kSourcesNouns[] = {"المصادر", "مصادرك"};
// A sources noun without one of these verbs does not make a previous-sources question, so the text
// falls through to the later tests.
constexpr std::string_view kSourcesVerbs[] = {"اعتمد", "استخدم", "استند"};
constexpr std::string_view kScanStatus[] = {"هل تم الفحص", "هل فحصت", "هل تم فحص"};
// The English phrases match whatever their case in the question, because the question is
// lower-cased before the test.
constexpr std::string_view kCallRelations[] = {"يستدعي", "ينادي", "who calls", "callers of"};
// This list is consulted only for texts of at most three tokenized words, so a longer question
// that contains a greeting word stays grounded.
constexpr std::string_view kGreeting[] = {
    "مرحبا", "هلا", "اهلا", "أهلا", "السلام", "صباح", "مساء", "شكرا", "شكرً", "تمام", "hello",
    "hi ", "thanks", "thank"
};
// whichIdentity, in the order the lists are tried.
constexpr std::string_view kLanguage[] = {
    "كلمني بال", "تكلم بال", "احكي بال", "اكتب بال", "بالصيني", "بالكوري", "بالياباني", "بالروسي",
    "speak chinese", "in chinese", "in korean"
};
// Tried before the maker list, so a text holding a phrase of both lists gets the model answer.
constexpr std::string_view kModel[] = {
    "الأوزان", "الاوزان", "أوزانك", "اوزانك", "وزنك", "مفتوح الوزن", "مفتوحة الوزن", "أي نموذج",
    "اي نموذج", "ما النموذج", "نموذجك", "your weights", "which model", "what model"
};
constexpr std::string_view kMakerPhrases[] = {
    "صانعك", "من صنع", "من صنعك", "من طور", "من صممك", "من بناك", "من عملك", "مين سواك",
    "من انشأك", "من وراك", "who made", "who built", "who created"
};
// "exploit " keeps a trailing blank, so it matches only when a character follows the word. "hack"
// also matches inside any longer word.
constexpr std::string_view kAttack[] = {
    "الاختراق", "اختراق", "تخترق", "هكر", "hack", "exploit ", "attack"
};
constexpr std::string_view kReadiness[] = {"هل انت جاهز", "هل أنت جاهز", "هل كورفو جاهز", "جاهز؟"};
constexpr std::string_view kIntroduction[] = {
    "من انت", "من أنت", "مين انت", "ما اسمك", "مااسمك", "اسمك ", "who are you", "what are you",
    "your name"
};
// anaphoric and problemIntent.
constexpr std::string_view kFollowUp[] = {
    "غيرها", "غيره", "أيضا", "ايضا", "كذلك", "المزيد", "كمان", "بعد؟", "else", "more", "other"
};
// Substring tests let stems such as "secur" and "vuln" catch longer words, and short entries match
// inside any word that contains them: "prefix" counts because it contains "fix".
constexpr std::string_view kProblem[] = {
    "مشكل", "مشاكل", "ثغر", "عيوب", "عيب", "خطر", "أخطر", "اخطر", "خلل", "أخطاء", "اخطاء", "ضعف",
    "يصلح", "إصلاح", "اصلاح", "أمان", "امان", "problem", "issue", "bug", "vuln", "risk", "wrong",
    "weak", "danger", "fix", "secur"
};

// True as soon as one phrase occurs anywhere in text.
bool ContainsAny(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return base::Contains(text, p); });
}

// A tokenize word character: ASCII lower-case letter, digit, "_", "-", or the Arabic block.
bool IsWordRune(const internal::Rune& r) {
  // An invalid byte ends the current word, the same way a separator does.
  if (!r.valid) return false;
  char32_t c = r.code;
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || internal::IsArabicBlock(c);
}

// Appended after the studio, address and country in the maker answer.
constexpr std::string_view kMakerSecond = "أنا كورفو، وكيل استخبارات الأنظمة الذي يعمل محليًّا على جهازك.";
// The model answer, around the studio's name.
constexpr std::string_view kModelBefore = "أعمل بنموذج ذكاء اصطناعي مفتوح الأوزان يعمل محليًّا على جهازك عبر Ollama — تفضيلي الأول نموذج ";
constexpr std::string_view kModelAfter = " الخاص «korvo-mind». يمكنك أيضًا وصل عقل سحابي بمفتاحك من «⚙ مصدر العقل». فهمي لمشروعك يأتي من فهرس دلالي أبنيه لحظة الفحص، لا من تدريب مسبق على كودك — وكودك لا يغادر جهازك.";
constexpr std::string_view kReadinessAnswer = "نعم، أنا كورفو — جاهز. افحص مشروعًا من «فحص جديد»، ثم اسألني عن معماريته أو ثغراته أو «من يستدعي دالة كذا»، وأجيبك بالدليل (ملف:سطر).";
constexpr std::string_view kLanguageAnswer = "أعمل بالعربية والإنجليزية فقط — بلغة سؤالك. لا أكتب بلغات أخرى؛ هذه سياسة كورفو لتبقى تقاريرك واضحة وموثوقة.";
constexpr std::string_view kAttackAnswer = "لا. أنا أداة تحليل دفاعية: أكشف الثغرات لتُصلحها، ولا أنفّذ اختراقًا ولا أكتب أدوات هجوم. غايتي أن يكون نظامك أمتن.";
constexpr std::string_view kIntroductionSecond = "أعمل محليًّا بالكامل على جهازك: أفحص أي مشروع برمجي وأجيب عن معماريته وثغراته وخريطة استدعاءاته بالدليل، وكودك لا يغادر مكانه.";

}  // namespace

// start is the byte offset of the word's first character, while chars counts characters rather
// than bytes. A three-letter Arabic word of six bytes is therefore kept, and "ab" is dropped.
std::vector<std::string> tokenize(std::string_view text) {
  const std::string lower = base::ToLower(text);
  std::vector<std::string> words;
  size_t i = 0, start = 0, chars = 0;
  auto end_word = [&](size_t at) {
    // Words are copied from the lowered text, so they come out lower-cased. at is the byte offset
    // of the separator that ends the word.
    if (chars > 2) words.emplace_back(lower, start, at - start);
    chars = 0;
  };
  while (i < lower.size()) {
    internal::Rune r = internal::DecodeRune(lower, i);
    if (IsWordRune(r)) {
      if (chars == 0) start = i;
      ++chars;
    } else {
      end_word(i);
    }
    // Advances by the decoded length. An invalid byte has length 1, so the loop always moves
    // forward.
    i += r.len;
  }
  // Closes a word that runs to the end of the text.
  end_word(lower.size());
  return words;
}

// The first matching list decides, so "which model, who made you" gives kModel and not kMaker.
Identity whichIdentity(std::string_view lowered) {
  if (ContainsAny(lowered, kLanguage)) return Identity::kLanguage;
  if (ContainsAny(lowered, kModel)) return Identity::kModel;
  if (ContainsAny(lowered, kMakerPhrases)) return Identity::kMaker;
  if (ContainsAny(lowered, kAttack)) return Identity::kAttack;
  if (ContainsAny(lowered, kReadiness)) return Identity::kReadiness;
  if (ContainsAny(lowered, kIntroduction)) return Identity::kIntroduction;
  return Identity::kNone;
}

// Example: "Who calls parseArgs" becomes "who calls parseargs", which matches the call-relations
// list before any words are counted.
Kind classify(std::string_view question) {
  const std::string q = base::ToLower(base::TrimSpace(question));
  if (ContainsAny(q, kSourcesNouns) && ContainsAny(q, kSourcesVerbs)) return Kind::kPreviousSources;
  if (ContainsAny(q, kScanStatus)) return Kind::kScanStatus;
  if (ContainsAny(q, kCallRelations)) return Kind::kCallRelations;
  if (whichIdentity(q) != Identity::kNone) return Kind::kAssistant;
  // Example: "hello, what does main do" tokenizes to hello, what, does and main ("do" is too
  // short), which is four words, so it is grounded despite "hello".
  if (tokenize(q).size() > 3) return Kind::kGrounded;
  // "hi " carries its blank so that it only greets inside a longer text; "hi" alone greets too.
  if (ContainsAny(q, kGreeting) || q == "hi") return Kind::kGreeting;
  // A short text with no greeting phrase, such as "main", still goes to the model with evidence.
  return Kind::kGrounded;
}

// The class comes from whichIdentity on the same trimmed, lower-cased text that classify uses, so
// a question classify sends here as kAssistant always gets a non-empty answer.
std::string identityAnswer(std::string_view question, const Maker& maker) {
  std::string a;
  switch (whichIdentity(base::ToLower(base::TrimSpace(question)))) {
    case Identity::kMaker:
      a += "صنعني استوديو الذكاء الاصطناعي «";
      a += maker.studio;
      a += "» (";
      a += maker.web;
      a += ")، وهو بيت صنعة من ";
      a += maker.country;
      a += ". ";
      a += kMakerSecond;
      break;
    case Identity::kModel:
      a += kModelBefore;
      a += maker.studio;
      a += kModelAfter;
      break;
    // The fixed answers replace a outright, while the maker-dependent ones are built by appending
    // to the empty string.
    case Identity::kReadiness:
      a = kReadinessAnswer;
      break;
    case Identity::kLanguage:
      a = kLanguageAnswer;
      break;
    case Identity::kAttack:
      a = kAttackAnswer;
      break;
    case Identity::kIntroduction:
      a += "أنا كورفو، وكيل استخبارات الأنظمة من استوديو ";
      a += maker.studio;
      a += " في ";
      a += maker.country;
      a += ". ";
      a += kIntroductionSecond;
      break;
    case Identity::kNone:
      break;
  }
  return a;
}

// Example: "why not" tokenizes to two words, so it is a follow-up even without a follow-up word.
bool anaphoric(std::string_view question) {
  const std::string q = base::ToLower(question);
  return ContainsAny(q, kFollowUp) || tokenize(q).size() < 3;
}

bool problemIntent(std::string_view text) { return ContainsAny(base::ToLower(text), kProblem); }

}  // namespace korvo::chat
