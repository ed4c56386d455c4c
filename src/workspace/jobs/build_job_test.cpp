// The build job: its environment block, the script it runs and how, the logo, the
// build number raise, and the starter through the real project view.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <chrono>
#include <list>

#include "build_fakes_test_support.hpp"
#include "rt/rt.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/java_compat.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/jobs/build_lock.hpp"
#include "workspace/ws_test_support.hpp"

namespace fs = std::filesystem;
namespace build = workspace::jobs::build;
using build::EnvBlock;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::write_script;
using workspace::BuildPhase;
using workspace::jobs::BuildInputs;

namespace {

// Inputs complete enough for either platform. The build number (7) and the version code (12)
// differ on purpose in effect: a test that sees one in the other's place fails. No logo is set
// here, so a run logs no logo line unless the test fills that in.
BuildInputs harbor(const fs::path& dir) {
  BuildInputs in;
  in.dir = dir;
  in.app_name = "Harbor";
  in.project_slug = "harbor";
  in.ios_bundle_id = "com.acme.harbor.ios";
  in.android_bundle_id = "com.acme.harbor";
  in.signing_identity = "Apple Distribution: Acme (T1)";
  in.provisioning_profile = "/profiles/harbor.mobileprovision";
  in.version = "1.2.0";
  in.key_alias = "harbor";
  in.build_number = 7;
  in.version_code = 12;
  return in;
}

// A project folder of the user's (not a Dioxus project unless it gets a Dioxus.toml),
// with a private home and a folder for fake tools first on PATH.
struct Folder {
  // Members are built in this order and destroyed in reverse, and several depend on it: `project`
  // and `bin` derive from `dir`, `path` needs `bin`, and `inputs` needs `project`. PATH is
  // therefore put back before the temporary folder goes.
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  fs::path project = dir / "proj";
  fs::path bin = dir / "bin";
  // PATH gets the folder's name before the folder exists; the constructor body creates it, ahead
  // of any lookup a test causes.
  testsupport::ScopedEnv path = testsupport::prepend_path(bin);
  rt::Runtime runtime;
  workspace::jobs::Log::Shared lines;
  BuildInputs inputs = harbor(project);

  // The project folder is not made here; it comes into being with the first file a test writes
  // into it.
  Folder() { fs::create_directories(bin); }

  // A script of the user's in the project folder.
  void script(const std::string& name, const std::string& body) { write_file(project / name, body); }

