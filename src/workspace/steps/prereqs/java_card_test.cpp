/*
 * Checks the Java card's text and its buttons at two levels. The first tests mount a project on
 * the Build step with fake Javas installed, then read and click the rendered page through the
 * harness. The later ones mount only the panel and give it scan and detect functions, so the test
 * decides what is found and when. Those are plain function pointers that can't capture, so they
 * share the globals `scans`, `released` and `brew`, which a test sets before it mounts the panel.
 * Scans and installers run off the test's thread, so their results are waited for, not read at
 * once.
 */
#include "workspace/steps/prereqs/java_card.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::prereqs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using java::Jdk;
using project::PlatformType;
using steps::testing::FakeJavas;
using steps::testing::named;
using steps::testing::show;
using testsupport::write_file;
using workspace::testing::MountedView;

// The project's generated Android build, on Gradle `version`.
void gradle_project(const fs::path& folder, const std::string& version) {
  // The version is read from the archive's name, so "8.3" is written as `gradle-8.3-bin.zip`. The
  // colon is escaped as `\:`, the way Gradle's own wrapper files have it.
  write_file(folder / "target/dx/tide/release/android/app/gradle/wrapper/gradle-wrapper.properties",
             "distributionUrl=https\\://services.gradle.org/distributions/gradle-" + version + "-bin.zip\n");
}

// The Java card: the folding card whose summary names the Java for builds.
std::optional<ui::testing::Node> find_card(ui::testing::Harness& h) {
  // The class alone doesn't settle which card it is, so the summary, the first child of the
  // `details`, decides.
  for (const auto& d : h.find_all("details.card.doctor"))
    if (d.elements().front().text().starts_with("Java for builds")) return d;
  // Empty instead of an error, so that `wait_scanned` can ask before the card is there.
  return std::nullopt;
}
// Searches the page anew on each call, so a check after a click sees the new render. When the card
// is missing, the error carries the whole page, to show what was rendered instead.
ui::testing::Node card(ui::testing::Harness& h) {
  if (auto c = find_card(h)) return *c;
  throw std::runtime_error("no Java card in " + h.html());
}

std::string summary_of(ui::testing::Harness& h) { return card(h).elements().front().text(); }

// The install section, once installers are known.
std::optional<ui::testing::Node> install_section(ui::testing::Harness& h) {
  // The shell section has the same class, so the title decides. "Install Java 21" and "Install
  // another Java" both begin with "Install ".
  for (const auto& d : card(h).find_all("details.inline-form"))
    if (d.elements().front().text().starts_with("Install ")) return d;
  return std::nullopt;
}

// The summary says "checking" until a scan has ended. `find_card` has to be asked first, because
// `summary_of` throws while there is no card.
void wait_scanned(ui::testing::Harness& h) {
  h.wait_until([&] { return find_card(h) && summary_of(h).find("checking") == std::string::npos; });
}

// The Java card of a mounted project on the Build step, with `javas` installed.
struct JavaView {
  std::unique_ptr<MountedView> view;
  // The order matters: the wrapper file goes into the mounted project's folder, so the view comes
  // first, and the file must be there before the Build step shows the card. An empty `gradle`
  // writes no file, which is the case of a project not built for Android yet.
  JavaView(PlatformType platform, const std::string& gradle, const settings::Settings& settings) {
    view = std::make_unique<MountedView>(named(platform), settings);
    if (!gradle.empty()) gradle_project(view->folder(), gradle);
    show(*view, Step::Build);
    wait_scanned(view->h());
  }
  ui::testing::Harness& h() { return view->h(); }
};

