/*
 * Drives the key form inside a mounted Accounts view, with temporary folders and a fake host, and
 * checks both what the form shows and what a save leaves on disk. KeyForm lays out the files,
 * shows the step and looks its nodes up again on each call, so a check reads the tree as it is
 * after the last event. The folder search finishes on its own time, so tests that depend on its
 * result wait for a visible sign of it before they go on. Saves run inside the click and can be
 * checked at once; the store test that follows one has to be waited for.
 */
#include "workspace/accounts/apple/asc_key_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "text/text.hpp"
#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"

namespace workspace::accounts::apple {
namespace {

using namespace testing;
using project::PlatformType;
using testsupport::read_file;
using testsupport::write_file;

// An iOS project shown on Accounts; `prepare` lays out files before the step shows.
struct KeyForm {
  // The view is built first, so prepare has a home folder and a workspace to write to; the step is
  // shown after it, so the first search already sees those files. A test that needs a store to
  // answer passes its own services.
  explicit KeyForm(const std::function<void(KeyForm&)>& prepare = {}, Services services = unreachable_stores())
      : stores(std::move(services)), view(state()) {
    if (prepare) prepare(*this);
    show(view, Step::Accounts);
  }
  static project::ProjectState state() {
    auto s = named(PlatformType::Ios);
    // The fake store's answer names this bundle ID once the key test succeeds.
    s.ios_bundle_id = "com.example.app";
    return s;
  }
  Harness& h() { return view.h(); }
  const fs::path& home() const { return view.home(); }
  // The form's folding section, found by its summary.
  Node section() {
    // The card can hold other folding forms, among them the "Use a different key" wrapper around
    // this one, so the section is told apart by its two possible summaries.
    for (const auto& d : card(h(), "Apple").find_all("details.inline-form"))
      if (auto s = d.elements().front().text(); s == "Set up a key" || s == "Or create a new key") return d;
    throw std::runtime_error("no key form in " + h().html());
  }
  // The form's status line: the row right after its section.
  std::string status() {
    const auto section_node = section();
    const auto siblings = section_node.parent()->elements();
    // The status row is a sibling of the section and not inside it. Comparing i + 1 with the size
    // keeps siblings[i + 1] in range and also holds for an empty list, where size() - 1 would wrap
    // around.
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
      if (siblings[i] == section_node) return siblings[i + 1].text();
    throw std::runtime_error("no status row");
  }
  // An empty result means that no reason is shown and the save button should be enabled.
  std::string hint() {
    auto span = section().query(".conn-test > span.settings-hint");
    return span ? span->text() : "";
  }
  Node save() { return button_in(section(), "Save and test"); }
  Node input_of(const char* label) { return field(section(), label).find("input"); }
  std::string env() const { return read_file(view.folder() / ".env"); }

