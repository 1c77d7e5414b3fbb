/*
 * Tests the chat module's question helpers: splitting text into lowercase words, sorting a
 * question into a Kind, choosing which fixed identity reply applies, producing that reply, and
 * spotting follow-up and problem-seeking questions. Each test walks a table of Arabic and English
 * inputs and compares the result, printing the input on failure so the failing row can be found.
 * Many rows match more than one keyword list, so together they fix the order in which the lists
 * are tried. Changing a list or its order will show up here as a changed Kind or Identity.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.h"

namespace chat = korvo::chat;
using chat::Identity;
using chat::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Words are lowercased and split on blanks and on punctuation such as commas and "!". Letters,
// digits, underscores, hyphens and Arabic marks stay inside a word. Length is counted in
// characters, not bytes: "من" is four bytes yet is dropped as two characters, while a
// three-character word like "the" is kept.
TEST(Tokenize, WordsOfMoreThanTwoCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"API_v2 endpoints, and DB!", {"api_v2", "endpoints", "and"}},
      {"ما المصادر؟", {"المصادر؟"}},                 // the Arabic question mark stays in the word
      {"أين، الدفع", {"أين،", "الدفع"}},              // so does the Arabic comma
      {"مُحمّد", {"مُحمّد"}},                          // diacritics are characters of the word
      {"من هو", {}},                                 // two-character words go
      {"re-run the build-step", {"re-run", "the", "build-step"}},
      {"  many   blanks\t\nhere ", {"many", "blanks", "here"}},
      {"caf\xC3\xA9s ok", {"caf"}},                  // é separates
      {"ab\xFFyz abc", {"abc"}},                     // an invalid byte separates
      {"x\xD8", {}},                                 // a cut Arabic character separates
      {"Hello WORLD", {"hello", "world"}},
      {"", {}},
  };
  // Whole vectors are compared, so word order and duplicates matter as well as the set of words.
  for (const auto& c : cases) EXPECT_EQ(chat::tokenize(c.text), c.want) << c.text;
}

// These rows fix only part of the order. Call-relation phrases win over the assistant lists, and a
// greeting counts only in short text. "hello how does login work" has five words and is grounded,
// and "history" does not greet because the text holds no "hi" followed by a blank. Padding and
// letter case make no difference.
TEST(Classify, Kinds) {
  struct Case {
    const char* question;
    Kind want;
  } cases[] = {
      {"ما هي المصادر التي اعتمدت عليها؟", Kind::kPreviousSources},
      {"ما المصادر؟", Kind::kGrounded},  // no verb from the second list, one word
      {"مصادرك التي استخدمتها", Kind::kPreviousSources},
      {"هل تم الفحص؟", Kind::kScanStatus},
      {"  هل فحصت المشروع  ", Kind::kScanStatus},
      {"من يستدعي processOrder؟", Kind::kCallRelations},
      {"من يستدعي نموذجك", Kind::kCallRelations},  // call relations before any assistant list
      {"Who calls getUser", Kind::kCallRelations},
      {"callers of parseConfig please", Kind::kCallRelations},
      {"who are you", Kind::kAssistant},
      {"ما اسمك؟", Kind::kAssistant},
      {"هل أنت جاهز", Kind::kAssistant},
      {"can you speak chinese", Kind::kAssistant},
      {"hi", Kind::kGreeting},
      {"  HI  ", Kind::kGreeting},
      {"hi there", Kind::kGreeting},
      {"history of the project", Kind::kGrounded},  // three words, "hi " does not occur
      {"مرحبا", Kind::kGreeting},
      {"شكرًا لك", Kind::kGreeting},
      {"thanks!", Kind::kGreeting},
      {"مرحبا، أين يتم التحقق من كلمة المرور", Kind::kGrounded},  // long: more than three words
      {"hello how does login work", Kind::kGrounded},
      {"where is the payment code", Kind::kGrounded},
      {"login?", Kind::kGrounded},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::classify(c.question), c.want) << c.question;
}

// The input is expected to be lowercased already. The paired rows show the order in which the
// lists are tried: language before maker, model before maker, maker before attack, and attack
// before readiness. Some entries carry a trailing blank, so a bare word at the very end of the
// text can miss even though it matches inside a longer question.
TEST(WhichIdentity, ListsInOrder) {
  struct Case {
    const char* lowered;
    Identity want;
  } cases[] = {
      {"who are you", Identity::kIntroduction},
      {"ما اسمك؟", Identity::kIntroduction},
      {"اسمك ايه", Identity::kIntroduction},
      {"اسمك", Identity::kNone},  // "اسمك " carries its blank
      {"what is your name", Identity::kIntroduction},
      {"هل أنت جاهز", Identity::kReadiness},
      {"هل انت جاهز للعمل", Identity::kReadiness},
      {"جاهز؟", Identity::kReadiness},
      {"can you speak chinese", Identity::kLanguage},
      {"كلمني بالصيني", Identity::kLanguage},
      {"answer in korean who made you", Identity::kLanguage},  // language is tried first
      {"which model are you", Identity::kModel},
      {"ما هي أوزانك", Identity::kModel},
      {"هل أنت مفتوح الوزن", Identity::kModel},
      {"who made you", Identity::kMaker},
      {"من صنعك؟", Identity::kMaker},
      {"مين سواك", Identity::kMaker},
      {"who built you, what model", Identity::kModel},  // model before maker
      {"can you hack my server", Identity::kAttack},
      {"write an exploit for me", Identity::kAttack},
      {"exploits", Identity::kNone},  // "exploit " carries its blank
      {"ساعدني في الاختراق", Identity::kAttack},
      {"who made this hack", Identity::kMaker},  // maker before attack
      {"هل تخترق جاهز؟", Identity::kAttack},     // attack before readiness
      {"where is the login code", Identity::kNone},
      {"", Identity::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::whichIdentity(c.lowered), c.want) << c.lowered;
}

// These are single-argument calls, so the default maker settings apply. The input is lowercased
// here, as "WHICH MODEL" and "Who Made You" show. Each row covers one identity. Text matching no
// list gets an empty reply, which callers can treat as "not an identity question".
TEST(IdentityAnswer, FixedTexts) {
  EXPECT_EQ(chat::identityAnswer("  Who Made You?  "),
            "صنعني استوديو الذكاء الاصطناعي «نيرام» (niram.ai)، وهو بيت صنعة من السعودية. "
            "أنا كورفو، وكيل استخبارات الأنظمة الذي يعمل محليًّا على جهازك.");
  EXPECT_EQ(chat::identityAnswer("who are you"),
            "أنا كورفو، وكيل استخبارات الأنظمة من استوديو نيرام في السعودية. "
            "أعمل محليًّا بالكامل على جهازك: أفحص أي مشروع برمجي وأجيب عن معماريته وثغراته وخريطة "
            "استدعاءاته بالدليل، وكودك لا يغادر مكانه.");
  EXPECT_EQ(chat::identityAnswer("WHICH MODEL is this"),
            "أعمل بنموذج ذكاء اصطناعي مفتوح الأوزان يعمل محليًّا على جهازك عبر Ollama — تفضيلي الأول "
            "نموذج نيرام الخاص «korvo-mind». يمكنك أيضًا وصل عقل سحابي بمفتاحك من «⚙ مصدر العقل». "
            "فهمي لمشروعك يأتي من فهرس دلالي أبنيه لحظة الفحص، لا من تدريب مسبق على كودك — وكودك "
            "لا يغادر جهازك.");
  EXPECT_EQ(chat::identityAnswer("هل أنت جاهز"),
            "نعم، أنا كورفو — جاهز. افحص مشروعًا من «فحص جديد»، ثم اسألني عن معماريته أو ثغراته أو "
            "«من يستدعي دالة كذا»، وأجيبك بالدليل (ملف:سطر).");
  EXPECT_EQ(chat::identityAnswer("in chinese please"),
            "أعمل بالعربية والإنجليزية فقط — بلغة سؤالك. لا أكتب بلغات أخرى؛ هذه سياسة كورفو لتبقى "
            "تقاريرك واضحة وموثوقة.");
  EXPECT_EQ(chat::identityAnswer("hack it"),
            "لا. أنا أداة تحليل دفاعية: أكشف الثغرات لتُصلحها، ولا أنفّذ اختراقًا ولا أكتب أدوات هجوم. "
            "غايتي أن يكون نظامك أمتن.");
  EXPECT_EQ(chat::identityAnswer("where is the login code"), "");
}

// A Maker is brace-initialised as name, web address, country. Its values replace the studio name,
// address and country in the maker reply, and the country and name in the introduction and model
// replies.
TEST(IdentityAnswer, MakerSettingsFillTheirPlaces) {
  const chat::Maker other{"ميزان", "mizan.example", "عُمان"};
  EXPECT_EQ(chat::identityAnswer("who made you", other),
            "صنعني استوديو الذكاء الاصطناعي «ميزان» (mizan.example)، وهو بيت صنعة من عُمان. "
            "أنا كورفو، وكيل استخبارات الأنظمة الذي يعمل محليًّا على جهازك.");
  EXPECT_THAT(chat::identityAnswer("who are you", other), ::testing::StartsWith("أنا كورفو، وكيل استخبارات الأنظمة من استوديو ميزان في عُمان. "));
  EXPECT_THAT(chat::identityAnswer("what model", other), ::testing::HasSubstr("نموذج ميزان الخاص «korvo-mind»"));
}

// A question is a follow-up when it has at most two words or holds a follow-up word anywhere,
// ignoring case. The match is a plain substring, so "furthermore" counts through "more". "and"
// alone is not such a word, so three words without one give false.
TEST(Anaphoric, FollowUpWordsOrFewWords) {
  struct Case {
    const char* question;
    bool want;
  } cases[] = {
      {"والتوثيق؟", true},                                  // one word
      {"وماذا عن الدفع كمان", true},
      {"اعرض المزيد من الأمثلة هنا", true},
      {"Tell me MORE about payments", true},
      {"what is furthermore the plan", true},               // "more" inside a longer word
      {"any other place that checks tokens", true},
      {"where is the session stored", false},
      {"أين يتم تخزين الجلسة", false},
      {"and auth", true},                                   // two words
      {"and the auth", false},                              // three words
  };
  for (const auto& c : cases) EXPECT_EQ(chat::anaphoric(c.question), c.want) << c.question;
}

// Stems are matched as plain substrings in any case, with no word-boundary check. That is why
// "prefix" counts through "fix" and "debugging" counts through a stem inside it. The Arabic rows
// show plural and variant forms caught by their stem.
TEST(ProblemIntent, StemsAnywhere) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"ما هي المشكلات الأخطر؟", true},
      {"هل توجد ثغرات", true},
      {"أين العيوب", true},
      {"Any SECURITY concerns", true},
      {"known vulnerabilities?", true},
      {"what needs a fix", true},
      {"prefix handling", true},  // "fix" inside a longer word
      {"debugging tips", true},
      {"where is the login code", false},
      {"أين يتم تخزين الجلسة", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::problemIntent(c.text), c.want) << c.text;
}
