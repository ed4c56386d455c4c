/*
 * Mounts the Accounts step in a test harness and checks the Apple card by what its page shows and
 * what it leaves in the workspace. `AppleProject` prepares the host, the project and optionally a
 * working key; a fake `security` program plays the Keychain, and profiles are files written under
 * the view's own home. Listings come from another thread, so tests `wait` for the page to show
 * them, while outcomes produced on the main thread are checked straight after the click. Small
 * lambdas look elements up again after the page has changed. Two tests call `discover_identities`
 * and `certificate_name_from` directly, without a card.
 */
#include "workspace/accounts/apple/apple_card.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "settings.hpp"
#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/accounts/apple/identities.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/profiles.hpp"
#include "workspace/signing_test_support.hpp"

namespace workspace::accounts::apple {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using project::PlatformType;
using signing::test_support::FakeSecurity;
using testsupport::write_file;

// An iOS project (com.example.app) on a Mac, optionally with a working App Store Connect key.
struct AppleProject {
  // The key files go into the view's home and folder, so they can only be written once `view`
  // exists. They are written before the Accounts step is shown, so the card finds the key ready
  // from the start.
  explicit AppleProject(bool key_ready, const settings::Settings& settings = settings::Settings::defaults(),
                        bool mac = true)
      : apple_tools(mac), view(state(), settings) {
    if (key_ready) {
      write_asc_key(view.home() / "keys/AuthKey_ABC123DEF4.p8");
      // The key's path is written with "~", so the rows pass only if that leads to the view's
      // home, where the key file was just put.
      write_file(view.folder() / ".env", std::string("APP_STORE_CONNECT_API_KEY_KEY_ID=") + kKeyId +
                                             "\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=" + kIssuer +
                                             "\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_ABC123DEF4.p8\n");
    }
    show(view, Step::Accounts);
  }
  // Static because the constructor calls it while the members are still being initialised.
  static project::ProjectState state() {
    auto s = named(PlatformType::Ios);
    s.ios_bundle_id = "com.example.app";
    return s;
  }
  // Looks the card up on each call, so a test gets the page as it is now.
  Node apple() { return card(view.h(), "Apple"); }
  Harness& h() { return view.h(); }

