#include "rt/rt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

TEST(Runtime, BlockingRunsOnThePoolAndResumesOnMain) {
  rt::Runtime runtime;
  auto main_thread = std::this_thread::get_id();
  std::thread::id worker, resumed;
  int result = rt::block_on(runtime, [&]() -> rt::Task<int> {
    int v = co_await rt::blocking([&] {
      worker = std::this_thread::get_id();
      return 41;
    });
    resumed = std::this_thread::get_id();
    co_return v + 1;
  }());
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, main_thread);
  EXPECT_EQ(resumed, main_thread);
}

TEST(Runtime, BlockingVoidAndExceptionsReachTheCaller) {
  rt::Runtime runtime;
  bool ran = false;
  rt::block_on(runtime, [&]() -> rt::Task<void> { co_await rt::blocking([&] { ran = true; }); }());
  EXPECT_TRUE(ran);
  EXPECT_THROW(rt::block_on(runtime,
                            []() -> rt::Task<int> {
                              co_return co_await rt::blocking([]() -> int { throw std::runtime_error("boom"); });
                            }()),
               std::runtime_error);
}

TEST(Runtime, CancelledTaskStopsAtItsNextSuspension) {
  rt::Runtime runtime;
  int steps = 0;
  // State goes in as a parameter: a lambda's captures die before the task runs.
  auto handle = rt::spawn(runtime.main(), [](int* n) -> rt::Task<void> {
    for (;;) {
      ++*n;
      co_await rt::sleep(1ms);
    }
  }(&steps));
  runtime.run_for(20ms);
  handle.cancel();
  int seen = steps;
  runtime.run_until_idle();  // returns: the task is gone, so nothing is left to run
  EXPECT_GT(seen, 0);
  EXPECT_LE(steps, seen + 1);
}

TEST(Runtime, RunUntilIdleWaitsForTimersAndPostsFromOtherThreads) {
  rt::Runtime runtime;
  std::vector<int> order;
  rt::spawn(runtime.main(), [](std::vector<int>* out) -> rt::Task<void> {
    co_await rt::sleep(5ms);
    out->push_back(2);
  }(&order));
  std::thread([&] { runtime.post([&] { order.push_back(1); }); }).join();
  runtime.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, BlockingDestroysWhatTheFunctionCapturesOnce) {
  rt::Runtime runtime;
  auto counter = std::make_shared<int>(0);
  std::weak_ptr<int> watch = counter;
  auto len = rt::block_on(runtime, [](std::shared_ptr<int> held) -> rt::Task<std::size_t> {
    auto work = [held, text = std::string(100, 'x')] { return text.size() + static_cast<std::size_t>(*held); };
    co_return co_await rt::blocking(std::move(work));
  }(std::move(counter)));
  EXPECT_EQ(len, 100u);
  EXPECT_TRUE(watch.expired());
}

TEST(Runtime, CancellingDuringBlockingWorkLetsItFinishAndDropsTheResult) {
  rt::Runtime runtime;
  std::atomic<bool> started{false}, finished{false}, resumed{false};
  auto handle =
      rt::spawn(runtime.main(),
                [](std::atomic<bool>* begun, std::atomic<bool>* done, std::atomic<bool>* after) -> rt::Task<void> {
                  auto work = [begun, done] {
                    *begun = true;
                    std::this_thread::sleep_for(30ms);
                    *done = true;
                    return 1;
                  };
                  co_await rt::blocking(std::move(work));
                  *after = true;
                }(&started, &finished, &resumed));
  // Cancel only once the work is on the pool, however slowly a loaded machine gets there.
  while (!started) runtime.run_for(1ms);
  handle.cancel();
  runtime.run_until_idle();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(resumed);
}

TEST(Runtime, ATaskEndingBeforeItsCancellationArrivesLeavesNothingDangling) {
  {
    rt::Runtime runtime;
    // co_spawn hands a cancellation from outside the loop to its task by a function it
    // posts to the task's executor, which points into the handle's signal. A handler on
    // the slot of a signal the test watches posts one that looks whether the signal is
    // still there when it runs.
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    std::weak_ptr<boost::asio::cancellation_signal> watch = signal;
    std::optional<bool> there_when_handed_over;
    signal->slot().assign([&](boost::asio::cancellation_type) {
      boost::asio::post(runtime.main(), [&] { there_when_handed_over = !watch.expired(); });
    });
    auto handle = rt::TaskHandle(std::move(signal), runtime.main());
    handle.cancel();
    handle = rt::TaskHandle();  // nothing else holds the signal: its task has ended
    runtime.run_until_idle();
    EXPECT_EQ(there_when_handed_over, std::optional(true));
    EXPECT_TRUE(watch.expired()) << "the signal goes once the hand-over has run";
  }

  // The same with a real task and co_spawn's own hand-over, where the sanitizer
  // preset sees a signal used after it was freed.
  rt::Runtime runtime;
  std::atomic<bool> done{false};
  auto handle = rt::spawn(runtime.main(), [](std::atomic<bool>* finished) -> rt::Task<void> {
    auto work = [finished] {
      *finished = true;
      return 1;
    };
    co_await rt::blocking(std::move(work));
  }(&done));
  // The task waits for its blocking work; the work ends and queues the task's resumption.
  runtime.io().poll();
  while (!done) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  // Cancelled from outside the loop, and the handle dropped at once (as a closing view does):
  // the task resumes and ends before the cancellation is handed to it.
  handle.cancel();
  handle = rt::TaskHandle();
  runtime.run_until_idle();
}
