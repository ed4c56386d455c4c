#pragma once
// The publishing jobs: the App Store listing, the IPA upload and the App Review
// submission; the Play listing and the Play release; the store connection tests
// and the store status. The Submit and Accounts steps call the starters.
//
//   workspace::jobs::publish::upload_ipa(ws);             // the Submit step's "Upload IPA" button
//   workspace::jobs::publish::test_google_play(ws);       // the Accounts step's "Test connection"
//   workspace::jobs::publish::fetch_store_status(ws, rows, status);   // the status card's refresh
//
// A starter runs on the window's thread: it checks what it can at once, sets its
// job's state (a drawer job also clears its log and opens the drawer on itself)
// and spawns the job body in the project view's scope (`Ws::spawn`), so a job goes
// on when the user changes steps and ends with the project. A body sends its
// requests one after the other to the stores named in `Ws::services`, logs its
// progress, ends in done or failed with one text, and adds a release record when
// it succeeds. No starter refuses a second start; the screens disable their
// buttons while a job runs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "google_play.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "ui/reactive.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/jobs.hpp"
#include "workspace/workflow.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

namespace fs = std::filesystem;

// ---- App Store ----------------------------------------------------------------

// One iOS store size of the screenshot export and App Store Connect's display type for it.
struct AscDisplayType {
  std::string_view label;  // as the export names its files and entries
  std::string_view type;   // `screenshotDisplayType`
};

// The display types the App Store listing fills, in the order it handles them.
inline constexpr std::array<AscDisplayType, 4> ASC_DISPLAY_TYPES{{
    {"iPhone 6.9\" Display", "APP_IPHONE_69"},
    {"iPhone 6.7\" Display", "APP_IPHONE_67"},
    {"iPhone 6.5\" Display", "APP_IPHONE_65"},
    {"iPad Pro (12.9-inch)", "APP_IPAD_PRO_3GEN_129"},
}};

// Sends the app name, every store language's text and the exported iOS screenshots
// to the App Store version being prepared (`Ws::publish_phase`, `Ws::publish_log`).
void publish_app_store(const ws::Ws& ws);

// The screenshot files of one display type for one store language: the exported
// files whose label holds both `label` and `locale` and that still exist, in their
// order; when there is none, the PNG files of `fallback_dir`/`locale` whose names
// begin with `label`, sorted by path.
std::vector<fs::path> row_screenshots(const std::vector<std::pair<std::string, fs::path>>& output_paths,
                                      const fs::path& fallback_dir, std::string_view label, std::string_view locale);

// Uploads the newest IPA with `xcrun altool` and the project's API key staged in a
// private folder of its own (`Ws::ipa_job`, `Ws::ipa_log`); records "Uploaded build".
void upload_ipa(const ws::Ws& ws);

// Waits until App Store Connect has processed the build to submit, answers export
// compliance when the project declares exempt encryption, attaches the build to the
// version and submits it for App Review (`Ws::review_job`, `Ws::review_log`).
void submit_for_review(const ws::Ws& ws);

// Tells whether the project's App Store Connect key works (`Ws::asc_test` only).
void test_app_store(const ws::Ws& ws);

// ---- Google Play --------------------------------------------------------------

// Sets every store language's Play listing and replaces its phone screenshots and
// feature graphic, in one committed edit (`Ws::android_publish_phase`, `…_log`).
void publish_google_play(const ws::Ws& ws);

// Tells whether the project's Play key may edit the app (`Ws::play_test` only).
void test_google_play(const ws::Ws& ws);

// The release notes of a Play release: (Play language, text) for each store
// language in order whose `whats_new`, trimmed, is not empty; at most 500
// characters each.
std::vector<std::pair<std::string, std::string>> release_notes(const project::ProjectState& state);

// What one Play release works with, fixed when it starts.
struct ReleaseInputs {
  fs::path folder;
  std::string slug;     // names the generated Gradle module that holds the local versionCode
  std::string package;  // the project's Android package (ANDROID_PACKAGE_NAME wins)
  Artifact aab;
  std::string track;   // "internal", "alpha", "beta", "production"
  std::string status;  // "draft", "completed"
  std::string version;
  std::vector<std::pair<std::string, std::string>> notes;
  google_play::Endpoints play{};
};

// The Play release itself: checks the bundle's versionCode against every track
// (when the generated Gradle module is no newer than the bundle), uploads the
// bundle from disk, puts it on the track and commits; gives the versionCode Play
// assigned. Every failure after the edit opened discards it.
rt::Task<Result<std::uint32_t>> release_bundle(ReleaseInputs inputs, Log log);

// Releases the newest AAB to the project's track (`Ws::release_job`,
// `Ws::release_log`); records "Released to {track} ({status})".
void release_aab(const ws::Ws& ws);

// ---- Both stores --------------------------------------------------------------

// One line of the store status: "App Store" or "Google Play", and what it holds.
using StatusRow = std::pair<std::string, std::string>;

// Asks both stores (those the project targets) what they hold, into the caller's
// two signals: `rows` once at the end, `job` running, then done "Updated {HH:MM}"
// (UTC) or failed with one line per store that failed.
void fetch_store_status(const ws::Ws& ws, ui::Signal<std::vector<StatusRow>> rows, ui::Signal<JobState> job);

}  // namespace workspace::jobs::publish
