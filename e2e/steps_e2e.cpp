// End-to-end runs of the App, Version and Build step screens in the real window under
// Xvfb: each test starts `dravenholt` with a private home folder, opens a fixture
// project from the picker's recent list and works the screens through the real page
// script, then reads the state, settings and shell files back from disk. Fake `dx`,
// `rustup` and `x-terminal-emulator` sit in the cargo tool folder, which the program
// puts first on its PATH; git, bash and the system's Java are real. A failed test
// leaves a PNG of the window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "steps_fixture.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/dx_workspace_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::js;
using e2e::steps::field;
using e2e::steps::git;
using e2e::steps::StepsE2E;
using e2e::steps::tiny_png;
using e2e::steps::with_text;
using testsupport::read_file;
using testsupport::write_file;

TEST_F(StepsE2E, AppStepNamesPlatformsPackageSourceAndIcon) {
  const fs::path project = home_ / "work/tide";
  write_file(project / ".env", "ANDROID_PACKAGE_NAME=com.old.app\n");
  write_file(project / "src/main.rs", "fn main() {}\n");
  open(project, R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.acme.tide",)"
                R"( "android_bundle_id": "com.acme.tide", "version": "1.0.0"})");
  step("App");

  // The name typed reaches the sidebar and the state file.
  type(field("App Name"), "Tide Pro");
  w().wait_for("document.querySelector('.ws-proj-name').textContent === 'Tide Pro'");
  wait_file(project / "dravenholt.json", R"("app_name": "Tide Pro")");

  // "Android" hides the iOS field.
  click_text(".platform-btn", "Android");
  w().wait_for("!" + with_text(".build-config-label", "iOS Bundle ID"));
  wait_file(project / "dravenholt.json", R"("platform_type": "android")");

  // The package fix rewrites .env.
  click_text(".conn-test button", "Use com.acme.tide everywhere");
  w().wait_for(with_text(".check-label", "Code and .env agree"));
  EXPECT_EQ(read_file(project / ".env"), "ANDROID_PACKAGE_NAME=com.acme.tide\n");

  // After a push to a bare remote, "Check again" shows the code is safe.
  EXPECT_TRUE(w().eval("return !!" + with_text(".check-label", "Not safe from a lost computer") + ";") == "true");
  fs::create_directories(home_ / "work/remote.git");
  git(home_ / "work/remote.git", "init -q --bare -b main");
  git(project, "init -q -b main");
  git(project, "add -A");
  git(project, "commit -q -m first");
  git(project, "remote add origin '" + (home_ / "work/remote.git").string() + "'");
  git(project, "push -q -u origin main");
  click_text(".card button", "Check again");
  w().wait_for(with_text(".check-label", "Pushed"));

  // A chosen icon shows through the window's local images.
  write_file(home_ / "Pictures/logo.png", tiny_png());
  click_text(".logo-upload-row button", "Choose Icon\u2026");
  EXPECT_EQ(w().answer_dialog({home_ / "Pictures/logo.png"}), "Choose App Logo");
  w().wait_for(
      "document.querySelector('.logo-thumb') && document.querySelector('.logo-thumb').complete && "
      "document.querySelector('.logo-thumb').naturalWidth === 2");
  EXPECT_EQ(w().eval("return document.querySelector('.logo-thumb').getAttribute('src').startsWith('/localimg/');"),
            "true");
  EXPECT_TRUE(fs::is_regular_file(project / "assets/logo.png"));
}

TEST_F(StepsE2E, VersionStepBumpsAndFlagsAnInvalidVersion) {
  const fs::path project = home_ / "work/tide";
  open(project, R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.acme.tide",)"
                R"( "android_bundle_id": "com.acme.tide", "version": "1.0.0"})");
  step("Version");
  const std::string input = "document.querySelector('.number-row input[placeholder=\"1.0.0\"]')";
  type(input, "1.2");
  click_text(".number-row button", "Minor");
  w().wait_for(input + ".value === '1.3.0'");
  wait_file(project / "dravenholt.json", R"("version": "1.3.0")");

  type(input, "1.x");
  w().wait_for(input + ".classList.contains('input-invalid')");
  EXPECT_EQ(w().eval("return document.querySelectorAll('.number-row button').length;"), "0");
  wait_file(project / "dravenholt.json", R"("version": "1.x")");
  // The error under the field is drawn in the theme's red, not in the hint's grey.
  EXPECT_EQ(w().eval("const hint = document.querySelector('.settings-hint.hint-error');"
                     "const red = document.createElement('span'); red.style.color = 'var(--red)';"
                     "hint.after(red); const same = getComputedStyle(hint).color === getComputedStyle(red).color;"
                     "red.remove(); return [hint.textContent, same];"),
            R"(["Use one to three numbers separated by dots, e.g. 1.2 or 1.2.0.",true])");
}