  // Runs the whole job on the calling thread and returns when it has ended. The log is replaced
  // first, so after a second build in one test `log()` holds the lines of that build alone.
  Result<void> build(const std::string& script) {
    lines = {};
    return rt::block_on(runtime, build::build(inputs, script, lines));
  }
  std::vector<std::string> log() const { return lines.lines(); }
  // Compares only the start of a line, for lines whose tail varies between machines, such as the
  // Java version and its home.
  bool logged(std::string_view start) const {
    return std::ranges::any_of(log(), [&](const std::string& l) { return l.starts_with(start); });
  }
};

std::string joined(const std::vector<std::string>& lines) { return text::join_lines(lines); }

// The expected block shows its three layers: the `.env` pairs in name order, the derived values
// whose names `.env` does not hold, then the Java pair. An entry that is present but empty still
// counts as set, so APP_NAME stays "" and "Harbor" is not used.
TEST(EnvBlock, DotEnvWinsOverDerivedValuesAndJavaComesLast) {
  testsupport::TempDir dir;
  auto in = harbor(dir.path());
  // A blank id is treated like an empty one: IOS_BUNDLE_ID is left out of the block altogether, as
  // SIGNING_IDENTITY is for the empty identity below. The script further down tells absent from
  // empty.
  in.ios_bundle_id = " ";  // an Android-only project
  in.signing_identity = "";
  const settings::EnvMap vars{{"VERSION", "9.9.9"}, {"APP_NAME", ""}, {"CI", "0"}, {"JAVA_HOME", "/env/java"}};
  workspace::AndroidSigning signing;
  signing.keystore = "/keys/upload.jks";
  signing.password = "upload-pass";
  const workspace::java::Jdk jdk{.home = "/jdk", .version = "17.0.2", .source = "JAVA_HOME", .major = 17};

  const EnvBlock block = build::env_block(in, vars, signing, jdk, "/usr/bin:/bin");
  // JAVA_HOME stands twice: "/env/java" from `.env` and "/jdk" at the end, where the later pair
  // wins. The key alias is empty although `inputs.key_alias` is "harbor", because the upload key's
  // values are taken from `signing`, whose alias was not set.
  EXPECT_EQ(block, (EnvBlock{
                       {"APP_NAME", ""},
                       {"CI", "0"},
                       {"JAVA_HOME", "/env/java"},
                       {"VERSION", "9.9.9"},
                       {"DRAVENHOLT", "1"},
                       {"PROJECT_SLUG", "harbor"},
                       {"BUILD_NUMBER", "7"},
                       {"VERSION_CODE", "12"},
                       {"ANDROID_PACKAGE_NAME", "com.acme.harbor"},
                       {"PROVISIONING_PROFILE", "/profiles/harbor.mobileprovision"},
                       {"ANDROID_KEYSTORE_PATH", "/keys/upload.jks"},
                       {"ANDROID_KEY_ALIAS", ""},  // even when empty
                       {"ANDROID_KEYSTORE_PASSWORD", "upload-pass"},
                       {"JAVA_HOME", "/jdk"},
                       {"PATH", "/jdk/bin:/usr/bin:/bin"},
                   }));

  // A script sees CI=1 first, then the block: the later pair of a name wins.
  write_file(dir / "show.sh", "echo \"$CI $VERSION [$APP_NAME] $JAVA_HOME ${IOS_BUNDLE_ID-none} $(pwd)\"");
  // Runs the block through a real shell, since the pair order matters only through what the child
  // process finally sees.
  const proc::Command command = build::script_command(dir / "show.sh", dir.path(), block);
  EXPECT_EQ(command.env.front(), (std::pair<std::string, std::string>{"CI", "1"}));
  auto out = proc::run(command);
  ASSERT_TRUE(out) << out.error();
  // CI goes from 1 to the 0 of `.env`, and JAVA_HOME from "/env/java" to "/jdk".
  // `${IOS_BUNDLE_ID-none}` with a bare dash prints "none" only for an unset variable, so an empty
  // one would show. The folder is made canonical because `pwd` in the child reports the resolved
  // path.
  EXPECT_EQ(out->out, "0 9.9.9 [] /jdk none " + fs::canonical(dir.path()).string() + "\n");
}

// Checks the last pair of the block in each case: a PATH from `.env` also sits earlier in the
// block, and the one written for Java must come after it to take effect.
TEST(EnvBlock, JavasPathFollowsTheProjectsPathElseTheProgramsOwn) {
  testsupport::TempDir dir;
  const auto in = harbor(dir.path());
  const workspace::AndroidSigning signing;
  const workspace::java::Jdk jdk{.home = "/jdk"};
  auto last = [](const EnvBlock& b) { return b.back(); };
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(last(build::env_block(in, {{"PATH", "/p1:/p2"}}, signing, jdk, "/own")),
            (Pair{"PATH", "/jdk/bin:/p1:/p2"}));
  EXPECT_EQ(last(build::env_block(in, {}, signing, jdk, "/own")), (Pair{"PATH", "/jdk/bin:/own"}));
  // With nothing to follow, no separator is added: a trailing ":" would be an empty PATH entry,
  // which a shell reads as the current folder.
  EXPECT_EQ(last(build::env_block(in, {}, signing, jdk, "")), (Pair{"PATH", "/jdk/bin"}));
  // A home whose bin folder holds the separator cannot be listed: PATH stays as it was.
  EXPECT_EQ(last(build::env_block(in, {}, signing, workspace::java::Jdk{.home = "/a:b"}, "/own")),
            (Pair{"PATH", "/own"}));
  // Without a Java there is neither JAVA_HOME nor PATH; an iOS bundle id and an identity are passed.
  const EnvBlock plain = build::env_block(in, {}, signing, std::nullopt, "/own");
  // The alias is the last pair only because an empty password is left out; in the full block
  // above, ANDROID_KEYSTORE_PASSWORD follows it.
  EXPECT_EQ(plain.back(), (Pair{"ANDROID_KEY_ALIAS", ""}));
  EXPECT_NE(std::ranges::find(plain, Pair{"IOS_BUNDLE_ID", "com.acme.harbor.ios"}), plain.end());
  EXPECT_NE(std::ranges::find(plain, Pair{"SIGNING_IDENTITY", "Apple Distribution: Acme (T1)"}), plain.end());
}

// The paths need not exist: the interpreter is picked from the extension alone, and a name with no
// extension falls to bash.
TEST(ScriptCommand, ChoosesTheInterpreterByExtension) {
  struct Case {
    const char* script;
    const char* program;
    std::vector<std::string> args;
  };
  for (const auto& c : {
           Case{"/p/build_apk.sh", "bash", {"/p/build_apk.sh"}}, Case{"/p/build_apk", "bash", {"/p/build_apk"}},
           Case{"/p/build_apk.cmd", "cmd", {"/C", "/p/build_apk.cmd"}},
           Case{"/p/build_apk.bat", "cmd", {"/C", "/p/build_apk.bat"}},
           Case{"/p/build_apk.ps1", "pwsh", {"-NoProfile", "-File", "/p/build_apk.ps1"}},
           Case{"/p/build_apk.PS1", "bash", {"/p/build_apk.PS1"}},  // compared exactly
       }) {
    const auto cmd = build::script_command(c.script, "/p", {{"A", "1"}});
    EXPECT_EQ(cmd.program, c.program) << c.script;
    EXPECT_EQ(cmd.args, c.args) << c.script;
    EXPECT_EQ(cmd.cwd, fs::path("/p"));
    // CI=1 comes ahead of the block for each interpreter, so a project that sets CI itself
    // overrides it.
    EXPECT_EQ(cmd.env, (EnvBlock{{"CI", "1"}, {"A", "1"}}));
  }
}

// The build is asked for a ".sh" name in each row, while the file on disk may have another
// extension. The rows show that the log and the failure text name the file that was found, not the
// name asked for.
TEST(BuildJob, RunsTheUsersScriptsWithTheirInterpreters) {
  struct Case {
    const char* name;
    const char* file;       // the user's script in the project folder
    const char* fake;       // an interpreter put on PATH, recording its arguments
    const char* script;     // the name the build asks for
    std::string error;      // "" for success
    const char* last_line;  // the log's last line
  };
  // The last row depends on the machine having no `pwsh` on its PATH. Its failure is returned and
  // not logged, so the "Running" line stays the last one.
  const Case cases[] = {
      {"bash", "build_apk.sh", nullptr, "build_apk.sh", "", "ran with CI=1"},
      {"bash, failing", "build_apk.sh", nullptr, "build_apk.sh", "build_apk.sh exited with code 3", "ran with CI=1"},
      {"PowerShell", "build_android_release.ps1", "pwsh", "build_android_release.sh", "",
       "pwsh -NoProfile -File {dir}/build_android_release.ps1"},
      {"batch", "build_apk.cmd", "cmd", "build_apk.sh", "", "cmd /C {dir}/build_apk.cmd"},
      {"no PowerShell", "build_apk.ps1", nullptr, "build_apk.sh",
       "Could not start build_apk.ps1: No such file or directory", "▶ Running build_apk.ps1…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    // The code 3 matters in the "bash, failing" row alone; in the "no PowerShell" row the script
    // is never started, so its exit line has no effect.
    const std::string exit = c.error.empty() ? "0" : "3";
    // The body is bash text even in a ".ps1" or ".cmd" file. That works because the fake
    // interpreter prints its arguments and does not read the file.
    f.script(c.file, "echo \"ran with CI=$CI\"\nexit " + exit + "\n");
    // The fake goes into `bin`, which is first on PATH, so it is found ahead of an installed
    // program of the same name.
    if (c.fake) write_script(f.bin, c.fake, "echo \"" + std::string(c.fake) + " $*\"");
    auto built = f.build(c.script);
    EXPECT_EQ(built ? "" : built.error(), c.error);
    const auto log = f.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), text::replace_all(c.last_line, "{dir}", f.project.string())) << joined(log);
    EXPECT_TRUE(f.logged(fmt::format(
        "📌 Using your own {} as it is — Dravenholt only rewrites scripts it wrote. The App, Version and Accounts "
        "steps reach it through the environment.",
        c.file)))
        << joined(log);
    EXPECT_TRUE(f.logged(fmt::format("▶ Running {}…", c.file))) << joined(log);
  }
}

