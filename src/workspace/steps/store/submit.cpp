/*
 * Builds the Submit step: for each targeted store a checklist and its numbered stages, then the
 * live store status and the release history. A render reads the project state, credentials,
 * artifacts and job states from the workspace; a button starts a publish job, whose progress comes
 * back through ws.job_state. The checklist only informs. Here a button is disabled by its own
 * running job or, for the build uploads, by a missing IPA or AAB, and never by a failed check row.
 */
#include "workspace/steps/store/submit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "icons.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/checks.hpp"
#include "workspace/jobs/publish.hpp"
#include "workspace/steps/build.hpp"
#include "workspace/steps/store/status_card.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::store {

using namespace ui::html;
using project::ProjectState;

namespace {

namespace fs = std::filesystem;
namespace publish = jobs::publish;

// Limits the rows that are drawn; the stored list keeps its length.
constexpr std::size_t kHistoryRows = 20;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Also true for an empty list, since all_of holds when there is nothing to test.
bool all_pass(const std::vector<CredCheck>& rows) { return std::ranges::all_of(rows, &CredCheck::ok); }

// The exported screenshots whose label matches and whose file is still on disk.
template <class Match>
std::vector<std::string> existing_labels(const ProjectState& s, Match match) {
  std::vector<std::string> out;
  for (const auto& [label, path] : s.output_paths) {
    // With an error code, exists() returns false on a file system error instead of throwing in the
    // middle of a render, and the label is then left out.
    std::error_code ec;
    // The label is tested first, so the disk is asked only about files of the wanted store.
    if (match(label) && fs::exists(path, ec)) out.push_back(label);
  }
  return out;
}

std::vector<std::string> ios_files(const ProjectState& s) {
  return existing_labels(s, [](std::string_view l) { return l.starts_with("iOS "); });
}

// The words may stand anywhere in the label, unlike the iOS test, which needs them at the start.
// Other labels that mention Android are not counted.
std::vector<std::string> android_files(const ProjectState& s) {
  return existing_labels(s, [](std::string_view l) {
    return l.find("Android Phone") != std::string_view::npos || l.find("Android Feature") != std::string_view::npos;
  });
}

// Store languages with at least one of `labels` tagged "[{code}]".
std::size_t languages_with(const ProjectState& s, const std::vector<std::string>& labels) {
  return std::ranges::count_if(s.locales, [&](const std::string& code) {
    // The brackets keep one code from matching inside a longer one: "[en]" is not found in
    // "[en-US]".
    const std::string tag = fmt::format("[{}]", code);
    // A language counts once, however many of its files exist.
    return std::ranges::any_of(labels, [&](const std::string& l) { return l.find(tag) != std::string::npos; });
  });
}

// Store languages whose entry passes `described`.
template <class Pred>
std::size_t described(const ProjectState& s, Pred pred) {
  // Goes through the project's languages and not through the stored texts, so text left over from
  // a language no longer listed does not count, and the result cannot exceed the number of
  // languages.
  return std::ranges::count_if(s.locales, [&](const std::string& code) {
    auto it = s.store_texts.find(code);
    return it != s.store_texts.end() && pred(it->second);
  });
}

std::string artifact_detail(const std::optional<Artifact>& a) { return a ? a->summary() : "Not built yet"; }

ui::Element app_store_card(const ws::Ws& ws, const ProjectState& s) {
  // The trimmed version is the one both checked and shown, so spaces around it do not fail the
  // row.
  const std::string version(text::trim(s.version));
  const bool version_ok = checks::valid_version(version);
  const auto& creds = ws.creds.get().app_store;
  const auto& ipa = ws.artifacts.get().ipa;
  // The App Store row asks for a description only. With 2 languages of which 1 is described, it
  // reads "1 of 2 languages described" and fails; the support URL is required on top of that.
  const auto texts = described(s, [](const project::StoreText& t) { return !blank(t.description); });
  const bool has_url = !blank(s.support_url);
  const auto files = ios_files(s);
  const auto languages = s.locales.size();

  // Each stage follows a job kind of its own, so a running upload disables its own button and
  // leaves the other two usable.
  const JobState listing = ws.job_state(JobKind::AppStoreListing);
  const JobState upload = ws.job_state(JobKind::IpaUpload);
  const JobState review = ws.job_state(JobKind::AppReview);
  // The checkbox reports its state as text, and anything but "true" is stored as false.
  auto exempt = [ws](const std::string& on) {
    ws.update([&](ProjectState& st) { st.exempt_encryption = on == "true"; });
  };
  // The row with the IPA's checks appears only once there is an IPA to check. Only the upload
  // stage needs the local file: the listing sends no build, and the review works with the build
  // already uploaded, so both pass false for `blocked`.
  return div(
      cls("card platform-card"), h2(cls("build-ios-title"), icons::icon_phone(), "App Store"),
      ul(cls("check-list"),
         check_row(ws, !blank(s.ios_bundle_id) && all_pass(creds), "Account",
                   all_pass(creds) ? s.ios_bundle_id : std::string("API key missing or incomplete"), Step::Accounts),
         check_row(ws, version_ok, "Version", version_ok ? version : std::string("Not a valid version"), Step::Version),
         check_row(
             ws, texts == languages && has_url, "Store text",
             fmt::format("{} of {} languages described{}", texts, languages, has_url ? "" : " \u00B7 no support URL"),
             Step::Metadata),
         check_row(ws, !files.empty(), "Screenshots",
                   fmt::format("{} files \u00B7 {} of {} languages", files.size(), languages_with(s, files), languages),
                   Step::Screenshots),
         check_row(ws, ipa.has_value(), "IPA", artifact_detail(ipa), Step::Build),
         ipa ? build_check_row(ws, ws.ipa_checks.get()) : ui::none()),
      release_stage("1 \u00B7 Listing",
                    "Store text and screenshots for every language. Languages missing in App Store Connect are added.",
                    listing, "Ready",
                    job_button("Upload listing", "Uploading\u2026", "btn stage-btn", listing, false,
                               [ws] { publish::publish_app_store(ws); })),
      release_stage("2 \u00B7 Build", "Uploads the newest IPA with xcrun altool, using the API key.", upload, "Ready",
                    job_button("Upload IPA", "Uploading IPA\u2026", "btn stage-btn", upload, !ipa,
                               [ws] { publish::upload_ipa(ws); })),
      release_stage("3 \u00B7 App Review",
                    "Waits for the uploaded build to finish processing, attaches it to the version and submits it.",
                    review, "Ready",
                    ui::fragment(label(cls("toggle-row"),
                                       input(type("checkbox"), checked(s.exempt_encryption), on_change(exempt)),
                                       span("The app uses only exempt encryption (HTTPS, OS crypto)")),
                                 job_button("Submit for review", "Submitting\u2026", "btn btn-publish", review, false,
                                            [ws] { publish::submit_for_review(ws); }))));
}

// Compares the stored code with the option's value, not with the text shown. A stored code that
// matches no option leaves them all unselected.
ui::Element option_of(const std::string& stored, const char* value, const char* shown) {
  return option(attr("value", value), selected(stored == value), shown);
}

ui::Element release_options(const ws::Ws& ws, const ProjectState& s) {
  // What is stored is the option's value, so choosing "Closed test" puts "alpha" into the project
  // state.
  auto track = [ws](std::string v) { ws.update([&](ProjectState& st) { st.play_track = std::move(v); }); };
  auto status = [ws](std::string v) { ws.update([&](ProjectState& st) { st.play_release_status = std::move(v); }); };
  return div(cls("release-options"),
             select(cls("text-input"), option_of(s.play_track, "internal", "Internal test"),
                    option_of(s.play_track, "alpha", "Closed test"), option_of(s.play_track, "beta", "Open test"),
                    option_of(s.play_track, "production", "Production"), value(s.play_track), on_change(track)),
             select(cls("text-input"), option_of(s.play_release_status, "draft", "Draft"),
                    option_of(s.play_release_status, "completed", "Roll out"), value(s.play_release_status),
                    on_change(status)));
}

ui::Element play_card(const ws::Ws& ws, const ProjectState& s) {
  const auto& creds = ws.creds.get().google_play;
  const auto& aab = ws.artifacts.get().aab;
  // Stricter than the App Store count, because both descriptions are needed. If 2 languages have a
  // description and 1 of them lacks the short one, the App Store row says 2 of 2 and this one 1 of
  // 2.
  const auto texts =
      described(s, [](const project::StoreText& t) { return !blank(t.description) && !blank(t.short_description); });
  const auto files = android_files(s);

  const JobState listing = ws.job_state(JobKind::PlayListing);
  const JobState release = ws.job_state(JobKind::PlayRelease);
  // As with the IPA, a missing AAB hides the row with its checks and blocks the release stage
  // alone. The listing can go out before anything is built.
  return div(
      cls("card platform-card"), h2(cls("build-android-title"), icons::icon_play(), "Google Play"),
      ul(cls("check-list"),
         check_row(ws, !blank(s.android_bundle_id) && all_pass(creds), "Account",
                   all_pass(creds) ? s.android_bundle_id : std::string("Service account missing"), Step::Accounts),
         check_row(ws, texts == s.locales.size(), "Store text",
                   fmt::format("{} of {} languages described", texts, s.locales.size()), Step::Metadata),
         check_row(ws, !files.empty(), "Screenshots", fmt::format("{} files", files.size()), Step::Screenshots),
         check_row(ws, aab.has_value(), "AAB", artifact_detail(aab), Step::Build),
         aab ? build_check_row(ws, ws.aab_checks.get()) : ui::none()),
      release_stage("1 \u00B7 Listing", "Store text, phone screenshots and feature graphic for every language.",
                    listing, "Ready",
                    job_button("Upload listing", "Uploading\u2026", "btn stage-btn", listing, false,
                               [ws] { publish::publish_google_play(ws); })),
      release_stage("2 \u00B7 Release",
                    "Uploads the newest AAB and puts it on a track, with What's new as release notes.", release,
                    "Ready",
                    ui::fragment(release_options(ws, s),
                                 p(cls("settings-hint"), "Apps that were never published only accept Draft."),
                                 job_button("Release AAB", "Releasing\u2026", "btn btn-publish btn-publish-android",
                                            release, !aab, [ws] { publish::release_aab(ws); }))));
}

ui::Element history(const std::vector<project::ReleaseRecord>& releases) {
  if (releases.empty()) return p(cls("output-empty"), "Uploads and releases will be listed here.");
  std::vector<ui::Element> rows;
  // Takes records from the front in stored order: 25 records give the first 20 rows, and 3 records
  // give 3.
  for (std::size_t i = 0; i < std::min(releases.size(), kHistoryRows); ++i) {
    const auto& r = releases[i];
    // Any platform other than "ios" is shown as Google Play. A build of 0 means there is no number
    // to show: version 1.2.0 reads "1.2.0 (44)" with build 44 and plain "1.2.0" with build 0.
    rows.push_back(tr(td(r.at), td(r.platform == "ios" ? "App Store" : "Google Play"),
                      td(r.build != 0 ? fmt::format("{} ({})", r.version, r.build) : r.version), td(r.action)));
  }
  return table(cls("history"), thead(tr(th("When (UTC)"), th("Store"), th("Version"), th("What"))),
               tbody(std::move(rows)));
}

}  // namespace

