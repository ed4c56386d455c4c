/*
 * Sends built apps and their listings to App Store Connect and Google Play, submits builds for
 * review, tests both connections and reads store status. An entry point copies what its job needs
 * out of the workspace, puts a signal into a busy state and spawns a coroutine. The steps pass
 * errors back as Result values, and the job turns the outcome into one final state on that signal;
 * publishing jobs also record a release on success. Every job authenticates before its first store
 * request. On Google Play, changes gather in an edit and go live only when it is committed, so a
 * failure before the commit deletes the edit.
 */
#include "workspace/jobs/publish.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "app_store_connect.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "json/json.hpp"
#include "text/text.hpp"
#include "workspace/checks.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/verify.hpp"
#include "workspace/ws.hpp"

// GCC 12 reports Asio's coroutine frame allocator as a mismatched new/delete
// pair; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace workspace::jobs::publish {

namespace {

using app_store_connect::Api;

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The base address comes from the services, not from a constant, so all App Store Connect requests
// of a job follow the workspace's settings.
Api asc_api(const Services& services, std::string token) {
  return {.token = std::move(token), .base = services.asc_base};
}

google_play::Api play_api(const Services& services, std::string token) {
  return {.token = std::move(token), .endpoints = services.play};
}

// A language's store text; an absent one counts as all fields empty.
project::StoreText store_text(const std::map<std::string, project::StoreText>& texts, const std::string& code) {
  // find is used because the map is const and a missing language must not be added. The result is
  // a copy, so callers can keep it across a co_await without depending on the map.
  auto it = texts.find(code);
  return it == texts.end() ? project::StoreText{} : it->second;
}

std::string file_name(const fs::path& path) { return text::lossy(path.filename().string()); }

}  // namespace

// ---- App Store listing ----------------------------------------------------------

