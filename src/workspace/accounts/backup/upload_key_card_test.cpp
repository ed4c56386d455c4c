#include "workspace/accounts/backup/upload_key_card.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "proc/proc.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/signing.hpp"
#include "workspace/signing_test_support.hpp"
#include "workspace/upload_key.hpp"

namespace workspace::accounts::backup {
namespace {

using namespace testing;
using project::PlatformType;
using signing::test_support::FakeSecurity;
using testsupport::read_file;
using testsupport::write_file;

constexpr const char* kUploadPassword = "upload-pass";

// An Android project (slug "tide") shown on Accounts, on a Mac unless `mac` is false;
// `prepare` lays out files first.
struct KeyProject {
  explicit KeyProject(const std::function<void(KeyProject&)>& prepare = {},
                      const settings::Settings& settings = settings::Settings::defaults(), bool mac = true)
      : apple_tools(mac), view(named(PlatformType::Android), settings) {
    // Runs after the view exists, as it needs the view's folders, and before Accounts is shown, so
    // the card's first render sees the files.
    if (prepare) prepare(*this);
    show(view, Step::Accounts);
  }
  Harness& h() { return view.h(); }
  const fs::path& home() const { return view.home(); }
  Node key_card() { return card(h(), "Android upload key"); }
  Node form() { return key_card().find("details.inline-form"); }
  // The "Keystore password" field beside "Save to Keychain" (the form has one of the same name).
  Node keychain_field() {
    // The first match is the wanted one, as the card puts this field before the form. The field is
    // there just while the keystore file is, so call this after one has been set up.
    for (const auto& f : key_card().find_all(".settings-field"))
      if (f.elements().front().text() == "Keystore password") return f;
    throw std::runtime_error("no Keychain password field in " + key_card().html());
  }
  std::string status() { return form().find(".conn-test .publish-status-row").text(); }
  void fill(const std::string& name, const std::string& password, const std::string& again) {
    h().type(field(form(), "Name").find("input"), name);
    h().type(field(form(), "Keystore password").find("input"), password);
    h().type(field(form(), "Repeat password").find("input"), again);
  }
  void create() { h().click(form().find(".conn-test > button")); }
  void wait_for_key_status() {
    // Creating a key sets the running status before the click returns, so this cannot pass before
    // the work has begun; a refused form shows no spinner and passes at once.
    wait(h(), [&] { return !form().find(".conn-test .publish-status-row").query(".spinner"); });
  }
  // The rows of the card's check list: (label, ok, detail).
  std::vector<std::tuple<std::string, bool, std::string>> rows() {
    std::vector<std::tuple<std::string, bool, std::string>> out;
    for (const auto& r : key_card().find_all("ul.check-list > li"))
      out.emplace_back(r.find(".check-label").text(), r.has_class("check-ok"), r.find(".check-detail").text());
    return out;
  }
  // Loaded anew, so a test sees what was saved and not just what the view holds.
  std::string setting() const { return settings::load_settings().android_keystore_path; }

  // The order matters: members are constructed as declared, so the platform switch and the cleared
  // variables are in place before the view is built, and they are undone after it has gone.
  host::test_support::AppleTools apple_tools;
  NoStoreVariables no_vars;
  testsupport::ScopedEnv no_path_var{"ANDROID_KEYSTORE_PATH", std::nullopt},
      no_alias{"ANDROID_KEY_ALIAS", std::nullopt}, no_password{"ANDROID_KEYSTORE_PASSWORD", std::nullopt};
  MountedView view;
};

// The "SHA256:" digest keytool lists for the alias.
std::string listed_sha256(const fs::path& keystore, const std::string& alias, const std::string& password) {
  // The password travels in the `KSP` variable, named by `-storepass:env`, and so stays out of the
  // argument list.
  auto out =
      proc::run({.program = "keytool",
                 .args = {"-list", "-v", "-keystore", keystore.string(), "-alias", alias, "-storepass:env", "KSP"},
                 .env = {{"KSP", password}}});
  EXPECT_TRUE(out && out->exit_code == 0);
  const std::string listing = out ? out->out : "";
  // For the line "  SHA256: 12:AB" the trimmed text starts with the label; `substr(7)` drops its
  // seven characters and the second trim leaves "12:AB". With no such line the result is empty,
  // which the callers rule out first.
  for (auto line : ::text::lines(listing))
    if (auto t = ::text::trim(line); t.starts_with("SHA256:")) return std::string(::text::trim(t.substr(7)));
  return "";
}

// A keystore with the key "tide" made by keytool, for the tests that need one.
class UploadKeyCardWithKeystore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the suite, as a keytool run generates a key pair; the tests get copies, so a
    // change to one test's keystore does not reach the next.
    dir_ = new testsupport::TempDir;
    auto made =
        signing::create_upload_key(dir_->path() / "upload.jks", "tide", kUploadPassword, signing::dname("Ada", "", ""));
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete dir_; }
  // A copy of the keystore in `folder`.
  static fs::path keystore_in(const fs::path& folder) {
    fs::create_directories(folder);
    // `overwrite_existing` lets a test ask for the same folder twice; `copy_file` would otherwise
    // fail on the file already there.
    fs::copy_file(dir_->path() / "upload.jks", folder / "upload.jks", fs::copy_options::overwrite_existing);
    return folder / "upload.jks";
  }
  static inline testsupport::TempDir* dir_ = nullptr;
};