  // The order of these members matters: they are built from top to bottom, so the host's answer,
  // the cleared variables and the unreachable stores are in place before `view` is mounted, and
  // they outlive it on the way down.
  host::test_support::AppleTools apple_tools;
  NoStoreVariables no_vars;
  ServicesForNewViews stores{unreachable_stores()};
  MountedView view;
};

// Keeps page order, which lets one comparison check both the options and their sorting.
std::vector<std::string> option_texts(const Node& select) {
  std::vector<std::string> out;
  for (const auto& o : select.find_all("option")) out.push_back(o.text());
  return out;
}

// The identity field's select, once the Keychain listing has arrived.
std::optional<Node> identity_select(const Node& apple) {
  // The identity field is the card's first `.settings-field`; the profile field is its last. The
  // result is empty while the "No signing identity" hint stands in place of the select.
  return apple.find_all(".settings-field").front().query("select");
}

// The folder that the card lists profiles from and that "Add profile…" installs into, here under
// the test's home.
fs::path profile_dir(const MountedView& view) { return view.home() / "Library/MobileDevice/Provisioning Profiles"; }

TEST(DiscoverIdentities, KeepsTheQuotedDistributionAndDevelopmentNamesInOrder) {
  FakeSecurity security;
  security.identities(
      "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"Apple Distribution: Ada Lovelace (TEAM123456)\"\n"
      "  2) 1111111111111111111111111111111111111111 \"Developer ID Application: Ada (TEAM123456)\"\n"
      "  3) 2222222222222222222222222222222222222222 \"Apple Development: Ada \"Al\" Lovelace (TEAM123456)\"\n"
      "  4) 3333333333333333333333333333333333333333 \"\"\n"
      "  5) 0123456789ABCDEF0123456789ABCDEF01234567 \"Apple Distribution: Ada Lovelace (TEAM123456)\"\n"
      "Policy: Code Signing\n"
      "     5 valid identities found\n");
  // The first and last entries are equal: repeated identities are kept, not merged.
  EXPECT_EQ(discover_identities(), (std::vector<std::string>{"Apple Distribution: Ada Lovelace (TEAM123456)",
                                                             "Apple Development: Ada \"Al\" Lovelace (TEAM123456)",
                                                             "Apple Distribution: Ada Lovelace (TEAM123456)"}));
  // The bytes ff and fe never occur in UTF-8. The name has the right prefix, so only the encoding
  // can be the reason for the empty result.
  security.identities("  1) 01 \"Apple Distribution: \xff\xfe (T)\"\n");
  EXPECT_EQ(discover_identities(), std::vector<std::string>{}) << "output that is not UTF-8";

  // With PATH naming just an empty folder, not even the fake `security` above can be found.
  testsupport::TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(discover_identities(), std::vector<std::string>{}) << "no security tool";
}

TEST(CertificateNameFrom, TakesTheNameBetweenThePrefixAndTheTeam) {
  struct Case {
    const char* identity;
    const char* name;
  };
  // The second case shows that the last " (" ends the name. The third has no team, the fourth
  // lacks the space after the colon, and the fifth has a prefix that isn't accepted.
  for (auto c : {Case{"Apple Distribution: Ada Lovelace (TEAM123456)", "Ada Lovelace"},
                 {"Apple Development: Ada (Lab) Lovelace (TEAM123456)", "Ada (Lab) Lovelace"},
                 {"Apple Distribution: Ada Lovelace", ""},
                 {"Apple Distribution:Ada (T)", ""},
                 {"Developer ID Application: Ada (T)", ""},
                 {"", ""}})
    EXPECT_EQ(certificate_name_from(c.identity), c.name) << c.identity;
}

TEST(AppleCard, IdentityListAndTheCertificateFormFollowTheKeychain) {
  const std::string distribution = "Apple Distribution: Ada Lovelace (TEAM123456)";
  const std::string development = "Apple Development: Ada Lovelace (TEAM123456)";
  // `listed` is what the Keychain reports and `chosen` what the settings hold. They vary
  // separately, since an identity can stay chosen after it has left the keychain.
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::string chosen;  // apple_identity
    std::vector<std::string> options;
    bool form_open;
  };
  // The form is closed only in the third case, the one with a Distribution identity in the
  // keychain. In the last case such an identity is chosen but not listed, which doesn't count.
  for (const auto& c : {
           Case{"none", {}, "", {}, true},
           {"development only", {development}, "", {"\u2014 choose identity \u2014", development}, true},
           {"a distribution, chosen", {development, distribution}, distribution, {development, distribution}, false},
           {"chosen but not listed", {development}, distribution, {development}, true},
       }) {
    FakeSecurity security;
    std::string listing;
    // Number and hash are the same on every line, as only the quoted name matters here.
    for (const auto& name : c.listed) listing += "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"" + name + "\"\n";
    security.identities(listing);
    auto settings = settings::Settings::defaults();
    settings.apple_identity = c.chosen;
    AppleProject project(false, settings);
    auto& h = project.h();
    // An empty listing leaves the page as it was before the listing arrived, so in that case there
    // is no change to wait for.
    if (!c.listed.empty()) wait(h, [&] { return identity_select(project.apple()).has_value(); });
    auto apple = project.apple();
    const auto identity = apple.find_all(".settings-field").front();
    if (c.listed.empty()) {
      EXPECT_EQ(identity.find(".settings-hint.hint-error").text(),
                "No signing identity in the keychain \u2014 create a Distribution certificate below.");
    } else {
      EXPECT_EQ(option_texts(identity.find("select")), c.options) << c.name;
      EXPECT_EQ(identity.find("p.settings-hint").text(),
                "From the keychain \u00b7 shared by every project on this Mac");
      std::vector<std::string> selected;
      for (const auto& o : identity.find_all("option[selected]")) selected.push_back(o.text());
      const bool listed = std::ranges::find(c.listed, c.chosen) != c.listed.end();
      // Three outcomes: the placeholder when nothing is chosen, the chosen identity when it is
      // listed, and no selected option when it isn't.
      EXPECT_EQ(selected, c.chosen.empty() ? std::vector<std::string>{"\u2014 choose identity \u2014"}
                          : listed         ? std::vector<std::string>{c.chosen}
                                           : std::vector<std::string>{})
          << c.name;
      // The placeholder is disabled so that, once an identity is chosen, nobody can pick "none"
      // again.
      if (c.chosen.empty()) {
        EXPECT_TRUE(identity.find("option[selected]").has_attr("disabled"));
      }
    }
    // The certificate form is the first of the card's folding forms; the ones for the key come
    // after it.
    const auto form = apple.find_all("details.inline-form").front();
    EXPECT_EQ(form.has_attr("open"), c.form_open) << c.name;
    EXPECT_EQ(form.find("summary").text(),
              c.form_open ? "Create a Distribution certificate" : "Create another Distribution certificate")
        << c.name;
    EXPECT_EQ(form.query(".hint-error").has_value(), !c.form_open) << c.name << ": the warning";
    // Holds for the unlisted identity too, because the name is taken from the settings and not
    // from the keychain's list.
    EXPECT_EQ(field(form, "Your name").find("input").value(), certificate_name_from(c.chosen)) << "prefilled";
  }
}

