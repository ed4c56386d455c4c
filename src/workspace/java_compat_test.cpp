/*
 * Pins down the version parsing, the Java limits and the wording shown to users, mostly through
 * tables of inputs and expected results walked by a loop. Each loop streams its input into the
 * failure message, so a broken row can be told from its neighbours. Only the project lookup
 * touches the disk, in a temporary folder that it fills step by step. Messages are compared whole,
 * so a change of wording has to be made here too.
 */
#include "workspace/java_compat.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"

namespace workspace::java {
namespace {

using Issue = BuildJavaIssue;

// The colon is escaped as in a properties file, but the parser reads only what follows the last
// slash, if there is one. Rows cover a patch number, a missing minor, a milestone suffix and
// unreadable names; the commented-out line is skipped because a trimmed line must start with the
// key.
TEST(GradleWrapper, ReadsTheFirstDistributionUrlLine) {
  struct Case {
    const char* text;
    std::optional<GradleVersion> want;
  };
  const Case cases[] = {
      {"distributionUrl=https\\://services.gradle.org/distributions/gradle-8.10-bin.zip\n", GradleVersion{8, 10}},
      {"distributionUrl=https\\://x/gradle-8.10.2-all.zip", GradleVersion{8, 10}},
      {"distributionUrl=https\\://x/gradle-9-bin.zip", GradleVersion{9, 0}},
      {"distributionUrl=https\\://x/gradle-9.0-milestone-1-bin.zip", GradleVersion{9, 0}},
      {"distributionUrl=gradle-7.4.zip", GradleVersion{7, 4}},
      {"distributionUrl=https\\://x/gradle-8.x-bin.zip", std::nullopt},
      {"distributionUrl=https\\://x/other-8.10-bin.zip", std::nullopt},
      {"distributionUrl=https\\://x/gradle-", std::nullopt},
      {"#distributionUrl=https\\://x/gradle-7.0-bin.zip\n  distributionUrl=https\\://x/gradle-8.2-bin.zip\n",
       GradleVersion{8, 2}},
      // Only the first real line counts, even when a later one could be read.
      {"distributionUrl=https\\://x/broken.zip\ndistributionUrl=https\\://x/gradle-8.2-bin.zip\n", std::nullopt},
      {"distributionBase=GRADLE_USER_HOME\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gradle_wrapper(c.text), c.want) << c.text;
}

TEST(GradleWrapper, ProjectVersionAndFolder) {
  testsupport::TempDir dir;
  // With no dx output the assumed version comes back, and false tells it apart from a wrapper that
  // really says 8.10.
  EXPECT_EQ(project_gradle(dir.path()), (std::pair{GradleVersion{8, 10}, false}));
  EXPECT_EQ(gradle_project_dir(dir.path()), std::nullopt);

  const auto app = dir / "target/dx/myapp/release/android/app";
  testsupport::write_file(app / "gradle/wrapper/gradle-wrapper.properties",
                          "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.14.3-bin.zip\n");
  EXPECT_EQ(project_gradle(dir.path()), (std::pair{GradleVersion{8, 14}, true}));
  // The wrapper properties alone don't make a project folder; gradlew must be there as well.
  EXPECT_EQ(gradle_project_dir(dir.path()), std::nullopt);
  testsupport::write_script(app, "gradlew", "exit 0");
  EXPECT_EQ(gradle_project_dir(dir.path()), app);
}

TEST(GradleJava, HighestJavaPerGradleVersion) {
  struct Case {
    std::uint32_t major, minor, want;
  };
  // Versions between table rows take the lower row's limit: 8.9 falls back to 8.8 and 22, 9.0 to
  // 8.14 and 24. The 1.99 row shows that a high minor can't outweigh the major.
  for (auto c : {Case{7, 2, 16},
                 {7, 3, 17},
                 {7, 4, 17},
                 {7, 5, 18},
                 {8, 0, 19},
                 {8, 9, 22},
                 {8, 10, 23},
                 {8, 13, 23},
                 {8, 14, 24},
                 {9, 0, 24},
                 {9, 2, 25},
                 {9, 3, 26},
                 {10, 0, 26},
                 {1, 99, 16}})
    EXPECT_EQ(max_java(c.major, c.minor), c.want) << c.major << "." << c.minor;
}

TEST(GradleJava, Incompatibility) {
  auto jdk = [](std::uint32_t major) { return Jdk{"/j", "x", "System", major}; };
  EXPECT_EQ(incompatibility(jdk(16), 8, 10), "Java 16 is too old — Android builds need 17 or newer");
  // Java 8 fails on age even with an old Gradle. Java 17 on the next line meets the Android floor
  // but exceeds the limit of 16 for 7.2.
  EXPECT_EQ(incompatibility(jdk(8), 7, 2), "Java 8 is too old — Android builds need 17 or newer");
  EXPECT_EQ(incompatibility(jdk(17), 7, 2), "Java 17 is too new for Gradle 7.2 (up to Java 16)");
  EXPECT_EQ(incompatibility(jdk(23), 8, 10), std::nullopt);
  EXPECT_EQ(incompatibility(jdk(17), 8, 10), std::nullopt);
  EXPECT_EQ(incompatibility(jdk(24), 8, 10), "Java 24 is too new for Gradle 8.10 (up to Java 23)");
}

TEST(BuildLog, NumberAfter) {
  EXPECT_EQ(number_after("requires Java  17 or later", "requires Java"), 17u);
  EXPECT_EQ(number_after("x 21.0.2", "x"), 21u);
  EXPECT_EQ(number_after("requires Java", "requires Java"), std::nullopt);
  EXPECT_EQ(number_after("requires Java x17", "requires Java"), std::nullopt);
  EXPECT_EQ(number_after("v 99999999999", "v"), std::nullopt);
  EXPECT_EQ(number_after("v a v 3", "v"), std::nullopt);  // only the first occurrence
  EXPECT_EQ(number_after("nothing here", "v 1"), std::nullopt);
}

TEST(BuildLog, Diagnoses) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<Issue> want;
  };
  // The class file rows check the offset of 44 (65 gives 21) and that 40 ends at 0. "Requires Java
  // 17" without the Java in use must stay unreported, and so must a lower-case phrase. In the
  // three-line log the invalid JAVA_HOME comes before the class file error and wins.
  const Case cases[] = {
      {{"BUG! Unsupported class file major version 65"}, Issue{Issue::UnsupportedJava{21}}},
      {{"Unsupported class file major version 40"}, Issue{Issue::UnsupportedJava{0}}},
      {{"Your build is configured to use incompatible Java 21.0.2 and Gradle 8.2"}, Issue{Issue::UnsupportedJava{21}}},
      {{"Unsupported Java. Your build is currently configured to use Java 24 and Gradle 8.10."},
       Issue{Issue::UnsupportedJava{24}}},
      {{"Gradle requires JVM 17 or later to run."}, Issue{Issue::NeedsNewer{17}}},
      {{"Android Gradle plugin requires Java 17 to run. You are currently using Java 11."},
       Issue{Issue::NeedsNewer{17}}},
      {{"Android Gradle plugin requires Java 17 to run."}, std::nullopt},
      {{"Dependency requires at least JVM runtime version 11."}, Issue{Issue::NeedsNewer{11}}},
      {{"The operation couldn’t be completed. Unable to locate a Java Runtime."}, Issue{Issue::NotFound{}}},
      {{"ERROR: JAVA_HOME is not set and no 'java' command could be found in your PATH."}, Issue{Issue::NotFound{}}},
      {{"> Task :app:compile", "ERROR: JAVA_HOME is set to an invalid directory: /nope",
        "Unsupported class file major version 65"},
       Issue{Issue::NotFound{}}},
      {{"unsupported class file major version 65", "all good"}, std::nullopt},
      {{}, std::nullopt},
  };
  // The guard is for the empty log, where front() would be undefined behaviour.
  for (const auto& c : cases)
    EXPECT_EQ(diagnose_build_log(c.lines), c.want) << (c.lines.empty() ? "" : c.lines.front());
}

TEST(BuildLog, Explains) {
  EXPECT_EQ(Issue{Issue::NotFound{}}.explain(8, 10), "The build failed because it couldn't find Java.");
  EXPECT_EQ(Issue{Issue::NeedsNewer{17}}.explain(8, 10), "The build failed because it needs Java 17 or newer.");
  // One kind has two wordings: 21 lies above the limit of 19 for Gradle 8.2, while 11 lies below
  // 23 for 8.10 and must not be called too new.
  EXPECT_EQ(Issue{Issue::UnsupportedJava{21}}.explain(8, 2),
            "The build failed because Java 21 is too new for Gradle 8.2 (it runs on Java up to 19).");
  EXPECT_EQ(Issue{Issue::UnsupportedJava{11}}.explain(8, 10), "The build failed because Gradle can't run on Java 11.");
}

}  // namespace
}  // namespace workspace::java
