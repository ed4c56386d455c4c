/*
 * Reads what each targeted store holds and turns it into display rows. fetch_store_status copies
 * the needed fields out of the project state, marks the job running and spawns status_job, which
 * asks the App Store first and Google Play second. Each store yields either rows or one error, so
 * a failure in one doesn't hide the other's answer. Both signals are set at the end, the rows
 * before the job's result.
 */
#include "workspace/jobs/publish/store_status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "app_store_connect.hpp"
#include "google_play.hpp"
#include "text/text.hpp"
#include "workspace/checks.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace {

namespace fs = std::filesystem;
using session::trimmed;

// A copy of the project's fields taken at the start, so edits made while the stores answer don't
// mix into the run.
struct StatusInputs {
  fs::path folder;
  std::string bundle_id;
  std::string package;
  project::PlatformType platform = project::PlatformType::IosAndroid;
};

rt::Task<Result<std::vector<StatusRow>>> app_store_rows(fs::path folder, std::string bundle_id, Services services) {
  auto api = co_await session::asc(folder, services, session::quiet());
  if (!api) co_return fail(api.error());
  auto app = co_await app_store_connect::asc_find_app(*api, bundle_id);
  if (!app) co_return fail(app.error());
  auto versions = co_await stores::asc_app_versions(*api, *app);
  if (!versions) co_return fail(versions.error());
  std::vector<StatusRow> rows;
  // A version without a state still gets its row, ending after the dash: "1.0 — ".
  for (const auto& [version, state] : *versions) rows.emplace_back("App Store", fmt::format("{} — {}", version, state));
  if (rows.empty()) rows.emplace_back("App Store", "No versions yet");
  co_return rows;
}

rt::Task<Result<std::vector<StatusRow>>> play_rows(fs::path folder, std::string package, Services services) {
  auto opened = co_await session::play(folder, package, services.play, session::quiet());
  if (!opened) co_return fail(opened.error());
  // The session's package, which may differ from the `package` argument; the edit, the listing and
  // the delete must all use the same one.
  const std::string name = opened->package;
  const google_play::Api api = opened->api;
  auto edit = co_await google_play::google_play_create_edit(api, name);
  if (!edit) co_return fail(edit.error());
  auto releases = co_await stores::play_track_summary(api, name, *edit);
  // Runs before `releases` is checked, so a refused track list doesn't leave the edit open. The
  // delete's own result is ignored.
  co_await google_play::google_play_delete_edit(api, name, *edit);  // reading never publishes
  if (!releases) co_return fail(releases.error());
  std::vector<StatusRow> rows;
  for (const auto& [track, summary] : *releases)
    rows.emplace_back("Google Play", fmt::format("{}: {}", track, summary));
  if (rows.empty()) rows.emplace_back("Google Play", "No releases on any track yet");
  co_return rows;
}

rt::Task<void> status_job(ws::Ws ws, StatusInputs in, ui::Signal<std::vector<StatusRow>> rows,
                          ui::Signal<JobState> job) {
  std::vector<StatusRow> shown;
  std::vector<std::string> problems;
  if (project::targets_ios(in.platform)) {
    auto got = co_await app_store_rows(in.folder, trimmed(in.bundle_id), ws.services);
    if (got)
      std::ranges::move(*got, std::back_inserter(shown));
    else
      problems.push_back("App Store: " + got.error());
  }
  if (project::targets_android(in.platform)) {
    auto got = co_await play_rows(in.folder, trimmed(in.package), ws.services);
    if (got)
      std::ranges::move(*got, std::back_inserter(shown));
    else
      problems.push_back("Google Play: " + got.error());
  }
  // Set before `job`, so whoever waits for the job to end finds the new rows. A failed store
  // contributes none, and earlier rows are replaced even when `shown` is empty.
  rows.set(std::move(shown));
  // With neither store targeted, nothing was asked and the job still ends as done. substr(11)
  // drops a ten-character date and its separator: "2024-06-01 12:34" leaves "12:34".
  if (problems.empty())
    job.set({JobState::Done, "Updated " + checks::utc_now().substr(11)});
  else
    job.set({JobState::Failed, text::join_lines(problems)});
}

}  // namespace

void fetch_store_status(const ws::Ws& ws, ui::Signal<std::vector<StatusRow>> rows, ui::Signal<JobState> job) {
  const auto& s = ws.state.peek();
  StatusInputs in{
      .folder = ws.dir(), .bundle_id = s.ios_bundle_id, .package = s.android_bundle_id, .platform = s.platform_type};
  // Set before the spawn, so the caller sees the running state as soon as this function returns.
  job.set({JobState::Running, "Asking the stores…"});
  ws.spawn(status_job(ws, std::move(in), std::move(rows), std::move(job)));
}

}  // namespace workspace::jobs::publish
