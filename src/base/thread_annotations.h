// Lock annotations that clang's thread-safety analysis checks (-Wthread-safety), and a mutex,
// lock guard and condition variable that carry them (the standard library's are not
// annotated). Other compilers see plain code. Write GUARDED_BY(mu_) beside each field a lock
// guards, REQUIRES(mu_) on functions that expect it held, and the lock order once per class.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KORVO_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define KORVO_THREAD_ANNOTATION_(x)
#endif

#define CAPABILITY(x) KORVO_THREAD_ANNOTATION_(capability(x))
#define SCOPED_CAPABILITY KORVO_THREAD_ANNOTATION_(scoped_lockable)
#define GUARDED_BY(x) KORVO_THREAD_ANNOTATION_(guarded_by(x))
#define PT_GUARDED_BY(x) KORVO_THREAD_ANNOTATION_(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KORVO_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KORVO_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KORVO_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KORVO_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVO_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KORVO_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVO_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KORVO_THREAD_ANNOTATION_(assert_capability(x))
#define RETURN_CAPABILITY(x) KORVO_THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KORVO_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace korvo::base {

// Mutex is std::mutex with annotations. Not recursive.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// MutexLock holds mu from construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* mu_;
};

// CondVar waits on a Mutex the caller holds; it is released while waiting and held again on
// return. Wake-ups can be spurious: wait in a loop over the condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex* mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // WaitUntil gives false once deadline has passed.
  bool WaitUntil(Mutex* mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    bool in_time = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return in_time;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace korvo::base
