#include "base/child_env.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace child_env {
namespace {

std::mutex mutex;
std::condition_variable done;
bool pending = false;
thread_local bool preparing = false;

void run(const std::function<void()>& work) {
  preparing = true;
  try {
    work();
  } catch (...) {
    // The environment stays as it was; tools still start.
  }
  preparing = false;
  {
    std::lock_guard lock(mutex);
    pending = false;
  }
  done.notify_all();
}

}  // namespace

void prepare(std::function<void()> work) {
  {
    std::lock_guard lock(mutex);
    pending = true;
  }
  try {
    std::thread([work] { run(work); }).detach();
  } catch (const std::system_error&) {
    run(work);  // no thread to spare: prepare it now, as a plain start-up step
  }
}

void wait() {
  if (preparing) return;
  std::unique_lock lock(mutex);
  done.wait(lock, [] { return !pending; });
}

}  // namespace child_env