TEST_F(StepsE2E, BuildStepRepairsTargetsAndAHeldScanLeavesTheWindowFree) {
  // A Dioxus project; rustup knows no Android target yet; dx --version waits while "hold" exists.
  const fs::path project = home_ / "work/myapp";
  write_file(project / "Dioxus.toml", "[application]\nname = \"myapp\"\n");
  write_file(project / "Cargo.toml", "[package]\nname = \"myapp\"\n\n[dependencies]\ndioxus = \"0.7\"\n");
  const std::string d = (home_ / "fakes").string();
  fs::create_directories(d);
  testsupport::write_script(bin(), "dx",
                            "if [ -f '" + d + "/hold' ]; then touch '" + d + "/held'; while [ ! -f '" + d +
                                "/go' ]; do sleep 0.05; done; fi\necho 'dioxus 0.7.1 (fake)'");
  testsupport::write_script(bin(), "rustup",
                            "case \"$1 $2\" in\n"
                            "  'target list') cat '" +
                                d +
                                "/targets' 2>/dev/null; exit 0;;\n"
                                "  'target add') shift 2; for t in \"$@\"; do echo \"$t\" >> '" +
                                d +
                                "/targets'; done; exit 0;;\n"
                                "esac\nexit 1");
  open(project, R"({"app_name": "My App", "project_slug": "myapp", "android_bundle_id": "com.acme.myapp",)"
                R"( "platform_type": "android", "version": "1.0.0"})");
  step("Build");
  const std::string targets_row =
      "Array.from(document.querySelectorAll('details.doctor .check-row')).find(r => "
      "r.querySelector('.check-label').textContent === 'Rust Android targets')";
  w().wait_for(targets_row + " && " + targets_row + ".querySelector('.check-fix')");
  EXPECT_EQ(w().eval("return " + targets_row + ".className;"), "\"check-row check-bad\"");
  w().eval(targets_row + ".querySelector('.check-fix').click();");
  w().wait_for(targets_row + " && " + targets_row + ".className === 'check-row check-ok'");
  EXPECT_EQ(w().eval("return " + targets_row + ".querySelector('.check-detail').textContent;"), "\"Installed\"");

  // A scan held in dx: another step still takes typing and saves it.
  write_file(fs::path(d) / "hold", "");
  click_text("details.doctor button", "Check again");
  for (int i = 0; i < 100 && !fs::exists(fs::path(d) / "held"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(fs::path(d) / "held"));
  step("App");
  type(field("App Name"), "My App 2");
  wait_file(project / "dravenholt.json", R"("app_name": "My App 2")", 10s);
  write_file(fs::path(d) / "go", "");
}

TEST_F(StepsE2E, TheAppCrateOfADxWorkspaceOnLinux) {
  // The dx multi-platform template: the app is a member crate that takes its version from
  // the workspace, and the workspace root locks dioxus 0.6.3, while dx is 0.7.1.
  workspace::test_support::DxWorkspace ws(home_ / "work/tide");
  testsupport::write_script(bin(), "dx", "echo 'dioxus 0.7.1 (fake)'");
  // A fresh state without a version: opening the project seeds it from the workspace.
  open(ws.app, R"({"app_name": "Tide", "project_slug": "mobile", "ios_bundle_id": "com.acme.tide",)"
               R"( "android_bundle_id": "com.acme.tide", "platform_type": "ios_android"})");
  wait_file(ws.app / "dravenholt.json", R"("version": "3.0.0")");
  EXPECT_FALSE(fs::exists(ws.root / "dravenholt.json"));
  step("Build");

  // The doctor reads the workspace's lock file and keeps iOS to one row that is not to fix.
  const std::string row =
      "Array.from(document.querySelectorAll('details.doctor .check-row')).find(r => "
      "r.querySelector('.check-label').textContent === ";
  w().wait_for(row + "'dx matches the project')");
  EXPECT_EQ(w().eval("return " + row + "'dx matches the project').querySelector('.check-detail').textContent;"),
            "\"dx is 0.7.1, the project uses dioxus 0.6.3 \u2014 dx refuses to bundle a different version\"");
  EXPECT_EQ(w().eval("return " + row + "'dx matches the project').querySelector('.check-fix').textContent;"),
            "\"Use Dioxus 0.7.1\"");
  const std::string ios =
      "Array.from(document.querySelectorAll('details.doctor .export-section-label')).find(l => "
      "l.textContent === 'iOS').nextElementSibling";
  EXPECT_EQ(w().eval("return Array.from(" + ios + ".children).map(r => r.className + ': ' + r.textContent);"),
            "[\"check-row check-off: \u2013XcodeiOS builds need macOS with Xcode\"]");
  EXPECT_EQ(w().eval("const bad = document.querySelectorAll('details.doctor .check-bad').length; return "
                     "document.querySelector('details.doctor > summary').textContent === bad + ' thing(s) to fix "
                     "before building';"),
            "true");

  // "Build iOS IPA" cannot be pressed here and says why; the Android builds can.
  EXPECT_EQ(w().eval("return document.querySelector('.btn-build-ios').disabled;"), "true");
  EXPECT_EQ(w().eval("return document.querySelector('.btn-build-ios').parentElement.querySelector('.settings-hint')"
                     ".textContent;"),
            "\"iOS builds need macOS with Xcode\"");
  EXPECT_EQ(w().eval("return document.querySelector('.btn-build-android-secondary').disabled;"), "false");
  EXPECT_EQ(w().eval("return document.querySelector('.next-build span').textContent;"), "\"Next: 3.0.0 (1)\"");
}

TEST_F(StepsE2E, BuildStepRunsTheProjectsScriptsAndRebuildsWithAFittingJava) {
  // A project with its own build_apk.sh: it waits for "gate", fails as Gradle does on a
  // too-new Java while "fail-java" exists, and records the JAVA_HOME of every run.
  const fs::path project = home_ / "work/own";
  const std::string p = project.string();
  write_file(project / "build_apk.sh",
             "echo 'building'\n"
             "while [ ! -f '" +
                 p +
                 "/gate' ]; do sleep 0.05; done\n"
                 "if [ -f '" +
                 p +
                 "/fail-java' ]; then echo '> Unsupported class file major version 68'; exit 1; fi\n"
                 "echo \"$JAVA_HOME\" >> '" +
                 p +
                 "/runs.txt'\n"
                 "echo 'done'\n");
  open(project, R"({"app_name": "Own", "project_slug": "own", "android_bundle_id": "com.acme.own",)"
                R"( "platform_type": "android", "version": "2.0.0", "android_version_code": 3})");
  step("Build");
  const std::string buttons = "Array.from(document.querySelectorAll('.btn-build'))";
  w().wait_for(buttons + ".length === 2");
  click(".btn-build-android-secondary");
  w().wait_for(buttons + ".every(b => b.disabled)");
  EXPECT_EQ(w().eval("return !!document.querySelector('.btn-build-android-secondary .spinner.spinner-dark');"), "true");
  EXPECT_EQ(w().eval("return document.querySelector('.btn-build-android-secondary').textContent;"),
            "\" Building APK\u2026\"");
  w().wait_for("document.querySelector('.drawer-open .drawer-chip-active strong').textContent === 'Build'");
  write_file(project / "gate", "");
  w().wait_for(with_text(".build-status-card .publish-success", "build_apk.sh finished"));
  w().wait_for(buttons + ".every(b => !b.disabled)");

  // A failure over Java: the fix names a fitting Java, makes it the chosen one and reruns.
  write_file(project / "fail-java", "");
  click(".btn-build-android-secondary");
  w().wait_for("document.querySelector('.step .build-status-card .hint-error')");
  EXPECT_EQ(w().eval("return document.querySelector('.step .build-status-card .hint-error').textContent;"),
            "\" The build failed because Java 24 is too new for Gradle 8.10 (it runs on Java up to 23).\"");
  const std::string rebuild =
      "Array.from(document.querySelectorAll('.build-status-card button')).find(b => "
      "b.textContent.startsWith('Build again with Java '))";
  w().wait_for(rebuild);
  fs::remove(project / "fail-java");
  w().eval(rebuild + ".click();");
  w().wait_for(with_text(".build-status-card .publish-success", "build_apk.sh finished"));
  const std::string settings = read_file(settings_file());
  const auto at = settings.find("\"java_home\": \"");
  ASSERT_NE(at, std::string::npos) << settings;
  const std::string java_home = settings.substr(at + 14, settings.find('"', at + 14) - at - 14);
  EXPECT_FALSE(java_home.empty()) << settings;
  const std::string runs = read_file(project / "runs.txt");
  EXPECT_TRUE(runs.ends_with("\n" + java_home + "\n")) << "the rerun used the chosen Java: " << runs;

  // "Add to my terminal" writes the block into the shell start-up file of the test home.
  click_text(".install-actions button", "Add to my terminal");
  w().wait_for(with_text(".publish-success", "Added to " + (home_ / ".bashrc").string() + " and " +
                                                 (home_ / ".profile").string() +
                                                 " \u2014 open a new terminal window to use it"));
  EXPECT_NE(read_file(home_ / ".bashrc").find("# >>> Morrowfane JAVA_HOME >>>\nexport JAVA_HOME='" + java_home + "'"),
            std::string::npos)
      << read_file(home_ / ".bashrc");
}

TEST_F(StepsE2E, BuildStepALongLogStaysWhereTheUserScrolledIt) {
  // A build that prints 500 lines when "gate-1" appears, 1,000 more at "gate-2" and 1,500 more
  // at "gate-3".
  const fs::path project = home_ / "work/long";
  const std::string p = project.string();
  auto lines = [&](const std::string& gate, int from, int to) {
    return "while [ ! -f '" + p + "/" + gate + "' ]; do sleep 0.05; done\n" + "for ((i = " + std::to_string(from) +
           "; i < " + std::to_string(to) + "; i++)); do echo \"line $i of the build\"; done\n";
  };
  write_file(project / "build_apk.sh",
             lines("gate-1", 0, 500) + lines("gate-2", 500, 1500) + lines("gate-3", 1500, 3000));
  open(project, R"({"app_name": "Long", "project_slug": "long", "android_bundle_id": "com.acme.long",)"
                R"( "platform_type": "android", "version": "2.0.0", "android_version_code": 3})");
  step("Build");
  click(".btn-build-android-secondary");
  w().wait_for("document.querySelector('.drawer-open .drawer-chip-active strong')?.textContent === 'Build'");
  const std::string log = "document.querySelector('.drawer-log')";
  const std::string drawn =
      "Array.from(document.querySelectorAll('.drawer-log .log-line')).some(l => l.textContent === ";
  write_file(project / "gate-1", "");
  w().wait_for(drawn + "'line 499 of the build') && " + log + ".scrollTop > 0", 30s);

  // The user scrolls to the top right after the log has become long: in the page before the
  // program has heard of it, while the drawing that made it long is still to be followed.
  w().eval(
      "const observer = new MutationObserver(() => { const log = document.querySelector('.drawer-log-long');"
      " if (!log) return; log.scrollTop = 0; observer.disconnect(); window.scrolledUp = true; });"
      "observer.observe(document.querySelector('.drawer'), {childList: true, subtree: true, attributes: true});");
  write_file(project / "gate-2", "");
  w().wait_for("window.scrolledUp && " + drawn + "'line 0 of the build')", 30s);

  // More lines come: the log stays where the user left it, its first lines on show.
  write_file(project / "gate-3", "");
  w().wait_for(with_text(".build-status-card .publish-success", "build_apk.sh finished"), 60s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w().eval("return " + log + ".scrollTop;"), "0");
  EXPECT_EQ(w().eval("return " + drawn + "'line 0 of the build');"), "true");

  // Back at the end, the last line is drawn there.
  w().eval(log + ".scrollTop = " + log + ".scrollHeight;");
  w().wait_for(drawn + "'line 2999 of the build')");
}

// A build whose output rewrites its progress line with carriage returns and then prints a
// line of a million characters. The drawer shows what a terminal shows, and the long line cut
// short with how much more it holds, on every "Show log" too (pressed on the keyboard).
TEST_F(StepsE2E, BuildLogShowsProgressAsATerminalDoesAndALongLineCutShort) {
  const fs::path project = home_ / "work/loud";
  write_file(project / "build_apk.sh",
             "for i in 2 4 8 16 32 64 99; do printf 'Downloading %d%%\\r' \"$i\"; sleep 0.01; done\n"
             "printf 'Downloading 100%%\\n'\n"
             "head -c 1000000 /dev/zero | tr '\\0' x; echo\n"
             "echo 'done'\n");
  open(project, R"({"app_name": "Loud", "project_slug": "loud", "android_bundle_id": "com.acme.loud",)"
                R"( "platform_type": "android", "version": "2.0.0", "android_version_code": 3})");
  step("Build");
  press("document.querySelector('.btn-build-android-secondary')", "Return");
  w().wait_for(with_text(".build-status-card .publish-success", "build_apk.sh finished"), 60s);
  const std::string lines = "Array.from(document.querySelectorAll('.drawer-log .log-line'))";
  w().wait_for(lines + ".some(l => l.textContent === 'done')");

  EXPECT_EQ(w().eval("return " + lines +
                     ".filter(l => l.textContent.includes('Downloading')).map(l => "
                     "l.textContent);"),
            R"(["Downloading 100%"])");
  // The long line: its first 2,000 characters, then how many more there are.
  const std::string drawn_long =
      "const line = " + lines +
      ".find(l => l.textContent.startsWith('xxx'));"
      "return [line.firstChild.data.length, line.querySelector('.log-more')?.textContent, line.textContent.length];";
  const std::string cut = R"([2000,"… 998000 more characters",2024])";
  EXPECT_EQ(w().eval(drawn_long), cut);

  const std::string toggle = "document.querySelector('.drawer-toggle')";
  press(toggle, "space");
  w().wait_for(toggle + ".textContent === 'Show log' && !document.querySelector('.drawer-log')");
  press(toggle, "space");
  w().wait_for(toggle + ".textContent === 'Hide log' && " + lines + ".some(l => l.textContent === 'done')");
  EXPECT_EQ(w().eval(drawn_long), cut);
}

}  // namespace