// Two different refusals: outside a Dioxus project the text explains how to supply a script, while
// inside one, a name that is neither among the program's scripts nor in the folder gets the short
// text.
TEST(BuildJob, MissingScriptsAreNamed) {
  Folder f;
  auto built = f.build("build_ios_distribution.sh");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(),
            "build_ios_distribution.sh is not in the project folder. Dravenholt's own build scripts build Dioxus "
            "projects, so it writes none into this one — put your own build_ios_distribution.sh (or "
            "build_ios_distribution.cmd, or build_ios_distribution.ps1) there and it runs as it is, or build the "
            "app yourself and copy the .ipa or .aab into the project folder.");
  // The refusal comes before anything is logged, so the reason is found in the returned error
  // alone.
  EXPECT_TRUE(f.log().empty());

  write_file(f.project / "Dioxus.toml", "[application]\n");
  // This file turns the same folder into a Dioxus project, which is what changes the answer for
  // the next build.
  built = f.build("build_web.sh");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "build_web.sh not found in project directory");
}

TEST(BuildJob, InADioxusProjectRefreshesItsScriptsAndKeepsTheUsers) {
  build_fakes::AndroidProject p;
  rt::Runtime runtime;
  workspace::jobs::Log::Shared lines;
  auto in = harbor(p.project);
  // The text lacks the line "Written by Dravenholt before each build", so the refresh must take
  // the file for the user's and leave it alone.
  write_file(p.project / "build_android_release.sh", "#!/bin/bash\necho \"mine: $ANDROID_PACKAGE_NAME\"\n");

  // The iOS script is the program's: rewritten, run with bash, it fails inside (no .app on Linux); no Java.
  auto ios = rt::block_on(runtime, build::build(in, "build_ios_distribution.sh", lines));
  ASSERT_FALSE(ios);
  EXPECT_EQ(ios.error(), "build_ios_distribution.sh exited with code 1");
  auto log = lines.lines();
  // Only three scripts are created: build_android_release.sh is missing from the list because the
  // user's file of that name is kept. The lines also fix the order, with the refresh ahead of the
  // run.
  EXPECT_EQ(std::vector(log.begin(), log.begin() + 4),
            (std::vector<std::string>{"📝 Created build_ios_distribution.sh", "📝 Created build_android.sh",
                                      "📝 Created build_apk.sh", "▶ Running build_ios_distribution.sh…"}));
  EXPECT_NE(joined(log).find("❌ Could not find generated .app bundle"), std::string::npos) << joined(log);
  EXPECT_EQ(joined(log).find("☕"), std::string::npos);

  // The user's release script is theirs: run as it is with bash, not the in-app build.
  lines = {};
  auto release = rt::block_on(runtime, build::build(in, "build_android_release.sh", lines));
  ASSERT_TRUE(release) << release.error() << joined(lines.lines());
  log = lines.lines();
  EXPECT_EQ(log.back(), "mine: com.acme.harbor");
  EXPECT_TRUE(std::ranges::any_of(log, [](const auto& l) { return l.starts_with("📌 Using your own"); }));
  EXPECT_TRUE(std::ranges::any_of(log, [](const auto& l) { return l.starts_with("☕ Java "); })) << joined(log);
  // Compares the whole content after two builds, each of which refreshed the program's scripts in
  // this folder.
  EXPECT_EQ(read_file(p.project / "build_android_release.sh"), "#!/bin/bash\necho \"mine: $ANDROID_PACKAGE_NAME\"\n");
  EXPECT_EQ(joined(log).find("🚀 Android"), std::string::npos);
}