// With no wrapper file Gradle 8.10 is assumed, which gives the same offer as a real 8.10. Gradle
// 8.3 can't run on Java 21, so there the offer drops to 17.
TEST(JavaCard, WithoutJavaOffersToInstallTheVersionGradleRunsOn) {
  struct Case {
    const char* gradle;
    const char* install;
    const char* hint;
  };
  for (auto c : {Case{"", "Install Java 21", "Gradle 8.10 assumed until the first Android build."},
                 Case{"8.3", "Install Java 17", "The project builds with Gradle 8.3."},
                 Case{"8.10", "Install Java 21", "The project builds with Gradle 8.10."}}) {
    FakeJavas javas;
    JavaView v(PlatformType::Android, c.gradle, settings::Settings::defaults());
    auto& h = v.h();
    EXPECT_EQ(summary_of(h), "Java for builds: none found");
    EXPECT_EQ(card(h).elements().at(1).text(),
              std::string("Dravenholt runs keytool and Gradle with this Java \u2014 your terminal and system settings "
                          "are left alone. ") +
                  c.hint);
    EXPECT_TRUE(card(h).find(".hint-error").text().starts_with("No Java installed. Android Studio includes one;"));
    EXPECT_FALSE(card(h).query("select"));
    // Installers are detected only after the first scan, so this section can appear later than the
    // rest of the card.
    h.wait_until([&] { return install_section(h).has_value(); });
    const auto install = *install_section(h);
    EXPECT_EQ(install.elements().front().text(), c.install) << c.gradle;
    EXPECT_TRUE(install.has_attr("open"));
    EXPECT_FALSE(h.exists("summary:text(Use this Java in my terminal too)")) << "no Java for builds: no shell section";
    // Temurin's page for this system, as a link that opens outside the window.
    const auto temurin = *install
                              .find(".check-label:text(Eclipse Temurin " +
                                    std::string(c.install).substr(std::string("Install Java ").size()) + " installer)")
                              .parent()
                              ->query("a");
    // Cutting "Install Java " off the expected title leaves the bare version, so "Install Java 17"
    // expects `version=17` in the link.
    EXPECT_EQ(temurin.attr("href"), std::string("https://adoptium.net/temurin/releases/?version=") +
                                        std::string(c.install).substr(std::string("Install Java ").size()) +
                                        "&os=linux");
    EXPECT_EQ(temurin.attr("target"), "_blank");
  }
}

// The pick and the Java that builds use differ here: Java 24 is stored, but Gradle 8.10 goes up to
// 23, so the summary names 21.0.2 while the select still shows 24.
TEST(JavaCard, ThePickedJavaIsMarkedWhenItCannotBuildTheProject) {
  FakeJavas javas;
  const auto java24 = javas.add("temurin-24", "24.0.1");
  const auto java21 = javas.add("temurin-21", "21.0.2");
  auto settings = settings::Settings::defaults();
  settings.java_home = java24.string();
  JavaView v(PlatformType::Android, "8.10", settings);
  auto& h = v.h();
  EXPECT_EQ(summary_of(h), "Java for builds: 21.0.2 (System)");
  // The mark is added to the text so that one comparison covers the order, the wording and which
  // entry is selected.
  std::vector<std::string> options;
  for (const auto& o : card(h).find_all("select option"))
    options.push_back(o.text() + (o.has_attr("selected") ? " [selected]" : ""));
  EXPECT_EQ(options,
            (std::vector<std::string>{"Automatic \u2014 Java 21.0.2 (System)",
                                      "Java 24.0.1 \u00b7 System \u00b7 " + java24.string() +
                                          " \u2014 Java 24 is too new for Gradle 8.10 (up to Java 23) [selected]",
                                      "Java 21.0.2 \u00b7 System \u00b7 " + java21.string()}));
  EXPECT_EQ(card(h).find("select").value(), java24.string());
  // The parent is the whole option row, which holds the heading, the explanation and the button.
  const auto mismatch = card(h).find(".install-option .hint-error").parent();
  EXPECT_EQ(mismatch->find(".check-label").text(), "The Java you picked can't build this project");
  EXPECT_EQ(mismatch->find(".check-detail").text(),
            "Java 24 is too new for Gradle 8.10 (up to Java 23). Builds use Java 21.0.2 (System) instead until you "
            "switch.");
  // The button clears the stored home instead of storing Java 21's path, since the automatic
  // choice already comes to 21.
  h.click(mismatch->find("button:text(Use Java 21)"));
  EXPECT_EQ(settings::load_settings().java_home, "");
  EXPECT_EQ(java::chosen(), std::nullopt);
  EXPECT_FALSE(card(h).query(".install-option .hint-error")) << "no choice, no mismatch";
  EXPECT_EQ(card(h).find("select").value(), "");
  EXPECT_EQ(install_section(h)->elements().front().text(), "Install another Java");
  EXPECT_FALSE(install_section(h)->has_attr("open"));
}

// A stored home that the scan did not find marks no option, and a select without a marked option
// takes its first one, whose value is empty.
TEST(JavaCard, ChoosingAJavaStoresItAndAHomeNotListedSelectsNothing) {
  FakeJavas javas;
  const auto java21 = javas.add("temurin-21", "21.0.2");
  auto settings = settings::Settings::defaults();
  settings.java_home = "/opt/gone-jdk";
  JavaView v(PlatformType::Android, "", settings);
  auto& h = v.h();
  EXPECT_EQ(card(h).find_all("select option[selected]").size(), 0u);
  EXPECT_EQ(card(h).find("select").value(), "") << "the select shows its automatic entry";
  EXPECT_FALSE(card(h).query(".install-option .hint-error"));

  h.choose(card(h).find("select"), java21.string());
  EXPECT_EQ(settings::load_settings().java_home, java21.string());
  // Must stop the test when nothing is chosen, because the next line reads through the optional.
  ASSERT_TRUE(java::chosen());
  EXPECT_EQ(java::chosen()->home, java21);
  EXPECT_TRUE(card(h).find("select option[value=\"" + java21.string() + "\"]").has_attr("selected"));
  // The empty value belongs to the automatic entry, so choosing it takes the stored choice back.
  h.choose(card(h).find("select"), "");
  EXPECT_EQ(java::chosen(), std::nullopt);
}