TEST(UploadKeyCard, WithoutAKeystoreTheFormCreatesOneInTheKeysFolder) {
  FakeSecurity security;
  // A `security` that logs its arguments before the stand-in Keychain reads its input.
  testsupport::TempDir shim;
  testsupport::write_script(shim.path(), "security",
                            "echo \"$*\" >> '" + (shim / "argv.log").string() + "'\nexec '" +
                                (security.dir() / "security").string() + "' \"$@\"");
  auto path = testsupport::prepend_path(shim.path());
  KeyProject project;
  EXPECT_EQ(std::get<2>(project.rows()[0]), "Not set \u2014 choose or create one below");
  EXPECT_TRUE(project.form().has_attr("open"));
  EXPECT_EQ(project.form().elements().front().text(), "Create an upload keystore");
  EXPECT_EQ(project.form().find("p.settings-hint").text(),
            "Creates the keystore in your keys folder with the \"tide\" key, keeps the password in the Keychain and "
            "exports the certificate Play Console asks for.");
  // Without a keystore file there is nothing to prove a password against, so that field is absent.
  EXPECT_FALSE(project.key_card().query("button:text(Save to Keychain)").has_value());

  project.fill("Ada Lovelace", kUploadPassword, kUploadPassword);
  // Typed in lower case; the check after the creation expects "GB".
  project.h().type(field(project.form(), "Country code").find("input"), "gb");
  project.create();
  // Read straight after the click: the status changes before the work goes to the pool, and the
  // button is disabled with it.
  EXPECT_EQ(project.status(), "Creating key\u2026");
  EXPECT_TRUE(project.form().find(".conn-test > button").has_attr("disabled"));
  project.wait_for_key_status();

  const auto keys = project.home() / "keys";
  const auto keystore = keys / "upload.jks";
  const auto certificate = keys / "tide_upload_certificate.pem";
  // Octal modes: 0700 lets just the owner into the keys folder, 0600 lets just the owner read and
  // write the keystore.
  EXPECT_EQ(testsupport::file_mode(keys), 0700u);
  EXPECT_EQ(testsupport::file_mode(keystore), 0600u);
  EXPECT_TRUE(read_file(certificate).starts_with("-----BEGIN CERTIFICATE-----"));
  // The digest is asked of keytool separately, so the card's text isn't compared with itself. An
  // empty one is ruled out because the card's fingerprint is empty too when it can't be read, and
  // two blanks would match.
  const auto fingerprint = listed_sha256(keystore, "tide", kUploadPassword);
  ASSERT_FALSE(fingerprint.empty());
  EXPECT_EQ(project.status(),
            "Created \"tide\" \u00b7 SHA-256 " + fingerprint + " \u00b7 certificate: " + certificate.string() +
                " \u2014 for an app already on Play, upload it under App integrity \u2192 Request upload key reset; "
                "for a new app, the first upload registers it.");
  EXPECT_EQ(project.setting(), keystore.string()) << "the first keystore becomes the setting";
  // The password went to the Keychain on standard input only.
  EXPECT_NE(security.log().find("add-generic-password -U -s Morrowfane -a android-keystore:" + keystore.string() +
                                " -w " + kUploadPassword),
            std::string::npos)
      << security.log();
  EXPECT_EQ(read_file(shim / "argv.log").find(kUploadPassword), std::string::npos) << read_file(shim / "argv.log");
  // Both password fields are emptied; the name, organisation and country stay.
  EXPECT_EQ(field(project.form(), "Keystore password").find("input").value(), "");
  EXPECT_EQ(field(project.form(), "Repeat password").find("input").value(), "");
  EXPECT_EQ(field(project.form(), "Name").find("input").value(), "Ada Lovelace");
  EXPECT_EQ(field(project.form(), "Country code").find("input").value(), "GB");
  // The keystore exists now: the password row passes, and the form turns to adding a key.
  EXPECT_EQ(project.rows()[1], std::make_tuple(std::string("Keystore password"), true, std::string("In the Keychain")));
  EXPECT_FALSE(project.form().has_attr("open"));
  EXPECT_EQ(project.form().elements().front().text(), "Add a key for this app");
  EXPECT_EQ(project.form().find(".conn-test > button").text(), "Add key");
  EXPECT_TRUE(project.key_card().query("button:text(Save to Keychain)").has_value());
}

