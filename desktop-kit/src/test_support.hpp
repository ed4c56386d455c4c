#pragma once
// For the kit's tests only: the program's identity with an HTTP function that
// answers from a table instead of the network, so the kit's services and screens
// run without a server. The identity cell is set once per process, so every test
// of this binary that needs one uses this same record.
//
//   desktop_kit::test_support::use_identity();
//   desktop_kit::test_support::web().answer("https://dl.test/latest.json", {.body = manifest, .status = 200});
//   const std::string next = desktop_kit::test_support::newer_version();   // an update to offer
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_kit/app.hpp"
#include "desktop_kit/http.hpp"
#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"

namespace desktop_kit::test_support {

class FakeWeb {
 public:
  void answer(const std::string& url, http::Response response) {
    std::lock_guard guard(lock_);
    answers_[url] = std::move(response);
  }
  std::vector<http::Request> requests() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    answers_.clear();
    seen_.clear();
  }
  // Unknown addresses get no answer at all, as when the server cannot be reached.
  std::optional<http::Response> take(const http::Request& request) {
    std::lock_guard guard(lock_);
    seen_.push_back(request);
    auto it = answers_.find(request.url);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, http::Response> answers_;
  std::vector<http::Request> seen_;
};

inline FakeWeb& web() {
  static FakeWeb w;
  return w;
}

inline rt::Task<std::optional<http::Response>> fake_http(http::Request request) { co_return web().take(request); }

// id "dravenholt", name "Dravenholt", the version the build gives (DRV_VERSION), statistics folder "morrowfane".
inline void use_identity() {
  app::init(app::App{.id = "dravenholt",
                     .name = "Dravenholt",
                     .version = DRV_VERSION,
                     .stats_folder = "morrowfane",
                     .http = fake_http});
}

// A version newer than the running one (DRV_VERSION), whatever version the build gives:
// its patch raised by `by`. With 0.1.68 newer_version() is "0.1.69", newer_version(2) "0.1.70".
inline std::string newer_version(unsigned by = 1) { return testsupport::raise_patch(DRV_VERSION, by); }

}  // namespace desktop_kit::test_support
