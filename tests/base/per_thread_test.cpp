// Each thread has its own object while it runs; threads that come after it reuse it.
#include "base/per_thread.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>
#include <vector>

namespace korvo::base {
namespace {

template <int kTag>
struct Probe {
  int uses = 0;
};

TEST(PerThread, ThreadsOneAfterAnotherShareOneObject) {
  using P = PerThread<Probe<1>>;
  for (int i = 0; i < 20; ++i) {
    std::thread([] {
      Probe<1>& a = P::Get();
      EXPECT_EQ(&a, &P::Get());  // the same for the whole thread
      ++a.uses;
    }).join();
  }
  EXPECT_EQ(P::Made(), 1u);
  std::thread([] { EXPECT_EQ(P::Get().uses, 20); }).join();
}

TEST(PerThread, ThreadsAtTheSameTimeEachHaveTheirOwn) {
  using P = PerThread<Probe<2>>;
  constexpr int kThreads = 4;
  for (int round = 0; round < 5; ++round) {
    std::barrier all(kThreads);
    std::vector<const Probe<2>*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        seen[static_cast<size_t>(i)] = &P::Get();
        all.arrive_and_wait();  // every thread holds its object at once
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::set<const Probe<2>*>(seen.begin(), seen.end()).size(), size_t{kThreads}) << "round " << round;
  }
  EXPECT_EQ(P::Made(), size_t{kThreads});  // later rounds made none
}

}  // namespace
}  // namespace korvo::base