TEST(UploadKeyCard, OffMacosThePasswordIsKeptInTheProjectsEnv) {
  FakeSecurity security;  // a `security` on PATH is no Keychain
  // The `old.jks` file gives the card something to list, so the label's wording off macOS can be
  // checked.
  KeyProject project([](KeyProject& p) { write_file(p.home() / "keys/old.jks", "jks"); },
                     settings::Settings::defaults(), false);
  const auto folder = project.view.folder();
  const auto env = folder / ".env";
  EXPECT_TRUE(project.key_card().query("label:text(Found on this computer)").has_value());
  EXPECT_EQ(project.form().find("p.settings-hint").text(),
            "Creates the keystore in your keys folder with the \"tide\" key, keeps the password in this project's "
            ".env and exports the certificate Play Console asks for.");

  project.fill("Ada Lovelace", kUploadPassword, kUploadPassword);
  project.create();
  project.wait_for_key_status();
  const auto keystore = project.home() / "keys/upload.jks";
  const auto certificate = project.home() / "keys/tide_upload_certificate.pem";
  const auto fingerprint = listed_sha256(keystore, "tide", kUploadPassword);
  ASSERT_FALSE(fingerprint.empty());
  EXPECT_EQ(project.status(),
            "Created \"tide\" \u00b7 SHA-256 " + fingerprint + " \u00b7 certificate: " + certificate.string() +
                " \u00b7 password kept in " + env.string() +
                " as ANDROID_KEYSTORE_PASSWORD \u2014 for an app already on Play, upload it under App integrity "
                "\u2192 Request upload key reset; for a new app, the first upload registers it.");
  // Both files are new: `.env` holds nothing but the password, and `.gitignore` gets the entry
  // that keeps it out of git.
  EXPECT_EQ(read_file(env), std::string("ANDROID_KEYSTORE_PASSWORD=") + kUploadPassword + "\n");
  EXPECT_EQ(testsupport::file_mode(env), 0600u);
  EXPECT_EQ(read_file(folder / ".gitignore"), ".env\n");
  EXPECT_EQ(project.setting(), keystore.string());
  EXPECT_EQ(project.rows(),
            (std::vector<std::tuple<std::string, bool, std::string>>{
                {"Upload keystore", true, keystore.string()}, {"Keystore password", true, "In the project's .env"}}));
  // The created keystore is now set and on disk, so the search is no longer run.
  EXPECT_FALSE(project.key_card().query("label:text(Found on this computer)").has_value());
  EXPECT_EQ(field(project.form(), "Keystore password").find("input").value(), "");

  // "Save" keeps the password in the same place: fastlane/.env when that file has it.
  write_file(folder / "fastlane/.env", "ANDROID_KEYSTORE_PASSWORD=old\n");
  auto& h = project.h();
  EXPECT_EQ(project.keychain_field().find("input").attr("placeholder"),
            "Checked against the keystore, then kept in this project's .env");
  h.type(project.keychain_field().find("input"), kUploadPassword);
  h.click(button_in(project.key_card(), "Save to .env"));
  // The button is disabled just while the work runs, so finding it enabled marks the end.
  wait(h, [&] { return !project.key_card().query("button:text(Save to .env)[disabled]"); });
  EXPECT_EQ(project.keychain_field().find(".publish-status-row").text(),
            "Saved to " + (folder / "fastlane/.env").string() +
                " as ANDROID_KEYSTORE_PASSWORD \u2014 the keystore has \"tide\"");
  EXPECT_EQ(read_file(folder / "fastlane/.env"), std::string("ANDROID_KEYSTORE_PASSWORD=") + kUploadPassword + "\n");
  EXPECT_EQ(testsupport::file_mode(folder / "fastlane/.env"), 0600u);

  // "Add key" too, for another app's alias.
  project.view.ws().update([](project::ProjectState& s) { s.android_key_alias = "harbor"; });
  project.fill("Ada Lovelace", kUploadPassword, kUploadPassword);
  project.create();
  project.wait_for_key_status();
  // Just the part about the password is searched for, since the new key's fingerprint isn't looked
  // up here.
  EXPECT_NE(project.status().find(" \u00b7 password kept in " + (folder / "fastlane/.env").string() +
                                  " as ANDROID_KEYSTORE_PASSWORD \u2014 "),
            std::string::npos)
      << project.status();
  EXPECT_EQ(security.log(), "") << "no Keychain was asked";
}

