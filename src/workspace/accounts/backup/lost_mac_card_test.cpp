/*
 * Compares the card's steps, as plain text, with sentences built here for each platform. The
 * helper functions put a key, certificate or alias into the expected wording, so the same sentence
 * serves both the filled-in and the "(not set)" cases. One test goes through the platforms with
 * nothing configured, one fills in the keys and follows the links, and one switches to a host
 * without Apple tools. Each sets the kind of host itself, so the results don't depend on the
 * machine.
 */
#include "workspace/accounts/backup/lost_mac_card.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.hpp"
#include "workspace/accounts.hpp"
#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/host_test_support.hpp"

namespace workspace::accounts::backup {
namespace {

using namespace testing;
using project::PlatformType;
using testsupport::write_file;

// The lost-computer card on the page ("If this Mac is lost or stolen" on a Mac).
Node lost_card(const Harness& h) {
  // Matches the end of the summary, because the word before it changes with the host and the page
  // may hold other folded cards.
  for (const auto& c : h.find_all("details.card"))
    if (c.find("summary").text().ends_with(" is lost or stolen")) return c;
  // Throwing ends the test with the page's HTML in the message, where an empty node would fail
  // later and say less.
  throw std::runtime_error("no lost-computer card in " + h.html());
}

// The texts of its numbered steps.
std::vector<std::string> steps_of(const Harness& h) {
  std::vector<std::string> out;
  // Only direct children of the list count, so the result has one entry per step, in the order
  // shown.
  for (const auto& li : lost_card(h).find_all("ol.lost-steps > li")) out.push_back(li.text());
  return out;
}

// The wording for a Mac; the test for other hosts spells out its own first step.
constexpr const char* kFirst = "Sign the Mac out of your Apple ID and Google accounts, and mark it lost in Find My.";
constexpr const char* kLast = "Restore the rest from your encrypted backup, then make a new one.";
constexpr const char* kDeveloperId =
    "Developer ID certificates (macOS apps): don't revoke them yourself \u2014 ask Apple Developer Support to revoke "
    "them from the theft date, so apps already downloaded keep opening.";

// An item's text runs through its links and code elements, so the link label "Integrations" is
// simply the end of the sentence.
std::string api_key_step(const std::string& key) {
  return "Revoke the App Store Connect API key " + key + " and create a new one: Integrations.";
}
std::string google_key_step(const std::string& key) {
  return "Delete the Google service-account key " + key + " and create a new one: Service accounts.";
}
std::string certificate_step(const std::string& certificate) {
  return "Revoke the Distribution certificate (" + certificate +
         ") in Certificates, then create a new one and regenerate the profile above.";
}
// The alias stands in escaped quotes, as the card prints it; "tide" is what the projects in these
// tests have.
std::string upload_key_step(const std::string& alias) {
  return "Create a new upload key (\"" + alias +
         "\") above and request an upload key reset in Play Console \u2192 App integrity \u2192 App signing. Apps "
         "never uploaded need nothing: the first upload registers the new key.";
}

// The first and last steps are shared, iOS adds three and Android two: 2 for desktop, 5 for iOS, 4
// for Android and 7 for both. The last case also fixes how the steps of the two platforms are
// interleaved.
TEST(LostMacCard, ShowsTheStepsOfTheProjectsPlatformsWithNothingSet) {
  host::test_support::AppleTools mac(true);
  NoStoreVariables no_vars;
  struct Case {
    PlatformType platform;
    std::vector<std::string> steps;
  };
  for (const auto& c : {
           Case{PlatformType::Desktop, {kFirst, kLast}},
           Case{PlatformType::Ios,
                {kFirst, api_key_step("(not set)"), certificate_step("none selected"), kDeveloperId, kLast}},
           Case{PlatformType::Android, {kFirst, google_key_step("(not set)"), upload_key_step("tide"), kLast}},
           Case{PlatformType::IosAndroid,
                {kFirst, api_key_step("(not set)"), google_key_step("(not set)"), certificate_step("none selected"),
                 kDeveloperId, upload_key_step("tide"), kLast}},
       }) {
    // The project view hides the step of a desktop project: the screen alone shows what it would draw.
    steps::testing::Alone<AccountsStep> alone(named(c.platform));
    EXPECT_FALSE(lost_card(alone.h()).has_attr("open")) << "folded when shown";
    // The platform's number tells which case failed, as all of them share this line.
    EXPECT_EQ(steps_of(alone.h()), c.steps) << static_cast<int>(c.platform);
  }
}

// Needs both platforms, since only then does each kind of key have a step to appear in.
TEST(LostMacCard, NamesTheProjectsKeysAndLinksToWhereTheyAreRevoked) {
  host::test_support::AppleTools mac(true);
  auto settings = settings::Settings::defaults();
  settings.apple_identity = "Apple Distribution: Ada Lovelace (TEAM123456)";
  NoStoreVariables no_vars;
  MountedView view(named(PlatformType::IosAndroid), settings);
  // The key id has 20 characters and the card shows the first 12, "0123456789ab". The space in the
  // project id is there to show the encoding in the link.
  write_play_key(view.home() / "keys/play.json", "svc@demo.iam.gserviceaccount.com", "demo project",
                 "0123456789abcdef0123");
  // The `~` stands for the view's home folder, where the key file was just written.
  write_file(view.folder() / ".env",
             std::string("APP_STORE_CONNECT_API_KEY_KEY_ID=") + kKeyId + "\nGOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");
  // Shown only now, so the first render already finds both files.
  show(view, Step::Accounts);
  auto& h = view.h();
  const auto steps = steps_of(h);
  // Stops the test when steps are missing, because the lines below index into the list.
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[1], api_key_step(kKeyId));
  EXPECT_EQ(steps[2], google_key_step("0123456789ab\u2026"));
  EXPECT_EQ(steps[3], certificate_step(settings.apple_identity));
  EXPECT_EQ(lost_card(h).find_all("code").front().text(), kKeyId);

