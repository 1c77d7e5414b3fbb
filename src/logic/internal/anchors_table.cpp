// The anchors of the engine's own patterns, derived ahead: deriving them compiles each pattern
// (Anchors), which costs a small tree more than its matching. The table must equal Anchors for
// each pattern, as a test checks; a pattern not found here is derived as before, so a stale
// entry could only cost time, never change what is found.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "logic/internal/literals.h"

namespace korvo::logic::internal {

// Returns the stored anchor list for a pattern's exact text, or null. Matching is on the bytes
// alone, so one edited character in a pattern misses the table and falls back to deriving. The
// endpoint patterns here must stay byte-identical to the constants in endpoints.cpp.
const std::vector<std::string>* KnownAnchors(std::string_view pattern) {
  // Built on the first call under the language's thread-safe static initialization and never
  // deleted, so returned pointers stay valid for the rest of the run. Keys view raw string
  // literals, which have static storage. Anchor text is lower case even for patterns without (?i),
  // such as @SpringBootApplication. Entries can be fragments of words, as in the postgres entry,
  // so they must be taken from what Anchors gives and not written by hand.
  static const auto* table = new std::map<std::string_view, std::vector<std::string>>{
      {R"re(^func main\(\))re",
       {"func main()"}},
      {R"re(if __name__ == .__main__.)re",
       {"if __name__ == "}},
      {R"re(@SpringBootApplication)re",
       {"@springbootapplication"}},
      {R"re(\.listen\s*\()re",
       {".listen"}},
      {R"re((?:app|router|api|route)\.(get|post|put|delete|patch|all)\s*\(\s*["'`](/[^"'`]*))re",
       {"router.", "route.", "app.", "api."}},
      {R"re((?:HandleFunc|Handle|(GET|POST|PUT|DELETE|PATCH))\s*\(\s*"(/[^"]*)")re",
       {"\"/"}},
      {R"re((?i)Route::(get|post|put|delete|patch|any)\s*\(\s*['"]([^'"]+)['"])re",
       {"route::put", "route::post", "route::patch", "route::get", "route::delete", "route::any"}},
      {R"re((?i)postgres(ql)?|pgx|psycopg)re",
       {"sycopg", "gx", "ostgres"}},
      {R"re((?i)\bmysql\b|mariadb)re",
       {"mysql", "mariadb"}},
      {R"re((?i)mongodb|mongoose)re",
       {"mongoose", "mongodb"}},
      {R"re((?i)\bredis\b)re",
       {"redis"}},
      {R"re((?i)sqlite)re",
       {"sqlite"}},
      {R"re(@Entity\b|JpaRepository)re",
       {"jparepository", "@entity"}},
      {R"re((?i)sqlalchemy)re",
       {"sqlalchemy"}},
      {R"re((?i)prisma)re",
       {"prisma"}},
      {R"re((?i)\bjwt\b|jsonwebtoken|jjwt)re",
       {"jwt", "jsonwebtoken", "jjwt"}},
      {R"re((?i)oauth|openid|\bsso\b)re",
       {"sso", "openid", "oauth"}},
      {R"re((?i)express-session|flask_login|session\[)re",
       {"session[", "flask_login", "express-session"}},
      {R"re((?i)bcrypt|argon2|scrypt)re",
       {"scrypt", "bcrypt", "argon2"}},
      {R"re((?i)@Scheduled|node-cron|crontab|APScheduler|celery)re",
       {"node-cron", "crontab", "celery", "apscheduler", "@scheduled"}},
      {R"re((?i)rabbitmq|kafka|amqp|\bsqs\b|pubsub)re",
       {"sqs", "rabbitmq", "pubsub", "kafka", "amqp"}},
      {R"re((?i)\bs3\b|minio|blob storage)re",
       {"s3", "minio", "blob storage"}},
      {R"re((?i)stripe|paypal|authorize\.net)re",
       {"stripe", "paypal", "authorize.net"}},
      {R"re((?i)sendgrid|mailgun|twilio|nodemailer|smtp)re",
       {"twilio", "smtp", "sendgrid", "nodemailer", "mailgun"}},
      {R"re((?i)openai|anthropic|ollama|/api/generate|llm)re",
       {"openai", "ollama", "llm", "anthropic", "/api/generate"}},
      {R"re((?i)os\.environ|process\.env|os\.Getenv|dotenv)re",
       {"process.env", "os.getenv", "os.environ", "dotenv"}},
      {R"re((?i)^FROM\s+\S+)re",
       {"from"}},
      {R"re(@RequestMapping\s*\(\s*(?:value\s*=\s*)?"([^"]+)")re",
       {"@requestmapping"}},
      {R"re(@(Get|Post|Put|Delete|Patch)Mapping\b(?:\s*\(\s*(?:value\s*=\s*|path\s*=\s*)?"([^"]*)")?)re",
       {"@putmapping", "@postmapping", "@patchmapping", "@getmapping", "@deletemapping"}},
      {R"re(@\w+\.(route|get|post|put|delete|patch)\s*\(\s*["']([^"']+)["'])re",
       {".route", ".put", ".post", ".patch", ".get", ".delete"}},
      {R"re(\[Route\(\s*"([^"]+)"\s*\)\])re",
       {"[route("}},
      {R"re(\[Http(Get|Post|Put|Delete|Patch)\b(?:\(\s*"([^"]*)"\s*\))?\])re",
       {"[httpput", "[httppost", "[httppatch", "[httpget", "[httpdelete"}},
      {R"re(@Controller\(\s*(?:['"]([^'"]*)['"])?\s*\))re",
       {"@controller("}},
      {R"re(@(Get|Post|Put|Delete|Patch)\(\s*(?:['"]([^'"]*)['"])?\s*\))re",
       {"@put(", "@post(", "@patch(", "@get(", "@delete("}},
  };
  // The pattern view only has to live for this lookup; the table never keeps it.
  auto at = table->find(pattern);
  // A miss returns null, and the caller then derives the anchors itself.
  return at == table->end() ? nullptr : &at->second;
}

}  // namespace korvo::logic::internal