TEST(AppleCard, ChoosingAnIdentityStoresItForEveryProject) {
  FakeSecurity security;
  // Two Distribution identities, so choosing the second proves that the selected value is stored
  // and not just the first one found.
  security.identities("  1) 01 \"Apple Distribution: Ada (T1)\"\n  2) 02 \"Apple Distribution: Bob (T2)\"\n");
  AppleProject project(false);
  auto& h = project.h();
  wait(h, [&] { return identity_select(project.apple()).has_value(); });
  h.choose(*identity_select(project.apple()), "Apple Distribution: Bob (T2)");
  EXPECT_EQ(project.view.ws().settings.peek().apple_identity, "Apple Distribution: Bob (T2)");
  // Loaded afresh from storage, which shows that the choice was saved and not only held in memory.
  EXPECT_EQ(settings::load_settings().apple_identity, "Apple Distribution: Bob (T2)") << "saved at once";
  EXPECT_EQ(project.view.ws().state.peek().provisioning_profile, "") << "the project is not touched";
}

TEST(AppleCard, WithoutAKeyTheAppleJobsWaitAndTheKeyFormStandsOpen) {
  for (const bool ready : {false, true}) {
    // No profile is chosen in either round, so the Regenerate row is on the page and its button
    // depends on the key alone.
    AppleProject project(ready);
    auto apple = project.apple();
    const auto create = button_in(apple, "Create certificate");
    const auto regenerate = button_in(apple, "Regenerate App Store profile");
    EXPECT_EQ(create.has_attr("disabled"), !ready);
    EXPECT_EQ(regenerate.has_attr("disabled"), !ready);
    // The text by the button gives the reason it is disabled, so with a working key and no job yet
    // there is none.
    EXPECT_EQ(create.parent()->find(".publish-status-row").text(),
              ready ? "" : "Set up the App Store Connect key first");
    EXPECT_EQ(apple.find("p.export-section-label").text(), "App Store Connect API key");
    std::vector<bool> rows;
    for (const auto& r : apple.find_all("ul.check-list > li")) rows.push_back(r.has_class("check-ok"));
    // Round brackets make three copies of `ready`: all the rows fail without the key and all pass
    // with it.
    EXPECT_EQ(rows, std::vector<bool>(3, ready)) << "the three key rows (no profile chosen: no profile rows)";
    // The key form: unfolded in the card, or folded away under "Use a different key".
    const auto folded = apple.query("details > summary:text(Use a different key)");
    EXPECT_EQ(folded.has_value(), ready);
    if (ready) {
      EXPECT_FALSE(folded->parent()->has_attr("open"));
    }
    // The key form is on the page in both rounds; a working key only moves it inside the folded
    // part.
    EXPECT_TRUE(apple.query("summary:text(Set up a key)").has_value());
    // The key section closes the card, so the last `.conn-test` is its connection test and not the
    // certificate or Regenerate row.
    EXPECT_EQ(apple.find_all(".conn-test").back().find(".publish-status-row").text(), "Not tested yet");
  }
}