  // Members are built in this order and destroyed in reverse, so the variables and the services
  // are in place before the view exists and until it is gone. Moving view up would break that.
  NoStoreVariables no_vars;
  ServicesForNewViews stores;
  MountedView view;
};

TEST(AscKeySetup, WithNoKeyAnywhereTheFormAsksForTheFile) {
  KeyForm form;
  const auto section = form.section();
  EXPECT_TRUE(section.has_attr("open"));
  EXPECT_EQ(section.find("summary").text(), "Set up a key");
  EXPECT_FALSE(card(form.h(), "Apple").query(".install-option").has_value()) << "no other project's key";
  // The Key ID and the issuer are missing too, but just the first reason is shown.
  EXPECT_EQ(form.hint(), "Choose the downloaded .p8 key");
  EXPECT_TRUE(form.save().has_attr("disabled"));
  EXPECT_EQ(section.find_all("ol.lost-steps > li").size(), 4u);
  EXPECT_EQ(section.find("ol a").attr("href"), "https://appstoreconnect.apple.com/access/integrations/api");
  EXPECT_EQ(section.find("ol a").text(), "App Store Connect \u2192 Users and Access \u2192 Integrations");
  EXPECT_EQ(section.find("p.settings-hint > a").attr("href"),
            "https://developer.apple.com/documentation/appstoreconnectapi/creating-api-keys-for-app-store-connect-api");
  for (const auto& link : section.find_all("a")) EXPECT_EQ(link.attr("target"), "_blank");
  EXPECT_EQ(form.input_of("Key ID").attr("placeholder"), "From the file name, e.g. 2X9R4HXF34");
  EXPECT_EQ(form.input_of("Issuer ID").attr("placeholder"), "Above the keys list");
  EXPECT_EQ(form.status(), "");
}

TEST(AscKeySetup, KeyIdAndIssuerAreNormalisedAndChecked) {
  KeyForm form([](KeyForm& f) { write_asc_key(f.home() / "Downloads/AuthKey_ABC123DEF4.p8"); });
  auto& h = form.h();
  // The search fills the Key ID together with the file, so its appearance means that the result
  // has arrived.
  wait(h, [&] { return form.input_of("Key ID").value() == kKeyId; });
  EXPECT_EQ(field(form.section(), "Private key (.p8)").find("p.settings-hint").text(),
            (form.home() / "Downloads/AuthKey_ABC123DEF4.p8").string())
      << "the one downloaded key is chosen";
  const std::string issuer_hint = "The Issuer ID looks like c0ffee00-1234-4abc-9def-0123456789ab";
  // File and Key ID came from the search, which leaves the issuer as the first thing missing.
  EXPECT_EQ(form.hint(), issuer_hint);
  struct Case {
    const char* key_id;
    const char* issuer;
    const char* stored_id;
    std::string hint;
  };
  // The first entry names Case so that the type of the list can be deduced. The rejected Key IDs
  // have 9 characters, 11, and 10 with a hyphen; the rejected issuer lacks its last hyphen. In the
  // last row both values are wrong and the Key ID is the one reported, because it is checked
  // first.
  for (const auto& c : {
           Case{" abc123def5 ", kIssuer, "ABC123DEF5", ""},
           {"ABC123DEF", kIssuer, "ABC123DEF", "The Key ID is 10 capital letters and digits"},
           {"ABC123DEF45", kIssuer, "ABC123DEF45", "The Key ID is 10 capital letters and digits"},
           {"ABC-23DEF4", kIssuer, "ABC-23DEF4", "The Key ID is 10 capital letters and digits"},
           {"abc123def4", " 69A6DE7E-AAAA-47E3-E053-5B8C7C11A4D1 ", "ABC123DEF4", ""},
           {"ABC123DEF4", "69a6de7e-aaaa-47e3-e0535b8c7c11a4d1", "ABC123DEF4", issuer_hint},
           {"ABC123DEF", "nope", "ABC123DEF", "The Key ID is 10 capital letters and digits"},
       }) {
    h.type(form.input_of("Key ID"), c.key_id);
    h.type(form.input_of("Issuer ID"), c.issuer);
    EXPECT_EQ(form.input_of("Key ID").value(), c.stored_id) << c.key_id;
    // Just the outer spaces go: an issuer in capitals stays in capitals and is still accepted.
    EXPECT_EQ(form.input_of("Issuer ID").value(), std::string(::text::trim(c.issuer))) << c.issuer;
    EXPECT_EQ(form.hint(), c.hint) << c.key_id << " " << c.issuer;
    EXPECT_EQ(form.save().has_attr("disabled"), !c.hint.empty());
  }
}

TEST(AscKeySetup, OffersOtherProjectsKeysAndDownloadedFiles) {
  host::test_support::AppleTools linux(false);
  testsupport::TempDir others;
  KeyForm form([&](KeyForm& f) {
    // Another recent project whose .env names a key; two downloaded keys.
    const auto other = others / "weather";
    write_asc_key(others / "AuthKey_OTHER12345.p8");
    write_file(
        other / ".env",
        "APP_STORE_CONNECT_API_KEY_KEY_ID=OTHER12345\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=" + std::string(kIssuer) +
            "\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" + (others / "AuthKey_OTHER12345.p8").string() + "\n");
    f.view.ws().settings.update([&](settings::Settings& s) { s.recent_projects = {other, f.view.folder()}; });
    // One key lies in the keys folder and one in Downloads. The search covers both, and two files
    // are what makes the form show a select.
    write_asc_key(f.home() / "keys/AuthKey_KEYSFOLDER.p8");
    write_asc_key(f.home() / "Downloads/AuthKey_DOWNLOAD01.p8");
  });
  auto& h = form.h();
  // The summary changes only once another project's key has been found, so it marks the end of the
  // search.
  wait(h, [&] { return form.section().find("summary").text() == "Or create a new key"; });
  auto apple = card(h, "Apple");
  EXPECT_EQ(
      apple.find("p.settings-hint:text(One key works for every app of your team \u2014 this computer already has one:)")
          .tag(),
      "p");
  const auto row = apple.find(".install-option");
  EXPECT_EQ(row.find(".check-label").text(), "Key OTHER12345");
  // The project is shown by its folder name, "weather", while the key is shown with its full path.
  EXPECT_EQ(row.find(".check-detail").text(), "Used by weather \u00b7 " + (others / "AuthKey_OTHER12345.p8").string());
  EXPECT_FALSE(form.section().has_attr("open"));
  EXPECT_EQ(form.input_of("Issuer ID").value(), kIssuer) << "prefilled from the other project";
  EXPECT_EQ(form.input_of("Key ID").value(), "") << "two files: none is chosen for the user";

  const auto select = field(form.section(), "Private key (.p8)").find("select");
  std::vector<std::string> options;
  for (const auto& o : select.find_all("option")) options.push_back(o.text());
  const auto in_keys = (form.home() / "keys/AuthKey_KEYSFOLDER.p8").string();
  const auto downloaded = (form.home() / "Downloads/AuthKey_DOWNLOAD01.p8").string();
  // The placeholder comes first, then the keys folder's file, then the one from Downloads.
  EXPECT_EQ(options, (std::vector<std::string>{"\u2014 downloaded keys \u2014", "KEYSFOLDER \u00b7 " + in_keys,
                                               "DOWNLOAD01 \u00b7 " + downloaded}));
  EXPECT_TRUE(select.find_all("option").front().has_attr("disabled"));
  EXPECT_TRUE(select.find_all("option").front().has_attr("selected"));
  // Choosing an option by its path also has to bring that file's Key ID into the field.
  h.choose(select, downloaded);
  EXPECT_EQ(form.input_of("Key ID").value(), "DOWNLOAD01");

  // "Use this key" saves that key as it is; the fields stay as they were.
  h.click(button_in(apple, "Use this key"));
  // DOWNLOAD01 is chosen in the form at this point, yet the row's own key is the one written.
  EXPECT_NE(form.env().find("APP_STORE_CONNECT_API_KEY_KEY_ID=OTHER12345\n"), std::string::npos) << form.env();
  EXPECT_NE(form.env().find("APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                            (form.home() / "keys/AuthKey_OTHER12345.p8").string()),
            std::string::npos);
  // Reading both files also shows that the key was copied and that the other project still has its
  // own.
  EXPECT_EQ(read_file(form.home() / "keys/AuthKey_OTHER12345.p8"), read_file(others / "AuthKey_OTHER12345.p8"));
}

TEST(AscKeySetup, PickingAFileTakesItsKeyIdOnlyFromAnAuthKeyName) {
  KeyForm form;
  auto& h = form.h();
  // Typed first, so the loop can show which file names replace it and which leave it alone.
  h.type(form.input_of("Key ID"), "TYPED00001");
  testsupport::TempDir dir;
  // The form is shared by all three rows, so the order counts: the typed ID has to survive a name
  // without the prefix and one with a lower-case ID before the third name replaces it.
  for (const auto& [file, id] :
       std::vector<std::pair<std::string, std::string>>{{"my-key.p8", "TYPED00001"},
                                                        {"AuthKey_abc123def4.p8", "TYPED00001"},
                                                        {"AuthKey_ZZ99ZZ99ZZ.p8", "ZZ99ZZ99ZZ"}}) {
    // Each queued answer serves one dialog.
    form.view.host().open_answers.push_back({dir / file});
    h.click(button_in(form.section(), "Choose .p8\u2026"));
    EXPECT_EQ(form.input_of("Key ID").value(), id) << file;
    EXPECT_EQ(field(form.section(), "Private key (.p8)").find("p.settings-hint").text(), (dir / file).string());
  }
  const auto& dialog = form.view.host().dialogs.back();
  EXPECT_EQ(dialog.title, "Choose the App Store Connect key");
  EXPECT_EQ(dialog.filter.name, "App Store Connect key");
  // The form passes the bare extension "p8"; the dialog gets it as a pattern.
  EXPECT_EQ(dialog.filter.patterns, std::vector<std::string>{"*.p8"});
  // With no answer left in the queue the picker returns nothing, and the file from the last row
  // must still be shown.
  h.click(button_in(form.section(), "Choose .p8\u2026"));  // cancelled
  EXPECT_EQ(field(form.section(), "Private key (.p8)").find("p.settings-hint").text(),
            (dir / "AuthKey_ZZ99ZZ99ZZ.p8").string());
  EXPECT_EQ(form.status(), "") << "picking never touches the status";
}

TEST(AscKeySetup, SaveKeepsTheKeyWritesTheEnvAndTestsAgainstTheStore) {
  store_fakes::FakeAsc asc;
  Services services = unreachable_stores();
  // Just this one address is changed, so the other stores stay unreachable.
  services.asc_base = asc.base();
  KeyForm form([](KeyForm& f) { write_asc_key(f.home() / "Downloads/AuthKey_ABC123DEF4.p8"); }, services);
  auto& h = form.h();
  wait(h, [&] { return form.input_of("Key ID").value() == kKeyId; });
  // Sets up a variable that already lives in fastlane/.env. The save has to update it there, which
  // is why the .env checked below holds two lines and not three.
  write_file(form.view.folder() / "fastlane/.env", "APP_STORE_CONNECT_API_KEY_ISSUER_ID=old\n");
  h.type(form.input_of("Issuer ID"), kIssuer);
  h.click(form.save());

  const auto kept = form.home() / "keys/AuthKey_ABC123DEF4.p8";
  EXPECT_EQ(read_file(kept), read_file(form.home() / "Downloads/AuthKey_ABC123DEF4.p8"));
  // Mode 0600 lets the owner alone read and write; the .env is held to the same below.
  EXPECT_EQ(testsupport::file_mode(kept), 0600u);
  EXPECT_EQ(form.env(), "APP_STORE_CONNECT_API_KEY_KEY_ID=ABC123DEF4\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                            kept.string() + "\n");
  EXPECT_EQ(testsupport::file_mode(form.view.folder() / ".env"), 0600u);
  EXPECT_EQ(read_file(form.view.folder() / "fastlane/.env"),
            std::string("APP_STORE_CONNECT_API_KEY_ISSUER_ID=") + kIssuer + "\n")
      << "a variable fastlane/.env sets stays there";
  // The key is ready now: the form moved under "Use a different key" as a fresh one, and the test runs.
  EXPECT_TRUE(card(h, "Apple").query("details > summary:text(Use a different key)").has_value());
  EXPECT_EQ(form.status(), "");
  // The save starts the test but doesn't wait for it, so the result arrives later through this
  // signal.
  wait(h, [&] { return form.view.ws().asc_test.peek().kind == JobState::Done; });
  EXPECT_EQ(form.view.ws().asc_test.peek().text, "Connected \u00b7 com.example.app found (app A1)");
  // The form has a .conn-test row of its own, so the card holds more than one; the last is the row
  // that shows the test result.
  EXPECT_EQ(card(h, "Apple").find_all(".conn-test").back().find(".publish-status-row").text(),
            "Connected \u00b7 com.example.app found (app A1)");
}

TEST(AscKeySetup, SavingAKeyAlreadyInTheKeysFolderNeitherCopiesNorRenames) {
  // The name has a space and no AuthKey_ prefix, so it yields no Key ID, which is typed below.
  KeyForm form([](KeyForm& f) { write_asc_key(f.home() / "keys/my key.p8"); });
  auto& h = form.h();
  form.view.host().open_answers.push_back({form.home() / "keys/my key.p8"});
  h.click(button_in(form.section(), "Choose .p8\u2026"));
  h.type(form.input_of("Key ID"), kKeyId);
  h.type(form.input_of("Issuer ID"), kIssuer);
  // A known old state makes the start of a new test visible without waiting for its outcome.
  form.view.ws().asc_test.set({JobState::Failed, "before"});
  h.click(form.save());
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(form.home() / "keys")) files.push_back(e.path().filename().string());
  // One entry under its old name rules out both a second copy and a rename.
  EXPECT_EQ(files, std::vector<std::string>{"my key.p8"});
  EXPECT_NE(
      form.env().find("APP_STORE_CONNECT_API_KEY_KEY_FILEPATH='" + (form.home() / "keys/my key.p8").string() + "'"),
      std::string::npos)
      << form.env();
  EXPECT_NE(form.view.ws().asc_test.peek(), JobState(JobState::Failed, "before")) << "the test starts with the save";
}

TEST(AscKeySetup, AFailedSaveLeavesTheEnvAloneAndStartsNoTest) {
  KeyForm form([](KeyForm& f) {
    write_asc_key(f.home() / "Downloads/AuthKey_ABC123DEF4.p8");
    // A plain file where the keys folder should be makes keeping a key fail.
    write_file(f.home() / "not-a-folder", "x");
    f.view.ws().settings.update([&](settings::Settings& s) { s.keys_dir = (f.home() / "not-a-folder").string(); });
    // Has the right name and extension but holds a public key, so it is refused for its content.
    write_file(f.home() / "Downloads/AuthKey_NOTAKEY001.p8", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n");
  });
  auto& h = form.h();
  // Existing content lets the check below catch any rewrite, not just an added variable.
  write_file(form.view.folder() / ".env", "KEEP=1\n");
  // Both files meet the same unusable keys folder, yet the second reports its content, so the
  // content is checked before the folder is used.
  for (const char* file : {"AuthKey_ABC123DEF4.p8", "AuthKey_NOTAKEY001.p8"}) {
    form.view.host().open_answers.push_back({form.home() / "Downloads" / file});
    h.click(button_in(form.section(), "Choose .p8\u2026"));
    h.type(form.input_of("Issuer ID"), kIssuer);
    h.click(form.save());
    const auto status = form.status();
    if (std::string(file) == "AuthKey_NOTAKEY001.p8")
      EXPECT_EQ(status, (form.home() / "Downloads" / file).string() + " isn't an App Store Connect key (.p8)");
    else
      EXPECT_EQ(status, "File exists") << "the file system's word: the keys folder is a file";
    EXPECT_EQ(form.env(), "KEEP=1\n") << file;
    // Still the default state: save_key returns before it reaches the line that starts the test.
    EXPECT_EQ(form.view.ws().asc_test.peek(), JobState{}) << file;
  }
}

}  // namespace
}  // namespace workspace::accounts::apple