TEST(UploadKeyCard, TheFormChecksNameThenPasswordsThenLength) {
  KeyProject project;
  struct Case {
    const char* name;
    const char* password;
    const char* again;
    const char* status;
  };
  // The first case fails both the name and the password comparison, so its message proves that the
  // name is checked first. "short" has five characters and passes the form's own checks; its
  // refusal comes from the key creation on the pool.
  for (auto c : {Case{"  ", "secret1", "other", "Fill in a name."},
                 {"Ada", "secret1", "secret2", "The passwords don't match."},
                 {"Ada", "short", "short", "The password must be at least 6 characters (keytool's minimum)."}}) {
    project.fill(c.name, c.password, c.again);
    project.create();
    project.wait_for_key_status();
    EXPECT_EQ(project.status(), c.status) << c.name << " " << c.password;
    EXPECT_EQ(field(project.form(), "Keystore password").find("input").value(), "") << "a refusal empties them too";
    EXPECT_EQ(field(project.form(), "Repeat password").find("input").value(), "");
  }
  // A refused attempt must not leave a keystore behind.
  EXPECT_FALSE(fs::exists(project.home() / "keys/upload.jks"));

  // The country code is stored in capitals, two characters at most.
  const auto country = [&] { return field(project.form(), "Country code").find("input"); };
  EXPECT_EQ(country().attr("maxlength"), "2");
  EXPECT_EQ(country().attr("placeholder"), "CH");
  project.h().type(country(), "ch");
  EXPECT_EQ(country().value(), "CH");
  // Three letters get past `maxlength` here, so it is the card's own cut that gives "DE".
  project.h().type(country(), "deu");
  EXPECT_EQ(country().value(), "DE");
}

TEST(UploadKeyCard, AKeystoreSetByEnvLocksTheFieldAndHidesTheFoundList) {
  // The keystore named in `.env` doesn't exist yet, so `found.jks` would be listed if the path
  // came from the setting; its absence shows that `.env` alone switches the search off.
  KeyProject project([](KeyProject& p) {
    write_file(p.view.folder() / ".env", "ANDROID_KEYSTORE_PATH=~/elsewhere/release.jks\n");
    write_file(p.home() / "keys/found.jks", "jks");
  });
  auto key_card = project.key_card();
  const auto keystore = field(key_card, "Keystore (all projects)");
  EXPECT_TRUE(keystore.find("input").has_attr("disabled"));
  EXPECT_TRUE(keystore.find("button").has_attr("disabled"));
  EXPECT_EQ(keystore.find("p.settings-hint").text(),
            "Set by ANDROID_KEYSTORE_PATH in this project's .env, which takes priority.");
  EXPECT_FALSE(key_card.query("label:text(Found on this Mac)").has_value());
  // The `~` has become the home folder in the path that is checked.
  EXPECT_EQ(std::get<2>(project.rows()[0]), "File not found: " + (project.home() / "elsewhere/release.jks").string());
  // The file appears without the card's doing, so the card learns of it through the refresh the
  // button asks for.
  write_file(project.home() / "elsewhere/release.jks", "jks");
  project.h().click("button:text(Check everything again)");
  EXPECT_EQ(std::get<2>(project.rows()[0]), (project.home() / "elsewhere/release.jks").string() + " (from .env)");
}

TEST(UploadKeyCard, AKeystoreSetToAMissingFileIsCreatedThereAndTheSettingKept) {
  FakeSecurity security;
  auto settings = settings::Settings::defaults();
  // Not blank, so the creation leaves the setting alone; the `~` is expanded for the file and kept
  // in the stored text.
  settings.android_keystore_path = "~/store/release.jks";
  KeyProject project({}, settings);
  project.fill("Ada", kUploadPassword, kUploadPassword);
  project.create();
  project.wait_for_key_status();
  EXPECT_TRUE(project.status().starts_with("Created \"tide\"")) << project.status();
  EXPECT_TRUE(fs::exists(project.home() / "store/release.jks"));
  EXPECT_EQ(project.setting(), "~/store/release.jks");
}