TEST(AppleCard, CertificateFormChecksNameEmailAndPasswords) {
  AppleProject project(true);
  auto& h = project.h();
  // Finds the form again at each use, because typing and clicking redraw the card.
  auto form = [&] { return project.apple().find_all("details.inline-form").front(); };
  auto type = [&](const char* label, const std::string& text) { h.type(field(form(), label).find("input"), text); };
  struct Case {
    const char* name;
    const char* email;
    const char* password;
    const char* again;
    const char* error;
  };
  // The first case breaks two rules, an empty name and unequal passwords, and expects the message
  // about the name: that check comes first. The third email has a dot where the "@" should be. The
  // last pair differs only by a space at the end.
  for (auto c : {Case{"", "ada@example.com", "password1", "other", "Fill in your name and Apple ID email."},
                 {"   ", "ada@example.com", "password1", "password1", "Fill in your name and Apple ID email."},
                 {"Ada", "ada.example.com", "password1", "password1", "Fill in your name and Apple ID email."},
                 {"Ada", "ada@example.com", "password1", "password2", "The passwords don't match."},
                 {"Ada", "ada@example.com", "password1", "password1 ", "The passwords don't match."}}) {
    // All four fields are typed in each round, because the refusal before it has emptied the
    // passwords.
    type("Your name", c.name);
    type("Apple ID email", c.email);
    type(".p12 backup password", c.password);
    type("Repeat password", c.again);
    h.click(button_in(form(), "Create certificate"));
    EXPECT_EQ(form().find("p.hint-error").text(), c.error) << c.name << " / " << c.email;
    // Equal to a fresh `JobState`, so the refusal happened in the form and no job was ever
    // started.
    EXPECT_EQ(project.view.ws().certificate_job.peek(), JobState{}) << "nothing starts";
    EXPECT_EQ(field(form(), ".p12 backup password").find("input").value(), "") << "a refusal empties the passwords";
    EXPECT_EQ(field(form(), "Repeat password").find("input").value(), "");
    EXPECT_EQ(field(form(), "Apple ID email").find("input").value(), c.email) << "and keeps the rest";
  }

  // Valid: the error goes and the job starts; here it ends at once, there being no
  // Keychain, and the passwords are emptied when it ends.
  type("Your name", "  Ada Lovelace ");
  type(".p12 backup password", "password1");
  type("Repeat password", "password1");
  h.click(button_in(form(), "Create certificate"));
  EXPECT_FALSE(form().query("p.hint-error").has_value());
  wait(h, [&] { return project.view.ws().certificate_job.peek().kind == JobState::Failed; });
  // Only the beginning is compared, as the rest is the detail of why `security` failed.
  EXPECT_TRUE(
      project.view.ws().certificate_job.peek().text.starts_with("The Keychain exists only on macOS (security: "))
      << project.view.ws().certificate_job.peek().text;
  // The spaces are still there: the name is trimmed for the certificate request, not in the field.
  EXPECT_EQ(field(form(), "Your name").find("input").value(), "  Ada Lovelace ");
  EXPECT_EQ(field(form(), ".p12 backup password").find("input").value(), "");
  EXPECT_EQ(field(form(), "Repeat password").find("input").value(), "");
  EXPECT_EQ(form().find(".conn-test .publish-status-row").text(), project.view.ws().certificate_job.peek().text);
}

