/*
 * Creates an Apple distribution certificate and replaces an App Store provisioning profile, each
 * as a background job. The two starting functions set the job's status to running and spawn a
 * coroutine, which awaits the real work as a `Result` and turns it into a failed or done status.
 * That work stops at the first error; requests are awaited directly, while openssl, Keychain and
 * file work goes to the blocking pool. The profile needs a certificate whose private key is in the
 * Keychain, which is what the certificate job leaves behind.
 */
#include "workspace/jobs/apple_signing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "proc/proc.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "workspace/apple_identity.hpp"
#include "workspace/checks.hpp"
#include "workspace/host.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/keys_dir.hpp"
#include "workspace/profiles.hpp"
#include "workspace/signing.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::build {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsAdmin =
    "Creating certificates needs an API key with enough access (Admin) — or create it in the developer portal.";
constexpr std::string_view kNotAnIdentity =
    "Certificate created, but it doesn't show up as a signing identity — check Keychain Access.";
constexpr std::string_view kNoCertificate =
    "No distribution certificate with its private key on this Mac — create one above first.";
constexpr std::string_view kCertificateNeedsMac =
    "Distribution certificates need macOS: the private key is made for its Keychain. Create it on a Mac.";
constexpr std::string_view kProfileNeedsMac =
    "Provisioning profiles need macOS: they are installed for Xcode and signed for a certificate in its Keychain. "
    "Regenerate the profile on a Mac.";

// The extensions of one identity's files in the keys folder.
constexpr std::array<std::string_view, 5> kIdentityFiles = {"key", "certSigningRequest", "cer", "crt.pem", "p12"};

// Runs `work` (which gives a `Result`) on the blocking pool. Work that throws instead
// of returning fails with the exception's text, so the job never stays "running".
template <class F>
rt::Task<std::invoke_result_t<F&>> on_pool(F work) {
  using R = std::invoke_result_t<F&>;
  // The work is moved in so that it owns its captures while it runs on another thread. The return
  // type is spelled out because the normal and the failing return must both convert to `R`.
  auto guarded = [work = std::move(work)]() mutable -> R {
    try {
      return work();
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
  };
  co_return co_await rt::blocking(std::move(guarded));
}

// Why the certificate job cannot end in a Keychain identity on this computer. Asked
// before the certificate is requested: Apple issues a limited number, and one whose
// import then fails is spent for nothing.
Result<void> refusal(const std::string& password) {
  // The checks run in order and the first failing one gives the reason shown: the system, the
  // password for the .p12 backup, then the two programs the later steps start.
  if (!host::apple_tools()) return fail(std::string(kCertificateNeedsMac));
  if (auto usable = signing::check_p12_password(password); !usable) return usable;
  if (auto security = proc::which("security"); !security) return fail(signing::keychain_unavailable(security.error()));
  if (auto openssl = proc::which("openssl"); !openssl) return fail("Could not start openssl: " + openssl.error());
  return {};
}

// "apple_distribution_{YYYYMMDD}" for today (UTC), or the first of "…_2", "…_3" …
// of which no file exists yet: an earlier identity's key and backup are never
// overwritten.
std::string fresh_base_name(const fs::path& keys) {
  // Keeps the date part and drops its dashes: "2031-04-09" becomes "20310409".
  auto today = checks::utc_now().substr(0, 10);
  std::erase(today, '-');
  const auto stem = "apple_distribution_" + today;
  // One leftover file is enough to make a name taken, so a run that stopped after writing only its
  // key is not written over.
  auto taken = [&](const std::string& base) {
    return std::ranges::any_of(kIdentityFiles, [&](std::string_view ext) {
      std::error_code ec;  // a folder that cannot be read fails in openssl, with its reason
      return fs::exists(keys / fmt::format("{}.{}", base, ext), ec);
    });
  };
  auto base = stem;
  // Each try is built from `stem`, not from the last `base`, so the names go "_2", "_3" and never
  // "_2_3".
  for (int n = 2; taken(base); ++n) base = fmt::format("{}_{}", stem, n);
  return base;
}

// Everything up to the identity's name; the caller shows the outcome.
rt::Task<Result<std::string>> make_certificate(fs::path project, fs::path keys, std::string name, std::string email,
                                               std::string password, std::string asc_base) {
  if (auto refused = refusal(password); !refused) co_return fail(refused.error());
  auto token = co_await jobs::asc_auth(project);
  if (!token) co_return fail(token.error());

  // The name is chosen inside the pool work, right before the files are written, which also keeps
  // the file checks off the main executor.
  auto make_csr = [keys, email, name]() -> Result<signing::AppleCsr> {
    return signing::apple_key_and_csr(keys, fresh_base_name(keys), email, name);
  };
  auto csr = co_await on_pool(std::move(make_csr));
  if (!csr) co_return fail(csr.error());

  app_store_connect::Api api{.token = std::move(*token), .base = std::move(asc_base)};
  // From here on a certificate has been issued, and no later step takes it back if something
  // fails.
  auto der = co_await stores::asc_create_distribution_certificate(api, csr->request);
  // The hint about access is added below whatever error came back, not only for a refused key.
  if (!der) co_return fail(fmt::format("{}\n{}", der.error(), kNeedsAdmin));

  // `der` is copied here because the lookup below needs the same bytes again; only that last use
  // moves them.
  auto import = [key = csr->key, der = *der, label = "Apple Distribution: " + name, password] {
    return signing::import_apple_identity(key, der, label, password);
  };
  auto p12 = co_await on_pool(std::move(import));
  if (!p12) co_return fail(p12.error());

  auto lookup = [der = std::move(*der)]() -> Result<std::string> {
    // The identity is found by the certificate's own hash, since several can carry the same name.
    // If no hash can be made the empty string is passed on, which the lookup turns down.
    auto identity = identity_with_sha1(signing::cert_sha1(der).value_or(""));
    if (!identity) return fail(std::string(kNotAnIdentity));
    return *identity;
  };
  auto identity = co_await on_pool(std::move(lookup));
  // Also replaces the text of an exception thrown during the lookup: by now the certificate
  // exists, and the message has to say so.
  if (!identity) co_return fail(std::string(kNotAnIdentity));
  co_return *identity;
}

// The profile's name: "{app name} App Store", the bundle id standing in for a blank name.
std::string profile_name(std::string_view app_name, std::string_view bundle_id) {
  return fmt::format("{} App Store", app_name.empty() ? bundle_id : app_name);
}

// The old profiles the new one replaces: App Store profiles that are invalid or carry its name.
bool replaced_by(const stores::AscProfile& profile, std::string_view name) {
  // Profiles of other types are kept even under the same name, while an invalid App Store profile
  // goes whatever it is called.
  return profile.profile_type == "IOS_APP_STORE" && (profile.profile_state == "INVALID" || profile.name == name);
}

// The certificates whose private key is in the Keychain (`hashes`), the latest
// expiry first; equal expiries keep the listing's order.
std::vector<stores::AscCertificate> usable(std::vector<stores::AscCertificate> listed,
                                           const std::vector<std::string>& hashes) {
  std::erase_if(listed, [&](const stores::AscCertificate& c) {
    // A certificate whose content gives no hash can't be matched to a key and is dropped as well.
    auto sha1 = signing::cert_sha1(c.content);
    return !sha1 || std::ranges::find(hashes, *sha1) == hashes.end();
  });
  std::ranges::stable_sort(listed, std::ranges::greater{}, &stores::AscCertificate::expiration_date);
  return listed;
}

}  // namespace