namespace {

// What a listing job works from, copied before the job is spawned so that edits made in the
// workspace during the upload don't mix into it. The coroutines take it by value for the same
// reason: a reference parameter could dangle once the caller has moved on.
struct ListingInputs {
  fs::path folder;
  std::string bundle_id;
  // Already trimmed, and checked as a valid version before the job starts.
  std::string version;
  std::string app_name;
  // May be empty: no store text is then written, and the screenshots go to en-US alone.
  std::vector<std::string> locales;
  std::string support_url;
  std::map<std::string, project::StoreText> store_texts;
  // Label and file pairs. A label is matched by the display type's label and the language code it
  // contains.
  std::vector<std::pair<std::string, fs::path>> output_paths;
  // Holds one subfolder per language code, read only when no recorded output matches.
  fs::path fallback_dir;
};

// Writes one language's store text; a version that refuses What's New (its first)
// gets the rest without it.
rt::Task<Result<void>> write_store_text(Api api, std::string code, std::string localization_id, project::StoreText text,
                                        std::string support_url, Log log) {
  // The last argument says whether What's New is included; the retry below passes false to leave
  // it out.
  auto attributes = stores::asc_localization_attributes(text, support_url, true);
  // Nothing to write counts as success, and no request is made.
  if (attributes.empty()) co_return Result<void>{};
  log.push(fmt::format("📝 [{}] Updating store text…", code));
  auto written = co_await stores::asc_update_localization(api, localization_id, attributes);
  if (written) co_return Result<void>{};
  // Dropping What's New can only help when there was one. With an empty one the second request
  // would repeat the first, so the first error is final.
  if (text::trim(text.whats_new).empty()) co_return fail(fmt::format("[{}] Store text: {}", code, written.error()));
  auto without = stores::asc_localization_attributes(text, support_url, false);
  auto again = co_await stores::asc_update_localization(api, localization_id, without);
  // Reports the error of the first, full request even when the retry is what failed last, since
  // that one covers everything the user entered.
  if (!again) co_return fail(fmt::format("[{}] Store text: {}", code, written.error()));
  log.push(fmt::format("   ⚠️  [{}] What's New not accepted (first version?) — the rest was saved", code));
  co_return Result<void>{};
}

// Replaces the screenshots of every display type that has files, for one language.
rt::Task<Result<void>> upload_screenshots(Api api, ListingInputs in, std::string code, std::string localization_id,
                                          Log log) {
  log.push(fmt::format("─── Locale: {} (loc_id: {}) ───", code, localization_id));
  // Each row pairs a label, used to find files and write the log, with a type, the value the
  // store's screenshot set is looked up by.
  for (const auto& row : ASC_DISPLAY_TYPES) {
    const std::string label(row.label);
    auto files = row_screenshots(in.output_paths, in.fallback_dir, label, code);
    // This test must stay ahead of the deletion further down: a display type with no local files
    // keeps the screenshots it already has in the store.
    if (files.empty()) {
      log.push(fmt::format("   ⏭  No files for {} [{}] — skipping", label, code));
      continue;
    }
    log.push(fmt::format("   📱 {} — {} screenshot(s)", label, files.size()));
    auto set =
        co_await app_store_connect::asc_get_or_create_screenshot_set(api, localization_id, std::string(row.type));
    if (!set) co_return fail(fmt::format("[{}] {}: screenshot set error: {}", code, label, set.error()));
    // A failed clearing is only logged and the uploads go on, so old screenshots may remain in the
    // set beside the new ones. A failed upload, in contrast, ends the whole listing job.
    if (auto cleared = co_await app_store_connect::asc_delete_all_screenshots_in_set(api, *set); !cleared)
      log.push(fmt::format("   ⚠️  Could not clear existing screenshots: {}", cleared.error()));
    // One file at a time, awaiting each, so the files reach the set in the order row_screenshots
    // gave them.
    for (const auto& file : files) {
      const std::string name = file_name(file);
      log.push(fmt::format("   ⬆  {}…", name));
      auto uploaded = co_await app_store_connect::asc_upload_screenshot(api, *set, file);
      if (!uploaded) co_return fail(fmt::format("[{}] {} {}: {}", code, label, name, uploaded.error()));
      log.push(fmt::format("   ✅ {}", name));
    }
  }
  co_return Result<void>{};
}

// Runs the steps in the order their IDs become known: the token, the app, its version, then the
// version's localizations, whose IDs the text and screenshot steps need. There is no rollback:
// when a later language fails, what was written for earlier ones stays in App Store Connect.
rt::Task<Result<void>> listing_body(ListingInputs in, Services services, Log log) {
  log.push("🔑 Authenticating with App Store Connect…");
  auto token = co_await asc_auth(in.folder);
  if (!token) co_return fail(token.error());
  const Api api = asc_api(services, *token);
  log.push("✅ Authenticated");
  log.push(fmt::format("🔍 Looking up app: {}", in.bundle_id));
  auto app = co_await app_store_connect::asc_find_app(api, in.bundle_id);
  if (!app) co_return fail("App lookup failed: " + app.error());
  log.push(fmt::format("   App ID: {}", *app));

  log.push("🔍 Finding (or creating) app version…");
  auto version = co_await app_store_connect::asc_find_or_create_version(api, *app, in.version);
  if (!version) co_return fail("Version lookup failed: " + version.error());
  log.push(fmt::format("   Version ID: {}", *version));

  log.push("🌐 Fetching localizations…");
  auto listed = co_await stores::asc_version_localizations(api, *version);
  if (!listed) co_return fail("Localization fetch failed: " + listed.error());
  // Language code to localization ID. It is taken out of the result as a mutable map because
  // languages added below are entered too, which lets the screenshot loop find them.
  std::map<std::string, std::string> localizations = std::move(*listed);
  std::vector<std::string> codes;
  for (const auto& entry : localizations) codes.push_back(entry.first);
  log.push(fmt::format("   Found localizations: {}", fmt::join(codes, ", ")));

  // An empty name leaves the names in the store alone. A refused name is logged for that language
  // and the job continues.
  if (!in.app_name.empty()) {
    log.push(fmt::format("✏️  Setting app name to \"{}\" on all localizations…", in.app_name));
    for (const auto& entry : localizations)
      if (auto named = co_await app_store_connect::asc_set_localization_name(api, entry.second, in.app_name); !named)
        log.push(fmt::format("   ⚠️  Could not set name for {}: {}", entry.first, named.error()));
  }

  for (const auto& code : in.locales) {
    const project::StoreText text = store_text(in.store_texts, code);
    // A language the version already has is updated, and a failure there stops the job. A language
    // it lacks is created with its text in the same request, without What's New, and a failure
    // there is only logged.
    if (auto known = localizations.find(code); known != localizations.end()) {
      auto written = co_await write_store_text(api, code, known->second, text, in.support_url, log);
      if (!written) co_return fail(written.error());
      continue;
    }
    log.push(fmt::format("🌐 [{}] Adding language to App Store Connect…", code));
    auto attributes = stores::asc_localization_attributes(text, in.support_url, false);
    auto added = co_await stores::asc_create_localization(api, *version, code, attributes);
    if (added)
      localizations[code] = *added;
    else
      log.push(fmt::format("   ⚠️  [{}] Could not add language: {}", code, added.error()));
  }

  // With no languages chosen, screenshots still go to en-US. With, say, {"de-DE", "fr-FR"} chosen,
  // en-US gets none.
  const std::vector<std::string> shot_locales = in.locales.empty() ? std::vector<std::string>{"en-US"} : in.locales;
  for (const auto& code : shot_locales) {
    auto known = localizations.find(code);
    // Reached by a language that could not be added above, or by the en-US default when the
    // version has no such localization.
    if (known == localizations.end()) {
      log.push(fmt::format("⚠️  No localization found for {} — skipping (create it in App Store Connect first)",
                           code));
      continue;
    }
    auto uploaded = co_await upload_screenshots(api, in, code, known->second, log);
    if (!uploaded) co_return fail(uploaded.error());
  }
  co_return Result<void>{};
}

rt::Task<void> listing_job(ws::Ws ws, ListingInputs in) {
  Log log = ws.publish_log;
  // The inputs are copied into the body, not moved, because the version is needed afterwards for
  // the release record.
  auto done = co_await listing_body(in, ws.services, log);
  if (!done) {
    ws.publish_phase.set({PublishPhase::Failed, done.error()});
    co_return;
  }
  log.push("🎉 App Store listing uploaded (store text + screenshots)");
  // The build number is 0 because a listing upload carries no build.
  record_release(ws, "ios", in.version, 0, "Listing uploaded");
  ws.publish_phase.set(PublishPhase::Uploaded);
}

}  // namespace