TEST(AppleCard, OffMacosItSaysWhatNeedsAMacAndOffersOnlyTheKey) {
  for (const bool ready : {false, true}) {
    FakeSecurity security;  // a `security` on PATH is not taken for a Keychain
    security.identities("  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"Apple Distribution: Ada (T1)\"\n");
    auto settings = settings::Settings::defaults();
    settings.apple_identity = "Apple Distribution: Ada (T1)";
    // The last argument makes this a host without Apple's tools, which is what selects the smaller
    // card.
    AppleProject project(ready, settings, false);
    // An identity and a profile are both set, so a signing card would have something to show for
    // each. Their absence below is then due to the host and not to empty settings.
    project.view.ws().update([](project::ProjectState& s) { s.provisioning_profile = "/gone.mobileprovision"; });
    project.h().settle();
    auto apple = project.apple();
    EXPECT_EQ(apple.find("p.card-hint").text(),
              "Signing identities, Distribution certificates and provisioning profiles need macOS: they live in its "
              "Keychain and Xcode. Set them up on a Mac; the App Store Connect key below works here.");
    // Element 0 is the heading, so index 1 means that the notice comes before anything else.
    EXPECT_EQ(apple.elements()[1].text(), apple.find("p.card-hint").text()) << "at the top of the card";
    for (auto absent : {"select", ".settings-field", ".build-config-grid input[type=password]"})
      EXPECT_FALSE(apple.query(absent).has_value()) << absent;
    for (auto text : {"Create certificate", "Regenerate App Store profile", "Add profile\u2026"})
      EXPECT_FALSE(apple.query("button:text(" + std::string(text) + ")").has_value()) << text;
    EXPECT_FALSE(apple.query("a:text(Profiles on Apple Developer)").has_value());
    // The key works here: its rows, its form and its test.
    EXPECT_EQ(apple.find("p.export-section-label").text(), "App Store Connect API key");
    // Three rows with or without a key; `ready` changes whether they pass, not how many there are.
    EXPECT_EQ(apple.find_all("ul.check-list > li").size(), 3u);
    EXPECT_TRUE(apple.query("summary:text(Set up a key)").has_value());
    EXPECT_TRUE(apple.query("button:text(Test connection)").has_value());
  }
}

