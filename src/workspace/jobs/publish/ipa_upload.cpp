/*
 * Uploads the built IPA in three layers. The public function checks that there is an IPA and
 * spawns the job; the job turns the result into a signal state and a release record; the body does
 * the checks, stages the key and runs altool. The checks come first, so a refused upload writes no
 * key to disk. Failure texts go to the signal, while the log gets progress and the uploader's
 * output.
 */
#include "workspace/jobs/publish/ipa_upload.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "proc/proc.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace fs = std::filesystem;

namespace {

// Decides whether a key ID may become part of a file name: "ABC123DEF4" passes, while "../k" and
// the empty string do not. The ranges are spelled out, so the C locale plays no part.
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
  // The source is left with an empty path, so just one object removes the folder after `make`
  // hands its result out.
  StagedKey(StagedKey&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  StagedKey& operator=(StagedKey&&) = delete;
  ~StagedKey() { remove(); }

  // Removes the folder and the key in it, now.
  void remove() {
    // An empty path means there is nothing to remove. That lets the job call this early and the
    // destructor call it again.
    if (dir_.empty()) return;
    // With an error code the removal does not throw a filesystem error, which would end the
    // program if it left the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    dir_.clear();
  }

  // A fresh folder from mkdtemp (0700) in the temporary folder, with "AuthKey_{key id}.p8"
  // (0600, created before a byte is written) holding the key file's bytes.
  static Result<StagedKey> make(const AscKeyTrio& key) {
    std::string pattern = (paths::temp_dir() / fmt::format("dravenholt-keys-{}-XXXXXX", ::getpid())).string();
    // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
    StagedKey staged;
    // From here the object owns the folder: the error returns below remove it on their way out.
    staged.dir_ = pattern;
    auto bytes = files::read(key.key_path);
    if (!bytes) return fail(fmt::format("Cannot read .p8 key at {}: {}", key.key_path.string(), bytes.error()));
    // altool finds a key by this name, built from the ID given as --apiKey.
    const fs::path copy = staged.dir_ / fmt::format("AuthKey_{}.p8", key.key_id);
    if (auto written = files::write_new(copy, *bytes, 0600); !written)
      return fail(fmt::format("Cannot stage the key at {}: {}", copy.string(), written.error()));
    return staged;
  }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

rt::Task<Result<std::pair<std::string, std::uint32_t>>> ipa_body(fs::path folder, Artifact ipa, Log log) {
  auto key = asc_key(folder);
  if (!key) co_return fail(key.error());
  if (!proc::which("xcrun"))
    co_return fail(
        "Could not start altool: xcrun was not found on the tool search path. IPA upload needs Xcode's "
        "command-line tools, on macOS.");
  // The path is captured by value, so the read does not depend on `ipa` while it runs through
  // `rt::blocking`.
  auto read_version = [path = ipa.path] { return stores::ipa_version(path); };
  auto version = co_await rt::blocking(std::move(read_version));
  if (!version) co_return fail("Could not read the version from the IPA's Info.plist");
  log.push(fmt::format("📦 {} — version {} ({})", ipa.file_name(), version->first, version->second));

  // This has to come before staging, where the ID is joined to the folder path: "../k" could
  // otherwise name a place outside it.
  if (!letters_and_digits(key->key_id))
    co_return fail(fmt::format(
        "APP_STORE_CONNECT_API_KEY_KEY_ID \"{}\" isn't a key ID: it may hold only letters and digits.", key->key_id));
  auto staged = StagedKey::make(*key);
  if (!staged) co_return fail(staged.error());
  log.push("⬆  Uploading with xcrun altool (this can take a few minutes)…");
  proc::Command altool{.program = "xcrun",
                       .args = {"altool", "--upload-app", "--type", "ios", "--file", ipa.path.string(), "--apiKey",
                                key->key_id, "--apiIssuer", key->issuer_id},
                       .env = {{"API_PRIVATE_KEYS_DIR", staged->dir().string()}}};
  // `staged` lives in this coroutine's frame, so the folder outlasts the whole wait for the
  // uploader.
  auto ended = co_await build::stream_command(std::move(altool), "altool", log);
  staged->remove();  // the key leaves the disk as soon as the uploader is done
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

void upload_ipa(const ws::Ws& ws) {
  ws.open_drawer(JobKind::IpaUpload);
  const auto ipa = ws.artifacts.peek().ipa;
  // Without an IPA the log is not cleared, so an earlier run's lines stay readable beside the
  // failure.
  if (!ipa) {
    ws.ipa_job.set({JobState::Failed, "No IPA yet — build one in the Build step."});
    return;
  }
  ws.ipa_job.set({JobState::Running, "Uploading IPA…"});
  ws.ipa_log.clear();
  ws.spawn(ipa_job(ws, *ipa));
}

}  // namespace workspace::jobs::publish