void create_distribution_certificate(ws::Ws ws, std::string name, std::string email, std::string password,
                                     std::string asc_base) {
  // The keys folder is settled before the job starts, so changing the setting meanwhile doesn't
  // split one identity's files over two folders.
  auto keys = workspace::keys_dir(ws.settings.peek());
  // Set before spawning, so that it can't overwrite the outcome of a job that fails at once.
  ws.certificate_job.set({JobState::Running, "Creating certificate…"});
  ws.spawn(certificate_job(ws, std::move(keys), std::move(name), std::move(email), std::move(password),
                           std::move(asc_base)));
}

rt::Task<void> certificate_job(ws::Ws ws, fs::path keys, std::string name, std::string email, std::string password,
                               std::string asc_base) {
  auto identity = co_await make_certificate(ws.dir(), std::move(keys), std::move(name), std::move(email),
                                            std::move(password), std::move(asc_base));
  if (!identity) {
    ws.certificate_job.set({JobState::Failed, identity.error()});
    co_return;
  }
  // Read again after the long wait, so that settings changed in the meantime are kept and only the
  // identity is replaced.
  auto settings = ws.settings.peek();
  settings.apple_identity = *identity;
  ws.settings.set(settings::save_settings(settings));
  ws.certificate_job.set(
      {JobState::Done, fmt::format("{} — installed, with a .p12 backup in the keys folder", *identity)});
}