TEST(AppleCard, ProfilesMatchingTheAppComeFirstThenAppStoreThenByName) {
  AppleProject project(true);
  auto& h = project.h();
  const auto dir = profile_dir(project.view);
  // The files are written in the order C, A, B and the page should show B, A, C, so neither the
  // order of writing nor the alphabet alone could give the right answer. A covers the app by
  // wildcard but is a development profile, B is an App Store profile for exactly this app, and C
  // belongs to another app.
  write_file(dir / "c.mobileprovision", profile_bytes("U3", "C", "com.other.app"));
  write_file(dir / "a.mobileprovision", profile_bytes("U1", "A", "com.example.*", kDevelopment));
  write_file(dir / "b.mobileprovision", profile_bytes("U2", "B", "com.example.app"));
  // The card was mounted before the files existed, so it has to be told to list again.
  h.click("button:text(Check everything again)");
  auto select = [&] { return project.apple().find_all(".settings-field").back().find("select"); };
  // Three profiles and the placeholder make four.
  wait(h, [&] { return select().find_all("option").size() == 4; });
  const std::string placeholder = "\u2014 choose profile \u2014";
  EXPECT_EQ(option_texts(select()), (std::vector<std::string>{placeholder, "B \u00b7 App Store \u00b7 com.example.app",
                                                              "A \u00b7 Development \u00b7 com.example.*",
                                                              "C \u00b7 App Store \u00b7 com.other.app (other app)"}));
  EXPECT_TRUE(select().find("option[selected]").has_attr("disabled"));
  EXPECT_EQ(select().find("option[selected]").text(), placeholder);
  auto apple = project.apple();
  EXPECT_EQ(apple.find("div.install-actions a").attr("href"),
            "https://developer.apple.com/account/resources/profiles/list");
  EXPECT_EQ(apple.find("div.install-actions a").attr("target"), "_blank");
  EXPECT_EQ(button_in(apple, "Regenerate App Store profile").parent()->find(".publish-status-row").text(),
            "Creates a fresh profile for this app on your current certificate and selects it");

  // A development profile: its rows show, one failing, so the Regenerate row stays.
  h.choose(select(), (dir / "a.mobileprovision").string());
  EXPECT_EQ(project.view.ws().state.peek().provisioning_profile, (dir / "a.mobileprovision").string());
  // The project is loaded again from its folder to show that the choice was saved there.
  EXPECT_EQ(project::load_project_state(project.view.folder()).provisioning_profile,
            (dir / "a.mobileprovision").string());
  EXPECT_EQ(select().find("option[selected]").text(), "A \u00b7 Development \u00b7 com.example.*");
  EXPECT_EQ(option_texts(select()).size(), 3u) << "no placeholder once one is chosen";
  // The profile's rows come before the key's. A single list is therefore the key's, and means that
  // no profile rows are drawn.
  auto profile_rows = [&] {
    std::vector<std::pair<std::string, bool>> out;
    const auto lists = project.apple().find_all("ul.check-list");
    if (lists.size() < 2) return out;  // the key rows alone
    for (const auto& row : lists.front().find_all("li"))
      out.emplace_back(row.find(".check-label").text(), row.has_class("check-ok"));
    return out;
  };
  using Rows = std::vector<std::pair<std::string, bool>>;
  // The wildcard com.example.* satisfies the bundle ID check, so the kind of profile is the one
  // failing row, and one is enough to keep the Regenerate row.
  EXPECT_EQ(profile_rows(),
            (Rows{{"Matches bundle ID", true}, {"Not expired", true}, {"App Store distribution", false}}));
  EXPECT_TRUE(project.apple().query("button:text(Regenerate App Store profile)").has_value());

  // An App Store profile for the app passes: the Regenerate row goes.
  h.choose(select(), (dir / "b.mobileprovision").string());
  EXPECT_EQ(profile_rows(),
            (Rows{{"Matches bundle ID", true}, {"Not expired", true}, {"App Store distribution", true}}));
  EXPECT_FALSE(project.apple().query("button:text(Regenerate App Store profile)").has_value());

  // A chosen path that is not listed still shows, selected, as its path; no rows, since it cannot be read.
  project.view.ws().update([](project::ProjectState& s) { s.provisioning_profile = "/elsewhere/old.mobileprovision"; });
  h.settle();
  // Four options again, but the first is now the bare path in the placeholder's position. The
  // three listed profiles keep their order.
  EXPECT_EQ(option_texts(select()),
            (std::vector<std::string>{"/elsewhere/old.mobileprovision", "B \u00b7 App Store \u00b7 com.example.app",
                                      "A \u00b7 Development \u00b7 com.example.*",
                                      "C \u00b7 App Store \u00b7 com.other.app (other app)"}));
  EXPECT_EQ(select().find("option[selected]").attr("value"), "/elsewhere/old.mobileprovision");
  // No rows at all is not a pass: the Regenerate row, gone a moment ago, has to come back.
  EXPECT_EQ(profile_rows(), Rows{});
  EXPECT_TRUE(project.apple().query("button:text(Regenerate App Store profile)").has_value());
}

