/*
 * Checks how Java runtimes are recognised, gathered, chosen for a Gradle version and remembered.
 * Where a runtime must be probed it is a temporary folder with small `java` and `keytool` scripts;
 * the choice tests use plain `Jdk` values with nothing on disk. Scans are pointed at temporary
 * folders through `internal::Places`. The preference and the cached list outlive a single call, so
 * the tests that touch them set their starting state first and clear it at the end where later
 * tests could be affected.
 */
#include "workspace/java.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testsupport/testsupport.hpp"

namespace workspace::java {
namespace {

namespace ts = testsupport;

// A runtime folder whose `java -version` prints `version` the way OpenJDK does.
fs::path fake_jdk(const fs::path& home, const std::string& version, bool keytool = true) {
  // The text goes to standard error because that is where a real `java -version` prints it.
  ts::write_script(home / "bin", "java",
                   "echo 'openjdk version \"" + version + "\" 2024-01-16' >&2\necho 'OpenJDK Runtime' >&2");
  if (keytool) ts::write_script(home / "bin", "keytool", "exit 0");
  // `probe` returns canonical homes, and a temporary folder may itself be reached through a link,
  // so the expected path has to be canonical too.
  return fs::canonical(home);
}

// A value without a folder behind it: `jdk(21, "a")` has the home `/jdk/a/21` and the version
// `21.0.1`. Equal arguments give equal values, which the expectations below rely on.
Jdk jdk(std::uint32_t major, std::string source, std::string home = "") {
  if (home.empty()) home = "/jdk/" + source + "/" + std::to_string(major);
  return Jdk{home, std::to_string(major) + ".0.1", std::move(source), major};
}

TEST(JavaVersion, ReadsTheQuotedVersion) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::uint32_t>> want;
  };
  using P = std::pair<std::string, std::uint32_t>;
  // In the old numbering the major follows the leading `1.`, so `1.8.0_392` is 8; in the new one
  // it is the first number, and `-ea` or `+36` after it is ignored. A lone `1` or `1.x` therefore
  // has no major and gives nothing.
  const Case cases[] = {
      {"openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment", P{"21.0.2", 21}},
      {"java version \"1.8.0_392\"\n", P{"1.8.0_392", 8}},
      {"openjdk version \"17\" 2021-09-14", P{"17", 17}},
      {"Picked up _JAVA_OPTIONS\nopenjdk version \"22-ea\" 2024", P{"22-ea", 22}},
      {"openjdk version \"25+36\nmore", P{"25+36", 25}},  // no closing quote: to the end of the line
      {"openjdk version \"1\"", std::nullopt},
      {"openjdk version \"1.x\"", std::nullopt},
      {"openjdk version \"\"", std::nullopt},
      {"Error: could not find libjava.so", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_java_version(c.text), c.want) << c.text;
}

TEST(JavaProbe, NeedsJavaAndKeytoolAndAVersion) {
  ts::TempDir dir;
  const auto full = fake_jdk(dir / "full", "21.0.2");
  const auto jre = fake_jdk(dir / "jre", "21.0.2", /*keytool=*/false);
  // Both programs exist here, but `java` prints no version, so having the files alone is not
  // enough.
  ts::write_script(dir / "mute/bin", "java", "exit 1");
  ts::write_script(dir / "mute/bin", "keytool", "exit 0");

  EXPECT_EQ(probe(full, "SDKMAN"), (Jdk{full, "21.0.2", "SDKMAN", 21}));
  EXPECT_EQ(probe(jre, "SDKMAN"), std::nullopt);
  EXPECT_EQ(probe(dir / "mute", "SDKMAN"), std::nullopt);
  EXPECT_EQ(probe(dir / "missing", "SDKMAN"), std::nullopt);

  fs::create_directory_symlink(full, dir / "link");
  // A link resolves to its target, so two paths to one runtime give the same home.
  EXPECT_EQ(probe(dir / "link", "asdf")->home, full);  // made canonical
}

TEST(JavaProbe, HomesIn) {
  ts::TempDir dir;
  // A missing folder is an empty list, not an error.
  EXPECT_TRUE(homes_in(dir / "nope", "x").empty());
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Neither folder holds `Contents/Home`: the sub path is appended without checking that it
  // exists, which leaves that to the probe.
  auto homes = homes_in(dir.path(), "Contents/Home");
  // A folder is listed in no fixed order, so the result is sorted before comparing.
  std::ranges::sort(homes);
  EXPECT_EQ(homes, (std::vector<fs::path>{dir / "a/Contents/Home", dir / "b/Contents/Home"}));
  EXPECT_EQ(homes_in(dir.path(), {}).size(), 2u);
}

TEST(JavaScan, FirstPlaceWinsAndTheListIsSorted) {
  ts::TempDir dir;
  const auto home = dir / "home";
  const auto sys = dir / "jvm";
  const auto studio = fake_jdk(dir / "apps/Android Studio.app/Contents/jbr/Contents/Home", "21.0.5");
  const auto temurin = fake_jdk(sys / "temurin-21", "21.0.2");
  const auto old = fake_jdk(sys / "java-8", "1.8.0_392");
  const auto sdkman = fake_jdk(home / ".sdkman/candidates/java/17.0.9-tem", "17.0.9");
  // Has no `keytool`, so it must be missing from the list below even though its version reads
  // well.
  fake_jdk(home / ".asdf/installs/java/jre-17", "17.0.1", /*keytool=*/false);
  // The same runtime again through a link: listed once, under the first place.
  fs::create_directory_symlink(temurin, sys / "default-java");
  const auto brew = fake_jdk(dir / "brew/openjdk@22/libexec/openjdk.jdk/Contents/Home", "22.0.1");
  fake_jdk(dir / "brew/python/libexec/openjdk.jdk/Contents/Home", "20.0.1");  // not an openjdk formula

  internal::Places places;
  // This runtime is reachable three ways: through JAVA_HOME, by its own folder and by the link. It
  // must appear once, under the JAVA_HOME label.
  places.java_home_env = temurin.string();
  places.home = home;
  // The second folder does not exist, and the scan has to carry on past it.
  places.android_studio_apps = {dir / "apps", dir / "no-apps"};
  places.system_jvm_dir = sys;
  places.homebrew_opt_dirs = {dir / "brew"};

  const auto list = internal::scan(places);
  // Higher majors come first. Of the two 21s, 21.0.5 stands before 21.0.2 although JAVA_HOME, the
  // first place looked at, supplies the latter.
  EXPECT_EQ(list, (std::vector<Jdk>{
                      {brew, "22.0.1", "Homebrew", 22},
                      {studio, "21.0.5", "Android Studio", 21},
                      {temurin, "21.0.2", "JAVA_HOME", 21},
                      {sdkman, "17.0.9", "SDKMAN", 17},
                      {old, "1.8.0_392", "System", 8},
                  }));
}

TEST(JavaScan, MacToolListsRuntimesOnStandardError) {
  ts::TempDir dir;
  const auto a = fake_jdk(dir / "vms/zulu-21/Contents/Home", "21.0.1");
  // The path ends a listing line on standard error, after quoted names and before trailing spaces.
  // The tool exits with 1, and the runtime is still expected.
  const auto tool = ts::write_script(dir.path(), "java_home",
                                     "echo 'Matching Java Virtual Machines (1):' >&2\n"
                                     "echo '    21.0.1 (arm64) \"Azul\" - \"Zulu 21\" " +
                                         a.string() +
                                         "  ' >&2\n"
                                         "echo '" +
                                         a.string() + "'\nexit 1");
  // A Homebrew formula folder that links to the same runtime keeps the first label.
  fs::create_directories(dir / "opt/openjdk/libexec/openjdk.jdk/Contents");
  fs::create_directory_symlink(a, dir / "opt/openjdk/libexec/openjdk.jdk/Contents/Home");
  internal::Places places;
  places.java_home_tool = tool;
  places.homebrew_opt_dirs = {dir / "opt"};
  // The tool and the Homebrew link lead to the same home, so there is one entry, and the tool's
  // label wins.
  EXPECT_EQ(internal::scan(places), (std::vector<Jdk>{{a, "21.0.1", "macOS", 21}}));

  // A tool that doesn't exist is no failure: the same runtime is now found through Homebrew and
  // labelled so.
  places.java_home_tool = dir / "absent";
  EXPECT_EQ(internal::scan(places), (std::vector<Jdk>{{a, "21.0.1", "Homebrew", 21}}));
}

TEST(JavaChoice, Recommend) {
  struct Case {
    const char* name;
    std::vector<Jdk> list;
    std::uint32_t gmaj, gmin;
    std::optional<Jdk> want;
  };
  // A Java must be at least 17 and no newer than the Gradle version can run: 8.10 stops at 23,
  // which rules out 24, and 8.2 takes 19 but not 21. Gradle 7.2 stops at 16, below the lower
  // limit, so nothing can fit it. Among those that fit, 21 comes first, then 17, then the highest
  // other major.
  const Case cases[] = {
      {"21 from Android Studio first",
       {jdk(24, "Homebrew"), jdk(21, "Android Studio"), jdk(21, "macOS"), jdk(17, "System")},
       8,
       10,
       jdk(21, "Android Studio")},
      {"17 beats other majors", {jdk(23, "a"), jdk(22, "a"), jdk(17, "a")}, 8, 10, jdk(17, "a")},
      {"higher other major", {jdk(23, "a"), jdk(22, "a")}, 8, 10, jdk(23, "a")},
      {"equal keys: the later wins", {jdk(21, "Homebrew"), jdk(21, "macOS")}, 8, 10, jdk(21, "macOS")},
      {"nothing fits Gradle 7.2", {jdk(17, "a"), jdk(11, "a")}, 7, 2, std::nullopt},
      {"too new for Gradle 8.2", {jdk(21, "a"), jdk(19, "a")}, 8, 2, jdk(19, "a")},
      {"empty", {}, 8, 10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recommend(c.list, c.gmaj, c.gmin), c.want) << c.name;
}

TEST(JavaChoice, PickForBuild) {
  const auto brew21 = Jdk{"/brew/21", "21.0.2", "Homebrew", 21};
  const auto home17 = jdk(17, "JAVA_HOME");
  {
    // With no JAVA_HOME runtime, the replacement is the recommendation from the installed list,
    // and the note names both the rejected and the used Java.
    auto [choice, notes] = pick_for_build(jdk(24, "Chosen"), std::nullopt, {brew21}, 8, 10);
    EXPECT_EQ(choice, brew21);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"The Java picked in Dravenholt: Java 24 is too new for Gradle 8.10 (up to "
                                        "Java 23); building with Java 21.0.2 (Homebrew) instead"}));
  }
  {  // the JAVA_HOME runtime that fits wins over the recommendation
    // `home17` is not in the installed list and 21 would be recommended over 17, yet it wins
    // because it was set explicitly and fits.
    auto [choice, notes] = pick_for_build(jdk(24, "Chosen"), home17, {brew21}, 8, 10);
    EXPECT_EQ(choice, home17);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "The Java picked in Dravenholt: Java 24 is too new for Gradle 8.10 (up to Java 23); building "
              "with Java 17.0.1 (JAVA_HOME) instead");
  }
  {
    // The lower limit gets its own wording: 11 is rejected for Android builds, not because of the
    // Gradle version.
    auto [choice, notes] = pick_for_build(jdk(11, "Chosen"), std::nullopt, {brew21}, 8, 10);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"The Java picked in Dravenholt: Java 11 is too old — Android builds need "
                                        "17 or newer; building with Java 21.0.2 (Homebrew) instead"}));
  }
  {  // Gradle 7.2: nothing fits, the newest installed is used
    // Each rejected runtime gets its own note, the picked one before JAVA_HOME. A build still gets
    // a Java, here 21 over 17, so a returned choice is no proof that it fits.
    auto [choice, notes] = pick_for_build(jdk(17, "Chosen"), jdk(21, "JAVA_HOME"), {brew21, home17}, 7, 2);
    EXPECT_EQ(choice, brew21);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "The Java picked in Dravenholt: Java 17 is too new for Gradle 7.2 (up to Java 16), and no "
                         "installed Java fits — install one in the Java card",
                         "JAVA_HOME: Java 21 is too new for Gradle 7.2 (up to Java 16), and no installed Java fits — "
                         "install one in the Java card"}));
  }
  {
    // With nothing installed there is neither a choice nor a note, so callers must handle the
    // empty choice themselves.
    auto [choice, notes] = pick_for_build(std::nullopt, std::nullopt, {}, 8, 10);
    EXPECT_EQ(choice, std::nullopt);
    EXPECT_TRUE(notes.empty());
  }
  {  // a fitting preferred runtime is taken without a note
    // The picked Java is tried first; once it fits, a newer JAVA_HOME runtime makes no difference.
    auto [choice, notes] = pick_for_build(jdk(17, "Chosen"), jdk(21, "JAVA_HOME"), {brew21}, 8, 10);
    EXPECT_EQ(choice, jdk(17, "Chosen"));
    EXPECT_TRUE(notes.empty());
  }
}