TEST(BuildJob, OnlyAndroidScriptsGetJava) {
  Folder f;
  // A JAVA_HOME that points nowhere tells the two roads apart: the iOS script must receive it
  // untouched, while the Android one must receive the runtime that was really found.
  write_file(f.project / ".env", "JAVA_HOME=/nowhere\n");
  for (const char* name : {"build_ios_distribution.sh", "build_apk.sh"}) f.script(name, "echo \"java=[$JAVA_HOME]\"\n");

  ASSERT_TRUE(f.build("build_ios_distribution.sh"));
  EXPECT_FALSE(f.logged("☕"));
  EXPECT_EQ(f.log().back(), "java=[/nowhere]");

  ASSERT_TRUE(f.build("build_apk.sh"));
  const auto log = f.log();
  auto java = std::ranges::find_if(log, [](const auto& l) { return l.starts_with("☕ Java "); });
  ASSERT_NE(java, log.end()) << joined(log);
  // The home is what follows the last " · " of the Java line. The size is taken from the string
  // because it counts bytes: the dot takes two in UTF-8, so the separator is 4 bytes long, not 3.
  const std::string home = java->substr(java->rfind(" · ") + std::string(" · ").size());
  EXPECT_EQ(log.back(), "java=[" + home + "]");
  EXPECT_NE(home, "/nowhere");
}

// Two secrets are checked, the store's and the key's, each on two roads or in one line: printed by
// `echo` and, for the store's, repeated by the shell's own trace. `set -x` writes to standard
// error, so that stream has to pass the mask too.
TEST(BuildJob, TheKeystorePasswordNeverReachesTheLog) {
  Folder f;
  write_file(f.project / ".env", "ANDROID_KEYSTORE_PASSWORD=s3cret-pass\nANDROID_KEY_PASSWORD=k3y-pass-2\n");
  f.script("build_apk.sh",
           "echo \"store=$ANDROID_KEYSTORE_PASSWORD key=$ANDROID_KEY_PASSWORD\"\nset -x\ntrue "
           "\"$ANDROID_KEYSTORE_PASSWORD\"\n");
  ASSERT_TRUE(f.build("build_apk.sh"));
  const std::string log = joined(f.log());
  EXPECT_NE(log.find("store=******** key=********"), std::string::npos) << log;
  EXPECT_NE(log.find("+ true ********"), std::string::npos) << log;
  // Searches for the first part of each password, so a mask that hid only the tail would fail
  // here.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("k3y-pass"), std::string::npos);
}

// Lines arrive in batches, and masking a batch as one text could find a password that no single
// line holds. Here "xxabc" and "def12yy" would form "xxabcdef12yy", which contains "abcdef12";
// both lines must come through unchanged.
TEST(BuildJob, MaskingLooksAtEachLineOnItsOwn) {
  Folder f;
  write_file(f.project / ".env", "ANDROID_KEY_PASSWORD=abcdef12\n");
  // One write, so one batch: the password's halves end one line and start the next.
  f.script("build_apk.sh", "printf 'xxabc\\ndef12yy\\nkey abcdef12 abcdef12\\nplain\\n'\n");
  ASSERT_TRUE(f.build("build_apk.sh"));
  const auto log = f.log();
  const auto at = std::ranges::find(log, "xxabc");
  ASSERT_NE(at, log.end()) << joined(log);
  // The third line holds the password twice, so every occurrence in a line has to be replaced, not
  // just the first.
  EXPECT_EQ(std::vector<std::string>(at, at + 4),
            (std::vector<std::string>{"xxabc", "def12yy", "key ******** ********", "plain"}));
}

