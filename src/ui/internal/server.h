// The console's state and handlers: the guard every request passes, the route table, the job
// and view table with the event stream, the scan and re-analysis jobs with the last-scan
// context the chat answers from, and the notification settings. One Server per process.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "brain/brain.h"
#include "callgraph/callgraph.h"
#include "chat/chat.h"
#include "ui/ui.h"

namespace korvo::index {
struct Index;  // the semantic index of a scan, built with the chat's embedding model
}  // namespace korvo::index

namespace korvo::ui {

// One item of a job's list, and the JSON object of one stream message.
struct Event {
  std::string type;                       // "log", "error" or "done" for jobs; the chat adds its own
  std::string text;                       // the log line or the error; left out when empty
  std::optional<base::json::Value> data;  // the result of "done"; left out when absent
};

// EncodeEvent gives the event as one line of JSON: "type", then "text" and "data" when set.
std::string EncodeEvent(const Event& e);

// A background job: an append-only list of events, read by any number of streams. Its lock
// is innermost: nothing else is taken while it is held.
class Job {
 public:
  // add appends an event; a "done" or "error" event also marks the job done.
  void add(std::string type, std::string text = "", std::optional<base::json::Value> data = std::nullopt);
  // log adds a "log" event of line without its trailing line feeds (the shape of scan::LogFn).
  void log(const std::string& line);

  struct Batch {
    std::vector<Event> events;  // the events from the asked index on; none past the end
    bool done = false;          // whether the job was done when they were copied
  };
  // snapshot copies the events from index from on, and done, at one moment.
  Batch snapshot(size_t from) const;

 private:
  mutable base::Mutex mu_;  // guards events_ and done_
  std::vector<Event> events_ GUARDED_BY(mu_);
  bool done_ GUARDED_BY(mu_) = false;
};

// TurnLock is held by one holder at a time, in turns: a turn is drawn first (in the order of
// the requests), and Lock waits until every earlier turn has been held and released or
// forfeited. Its own small lock is innermost.
class CAPABILITY("mutex") TurnLock {
 public:
  uint64_t Draw();
  // Lock blocks until turn comes, then holds the lock.
  void Lock(uint64_t turn) ACQUIRE();
  void Unlock() RELEASE();
  // Forfeit gives up a drawn turn that will never be taken (its job could not start).
  void Forfeit(uint64_t turn);

 private:
  void Advance() REQUIRES(mu_);
  base::Mutex mu_;
  base::CondVar turned_;
  uint64_t drawn_ GUARDED_BY(mu_) = 0;
  uint64_t serving_ GUARDED_BY(mu_) = 0;
  std::set<uint64_t> forfeited_ GUARDED_BY(mu_);
};

// TurnHold holds a TurnLock for the given turn until the end of its scope.
class SCOPED_CAPABILITY TurnHold {
 public:
  TurnHold(TurnLock* lock, uint64_t turn) ACQUIRE(lock) : lock_(lock) { lock_->Lock(turn); }
  ~TurnHold() RELEASE() { lock_->Unlock(); }
  TurnHold(const TurnHold&) = delete;
  TurnHold& operator=(const TurnHold&) = delete;

 private:
  TurnLock* lock_;
};

// The last console scan, the chat's subject: replaced whole by each scan job, read and filled
// in by the chat. The report and graph are never changed once stored, so a reader may keep
// the pointers and read them after letting the lock go.
struct LastScan {
  std::shared_ptr<const reportgen::Report> rep;    // report of the last console scan
  std::string dir;                                 // its directory, as the scan request gave it
  std::shared_ptr<const index::Index> idx;         // its semantic index, once built
  std::shared_ptr<const callgraph::Graph> graph;   // its call graph, once built
  std::string base;                                // the evidence text cached by the chat
  int fid = 0;                                     // numbered findings in base, for citations
  std::vector<chat::Source> cited;                 // sources cited by the last chat answer
};

// Lock order of Server: scan_mu_ → mu_ and scan_mu_ → last_mu_. No code takes scan_mu_ while
// it holds another lock; mu_ and last_mu_ are never held together; the chat's model lock
// (brain_mu_) is taken alone. A Job's own lock (and TurnLock's) is innermost: held only for
// an append or a copy, never while taking another (a job adds events holding scan_mu_).
class Server {
 public:
  using Handler = std::function<void(const httplib::Request& req, httplib::Response& res)>;