TEST(UploadKeyCard, FoundKeystoresAreListedOnceAndUsedForEveryProject) {
  KeyProject project([](KeyProject& p) {
    // The keys folder is the project folder: each keystore in it is listed once.
    p.view.ws().settings.update([&](settings::Settings& s) { s.keys_dir = p.view.folder().string(); });
    for (const char* file : {"b.keystore", "a.jks", "debug.keystore", "c.p12", "d.JKS"})
      write_file(p.view.folder() / file, "x");
  });
  auto& h = project.h();
  const auto found = project.key_card().find("label:text(Found on this Mac)").parent();
  std::vector<std::string> listed;
  for (const auto& row : found->find_all(".install-option span.settings-hint")) listed.push_back(row.text());
  const auto folder = project.view.folder();
  // Of the five files, `debug.keystore`, `c.p12` and `d.JKS` are left out, the last because the
  // extension test minds case. The other two come in name order, not in the order they were
  // written.
  EXPECT_EQ(listed, (std::vector<std::string>{(folder / "a.jks").string(), (folder / "b.keystore").string()}));

  const auto tick = project.view.ws().tick.peek();
  h.click(found->find_all("button:text(Use)")[1]);
  EXPECT_EQ(project.setting(), (folder / "b.keystore").string());
  EXPECT_EQ(project.view.ws().tick.peek(), tick + 1);
  EXPECT_FALSE(project.key_card().query("label:text(Found on this Mac)").has_value()) << "a usable keystore is set";
  EXPECT_EQ(field(project.key_card(), "Keystore (all projects)").find("input").value(),
            (folder / "b.keystore").string());
}

TEST(UploadKeyCard, KeystorePathAliasAndBrowseAreStoredAsGiven) {
  KeyProject project;
  auto& h = project.h();
  const auto keystore_input = [&] { return field(project.key_card(), "Keystore (all projects)").find("input"); };
  const auto alias_input = [&] { return field(project.key_card(), "Key alias (this app)").find("input"); };
  EXPECT_EQ(keystore_input().attr("placeholder"), "~/keys/upload.jks");
  EXPECT_EQ(alias_input().attr("placeholder"), "tide");

  // The setting keeps the spaces; trimming is left to the code that reads it.
  h.type(keystore_input(), " ~/keys/mine.jks ");
  EXPECT_EQ(project.setting(), " ~/keys/mine.jks ") << "saved as typed";
  h.type(alias_input(), " Tide-Key ");
  EXPECT_EQ(project::load_project_state(project.view.folder()).android_key_alias, " Tide-Key ");
  // The record trims the alias but keeps its capitals, and the form's hint quotes the record.
  EXPECT_EQ(project.view.ws().signing.peek().alias, "Tide-Key");
  EXPECT_NE(project.form().find("p.settings-hint").text().find("\"Tide-Key\""), std::string::npos);

  // One answer is queued for two clicks on Browse; the second finds none, which counts as
  // cancelling and must not blank the setting.
  project.view.host().open_answers.push_back({"/media/usb/upload.p12"});
  h.click(button_in(project.key_card(), "Browse\u2026"));
  EXPECT_EQ(project.setting(), "/media/usb/upload.p12");
  const auto& dialog = project.view.host().dialogs.back();
  EXPECT_EQ(dialog.title, "Choose upload keystore");
  EXPECT_EQ(dialog.filter.name, "Keystore");
  EXPECT_EQ(dialog.filter.patterns, (std::vector<std::string>{"*.jks", "*.keystore", "*.p12"}));
  h.click(button_in(project.key_card(), "Browse\u2026"));  // cancelled
  EXPECT_EQ(project.setting(), "/media/usb/upload.p12");
}

