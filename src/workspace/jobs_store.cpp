#include "workspace/jobs_store.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "app_store_connect.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "json/json.hpp"
#include "workspace/checks.hpp"
#include "workspace/env.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs {

namespace {

// "~/rest" under the home folder; any other text (a lone "~" included) as written.
std::filesystem::path expand_home(const std::string& text) {
  return text.starts_with("~/") ? paths::expand_home(text) : std::filesystem::path(text);
}

}  // namespace

Result<AscKeyTrio> asc_key(const std::filesystem::path& project_folder) {
  auto env = env_resolver(project_folder);
  AscKeyTrio trio;
  std::string path;
  for (auto [name, out] : {std::pair{"APP_STORE_CONNECT_API_KEY_KEY_ID", &trio.key_id},
                           {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", &trio.issuer_id},
                           {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", &path}}) {
    auto value = env.get(name);
    if (!value) return fail(fmt::format("Missing {} in .env", name));
    *out = std::move(*value);
  }
  trio.key_path = expand_home(path);
  return trio;
}

rt::Task<Result<std::string>> asc_auth(std::filesystem::path project_folder) {
  auto key = asc_key(project_folder);
  if (!key) co_return fail(key.error());
  // A key file is a few hundred bytes: read where the job runs.
  auto text = files::read(key->key_path);
  if (!text) co_return fail(fmt::format("Cannot read .p8 key at {}: {}", key->key_path.string(), text.error()));
  auto token = app_store_connect::asc_mint_jwt(key->key_id, key->issuer_id, *text);
  if (!token) co_return fail("JWT error: " + token.error());
  co_return *token;
}

std::optional<std::pair<std::string, std::uint32_t>> ios_build_to_submit(const ws::Ws& ws) {
  for (const auto& record : ws.state.peek().releases)
    if (record.platform == "ios" && record.action == "Uploaded build") return std::pair{record.version, record.build};
  if (const auto& ipa = ws.artifacts.peek().ipa) return stores::ipa_version(ipa->path);
  return std::nullopt;
}

project::ReleaseRecord release_record(std::string_view platform, std::string_view version, std::uint32_t build,
                                      std::string_view action) {
  return {.at = checks::utc_now(),
          .platform = std::string(platform),
          .version = std::string(version),
          .build = build,
          .action = std::string(action)};
}

void add_release(std::vector<project::ReleaseRecord>& releases, project::ReleaseRecord record) {
  releases.insert(releases.begin(), std::move(record));
  if (releases.size() > kMaxReleases) releases.resize(kMaxReleases);
}

void record_release(const ws::Ws& ws, std::string_view platform, std::string_view version, std::uint32_t build,
                    std::string_view action) {
  auto record = release_record(platform, version, build, action);
  ws.update([&](project::ProjectState& state) { add_release(state.releases, std::move(record)); });
}

}  // namespace workspace::jobs

namespace workspace::jobs::publish {

namespace {

constexpr std::string_view kMissingKey =
    "Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google service-account JSON file in "
    "fastlane/.env or export it before launching the app.";
constexpr std::string_view kMissingPackage =
    "Cannot determine Android package name.\nSet ANDROID_PACKAGE_NAME in fastlane/.env or fill in the Android "
    "package in the App step.";

const std::string* nonempty_string(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

rt::Task<Result<std::pair<std::string, std::string>>> play_auth(std::filesystem::path project_folder,
                                                                std::string project_package,
                                                                google_play::Endpoints endpoints, stores::Note note) {
  auto env = env_resolver(project_folder);
  auto key_var = env.get("GOOGLE_PLAY_JSON_KEY");
  if (!key_var) co_return fail(std::string(kMissingKey));
  std::string package = env.get("ANDROID_PACKAGE_NAME").value_or(project_package);
  if (package.empty()) co_return fail(std::string(kMissingPackage));

  auto path = expand_home(*key_var);
  auto text = files::read(path);
  if (!text) co_return fail(fmt::format("Failed to read service-account JSON at {}: {}", *key_var, text.error()));
  json::Value key;
  try {
    key = json::Value::parse(*text);
  } catch (const json::Value::exception& e) {
    co_return fail(fmt::format("Failed to read service-account JSON at {}: {}", *key_var, e.what()));
  }
  const std::string* email = nonempty_string(key, "client_email");
  const std::string* pem = nonempty_string(key, "private_key");
  if (!email || !pem) co_return fail("Service-account JSON is missing client_email or private_key.");

  auto token = co_await google_play::google_play_access_token(std::move(endpoints), *email, *pem, std::move(note));
  if (!token) co_return fail("Authentication failed: " + token.error());
  co_return std::pair{std::move(*token), std::move(package)};
}

}  // namespace workspace::jobs::publish
