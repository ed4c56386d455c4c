/*
 * Fills one process-wide cell under a mutex, at most once; the text accessors then read it through
 * an atomic flag.
 */
#include "desktop_kit/app.hpp"

namespace desktop_kit::app {

OnceCell APP;

bool OnceCell::set(App app) {
  std::lock_guard guard(lock_);
  if (set_.load(std::memory_order_relaxed)) return false;
  value_.emplace(std::move(app));
  // Stored last, with release order, so a reader that sees true also sees the finished record.
  set_.store(true, std::memory_order_release);
  return true;
}

void init(App app) { APP.set(std::move(app)); }

std::string_view id() {
  const App* app = APP.get();
  return app ? app->id : std::string_view();
}

std::string_view name() {
  const App* app = APP.get();
  return app ? app->name : std::string_view();
}

std::string_view version() {
  const App* app = APP.get();
  return app ? app->version : std::string_view();
}

}  // namespace desktop_kit::app
