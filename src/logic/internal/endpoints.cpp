/*
 * Pulls endpoint evidence out of a file's lines with framework-specific RE2 patterns that are
 * compiled once and shared through P(). Spring and ASP.NET go through PrefixedRoutes, which joins
 * a class prefix taken from the first matching line onto each method route. Python decorators
 * expand their methods lists, NestJS needs a controller line before any route counts, and Django
 * and Rails scan every line. Each Evidence carries the kind "endpoint", a label, the path rel, a
 * 1-based line and a trimmed excerpt. The *Patterns functions expose the pattern texts so that a
 * caller can preselect lines.
 */
#include "logic/internal/endpoints.h"

#include "base/pattern.h"
#include "base/text.h"

namespace korvo::logic::internal {

namespace {

using re2::StringPiece;

// These texts are also keys of the anchor table; a change that is not made there too only costs
// time.
constexpr std::string_view kJavaPrefix = R"re(@RequestMapping\s*\(\s*(?:value\s*=\s*)?"([^"]+)")re";
constexpr std::string_view kJavaMethod =
    R"re(@(Get|Post|Put|Delete|Patch)Mapping\b(?:\s*\(\s*(?:value\s*=\s*|path\s*=\s*)?"([^"]*)")?)re";
constexpr std::string_view kPyDecorator = R"re(@\w+\.(route|get|post|put|delete|patch)\s*\(\s*["']([^"']+)["'])re";
// Captures the inside of the list: methods=["GET", "POST"] captures "GET", "POST" with their
// quotes.
constexpr std::string_view kPyMethods = R"re((?i)methods\s*=\s*[\[(]([^\])]*)[\])])re";
constexpr std::string_view kPyMethodWord = R"re((?i)\b(GET|POST|PUT|DELETE|PATCH)\b)re";
constexpr std::string_view kCsPrefix = R"re(\[Route\(\s*"([^"]+)"\s*\)\])re";
constexpr std::string_view kCsMethod = R"re(\[Http(Get|Post|Put|Delete|Patch)\b(?:\(\s*"([^"]*)"\s*\))?\])re";
constexpr std::string_view kNestController = R"re(@Controller\(\s*(?:['"]([^'"]*)['"])?\s*\))re";
constexpr std::string_view kNestMethod = R"re(@(Get|Post|Put|Delete|Patch)\(\s*(?:['"]([^'"]*)['"])?\s*\))re";
constexpr std::string_view kDjangoPath = R"re((?:re_)?path\(\s*r?['"]([^'"]*)['"])re";
// The ^ anchor allows leading spaces, so verbs nested inside blocks still match.
constexpr std::string_view kRailsVerb = R"re(^\s*(get|post|put|patch|delete)\s+['"]([^'"]+)['"])re";
constexpr std::string_view kRailsResources = R"re(^\s*(resources?)\s+:(\w+))re";

// Compiled once, on first use; RE2 objects are safe to share between threads.
struct Patterns {
  RE2 java_prefix{kJavaPrefix, base::BytePatternOptions()};
  RE2 java_method{kJavaMethod, base::BytePatternOptions()};
  RE2 py_decorator{kPyDecorator, base::BytePatternOptions()};
  RE2 py_methods{kPyMethods, base::BytePatternOptions()};
  RE2 py_method_word{kPyMethodWord, base::BytePatternOptions()};
  RE2 cs_prefix{kCsPrefix, base::BytePatternOptions()};
  RE2 cs_method{kCsMethod, base::BytePatternOptions()};
  RE2 nest_controller{kNestController, base::BytePatternOptions()};
  RE2 nest_method{kNestMethod, base::BytePatternOptions()};
  RE2 django_path{kDjangoPath, base::BytePatternOptions()};
  RE2 rails_verb{kRailsVerb, base::BytePatternOptions()};
  RE2 rails_resources{kRailsResources, base::BytePatternOptions()};
};

// Function-local static: compiled on the first call, with thread-safe initialization.
const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

// An optional group that did not match gives an empty view.
std::string_view View(StringPiece s) { return std::string_view(s.data(), s.size()); }

Evidence Endpoint(std::string label, std::string_view rel, size_t index, std::string_view line) {
  return Evidence{"endpoint", std::move(label), std::string(rel), static_cast<int>(index + 1), Excerpt(line)};
}

// MethodLabel("get", "/x") gives "GET /x".
std::string MethodLabel(std::string_view method, std::string_view path) {
  std::string label = base::ToUpper(method);
  label += ' ';
  label += path;
  return label;
}

// Lines visits the indices of the lines an extractor looks at, in order.
template <class Visit>
void Lines(const LineList& lines, const LinePick* only, Visit visit) {
  // A visit returning false stops the walk.
  if (only == nullptr) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!visit(i)) return;
    }
  } else {
    for (size_t i : *only) {
      if (!visit(i)) return;
    }
  }
}

// FirstCapture gives the first capture of the first line matching re, or empty text.
std::string_view FirstCapture(const RE2& re, const LineList& lines, const LinePick* only) {
  // The result views into lines and is valid only while their storage is.
  std::string_view out;
  Lines(lines, only, [&](size_t i) {
    StringPiece cap;
    if (!RE2::PartialMatch(lines[i], re, &cap)) return true;
    out = View(cap);
    return false;
  });
  return out;
}

// PrefixedRoutes is the common shape of the Spring and ASP.NET extractors: a class prefix and
// method routes with the method word as first capture and the route as optional second one.
std::vector<Evidence> PrefixedRoutes(std::string_view rel, const LineList& lines, const LinePick* only,
                                     const RE2& prefix_re, const RE2& method_re) {
  // The prefix comes from the first matching line anywhere among the visited lines, even one after
  // the routes, and is empty when none matches.
  std::string_view prefix = FirstCapture(prefix_re, lines, only);
  std::vector<Evidence> out;
  Lines(lines, only, [&](size_t i) {
    StringPiece method, route;
    // With no route group, joinRoute gives the prefix alone: prefix "/api/" with a bare
    // @GetMapping gives "GET /api".
    if (RE2::PartialMatch(lines[i], method_re, &method, &route)) {
      out.push_back(Endpoint(MethodLabel(View(method), joinRoute(prefix, View(route))), rel, i, lines[i]));
    }
    return true;
  });
  return out;
}

}  // namespace

std::string Excerpt(std::string_view line) { return base::CutBytes(base::TrimSpace(line), kExcerptBytes); }

// Example: prefix "api/" and route " x " give "api/x".
std::string joinRoute(std::string_view prefix, std::string_view route) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  route = base::TrimSpace(route);
  if (route.empty()) return prefix.empty() ? std::string("/") : std::string(prefix);
  std::string out(prefix);
  if (route.front() != '/') out += '/';
  out += route;
  return out;
}