  // Links are gathered in page order, so this also ties each one to its step: six for seven steps,
  // as the last has none.
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto& a : lost_card(h).find_all("a")) {
    EXPECT_EQ(a.attr("target"), "_blank");
    links.emplace_back(a.text(), a.attr("href").value_or(""));
  }
  EXPECT_EQ(
      links,
      (std::vector<std::pair<std::string, std::string>>{
          {"Find My", "https://www.icloud.com/find"},
          {"Integrations", "https://appstoreconnect.apple.com/access/integrations/api"},
          {"Service accounts", "https://console.cloud.google.com/iam-admin/serviceaccounts?project=demo%20project"},
          {"Certificates", "https://developer.apple.com/account/resources/certificates/list"},
          {"Apple Developer Support", "https://developer.apple.com/contact/"},
          {"Play Console", "https://play.google.com/console"},
      }));

  // A key file that no longer reads falls back to "(not set)" and the plain page, at the next check.
  write_file(view.home() / "keys/play.json", "not json");
  h.click("button:text(Check everything again)");
  // The steps are read again, since `steps` still holds the texts from before the click.
  EXPECT_EQ(steps_of(h)[2], google_key_step("(not set)"));
  EXPECT_EQ(lost_card(h).find("a:text(Service accounts)").attr("href"),
            "https://console.cloud.google.com/iam-admin/serviceaccounts");
}

TEST(LostMacCard, OffMacosItSpeaksOfTheComputerAndLeavesFindMyOut) {
  host::test_support::AppleTools linux(false);
  NoStoreVariables no_vars;
  steps::testing::Alone<AccountsStep> alone(named(PlatformType::Android));
  EXPECT_EQ(lost_card(alone.h()).find("summary").text(), "If this computer is lost or stolen");
  EXPECT_EQ(steps_of(alone.h()),
            (std::vector<std::string>{"Sign the computer out of your Apple ID and Google accounts.",
                                      google_key_step("(not set)"), upload_key_step("tide"), kLast}));
  // `query` gives an optional, which lets the test ask for something that should be absent.
  EXPECT_FALSE(lost_card(alone.h()).query("a:text(Find My)").has_value());
}

}  // namespace
}  // namespace workspace::accounts::backup
