// End-to-end run of the Accounts step in the real window under Xvfb: `dravenholt`
// starts with a private home folder, opens an iOS and Android fixture project from the
// picker's recent list and works its cards through the real page script: the Google
// Play key found in ~/Downloads copied to the X clipboard and tested against a fake
// Play API on 127.0.0.1, the upload keystore made by the real keytool with its password
// kept in the project's .env (this is Linux: a `security` stand-in in the cargo tool
// folder, which the program puts first on its PATH, is never asked), the Apple card
// offering only the App Store Connect key, and the encrypted key backup through the
// save dialog. A failed test leaves a PNG of the window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "window_fixture.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

constexpr const char* kEmail = "release@tide-project.iam.gserviceaccount.com";
constexpr const char* kPassword = "upload-pass";

// The card whose heading is `title`, as a page expression.
std::string card(const std::string& title) {
  return "Array.from(document.querySelectorAll('.card')).find(c => c.querySelector('h2') && "
         "c.querySelector('h2').textContent === " +
         js(title) + ")";
}

// The first element under `scope` matching `selector` whose trimmed text is `text`.
std::string with_text(const std::string& scope, const std::string& selector, const std::string& text) {
  return "Array.from(" + scope + ".querySelectorAll(" + js(selector) +
         ")).find(e => e.textContent.trim() === " + js(text) + ")";
}

// The input of the field labelled `label` under `scope`.
std::string field(const std::string& scope, const std::string& label) {
  return "Array.from(" + scope +
         ".querySelectorAll('.build-config-field')).find(f => f.querySelector('.build-config-label').textContent === " +
         js(label) + ").querySelector('input')";
}

// A Google service-account key with a real RSA key, as the console downloads it.
void write_play_key(const fs::path& path, const fs::path& work) {
  fs::create_directories(work);
  const auto pem = work / "play.pem";
  const std::string gen =
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + pem.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  const nlohmann::json key = {{"type", "service_account"},
                              {"project_id", "tide-project"},
                              {"private_key_id", "0123456789abcdef0123"},
                              {"private_key", read_file(pem)},
                              {"client_email", kEmail}};
  write_file(path, key.dump(2));
}

class AccountsE2E : public e2e::WindowTest {
 protected:
  // Lists the project as the one recent project, starts the window with the stores at
  // the fakes and opens the project from the picker on its Accounts step.
  void open(const fs::path& project, const store_fakes::FakePlay& play) {
    write_file(settings_file(),
               R"({"fal_key": "", "inference_steps": 28, "recent_projects": [")" + project.string() + R"("]})");
    std::map<std::string, std::string> env{{"CARGO_HOME", (home_ / ".cargo").string()},
                                           {"FAKE_KEYCHAIN", (home_ / "fake/keychain").string()},
                                           {"FAKE_IDENTITIES", (home_ / "fake/identities").string()}};
    for (const char* name : {"GOOGLE_PLAY_JSON_KEY", "ANDROID_KEYSTORE_PATH", "ANDROID_KEY_ALIAS",
                             "ANDROID_KEYSTORE_PASSWORD", "APP_STORE_CONNECT_API_KEY_KEY_ID",
                             "APP_STORE_CONNECT_API_KEY_ISSUER_ID", "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH"})
      env[name] = e2e::kUnset;
    // The program puts the cargo tool folder first on its PATH when it starts.
    fs::create_directories(home_ / ".cargo/bin");
    fs::copy_file(fs::path(DRV_SOURCE_DIR) / "src/workspace/testdata/fake_security", home_ / ".cargo/bin/security");
    fs::permissions(home_ / ".cargo/bin/security", fs::perms::owner_all);
    fs::create_directories(home_ / "fake");
    window_.emplace(home_.path(), env);
    const auto endpoints = play.endpoints();
    const nlohmann::json services = {{"asc_base", "http://127.0.0.1:9/v1"},
                                     {"play_api_base", endpoints.api_base},
                                     {"play_upload_base", endpoints.upload_base},
                                     {"play_token_url", endpoints.token_url}};
    w().command("services " + services.dump());
    w().wait_for("document.querySelector('.picker-recent-item')");
    w().eval("document.querySelector('.picker-recent-item').click();");
    w().wait_for("document.querySelector('.ws-step-active')");
    w().eval(with_text("document", ".ws-step .ws-step-label", "Accounts") + ".click();");
    w().wait_for("document.querySelector('.ws-step-active .ws-step-label').textContent === 'Accounts'");
  }
  void click(const std::string& element) {
    w().wait_for(element);
    w().eval(element + ".click();");
  }
  // Types into an input as a user does: the value, then the input event.
  void type(const std::string& element, const std::string& text) {
    w().eval("const i = " + element + "; i.value = " + js(text) +
             "; i.dispatchEvent(new Event('input', {bubbles: true}));");
  }
  // Waits until the job status line `status` shows an outcome other than `before`.
  void wait_for_result(const std::string& status, const std::string& before = "") {
    w().wait_for(status + " && (" + status + ".classList.contains('publish-success') || " + status +
                     ".classList.contains('publish-error')) && " + status + ".textContent.trim() !== " + js(before),
                 120s);
  }
  std::string text_of(const std::string& element) {
    return nlohmann::json::parse(w().eval("return " + element + ".textContent.trim();")).get<std::string>();
  }
  // Waits until `file` holds `part`.
  void wait_file(const fs::path& file, const std::string& part, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (read_file(file).find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) FAIL() << file << " never held " << part << ":\n" << read_file(file);
      std::this_thread::sleep_for(50ms);
    }
  }
  fs::path settings_file() const { return home_ / ".config/morrowfane/settings.json"; }

  testsupport::TempDir home_;
};