std::vector<Evidence> javaEndpoints(std::string_view rel, const LineList& lines, const LinePick* only) {
  return PrefixedRoutes(rel, lines, only, P().java_prefix, P().java_method);
}

std::vector<Evidence> csharpEndpoints(std::string_view rel, const LineList& lines, const LinePick* only) {
  return PrefixedRoutes(rel, lines, only, P().cs_prefix, P().cs_method);
}

std::vector<Evidence> pythonEndpoints(std::string_view rel, const LineList& lines, const LinePick* only) {
  std::vector<Evidence> out;
  Lines(lines, only, [&](size_t i) {
    StringPiece kind, path;
    if (!RE2::PartialMatch(lines[i], P().py_decorator, &kind, &path)) return true;
    // Any decorator other than route names its method itself: @app.post("/x") gives "POST /x".
    if (!base::EqualFold(View(kind), "route")) {
      out.push_back(Endpoint(MethodLabel(View(kind), View(path)), rel, i, lines[i]));
      return true;
    }
    size_t before = out.size();
    StringPiece list;
    if (RE2::PartialMatch(lines[i], P().py_methods, &list)) {
      // Every method word of the list, in order; the whole list is the matching context so
      // that \b sees the characters around each word.
      StringPiece sub[2];
      size_t pos = 0;
      // Matching resumes after each hit while keeping the whole list as context; sub[0] is the
      // full match, and its end becomes the next start.
      while (pos < list.size() &&
             P().py_method_word.Match(list, pos, list.size(), RE2::UNANCHORED, sub, 2)) {
        out.push_back(Endpoint(MethodLabel(View(sub[1]), View(path)), rel, i, lines[i]));
        pos = static_cast<size_t>(sub[0].data() + sub[0].size() - list.data());
      }
    }
    // A route decorator with no methods list, or with no known word in it, counts as GET.
    if (out.size() == before) out.push_back(Endpoint(MethodLabel("GET", View(path)), rel, i, lines[i]));
    return true;
  });
  return out;
}

