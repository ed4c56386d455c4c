/*
 * Replaces the Play listing inside a single edit, so that nothing shows on Play before the commit.
 * The public function copies the needed project state and spawns the job, which signs in, opens
 * the edit, handles the languages one after another and commits. A failed listing or image upload
 * deletes the edit and ends the run. Softer problems, such as a missing short description or old
 * images that stay, are gathered in a shared `LeftOut` and named in the final phase text.
 */
#include "workspace/jobs/publish/play_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "google_play.hpp"
#include "text/text.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace {

namespace fs = std::filesystem;
using session::file_name;
using session::store_text;
using session::trimmed;

// A copy of the project state taken at the start, so changes the user makes during the upload do
// not mix into the run.
struct PlayListingInputs {
  fs::path folder;
  std::string package;
  std::vector<std::pair<std::string, fs::path>> output_paths;
  std::map<std::string, project::StoreText> store_texts;
  // Sent as the listing's title just as it is: unlike the descriptions and the version, it is not
  // trimmed.
  std::string app_name;
  std::string version;
  std::vector<std::string> locales;  // the store languages, else the project's one language
};

// Both are matched as parts of a label, so "Android Phone [fr-FR] #1" counts as a phone
// screenshot.
constexpr std::string_view kPhone = "Android Phone";
constexpr std::string_view kFeature = "Android Feature";

// The recorded Android images whose files still exist, as (label, path).
std::vector<std::pair<std::string, fs::path>> android_images(
    const std::vector<std::pair<std::string, fs::path>>& output_paths) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& [label, path] : output_paths) {
    // With an error code, a path that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    if ((label.contains(kPhone) || label.contains(kFeature)) && fs::exists(path, ec)) out.emplace_back(label, path);
  }
  return out;
}

// The phone screenshots and feature graphics of one language: those tagged with
// its code in square brackets; when it has none, every untagged image.
std::pair<std::vector<fs::path>, std::vector<fs::path>> images_of(
    const std::vector<std::pair<std::string, fs::path>>& images, const std::string& code) {
  // The brackets keep codes apart: "[en]" is not found in a label tagged "[en-US]".
  const std::string tag = "[" + code + "]";
  std::vector<fs::path> phone, feature;
  for (const auto& [label, path] : images) {
    if (label.contains(kPhone) && label.contains(tag)) phone.push_back(path);
    if (label.contains(kFeature) && label.contains(tag)) feature.push_back(path);
  }
  // One tagged image of either type is enough to stop here. With just "Android Feature [de-DE]
  // #1", the phone list for de-DE stays empty and untagged phone images are not used for it.
  if (!phone.empty() || !feature.empty()) return {phone, feature};
  for (const auto& [label, path] : images) {
    // An image tagged for another language is no substitute, so a bracket of any kind rules it out
    // here.
    if (label.contains('[')) continue;
    if (label.contains(kPhone))
      phone.push_back(path);
    else if (label.contains(kFeature))
      feature.push_back(path);
  }
  return {phone, feature};
}

// What the run left out, for its end to name: the images whose old ones Google
// kept ("[fr-FR] phoneScreenshots"), the languages whose listing was not sent.
struct LeftOut {
  std::vector<std::string> kept;
  std::vector<std::string> listings;
};
// Shared by the run's coroutines, each adding what it left out.
using SharedLeftOut = std::shared_ptr<LeftOut>;

