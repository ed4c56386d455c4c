/*
 * Checks the verdict on a terminal's Java by itself, then the shell section in a mounted project.
 * The section tests work on start-up files in the view's own home folder and run a real bash for
 * the check. Each change is looked at from both sides: what the files hold and what the section
 * then shows. The file is read when the section is first shown, so a test that writes to it
 * afterwards leaves the Build step and returns.
 */
#include "workspace/steps/prereqs/terminal_java.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.hpp"
#include "workspace/shellenv.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::prereqs {
namespace {

namespace fs = std::filesystem;
using project::PlatformType;
using steps::testing::FakeJavas;
using steps::testing::named;
using steps::testing::show;
using testsupport::read_file;
using testsupport::write_file;
using workspace::testing::MountedView;

// Rows without a `java` entry, or with one that has no version in it, count as good: the verdict
// only warns of what it can tell. The same missing Java gets different advice depending on whether
// the block is already in the file.
TEST(TerminalVerdict, GoodUnlessANewTerminalRunsAJavaGradleCannotUse) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Rows rows;
    bool already_in;
    internal::Verdict verdict;
  };
  const internal::Verdict good{true, "Your terminal's Java works with Gradle 8.10."};
  const Case cases[] = {
      {{{"Terminal", "Could not start your shell: No such file"}}, false, good},
      {{{"JAVA_HOME", "/jdk"}, {"java", "openjdk version \"21.0.2\" 2024-01-16"}}, false, good},
      {{{"java", "something else entirely"}}, false, good},
      {{{"java", "not found on PATH"}}, true, {false, "New terminals have no java \u2014 open a new window to fix it"}},
      {{{"java", "not found on PATH"}}, false, {false, "New terminals have no java \u2014 add it above to fix it"}},
      {{{"java", "openjdk version \"24.0.1\" 2025-04-15"}},
       true,
       {false,
        "New terminals run Java 24: Java 24 is too new for Gradle 8.10 (up to Java 23). Something later in your shell "
        "setup overrides Dravenholt's lines."}},
      {{{"java", "openjdk version \"11.0.2\""}},
       false,
       {false,
        "New terminals run Java 11: Java 11 is too old \u2014 Android builds need 17 or newer. Click \"Add to my "
        "terminal\" to switch them to Java 21."}},
  };
  // Every case has at least one row, which `back()` needs. The last row's text names the case that
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(internal::terminal_verdict(c.rows, c.already_in, "Add to my terminal", {8, 10}, 21), c.verdict)
        << c.rows.back().second;
}

// The Java card's shell section of a mounted Android project whose builds use a fake
// Java 21, with bash as the login shell.
struct ShellView {
  // Members are built in this order, and the view needs the ones above it: the shell and the fake
  // Java must be in place before the project is mounted and the card looks for them.
  testsupport::ScopedEnv shell{"SHELL", "/bin/bash"};
  FakeJavas javas;
  fs::path java21 = javas.add("temurin-21", "21.0.2");
  MountedView view{named(PlatformType::Android)};

  ShellView() { show(view, Step::Build); }
  ui::testing::Harness& h() { return view.h(); }
  fs::path file(const char* name) const { return view.home() / name; }
  // The install section has the same class, so the wait alone could end on the wrong one; the
  // title picks the right one. It is looked up on each call because actions render the section
  // anew.
  ui::testing::Node section() {
    h().wait_for("details.inline-form > summary");
    for (const auto& d : h().find_all("details.inline-form"))
      if (d.elements().front().text().starts_with("Use this Java in my terminal too")) return d;
    throw std::runtime_error("no shell section");
  }
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const auto& b : section().find_all(".install-actions button")) out.push_back(b.text());
    return out;
  }
  void click(const char* text) { h().click(section().find("button:text(" + std::string(text) + ")")); }
};

