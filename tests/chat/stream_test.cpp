/*
 * Checks stripCJK and chatErrText. stripCJK removes every code point in nine ranges (CJK
 * ideographs, kana, Hangul, full-width forms and Cyrillic among them), keeps other text, and turns
 * each byte of malformed UTF-8 into its own U+FFFD. chatErrText turns a model failure into a fixed
 * Arabic message chosen by whether the model is remote and by HTTP status. Unknown statuses append
 * the reply body, cut to 160 bytes without splitting a character.
 */
#include <gtest/gtest.h>

#include <string>

#include "chat/chat.h"

namespace chat = korvo::chat;

namespace {

// The UTF-8 form of one code point.
std::string U(char32_t c) {
  // Standard UTF-8 by length class, with no check for surrogates or values past U+10FFFF. For
  // example, U(0x4E00) gives E4 B8 80.
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The UTF-8 bytes of U+FFFD, which each rejected byte becomes.
const std::string kFFFD = "\xEF\xBF\xBD";

}  // namespace

TEST(StripCJK, EachRangeEdgesGoTheirNeighboursStay) {
  const char32_t ranges[][2] = {{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0x3000, 0x303F}, {0xFF00, 0xFFDC}, {0x3040, 0x30FF},
                                {0xAC00, 0xD7AF}, {0x1100, 0x11FF}, {0x3130, 0x318F}, {0x0400, 0x04FF}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(static_cast<unsigned>(r[0]));
    // The first, second and last code points of each range all go, leaving only the ASCII around
    // them.
    EXPECT_EQ(chat::stripCJK("a" + U(r[0]) + U(r[0] + 1) + U(r[1]) + "b"), "ab");
    // Just outside: kept unless it belongs to a neighbouring range.
    for (char32_t c : {r[0] - 1, r[1] + 1}) {
      bool in_other = false;
      for (const auto& o : ranges) in_other = in_other || (c >= o[0] && c <= o[1]);
      // For example, one past 0x303F is 0x3040, the start of another range, so it goes too; one
      // past 0x4DBF falls in no range and stays.
      EXPECT_EQ(chat::stripCJK(U(c)), in_other ? "" : U(c)) << static_cast<unsigned>(c);
    }
  }
}

TEST(StripCJK, TextAndInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"الدالة getUser في 你好 الملف", "الدالة getUser في  الملف"},
      {"Привет world", " world"},
      {"こんにちは、世界。", ""},
      {"한국어 text", " text"},
      {"ｆｕｌｌ", ""},
      {"emoji \xF0\x9F\x98\x80 stays", "emoji \xF0\x9F\x98\x80 stays"},
      {"\xEF\xBF\xBD", kFFFD},                                  // U+FFFD itself is kept
      {"a\xFF" "b", "a" + kFFFD + "b"},                          // a byte that starts nothing
      {"a\x80" "b", "a" + kFFFD + "b"},                          // a lone continuation byte
      {"a\xE4\xBD", "a" + kFFFD + kFFFD},                        // a cut sequence: one per byte
      {"\xC0\x80", kFFFD + kFFFD},                               // an overlong form
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},                   // a surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},       // beyond U+10FFFF
      {"\xE4\xBD\xA0\xE4\xBD", kFFFD + kFFFD},                   // 你 goes, its cut twin does not vanish
      {"", ""},
  };
  // An empty input gives an empty output.
  for (const auto& c : cases) EXPECT_EQ(chat::stripCJK(c.in), c.want) << c.in;
}

TEST(ChatErrText, EachStatus) {
  struct Case {
    // The flag selects the remote message set, the int is the HTTP status, and the string is the
    // reply body.
    chat::ModelFailure f;
    std::string want;
  } cases[] = {
      {{false, 0, ""}, "تعذّر الوصول للنموذج المحلي — تأكد أن Ollama يعمل"},
      {{false, 401, "nope"}, "تعذّر الوصول للنموذج المحلي — تأكد أن Ollama يعمل"},  // local, whatever the error
      {{true, 0, ""}, "تعذّر الاتصال بمزوّد العقل السحابي — تحقق من اتصال الإنترنت، أو ارجع للعقل المحلي من «⚙ مصدر العقل»"},
      {{true, 401, "bad key"}, "المزوّد رفض المفتاح (401) — تحقق من نسخ مفتاح API كاملًا في «⚙ مصدر العقل»"},
      {{true, 403, ""}, "المزوّد رفض المفتاح (403) — تحقق من نسخ مفتاح API كاملًا في «⚙ مصدر العقل»"},
      {{true, 402, ""}, "رصيد حسابك عند المزوّد غير كافٍ (402) — اشحن الرصيد ثم أعد المحاولة"},
      {{true, 404, ""}, "المزوّد لا يعرف هذا النموذج (404) — افتح «⚙ مصدر العقل» واترك خانة النموذج فارغة ليُستخدم الافتراضي"},
      {{true, 429, ""}, "تجاوزت حدّ الطلبات عند المزوّد (429) — انتظر قليلًا ثم أعد المحاولة"},
      {{true, 500, "{\"error\":\"overloaded\"}"}, "المزوّد أعاد خطأ 500 — {\"error\":\"overloaded\"}"},
      {{true, 503, ""}, "المزوّد أعاد خطأ 503 — "},
  };
  // A status with no message of its own falls back to the generic text plus the body, which may be
  // empty.
  for (const auto& c : cases) EXPECT_EQ(chat::chatErrText(c.f), c.want) << c.f.status;
}

TEST(ChatErrText, ReplyCutAt160Bytes) {
  const std::string prefix = "المزوّد أعاد خطأ 502 — ";
  std::string body(200, 'x');
  EXPECT_EQ(chat::chatErrText({true, 502, body}), prefix + std::string(160, 'x'));
  // A character across the limit is left out whole, never cut in half.
  std::string arabic = std::string(159, 'x') + "ب" + "tail";
  EXPECT_EQ(chat::chatErrText({true, 502, arabic}), prefix + std::string(159, 'x'));
  std::string exact = std::string(158, 'x') + "ب" + "tail";
  // Here the letter ends exactly at byte 160 and is kept.
  EXPECT_EQ(chat::chatErrText({true, 502, exact}), prefix + std::string(158, 'x') + "ب");
}