// An image file made by libvips: `bands` 3 or 4, in the format of `path`'s extension.
void write_image(const fs::path& path, int bands) {
  // The assertion returns from the function on failure, which is why the function is void.
  // Repeated calls are fine: libvips initialises itself once.
  ASSERT_EQ(VIPS_INIT("build_job_test"), 0);
  // Every band gets the value 120, the alpha band of a four-band image included, so that image is
  // partly transparent and the job has something to flatten.
  auto image = vips::VImage::black(8, 6, vips::VImage::option()->set("bands", bands)) + 120;
  // The addition yields floating-point pixels; the cast brings them back to 8 bits before saving.
  image.cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

// The colour type of a PNG file (2: RGB, 6: RGBA); -1 for anything else.
int png_colour_type(const fs::path& path) {
  const std::string bytes = read_file(path);
  // A PNG starts with an 8-byte signature, then the header chunk: 4 bytes of length, 4 of type, 4
  // of width and 4 of height. That puts the bit depth at byte 24 and the colour type at byte 25,
  // hence at least 26 bytes. Depths other than 8 also give -1.
  if (bytes.size() < 26 || bytes.compare(1, 3, "PNG") != 0 || bytes[24] != 8) return -1;
  return bytes[25];
}

TEST(BuildJob, LogoBecomesAnOpaquePngInsideTheProjectOnly) {
  testsupport::TempDir outside;
  write_file(outside / "icon.png", "the user's own file");
  struct Case {
    const char* name;
    std::string source;  // "" for no logo; "jpg", "png" (with alpha) or "corrupt"
    std::string dest;
    std::string line;  // the first log line; "" for none
  };
  auto refused = [](const std::string& dest) {
    return fmt::format("🖼️  Logo not copied — {} isn't a folder in this project", dest);
  };
  const std::string up = "../" + outside.path().filename().string() + "/icon.png";
  // In the second row the destination has spaces around it and the log line has none, so it is
  // trimmed before use. A destination of spaces alone counts as no destination and is passed over
  // without a line.
  const Case cases[] = {
      {"JPEG", "jpg", "assets/icon.png", "🖼️  Logo saved as true PNG to assets/icon.png"},
      {"PNG with alpha", "png", " assets/icon.png ", "🖼️  Logo saved as true PNG to assets/icon.png"},
      {"corrupt image", "corrupt", "assets/icon.png",
       "⚠️  Could not encode logo as PNG: VipsForeignLoad: buffer is not in a known format"},
      // A PNG cut short after its signature: libvips fails without a word of its own.
      {"truncated PNG", "truncated", "assets/icon.png",
       "⚠️  Could not encode logo as PNG: the image data is damaged or cut short"},
      {"no logo", "", "assets/icon.png", ""},
      {"no destination", "jpg", "  ", ""},
      {"missing folder", "jpg", "nowhere/icon.png", refused("nowhere/icon.png")},
      {"up and out", "jpg", up, refused(up)},
      {"absolute outside", "jpg", (outside / "icon.png").string(), refused((outside / "icon.png").string())},
      {"linked folder leading out", "jpg", "linked/icon.png", refused("linked/icon.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    fs::create_directories(f.project / "assets");
    // The link lies inside the project by its name but leads out of it, so "linked/icon.png" can
    // be refused only by resolving the folder, not by looking at the text of the path.
    fs::create_directory_symlink(outside.path(), f.project / "linked");
    f.script("build_ios_distribution.sh", "echo built\n");
    if (c.source == "jpg") write_image(f.dir / "logo.jpg", 3);
    if (c.source == "png") write_image(f.dir / "logo.png", 4);
    if (c.source == "corrupt") write_file(f.dir / "logo.jpg", "not an image");
    if (c.source == "truncated") write_file(f.dir / "logo.jpg", "\x89PNG\r\n\x1a\n");
    // Each source except "png" is stored as logo.jpg, the truncated PNG included, so there the
    // extension and the content disagree.
    if (!c.source.empty()) f.inputs.logo_path = (f.dir / (c.source == "png" ? "logo.png" : "logo.jpg")).string();
    f.inputs.logo_dest = c.dest;

    ASSERT_TRUE(f.build("build_ios_distribution.sh"));  // the build goes on in every case
    // The logo is handled before the script is announced, so its line, if there is one, comes
    // first. The string is a copy because `log()` returns a temporary vector, and a reference into
    // it would dangle.
    const std::string first = f.log().front();
    if (c.line.empty())
      EXPECT_TRUE(first.starts_with("📌")) << first;  // no logo line at all
    else
      EXPECT_EQ(first, c.line);
    EXPECT_EQ(f.log().back(), "built");
    const bool saved = c.line.starts_with("🖼️  Logo saved");
    // Colour type 2 is required even for the source with alpha, which proves that the alpha
    // channel is gone. In the rows where nothing is saved, no PNG may have appeared at the
    // destination.
    EXPECT_EQ(png_colour_type(f.project / "assets/icon.png"), saved ? 2 : -1);
    EXPECT_EQ(read_file(outside / "icon.png"), "the user's own file");
  }
}

TEST(RaiseBuildNumber, OnlyOwnReleaseAndIosScriptsWithAutomaticIncrementsOn) {
  struct Case {
    bool automatic;
    const char* script_text;  // nullptr: no script file, which counts as the program's
    const char* script;
    std::uint32_t ios, android;
  };
  // What tells the two texts apart is the second line, the mark by which the program knows its own
  // scripts.
  const char* ours = "#!/bin/bash\n# Written by Dravenholt before each build\n";
  const char* users = "#!/bin/bash\necho mine\n";
  // Each row starts from 7 and 12. The first gives 7 and 13 because an Android release raises the
  // version code alone; the fifth gives 8 and 12. The APK rows stay at 7 and 12 whoever wrote the
  // script.
  const Case cases[] = {
      {true, nullptr, "build_android_release.sh", 7, 13},
      {true, ours, "build_android_release.sh", 7, 13},
      {true, users, "build_android_release.sh", 7, 12},
      {false, ours, "build_android_release.sh", 7, 12},
      {true, nullptr, "build_ios_distribution.sh", 8, 12},
      {true, ours, "build_ios_distribution.sh", 8, 12},
      {true, users, "build_ios_distribution.sh", 7, 12},
      {false, nullptr, "build_ios_distribution.sh", 7, 12},
      {true, nullptr, "build_apk.sh", 7, 12},
      {true, ours, "build_apk.sh", 7, 12},
      {true, users, "build_apk.sh", 7, 12},
      {false, ours, "build_apk.sh", 7, 12},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    if (c.script_text) write_file(dir / c.script, c.script_text);
    auto state = project::ProjectState::with_defaults();
    state.auto_increment_build = c.automatic;
    state.ios_build_number = 7;
    state.android_version_code = 12;
    build::raise_build_number(state, dir.path(), c.script);
    // Both counters are compared together, so raising the wrong one fails as surely as raising
    // none.
    EXPECT_EQ(std::pair(state.ios_build_number, state.android_version_code), std::pair(c.ios, c.android))
        << c.script << (c.automatic ? " automatic " : " manual ") << (c.script_text ? c.script_text : "no script");
  }
}

// ---- The starter, through the real project view ------------------------------------------

project::ProjectState harbor_state() {
  // Ready for an Android build as it stands; the iOS tests add a bundle id and a profile on top.
  auto s = project::ProjectState::with_defaults();
  s.app_name = "Harbor";
  s.project_slug = "harbor";
  s.android_bundle_id = "com.acme.harbor";
  s.platform_type = project::PlatformType::Android;
  s.version = "1.2.0";
  s.ios_build_number = 7;
  s.android_version_code = 12;
  return s;
}

TEST(RunBuild, ARefusedStartShowsTheReasonAndTouchesNothingElse) {
  // The default state has no app name, slug or bundle id, which is what makes the inputs not
  // ready.
  workspace::testing::MountedView view(project::ProjectState::with_defaults());
  const auto& ws = view.ws();
  // The log and the script name are given values from an earlier build, so that a start which
  // cleared them before checking the inputs would show below.
  ws.build_log.set({"from the last build"});
  ws.build_script.set("build_ios_distribution.sh");
  const auto tick = ws.tick.peek();
  build::run_build(ws, "build_apk.sh");
  view.h().settle();
  EXPECT_EQ(ws.build_phase.peek(),
            BuildPhase(BuildPhase::Failed,
                       "App Name, Project Slug, and at least one Bundle ID are required. Fill them in the App step."));
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::Build);
  EXPECT_EQ(ws.build_log.peek().lines(), std::vector<std::string>{"from the last build"});
  EXPECT_EQ(ws.build_script.peek(), "build_ios_distribution.sh");
  EXPECT_EQ(ws.tick.peek(), tick);
  EXPECT_EQ(view.h().find(".drawer-error").text(),
            "App Name, Project Slug, and at least one Bundle ID are required. Fill them in the App step.");
}

TEST(RunBuild, ShowsTheRunInTheDrawerThenItsEndAndRaisesTick) {
  workspace::testing::MountedView view(harbor_state());
  const auto& ws = view.ws();
  // The state file must exist already, since `last_write_time` throws for a missing file; mounting
  // the view provides it.
  const fs::path state_file = view.folder() / "dravenholt.json";
  // The pause keeps the script running while the checks for the Running phase are made; without it
  // the build could be over before them.
  write_file(view.folder() / "build_apk.sh", "echo first\nsleep 0.5\necho done\n");
  ws.build_log.set({"from the last build"});
  const auto tick = ws.tick.peek();
  const auto saved_at = fs::last_write_time(state_file);

  build::run_build(ws, "build_apk.sh");
  view.h().settle();
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Running, "build_apk.sh"));
  EXPECT_EQ(ws.build_script.peek(), "build_apk.sh");
  EXPECT_EQ(view.h().find(".drawer-chip-text").text(), "Running build_apk.sh…");
  EXPECT_EQ(view.h().find(".drawer-toggle").text(), "Hide log");
  EXPECT_FALSE(view.h().exists(".drawer-log p:text(from the last build)"));

  view.h().wait_until([&] { return ws.build_phase.peek().kind != BuildPhase::Running; }, std::chrono::seconds(60));
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Done, "build_apk.sh"));
  EXPECT_EQ(view.h().find(".drawer-chip-text").text(), "build_apk.sh finished");
  EXPECT_TRUE(view.h().exists(".drawer-log p:text(▶ Running build_apk.sh…)"));
  EXPECT_EQ(ws.build_log.peek().back(), "done");
  // `tick` rises once for the finished build, not at the start. The failing build below brings it
  // to tick + 2, so a failure raises it as well.
  EXPECT_EQ(ws.tick.peek(), tick + 1);
  // Saved even though an APK build raises no number.
  EXPECT_GT(fs::last_write_time(state_file), saved_at);
  EXPECT_EQ(project::load_project_state(view.folder()).android_version_code, 12u);

  write_file(view.folder() / "build_apk.sh", "echo broken\nexit 2\n");
  build::run_build(ws, "build_apk.sh");
  view.h().wait_until([&] { return ws.build_phase.peek().kind != BuildPhase::Running; }, std::chrono::seconds(60));
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Failed, "build_apk.sh exited with code 2"));
  EXPECT_EQ(ws.tick.peek(), tick + 2);
  EXPECT_EQ(view.h().find(".drawer-error").text(), "build_apk.sh exited with code 2");
  EXPECT_EQ(ws.build_log.peek().back(), "broken");
}

