/*
 * Checks the card shown after a Java-related build failure, using a faked set of installed Javas
 * and a hand-made build log. Failed puts the card into the state a failed build leaves behind;
 * each test then waits for the background Java read before it looks at the advice. One test runs a
 * real script, to prove that the chosen Java reaches the build.
 */
#include "workspace/steps/prereqs/build_java_fix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/steps/steps_test_support.hpp"

namespace workspace::steps::prereqs {
namespace {

using project::PlatformType;
using steps::testing::Alone;
using steps::testing::FakeJavas;
using steps::testing::named;

// The card alone (no Java card beside it fills the Java cache), after a build of
// "build_apk.sh" that failed with `log`.
struct Failed {
  Alone<BuildJavaFix> alone{named(PlatformType::Android)};
  // An empty version writes no wrapper file, and the tests then expect the card to speak of Gradle
  // 8.10. Otherwise the version is put into the properties file's download address, where the
  // card's Gradle lookup finds it.
  Failed(std::vector<std::string> log, const std::string& gradle = "") {
    if (!gradle.empty())
      testsupport::write_file(
          alone.folder() / "target/dx/tide/release/android/app/gradle/wrapper/gradle-wrapper.properties",
          "distributionUrl=https\\://services.gradle.org/distributions/gradle-" + gradle + "-bin.zip\n");
    alone.ws().build_script.set("build_apk.sh");
    alone.ws().build_log.set(ws::LogLines(std::move(log)));
    alone.ws().build_phase.set({BuildPhase::Failed, "build_apk.sh exited with code 1"});
    // Script, log and phase are all set before this, so the card is checked against a complete
    // failure.
    alone.h().settle();
  }
  ui::testing::Harness& h() { return alone.h(); }
};

TEST(BuildJavaFix, ShowsNothingUnlessTheBuildFailedOverJava) {
  FakeJavas javas;
  // A fitting Java is installed, so the card stays away because of the log's content, not for lack
  // of a remedy.
  javas.add("temurin-21", "21.0.2");
  Failed other({"error: linker `cc` not found"});
  EXPECT_FALSE(other.h().exists(".card"));
  Failed java({"> Unsupported class file major version 68"});
  java.h().wait_for(".card");
  // Only the phase changes; the log still holds the Java error, which shows that the log alone
  // does not keep the card up.
  java.alone.ws().build_phase.set({BuildPhase::Running, "build_apk.sh"});
  java.h().settle();
  EXPECT_FALSE(java.h().exists(".card")) << "hidden as soon as a new build starts";
}

TEST(BuildJavaFix, NamesAFittingJavaAndRebuildsWithIt) {
  FakeJavas javas;
  // Java 24 is the version that failed and is listed first, so the card has to pass over it and
  // pick 21.
  javas.add("temurin-24", "24.0.1");
  const auto java21 = javas.add("temurin-21", "21.0.2");
  // Class file version 68 belongs to Java 24, which is how the label comes to name that version.
  Failed f({"FAILURE: Build failed", "> Unsupported class file major version 68"});
  auto& h = f.h();
  h.wait_for(".check-detail");
  EXPECT_EQ(h.find(".card").attr("class"), "card build-status-card");
  EXPECT_EQ(h.find(".check-label").attr("class"), "check-label hint-error");
  EXPECT_EQ(h.find(".check-label").text(),
            " The build failed because Java 24 is too new for Gradle 8.10 (it runs on Java up to 23).");
  EXPECT_EQ(h.find(".check-detail").text(), "Java 21.0.2 (System) is installed and works with Gradle 8.10.");
  const auto button = h.find("button");
  EXPECT_EQ(button.text(), "Build again with Java 21");
  EXPECT_FALSE(button.has_attr("disabled"));

  const auto ran = f.alone.folder() / "ran.txt";
  // The script records the JAVA_HOME it was given, so the file it leaves shows which Java the
  // build really got.
  testsupport::write_file(f.alone.folder() / "build_apk.sh", "echo \"$JAVA_HOME\" > '" + ran.string() + "'\n");
  h.click("button");
  EXPECT_EQ(settings::load_settings().java_home, java21.string());
  ASSERT_TRUE(java::chosen());
  EXPECT_EQ(java::chosen()->home, java21);
  // The card goes as soon as the new build leaves the failed phase, before the script has
  // finished.
  EXPECT_FALSE(h.exists(".card"));
  h.wait_until([&] { return f.alone.ws().build_phase.peek() == BuildPhase{BuildPhase::Done, "build_apk.sh"}; });
  EXPECT_EQ(testsupport::read_file(ran), java21.string() + "\n") << "the same script ran again, with that Java";
}

TEST(BuildJavaFix, WithoutAFittingJavaAsksToInstallOne) {
  struct Case {
    const char* gradle;
    const char* log;
    const char* label;
    const char* detail;
  };
  // The two cases reach different suggestions: with no wrapper file the limit is Java 23, so 21 is
  // named, while Gradle 8.3 leads to 17. The second log also covers a build that found no Java at
  // all.
  for (auto c : {Case{"", "Unsupported class file major version 68",
                      " The build failed because Java 24 is too new for Gradle 8.10 (it runs on Java up to 23).",
                      "No installed Java fits \u2014 install Java 21 in the Java card above, then build again."},
                 Case{"8.3", "ERROR: JAVA_HOME is not set and no 'java' command could be found in your PATH.",
                      " The build failed because it couldn't find Java.",
                      "No installed Java fits \u2014 install Java 17 in the Java card above, then build again."}}) {
    FakeJavas javas;
    // Java 24 is installed but too new for both Gradle versions, so there is a list to judge and
    // still no button.
    javas.add("temurin-24", "24.0.1");
    Failed f({c.log}, c.gradle);
    auto& h = f.h();
    h.wait_for(".check-detail");
    EXPECT_EQ(h.find(".check-label").text(), c.label);
    EXPECT_EQ(h.find(".check-detail").text(), c.detail);
    EXPECT_FALSE(h.exists("button"));
  }
}

TEST(BuildJavaFix, WaitsForAScriptToRunAgain) {
  FakeJavas javas;
  javas.add("temurin-21", "21.0.2");
  Failed f({"Unsupported class file major version 68"});
  // The remedy is still offered without a script, but its button is disabled because there is
  // nothing to run.
  f.alone.ws().build_script.set("");
  f.h().wait_for("button");
  EXPECT_TRUE(f.h().find("button").has_attr("disabled"));
}

}  // namespace
}  // namespace workspace::steps::prereqs
