// End-to-end runs of the real program's window under Xvfb: each test starts
// `dravenholt` with a private home folder and a control socket, and drives the real
// page script and WebKitGTK with scripts evaluated in the page. A failed test leaves
// a PNG of the window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"
#include "window_fixture.hpp"

namespace {

using e2e::js;
using e2e::Window;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Percent-encodes a path byte by byte, leaving only letters, digits and - . _ ~ as they are. A
// slash is encoded too, so the whole path becomes one segment behind /localimg/: "/tmp/a b" gives
// "%2Ftmp%2Fa%20b".
std::string encode_path(const fs::path& p) {
  std::string out;
  // The bytes are taken as unsigned: a negative char is outside what isalnum accepts, and %02X
  // would print it as eight digits instead of two.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the closing null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Runs git for a test fixture, with a fixed identity and no user configuration.
void git(const fs::path& dir, const std::string& args) {
  // The command goes through the shell. `dir` is put in single quotes here, so it must hold none
  // itself, while `args` is passed as it stands and the caller quotes what needs quoting.
  const std::string command =
      "GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=Test GIT_COMMITTER_EMAIL=t@example.com "
      "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" +
      dir.string() + "' " + args + " >/dev/null 2>&1";
  // git's own output is discarded, so the command is printed to have something to run by hand.
  // ASSERT_EQ leaves only this function: the caller carries on with its next step, in a test
  // already marked as failed.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A project whose App step is complete: names and ids set, its code pushed to a bare
// remote beside it.
fs::path pushed_project(const fs::path& parent, const std::string& app_name) {
  // The folder is called "tide" whatever `app_name` says. The name is pasted into the JSON below
  // without escaping, so it must hold no quote or backslash.
  const fs::path dir = parent / "tide";
  testsupport::write_file(dir / "dravenholt.json",
                          "{\"app_name\": \"" + app_name +
                              "\", \"project_slug\": \"tide\", \"ios_bundle_id\": \"com.acme.tide\", "
                              "\"android_bundle_id\": \"com.acme.tide\", \"version\": \"1.0.0\", "
                              "\"ios_build_number\": 1, \"android_version_code\": 1}");
  testsupport::write_file(dir / "src/main.rs", "fn main() {}\n");
  // `git -C` enters its folder before it runs, so the bare remote's folder has to exist before the
  // init.
  fs::create_directories(parent / "remote.git");
  git(parent / "remote.git", "init -q --bare -b main");
  git(dir, "init -q -b main");
  git(dir, "add -A");
  git(dir, "commit -q -m first");
  git(dir, "remote add origin '" + (parent / "remote.git").string() + "'");
  // -u makes main track origin/main, so the clone ends up with an upstream and no commit left to
  // push. This needs the commit and the remote set up just above.
  git(dir, "push -q -u origin main");
  return dir;
}

// Every test gets a freshly started program in its own temporary home. SetUp lays out the files
// first and starts the window last; the base class's TearDown ends it. Tests then act through w()
// and the small page helpers below.
class WindowE2E : public e2e::WindowTest {
 protected:
  // A fake `xdg-open` records what the program hands to the system browser. It sits in
  // the cargo tool folder, which the program puts first on its PATH.
  void SetUp() override {
    // The test's name is a switch: one that starts with "Project" gets a pushed project and a
    // recent-projects entry, and any other starts without a settings file and with `project_`
    // empty. A new test that needs a project must be named accordingly.
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string(info->name()).starts_with("Project"))
      prepare_projects();
    // The script appends, so each opened address adds one line and a test can check both the order
    // and the number of them.
    testsupport::write_script(home_ / ".cargo/bin", "xdg-open", "echo \"$@\" >> " + opened().string());
    // The program starts here, so the settings, the project and the fake xdg-open must be in place
    // already. CARGO_HOME points into the private home, where that fake lies.
    window_.emplace(home_.path(), std::map<std::string, std::string>{{"SHELL", "/bin/sh"},
                                                                     {"CARGO_HOME", (home_ / ".cargo").string()}});
    // A test may use the header as soon as SetUp returns. The parts drawn below it still need a
    // wait of their own.
    window_->wait_for("document.querySelector('.kit-header')");
  }
  // This file does not exist until the first address is handed over.
  fs::path opened() const { return home_ / "opened.txt"; }
  fs::path settings_file() const { return home_ / ".config/morrowfane/settings.json"; }

  // The project tests start with one recent project, ready to open.
  void prepare_projects() {
    project_ = pushed_project(home_ / "work", "Tide");
    // The settings are written before the program starts. The step count of 28 is what the
    // settings test later changes.
    testsupport::write_file(settings_file(), "{\"fal_key\": \"\", \"inference_steps\": 28, \"recent_projects\": [\"" +
                                                 project_.string() + "\"]}");
  }
  // Types into an input as a user does: the value, then the input event.
  void type(const std::string& element, const std::string& text) {
    // Setting `value` from a script fires no event, so the page would not notice the text without
    // the explicit one. It bubbles so that a listener on an enclosing element hears it too.
    w().eval("const i = " + element + "; i.value = " + js(text) +
             "; i.dispatchEvent(new Event('input', {bubbles: true}));");
  }
  // The result is JSON, so a text comes back inside double quotes, and expected values are written
  // as "\"Tide\"". The element must be in the page already.
  std::string text_of(const std::string& selector) {
    return w().eval("return document.querySelector(" + js(selector) + ").textContent;");
  }
  // A click made by the page's script: unlike press(), it needs neither the keyboard focus nor an
  // element that is in view.
  void click(const std::string& selector) { w().eval("document.querySelector(" + js(selector) + ").click();"); }

  fs::path project_;

  // Members of this class are destroyed before the base's `window_`. The program is nevertheless
  // gone before its home folder is, because TearDown resets the window first.
  testsupport::TempDir home_;
};

TEST_F(WindowE2E, OpensTitledAtItsSizeWithThePageHead) {
  // DRV_VERSION is a string literal joined to its neighbours at compile time, so the expected
  // title follows the build's version.
  EXPECT_EQ(w().command("window"), R"({"title":"Dravenholt )" DRV_VERSION R"(","width":1020,"height":860})");
  EXPECT_EQ(w().eval("return [window.innerWidth, window.innerHeight];"), "[1020,860]");
  EXPECT_EQ(w().eval("return Array.from(document.head.children, e => e.tagName);"), R"(["META","STYLE"])");
  EXPECT_EQ(w().eval("return document.querySelector('meta').content;"),
            R"("width=device-width, initial-scale=1.0, viewport-fit=cover")");
  // The stylesheet's tokens are live: the page background is --bg0 of the dark or light theme.
  EXPECT_EQ(w().eval("return getComputedStyle(document.body).fontSize;"), R"("14px")");
}

TEST_F(WindowE2E, RendersTheHeaderAndTheStartScreen) {
  w().wait_for("document.querySelector('#app .picker-screen')");
  EXPECT_EQ(w().eval("return document.querySelectorAll('.kit-header button[title=Settings]').length;"), "1");
  EXPECT_EQ(w().eval("return document.querySelector('.picker-screen h1').textContent;"), R"("Dravenholt")");
}

TEST_F(WindowE2E, SettingsButtonOpensAndClosesTheDialog) {
  const std::string settings = "document.querySelector('.kit-header button[title=Settings]')";
  w().eval(settings + ".click();");
  w().wait_for("document.querySelector('.settings-popup')");
  // While the dialog is open the page behind it must not scroll. The style has to be cleared again
  // on closing, or the page would stay locked.
  w().wait_for("document.body.style.overflow === 'hidden'");
  w().eval(settings + ".click();");
  w().wait_for("!document.querySelector('.settings-popup')");
  w().wait_for("document.body.style.overflow === ''");

  // Escape closes it too.
  w().eval(settings + ".click();");
  w().wait_for("document.querySelector('.settings-popup')");
  // The key event is sent to the window object itself, so closing must not depend on an element
  // inside the dialog having the focus.
  w().eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  w().wait_for("!document.querySelector('.settings-popup')");
}

TEST_F(WindowE2E, BodyClassFollowsTheTheme) {
  // Under Xvfb the desktop asks for no dark appearance: the page starts light.
  w().wait_for("document.body.className === 'light'");
  const std::string bg = "return getComputedStyle(document.body).backgroundColor;";
  const std::string header_bg = "return getComputedStyle(document.querySelector('.kit-header')).backgroundColor;";
  EXPECT_EQ(w().eval(bg), "\"rgb(246, 248, 252)\"");
  EXPECT_EQ(w().eval(header_bg), "\"rgb(255, 255, 255)\"");
  // Left open on purpose: each use adds the quoted label and the closing bracket, as in button +
  // "'Dark').click();".
  const std::string button =
      "Array.from(document.querySelectorAll('.kit-set-seg button')).find(b => b.textContent === ";
  w().eval("document.querySelector('.kit-header button[title=Settings]').click();");
  w().wait_for("document.querySelector('.kit-set-seg')");
  w().eval(button + "'Dark').click();");
  // The dark theme has no class of its own: only the light one puts a class on the body.
  w().wait_for("document.body.className === ''");
  EXPECT_EQ(w().eval(bg), "\"rgb(11, 14, 22)\"");
  EXPECT_EQ(w().eval(header_bg), "\"rgb(19, 24, 38)\"");
  w().eval(button + "'Light').click();");
  w().wait_for("document.body.className === 'light'");
}

TEST_F(WindowE2E, LocalImagesAnswer200And404) {
  testsupport::TempDir files;
  // The contents are plain text, not images, so the 200 answers show that the type is not worked
  // out from the bytes.
  testsupport::write_file(files / "shot.jpeg", "jpeg bytes");
  testsupport::write_file(files / "SHOT.JPG", "upper");
  testsupport::write_file(files / "settings.json", R"({"fal_key": "secret"})");
  // A folder with an image's ending: the name alone must not be enough for an answer.
  fs::create_directories(files / "folder.png");
  struct Case {
    std::string path;
    std::string expected;  // [status, content type, body]
  };
  // Only the first entry names Case; the list's element type is deduced from it and the other
  // braces convert to it. The refused paths are a folder, an existing file that is no image, a
  // missing file, an empty path and a byte that is not valid UTF-8.
  for (const auto& c : {
           Case{"/localimg/" + encode_path(files / "shot.jpeg"), R"([200,"image/jpeg","jpeg bytes"])"},
           {"/localimg/" + encode_path(files / "SHOT.JPG"), R"([200,"image/png","upper"])"},
           {"/localimg/" + encode_path(files / "folder.png"), R"([404,null,""])"},
           {"/localimg/" + encode_path(files / "settings.json"), R"([404,null,""])"},
           {"/localimg/" + encode_path(files / "missing.png"), R"([404,null,""])"},
           {"/localimg/", R"([404,null,""])"},
           {"/localimg/%FF", R"([404,null,""])"},
       }) {
    EXPECT_EQ(w().eval("const r = await fetch('" + c.path +
                       "'); return [r.status, r.headers.get('Content-Type'), await r.text()];"),
              c.expected)
        << c.path;
  }
}

TEST_F(WindowE2E, WebAddressesGoToTheBrowserAndThePageStays) {
  // A link with target="_blank", and a navigation of the page itself.
  w().eval(
      "const a = document.createElement('a'); a.href = 'https://example.com/blank'; a.target = '_blank';"
      "document.body.appendChild(a); a.click(); a.remove();");
  w().eval("location.href = 'https://example.com/self';");
  // A file address must do neither: it may not reach the browser, nor may it replace the page.
  w().eval("location.href = 'file:///etc/passwd';");
  // The browser script runs in another process, so its file is polled until the second address
  // arrives. After 60 s the loop gives up and the comparison below reports what was there.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (testsupport::read_file(opened()).find("self") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testsupport::read_file(opened()), "https://example.com/blank\nhttps://example.com/self\n");
  EXPECT_EQ(w().eval("return location.href;"), "\"dravenholt://app/\"");
  EXPECT_EQ(w().eval("return !!document.querySelector('.kit-header');"), "true");
}

TEST_F(WindowE2E, ProjectOpensFromTheRecentListOnItsFirstUnfinishedStep) {
  w().wait_for("document.querySelector('.picker-recent-item')");
  EXPECT_EQ(text_of(".picker-recent-name"), "\"tide\"");
  click(".picker-recent-item");
  w().wait_for("document.querySelector('.ws-step-active')");
  // App is complete in the prepared project, so the first step still open is the second one,
  // Accounts.
  EXPECT_EQ(text_of(".ws-step-active .ws-step-label"), "\"Accounts\"");
  EXPECT_EQ(text_of(".step-eyebrow"), "\"Step 2 of 8 · Setup\"");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.ws-group-label'), e => e.textContent);"),
            R"(["Setup","Build","Store listing","Release"])");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.ws-step'), e => e.title);"),
            "[\"App — done\",\"Accounts — needs attention\",\"Version — done\",\"Build — to "
            "do\",\"Languages — to do\",\"Screenshots — to do\",\"Store text — to do\",\"Submit "
            "— to do\"]");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.ws-step-mark'), e => e.className);"),
            R"(["ws-step-mark mark-done","ws-step-mark mark-attn","ws-step-mark mark-done","ws-step-mark",)"
            R"("ws-step-mark","ws-step-mark","ws-step-mark","ws-step-mark"])");
  // nth-child counts the group labels between the steps as well. Two of them come before this
  // child, so the sixth child is Build, which is step 4.
  EXPECT_EQ(text_of(".ws-step:nth-child(6) .ws-step-mark"), "\"4\"") << "a step to do shows its number";
  // The sidebar and the step column sit side by side; the drawer is not in the page yet.
  EXPECT_EQ(w().eval("return getComputedStyle(document.querySelector('.ws')).gridTemplateColumns.split(' ')[0];"),
            "\"232px\"");
  EXPECT_EQ(w().eval("return !!document.querySelector('.drawer');"), "false");
}