TEST(JavaCard, TheTerminalOptionOpensATerminalWithTheCommand) {
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no apt-get: no package manager option here";
  FakeJavas javas;
  testsupport::TempDir bin;
  const fs::path recorded = bin / "terminal.txt";
  // Written aside and renamed, so the file is whole once it is there.
  testsupport::write_script(bin.path(), "x-terminal-emulator",
                            "printf '%s\\n' \"$@\" > '" + recorded.string() + ".part' && mv '" + recorded.string() +
                                ".part' '" + recorded.string() + "'");
  // Puts the script's folder first on PATH, so that `x-terminal-emulator` finds the script and no
  // real terminal window opens.
  auto path = testsupport::prepend_path(bin.path());
  JavaView v(PlatformType::Android, "", settings::Settings::defaults());
  auto& h = v.h();
  h.wait_for(".install-option .check-label:text(apt: OpenJDK 21)");
  const auto apt = *h.find(".install-option .check-label:text(apt: OpenJDK 21)").parent();
  EXPECT_EQ(apt.find("code.install-command").text(), "sudo apt-get install -y openjdk-21-jdk");
  h.click(apt.find("button:text(Install)"));
  h.wait_until([&] { return install_section(h)->query(".publish-success").has_value(); });
  EXPECT_EQ(install_section(h)->find(".publish-success").text(),
            "Opened in a terminal \u2014 scan again when it has finished");
  // The card reports success once the terminal is opened, not when its command ends, so the
  // script's file may come later than the message.
  h.wait_until([&] { return fs::exists(recorded); });
  // The script prints one argument per line: `-e`, `sh`, `-c`, then a fourth argument that itself
  // spans two lines. Its `exec` line leaves a shell open in the window after the installer ends.
  EXPECT_EQ(testsupport::read_file(recorded),
            "-e\nsh\n-c\nsudo apt-get install -y openjdk-21-jdk\nexec \"${SHELL:-/bin/sh}\"\n");
}

// ---- With the computer's answers given ------------------------------------------------

std::atomic<int> scans{0};
// Atomic, like `scans`, because the test's thread writes it while a scan polls it on another.
std::atomic<int> released{0};  // scans up to this number may answer
// Read when detection runs, so it must be set before the panel is mounted.
fs::path brew;                 // the fake Homebrew

// Finds no Java, so the panel offers to install one, and the count shows whether an install led to
// another scan.
std::vector<Jdk> counted_scan() {
  ++scans;
  return {};
}
// Scan n finds Java 16 + n, once `released` lets it; the third answers at once.
std::vector<Jdk> held_scan() {
  // The number is taken on entry, so it tells in which order the scans began, not in which they
  // ended.
  const int n = ++scans;
  while (n != 3 && released < n) std::this_thread::sleep_for(5ms);
  return {Jdk{"/jdk/" + std::to_string(n), std::to_string(16 + n) + ".0.1", "System", 16u + n}};
}
std::vector<Jdk> throwing_scan() { throw std::runtime_error("the Java folder vanished"); }
java::Installers homebrew() { return java::Installers{.brew = brew}; }
java::Installers nothing() { return {}; }

// `Alone` takes the component as a template argument, so the props are fixed in a small function.
// With "macos" given, the Homebrew option can be tested on another system.
ui::Element CountedMac() {
  return ui::component<internal::JavaPanel>(internal::JavaPanelProps{&counted_scan, &homebrew, "macos"});
}
ui::Element Held() {
  return ui::component<internal::JavaPanel>(internal::JavaPanelProps{&held_scan, &nothing, "linux"});
}
ui::Element ThrowingScan() {
  return ui::component<internal::JavaPanel>(internal::JavaPanelProps{&throwing_scan, &nothing, "linux"});
}