// An iOS project ready to build on a Mac (the road these tests follow is the same
// for every build), whose script (one the program wrote) waits for the file "hold"
// in the project folder.
struct HeldIosBuild {
  HeldIosBuild() {
    // The mark in the first line makes the script count as the program's, without which no build
    // number would be raised. The loop finds "hold" by a relative name because a script runs in
    // the project folder. This body runs after `view` is built, so the folder is there.
    write_file(view.folder() / "build_ios_distribution.sh",
               "# Written by Dravenholt before each build\nwhile [ ! -e hold ]; do sleep 0.02; done\necho built\n");
  }
  static project::ProjectState state() {
    auto s = harbor_state();
    s.platform_type = project::PlatformType::Ios;
    s.ios_bundle_id = "com.acme.harbor";
    s.provisioning_profile = "/profiles/harbor.mobileprovision";
    return s;
  }
  static settings::Settings settings() {
    auto s = settings::Settings::defaults();
    s.apple_identity = "Apple Distribution: Acme (T1)";
    return s;
  }
  // Starts the build, then leaves the project while it runs.
  void start_and_leave() {
    // Settling before the close lets the start take effect, so that the view goes away with the
    // build under way and not before it.
    build::run_build(view.ws(), "build_ios_distribution.sh");
    view.h().settle();
    view.close();
  }
  void release() { write_file(view.folder() / "hold", ""); }
  // Reads the file and not a view's state, so it works while no view is open.
  std::uint32_t saved_build_number() const { return project::load_project_state(view.folder()).ios_build_number; }

