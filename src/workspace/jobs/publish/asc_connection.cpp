/*
 * Tests the project's App Store Connect key, and also looks up the app when a bundle ID is set.
 * The public function puts the signal on Running, then spawns the coroutine; the JobState that it
 * returns goes to `session::report` together with that same signal. A failing step ends the test
 * with its own error as the text.
 */
#include "workspace/jobs/publish/asc_connection.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "app_store_connect.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace {

rt::Task<JobState> asc_test_body(std::filesystem::path folder, std::string bundle_id, Services services) {
  auto api = co_await session::asc(folder, services, session::quiet());
  if (!api) co_return JobState{JobState::Failed, api.error()};
  // The caller trims the ID, so one made of spaces is empty here and ends with the key check.
  if (bundle_id.empty()) {
    // A token is made from the key file alone: one request shows whether Apple takes it.
    if (auto checked = co_await app_store_connect::asc_check_key(*api); !checked)
      co_return JobState{JobState::Failed, checked.error()};
    co_return JobState{JobState::Done, "Authenticated. Set the iOS bundle ID to check the app."};
  }
  auto app = co_await app_store_connect::asc_find_app(*api, bundle_id);
  if (!app) co_return JobState{JobState::Failed, app.error()};
  co_return JobState{JobState::Done, fmt::format("Connected · {} found (app {})", bundle_id, *app)};
}

}  // namespace

void test_app_store(const ws::Ws& ws) {
  const std::string bundle_id = session::trimmed(ws.state.peek().ios_bundle_id);
  ws.asc_test.set({JobState::Running, "Connecting…"});
  ws.spawn(session::report(ws.asc_test, asc_test_body(ws.dir(), bundle_id, ws.services)));
}

}  // namespace workspace::jobs::publish