TEST(JavaChoice, Remedy) {
  using Issue = BuildJavaIssue;
  const std::vector<Jdk> both{jdk(24, "a"), jdk(21, "a")};
  // Gradle 8.14 can run Java 24, but the build has just reported 24 as unsupported, so it is left
  // out and 21 is next.
  EXPECT_EQ(remedy(both, Issue{Issue::UnsupportedJava{24}}, 8, 14), jdk(21, "a"));
  // The build's demand for 21 or newer rules out 17.
  EXPECT_EQ(remedy({jdk(21, "a"), jdk(17, "a")}, Issue{Issue::NeedsNewer{21}}, 8, 10), jdk(21, "a"));
  EXPECT_EQ(remedy({jdk(21, "a"), jdk(17, "a")}, Issue{Issue::NotFound{}}, 8, 10), jdk(21, "a"));
  // The only installed runtime is the one the build rejected, so there is nothing to offer.
  EXPECT_EQ(remedy({jdk(21, "a")}, Issue{Issue::UnsupportedJava{21}}, 8, 10), std::nullopt);
}

TEST(JavaPreference, TrimmedHomeAndProbe) {
  ts::IsolatedHome home;
  ts::TempDir dir;
  const auto fake = fake_jdk(dir / "my-jdk", "22.0.2");

  // A preference of blanks counts as none.
  set_preferred("   ");
  EXPECT_EQ(chosen(), std::nullopt);
  // Spaces and tabs around the path are dropped before the folder is probed.
  set_preferred("  " + fake.string() + "\t");
  EXPECT_EQ(chosen(), (Jdk{fake, "22.0.2", "Chosen", 22}));
  EXPECT_EQ(selected(), chosen());

  // A folder that fails the probe gives no Java, and the earlier choice does not linger.
  set_preferred((dir / "not-a-jdk").string());
  EXPECT_EQ(chosen(), std::nullopt);
  // Clears the preference so that it can't reach tests that run after this one.
  set_preferred("");
}

