// A sanitizer-only measure for the HTTP server library. It comes as a shared library built
// without the race detector: the first use of its function-local statics, on a worker thread, is
// invisible to the detector, which then reports the next worker that reads them as racing. In a
// build with the race detector, WarmServerLibrary runs one throw-away server on 127.0.0.1 through
// the usual kinds of exchange and joins its threads, so those statics exist before any real
// server thread does. In every other build it does nothing.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace korvo::base {

// Once per process; blocks for a few milliseconds the first time, in a race-detector build only.
inline void WarmServerLibrary() {
#if defined(__SANITIZE_THREAD__)
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server srv;
    srv.Get("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    srv.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(2, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("ok", 2);
        return true;
      });
    });
    srv.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("ok", 2);
        sink.done();
        return true;
      });
    });
    srv.Post("/body", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
      read([](const char*, size_t) { return true; });
      res.set_content("ok", "text/plain");
    });
    int port = srv.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;
    std::thread t([&srv] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      httplib::Client cli("127.0.0.1", port);
      for (const char* path : {"/plain", "/sized", "/chunked", "/missing"}) cli.Get(path);
      cli.Post("/body", std::string(100, 'x'), "application/json");
    }
    srv.stop();
    t.join();
  });
#endif
}


}  // namespace korvo::base
