// Objects that each thread has to itself while it runs, but that outlive it: compiled pattern
// sets, whose matching state threads must not share, and which are too dear to make again for
// every scan's new threads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace korvo::base {

// PerThread<T> gives each thread its own T. A thread's first Get takes a T from a process-wide
// pool, or makes one (T's default constructor) when the pool is empty; the T goes back to the
// pool when the thread ends, for the next thread that asks. So a process makes at most as many
// T as threads ever used them at the same time, however many threads come and go.
template <class T>
class PerThread {
 public:
  // Get gives the calling thread's T, valid until the thread ends. Thread-safe; the first call
  // on a thread may wait briefly on the pool's lock, and makes a T when none is free.
  static T& Get() {
    thread_local Lease lease;
    return *lease.t;
  }

  // Made gives how many T this process has made so far. Thread-safe.
  static size_t Made() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    return p.made;
  }

 private:
  struct Pool {
    std::mutex mu;
    std::vector<std::unique_ptr<T>> free;  // guarded by mu
    size_t made = 0;                       // guarded by mu
  };
  // Never destroyed: a thread may end (and hand its T back) after static destruction began.
  static Pool& pool() {
    static Pool* p = new Pool;
    return *p;
  }

  struct Lease {
    Lease() {
      Pool& p = pool();
      {
        std::lock_guard<std::mutex> lock(p.mu);
        if (!p.free.empty()) {
          t = std::move(p.free.back());
          p.free.pop_back();
          return;
        }
      }
      t = std::make_unique<T>();  // outside the lock: making one may be slow
      std::lock_guard<std::mutex> lock(p.mu);
      ++p.made;
    }
    ~Lease() {
      Pool& p = pool();
      std::lock_guard<std::mutex> lock(p.mu);
      p.free.push_back(std::move(t));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::unique_ptr<T> t;
  };
};

}  // namespace korvo::base