  workspace::host::test_support::AppleTools mac{true};
  workspace::testing::MountedView view{state(), settings()};
};

TEST(RunBuild, ABuildOutlivesItsViewAndEndsInTheViewOpenThen) {
  HeldIosBuild f;
  // The harness is used across the close and the reopening, whereas `ws` must be fetched again
  // afterwards, as it belongs to the new view.
  auto& h = f.view.h();
  f.start_and_leave();
  f.view.reopen();
  const auto& ws = f.view.ws();
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Running, "build_ios_distribution.sh"));
  EXPECT_EQ(ws.build_script.peek(), "build_ios_distribution.sh");
  EXPECT_EQ(h.find(".drawer-chip-text").text(), "Running build_ios_distribution.sh…");
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.status(workspace::Step::Build), workspace::StepMark::Running);
  // Taken in the reopened view, so the later tick + 1 shows that the build's end reached this view
  // and not just the one that started it.
  const auto tick = ws.tick.peek();

  // Starting it again here shows the running build; it starts no second one.
  build::run_build(ws, "build_ios_distribution.sh");
  h.settle();
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Running, "build_ios_distribution.sh"));

  f.release();
  h.wait_until([&] { return ws.build_phase.peek().kind != BuildPhase::Running; }, std::chrono::seconds(60));
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Done, "build_ios_distribution.sh"));
  EXPECT_EQ(ws.build_log.peek().back(), "built");
  EXPECT_EQ(ws.tick.peek(), tick + 1);
  EXPECT_EQ(ws.state.peek().ios_build_number, 8u);
  // The number is 7 at the start. Both the view's state and the file must say 8; a 9 would mean
  // that the end was handled twice or that the second start ran a build.
  EXPECT_EQ(f.saved_build_number(), 8u) << "raised once";
}

