// Runs the chat's text work over one input taken as a question, a model's answer and a unit
// body. Besides crashes, hangs and sanitizer reports, it traps when a contract breaks: the
// character filter gives valid UTF-8 without any removed character and is stable when run
// again, the word splitter gives no word of two characters or fewer, and the answer check
// reports at most its four issues.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "callgraph/callgraph.h"
#include "chat/chat.h"

namespace {

// Whether s is valid UTF-8 holding none of the characters the filter removes.
bool CleanUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    const bool removed = (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x3000 && cp <= 0x303F) ||
                         (cp >= 0xFF00 && cp <= 0xFFDC) || (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
                         (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0x0400 && cp <= 0x04FF);
    if (removed) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace chat = korvo::chat;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string filtered = chat::stripCJK(text);
  if (!CleanUtf8(filtered) || chat::stripCJK(filtered) != filtered) __builtin_trap();

  for (const std::string& w : chat::tokenize(text)) {
    if (w.size() < 3) __builtin_trap();
  }
  (void)chat::classify(text);
  (void)chat::identityAnswer(text);
  (void)chat::anaphoric(text);
  (void)chat::problemIntent(text);

  // The input as evidence and as answer, against a report with a unit.
  korvo::reportgen::Report r;
  korvo::code::Map m;
  m.units.push_back({"func", "getUser", "src/api/user.ts", 10, 20});
  r.code = std::move(m);
  const std::string_view half = text.substr(0, text.size() / 2);
  if (chat::verifyAnswer(text, half, 3, &r).size() > chat::kMaxIssues) __builtin_trap();
  if (chat::verifyAnswer(text, "", 0, nullptr).size() > chat::kMaxIssues) __builtin_trap();
  (void)chat::citedSources(text, {{"getUser", "src/api/user.ts", 10}, {"", "", 0}});

  korvo::callgraph::Graph g;
  g.nodes = {{"getUser", "a.go", 1}, {"handleOrder", "b.go", 2}};
  g.out = {{1}, {}};
  g.in = {{}, {0}};
  (void)chat::resolveIdent(g, text);
  (void)chat::relLine(g, text);
  (void)korvo::callgraph::mentionsWord(text, "getUser");
  return 0;
}
