/*
 * Drives coroutines from one io_context loop, with a thread pool beside it for work that blocks.
 * Each way of running marks the runtime as this thread's own, then restarts and runs the context.
 * Spawning ties a task to a cancellation signal shared by its handle and its completion handler.
 * Cancelling emits on that signal, which ends the task's wait with operation_aborted.
 */
#include "rt/rt.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "logs/logs.hpp"

namespace rt {
namespace {
// Per thread, so loops running on different threads each find their own runtime.
thread_local Runtime* running_here = nullptr;
Runtime* latest = nullptr;

// Marks the runtime as the one running on this thread for the guard's lifetime.
struct RunningHere {
  Runtime* saved;
  // The previous value is kept so that a nested run on the same thread restores the outer runtime.
  explicit RunningHere(Runtime* r) : saved(running_here) { running_here = r; }
  ~RunningHere() { running_here = saved; }
};
}  // namespace

Runtime::Runtime(std::size_t blocking_threads) : pool_(blocking_threads), previous_(latest) { latest = this; }

Runtime::~Runtime() {
  // Pool jobs may still post their results to `io_`, so they must end before the members are
  // destroyed.
  pool_.join();
  if (latest == this) latest = previous_;
}

Executor Runtime::main() { return io_.get_executor(); }
Executor Runtime::pool() { return pool_.get_executor(); }

void Runtime::run() {
  RunningHere here(this);
  // The work guard keeps `io_.run()` from returning when nothing is queued; `stop()` releases it.
  keep_alive_.emplace(io_.get_executor());
  io_.restart();
  io_.run();
}

void Runtime::run_until_idle() {
  RunningHere here(this);
  // A context that has stopped or run out of work returns from `run()` at once until it is
  // restarted.
  io_.restart();
  io_.run();
}

void Runtime::run_for(std::chrono::steady_clock::duration d) {
  RunningHere here(this);
  io_.restart();
  io_.run_for(d);
}

void Runtime::stop() {
  keep_alive_.reset();
  io_.stop();
}

void Runtime::post(std::function<void()> f) { boost::asio::post(io_, std::move(f)); }

Runtime& Runtime::current() {
  if (running_here) return *running_here;
  if (latest) return *latest;
  throw std::logic_error("rt::Runtime::current() with no runtime");
}

void TaskHandle::cancel() {
  if (!signal_) return;
  signal_->emit(boost::asio::cancellation_type::all);
  // co_spawn hands the cancellation to the task through a function it posts to the
  // task's executor, and that function points into this signal. A task that ends
  // before the function runs drops its own hold on the signal: keep it until then.
  boost::asio::post(executor_, [keep = signal_] {});
}

TaskHandle spawn(Executor ex, Task<void> task) {
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  // The completion handler holds the signal too, so the slot stays valid while the task runs after
  // its handle is dropped.
  boost::asio::co_spawn(ex, std::move(task),
                        boost::asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr e) {
                          if (!e) return;
                          try {
                            std::rethrow_exception(e);
                          } catch (const boost::system::system_error& err) {
                            if (err.code() != boost::asio::error::operation_aborted)
                              logs::error("task failed: {}", err.what());
                          } catch (const std::exception& err) {
                            logs::error("task failed: {}", err.what());
                          } catch (...) {
                            spdlog::error("task failed");
                          }
                        }));
  return TaskHandle(std::move(signal), std::move(ex));
}

TaskHandle spawn(Task<void> task) { return spawn(Runtime::current().main(), std::move(task)); }

Task<void> throw_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

Task<void> sleep(std::chrono::steady_clock::duration d) {
  // The timer lives in the coroutine frame, so it outlasts the wait.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace rt