  // A server for memory_dir with this run's token; the caller sets the address before it
  // serves. Makes no files and starts nothing.
  Server(BuildFunc build, std::string token, std::string memory_dir);
  // Waits for the jobs still running (the console itself ends by quit, never here).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // setAddress gives the listener's address ("127.0.0.1:PORT"); call once, before serving.
  void setAddress(std::string addr) { addr_ = std::move(addr); }
  const std::string& address() const { return addr_; }
  // setQuit replaces what a quit request does once it has answered and removed the files
  // (the process end, by default).
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }

  using Clock = std::chrono::steady_clock;
  // How getBrain finds the local model and tells the time; tests replace them.
  struct BrainProbe {
    std::function<std::optional<brain::Brain>()> detect;  // default: brain::Detect()
    std::function<Clock::time_point()> now;               // default: Clock::now
  };
  // setBrainProbe replaces the probe; call before serving.
  void setBrainProbe(BrainProbe probe) { probe_ = std::move(probe); }

  // getBrain gives the model a chat question goes to: a cloud model when brain.json selects
  // one with a key (read anew at every call, never cached), else the local runtime's model,
  // detected at most once per 30 seconds under brain_mu_ (up to 1.5 s; concurrent callers
  // wait for that one detection); nullptr when neither is there. Never call it holding
  // last_mu_.
  std::shared_ptr<const brain::Chatter> getBrain() EXCLUDES(brain_mu_, last_mu_);

  // guard lets a request in (true), or fills res with its refusal: 403 "forbidden host",
  // "forbidden origin", "missing token" (every request but GET /api/ping needs the token in
  // the header, the cookie, or for GET / the query) or "json only" (a POST not of JSON).
  bool guard(const httplib::Request& req, httplib::Response& res) const;
  // handle answers a request that passed the guard by the route table.
  void handle(const httplib::Request& req, httplib::Response& res);

  // newJob stores a new empty job under the next id.
  std::pair<int64_t, std::shared_ptr<Job>> newJob() EXCLUDES(mu_);
  // addView registers a report file for the viewer under the next id and keeps the 60 newest.
  int64_t addView(std::string path) EXCLUDES(mu_);

  // The files of the memory directory that tell a second start where this console is.
  static std::string portFile(const std::string& memory_dir);   // ui.port: the address
  static std::string tokenFile(const std::string& memory_dir);  // ui.token: the address with the token

 private:
  void registerRoutes();
  // route adds path to the table (exact match); later issues' routes join the same way.
  void route(std::string path, Handler handler);

  void home(const httplib::Request& req, httplib::Response& res) const;
  void state(const httplib::Request& req, httplib::Response& res) const;
  void view(const httplib::Request& req, httplib::Response& res) EXCLUDES(mu_);
  void quit(const httplib::Request& req, httplib::Response& res);
  void events(const httplib::Request& req, httplib::Response& res) EXCLUDES(mu_);
  void scan(const httplib::Request& req, httplib::Response& res);
  void runAll(const httplib::Request& req, httplib::Response& res);
  void notifyCfg(const httplib::Request& req, httplib::Response& res) const;
  void notifyTest(const httplib::Request& req, httplib::Response& res) const;
  void brainStatus(const httplib::Request& req, httplib::Response& res) EXCLUDES(brain_mu_, last_mu_);
  void brainConfig(const httplib::Request& req, httplib::Response& res) const;
  void chat(const httplib::Request& req, httplib::Response& res) EXCLUDES(brain_mu_, last_mu_);

  // What a chat answer works from, copied at one moment under last_mu_.
  struct ChatContext {
    std::shared_ptr<const reportgen::Report> rep;
    std::string dir;
    std::shared_ptr<const index::Index> idx;
    std::shared_ptr<const callgraph::Graph> graph;
    chat::Evidence evidence;  // the base evidence of rep (the no-scan instruction without one)
  };
  // chatContext copies the last scan and gives its base evidence, built and cached in
  // last_.base and last_.fid on first use after a scan; holds last_mu_ meanwhile (the digest
  // is made under it).
  ChatContext chatContext() EXCLUDES(last_mu_);
  // answer runs one question of kind through model, handing each event to emit in order.
  // Blocks while the model streams, never holding a lock.
  void answer(const std::string& question, const std::vector<brain::Msg>& history, const brain::Chatter& model,
              const std::function<void(const std::string& event)>& emit) EXCLUDES(last_mu_);