std::optional<std::string> identity_with_sha1(std::string_view sha1) {
  // An empty SHA-1 would be found in every line and name whichever identity came first.
  if (sha1.empty()) return std::nullopt;
  // Blocks until the tool ends, so call it from the pool. A listed line looks like `1) <hash>
  // "Apple Distribution: Name"`; the hash is searched for as exact text, so the case of its
  // letters must match, and the text between the quotes is returned.
  auto listed = proc::run({.program = "security", .args = {"find-identity", "-v", "-p", "codesigning"}});
  // A tool that failed and an identity that isn't listed both give an empty result; callers can't
  // tell them apart.
  if (!listed || !text::valid_utf8(listed->out)) return std::nullopt;
  for (auto line : text::lines(listed->out)) {
    if (line.find(sha1) == std::string_view::npos) continue;
    auto open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(open + 1);
    // Without a closing quote, the rest of the line is taken.
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::nullopt;
}

void repair_profile(ws::Ws ws, std::string asc_base) {
  // Trimmed copies are taken now, so the job works with these values even if the fields are edited
  // while it runs. A name of blanks becomes empty, which makes the bundle id stand in for it.
  const auto& state = ws.state.peek();
  std::string bundle_id(text::trim(state.ios_bundle_id));
  std::string app_name(text::trim(state.app_name));
  if (bundle_id.empty()) {
    ws.profile_job.set({JobState::Failed, "Set the iOS bundle ID in the App step first."});
    return;
  }
  ws.profile_job.set({JobState::Running, "Regenerating profile…"});
  ws.spawn(profile_job(ws, std::move(bundle_id), std::move(app_name), std::move(asc_base)));
}

rt::Task<Result<std::string>> repair_profile_body(fs::path project, std::string bundle_id, std::string app_name,
                                                  std::string asc_base) {
  // Before any request: no answer from App Store Connect could make it work here.
  if (!host::apple_tools()) co_return fail(std::string(kProfileNeedsMac));
  auto token = co_await jobs::asc_auth(project);
  if (!token) co_return fail(token.error());
  app_store_connect::Api api{.token = std::move(*token), .base = std::move(asc_base)};

  auto list_hashes = []() -> Result<std::vector<std::string>> { return signing::keychain_identity_hashes(); };
  // A Keychain that can't be read is not reported by itself: it counts as holding no hashes, so no
  // certificate is usable and the job ends with `kNoCertificate`.
  auto hashes = co_await on_pool(std::move(list_hashes));
  auto listed = co_await stores::asc_distribution_certificates(api);
  if (!listed) co_return fail(listed.error());
  auto pick = [listed = std::move(*listed),
               hashes = hashes.value_or(std::vector<std::string>())]() -> Result<std::vector<stores::AscCertificate>> {
    return usable(listed, hashes);
  };
  auto certificates = co_await on_pool(std::move(pick));
  // This has to come before the deletions below, and it is also what makes `front()` valid when
  // the profile is created.
  if (!certificates || certificates->empty()) co_return fail(std::string(kNoCertificate));

  auto app_id = co_await stores::asc_bundle_id(api, bundle_id);
  if (!app_id) co_return fail(app_id.error());
  // Two levels: the outer result fails when the request does, while the inner one is empty when
  // the account has no such App ID.
  if (!*app_id)
    co_return fail(
        fmt::format("No App ID \"{}\" in the developer account — register it under Identifiers first.", bundle_id));

  auto name = profile_name(app_name, bundle_id);
  auto profiles = co_await stores::asc_bundle_profiles(api, **app_id);
  if (!profiles) co_return fail(profiles.error());
  // Deleting waits until the certificate and the App ID are known, so a missing one leaves the old
  // profiles alone. A failed deletion ends the job before anything is created.
  for (const auto& profile : *profiles) {
    if (!replaced_by(profile, name)) continue;
    auto deleted = co_await stores::asc_delete_profile(api, profile.id);
    if (!deleted) co_return fail(deleted.error());
  }

  // `usable` sorted the latest expiry to the front, so the profile is made for the certificate
  // that lasts longest.
  auto bytes = co_await stores::asc_create_app_store_profile(api, name, **app_id, certificates->front().id);
  if (!bytes) co_return fail(bytes.error());
  auto install = [bytes = std::move(*bytes)]() -> Result<std::string> {
    auto path = checks::install_profile(bytes);
    if (!path) return fail(path.error());
    // The project state keeps the path as text, so bytes that aren't valid UTF-8 are replaced.
    return text::lossy(path->string());
  };
  co_return co_await on_pool(std::move(install));
}

rt::Task<void> profile_job(ws::Ws ws, std::string bundle_id, std::string app_name, std::string asc_base) {
  auto installed =
      co_await repair_profile_body(ws.dir(), std::move(bundle_id), std::move(app_name), std::move(asc_base));
  if (!installed) {
    ws.profile_job.set({JobState::Failed, installed.error()});
    co_return;
  }
  // Reached only on success; a failed job leaves the previously selected profile in the project.
  ws.update([&](project::ProjectState& state) { state.provisioning_profile = *installed; });
  // The counter changes even if the new path equals the old one, so its readers still notice a new
  // profile.
  ws.tick.set(ws.tick.peek() + 1);
  ws.profile_job.set({JobState::Done, "New App Store profile installed and selected"});
}

}  // namespace workspace::jobs::build
