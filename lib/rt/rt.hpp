#pragma once
// The async runtime: one main executor that runs the component tree and every
// job task, and a blocking pool for file, image and tool work.
//
//   rt::Runtime runtime;
//   rt::spawn(runtime.main(), [] -> rt::Task<void> {
//     auto text = co_await rt::blocking([] { return read_big_file(); });
//     co_await rt::sleep(std::chrono::milliseconds(50));
//   }());
//   runtime.run_until_idle();
//
// Threading: everything that touches signals runs on the main executor. `blocking`
// runs its function on the pool and resumes the awaiting coroutine on the executor
// it was running on. Coroutine parameters must be taken by value.
//
// GCC 12: a braced temporary or a lambda written inside a `co_await` expression is
// destroyed twice. Build it in a named local and pass it with std::move.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace rt {

template <class T>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

class Runtime {
 public:
  explicit Runtime(std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor main();
  Executor pool();
  boost::asio::io_context& io() { return io_; }

  // Runs the main loop on the calling thread until `stop()`; keeps running when idle.
  void run();
  // Runs until no task, timer or blocking job is left (tests and the tool server).
  void run_until_idle();
  // Runs ready work and timers until `d` has passed or nothing is left.
  void run_for(std::chrono::steady_clock::duration d);
  void stop();
  // Posts a function to the main executor from any thread.
  void post(std::function<void()> f);

  // The runtime whose loop runs on this thread, else the most recently created one.
  static Runtime& current();

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_alive_;
  Runtime* previous_ = nullptr;
};

// Cancels a spawned task at its next suspension; dropping the handle does not.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(std::shared_ptr<boost::asio::cancellation_signal> s, Executor ex)
      : signal_(std::move(s)), executor_(std::move(ex)) {}
  void cancel();

 private:
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  Executor executor_;  // where the task runs
};

// Starts a task on `ex`. An exception that ends the task is logged; cancellation is silent.
TaskHandle spawn(Executor ex, Task<void> task);
// Starts a task on the current runtime's main executor.
TaskHandle spawn(Task<void> task);

// Waits `d` on the async timer (never blocks a thread).
Task<void> sleep(std::chrono::steady_clock::duration d);

// Throws operation_aborted when the running task has been cancelled.
Task<void> throw_if_cancelled();

namespace internal {
// Calls the function once and destroys it before its result is handed on, even when
// it throws: what it captured is gone by the time the caller resumes, instead of
// whenever the pool thread gets round to freeing the finished task.
template <class F>
std::invoke_result_t<F&> call_then_drop(std::optional<F>& f) {
  struct Drop {
    std::optional<F>& f;
    ~Drop() { f.reset(); }
  } drop{f};
  return (*f)();
}
}  // namespace internal

// Runs `f` on the blocking pool and resumes on the caller's executor with its result.
template <class F>
Task<std::invoke_result_t<F&>> blocking(F f) {
  using R = std::invoke_result_t<F&>;
  auto& runtime = Runtime::current();
  // Named, not written inside the co_await: GCC 12 destroys a temporary there twice.
  auto body = [held = std::optional<F>(std::move(f))]() mutable -> Task<R> {
    co_return internal::call_then_drop(held);
  };
  // Work already started on the pool runs to its end whatever happens to the caller:
  // no cancellation reaches it. A caller cancelled meanwhile drops the result and
  // stops here, as at any other suspension.
  auto detached = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(runtime.pool(), std::move(body), std::move(detached));
    co_await throw_if_cancelled();
  } else {
    R r = co_await boost::asio::co_spawn(runtime.pool(), std::move(body), std::move(detached));
    co_await throw_if_cancelled();
    co_return r;
  }
}

// Runs one task on `runtime` until it completes and gives its result (for tests and `main`).
template <class T>
T block_on(Runtime& runtime, Task<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> out;
  std::exception_ptr error;
  boost::asio::co_spawn(runtime.main(), std::move(task), [&](std::exception_ptr e, auto... v) {
    error = e;
    if constexpr (std::is_void_v<T>)
      out.emplace(0);
    else if (!e)
      out.emplace(std::move(v)...);
  });
  runtime.run_until_idle();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

}  // namespace rt