TEST(JavaCard, AnInstallerStreamsIntoTheCardAndAFailureKeepsTheList) {
  testsupport::TempDir dir;
  brew = dir / "brew";
  // The script fails for as long as the file `fail` exists, so the same button can be made to fail
  // first and then to succeed.
  testsupport::write_script(dir.path(), "brew",
                            "echo \"==> $1 $2\"\nif [ -f '" + (dir / "fail").string() +
                                "' ]; then echo 'Error: download failed'; exit 1; fi\necho '==> Pouring'");
  write_file(dir / "fail", "");
  // The counter is shared by the tests in this process, so each one that reads it starts it from
  // zero.
  scans = 0;
  steps::testing::Alone<CountedMac> alone(named(PlatformType::Android));
  auto& h = alone.h();
  h.wait_for(".install-option button:text(Install)");
  const auto homebrew_option = *h.find(".install-option button:text(Install)").parent();
  EXPECT_EQ(homebrew_option.find(".check-label").text(), "Homebrew: openjdk@21");
  EXPECT_EQ(homebrew_option.find("code.install-command").text(), "brew install openjdk@21");
  h.click(".install-option button:text(Install)");
  h.wait_until([&] { return h.exists("details.inline-form .publish-error"); });
  EXPECT_EQ(h.find("details.inline-form .publish-error").text(), "installer exited with code 1");
  std::vector<std::string> lines;
  for (const auto& l : h.find_all(".log-scroll.drawer-log.install-log .log-line")) lines.push_back(l.text());
  EXPECT_EQ(lines, (std::vector<std::string>{"==> install openjdk@21", "Error: download failed"}));
  EXPECT_EQ(scans, 1) << "a failed install does not scan again";

  fs::remove(dir / "fail");
  h.click(".install-option button:text(Install)");
  h.wait_until([&] { return h.exists("details.inline-form .publish-success"); });
  EXPECT_EQ(h.find("details.inline-form .publish-success").text(), "Java 21 installed");
  // One scan at mounting and one after the successful install make two. The second starts off this
  // thread, so it is waited for.
  h.wait_until([&] { return scans == 2; });
  lines.clear();
  for (const auto& l : h.find_all(".install-log .log-line")) lines.push_back(l.text());
  EXPECT_EQ(lines, (std::vector<std::string>{"==> install openjdk@21", "==> Pouring"})) << "a new log per install";
}

TEST(JavaCard, OnlyTheNewestScanIsShownAndNothingBeforeTheFirst) {
  scans = 0;
  released = 0;
  steps::testing::Alone<Held> alone(named(PlatformType::Android));
  // Declared after `alone`, so it is destroyed first on every way out. A scan still held in its
  // loop would otherwise keep the teardown waiting.
  struct Release {
    ~Release() { released = 99; }  // before the card's runtime waits for its scans
  } release;
  auto& h = alone.h();
  // Leaves time for a wrong early render to show up, as the first scan is held until `released` is
  // 1.
  h.advance(50ms);
  EXPECT_EQ(summary_of(h), "Java for builds: checking\u2026");
  const auto looking = card(h).elements().at(2);
  EXPECT_EQ(looking.text(), " Looking for installed Java versions\u2026");
  EXPECT_EQ(looking.elements().front().attr("class"), "spinner spinner-dark");
  EXPECT_FALSE(h.exists("select"));
  EXPECT_FALSE(h.exists("details.inline-form")) << "installers are looked for after the first scan";
  released = 1;
  h.wait_until([&] { return h.exists("select"); });
  EXPECT_EQ(summary_of(h), "Java for builds: 17.0.1 (System)");

  // Scan 2 is held, since `released` is still 1, so scan 3 overtakes it. Scan 3 reports Java 16 +
  // 3 = 19; scan 2 would report 18.
  h.click(h.by_text("Scan again"));  // the second scan waits
  EXPECT_EQ(summary_of(h), "Java for builds: checking\u2026");
  h.click(h.by_text("Scan again"));  // the third answers at once
  h.wait_until([&] { return h.exists("select"); });
  EXPECT_EQ(summary_of(h), "Java for builds: 19.0.1 (System)");
  released = 2;
  h.wait_until([&] { return scans == 3; });
  // A dropped result changes nothing that could be waited for, so the test gives scan 2 ample time
  // to end and then looks again.
  h.advance(300ms);
  EXPECT_EQ(summary_of(h), "Java for builds: 19.0.1 (System)") << "an older scan ending later is dropped";
}

// An exception on the scan's thread must reach the card as text, and the summary must leave
// "checking" as well.
TEST(JavaCard, AFailedScanShowsItsError) {
  steps::testing::Alone<ThrowingScan> alone(named(PlatformType::Android));
  auto& h = alone.h();
  h.wait_for(".hint-error");
  EXPECT_EQ(h.find("details.doctor .hint-error").text(), "Could not look for installed Java: the Java folder vanished");
  EXPECT_EQ(h.find("details.doctor > summary").text(), "Java for builds: could not check");
}

}  // namespace
}  // namespace workspace::steps::prereqs