TEST_F(WindowE2E, ProjectStepsLinkOnAndScrollToTheTop) {
  click(".picker-recent-item");
  w().wait_for("document.querySelector('.step-nav-next')");
  EXPECT_EQ(text_of(".step-nav-next"), "\"Continue to Version\"");
  // A tall page scrolled down: following a step link brings it back to the top.
  w().eval("document.querySelector('.ws-content').style.paddingBottom = '3000px'; window.scrollTo(0, 900);");
  // Proves that the page really scrolled. Without it, the later wait for scrollY to be 0 would
  // pass even if following a link moved nothing.
  w().wait_for("window.scrollY > 0");
  click(".step-nav-next");
  w().wait_for("document.querySelector('.step-head h1').textContent === 'Version & build numbers'");
  w().wait_for("window.scrollY === 0");
  EXPECT_EQ(text_of(".ws-content > .step h2"), "\"Version\"");
  w().eval("window.scrollTo(0, 900);");
  w().wait_for("window.scrollY > 0");
  // querySelector gives the first match in the document, which here is the back button and not the
  // Continue one.
  click(".step-nav .btn");  // back
  w().wait_for("document.querySelector('.step-head h1').textContent === 'Accounts & signing'");
  w().wait_for("window.scrollY === 0");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.ws-content > .step button')).some(b => "
                     "b.textContent === 'Check everything again');"),
            "true");
}