TEST(JavaPreference, ForProjectUsesAFittingJavaHome) {
  ts::IsolatedHome home;
  ts::TempDir dir;
  const auto fake = fake_jdk(dir / "jdk", "21.0.3");
  set_preferred("");
  // The JAVA_HOME value is handed in as an argument, and the project folder doesn't even exist.
  // With no preference set, the fitting runtime is taken without a note.
  auto [choice, notes] = for_project(dir / "project", fake.string());
  EXPECT_EQ(choice, (Jdk{fake, "21.0.3", "JAVA_HOME", 21}));
  EXPECT_TRUE(notes.empty());
}

TEST(JavaCache, CachedAnswersWithoutScanning) {
  ts::TempDir dir;
  const auto a = fake_jdk(dir / "jvm/temurin-21", "21.0.2");
  internal::Places places;
  places.system_jvm_dir = dir / "jvm";
  // Replaces the places for the whole process, so `installed` below looks only in the temporary
  // folder.
  internal::use_places(places);
  EXPECT_EQ(cached(), std::nullopt) << "nothing is scanned by asking";
  const std::vector<Jdk> found{{a, "21.0.2", "System", 21}};
  // This call does the scan and fills what `cached` returns next.
  EXPECT_EQ(installed(), found);
  EXPECT_EQ(cached(), found);

  fake_jdk(dir / "jvm/temurin-17", "17.0.9");
  EXPECT_EQ(cached(), found) << "a runtime installed since is found only by a new scan";
  // Only forgets the list: `cached` is empty again until `installed` scans and finds both
  // runtimes.
  refresh();
  EXPECT_EQ(cached(), std::nullopt);
  EXPECT_EQ(installed().size(), 2u);
  // Goes back to the usual places. Changing the places also drops the list, since it describes the
  // old ones.
  internal::use_places(std::nullopt);
  EXPECT_EQ(cached(), std::nullopt);
}

}  // namespace
}  // namespace workspace::java
