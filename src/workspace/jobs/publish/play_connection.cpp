/*
 * Tests whether the Play key has edit rights by opening an edit for the package and deleting it
 * again without a commit. The public function sets Running and spawns the coroutine, whose
 * JobState goes to `session::report` with the signal.
 */
#include "workspace/jobs/publish/play_connection.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "google_play.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace {

rt::Task<JobState> play_test_body(std::filesystem::path folder, std::string package, Services services) {
  auto opened = co_await session::play(folder, package, services.play, session::quiet());
  if (!opened) co_return JobState{JobState::Failed, opened.error()};
  // From here on the package name is the one the session returned, not the argument.
  const std::string name = opened->package;
  const google_play::Api api = opened->api;
  auto edit = co_await google_play::google_play_create_edit(api, name);
  // The key was accepted by now, so the text separates missing access to the app from a failed
  // sign-in.
  if (!edit)
    co_return JobState{JobState::Failed, fmt::format("Authenticated, but cannot edit {}: {}", name, edit.error())};
  co_await google_play::google_play_delete_edit(api, name, *edit);
  co_return JobState{JobState::Done, fmt::format("Connected · can edit {}", name)};
}

}  // namespace

void test_google_play(const ws::Ws& ws) {
  const std::string package = session::trimmed(ws.state.peek().android_bundle_id);
  ws.play_test.set({JobState::Running, "Connecting…"});
  ws.spawn(session::report(ws.play_test, play_test_body(ws.dir(), package, ws.services)));
}

}  // namespace workspace::jobs::publish
