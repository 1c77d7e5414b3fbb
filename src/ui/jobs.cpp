#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "ui/internal/listener.h"
#include "ui/internal/server.h"

namespace korvo::ui {

namespace json = base::json;

namespace {

// The report viewer keeps this many of the newest reports.
constexpr size_t kMaxViews = 60;
// An unfinished job's stream looks for new events this often, and watches its client meanwhile.
constexpr std::chrono::milliseconds kPoll{250};
constexpr int kPollSlices = 5;
// How long the end of a stream waits for the client's side to take the last events.
constexpr std::chrono::milliseconds kDelivery{2000};

}  // namespace

std::string EncodeEvent(const Event& e) {
  json::Object o{{"type", e.type}};
  if (!e.text.empty()) o.emplace_back("text", e.text);
  if (e.data) o.emplace_back("data", *e.data);
  return json::Encode(o);
}

void Job::add(std::string type, std::string text, std::optional<json::Value> data) {
  base::MutexLock lock(&mu_);
  if (type == "done" || type == "error") done_ = true;
  events_.push_back(Event{std::move(type), std::move(text), std::move(data)});
}

void Job::log(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == '\n') --end;
  add("log", line.substr(0, end));
}

Job::Batch Job::snapshot(size_t from) const {
  base::MutexLock lock(&mu_);
  Batch b;
  if (from < events_.size()) b.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
  b.done = done_;
  return b;
}

std::pair<int64_t, std::shared_ptr<Job>> Server::newJob() {
  auto job = std::make_shared<Job>();
  base::MutexLock lock(&mu_);
  const int64_t id = ++next_id_;
  jobs_[id] = job;
  return {id, job};
}

int64_t Server::addView(std::string path) {
  base::MutexLock lock(&mu_);
  const int64_t id = ++next_id_;
  views_[id] = std::move(path);
  while (views_.size() > kMaxViews) views_.erase(views_.begin());
  return id;
}

uint64_t TurnLock::Draw() {
  base::MutexLock lock(&mu_);
  return drawn_++;
}

void TurnLock::Lock(uint64_t turn) {
  base::MutexLock lock(&mu_);
  while (serving_ != turn) turned_.Wait(&mu_);
}

void TurnLock::Unlock() {
  base::MutexLock lock(&mu_);
  Advance();
}

void TurnLock::Forfeit(uint64_t turn) {
  base::MutexLock lock(&mu_);
  if (turn == serving_) {
    Advance();
  } else {
    forfeited_.insert(turn);
  }
}

void TurnLock::Advance() {
  ++serving_;
  while (forfeited_.erase(serving_) > 0) ++serving_;
  turned_.SignalAll();
}

void Server::startJob(Job& job, std::function<void(uint64_t turn)> work) {
  const uint64_t turn = scan_mu_.Draw();
  {
    base::MutexLock lock(&mu_);
    ++running_;
  }
  auto run = [this, turn, work = std::move(work)] {
    work(turn);
    base::MutexLock lock(&mu_);
    --running_;
    idle_.SignalAll();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& e) {
    scan_mu_.Forfeit(turn);
    job.add("error", std::string("could not start the job: ") + e.what());
    base::MutexLock lock(&mu_);
    --running_;
    idle_.SignalAll();
  }
}

void Server::events(const httplib::Request& req, httplib::Response& res) {
  const int64_t id = ParseID(req.get_param_value("id"));
  std::shared_ptr<Job> job;
  {
    base::MutexLock lock(&mu_);
    auto it = jobs_.find(id);
    if (it != jobs_.end()) job = it->second;
  }
  if (!job) return writeText(res, 404, "404 page not found");
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [this, job, id](size_t, httplib::DataSink& sink) {
    return stream(*job, id, sink);
  });
}

bool Server::stream(Job& job, int64_t id, httplib::DataSink& sink) {
  size_t sent = 0;
  for (;;) {
    Job::Batch batch = job.snapshot(sent);
    if (!batch.events.empty()) {
      std::string out;
      for (const Event& e : batch.events) out += "data: " + EncodeEvent(e) + "\n\n";
      // A client already gone, or a failed write, leaves the job for a new stream, which
      // replays it from the start.
      if (!sink.is_writable() || !sink.write(out.data(), out.size())) return false;
      sent += batch.events.size();
    }
    if (batch.done) {
      if (!batch.events.empty() && !job.snapshot(sent).events.empty()) continue;
      // Only once every event has reached the client is the job forgotten; a client that
      // went away at the very end can come back for the result.
      if (!internal::Delivered(kDelivery)) return false;
      {
        base::MutexLock lock(&mu_);
        auto it = jobs_.find(id);
        if (it != jobs_.end() && it->second.get() == &job) jobs_.erase(it);
      }
      sink.done();
      return true;
    }
    for (int i = 0; i < kPollSlices; ++i) {
      std::this_thread::sleep_for(kPoll / kPollSlices);
      if (!sink.is_writable()) return false;
    }
  }
}

}  // namespace korvo::ui