  // stream writes job id's events to sink until it is done and all delivered (then forgets
  // the job) or the client goes; the provider of an event stream.
  bool stream(Job& job, int64_t id, httplib::DataSink& sink) EXCLUDES(mu_);
  // startJob draws the job's turn of scan_mu_ and runs work with it on a background thread of
  // its own (counted for the destructor); a job that cannot start gets an error event.
  void startJob(Job& job, std::function<void(uint64_t turn)> work) EXCLUDES(mu_);
  // The jobs hold scan_mu_ in their turn for their whole run.
  void runScanJob(Job& job, uint64_t turn, const std::string& path, bool audit, const std::string& excludes,
                  bool watch) EXCLUDES(scan_mu_, mu_, last_mu_);
  void runAllJob(Job& job, uint64_t turn, bool audit) EXCLUDES(scan_mu_, mu_, last_mu_);
  // removeOwnFiles deletes ui.port and ui.token while they still name this console.
  void removeOwnFiles() const;

  const BuildFunc build_;
  const std::string token_;
  const std::string memory_dir_;
  std::string addr_;                        // set before serving, then only read
  std::map<std::string, Handler> routes_;   // set before serving, then only read
  std::function<void()> quit_;

  // Held for the whole of a scan or re-analysis job, so they run one at a time and in the
  // order they were asked for; the walk's process-wide exclude set is changed only under it.
  TurnLock scan_mu_;

  base::Mutex mu_ ACQUIRED_AFTER(scan_mu_);  // guards jobs_, views_, next_id_ and running_
  base::CondVar idle_;                       // signalled when running_ falls
  std::map<int64_t, std::shared_ptr<Job>> jobs_ GUARDED_BY(mu_);  // running and undelivered jobs
  std::map<int64_t, std::string> views_ GUARDED_BY(mu_);          // report files by view id
  int64_t next_id_ GUARDED_BY(mu_) = 0;  // the last id handed out; jobs and views share it
  int running_ GUARDED_BY(mu_) = 0;      // job threads not yet finished

  base::Mutex last_mu_ ACQUIRED_AFTER(scan_mu_);  // guards last_
  LastScan last_ GUARDED_BY(last_mu_);

  BrainProbe probe_;                                          // set before serving, then only read
  base::Mutex brain_mu_;                                      // guards brain_ref_ and brain_at_
  std::shared_ptr<const brain::Brain> brain_ref_ GUARDED_BY(brain_mu_);  // the detected local model
  std::optional<Clock::time_point> brain_at_ GUARDED_BY(brain_mu_);      // when it was detected
};

// writeJSON answers value as JSON followed by a line end, "application/json; charset=utf-8".
void writeJSON(httplib::Response& res, int status, const base::json::Value& value);
// writeText answers message followed by a line end, "text/plain; charset=utf-8".
void writeText(httplib::Response& res, int status, std::string_view message);

// newToken gives 32 lowercase hexadecimal characters from 16 bytes of the system's random
// source; an error when that source fails (a guessable token is never made instead).
base::Result<std::string> newToken(base::Env& env = base::Env::Default());
// exeDir gives the folder of the program file, or empty text when it cannot be found.
std::string exeDir();
// runningURL gives "http://" and the address of a console that answers the ping at the
// address ui.port names (700 ms at most), or empty text. Touches the loopback network.
std::string runningURL(const std::string& memory_dir);
// ParseID reads a job or view id written in decimal digits; anything else gives 0, which no
// job or view has.
int64_t ParseID(std::string_view s);
// SameToken compares a given token with the real one in time that does not depend on where
// they differ.
bool SameToken(std::string_view given, std::string_view token);

// The console page at "/": its first "__KORVO_TOKEN__" is replaced by the token.
extern const char kPage[];

}  // namespace korvo::ui