TEST_F(AccountsE2E, PlayKeyUploadKeyAndBackupOfAnIosAndAndroidProject) {
  const fs::path project = home_ / "work/tide";
  write_file(project / "dravenholt.json",
             R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.example.app",)"
             R"( "android_bundle_id": "com.example.app", "platform_type": "ios_android", "version": "1.0.0"})");
  write_play_key(home_ / "Downloads/tide-project-0123456789ab.json", home_ / "work/keygen");
  store_fakes::FakePlay play;
  open(project, play);

  // Every card of an iOS and Android project, in order.
  EXPECT_EQ(
      w().eval("return Array.from(document.querySelectorAll('.step .card')).map(c => c.tagName === "
               "'DETAILS' ? c.querySelector('summary').textContent : c.querySelector('h2').textContent);"),
      R"(["Apple","Google Play","Android upload key","Secrets in git","Backup","If this computer is lost or stolen"])");
  EXPECT_EQ(text_of(with_text(card("Secrets in git"), ".check-label", "No secret files tracked")),
            "No secret files tracked");
  // The Apple card says what needs a Mac at its top and offers only the App Store Connect key.
  EXPECT_EQ(text_of(card("Apple") + ".querySelector('h2 + p')"),
            "Signing identities, Distribution certificates and provisioning profiles need macOS: they live in its "
            "Keychain and Xcode. Set them up on a Mac; the App Store Connect key below works here.");
  EXPECT_EQ(w().eval("return " + card("Apple") + ".querySelectorAll('select, input[type=password]').length;"), "0");
  for (const char* absent : {"Create certificate", "Regenerate App Store profile", "Add profile\u2026"})
    EXPECT_EQ(w().eval("return !!" + with_text(card("Apple"), "button", absent) + ";"), "false") << absent;
  EXPECT_EQ(text_of(card("Apple") + ".querySelector('.export-section-label')"), "App Store Connect API key");
  EXPECT_EQ(w().eval("return !!" + with_text(card("Apple"), "button", "Test connection") + ";"), "true");

  // Google Play: the key in ~/Downloads is chosen, its e-mail copies to the X clipboard.
  const std::string google = card("Google Play");
  const auto downloaded = home_ / "Downloads/tide-project-0123456789ab.json";
  w().wait_for(with_text(google, ".check-detail", kEmail));
  EXPECT_TRUE(w().eval("return !!" + with_text(google, ".settings-hint", downloaded.string()) + ";") == "true");
  click(with_text(google, "button", "Copy"));
  w().wait_for(with_text(google, ".publish-status", "Copied"));
  EXPECT_EQ(text_of(with_text(google, "button", "Copy")), "Copy");
  auto clip = proc::run({.program = "xclip", .args = {"-o", "-selection", "clipboard"}, .timeout = 10s});
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->out, kEmail);

  // "Save and test" keeps a copy in the keys folder, names it in .env and connects to the fake.
  click(with_text(google, "button", "Save and test"));
  w().wait_for(with_text(card("Google Play"), ".publish-status", "Connected \u00b7 can edit com.example.app"));
  const auto kept = home_ / "keys/tide-project-0123456789ab.json";
  EXPECT_EQ(read_file(project / ".env"), "GOOGLE_PLAY_JSON_KEY=" + kept.string() + "\n");
  EXPECT_EQ(read_file(kept), read_file(downloaded));
  // The save refreshes the step: the lost-computer card names the key now.
  const std::string lost =
      "Array.from(document.querySelectorAll('details.card')).find(c => c.querySelector('summary').textContent === "
      "'If this computer is lost or stolen')";
  w().wait_for(lost + ".textContent.includes('Delete the Google service-account key 0123456789ab\u2026')");

  // The upload key: keytool makes it, and with no Keychain here its password goes to the project's .env.
  const std::string upload = card("Android upload key");
  const std::string status = upload + ".querySelector('details.inline-form .conn-test .publish-status')";
  write_file(home_ / "keys/old.jks", "an older keystore");
  click(with_text("document", "button", "Check everything again"));
  w().wait_for(with_text(upload, "label", "Found on this computer"));
  type(field(upload, "Name"), "Ada Lovelace");
  type(field(upload, "Country code"), "gb");
  type(field(upload, "Keystore password"), kPassword);
  type(field(upload, "Repeat password"), kPassword);
  click(with_text(upload, "button", "Create keystore"));
  wait_for_result(status);
  const auto keystore = home_ / "keys/upload.jks";
  const auto env = project / ".env";
  EXPECT_TRUE(text_of(status).starts_with("Created \"tide\" \u00b7 SHA-256 ")) << text_of(status);
  EXPECT_NE(text_of(status).find("certificate: " + (home_ / "keys/tide_upload_certificate.pem").string() +
                                 " \u00b7 password kept in " + env.string() + " as ANDROID_KEYSTORE_PASSWORD"),
            std::string::npos)
      << text_of(status);
  EXPECT_EQ(read_file(env),
            "GOOGLE_PLAY_JSON_KEY=" + kept.string() + "\nANDROID_KEYSTORE_PASSWORD=" + kPassword + "\n");
  EXPECT_EQ(testsupport::file_mode(env), 0600u);
  EXPECT_NE(read_file(project / ".gitignore").find(".env"), std::string::npos);
  wait_file(settings_file(), "\"android_keystore_path\": \"" + keystore.string() + "\"");
  // Both rows pass, and the found list has gone now that a keystore is set.
  w().wait_for(with_text(upload, ".check-detail", "In the project's .env"));
  EXPECT_EQ(w().eval("return Array.from(" + upload +
                     ".querySelectorAll('.check-list > li')).every(r => r.classList.contains('check-ok'));"),
            "true");
  EXPECT_EQ(w().eval("return !!" + with_text(upload, "label", "Found on this computer") + ";"), "false");
  EXPECT_EQ(w().eval("return " + field(upload, "Keystore password") + ".value;"), "\"\"");
  // "Save to .env" checks a password against the keystore and keeps it the same way.
  type(upload + ".querySelector('.settings-field .path-row input[type=password]')", kPassword);
  click(with_text(upload, "button", "Save to .env"));
  w().wait_for(
      with_text(upload, ".publish-status",
                "Saved to " + env.string() + " as ANDROID_KEYSTORE_PASSWORD \u2014 the keystore has \"tide\""));
  EXPECT_FALSE(fs::exists(home_ / "fake/keychain.log")) << "no Keychain was asked";

  // The encrypted backup through the save dialog: private, decrypts, and the row says where.
  const std::string backup = card("Backup");
  type(field(backup, "Backup password"), "backup-pass");
  type(field(backup, "Repeat password"), "backup-pass");
  click(with_text(backup, "button", "Export encrypted backup\u2026"));
  const auto destination = home_ / "usb/tide-keys.enc";
  fs::create_directories(destination.parent_path());
  EXPECT_EQ(w().answer_dialog({destination}), "Save encrypted backup");
  w().wait_for(with_text(backup, ".publish-status",
                         "Saved \u2014 keep it off this computer (USB drive, password manager, cloud)"),
               60s);
  EXPECT_EQ(testsupport::file_mode(destination), 0600u);
  auto listed = proc::run(
      {.program = "sh",
       .args = {"-c", "openssl enc -d -aes-256-cbc -pbkdf2 -pass env:BKP -in \"$0\" | tar tz", destination.string()},
       .env = {{"BKP", "backup-pass"}}});
  ASSERT_TRUE(listed && listed->exit_code == 0) << (listed ? listed->err : listed.error());
  EXPECT_NE(listed->out.find("keys/upload.jks"), std::string::npos) << listed->out;
  const std::string row = text_of(backup + ".querySelector('.check-detail')");
  EXPECT_TRUE(row.starts_with("Last backup ")) << row;
  EXPECT_TRUE(row.ends_with(" UTC \u00b7 " + destination.string())) << row;
  EXPECT_TRUE(w().eval("return " + backup + ".querySelector('li').classList.contains('check-ok');") == "true");
}

}  // namespace