std::vector<fs::path> row_screenshots(const std::vector<std::pair<std::string, fs::path>>& output_paths,
                                      const fs::path& fallback_dir, std::string_view label, std::string_view locale) {
  // Recorded outputs come first and keep their recorded order. The fallback folder is read only
  // when none of them matches, so the two sources are never mixed.
  std::vector<fs::path> out;
  for (const auto& [entry, path] : output_paths) {
    std::error_code ec;
    // A recorded file that has since been deleted is left out. If that was the last match, the
    // fallback folder is tried. The error_code form of exists keeps an unreadable path from
    // throwing.
    if (entry.contains(label) && entry.contains(locale) && fs::exists(path, ec)) out.push_back(path);
  }
  if (!out.empty()) return out;
  std::error_code ec;
  // A missing or unreadable folder sets ec and the loop doesn't run, which gives an empty list and
  // not an exception. The increment takes ec too, so an error midway ends the loop with the files
  // found so far.
  for (fs::directory_iterator it(fallback_dir / locale, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For the label "Phone", "Phone_1.png" is taken, while "Phone_1.jpg" and "My Phone.png" are
    // not: the label must start the name and the extension must be exactly ".png" in lower case.
    if (text::valid_utf8(name) && name.starts_with(label) && name.ends_with(".png")) out.push_back(it->path());
  }
  // Directory iteration has no defined order, and the uploads follow this list, so sorting is what
  // makes the order repeatable.
  std::ranges::sort(out);
  return out;
}

// Starts the listing job. The log is cleared before the job is spawned, so lines of an earlier run
// don't mix with the new ones.
void publish_app_store(const ws::Ws& ws) {
  const fs::path dir = ws.dir();
  ws.publish_phase.set(PublishPhase::Uploading);
  ws.publish_log.clear();
  ws.open_drawer(JobKind::AppStoreListing);
  const auto& s = ws.state.peek();
  ListingInputs in{.folder = dir,
                   .bundle_id = s.ios_bundle_id,
                   .version = trimmed(s.version),
                   .app_name = s.app_name,
                   .locales = s.locales,
                   .support_url = s.support_url,
                   .store_texts = s.store_texts,
                   .output_paths = s.output_paths,
                   .fallback_dir = dir / "fastlane" / "screenshots" / "ios"};
  // Checked before spawning, so a bad version fails at once without any contact with the store. It
  // tests the trimmed text, so spaces around a valid version do no harm.
  if (!checks::valid_version(in.version)) {
    ws.publish_phase.set({PublishPhase::Failed, "Set a valid version (e.g. 1.2.0) in the Version step."});
    ws.open_drawer(JobKind::AppStoreListing);
    return;
  }
  ws.spawn(listing_job(ws, std::move(in)));
}

// ---- IPA upload -------------------------------------------------------------------

namespace {

// `name` as a program in a folder of PATH, the way the child's start looks it up.
std::optional<fs::path> find_program(std::string_view name) {
  // getenv gives null when PATH is unset; the empty string then yields no folder to search and the
  // result is nullopt.
  const char* path = std::getenv("PATH");
  for (auto dir : text::split(path ? path : "", ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    // Both tests are needed: a folder usually has its execute bit set and would pass access alone,
    // while a plain file without that bit can't be started. The first match in PATH order wins.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The ranges are ASCII only and don't depend on the locale, as std::isalnum would. An empty string
// is refused.
bool letters_and_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// A private folder holding a copy of the API key for the uploader, removed with
// everything in it when this goes (whatever ends the job).
class StagedKey {
 public:
  StagedKey() = default;
  // Takes the folder over and leaves the other object empty, so only one destructor removes it.
  // Declaring this move also rules out copies, which would give one folder two owners.
  StagedKey(StagedKey&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  // Deleted because assigning over a staged key would first have to remove the folder already
  // held.
  StagedKey& operator=(StagedKey&&) = delete;
  ~StagedKey() { remove(); }

  // Removes the folder and the key in it, now.
  void remove() {
    // An empty path means nothing is held: default constructed, moved from or already removed.
    // That makes a second call, such as the destructor's after an explicit remove, do nothing.
    if (dir_.empty()) return;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    dir_.clear();
  }

  // A fresh folder from mkdtemp (0700) in the temporary folder, with "AuthKey_{key id}.p8"
  // (0600, created before a byte is written) holding the key file's bytes.
  static Result<StagedKey> make(const AscKeyTrio& key) {
    // A mutable string, because mkdtemp replaces the six X characters in place with the name it
    // picked.
    std::string pattern = (paths::temp_dir() / fmt::format("dravenholt-keys-{}-XXXXXX", ::getpid())).string();
    if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
    StagedKey staged;
    // Ownership is taken as soon as the folder exists, before the key is read. Every failure
    // return below then removes the folder through the destructor.
    staged.dir_ = pattern;
    auto bytes = files::read(key.key_path);
    if (!bytes) return fail(fmt::format("Cannot read .p8 key at {}: {}", key.key_path.string(), bytes.error()));
    const fs::path copy = staged.dir_ / fmt::format("AuthKey_{}.p8", key.key_id);
    if (auto written = write_new_private_file(copy, *bytes); !written)
      return fail(fmt::format("Cannot stage the key at {}: {}", copy.string(), written.error()));
    return staged;
  }

  const fs::path& dir() const { return dir_; }

 private:
  static Result<void> write_new_private_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the open fail if the name already exists, so no older file is ever reused.
    // O_CLOEXEC keeps this descriptor from being inherited by a program started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    // The mode asked for at creation may have lost bits to the umask; never gained any.
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped. For 10
    // bytes with a first write of 4, `at` becomes 4, the next call offers the remaining 6, and the
    // loop ends at 10.
    for (std::size_t at = 0; ok && at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      // Interrupted by a signal before anything was written: the same range is tried again and
      // `ok` stays true.
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 counts as failure too; otherwise the loop could spin without making
      // progress.
      ok = n > 0;
      if (ok) at += static_cast<std::size_t>(n);
    }
    // Saved before close, which may overwrite errno. EIO stands in when the failure left errno at
    // zero, so a failure never reads as success.
    const int error = ok ? 0 : (errno ? errno : EIO);
    // A close error matters only if the writing went well, since some write errors surface only
    // here. After a failed write the earlier error is the one reported. The descriptor is closed
    // on both paths.
    if (::close(fd) != 0 && ok) return fail(std::strerror(errno));
    if (!ok) return fail(std::strerror(error));
    return {};
  }

  fs::path dir_;
};

// Gives the version and build number read from the IPA itself, so the release record shows what
// was uploaded and not what the project state says now.
rt::Task<Result<std::pair<std::string, std::uint32_t>>> ipa_body(fs::path folder, Artifact ipa, Log log) {
  auto key = asc_key(folder);
  if (!key) co_return fail(key.error());
  // Tested up front to give a message that names the missing tools, before the IPA is opened or
  // the key is copied.
  if (!find_program("xcrun"))
    co_return fail(
        "Could not start altool: xcrun was not found on the tool search path. IPA upload needs Xcode's "
        "command-line tools, on macOS.");
  // The lambda owns a copy of the path, so it doesn't refer back to this coroutine's variables
  // while it runs elsewhere.
  auto read_version = [path = ipa.path] { return stores::ipa_version(path); };
  auto version = co_await rt::blocking(std::move(read_version));
  if (!version) co_return fail("Could not read the version from the IPA's Info.plist");
  log.push(fmt::format("📦 {} — version {} ({})", ipa.file_name(), version->first, version->second));

  // Must come before the staging: the ID becomes part of a file name and an argument to altool,
  // and a slash in it would change the path the key is written to.
  if (!letters_and_digits(key->key_id))
    co_return fail(fmt::format(
        "APP_STORE_CONNECT_API_KEY_KEY_ID \"{}\" isn't a key ID: it may hold only letters and digits.", key->key_id));
  // Lives in this coroutine's frame, so the folder lasts while altool runs and is removed as well
  // if the coroutine is destroyed while waiting.
  auto staged = StagedKey::make(*key);
  if (!staged) co_return fail(staged.error());
  log.push("⬆  Uploading with xcrun altool (this can take a few minutes)…");
  // altool is given only the key ID and finds the file itself, as AuthKey_ plus the ID in the
  // folder named by API_PRIVATE_KEYS_DIR. The staged file's name and this variable must therefore
  // stay in step.
  proc::Command altool{.program = "xcrun",
                       .args = {"altool", "--upload-app", "--type", "ios", "--file", ipa.path.string(), "--apiKey",
                                key->key_id, "--apiIssuer", key->issuer_id},
                       .env = {{"API_PRIVATE_KEYS_DIR", staged->dir().string()}}};
  auto ended = co_await build::stream_command(std::move(altool), "altool", log);
  staged->remove();  // the key leaves the disk as soon as the uploader is done
  // Looked at only after the removal above, so the key is gone whether the upload succeeded or
  // failed.
  if (!ended) co_return fail(ended.error());
  co_return *version;
}

rt::Task<void> ipa_job(ws::Ws ws, Artifact ipa) {
  Log log = ws.ipa_log;
  auto uploaded = co_await ipa_body(ws.dir(), ipa, log);
  if (!uploaded) {
    ws.ipa_job.set({JobState::Failed, uploaded.error()});
    co_return;
  }
  record_release(ws, "ios", uploaded->first, uploaded->second, "Uploaded build");
  log.push("🎉 Uploaded. App Store Connect needs a few minutes to process it before it can be submitted.");
  ws.ipa_job.set({JobState::Done, fmt::format("Uploaded {} ({})", uploaded->first, uploaded->second)});
}

}  // namespace

// Starts the upload of the current IPA. The artifact is copied into the job, so a later build that
// replaces it in the workspace doesn't change which file this job was given.
void upload_ipa(const ws::Ws& ws) {
  ws.open_drawer(JobKind::IpaUpload);
  const auto ipa = ws.artifacts.peek().ipa;
  if (!ipa) {
    ws.ipa_job.set({JobState::Failed, "No IPA yet — build one in the Build step."});
    return;
  }
  ws.ipa_job.set({JobState::Running, "Uploading IPA…"});
  ws.ipa_log.clear();
  ws.spawn(ipa_job(ws, *ipa));
}

// ---- App Review ------------------------------------------------------------------

namespace {

// What a review job works from. The version and build number together identify the uploaded build;
// `exempt` is the user's own statement about encryption, used only when the build has no answer
// yet.
struct ReviewInputs {
  fs::path folder;
  std::string bundle_id;
  std::string version;
  std::uint32_t build = 0;
  bool exempt = false;
};

// A processed build, and the token of its last check for the requests after it.
struct Polled {
  stores::Build build;
  // Handed back because await_build renews the token in its own copy of the Api, which the caller
  // can't see.
  std::string token;
};

// Checks the build until App Store Connect has processed it, with a fresh token
// for every check after the first (a poll can outlive a token).
rt::Task<Result<Polled>> await_build(Api api, ReviewInputs in, std::string app_id, Services services, Log log) {
  // With review_checks at 3 and a wait of w, the build is asked for at about 0, w and 2w, and the
  // failure comes after the third wait. A request or authentication error ends the polling at once
  // and isn't retried.
  for (int check = 1; check <= services.review_checks; ++check) {
    if (check > 1) {
      auto fresh = co_await asc_auth(in.folder);
      if (!fresh) co_return fail(fresh.error());
      api.token = *fresh;
    }
    // Two layers: the Result fails when the request did, while an empty optional inside means that
    // the store doesn't list the build yet, which is normal shortly after an upload.
    auto found = co_await stores::asc_find_build(api, app_id, in.build, in.version);
    if (!found) co_return fail(found.error());
    const std::string state = *found ? (*found)->processing_state : "";
    if (!*found) {
      log.push(fmt::format("   ⏳ Not received yet… (checked {} time(s))", check));
    } else if (state == "VALID") {
      co_return Polled{**found, api.token};
    } else if (state == "FAILED" || state == "INVALID") {
      co_return fail(
          fmt::format("App Store Connect marked build {} as {} — check the email Apple sent.", in.build, state));
    } else {
      // Any state not named above is treated as still in progress and leads to another check.
      log.push(fmt::format("   ⏳ Processing… (checked {} time(s))", check));
    }
    co_await rt::sleep(services.review_wait);
  }
  co_return fail("Build still not processed after 30 minutes — try again later.");
}

rt::Task<Result<std::string>> review_body(ReviewInputs in, Services services, Log log) {
  log.push("🔑 Authenticating with App Store Connect…");
  auto token = co_await asc_auth(in.folder);
  if (!token) co_return fail(token.error());
  // Not const, unlike in the other jobs, because the token is replaced after the polling.
  Api api = asc_api(services, *token);
  auto app = co_await app_store_connect::asc_find_app(api, in.bundle_id);
  if (!app) co_return fail(app.error());

  log.push(fmt::format("🔍 Looking for build {} ({})…", in.version, in.build));
  auto polled = co_await await_build(api, in, *app, services, log);
  if (!polled) co_return fail(polled.error());
  // The polling may have lasted longer than the first token is valid, so the requests below use
  // the one that last worked.
  api.token = polled->token;
  const stores::Build build = polled->build;
  log.push(fmt::format("✅ Build ready ({})", build.id));

  if (!build.uses_non_exempt_encryption) {
    // The declaration is made in the user's name, so it is sent only when the box was ticked.
    // Otherwise the job stops here, before the build is attached or anything is submitted.
    if (!in.exempt)
      co_return fail(
          "Export compliance isn't answered for this build. Tick \"only exempt encryption\" if that's true, or answer "
          "it in App Store Connect.");
    log.push("🔐 Declaring exempt encryption…");
    if (auto declared = co_await stores::asc_set_exempt_encryption(api, build.id); !declared)
      co_return fail(declared.error());
  }

  log.push(fmt::format("🔗 Attaching build to version {}…", in.version));
  // The version must exist and have the build attached before it can be submitted, so these steps
  // can't be reordered.
  auto version = co_await app_store_connect::asc_find_or_create_version(api, *app, in.version);
  if (!version) co_return fail(version.error());
  if (auto attached = co_await stores::asc_attach_build(api, *version, build.id); !attached)
    co_return fail(attached.error());

  log.push("📨 Submitting for review…");
  co_return co_await stores::asc_submit_for_review(api, *app, *version);
}

rt::Task<void> review_job(ws::Ws ws, ReviewInputs in) {
  Log log = ws.review_log;
  auto submission = co_await review_body(in, ws.services, log);
  if (!submission) {
    ws.review_job.set({JobState::Failed, submission.error()});
    co_return;
  }
  log.push(fmt::format("🎉 Submitted for review (submission {})", *submission));
  record_release(ws, "ios", in.version, in.build, "Submitted for review");
  ws.review_job.set({JobState::Done, fmt::format("{} ({}) submitted for review", in.version, in.build)});
}

}  // namespace

// Starts the review job for the build that ios_build_to_submit picks. Version and build number
// both come from that pair, not from the version typed in the project, which may have moved on
// since the upload.
void submit_for_review(const ws::Ws& ws) {
  const auto& s = ws.state.peek();
  ws.open_drawer(JobKind::AppReview);
  auto build = ios_build_to_submit(ws);
  if (!build) {
    ws.review_job.set({JobState::Failed, "No build to submit — upload an IPA first."});
    return;
  }
  ReviewInputs in{.folder = ws.dir(),
                  .bundle_id = trimmed(s.ios_bundle_id),
                  .version = build->first,
                  .build = build->second,
                  .exempt = s.exempt_encryption};
  // The message is formatted from `in` here because the spawn below moves it away.
  ws.review_job.set({JobState::Running, fmt::format("Submitting {} ({})…", in.version, in.build)});
  ws.review_log.clear();
  ws.spawn(review_job(ws, std::move(in)));
}

// ---- Connection tests -------------------------------------------------------------

namespace {

// Gives its outcome, good or bad, as a JobState, so `report` can put it on the signal unchanged.
rt::Task<JobState> asc_test_body(fs::path folder, std::string bundle_id, Services services) {
  auto token = co_await asc_auth(folder);
  if (!token) co_return JobState{JobState::Failed, token.error()};
  const Api api = asc_api(services, *token);
  // Without a bundle ID there is no app to look up, so only the key is checked. The caller trims
  // the ID, so one made only of spaces ends up here too.
  if (bundle_id.empty()) {
    // A token is made from the key file alone: one request shows whether Apple takes it.
    if (auto checked = co_await app_store_connect::asc_check_key(api); !checked)
      co_return JobState{JobState::Failed, checked.error()};
    co_return JobState{JobState::Done, "Authenticated. Set the iOS bundle ID to check the app."};
  }
  auto app = co_await app_store_connect::asc_find_app(api, bundle_id);
  if (!app) co_return JobState{JobState::Failed, app.error()};
  co_return JobState{JobState::Done, fmt::format("Connected · {} found (app {})", bundle_id, *app)};
}

// Proves write access by opening an edit and then deleting it. Nothing is committed, so the live
// listing doesn't change.
rt::Task<JobState> play_test_body(fs::path folder, std::string package, Services services) {
  auto auth = co_await play_auth(folder, package, services.play);
  if (!auth) co_return JobState{JobState::Failed, auth.error()};
  // The package name play_auth gives back, not the one passed in, is what the later requests and
  // messages use.
  const std::string name = auth->second;
  const google_play::Api api = play_api(services, auth->first);
  auto edit = co_await google_play::google_play_create_edit(api, name);
  if (!edit)
    co_return JobState{JobState::Failed, fmt::format("Authenticated, but cannot edit {}: {}", name, edit.error())};
  co_await google_play::google_play_delete_edit(api, name, *edit);
  co_return JobState{JobState::Done, fmt::format("Connected · can edit {}", name)};
}

// Shared by both connection tests: waits for the test and sets its state in one step, so a test
// needs no access to the signal. The task is moved because awaiting it uses it up.
rt::Task<void> report(ui::Signal<JobState> state, rt::Task<JobState> test) { state.set(co_await std::move(test)); }

}  // namespace

void test_app_store(const ws::Ws& ws) {
  const std::string bundle_id = trimmed(ws.state.peek().ios_bundle_id);
  ws.asc_test.set({JobState::Running, "Connecting…"});
  ws.spawn(report(ws.asc_test, asc_test_body(ws.dir(), bundle_id, ws.services)));
}

void test_google_play(const ws::Ws& ws) {
  const std::string package = trimmed(ws.state.peek().android_bundle_id);
  ws.play_test.set({JobState::Running, "Connecting…"});
  ws.spawn(report(ws.play_test, play_test_body(ws.dir(), package, ws.services)));
}

// ---- Play listing -----------------------------------------------------------------

namespace {

// What a Play listing job works from, copied before it is spawned. Unlike the App Store inputs,
// the version isn't checked: it is used only for the release record.
struct PlayListingInputs {
  fs::path folder;
  std::string package;
  std::vector<std::pair<std::string, fs::path>> output_paths;
  std::map<std::string, project::StoreText> store_texts;
  std::string app_name;
  std::string version;
};

// These are matched as substrings of an output's label, so text around them, such as a language
// tag, doesn't matter.
constexpr std::string_view kPhone = "Android Phone";
constexpr std::string_view kFeature = "Android Feature";

// The recorded Android images whose files still exist, as (label, path).
std::vector<std::pair<std::string, fs::path>> android_images(
    const std::vector<std::pair<std::string, fs::path>>& output_paths) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& [label, path] : output_paths) {
    std::error_code ec;
    // Dropping missing files here matters later: an empty result is what lets the job decide that
    // there is nothing to upload.
    if ((label.contains(kPhone) || label.contains(kFeature)) && fs::exists(path, ec)) out.emplace_back(label, path);
  }
  return out;
}

// The phone screenshots and feature graphics of one language: those tagged with
// its code in square brackets; when it has none, every untagged image.
std::pair<std::vector<fs::path>, std::vector<fs::path>> images_of(
    const std::vector<std::pair<std::string, fs::path>>& images, const std::string& code) {
  // The brackets make the match exact: "[en]" isn't found in a label tagged "[en-US]".
  const std::string tag = "[" + code + "]";
  std::vector<fs::path> phone, feature;
  for (const auto& [label, path] : images) {
    if (label.contains(kPhone) && label.contains(tag)) phone.push_back(path);
    if (label.contains(kFeature) && label.contains(tag)) feature.push_back(path);
  }
  // One tagged image of either kind is enough to rule out the untagged ones. With labels "Android
  // Phone" and "Android Feature [de]", "de" gets the feature graphic and no phone screenshot,
  // while "fr" gets the untagged phone screenshot.
  if (!phone.empty() || !feature.empty()) return {phone, feature};
  for (const auto& [label, path] : images) {
    // A bracket marks an image meant for some other language, so it isn't used as a general one.
    if (label.contains('[')) continue;
    if (label.contains(kPhone))
      phone.push_back(path);
    else if (label.contains(kFeature))
      feature.push_back(path);
  }
  return {phone, feature};
}

// Replaces one language's images of one type; the edit's id is in `edit`.
rt::Task<Result<void>> replace_images(google_play::Api api, std::string package, std::string edit, std::string code,
                                      std::string play_code, std::string type, std::vector<fs::path> paths, Log log) {
  // A refused deletion leaves the old images beside the new ones; the uploads go on.
  (void)co_await google_play::google_play_delete_images(api, package, edit, play_code, type);
  for (const auto& path : paths) {
    const std::string name = file_name(path);
    log.push(fmt::format("⬆  [{}] Uploading {} ({})…", code, name, type));
    auto uploaded = co_await google_play::google_play_upload_image(api, package, edit, play_code, type, path);
    if (!uploaded) co_return fail(fmt::format("[{}] Upload failed for {}: {}", code, name, uploaded.error()));
    log.push(fmt::format("   ✅ {}", name));
  }
  co_return Result<void>{};
}

// One language inside the edit: its listing, then its images.
rt::Task<Result<void>> play_language(google_play::Api api, std::string package, std::string edit, PlayListingInputs in,
                                     std::vector<std::pair<std::string, fs::path>> images, std::string code, Log log) {
  // Google Play's requests take this code; lookups in the project's texts and image labels keep
  // using `code`.
  const std::string play_code = google_play::play_locale(code);
  log.push(fmt::format("─── Locale: {} (Play: {}) ───", code, play_code));
  const project::StoreText text = store_text(in.store_texts, code);
  const std::string description = trimmed(text.description), short_description = trimmed(text.short_description);
  // Three cases: both texts present updates the listing, only one logs a warning and skips it, and
  // neither skips it silently. The images are handled in all three.
  if (!description.empty() && !short_description.empty()) {
    log.push(fmt::format("📝 [{}] Updating store listing…", play_code));
    auto listed = co_await stores::play_update_listing(api, package, edit, play_code, in.app_name, description,
                                                       short_description);
    if (!listed) co_return fail(fmt::format("[{}] Listing: {}", play_code, listed.error()));
  } else if (!description.empty() || !short_description.empty()) {
    log.push(fmt::format("   ⚠️  [{}] Listing skipped — Play needs both a description and a short description",
                         play_code));
  }
  auto chosen = images_of(images, code);
  const std::pair<std::string, std::vector<fs::path>> by_type[] = {{"PHONE_SCREENSHOTS", std::move(chosen.first)},
                                                                   {"FEATURE_GRAPHIC", std::move(chosen.second)}};
  for (const auto& typed : by_type) {
    if (typed.second.empty()) continue;  // that type's images on Play stay as they are
    auto replaced = co_await replace_images(api, package, edit, code, play_code, typed.first, typed.second, log);
    if (!replaced) co_return fail(replaced.error());
  }
  co_return Result<void>{};
}

rt::Task<void> play_listing_job(ws::Ws ws, PlayListingInputs in) {
  Log log = ws.android_publish_log;
  // Copying the signal into the lambda lets each failure path set the phase with one short call.
  const ui::Signal<PublishPhase> phase = ws.android_publish_phase;
  auto failed = [phase](std::string message) { phase.set({PublishPhase::Failed, std::move(message)}); };
  log.push("🔑 Authenticating with Google…");
  auto auth = co_await play_auth(in.folder, in.package, ws.services.play);
  if (!auth) {
    failed(auth.error());
    co_return;
  }
  const std::string package = auth->second;
  const google_play::Api api = play_api(ws.services, auth->first);
  log.push(fmt::format("📦 Package: {}", package));
  log.push("✅ Authenticated");
  log.push("📝 Creating edit…");
  auto edit = co_await google_play::google_play_create_edit(api, package);
  if (!edit) {
    failed("Failed to create edit: " + edit.error());
    co_return;
  }
  log.push(fmt::format("   Edit ID: {}", *edit));

  const auto& state = ws.state.peek();
  // An empty list falls back to the project's single `locale`, so at least one language is always
  // handled. The list is a copy because the loop over it suspends at every upload.
  const std::vector<std::string> locales =
      state.locales.empty() ? std::vector<std::string>{state.locale} : state.locales;
  const auto images = android_images(in.output_paths);
  // Only the full description counts: a language with just a short one can't have its listing
  // updated, so it would give nothing to upload.
  const bool any_description = std::ranges::any_of(locales, [&](const std::string& code) {
    return !text::trim(store_text(in.store_texts, code).description).empty();
  });
  if (images.empty() && !any_description) {
    failed(
        "Nothing to upload: no Android screenshots and no store text. Generate screenshots or fill in the Store text "
        "step.");
    co_await google_play::google_play_delete_edit(api, package, *edit);
    co_return;
  }
  log.push(
      fmt::format("🖼  Found {} Android screenshot(s) to upload across {} locale(s)", images.size(), locales.size()));
  // The first failing language deletes the whole edit, so the changes made for earlier languages
  // are dropped with it and Play keeps its former listing.
  for (const auto& code : locales) {
    auto done = co_await play_language(api, package, *edit, in, images, code, log);
    if (!done) {
      co_await google_play::google_play_delete_edit(api, package, *edit);
      failed(done.error());
      co_return;
    }
  }
  log.push("💾 Committing edit…");
  if (auto committed = co_await google_play::google_play_commit_edit(api, package, *edit); !committed) {
    failed("Failed to commit edit: " + committed.error());  // the edit stays open
    co_return;
  }
  log.push("🎉 Google Play listing uploaded (store text + screenshots)");
  record_release(ws, "android", in.version, 0, "Listing uploaded");
  ws.android_publish_phase.set(PublishPhase::Uploaded);
}

}  // namespace

// Starts the Play listing job. The phase and the log are reset before the spawn, so the job's
// first line lands in an empty log.
void publish_google_play(const ws::Ws& ws) {
  const fs::path dir = ws.dir();
  ws.android_publish_phase.set(PublishPhase::Uploading);
  ws.android_publish_log.clear();
  ws.open_drawer(JobKind::PlayListing);
  const auto& s = ws.state.peek();
  ws.spawn(play_listing_job(ws, PlayListingInputs{.folder = dir,
                                                  .package = s.android_bundle_id,
                                                  .output_paths = s.output_paths,
                                                  .store_texts = s.store_texts,
                                                  .app_name = s.app_name,
                                                  .version = trimmed(s.version)}));
}

// ---- Play release -------------------------------------------------------------------

namespace {

// Counted in code points, not bytes: a note of 500 "é" takes 1000 bytes in UTF-8 and is kept
// whole.
constexpr std::size_t kMaxReleaseNoteChars = 500;

// The versionCode of the generated Gradle module, when it can serve the track
// check: a module written after the bundle (an APK build regenerates it) may
// hold another build's code, so it is then not used.
std::optional<std::uint32_t> local_version_code(const ReleaseInputs& in) {
  const fs::path module = artifacts::dx_output(in.folder) / in.slug / "release/android/app/app/build.gradle.kts";
  std::error_code ec;
  const auto written = fs::last_write_time(module, ec);
  // A missing module gives an error and no code. Equal times are accepted; only a module strictly
  // newer than the bundle is refused.
  if (ec || written > in.aab.modified) return std::nullopt;
  auto text = files::read(module);
  // A failed read becomes an empty text in which no versionCode is found, so it ends as nullopt
  // like a value that doesn't parse.
  auto value = verify::gradle_value(text ? *text : "", "versionCode");
  return value ? text::parse_u32(*value) : std::nullopt;
}

// Discards the edit and gives `message` as the failure.
rt::Task<Result<std::uint32_t>> discard(google_play::Api api, std::string package, std::string edit,
                                        std::string message) {
  // The result of the deletion is ignored, so the caller always gets the original failure and not
  // one about cleaning up.
  co_await google_play::google_play_delete_edit(api, package, edit);
  co_return fail(message);
}

rt::Task<void> release_job(ws::Ws ws, ReleaseInputs in) {
  auto released = co_await release_bundle(in, ws.release_log);
  if (!released) {
    ws.release_job.set({JobState::Failed, released.error()});
    co_return;
  }
  // Records the versionCode that Google Play returned for the uploaded bundle.
  record_release(ws, "android", in.version, *released, fmt::format("Released to {} ({})", in.track, in.status));
  ws.release_job.set({JobState::Done, fmt::format("{} ({}) on {}", in.version, *released, in.track)});
}

}  // namespace

// Builds the notes in the order of the project's languages. A text stored for a language no longer
// in that list is left out.
std::vector<std::pair<std::string, std::string>> release_notes(const project::ProjectState& state) {
  std::vector<std::pair<std::string, std::string>> notes;
  for (const auto& code : state.locales) {
    auto it = state.store_texts.find(code);
    if (it == state.store_texts.end()) continue;
    const std::u32string chars = text::decode(text::trim(it->second.whats_new));
    // Tested after trimming, so a What's New made only of spaces adds no entry.
    if (chars.empty()) continue;
    std::string note;
    // Cutting the decoded characters and encoding them again keeps a multi-byte character from
    // being split, which cutting the UTF-8 string at a byte position could do.
    for (char32_t c : std::u32string_view(chars).substr(0, kMaxReleaseNoteChars)) text::append(note, c);
    notes.emplace_back(google_play::play_locale(code), std::move(note));
  }
  return notes;
}

// Uploads the bundle and puts it on the track in one edit, giving the versionCode. Once the edit
// exists, every failure goes through `discard`. It depends only on its inputs and the log, not on
// the workspace.
rt::Task<Result<std::uint32_t>> release_bundle(ReleaseInputs in, Log log) {
  log.push("🔑 Authenticating with Google…");
  auto auth = co_await publish::play_auth(in.folder, in.package, in.play);
  if (!auth) co_return fail(auth.error());
  const std::string package = auth->second;
  const google_play::Api api{.token = auth->first, .endpoints = in.play};
  auto edit = co_await google_play::google_play_create_edit(api, package);
  if (!edit) co_return fail(edit.error());

  // A check made before the slow upload, and only when a usable local code exists. Without one the
  // upload goes ahead and Play's own answer decides.
  if (auto local = local_version_code(in)) {
    auto tracks = co_await stores::play_list_tracks(api, package, *edit);
    if (!tracks) co_return co_await discard(api, package, *edit, tracks.error());
    auto highest = stores::highest_version_code(*tracks);
    // The code must be strictly higher than the highest on any track. With 42 as the highest, a
    // local 41 or 42 is refused and 43 goes on.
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
  // Uses the code Play read from the bundle, not the local one, so the track points at what was
  // really uploaded.
  auto tracked =
      co_await stores::play_update_track(api, package, *edit, in.track, in.version, *code, in.status, in.notes);
  if (!tracked) co_return co_await discard(api, package, *edit, tracked.error());
  log.push("💾 Committing edit…");
  // Unlike the listing job, a failed commit here also deletes the edit.
  if (auto committed = co_await google_play::google_play_commit_edit(api, package, *edit); !committed)
    co_return co_await discard(api, package, *edit, committed.error());
  co_return *code;
}

void release_aab(const ws::Ws& ws) {
  const fs::path dir = ws.dir();
  // A full copy of the project state, so the inputs below and the release notes come from the same
  // moment.
  const project::ProjectState s = ws.state.peek();
  ws.open_drawer(JobKind::PlayRelease);
  const auto aab = ws.artifacts.peek().aab;
  if (!aab) {
    ws.release_job.set({JobState::Failed, "No AAB yet — build one in the Build step."});
    return;
  }
  ReleaseInputs in{.folder = dir,
                   .slug = s.project_slug,
                   .package = s.android_bundle_id,
                   .aab = *aab,
                   .track = s.play_track,
                   .status = s.play_release_status,
                   .version = trimmed(s.version),
                   .notes = release_notes(s),
                   .play = ws.services.play};
  ws.release_job.set({JobState::Running, fmt::format("Releasing to {}…", in.track)});
  ws.release_log.clear();
  ws.spawn(release_job(ws, std::move(in)));
}

// ---- Store status ---------------------------------------------------------------------

namespace {

struct StatusInputs {
  fs::path folder;
  std::string bundle_id;
  std::string package;
  project::PlatformType platform = project::PlatformType::IosAndroid;
};

// Gives one row per version. An app without versions gets a placeholder row, so an empty answer
// still shows in the list.
rt::Task<Result<std::vector<StatusRow>>> app_store_rows(fs::path folder, std::string bundle_id, Services services) {
  auto token = co_await asc_auth(folder);
  if (!token) co_return fail(token.error());
  const Api api = asc_api(services, *token);
  auto app = co_await app_store_connect::asc_find_app(api, bundle_id);
  if (!app) co_return fail(app.error());
  auto versions = co_await stores::asc_app_versions(api, *app);
  if (!versions) co_return fail(versions.error());
  std::vector<StatusRow> rows;
  for (const auto& [version, state] : *versions) rows.emplace_back("App Store", fmt::format("{} — {}", version, state));
  if (rows.empty()) rows.emplace_back("App Store", "No versions yet");
  co_return rows;
}

rt::Task<Result<std::vector<StatusRow>>> play_rows(fs::path folder, std::string package, Services services) {
  auto auth = co_await play_auth(folder, package, services.play);
  if (!auth) co_return fail(auth.error());
  const std::string name = auth->second;
  const google_play::Api api = play_api(services, auth->first);
  // Google Play exposes its tracks only inside an edit, so even reading needs one.
  auto edit = co_await google_play::google_play_create_edit(api, name);
  if (!edit) co_return fail(edit.error());
  auto releases = co_await stores::play_track_summary(api, name, *edit);
  co_await google_play::google_play_delete_edit(api, name, *edit);  // reading never publishes
  // Checked after the deletion, so the edit is discarded whether or not the tracks could be read.
  if (!releases) co_return fail(releases.error());
  std::vector<StatusRow> rows;
  for (const auto& [track, summary] : *releases)
    rows.emplace_back("Google Play", fmt::format("{}: {}", track, summary));
  if (rows.empty()) rows.emplace_back("Google Play", "No releases on any track yet");
  co_return rows;
}

// Asks the stores that the platform targets, one after the other. An error from one is collected
// and doesn't keep the other's rows from being shown.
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
  // Set before the job's state, so whoever reacts to the end of the job already finds the new
  // rows.
  rows.set(std::move(shown));
  // The first 11 characters are cut off, the length of a YYYY-MM-DD date and one separator. If any
  // store failed, the state is Failed with one line per problem, even though the other store's
  // rows are shown.
  if (problems.empty())
    job.set({JobState::Done, "Updated " + checks::utc_now().substr(11)});
  else
    job.set({JobState::Failed, text::join_lines(problems)});
}

}  // namespace

// The caller supplies both signals. The rows aren't cleared here, so earlier ones stay visible
// until the job replaces them.
void fetch_store_status(const ws::Ws& ws, ui::Signal<std::vector<StatusRow>> rows, ui::Signal<JobState> job) {
  const auto& s = ws.state.peek();
  StatusInputs in{
      .folder = ws.dir(), .bundle_id = s.ios_bundle_id, .package = s.android_bundle_id, .platform = s.platform_type};
  job.set({JobState::Running, "Asking the stores…"});
  ws.spawn(status_job(ws, std::move(in), std::move(rows), std::move(job)));
}

}  // namespace workspace::jobs::publish