TEST(TerminalJava, AddsChecksAndRemovesTheBlockWithRealBash) {
  ShellView v;
  const std::string files = v.file(".bashrc").string() + " and " + v.file(".profile").string();
  EXPECT_EQ(v.section().elements().front().text(), "Use this Java in my terminal too");
  EXPECT_EQ(v.section().find("p.settings-hint").text(),
            "Optional \u2014 Dravenholt doesn't need it. For running Gradle or other Java tools yourself. This goes at "
            "the end of " +
                files + ":");
  // Made by the same function that the section uses, so this test checks where the block goes and
  // not its wording. `false` asks for the form for shells other than fish.
  const std::string block = *shellenv::block(false, v.java21.string());
  EXPECT_EQ(v.section().find("code.install-command").text(), block);
  EXPECT_EQ(v.buttons(), (std::vector<std::string>{"Add to my terminal", "Check my terminal"}));

  v.click("Add to my terminal");
  // The whole file equals the block, so nothing else was written to it.
  EXPECT_EQ(read_file(v.file(".bashrc")), block);
  EXPECT_EQ(read_file(v.file(".profile")), block) << "login shells on Linux read ~/.profile";
  EXPECT_EQ(v.section().find(".publish-success").text(),
            "Added to " + files + " \u2014 open a new terminal window to use it");
  EXPECT_EQ(v.section().elements().front().text(), "Use this Java in my terminal too \u00b7 on");
  EXPECT_TRUE(v.section().find("p.settings-hint").text().ends_with("Already in " + files + "."));
  EXPECT_FALSE(v.section().query("code"));
  // With the block in place there is nothing to add, so Remove takes the place of the add button.
  EXPECT_EQ(v.buttons(), (std::vector<std::string>{"Remove", "Check my terminal"}));

  v.click("Check my terminal");
  // A real login shell is started off this thread, so its rows arrive some time after the click.
  v.h().wait_until([&] { return v.section().query("ul.build-checks").has_value(); });
  std::vector<std::string> rows;
  for (const auto& r : v.section().find_all("ul.build-checks li"))
    rows.push_back(r.find(".check-label").text() + "=" + r.find(".check-detail").text());
  EXPECT_EQ(rows,
            (std::vector<std::string>{"JAVA_HOME=" + v.java21.string(), "java=openjdk version \"21.0.2\" 2024-01-16"}));
  const auto verdict = v.section().find("p:text(Your terminal's Java works with Gradle 8.10.)");
  EXPECT_EQ(verdict.attr("class"), "settings-hint");
  EXPECT_EQ(verdict.find("svg.icon").elements().front().attr("d"), "M20 6L9 17l-5-5");
  // The status line is idle again once the answers are in; only the rows and the verdict remain.
  EXPECT_EQ(v.section().find(".publish-status").attr("class"), "publish-status publish-idle");

  v.click("Remove");
  // The file held only the block, so taking it out must leave nothing behind, not even a blank
  // line.
  EXPECT_EQ(read_file(v.file(".bashrc")), "");
  EXPECT_EQ(v.section().elements().front().text(), "Use this Java in my terminal too");
  EXPECT_FALSE(v.section().query("ul.build-checks")) << "the answers went with the block";
}

TEST(TerminalJava, AnotherJavasBlockAndOtherLinesAreNamed) {
  std::string text;
  for (int line = 1; line <= 20; ++line) {
    if (line == 3 || line == 17)
      text += "export JAVA_HOME=/usr/lib/jvm/old\n";
    else
      text += "# line " + std::to_string(line) + "\n";
  }
  ShellView v;
  // The block names a home other than the builds' Java, which leads to "set to another Java" and
  // the "Switch" button.
  write_file(v.file(".bashrc"), text + *shellenv::block(false, "/opt/other-jdk"));
  show(v.view, Step::App);  // a section shown anew reads the file again
  show(v.view, Step::Build);
  EXPECT_EQ(v.section().elements().front().text(), "Use this Java in my terminal too \u00b7 set to another Java");
  // All three buttons appear only in this state: a block exists, so it can be removed, but it
  // holds another home, so it can be switched.
  EXPECT_EQ(v.buttons(), (std::vector<std::string>{"Switch to this Java", "Remove", "Check my terminal"}));
  EXPECT_EQ(v.section()
                .find("p:text(" + v.file(".bashrc").string() +
                      " also sets JAVA_HOME on line 3, 17. Dravenholt's lines come after, so they win; you can "
                      "delete the old ones.)")
                .tag(),
            "p");

  // The login file gets the block too, so its own JAVA_HOME lines are named as well.
  write_file(v.file(".profile"), "# ~/.profile\nexport JAVA_HOME=/usr/lib/jvm/older\n");
  show(v.view, Step::App);
  show(v.view, Step::Build);
  EXPECT_TRUE(v.section().query("p:text(" + v.file(".profile").string() +
                                " also sets JAVA_HOME on line 2. Dravenholt's lines come after, so they win; you can "
                                "delete the old ones.)"));
  // The first file's hint must still be there: each file gets its own paragraph with its own line
  // numbers.
  EXPECT_TRUE(v.section().query("p:text(" + v.file(".bashrc").string() +
                                " also sets JAVA_HOME on line 3, 17."
                                " Dravenholt's lines come after, so they win; you can delete the old ones.)"));
}

// No ~/.bashrc yet: the login file that gets the block too still has its own
// JAVA_HOME lines named.
TEST(TerminalJava, TheLoginFilesLinesAreNamedWithoutABashrc) {
  ShellView v;
  write_file(v.file(".bash_profile"),
             "# login\nexport JAVA_HOME=/usr/lib/jvm/old\necho hi\nJAVA_HOME=/usr/lib/jvm/older\n");
  show(v.view, Step::App);
  show(v.view, Step::Build);
  // Makes sure that the case is the intended one: showing the section must not have created
  // `.bashrc`.
  ASSERT_FALSE(fs::exists(v.file(".bashrc")));
  EXPECT_TRUE(v.section().query("p:text(" + v.file(".bash_profile").string() +
                                " also sets JAVA_HOME on line 2, 4. Dravenholt's lines come after, so they win; you "
                                "can delete the old ones.)"));
}

}  // namespace
}  // namespace workspace::steps::prereqs