// Replaces one language's images of one type in the edit.
rt::Task<Result<void>> replace_images(google_play::Api api, std::string package, std::string edit, std::string code,
                                      std::string play_code, std::string type, std::vector<fs::path> paths,
                                      SharedLeftOut left_out, Log log) {
  // Deleting has to come before the uploads, since it clears the whole type and would take the new
  // images too.
  auto cleared = co_await google_play::google_play_delete_images(api, package, edit, play_code, type);
  if (!cleared) {
    // The old images then stay beside the new ones: the uploads go on, and the end says so.
    log.push(fmt::format("   ⚠️  [{}] Could not remove the old {}: {}", code, type, cleared.error()));
    // Noted under the project's language code, not Play's, which is the form the final text shows.
    left_out->kept.push_back(fmt::format("[{}] {}", code, type));
  }
  for (const auto& path : paths) {
    const std::string name = file_name(path);
    log.push(fmt::format("⬆  [{}] Uploading {} ({})…", code, name, type));
    auto uploaded = co_await google_play::google_play_upload_image(api, package, edit, play_code, type, path);
    // The first refused image ends the language; the job then drops the edit, including images
    // already sent.
    if (!uploaded) co_return fail(fmt::format("[{}] Upload failed for {}: {}", code, name, uploaded.error()));
    log.push(fmt::format("   ✅ {}", name));
  }
  co_return Result<void>{};
}

// One language inside the edit: its listing, then its images.
rt::Task<Result<void>> play_language(google_play::Api api, std::string package, std::string edit, PlayListingInputs in,
                                     std::vector<std::pair<std::string, fs::path>> images, std::string code,
                                     SharedLeftOut left_out, Log log) {
  // Two codes are in use from here: Play's for the requests, such as "zh-CN", and the project's
  // for looking up texts and image tags, such as "zh-Hans".
  const std::string play_code = google_play::play_locale(code);
  log.push(fmt::format("─── Locale: {} (Play: {}) ───", code, play_code));
  const project::StoreText text = store_text(in.store_texts, code);
  // Trimmed first, so a text made of spaces counts as empty in the choice below.
  const std::string description = trimmed(text.description), short_description = trimmed(text.short_description);
  // Three outcomes: with both texts the listing is sent, with one of them it is skipped and noted,
  // and with neither it is passed over without a warning. The images follow in all three.
  if (!description.empty() && !short_description.empty()) {
    log.push(fmt::format("📝 [{}] Updating store listing…", play_code));
    auto listed = co_await stores::play_update_listing(api, package, edit, play_code, in.app_name, description,
                                                       short_description);
    if (!listed) co_return fail(fmt::format("[{}] Listing: {}", play_code, listed.error()));
  } else if (!description.empty() || !short_description.empty()) {
    log.push(fmt::format("   ⚠️  [{}] Listing skipped — Play needs both a description and a short description",
                         play_code));
    left_out->listings.push_back(code);
  }
  auto chosen = images_of(images, code);
  // Pairs Play's image types with the chosen files; phone screenshots go first, then the feature
  // graphic.
  const std::pair<std::string_view, std::vector<fs::path>> by_type[] = {
      {google_play::kPhoneScreenshots, std::move(chosen.first)},
      {google_play::kFeatureGraphic, std::move(chosen.second)}};
  for (const auto& typed : by_type) {
    if (typed.second.empty()) continue;  // that type's images on Play stay as they are
    auto replaced = co_await replace_images(api, package, edit, code, play_code, std::string(typed.first), typed.second,
                                            left_out, log);
    if (!replaced) co_return fail(replaced.error());
  }
  co_return Result<void>{};
}

// "Uploaded", or "Uploaded, but …" with what the user still has to know.
std::string outcome(const google_play::Committed& committed, const LeftOut& left_out) {
  std::vector<std::string> notes;
  if (committed.waits_in_console) notes.push_back("the changes wait in Play Console: send them for review there");
  if (!left_out.listings.empty())
    notes.push_back(
        fmt::format("the store text was not sent for {} (Play needs both a description and a short "
                    "description)",
                    fmt::join(left_out.listings, ", ")));
  if (!left_out.kept.empty())
    notes.push_back(fmt::format("old images could not be removed from: {}", fmt::join(left_out.kept, ", ")));
  // With no notes the text is empty and the phase's kind alone tells of the success. Two notes are
  // joined by "; " after a single "Uploaded, but".
  return notes.empty() ? "" : fmt::format("Uploaded, but {}", fmt::join(notes, "; "));
}

