#include "chat/chat.h"

#include <string>
#include <string_view>

#include "chat/internal/utf8.h"

namespace korvo::chat {

namespace {

// The ranges stripCJK removes.
constexpr char32_t kStripped[][2] = {
    {0x4E00, 0x9FFF},  // CJK unified ideographs
    {0x3400, 0x4DBF},  // CJK extension A
    {0x3000, 0x303F},  // CJK symbols and punctuation
    {0xFF00, 0xFFDC},  // full-width and half-width forms
    {0x3040, 0x30FF},  // Hiragana and Katakana
    {0xAC00, 0xD7AF},  // Hangul syllables
    {0x1100, 0x11FF},  // Hangul Jamo
    {0x3130, 0x318F},  // Hangul compatibility Jamo
    {0x0400, 0x04FF},  // Cyrillic
};

bool Stripped(char32_t c) {
  for (const auto& r : kStripped) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr std::string_view kLocalDown = "تعذّر الوصول للنموذج المحلي — تأكد أن Ollama يعمل";
constexpr std::string_view kCloudDown =
    "تعذّر الاتصال بمزوّد العقل السحابي — تحقق من اتصال الإنترنت، أو ارجع للعقل المحلي من «⚙ مصدر العقل»";
constexpr std::string_view kKeyRefusedBefore = "المزوّد رفض المفتاح (";
constexpr std::string_view kKeyRefusedAfter = ") — تحقق من نسخ مفتاح API كاملًا في «⚙ مصدر العقل»";
constexpr std::string_view kNoCredit = "رصيد حسابك عند المزوّد غير كافٍ (402) — اشحن الرصيد ثم أعد المحاولة";
constexpr std::string_view kNoSuchModel =
    "المزوّد لا يعرف هذا النموذج (404) — افتح «⚙ مصدر العقل» واترك خانة النموذج فارغة ليُستخدم الافتراضي";
constexpr std::string_view kRateLimited = "تجاوزت حدّ الطلبات عند المزوّد (429) — انتظر قليلًا ثم أعد المحاولة";
constexpr std::string_view kOtherStatus = "المزوّد أعاد خطأ ";

// The most bytes of a provider's reply quoted in an error text.
constexpr size_t kMaxReplyBytes = 160;

// The first n bytes of s at most, cut back to a character boundary so that the text shown
// never ends in half a character.
std::string_view HeadBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t p = n;
  while (p > 0 && n - p < 3 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  internal::Rune r = internal::DecodeRune(s, p);
  if (p < n && r.valid && p + r.len > n) return s.substr(0, p);
  return s.substr(0, n);
}

}  // namespace

std::string stripCJK(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    internal::Rune r = internal::DecodeRune(text, i);
    if (!r.valid) {
      out += kReplacement;
    } else if (!Stripped(r.code)) {
      out.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

std::string chatErrText(const ModelFailure& failure) {
  if (!failure.remote) return std::string(kLocalDown);
  switch (failure.status) {
    case 0:
      return std::string(kCloudDown);
    case 401:
    case 403:
      return std::string(kKeyRefusedBefore) + std::to_string(failure.status) + std::string(kKeyRefusedAfter);
    case 402:
      return std::string(kNoCredit);
    case 404:
      return std::string(kNoSuchModel);
    case 429:
      return std::string(kRateLimited);
    default:
      return std::string(kOtherStatus) + std::to_string(failure.status) + " — " +
             std::string(HeadBytes(failure.body, kMaxReplyBytes));
  }
}

}  // namespace korvo::chat
