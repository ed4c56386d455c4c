/*
 * Exercises signals, memos, effects, scopes and scope tasks directly, with no page or renderer.
 * Most tests enter a RootScope so that the effects and memos they make have an owner, write a
 * signal, then call `flush()` to run what the write queued and compare a log or run counter. The
 * tests with tasks drive an rt::Runtime instead. Queued work and reported errors are shared by the
 * whole process, so the fixture drains both after each test.
 */
#include "ui/reactive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/component.hpp"

namespace ui {
namespace {

// Plain reactive code outside a window: writes queue work, `flush()` runs it.
class Reactive : public ::testing::Test {
 protected:
  // The flush comes first because work run here can still report errors; taking them afterwards
  // keeps them out of the next test's `take_errors()`.
  void TearDown() override {
    flush();
    internal::take_errors();
  }
};

TEST_F(Reactive, EffectsRunAfterFlushAndAgainWhenWhatTheyReadChanges) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> a(1);
  Signal<int> b(10);
  std::vector<int> seen;
  // Only `a` can queue this effect again, but a run still picks up the current `b`: first 1 + 10 =
  // 11, later 3 + 20 = 23.
  effect([&seen, a, b] { seen.push_back(a.get() + b.peek()); });
  EXPECT_TRUE(seen.empty()) << "effects wait for the flush";
  flush();
  EXPECT_EQ(seen, (std::vector<int>{11}));
  b.set(20);  // peeked, not read: no re-run
  flush();
  EXPECT_EQ(seen, (std::vector<int>{11}));
  a.set(2);
  a.set(3);  // two writes, one run
  flush();
  EXPECT_EQ(seen, (std::vector<int>{11, 23}));
}

TEST_F(Reactive, ConditionalReadsSubscribeOnlyToWhatWasReadLastTime) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<bool> use_left(true);
  Signal<std::string> left("L"), right("R");
  int runs = 0;
  std::string last;
  effect([&, use_left, left, right] {
    ++runs;
    // Subscriptions are rebuilt on each run. The first run reads `use_left` and `left`, the second
    // `use_left` and `right`, so each branch is deaf to the signal it skipped.
    last = use_left.get() ? left.get() : right.get();
  });
  flush();
  right.set("R2");
  flush();
  EXPECT_EQ(runs, 1) << "right was not read";
  use_left.set(false);
  flush();
  EXPECT_EQ(last, "R2");
  left.set("L2");
  flush();
  EXPECT_EQ(runs, 2) << "left is no longer read";
}

TEST_F(Reactive, MemoNotifiesOnlyWhenItsResultChanges) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> n(1);
  int computed = 0, effect_runs = 0;
  Memo<bool> positive([&computed, n] {
    ++computed;
    return n.get() > 0;
  });
  // The effect subscribes to the memo, not to `n`. Going from 1 to 5 recomputes the memo, but true
  // stays true and the effect rests; -1 turns it to false and runs the effect.
  effect([&effect_runs, positive] {
    (void)positive.get();
    ++effect_runs;
  });
  flush();
  EXPECT_EQ(effect_runs, 1);
  n.set(5);  // still positive
  flush();
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(effect_runs, 1);
  n.set(-1);
  flush();
  EXPECT_EQ(effect_runs, 2);
  EXPECT_FALSE(positive.peek());
}

TEST_F(Reactive, ChainedMemosRecomputeLazilyAndOnce) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> n(2);
  int doubled_runs = 0, label_runs = 0;
  // A memo computes once when it is made, so both counts start at 1. The two writes only leave the
  // chain stale, and the single `label.get()` pulls 4 * 2 = 8 through it, computing each memo once
  // more.
  Memo<int> doubled([&doubled_runs, n] {
    ++doubled_runs;
    return n.get() * 2;
  });
  Memo<std::string> label([&label_runs, doubled] {
    ++label_runs;
    return std::to_string(doubled.get());
  });
  n.set(3);
  n.set(4);
  EXPECT_EQ(doubled_runs, 1) << "nothing is recomputed before it is read";
  EXPECT_EQ(label.get(), "8");
  EXPECT_EQ(doubled_runs, 2);
  EXPECT_EQ(label_runs, 2);
}

TEST_F(Reactive, WriteGuardNotifiesOnceWhenItEnds) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<std::vector<int>> list;
  int runs = 0;
  effect([&runs, list] {
    (void)list.get();
    ++runs;
  });
  flush();
  {
    // The guard notifies when this block destroys it. Its two pushes and the `update` below all
    // land before one flush, so `runs` goes from 1 to 2 only.
    auto w = list.write();
    w->push_back(1);
    w->push_back(2);
  }
  list.update([](auto& v) { v.push_back(3); });
  flush();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(list.peek(), (std::vector<int>{1, 2, 3}));
}