TEST(AppleCard, AddingAProfileInstallsAndSelectsItOrSaysWhyNot) {
  AppleProject project(true);
  auto& h = project.h();
  const auto ws = project.view.ws();
  testsupport::TempDir downloads;
  write_file(downloads / "shop.mobileprovision", profile_bytes("UUID-1", "Shop", "com.example.app"));
  // It has the right extension but no profile inside, so it gets past the dialog's filter and must
  // be refused on its content.
  write_file(downloads / "notes.mobileprovision", "not a profile");

  // Cancelled: nothing changes.
  h.click("button:text(Add profile…)");
  // No answer was queued for this dialog, which counts as cancelling it.
  const auto& dialog = project.view.host().dialogs.back();
  EXPECT_EQ(dialog.title, "Add a provisioning profile");
  EXPECT_EQ(dialog.filter.name, "Provisioning profile");
  EXPECT_EQ(dialog.filter.patterns, std::vector<std::string>{"*.mobileprovision"});
  EXPECT_EQ(ws.profile_job.peek(), JobState{});

  // A valid profile is installed under its UUID, selected, and listed by the discovery it starts.
  const auto tick = ws.tick.peek();
  // Queued before the click, because the dialog takes its answer as soon as it opens.
  project.view.host().open_answers.push_back({downloads / "shop.mobileprovision"});
  h.click("button:text(Add profile…)");
  // The installed file is named after the profile's UUID, not after the "shop.mobileprovision"
  // that was picked.
  const auto installed = profile_dir(project.view) / "UUID-1.mobileprovision";
  // No wait is needed: reading, installing and selecting all happen on the main thread during the
  // click. Only the new listing below comes later.
  EXPECT_EQ(ws.profile_job.peek(), JobState(JobState::Done, "Shop installed and selected"));
  EXPECT_EQ(ws.state.peek().provisioning_profile, installed.string());
  EXPECT_EQ(ws.tick.peek(), tick + 1);
  // Until the listing arrives the only option is the bare path of the installed file. The wait
  // ends when the profile's description has replaced it.
  wait(h, [&] {
    return option_texts(project.apple().find_all(".settings-field").back().find("select")) ==
           std::vector<std::string>{"Shop \u00b7 App Store \u00b7 com.example.app"};
  });
  // It passes, so the Regenerate row is hidden: the outcome shows under the buttons instead.
  EXPECT_FALSE(project.apple().query("button:text(Regenerate App Store profile)").has_value());
  EXPECT_EQ(project.apple().find_all(".settings-field").back().find(".publish-status-row").text(),
            "Shop installed and selected");

  // A file that is not a profile fails loudly there too, and the choice stays.
  project.view.host().open_answers.push_back({downloads / "notes.mobileprovision"});
  h.click("button:text(Add profile…)");
  EXPECT_EQ(ws.profile_job.peek(), JobState(JobState::Failed, "This isn't a provisioning profile (no UUID inside)"));
  EXPECT_EQ(project.apple().find_all(".settings-field").back().find(".publish-status-row").text(),
            "This isn't a provisioning profile (no UUID inside)");
  // The refused file was given up before anything was selected, so the earlier profile is still
  // the project's choice.
  EXPECT_EQ(ws.state.peek().provisioning_profile, installed.string());

  // This file was never written, so the failure comes from reading it and not from its content.
  project.view.host().open_answers.push_back({downloads / "gone.mobileprovision"});
  h.click("button:text(Add profile…)");
  EXPECT_EQ(ws.profile_job.peek(), JobState(JobState::Failed, "No such file or directory"));
}