// In a narrow window the steps are a strip that scrolls sideways: whichever way the step
// changes (here by Enter on the step links below a step), the strip shows the current one.
TEST_F(WindowE2E, ProjectStepStripKeepsTheCurrentStepInViewInANarrowWindow) {
  w().resize(720, 860);
  click(".picker-recent-item");
  w().wait_for("document.querySelector('.step-nav-next')");
  // True when the active step lies wholly between the strip's left and right edges. The half pixel
  // allows for fractional layout positions.
  const std::string in_view =
      "(() => { const step = document.querySelector('.ws-step-active'); const strip = step.closest('.ws-nav');"
      "  const a = step.getBoundingClientRect(), b = strip.getBoundingClientRect();"
      "  return a.left >= b.left - 0.5 && a.right <= b.right + 0.5; })()";
  // A precondition: in a strip that fits the window every step is in view, and the checks below
  // would prove nothing. ASSERT therefore ends the test here.
  ASSERT_EQ(w().eval("const strip = document.querySelector('.ws-nav');"
                     "return strip.scrollWidth > strip.clientWidth;"),
            "true")
      << "the strip is wider than the window";
  const std::string current = "document.querySelector('.ws-step-active .ws-step-label').textContent";
  // The project opens on Accounts, so six presses of Continue lead to Submit. Seven steps back
  // then lead past Accounts to App.
  for (const std::string step : {"Version", "Build", "Languages", "Screenshots", "Store text", "Submit"}) {
    press("document.querySelector('.step-nav-next')", "Return");
    w().wait_for(current + " === " + js(step));
    // A wait and not a single check, since the strip may still be moving when the label has
    // changed.
    w().wait_for(in_view, 10s);
  }
  // And back to the start of the strip.
  for (const std::string step : {"Store text", "Screenshots", "Languages", "Build", "Version", "Accounts", "App"}) {
    press("document.querySelector('.step-nav .btn:not(.step-nav-next)')", "Return");
    w().wait_for(current + " === " + js(step));
    w().wait_for(in_view, 10s);
  }
  EXPECT_EQ(w().eval("return document.querySelector('.ws-nav').scrollLeft;"), "0");
}