// A running job and `blocked` both disable the button, but only the running job changes its face
// to the spinner and the running text. A blocked button keeps its icon and label, so the user
// still sees what it would do.
ui::Element job_button(std::string_view label, std::string_view running, std::string_view classes, const JobState& job,
                       bool blocked, std::function<void()> action) {
  const bool busy = job.kind == JobState::Running;
  return button(cls(std::string(classes)), disabled(busy || blocked), on_click(std::move(action)),
                busy ? ui::fragment(span(cls("spinner")), fmt::format(" {}", running))
                     : ui::fragment(icons::icon_upload(), std::string(label)));
}

// The status card is mounted as a component because it keeps signals of its own. The store cards
// and the history are plain functions that keep nothing between renders and are rebuilt from the
// workspace. A project that targets neither store still gets the status card and the history.
ui::Element SubmitStep() {
  auto ws = ui::use_context<ws::Ws>();
  const auto& s = ws.state.get();
  return div(cls("step"),
             div(cls("platform-cards"), project::targets_ios(s.platform_type) ? app_store_card(ws, s) : ui::none(),
                 project::targets_android(s.platform_type) ? play_card(ws, s) : ui::none()),
             ui::component<StoreStatusCard>(), div(cls("card"), h2("History"), history(s.releases)));
}

}  // namespace workspace::steps::store
