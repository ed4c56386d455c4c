/*
 * Builds the list of steps afresh on each render from the project's platforms, its environment
 * files, the chosen certificate and the signing alias. Each value that can't be found is replaced
 * by a fixed text, so the card can be read in a project with nothing set up. Whether the host has
 * Apple tools decides the wording of the first step, and the platform decides which of the middle
 * ones appear. The card only reads and links: it revokes nothing itself and keeps no state of its
 * own.
 */
#include "workspace/accounts/backup/lost_mac_card.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "crypto/crypto.hpp"
#include "google_play.hpp"
#include "project.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/env.hpp"
#include "workspace/host.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::backup {

using namespace ui::html;

namespace {

constexpr std::string_view kFindMy = "https://www.icloud.com/find";
constexpr std::string_view kIntegrations = "https://appstoreconnect.apple.com/access/integrations/api";
constexpr std::string_view kServiceAccounts = "https://console.cloud.google.com/iam-admin/serviceaccounts";
constexpr std::string_view kCertificates = "https://developer.apple.com/account/resources/certificates/list";
constexpr std::string_view kSupport = "https://developer.apple.com/contact/";

// The Google key of the project: (project id, key id prefix), when its file reads.
std::optional<std::pair<std::string, std::string>> google_key(const EnvLookup& env) {
  // A variable that isn't set and a file without readable ids give the same empty result, which
  // the card shows as "(not set)".
  auto file = env.get("GOOGLE_PLAY_JSON_KEY");
  return file ? service_account_ids(*file) : std::nullopt;
}

// Opens the page on the key's own project when that is known. The id is encoded because it goes
// into a query: "demo project" becomes `?project=demo%20project`. Without a key the plain page is
// linked.
std::string service_accounts_page(const std::optional<std::pair<std::string, std::string>>& key) {
  if (!key) return std::string(kServiceAccounts);
  return fmt::format("{}?project={}", kServiceAccounts, crypto::percent_encode(key->first));
}

}  // namespace

ui::Element LostMacCard() {
  auto ws = ui::use_context<ws::Ws>();
  ws.tick.get();  // ".env" and the key file are read again whenever everything is checked again
  const auto platform = ws.state.get().platform_type;
  // Both are true for a project on both platforms, which then gets all seven steps; a desktop
  // project has neither and keeps only the first and the last.
  const bool ios = project::targets_ios(platform), android = project::targets_android(platform);
  const auto env = env_lookup(ws.dir());
  const auto google = google_key(env);
  // Empty until an identity is chosen, which the certificate step shows as "none selected".
  const std::string certificate = ws.settings.get().apple_identity;
  auto link = [](std::string_view url, const char* text) { return external_link(std::string(url), text); };

  // The order of the items is the advice itself, so a new step belongs where its urgency puts it.
  // The steps of a platform the project lacks are `ui::none()`, which adds no list item, so the
  // numbers stay without gaps. "Above" in the texts refers to other cards of the same page, so
  // this one has to stay below them. The Google key id is only a prefix, hence the ellipsis after
  // it; the App Store Connect key id and the certificate name are shown in full.
  return details(
      cls("card inline-form"), summary(fmt::format("If this {} is lost or stolen", host::computer())),
      p(cls("settings-hint"), "In this order \u2014 the first ones let someone publish as you."),
      ol(cls("lost-steps"),
         // Find My locates Apple devices only.
         host::apple_tools() ? li("Sign the Mac out of your Apple ID and Google accounts, and mark it lost in ",
                                  link(kFindMy, "Find My"), ".")
                             : li("Sign the computer out of your Apple ID and Google accounts."),
         ios ? li("Revoke the App Store Connect API key ",
                  code(env.get("APP_STORE_CONNECT_API_KEY_KEY_ID").value_or("(not set)")),
                  " and create a new one: ", link(kIntegrations, "Integrations"), ".")
             : ui::none(),
         android ? li("Delete the Google service-account key ", code(google ? google->second + "\u2026" : "(not set)"),
                      " and create a new one: ", external_link(service_accounts_page(google), "Service accounts"), ".")
                 : ui::none(),
         ios ? li("Revoke the Distribution certificate (", certificate.empty() ? "none selected" : certificate, ") in ",
                  link(kCertificates, "Certificates"), ", then create a new one and regenerate the profile above.")
             : ui::none(),
         ios ? li("Developer ID certificates (macOS apps): don't revoke them yourself \u2014 ask ",
                  link(kSupport, "Apple Developer Support"),
                  " to revoke them from the theft date, so apps already downloaded keep opening.")
             : ui::none(),
         android ? li(fmt::format("Create a new upload key (\"{}\") above and request an upload key reset in ",
                                  ws.signing.get().alias),
                      link(google_play::kConsoleUrl, "Play Console"),
                      " \u2192 App integrity \u2192 App signing. Apps never uploaded need nothing: the first upload "
                      "registers the new key.")
                 : ui::none(),
         li("Restore the rest from your encrypted backup, then make a new one.")));
}

}  // namespace workspace::accounts::backup