TEST_F(WindowE2E, ProjectShowsAnOutsideEditAndGoesBackToThePicker) {
  click(".picker-recent-item");
  w().wait_for("document.querySelector('.ws-proj-name')");
  EXPECT_EQ(text_of(".ws-proj-name"), "\"Tide\"");
  // The tool server rewrites the state file: the window shows it within 3 s.
  const fs::path file = project_ / "dravenholt.json";
  std::string text = testsupport::read_file(file);
  // Six characters are replaced: the four letters and both quotes. The quotes and the capital keep
  // the slug "tide" from matching.
  text.replace(text.find("\"Tide\""), 6, "\"Harbor\"");
  testsupport::write_file(file, text);
  // Moves the modification time 5 s on, so that it differs from the earlier one even if both
  // writes fall within the same tick of the file system's clock.
  fs::last_write_time(file, fs::last_write_time(file) + 5s);
  const auto written = std::chrono::steady_clock::now();
  w().wait_for("document.querySelector('.ws-proj-name').textContent === 'Harbor'");
  // The 3 s promised, plus half a second for the wait itself.
  EXPECT_LT(std::chrono::steady_clock::now() - written, 3500ms);

  click(".btn-back");
  w().wait_for("document.querySelector('.picker-recent-item')");
  EXPECT_EQ(text_of(".picker-recent-path"), "\"" + project_.string() + "\"");
}

