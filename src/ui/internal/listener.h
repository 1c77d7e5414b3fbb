// The HTTP listener under the console: cpp-httplib on 127.0.0.1, each connection on a thread of
// its own up to a cap, one request per connection, a time limit on reading a whole request and
// a bound on its size, and streamed answers that notice a client that has gone away.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.h"

namespace korvo::ui::internal {

struct Limits {
  // Connections served at once; one more is answered 503 "busy" and closed. Event streams hold
  // theirs for their whole life, so the cap is far above what one page opens.
  size_t max_connections = 256;
  // Reading one request, from the connection's start to the last byte of its body; a client
  // that sends slower than that (or nothing) is cut off.
  std::chrono::milliseconds read_limit{10000};
  // One write making progress; a client that stops reading is cut off.
  std::chrono::milliseconds write_limit{10000};
  // Request body bytes; a larger body is answered 413 without being kept. The request line
  // and headers have 64 KiB of their own.
  size_t max_body = size_t{2} << 20;
};

class Listener {
 public:
  // Guard sees every request once its headers are read, before the body; false refuses it
  // with the answer it put into res.
  using Guard = std::function<bool(const httplib::Request& req, httplib::Response& res)>;
  // Handler answers a request that passed the guard, its body read. A streamed answer
  // (chunked content provider) is written piece by piece as the handler's provider writes;
  // the provider's sink stops being writable once the client has gone.
  using Handler = std::function<void(const httplib::Request& req, httplib::Response& res)>;

  Listener(Limits limits, Guard guard, Handler handler);
  ~Listener();  // Stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Bind opens a listening socket on 127.0.0.1 with a port the system picks and gives the
  // port; an error when no socket could be opened.
  base::Result<int> Bind();
  // Serve accepts and serves connections on their own threads until Stop. Blocks. An error
  // when it was not bound.
  base::Status Serve();
  // Stop ends the accept loop, cuts every open connection (streams end at their next write or
  // wait) and waits for the connection threads. Safe from any thread but a connection's.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Delivered tells, on the thread serving a connection (inside a handler or a streamed answer's
// provider), whether everything written so far reached the client's side: acknowledged by a
// connection still open there. False when the client refused it (it had closed), the
// connection failed, or wait ran out first. Blocks up to wait.
bool Delivered(std::chrono::milliseconds wait);

}  // namespace korvo::ui::internal