TEST_F(Reactive, SignalOfAGoneOwnerKeepsItsValueAndIgnoresWrites) {
  std::optional<Signal<int>> kept;
  {
    RootScope inner("inner");
    // The signal belongs to `inner` because it is made inside `run`; the optional lets the handle
    // outlive that scope.
    inner.run([&] { kept.emplace(7); });
  }
  EXPECT_FALSE(kept->alive());
  kept->set(8);
  kept->update([](int& v) { v = 9; });
  { *kept->write() = 10; }
  EXPECT_EQ(kept->peek(), 7);
}

TEST_F(Reactive, DisposalRunsChildrenFirstThenCleanupsInReverse) {
  std::vector<std::string> order;
  {
    RootScope scope("s");
    scope.run([&] {
      on_cleanup([&] { order.push_back("first"); });
      effect([&] { on_cleanup([&] { order.push_back("effect child"); }); });
      on_cleanup([&] { order.push_back("second"); });
    });
    // The effect body has to run once to register its cleanup; without this flush "effect child"
    // would be absent from the order.
    flush();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"effect child", "second", "first"}));
}

TEST_F(Reactive, EffectCleansUpWhatItMadeBeforeRunningAgain) {
  // Declared before `root` and so destroyed after it: disposing `root` runs the last cleanup,
  // which still writes here.
  std::vector<std::string> log;
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> n(0);
  effect([&log, n] {
    int v = n.get();
    log.push_back("run " + std::to_string(v));
    // `v` is copied, so the cleanup names the run it belongs to: it logs "clean 0" although `n` is
    // already 1.
    on_cleanup([&log, v] { log.push_back("clean " + std::to_string(v)); });
  });
  flush();
  n.set(1);
  flush();
  EXPECT_EQ(log, (std::vector<std::string>{"run 0", "clean 0", "run 1"}));
}

TEST_F(Reactive, RunawayEffectIsStoppedWithAClearError) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> n(0);
  // Reads and writes `n` in one run, so each run queues the next. The flush has to end anyway,
  // with one error that names the owning scope.
  effect([n] { n.set(n.get() + 1); });
  flush();
  auto errors = internal::take_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("keeps changing what it reads"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("effect in test"), std::string::npos) << errors[0];
}

TEST_F(Reactive, UntrackReadsWithoutSubscribing) {
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> n(0);
  int runs = 0;
  effect([&runs, n] {
    untrack([&] { return n.get(); });
    ++runs;
  });
  flush();
  n.set(1);
  flush();
  EXPECT_EQ(runs, 1);
}

TEST_F(Reactive, ScopeTasksAreCancelledWhenTheScopeGoes) {
  rt::Runtime runtime;
  int steps = 0;
  auto scope = std::make_unique<RootScope>("jobs");
  Scope handle = scope->scope();
  // The state is passed as a parameter because a coroutine copies its parameters into its frame.
  // Captures would stay in the temporary lambda, which is gone once this statement ends.
  handle.spawn([](int* steps) -> rt::Task<void> {
    for (;;) {
      ++*steps;
      co_await rt::sleep(std::chrono::milliseconds(1));
    }
  }(&steps));
  runtime.run_for(std::chrono::milliseconds(20));
  EXPECT_GT(steps, 0);
  scope.reset();
  EXPECT_FALSE(handle.alive());
  int at_drop = steps;
  runtime.run_until_idle();  // returns: the loop was cancelled
  // A timer that had already fired still resumes the task once; it stops at the next wait.
  EXPECT_LE(steps, at_drop + 1);
  // A scope that is gone starts nothing.
  bool started = false;
  handle.spawn([](bool* started) -> rt::Task<void> {
    *started = true;
    co_return;
  }(&started));
  runtime.run_until_idle();
  EXPECT_FALSE(started);
}

TEST_F(Reactive, ATaskThatEndsWithoutWaitingIsNotCancelledLater) {
  rt::Runtime runtime;
  auto scope = std::make_unique<RootScope>("jobs");
  Scope handle = scope->scope();
  int ran = 0;
  // Started from the executor's thread, the task runs to its end inside `spawn`.
  runtime.post([&] {
    handle.spawn([](int* ran) -> rt::Task<void> {
      ++*ran;
      co_return;
    }(&ran));
  });
  runtime.run_until_idle();
  EXPECT_EQ(ran, 1);
  scope.reset();  // cancels what is still running: nothing
  runtime.run_until_idle();
}

TEST_F(Reactive, WritesFromTasksAreFlushedByThePostedFlush) {
  rt::Runtime runtime;
  std::vector<int> seen;
  RootScope root("test");
  auto entered = root.enter();
  Signal<int> n(0);
  effect([&seen, n] { seen.push_back(n.get()); });
  ui::spawn([](Signal<int> n) -> rt::Task<void> {
    // There is no wait between these two writes, so the effect sees 2 and misses 1. The sleep lets
    // the posted flush run before 3 is written.
    n.set(1);
    n.set(2);
    co_await rt::sleep(std::chrono::milliseconds(1));
    n.set(3);
  }(n));
  runtime.run_until_idle();
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 3}));
}

}  // namespace
}  // namespace ui