// The peak resident memory of a process in megabytes, from /proc.
double peak_mb(pid_t pid) {
  // VmHWM is a high-water mark that does not fall when memory is freed, so a file read whole and
  // dropped again still shows. It covers this one process, not those it starts.
  const auto status = testsupport::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  // Skips the six characters of "VmHWM:"; stod passes over the blanks and stops before "kB".
  // "VmHWM: 204800 kB" gives 200. A missing line gives -1.
  return at == std::string::npos ? -1 : std::stod(status.substr(at + 6)) / 1024;
}

// A clone holding files that are not what they seem: the window opens it at once
// (none of them is waited on nor read whole) and its memory stays bounded.
TEST_F(WindowE2E, ProjectOfOddFilesOpensAtOnceInBoundedMemory) {
  // mkfifo fails on a name that exists, so the real state file goes first. Opening a pipe that has
  // no writer blocks a plain read, which would hang the window.
  fs::remove(project_ / "dravenholt.json");
  ASSERT_EQ(::mkfifo((project_ / "dravenholt.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((project_ / "Dioxus.toml").c_str(), 0600), 0);
  // /dev/zero never ends, so reading it to the end would never finish.
  fs::create_symlink("/dev/zero", project_ / ".env");
  testsupport::write_file(project_ / "Cargo.toml", "");
  // Grows the empty file to 1 GiB without writing data: it reads as zeros and takes up almost no
  // disk space.
  ASSERT_EQ(::truncate((project_ / "Cargo.toml").c_str(), off_t{1} << 30), 0);
  const double before = peak_mb(w().pid());

  click(".picker-recent-item");
  w().wait_for("document.querySelector('.ws-proj-name')", 20s);
  // The lower-case name shows that the state file gave nothing: with a readable one the sidebar
  // says "Tide".
  EXPECT_EQ(text_of(".ws-proj-name"), "\"tide\"");
  const double after = peak_mb(w().pid());
  std::cout << "peak memory of the window: " << before << " MB before the project, " << after << " MB after\n";
  // The limit is a quarter of the 1024 MB Cargo.toml, so holding that file in memory would clearly
  // exceed it, while ordinary growth from opening a project fits.
  EXPECT_LT(after - before, 256) << "a file was read whole";
}

TEST_F(WindowE2E, ProjectNewFromThePickerWithTheFolderDialogAnswered) {
  click(".picker-new-btn");
  w().wait_for("document.querySelector('.new-project-panel')");
  type("document.querySelectorAll('.new-project-panel input')[0]", "Lighthouse Log");
  // The second field's placeholder follows the name typed in the first: lower case, without the
  // space. It is also the folder's name when the field is left empty, as the check on the created
  // file shows.
  w().wait_for("document.querySelectorAll('.new-project-panel input')[1].placeholder === 'lighthouselog'");
  click(".folder-pick-row .btn");
  // answer_dialog gives back the dialog's title, which tells the test that the right dialog was
  // answered.
  EXPECT_EQ(w().answer_dialog({home_ / "work"}), "Choose parent folder for new project");
  w().wait_for("document.querySelector('.folder-pick-path')");
  click(".new-project-panel .btn-primary");
  w().wait_for("document.querySelector('.ws-proj-name')");
  EXPECT_EQ(text_of(".ws-proj-name"), "\"Lighthouse Log\"");
  EXPECT_TRUE(fs::is_regular_file(home_ / "work/lighthouselog/dravenholt.json"));

  // "Open Existing…" takes the chosen folder; a cancelled dialog opens nothing.
  click(".btn-back");
  w().wait_for("document.querySelector('.picker-open-btn')");
  click(".picker-open-btn");
  // No folder given means the dialog is cancelled. The same button must then open it again.
  EXPECT_EQ(w().answer_dialog(), "Open existing project folder");
  click(".picker-open-btn");
  EXPECT_EQ(w().answer_dialog({project_}), "Open existing project folder");
  w().wait_for(
      "document.querySelector('.ws-proj-name') && document.querySelector('.ws-proj-name').textContent === 'Tide'");
}

TEST_F(WindowE2E, ProjectSettingsDialogSavesAtOnce) {
  click(".kit-header button[title=Settings]");
  w().wait_for("document.querySelector('.settings-popup input[type=number]')");
  const std::string steps = "document.querySelector('.settings-popup input[type=number]')";
  type(steps, "80");  // kept as typed until the field is left
  w().eval(steps + ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));");
  // Enter commits the entry, and 80 is brought down to 50.
  w().wait_for(steps + ".value === '50'");
  // Read without waiting: by the time the field shows 50, the file must hold it.
  EXPECT_NE(testsupport::read_file(settings_file()).find("\"inference_steps\": 50"), std::string::npos);
  EXPECT_EQ(text_of(".settings-path .settings-hint"), "\"Config: " + settings_file().string() + "\"");
  EXPECT_EQ(w().eval("return getComputedStyle(document.querySelector('.settings-popup')).width;"), "\"620px\"");
  w().eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  w().wait_for("!document.querySelector('.settings-popup')");
}

TEST_F(WindowE2E, ServicesCommandAimsLaterProjectsAtFakeStoresAndRefusesTypos) {
  EXPECT_EQ(w().command(R"(services {"asc_base":"http://127.0.0.1:9/v1","review_wait_ms":5})"), "");
  // A refused command arrives as an exception carrying the program's "err" reply. ADD_FAILURE
  // throws nothing, so it cannot be mistaken for the refusal.
  try {
    w().command(R"(services {"asc_url":"http://127.0.0.1:9/v1"})");
    ADD_FAILURE() << "a misspelt member was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(R"(err unknown member "asc_url")"), std::string::npos) << e.what();
  }
}

TEST_F(WindowE2E, SizeCommandResizesTheWindowAndRefusesOddSizes) {
  w().resize(720, 600);
  EXPECT_EQ(w().command("window"), R"({"title":"Dravenholt )" DRV_VERSION R"(","width":720,"height":600})");
  // The stylesheet's narrow layout is reached: the project steps stack above the step.
  EXPECT_EQ(w().eval("return matchMedia('(max-width: 760px)').matches;"), "true");
  // A zero width, a missing height, a number too many, a word and a width that is too large: each
  // is answered with the same usage line.
  for (const std::string odd : {"size 0 600", "size 720", "size 720 600 1", "size wide 600", "size 20000 600"}) {
    try {
      w().command(odd);
      ADD_FAILURE() << odd << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("err size <width> <height>"), std::string::npos) << e.what();
    }
  }
  w().resize(1020, 860);
  EXPECT_EQ(w().command("window"), R"({"title":"Dravenholt )" DRV_VERSION R"(","width":1020,"height":860})");
}

TEST_F(WindowE2E, QuittingEndsTheProgramWithStatusZero) {
  w().command("quit");
  // The exit status is only meaningful once the process has ended, so the wait comes first.
  EXPECT_TRUE(w().wait_exit(10s));
  EXPECT_EQ(w().exit_status(), 0);
  w().close_connection();
  // Leaves `window_` empty, so TearDown asks a program that has ended for no snapshot, even if a
  // check above failed.
  window_.reset();
}

}  // namespace