TEST(AppleCard, ADialogAnsweredAfterTheCardWentAppliesNothing) {
  AppleProject project(true);
  auto& h = project.h();
  HeldDialogs dialogs(project.view);
  testsupport::TempDir downloads;
  write_file(downloads / "shop.mobileprovision", profile_bytes("UUID-1", "Shop", "com.example.app"));
  h.click("button:text(Add profile…)");
  // An assertion that stops the test, since without a waiting dialog the checks below would pass
  // without proving anything.
  ASSERT_TRUE(dialogs.waiting());
  // Moving to another step takes the card off the page while its `add_profile` is still waiting
  // for the dialog.
  show(project.view, Step::Version);
  // Read after the step has changed, so the comparison at the end covers only what the late answer
  // does.
  const auto tick = project.view.ws().tick.peek();
  dialogs.answer_open({downloads / "shop.mobileprovision"});
  h.settle();
  // These four checks cover everything a successful `add_profile` leaves behind: the choice, the
  // job's outcome, the raised tick and the installed file.
  EXPECT_EQ(project.view.ws().state.peek().provisioning_profile, "");
  EXPECT_EQ(project.view.ws().profile_job.peek(), JobState{});
  EXPECT_EQ(project.view.ws().tick.peek(), tick);
  EXPECT_FALSE(fs::exists(profile_dir(project.view) / "UUID-1.mobileprovision"));
}

TEST(AppleCard, OnlyTheNewestKeychainListingIsShown) {
  // A `security` whose listing can be held: a held run says "Old" once released.
  testsupport::TempDir bin;
  const auto at = bin.path().string();
  // A run that finds `hold` when it starts writes `started`, waits for `release`, prints "Old" and
  // writes `ended`. Any other run prints "New" at once. The marker files let the test decide which
  // of two overlapping runs finishes last.
  testsupport::write_script(bin.path(), "security",
                            "[ \"$1\" = find-identity ] || exit 2\n"
                            "if [ -e '" +
                                at + "/hold' ]; then\n  touch '" + at +
                                "/started'\n"
                                "  while [ ! -e '" +
                                at +
                                "/release' ]; do sleep 0.02; done\n"
                                "  echo '  1) 01 \"Apple Development: Old (T)\"'\n  touch '" +
                                at +
                                "/ended'\n  exit 0\nfi\n"
                                "echo '  1) 02 \"Apple Development: New (T)\"'\n");
  // Put in front of PATH before the card is mounted, so its very first listing already uses this
  // script.
  auto path = testsupport::prepend_path(bin.path());
  AppleProject project(false);
  auto& h = project.h();
  auto listed = [&] {
    auto select = identity_select(project.apple());
    return select ? option_texts(*select) : std::vector<std::string>{};
  };
  const std::vector<std::string> now{"\u2014 choose identity \u2014", "Apple Development: New (T)"};
  wait(h, [&] { return listed() == now; });

  write_file(bin / "hold", "");
  h.click("button:text(Check everything again)");
  // The older run must have seen `hold` before the file is removed, or it would print "New" like
  // the other one and the test would prove nothing.
  wait(h, [&] { return fs::exists(bin / "started"); });
  fs::remove(bin / "hold");
  h.click("button:text(Check everything again)");
  // Lets the older run go only after the newer one was asked for, so its "Old" answer is the late
  // one.
  write_file(bin / "release", "");
  wait(h, [&] { return fs::exists(bin / "ended"); });
  // The script has ended, but its output could still be on its way to the card. This leaves time
  // for a wrong update to show.
  h.advance(300ms);
  EXPECT_EQ(listed(), now) << "the older run ended last, and is not shown";
}

TEST(AppleCard, RegenerateAsksForTheBundleIdFirst) {
  AppleProject project(true);
  // Two spaces and not an empty string: a blank ID has to count as missing.
  project.view.ws().update([](project::ProjectState& s) { s.ios_bundle_id = "  "; });
  // The key works and no profile is chosen, so the button is there and enabled, and the refusal
  // comes from the job itself.
  project.h().click("button:text(Regenerate App Store profile)");
  EXPECT_EQ(project.view.ws().profile_job.peek(),
            JobState(JobState::Failed, "Set the iOS bundle ID in the App step first."));
  // The same message must reach the page, beside the button that was clicked, in place of the
  // usual explanation.
  EXPECT_EQ(button_in(project.apple(), "Regenerate App Store profile").parent()->find(".publish-status-row").text(),
            "Set the iOS bundle ID in the App step first.");
}

}  // namespace
}  // namespace workspace::accounts::apple
