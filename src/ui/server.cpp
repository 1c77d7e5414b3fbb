/*
 * Runs the console's HTTP side. Serve first asks any console recorded in the memory directory's
 * ui.port to answer a ping, and if one does it only opens that console. Otherwise it makes a
 * random token and binds a listener whose guard and handler both call into one Server. It then
 * records the address in ui.port and the token URL in ui.token, and serves. Every request passes
 * Server::guard (host, origin, token and JSON checks) before Server::handle dispatches it by path
 * to a route, a report view or the page. A quit answers first; a detached thread then removes this
 * console's files and ends the process, while running_ and idle_ let the destructor wait for it.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/env.h"
#include "base/file.h"
#include "base/http.h"
#include "base/text.h"
#include "memory/memory.h"
#include "ui/internal/listener.h"
#include "ui/internal/server.h"

namespace korvo::ui {

namespace json = base::json;

namespace {

// Marker in kPage that home replaces with the token; only its first occurrence is replaced.
constexpr char kTokenMark[] = "__KORVO_TOKEN__";
// Cookie name that home sets and that CookieCarries looks for; the two must stay equal or the
// page's later requests lose the token.
constexpr char kCookie[] = "korvo_token";
// Header whose value guard compares with the token through SameToken.
constexpr char kTokenHeader[] = "X-Korvo-Token";
// A report page the viewer serves is read whole; no report comes near this.
constexpr size_t kMaxViewBytes = size_t{1} << 30;
// How long a quit waits after answering, so the answer reaches the page first.
constexpr std::chrono::milliseconds kQuitDelay{400};

std::string TokenURL(const std::string& addr, const std::string& token) {
  return "http://" + addr + "/?token=" + token;
}

// Splits the Cookie header on ';' and trims each piece, so "a=1; korvo_token=T" matches token T.
// The name must match exactly, and the value goes through SameToken, so an empty token never
// matches.
bool CookieCarries(std::string_view header, std::string_view token) {
  for (std::string_view part : base::Split(header, ";")) {
    part = base::TrimSpace(part);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == kCookie && SameToken(part.substr(eq + 1), token)) {
      return true;
    }
  }
  return false;
}

// Builds the systems list for /api/state. It is null when the store cannot load or holds no
// system; otherwise it has one object per system with at most its 30 newest snapshots, oldest
// first.
json::Value SystemsJSON(const std::string& memory_dir) {
  base::Result<memory::Store> store = memory::Load(memory_dir);
  if (!store.ok()) return nullptr;
  std::vector<const memory::System*> all = memory::All(*store);
  if (all.empty()) return nullptr;
  json::Array systems;
  for (const memory::System* s : all) {
    json::Array snaps;
    // Starts 30 from the end when there are more than 30 snapshots: with 45, from is 15 and
    // indices 15 to 44 are sent.
    const size_t from = s->snapshots.size() > 30 ? s->snapshots.size() - 30 : 0;
    for (size_t i = from; i < s->snapshots.size(); ++i) {
      const memory::Snapshot& n = s->snapshots[i];
      snaps.push_back(json::Object{{"at", n.at},
                                   {"health", n.health},
                                   {"grade", n.grade},
                                   {"files", n.files},
                                   {"endpoints", n.endpoints},
                                   {"deps", n.deps},
                                   {"notes", n.notes},
                                   {"debt", n.debt},
                                   {"vulns", n.vulns},
                                   {"audited", n.audited}});
    }
    systems.push_back(
        json::Object{{"name", s->name}, {"path", s->path}, {"excludes", s->excludes}, {"snapshots", std::move(snaps)}});
  }
  return systems;
}

// True when the file, read up to 64 KiB, equals want once both are trimmed; a file that cannot be
// read counts as not holding it.
bool Holds(const std::string& path, std::string_view want) {
  base::Result<std::string> text = base::ReadFileMax(path, 1 << 16);
  return text.ok() && base::TrimSpace(*text) == base::TrimSpace(want);
}

// OpenTarget gives what a second start opens for the console at url ("http://" + address): the
// address with the token from ui.token when that names the same console, else the bare address.
std::string OpenTarget(const std::string& memory_dir, const std::string& url) {
  base::Result<std::string> saved = base::ReadFileMax(Server::tokenFile(memory_dir), 4096);
  if (!saved.ok()) return url;
  std::string with_token(base::TrimSpace(*saved));
  // The prefix check keeps a token saved for another address from being sent to this one; any read
  // failure or other content falls back to the bare url.
  if (!base::StartsWith(with_token, url + "/?token=")) return url;
  return with_token;
}

}  // namespace

// Adds a trailing newline to the encoded value and sets the JSON content type with the status.
void writeJSON(httplib::Response& res, int status, const json::Value& value) {
  res.status = status;
  res.set_content(json::Encode(value) + "\n", "application/json; charset=utf-8");
}

void writeText(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

// Accepts only 1 to 18 decimal digits; empty text, a sign or any other character gives 0. Eighteen
// digits stay below the int64_t maximum (about 9.2e18), so v cannot overflow.
int64_t ParseID(std::string_view s) {
  if (s.empty() || s.size() > 18) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// ORs the XOR of every byte pair into diff instead of returning at the first difference, so the
// time depends only on the length. An empty token never matches anything.
bool SameToken(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff = diff | static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// Writes each of 16 random bytes as two lowercase hex digits, giving a 32-character token; if the
// random source fails, the error is returned and no token is made.
base::Result<std::string> newToken(base::Env& env) {
  unsigned char bytes[16];
  if (base::Status st = env.RandomBytes(bytes, sizeof bytes); !st.ok()) {
    return base::Error::Wrap("no random source for the console's token", st.error());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Returns the text before the last '/', "/" when that slash is the first character, and "" when
// the path is unknown or has no slash; "/usr/bin/korvo" gives "/usr/bin".
std::string exeDir() {
  base::Result<std::string> exe = base::Env::Default().ExecutablePath();
  if (!exe.ok()) return "";
  size_t slash = exe->rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : exe->substr(0, slash);
}

std::string runningURL(const std::string& memory_dir) {
  base::Result<std::string> text = base::ReadFileMax(Server::portFile(memory_dir), 4096);
  if (!text.ok()) return "";
  std::string addr(base::TrimSpace(*text));
  if (!base::StartsWith(addr, "127.0.0.1:")) return "";
  base::CurlDoer doer(std::chrono::milliseconds(700));
  base::HttpRequest req;
  req.url = "http://" + addr + "/api/ping";
  req.max_body = 16;
  req.redirects = base::Redirects::kNever;
  base::Result<base::HttpResponse> answer = doer.Do(req);
  if (!answer.ok() || base::TrimSpace(answer->body) != "korvo") return "";
  return "http://" + addr;
}

// Both files sit directly in the memory directory; Serve writes them and removeOwnFiles deletes
// them.
std::string Server::portFile(const std::string& memory_dir) { return base::CleanPath(memory_dir + "/ui.port"); }
std::string Server::tokenFile(const std::string& memory_dir) { return base::CleanPath(memory_dir + "/ui.token"); }

Server::Server(BuildFunc build, std::string token, std::string memory_dir)
    : build_(std::move(build)), token_(std::move(token)), memory_dir_(std::move(memory_dir)) {
  // The default quit flushes all stdio buffers, then ends the process with status 0 without
  // running destructors or exit handlers, so job threads are abandoned rather than joined.
  quit_ = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  // Routes are registered here so that handle finds them from the first request.
  registerRoutes();
}

// Blocks until every delayed quit has finished with this object: quit raises running_ before
// starting one, and each lowers it and signals idle_.
Server::~Server() {
  base::MutexLock lock(&mu_);
  while (running_ > 0) idle_.Wait(&mu_);
}

// A later route for the same path replaces the earlier one.
void Server::route(std::string path, Handler handler) { routes_[std::move(path)] = std::move(handler); }

void Server::registerRoutes() {
  using httplib::Request;
  using httplib::Response;
  route("/api/state", [this](const Request& q, Response& r) { state(q, r); });
  route("/api/scan", [this](const Request& q, Response& r) { scan(q, r); });
  route("/api/run", [this](const Request& q, Response& r) { runAll(q, r); });
  route("/api/events", [this](const Request& q, Response& r) { events(q, r); });
  route("/api/notify", [this](const Request& q, Response& r) { notifyCfg(q, r); });
  route("/api/notify-test", [this](const Request& q, Response& r) { notifyTest(q, r); });
  // Answers the fixed word that runningURL checks for; guard lets a GET here through without a
  // token.
  route("/api/ping", [](const Request&, Response& r) { r.set_content("korvo", "text/plain"); });
  route("/api/quit", [this](const Request& q, Response& r) { quit(q, r); });
  route("/api/brain", [this](const Request& q, Response& r) { brainStatus(q, r); });
  route("/api/brain-config", [this](const Request& q, Response& r) { brainConfig(q, r); });
  route("/api/chat", [this](const Request& q, Response& r) { chat(q, r); });
}

// Runs before every handler; each refusal writes a 403 with a short reason and returns false. Host
// must equal the bound address, and any Origin must be that address over http. A token is then
// required from the header, any Cookie header, or the query of GET /, except for GET /api/ping.
// Finally, every POST must declare a JSON content type.
bool Server::guard(const httplib::Request& req, httplib::Response& res) const {
  auto refuse = [&res](std::string_view why) {
    writeText(res, 403, why);
    return false;
  };
  if (req.get_header_value("Host") != addr_) return refuse("forbidden host");
  if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + addr_) return refuse("forbidden origin");
  // The single-instance check of a second start has no token; the ping tells it nothing else.
  const bool open = req.method == "GET" && req.path == "/api/ping";
  bool carries = req.has_header(kTokenHeader) && SameToken(req.get_header_value(kTokenHeader), token_);
  // Each Cookie header is tried in turn until one carries the token.
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); !carries && i < n; ++i) {
    carries = CookieCarries(req.get_header_value("Cookie", i), token_);
  }
  // The query token counts only for GET /, so the opening address works before any cookie exists.
  if (!carries && req.method == "GET" && req.path == "/" && req.has_param("token")) {
    carries = SameToken(req.get_param_value("token"), token_);
  }
  if (!open && !carries) return refuse("missing token");
  // Checked only after the token passes; any POST whose Content-Type does not start with
  // application/json is refused, whatever the route.
  if (req.method == "POST" && !base::StartsWith(req.get_header_value("Content-Type"), "application/json")) {
    return refuse("json only");
  }
  return true;
}

// Anything under /view/ goes to view, then exact route matches; every other path falls to home,
// which serves only "/" and gives 404 for the rest.
void Server::handle(const httplib::Request& req, httplib::Response& res) {
  if (base::StartsWith(req.path, "/view/")) return view(req, res);
  auto it = routes_.find(req.path);
  if (it != routes_.end()) return it->second(req, res);
  home(req, res);
}

void Server::home(const httplib::Request& req, httplib::Response& res) const {
  if (req.path != "/") return writeText(res, 404, "404 page not found");
  std::string page = kPage;
  // sizeof kTokenMark - 1 is the marker's length without its terminating zero, so only the marker
  // itself is replaced.
  if (size_t at = page.find(kTokenMark); at != std::string::npos) page.replace(at, sizeof kTokenMark - 1, token_);
  // The address the console opens carries the token once; from then on the cookie does, for
  // the page's event streams and report views.
  if (req.method == "GET" && SameToken(req.get_param_value("token"), token_)) {
    // HttpOnly hides the cookie from page scripts, SameSite=Strict keeps it off requests started
    // by other sites, and Path=/ sends it to every route.
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
  }
  res.status = 200;
  res.set_content(page, "text/html; charset=utf-8");
}

void Server::state(const httplib::Request&, httplib::Response& res) const {
  writeJSON(res, 200, json::Object{{"memoryDir", memory_dir_}, {"systems", SystemsJSON(memory_dir_)}});
}

void Server::view(const httplib::Request& req, httplib::Response& res) {
  // The text after "/view/" is the id; a malformed one becomes 0 and is looked up like any other.
  const int64_t id = ParseID(std::string_view(req.path).substr(6));
  std::string path;
  {
    // views_ is shared with other request threads, so only the path is copied under the lock, and
    // the file is read after the lock is released.
    base::MutexLock lock(&mu_);
    auto it = views_.find(id);
    if (it != views_.end()) path = it->second;
  }
  base::Result<std::string> page = path.empty() ? base::Result<std::string>(base::Error("no view"))
                                                : base::ReadFileMax(path, kMaxViewBytes);
  // An unknown id and an unreadable or oversized file end in the same 404.
  if (!page.ok()) return writeText(res, 404, "404 page not found");
  res.status = 200;
  res.set_content(std::move(*page), "text/html; charset=utf-8");
}

void Server::quit(const httplib::Request& req, httplib::Response& res) {
  // Only POST quits, so a plain link, which is a GET, cannot end the console.
  if (req.method != "POST") return writeText(res, 405, "POST");
  writeJSON(res, 200, json::Object{{"status", "bye"}});
  {
    base::MutexLock lock(&mu_);
    // Counted before the thread starts, so the destructor cannot finish while the delayed quit
    // still uses this object.
    ++running_;
  }
  // After kQuitDelay this removes the files only if they still name this console, then calls
  // quit_; with the default quit_, the lines after that call never run.
  auto later = [this] {
    std::this_thread::sleep_for(kQuitDelay);
    removeOwnFiles();
    if (quit_) quit_();
    base::MutexLock lock(&mu_);
    --running_;
    idle_.SignalAll();
  };
  try {
    // Detached so that the handler returns at once and the bye answer is sent while the thread
    // sleeps.
    std::thread(later).detach();
  } catch (const std::system_error&) {
    later();  // no thread to be had: end here, the answer already made
  }
}

// Each file is removed only while it still holds this console's own values, so a file already
// rewritten with another console's values is left in place.
void Server::removeOwnFiles() const {
  const std::string url = TokenURL(addr_, token_);
  if (Holds(portFile(memory_dir_), addr_)) (void)base::Env::Default().RemoveFile(portFile(memory_dir_));
  if (Holds(tokenFile(memory_dir_), url)) (void)base::Env::Default().RemoveFile(tokenFile(memory_dir_));
}

base::Status Serve(BuildFunc build, OpenFunc open) {
  const std::string dir = memory::Dir();
  // An answering console wins: its page is opened, with its token when ui.token matches it, and no
  // second listener is started.
  if (std::string running = runningURL(dir); !running.empty()) {
    std::printf("كورفو يعمل أصلًا — فُتحت الواجهة الموجودة. korvo is already running; opened its UI.\n");
    std::fflush(stdout);
    if (open) open(OpenTarget(dir, running));
    return base::Status::Ok();
  }
  KORVO_ASSIGN_OR_RETURN(std::string token, newToken());
  auto server = std::make_unique<Server>(std::move(build), token, dir);
  // The listener's callbacks hold this raw pointer; both owners are released at the end, so those
  // callbacks never reach a freed Server.
  Server* s = server.get();
  auto listener = std::make_unique<internal::Listener>(
      internal::Limits{}, [s](const httplib::Request& req, httplib::Response& res) { return s->guard(req, res); },
      [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); });
  KORVO_ASSIGN_OR_RETURN(int port, listener->Bind());
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  const std::string url = TokenURL(addr, token);
  // guard and removeOwnFiles compare against this address, so it is set before the files announce
  // the console.
  server->setAddress(addr);

  // Without these files a second start cannot find this console and starts its own.
  (void)memory::MakeDir(dir);
  (void)base::WriteFileAtomic(Server::portFile(dir), addr, 0644);
  (void)base::WriteFileAtomic(Server::tokenFile(dir), url, 0600);

  std::printf("كورفو يعمل الآن — الواجهة فُتحت في المتصفح.\n");
  std::printf("korvo is running — UI opened in your browser.\n  %s\n", url.c_str());
  std::fflush(stdout);
  // open may be empty, in which case the address is only printed.
  if (open) open(url);

  // Blocks while serving; its status becomes Serve's result.
  base::Status served = listener->Serve();
  // Connections and jobs may still run on their threads; both stay alive until the process
  // ends, which follows at once.
  (void)listener.release();
  (void)server.release();
  return served;
}

}  // namespace korvo::ui