std::vector<Evidence> nestjsEndpoints(std::string_view rel, const LineList& lines, const LinePick* only) {
  std::vector<Evidence> out;
  // found separates "no controller line", which gives no endpoints, from @Controller() with an
  // empty prefix.
  bool found = false;
  std::string prefix;
  Lines(lines, only, [&](size_t i) {
    StringPiece cap;
    if (!RE2::PartialMatch(lines[i], P().nest_controller, &cap)) return true;
    found = true;
    prefix = std::string(View(cap));
    return false;
  });
  if (!found) return out;
  // "cats" becomes "/cats", and joinRoute("/cats", ":id") then gives "/cats/:id".
  if (!prefix.empty() && prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  Lines(lines, only, [&](size_t i) {
    StringPiece method, route;
    if (RE2::PartialMatch(lines[i], P().nest_method, &method, &route)) {
      out.push_back(Endpoint(MethodLabel(View(method), joinRoute(prefix, View(route))), rel, i, lines[i]));
    }
    return true;
  });
  return out;
}

std::vector<Evidence> djangoEndpoints(std::string_view rel, const LineList& lines) {
  std::vector<Evidence> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Every match holds "path(": the expression is tried only on the lines that do.
    if (lines[i].find("path(") == std::string_view::npos) continue;
    StringPiece cap;
    if (!RE2::PartialMatch(lines[i], P().django_path, &cap)) continue;
    // A line that also holds include( gives no endpoint.
    if (base::Contains(lines[i], "include(")) continue;
    std::string_view route = View(cap);
    while (!route.empty() && route.front() == '^') route.remove_prefix(1);
    std::string label = "URL ";
    if (route.empty() || route.front() != '/') label += '/';
    label += route;
    out.push_back(Endpoint(std::move(label), rel, i, lines[i]));
  }
  return out;
}

std::vector<Evidence> railsEndpoints(std::string_view rel, const LineList& lines) {
  std::vector<Evidence> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    StringPiece first, second;
    if (RE2::PartialMatch(lines[i], P().rails_verb, &first, &second)) {
      std::string path;
      // "get 'home'" gives "GET /home"; a path that already starts with a slash is kept as it is.
      if (second.empty() || second[0] != '/') path += '/';
      path += View(second);
      out.push_back(Endpoint(MethodLabel(View(first), path), rel, i, lines[i]));
    } else if (RE2::PartialMatch(lines[i], P().rails_resources, &first, &second)) {
      // "resources :photos" gives "RESOURCE /photos"; the singular "resource" gives the same
      // label.
      out.push_back(Endpoint("RESOURCE /" + std::string(View(second)), rel, i, lines[i]));
    }
  }
  return out;
}

std::vector<std::string_view> JavaPatterns() { return {kJavaPrefix, kJavaMethod}; }
// Only the decorator is listed because the methods patterns are tried only on lines the decorator
// already matched.
std::vector<std::string_view> PythonPatterns() { return {kPyDecorator}; }
std::vector<std::string_view> CsharpPatterns() { return {kCsPrefix, kCsMethod}; }
std::vector<std::string_view> NestjsPatterns() { return {kNestController, kNestMethod}; }

}  // namespace korvo::logic::internal
