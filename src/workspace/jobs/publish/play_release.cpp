/*
 * Puts a built AAB on a Google Play track inside a single Play edit. release_aab collects the
 * inputs and spawns release_job, which awaits release_bundle and turns its result into the job's
 * final state. Within the edit the order matters: version check, upload, track update, commit,
 * since the track update needs the versionCode that the upload returned. Once the edit is open, a
 * failed step goes through discard, and a release is recorded only after the commit succeeded.
 */
#include "workspace/jobs/publish/play_release.hpp"

#include <fmt/format.h>

#include <optional>

#include "text/text.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/verify_packages_bundle.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace {

// Counted in characters, not bytes: 600 three-byte characters are cut to 500, which is 1500 bytes.
constexpr std::size_t kMaxReleaseNoteChars = 500;

// The versionCode the bundle itself carries; none when its manifest cannot be read.
std::optional<std::uint32_t> bundle_version_code(const std::filesystem::path& aab) {
  auto manifest = verify::read_bundle_manifest(aab);
  // A versionCode that does not parse as an unsigned 32-bit number also gives none, and the caller
  // then skips the comparison with the tracks.
  return manifest ? text::parse_u32(manifest->version_code) : std::nullopt;
}

// Discards the edit and gives `message` as the failure.
rt::Task<Result<Released>> discard(google_play::Api api, std::string package, std::string edit, std::string message) {
  // The deletion's own result is not looked at, so the caller gets the failure that led here.
  co_await google_play::google_play_delete_edit(api, package, edit);
  co_return fail(message);
}

// Both parameters are taken by value because the job goes on after release_aab has returned and
// its locals are gone.
rt::Task<void> release_job(ws::Ws ws, ReleaseInputs in) {
  auto released = co_await release_bundle(in, ws.release_log);
  if (!released) {
    ws.release_job.set({JobState::Failed, released.error()});
    co_return;
  }
  // This is the code Play answered with, which can differ from the one in the manifest.
  const std::uint32_t code = released->version_code;
  record_release(ws, "android", in.version, code, fmt::format("Released to {} ({})", in.track, in.status));
  const std::string done = fmt::format("{} ({}) on {}", in.version, code, in.track);
  ws.release_job.set({JobState::Done, released->waits_in_console
                                          ? done + " — it waits in Play Console: send it for review there"
                                          : done});
}

}  // namespace

std::vector<std::pair<std::string, std::string>> release_notes(const project::ProjectState& state) {
  std::vector<std::pair<std::string, std::string>> notes;
  // Walking `locales` instead of `store_texts` sets the order and leaves out texts of languages
  // the project doesn't list.
  for (const auto& code : state.locales) {
    auto it = state.store_texts.find(code);
    if (it == state.store_texts.end()) continue;
    // Trimmed before the cut, so surrounding blanks don't use up the 500 characters.
    const std::string_view whats_new = text::trim(it->second.whats_new);
    if (whats_new.empty()) continue;
    notes.emplace_back(google_play::play_locale(code), text::first_chars(whats_new, kMaxReleaseNoteChars));
  }
  return notes;
}

rt::Task<Result<Released>> release_bundle(ReleaseInputs in, Log log) {
  log.push("🔑 Authenticating with Google…");
  auto opened = co_await session::play(in.folder, in.package, in.play, log);
  if (!opened) co_return fail(opened.error());
  const std::string package = opened->package;
  const google_play::Api api = opened->api;
  auto edit = co_await google_play::google_play_create_edit(api, package);
  // Up to here there is no edit to delete, so failures return directly; later ones go through
  // discard.
  if (!edit) co_return fail(edit.error());

  auto read_code = [path = in.aab.path] { return bundle_version_code(path); };
  if (auto local = co_await rt::blocking(std::move(read_code))) {
    auto tracks = co_await stores::play_list_tracks(api, package, *edit);
    if (!tracks) co_return co_await discard(api, package, *edit, tracks.error());
    auto highest = stores::highest_version_code(*tracks);
    // Equal is refused too: 42 against 42 stops before the upload, 43 against 42 goes on. Tracks
    // without codes give no highest, and the bundle passes.
    if (highest && *local <= highest->first) {
      auto refused = fmt::format(
          "This AAB's versionCode {} isn't higher than {}, already on the {} track — raise it in the Version step "
          "and rebuild.",
          *local, highest->first, highest->second);
      co_return co_await discard(api, package, *edit, refused);
    }
  }

  log.push(fmt::format("⬆  Uploading {}…", in.aab.summary()));
  auto code = co_await stores::play_upload_bundle(api, package, *edit, in.aab.path);
  if (!code) co_return co_await discard(api, package, *edit, code.error());
  log.push(fmt::format("✅ Bundle accepted — versionCode {}", *code));
  log.push(fmt::format("🚦 Setting {} track to {} ({}), status {}…", in.track, in.version, *code, in.status));
  auto tracked =
      co_await stores::play_update_track(api, package, *edit, in.track, in.version, *code, in.status, in.notes);
  if (!tracked) co_return co_await discard(api, package, *edit, tracked.error());
  log.push("💾 Committing edit…");
  auto committed = co_await google_play::google_play_commit_edit(api, package, *edit);
  if (!committed) co_return co_await discard(api, package, *edit, committed.error());
  if (committed->waits_in_console) log.push("📨 The release waits in Play Console: send it for review there.");
  co_return Released{.version_code = *code, .waits_in_console = committed->waits_in_console};
}

void release_aab(const ws::Ws& ws) {
  const std::filesystem::path dir = ws.dir();
  const project::ProjectState s = ws.state.peek();
  ws.open_drawer(JobKind::PlayRelease);
  const auto aab = ws.artifacts.peek().aab;
  // The drawer is already open, so this failure is seen; the previous run's log stays as it was.
  if (!aab) {
    ws.release_job.set({JobState::Failed, "No AAB yet — build one in the Build step."});
    return;
  }
  ReleaseInputs in{.folder = dir,
                   .package = s.android_bundle_id,
                   .aab = *aab,
                   .track = s.play_track,
                   .status = s.play_release_status,
                   .version = session::trimmed(s.version),
                   .notes = release_notes(s),
                   .play = ws.services.play};
  // Set before the spawn, so waiting for the state to leave Running can't pick up the previous
  // run's result.
  ws.release_job.set({JobState::Running, fmt::format("Releasing to {}…", in.track)});
  ws.release_log.clear();
  ws.spawn(release_job(ws, std::move(in)));
}

}  // namespace workspace::jobs::publish