TEST(RunBuild, ABuildEndingWhileItsProjectIsClosedRaisesTheNumberInTheFile) {
  HeldIosBuild f;
  auto& h = f.view.h();
  f.start_and_leave();
  f.release();
  // With no view open there is no phase to watch, so the test polls the file for the raised
  // number.
  h.wait_until([&] { return f.saved_build_number() == 8u; }, std::chrono::seconds(60));
  EXPECT_EQ(f.saved_build_number(), 8u);
  // Its end is over: a view opened now starts idle, and the project builds again.
  f.view.reopen();
  EXPECT_EQ(f.view.ws().build_phase.peek(), BuildPhase());
  EXPECT_EQ(f.view.ws().state.peek().ios_build_number, 8u);
  // "hold" is still there from the first build; left in place, the second script would end at once
  // and the Running phase might be missed.
  fs::remove(f.view.folder() / "hold");
  build::run_build(f.view.ws(), "build_ios_distribution.sh");
  h.settle();
  EXPECT_EQ(f.view.ws().build_phase.peek(), BuildPhase(BuildPhase::Running, "build_ios_distribution.sh"));
  f.release();
  h.wait_until([&] { return f.view.ws().build_phase.peek().kind != BuildPhase::Running; }, std::chrono::seconds(60));
  // The step from 8 to 9 also shows that the first build gave up its lock. The file is read as
  // soon as the phase leaves Running, so the number has to be saved by then.
  EXPECT_EQ(f.saved_build_number(), 9u);
}

TEST(RunBuild, ABuildOfAnotherProgramRefusesTheStartAndTouchesNothing) {
  HeldIosBuild f;
  const auto& ws = f.view.ws();
  ws.build_log.set({"from the last build"});
  // The lock is taken by this very process in the tool server's name, which is why the refusal is
  // expected to carry the test's own process id.
  auto other = workspace::jobs::build_lock::acquire(f.view.folder(), workspace::jobs::build_lock::kToolServer,
                                                    "build_android_release.sh");
  ASSERT_TRUE(other) << other.error();
  build::run_build(ws, "build_ios_distribution.sh");
  f.view.h().settle();
  const std::string refusal =
      "A build of this project is already running (build_android_release.sh, started by an assistant through "
      "dravenholt mcp, process " +
      std::to_string(::getpid()) + ").";
  EXPECT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Failed, refusal));
  EXPECT_EQ(f.view.h().find(".drawer-error").text(), refusal);
  EXPECT_EQ(ws.build_log.peek().lines(), std::vector<std::string>{"from the last build"});
  // Lets a build that was started by mistake run on to its end, where it would raise the number;
  // otherwise it would wait for "hold" and the last check would prove nothing.
  f.release();
  f.view.h().settle();
  EXPECT_EQ(f.saved_build_number(), 7u) << "no build ran";
}

TEST(RunBuild, AnInAppReleaseReachesTheArtifactsTheChecksAndTheBuildMark) {
  build_fakes::AndroidProject p;
  auto state = harbor_state();
  state.project_slug = "myapp";
  state.android_bundle_id = "com.acme.app";
  // The state has to be on disk before the view opens this folder, because the view is given the
  // folder and not a state.
  project::save_project_state(p.project, state);
  write_file(p.project / ".env", "ANDROID_KEYSTORE_PASSWORD=upload-pass\nANDROID_KEY_ALIAS=upload\n");
  auto settings = settings::Settings::defaults();
  // The upload key is put together from two places: its path from the settings, its password and
  // alias from the `.env` file above.
  settings.android_keystore_path = p.keystore.string();
  // The view brings a home of its own: point the SDK at the fixture's.
  testsupport::ScopedEnv sdk("ANDROID_HOME", p.sdk.string());
  workspace::testing::MountedView view(p.project, settings);
  const auto& ws = view.ws();
  // Makes sure the bundle found later comes from this build and was not already in the fixture.
  ASSERT_FALSE(ws.artifacts.peek().aab);

  build::run_build(ws, "build_android_release.sh");
  view.h().wait_until([&] { return ws.build_phase.peek().kind != BuildPhase::Running; }, std::chrono::seconds(120));
  ASSERT_EQ(ws.build_phase.peek(), BuildPhase(BuildPhase::Done, "build_android_release.sh"))
      << joined(ws.build_log.peek().lines());
  // The checks of the bundle may still be running when the phase turns to Done, so they need a
  // wait of their own.
  view.h().wait_until([&] { return !ws.aab_checks.peek().empty(); }, std::chrono::seconds(60));

  const auto& found = ws.artifacts.peek();
  ASSERT_TRUE(found.aab);
  // The file name begins with the project slug, "myapp", set above.
  EXPECT_EQ(found.aab->path, p.project / "myapp_release.aab");
  const auto& signed_row = ws.aab_checks.peek().front();
  EXPECT_EQ(signed_row.label, "Signed with your upload key");
  EXPECT_TRUE(signed_row.ok) << signed_row.detail;
  EXPECT_EQ(ws.status(workspace::Step::Build), workspace::StepMark::Done);
  EXPECT_EQ(ws.state.peek().android_version_code, 13u);
  // The view's state and the file must agree on 13, raised from 12; the release script was absent,
  // so it counts as the program's.
  EXPECT_EQ(project::load_project_state(p.project).android_version_code, 13u);
  const auto log = ws.build_log.peek().lines();
  EXPECT_EQ(log.front(), "📝 Created build_ios_distribution.sh");
  EXPECT_EQ(log.back(), "✅ Signed AAB: " + (p.project / "myapp_release.aab").string());
}

}  // namespace
