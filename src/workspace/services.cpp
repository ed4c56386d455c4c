/*
 * Keeps one process-wide Services value that new workspaces start from, and builds such a value
 * from JSON. Access goes through a mutex and by copy, so a caller holds its own value and a later
 * change doesn't reach it. The JSON reader installs nothing itself; its result has to be passed to
 * use_services_for_new_workspaces.
 */
#include "workspace/services.hpp"

#include <array>
#include <mutex>

#include "app_store_connect.hpp"
#include "json/json.hpp"

namespace workspace {

namespace {

std::mutex& guard() {
  static std::mutex m;
  return m;
}

// Hands out the shared object itself, so the caller must hold guard() for as long as it uses the
// reference.
Services& for_new_workspaces() {
  static Services services;
  return services;
}

// Must list the same names as the reads in services_from_json: a member left out here is refused
// as unknown before it could be read.
constexpr std::array<std::string_view, 14> kMembers{
    "asc_base",         "asc_stall_ms",   "play_api_base",  "play_upload_base",       "play_token_url",
    "play_stall_ms",    "review_wait_ms", "review_checks",  "asset_wait_ms",          "asset_checks",
    "token_renewal_ms", "fal_base",       "fal_timeout_ms", "fal_download_timeout_ms"};

std::uint32_t millis(std::chrono::milliseconds d) { return static_cast<std::uint32_t>(d.count()); }

}  // namespace

std::string asc_api_base() { return std::string(app_store_connect::kApiBase); }

Services services_for_new_workspaces() {
  // The copy is made before the lock is released, so a concurrent change can't be seen half done.
  std::lock_guard lock(guard());
  return for_new_workspaces();
}

void use_services_for_new_workspaces(Services services) {
  std::lock_guard lock(guard());
  for_new_workspaces() = std::move(services);
}

Result<Services> services_from_json(std::string_view text) {
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  for (const auto& [key, value] : doc->items())
    if (std::ranges::find(kMembers, key) == kMembers.end()) return fail("unknown member \"" + key + "\"");
  // Starts from the real defaults, not from the value now installed, so two calls don't add up.
  Services s;
  json::Fields f(*doc);
  s.asc_base = f.get("asc_base", json::as_text, s.asc_base);
  s.play.api_base = f.get("play_api_base", json::as_text, s.play.api_base);
  s.play.upload_base = f.get("play_upload_base", json::as_text, s.play.upload_base);
  s.play.token_url = f.get("play_token_url", json::as_text, s.play.token_url);
  s.asc_stall = std::chrono::milliseconds(f.get("asc_stall_ms", json::as_u32, millis(s.asc_stall)));
  s.play.stall = std::chrono::milliseconds(f.get("play_stall_ms", json::as_u32, millis(s.play.stall)));
  s.review_wait = std::chrono::milliseconds(f.get("review_wait_ms", json::as_u32, millis(s.review_wait)));
  // Kept unsigned until the range check below, so a huge count is refused before it is narrowed to
  // int.
  const auto checks = f.get("review_checks", json::as_u32, static_cast<std::uint32_t>(s.review_checks));
  s.asset_wait = std::chrono::milliseconds(f.get("asset_wait_ms", json::as_u32, millis(s.asset_wait)));
  const auto asset_checks = f.get("asset_checks", json::as_u32, static_cast<std::uint32_t>(s.asset_checks));
  s.token_renewal = std::chrono::milliseconds(f.get("token_renewal_ms", json::as_u32, millis(s.token_renewal)));
  s.fal.base = f.get("fal_base", json::as_text, s.fal.base);
  s.fal.timeout = std::chrono::milliseconds(f.get("fal_timeout_ms", json::as_u32, millis(s.fal.timeout)));
  s.fal.download_timeout =
      std::chrono::milliseconds(f.get("fal_download_timeout_ms", json::as_u32, millis(s.fal.download_timeout)));
  if (!f.ok()) return fail(f.error());
  // Waits and the token renewal have no such minimum, so 0 is accepted for them.
  if (s.fal.timeout.count() < 1 || s.fal.download_timeout.count() < 1) return fail("fal time-outs: at least 1 ms");
  if (s.asc_stall.count() < 1 || s.play.stall.count() < 1) return fail("store stalls: at least 1 ms");
  if (checks < 1 || checks > 10000) return fail("review_checks: from 1 to 10000");
  s.review_checks = static_cast<int>(checks);
  if (asset_checks < 1 || asset_checks > 10000) return fail("asset_checks: from 1 to 10000");
  s.asset_checks = static_cast<int>(asset_checks);
  return s;
}

}  // namespace workspace
