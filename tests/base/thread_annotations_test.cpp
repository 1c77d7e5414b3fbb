#include "base/thread_annotations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace korvo::base {
namespace {

// A queue with one lock, written the way annotated code is.
class Queue {
 public:
  void Push(int v) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    items_.push_back(v);
    ready_.Signal();
  }
  int Pop() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    while (items_.empty()) ready_.Wait(&mu_);
    int v = items_.front();
    items_.erase(items_.begin());
    return v;
  }

 private:
  Mutex mu_;
  CondVar ready_;
  std::vector<int> items_ GUARDED_BY(mu_);
};

// Values pass between threads in order through the annotated lock and condition variable.
TEST(ThreadAnnotations, LockAndWaitAcrossThreads) {
  Queue q;
  long sum = 0;
  std::thread consumer([&] {
    for (int i = 0; i < 1000; ++i) sum += q.Pop();
  });
  for (int i = 1; i <= 1000; ++i) q.Push(i);
  consumer.join();
  EXPECT_EQ(sum, 500500);
}

TEST(ThreadAnnotations, WaitUntilGivesFalseAtTheDeadline) {
  Mutex mu;
  CondVar cv;
  MutexLock lock(&mu);
  EXPECT_FALSE(cv.WaitUntil(&mu, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace korvo::base