TEST_F(UploadKeyCardWithKeystore, SaveToKeychainChecksThePasswordAgainstTheKeystore) {
  FakeSecurity security;
  testsupport::TempDir store;
  const auto keystore = keystore_in(store.path());
  auto settings = settings::Settings::defaults();
  settings.android_keystore_path = keystore.string();
  KeyProject project({}, settings);
  auto& h = project.h();
  EXPECT_EQ(project.form().elements().front().text(), "Add a key for this app");
  EXPECT_EQ(project.rows()[1], std::make_tuple(std::string("Keystore password"), false, std::string("Not saved yet")));
  const auto password = [&] { return project.keychain_field().find("input"); };
  auto save = [&](const std::string& typed) {
    h.type(password(), typed);
    h.click(button_in(project.key_card(), "Save to Keychain"));
    wait(h, [&] { return !project.key_card().query("button:text(Save to Keychain)[disabled]"); });
    return project.keychain_field().find(".publish-status-row").text();
  };
  struct Case {
    const char* alias;
    const char* password;
    std::string status;
  };
  // An empty alias falls back to the project's slug, "tide", which the keystore has. "store" is
  // missing, so the password is kept with a note listing what is there. The match for "Tide"
  // ignores case, and the status repeats the alias as typed.
  for (const auto& c : {Case{"", "wrong-pass", "Wrong keystore password"},
                        {"store", kUploadPassword,
                         "Saved, but the keystore has no \"store\" key (tide). Create one below or change the alias."},
                        {"", kUploadPassword, "Saved \u2014 the keystore has \"tide\""},
                        // keytool keeps aliases in lower case and finds them in any case.
                        {"Tide", kUploadPassword, "Saved \u2014 the keystore has \"Tide\""}}) {
    project.view.ws().update([&](project::ProjectState& s) { s.android_key_alias = c.alias; });
    // Read after the alias change, so the one step counted below comes from the save, which raises
    // the counter for a wrong password too.
    const auto tick = project.view.ws().tick.peek();
    EXPECT_EQ(save(c.password), c.status) << c.password;
    EXPECT_EQ(password().value(), "") << "emptied, whatever the outcome";
    EXPECT_EQ(project.view.ws().tick.peek(), tick + 1);
  }
  EXPECT_EQ(project.rows()[1], std::make_tuple(std::string("Keystore password"), true, std::string("In the Keychain")));
  EXPECT_EQ(signing::keychain_get("android-keystore:" + keystore.string()), kUploadPassword);

  // Adding the key the keystore has already ("Tide" is its "tide"), or with a wrong
  // password, is refused in plain words before keytool runs.
  for (const auto& [typed, status] :
       {std::pair<std::string, std::string>{kUploadPassword, "The keystore already has a key named \"tide\"."},
        {"wrong-pass", "Wrong keystore password"}}) {
    // The alias is still "Tide" from the last case above and the keystore exists, so the form
    // tries to add a key to it.
    project.fill("Ada", typed, typed);
    project.create();
    project.wait_for_key_status();
    EXPECT_EQ(project.status(), status);
  }
}

TEST_F(UploadKeyCardWithKeystore, AKeychainSaveEndingAfterTheCardWentAppliesNothing) {
  // A `security` that waits for a file before it stores the password (lookups answer at once).
  FakeSecurity security;
  testsupport::TempDir shim;
  // The storing call is the one made with `-i`, where `security` reads its commands from standard
  // input, so the script holds back just that call.
  testsupport::write_script(shim.path(), "security",
                            "[ \"$1\" != -i ] || while [ ! -e '" + (shim / "go").string() +
                                "' ]; do sleep 0.02; done\nexec '" + (security.dir() / "security").string() +
                                "' \"$@\"");
  auto path = testsupport::prepend_path(shim.path());
  testsupport::TempDir store;
  auto settings = settings::Settings::defaults();
  settings.android_keystore_path = keystore_in(store.path()).string();
  KeyProject project({}, settings);
  auto& h = project.h();
  h.type(project.keychain_field().find("input"), kUploadPassword);
  h.click(button_in(project.key_card(), "Save to Keychain"));
  // Leaving the step removes the card while its save is still held up by the script.
  show(project.view, Step::Version);
  // Read after the switch, so that a refresh caused by the step change isn't counted.
  const auto tick = project.view.ws().tick.peek();
  write_file(shim / "go", "");
  // The log entry shows that the password was handed over after the card went; the time given next
  // would let a late result arrive, if it were still applied.
  wait(h, [&] { return security.log().find("add-generic-password") != std::string::npos; });
  h.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(project.view.ws().tick.peek(), tick) << "no refresh from a card that went";
  EXPECT_EQ(signing::keychain_get("android-keystore:" + settings.android_keystore_path), kUploadPassword)
      << "the work handed to the pool ran to its end";
}

}  // namespace
}  // namespace workspace::accounts::backup
