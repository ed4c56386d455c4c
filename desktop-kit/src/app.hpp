#pragma once
// The application identity that the program hands to the kit once at start-up,
// before anything else runs; every kit service reads it from `APP`.
//
//   desktop_kit::app::init({.id = "dravenholt", .name = "Dravenholt", .version = DRV_VERSION,
//                           .stats_folder = "morrowfane", .http = kit::http});
//   if (const auto* app = desktop_kit::app::APP.get()) use(app->name);
//
// Threading: `init` may be called from any thread; the first call wins and later
// ones are ignored. Once set, the identity never changes, and reading it takes no lock.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "desktop_kit/http.hpp"
#include "rt/rt.hpp"

namespace desktop_kit::app {

// The program's HTTP function: takes one request and gives a pending result that
// sends it when awaited; none when the exchange failed.
using HttpFn = std::function<rt::Task<std::optional<http::Response>>(http::Request)>;

struct App {
  // All texts must live as long as the process (string literals).
  std::string_view id{};            // lower case; user agents, paths, file names
  std::string_view name{};          // display name
  std::string_view version{};       // major.minor.patch
  std::string_view stats_folder{};  // last component of the usage-statistics folder
  HttpFn http{};
};

// A cell that is set at most once and then read without locking.
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Stores `app` when the cell is empty; concurrent callers wait until one of them
  // has stored its record. True when this call stored it.
  bool set(App app);
  // The stored identity, or null while the cell is empty.
  const App* get() const { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex lock_;
  std::atomic<bool> set_{false};
  std::optional<App> value_;
};

// The process-wide identity; empty until `init`.
extern OnceCell APP;

// Stores `app` in `APP` unless an identity is already there.
void init(App app);

// Texts of the identity, empty while it is unset.
std::string_view id();
std::string_view name();
std::string_view version();

}  // namespace desktop_kit::app