// The parameters are taken by value because the coroutine goes on after the function that spawned
// it has returned.
rt::Task<void> play_listing_job(ws::Ws ws, PlayListingInputs in) {
  Log log = ws.android_publish_log;
  const ui::Signal<PublishPhase> phase = ws.android_publish_phase;
  // Sets the phase and nothing more: it neither logs nor ends the job, so a co_return has to
  // follow on every failing path.
  auto failed = [phase](std::string message) { phase.set({PublishPhase::Failed, std::move(message)}); };
  log.push("🔑 Authenticating with Google…");
  auto opened = co_await session::play(in.folder, in.package, ws.services.play, log);
  if (!opened) {
    failed(opened.error());
    co_return;
  }
  const std::string package = opened->package;
  const google_play::Api api = opened->api;
  log.push(fmt::format("📦 Package: {}", package));
  log.push("✅ Authenticated");
  log.push("📝 Creating edit…");
  auto edit = co_await google_play::google_play_create_edit(api, package);
  if (!edit) {
    failed("Failed to create edit: " + edit.error());
    co_return;
  }
  log.push(fmt::format("   Edit ID: {}", *edit));

  const std::vector<std::string>& locales = in.locales;
  const auto images = android_images(in.output_paths);
  // A short description alone does not count here. A full description without a short one does, so
  // such a run goes on and can commit an edit in which nothing was changed.
  const bool any_description = std::ranges::any_of(locales, [&](const std::string& code) {
    return !text::trim(store_text(in.store_texts, code).description).empty();
  });
  if (images.empty() && !any_description) {
    failed(
        "Nothing to upload: no Android screenshots and no store text. Generate screenshots or fill in the Store text "
        "step.");
    // The phase already reads Failed while this request runs, so the edit can still be open for a
    // moment after the user sees the message.
    co_await google_play::google_play_delete_edit(api, package, *edit);
    co_return;
  }
  // The number covers feature graphics as well, and images tagged for languages that are not part
  // of this run.
  log.push(
      fmt::format("🖼  Found {} Android screenshot(s) to upload across {} locale(s)", images.size(), locales.size()));
  auto left_out = std::make_shared<LeftOut>();
  for (const auto& code : locales) {
    // Languages run one at a time, which keeps the log in order and lets the first failure stop
    // the rest.
    auto done = co_await play_language(api, package, *edit, in, images, code, left_out, log);
    if (!done) {
      // Here the edit is dropped before the phase changes, the reverse of the order used when
      // there is nothing to upload.
      co_await google_play::google_play_delete_edit(api, package, *edit);
      failed(done.error());
      co_return;
    }
  }
  log.push("💾 Committing edit…");
  auto committed = co_await google_play::google_play_commit_edit(api, package, *edit);
  if (!committed) {
    failed("Failed to commit edit: " + committed.error());  // the edit stays open
    co_return;
  }
  if (committed->waits_in_console) log.push("📨 The changes wait in Play Console: send them for review there.");
  log.push("🎉 Google Play listing uploaded (store text + screenshots)");
  // A listing has no build number of its own, so 0 is recorded.
  record_release(ws, "android", in.version, 0, "Listing uploaded");
  ws.android_publish_phase.set({PublishPhase::Uploaded, outcome(*committed, *left_out)});
}

}  // namespace

void publish_google_play(const ws::Ws& ws) {
  const fs::path dir = ws.dir();
  // Set before the job is spawned, so a caller that waits for the phase to leave Uploading does
  // not see an older result.
  ws.android_publish_phase.set(PublishPhase::Uploading);
  ws.android_publish_log.clear();
  ws.open_drawer(JobKind::PlayListing);
  // This is a reference into the state, but the inputs below copy what they take from it before
  // the job starts.
  const auto& s = ws.state.peek();
  ws.spawn(play_listing_job(ws, PlayListingInputs{.folder = dir,
                                                  .package = s.android_bundle_id,
                                                  .output_paths = s.output_paths,
                                                  .store_texts = s.store_texts,
                                                  .app_name = s.app_name,
                                                  .version = trimmed(s.version),
                                                  .locales = s.locales.empty() ? std::vector<std::string>{s.locale}
                                                                               : s.locales}));
}

}  // namespace workspace::jobs::publish
