/*
 * Drives real installations from download to swap, using curl against a local TLS server and shell
 * scripts in place of the macOS tools. The fixture builds a running bundle and an image folder in
 * a temporary tree, puts the fake tools first in PATH and points TMPDIR at a folder of its own, so
 * anything install leaves there is visible. The fakes append to a log, which gives evidence of the
 * steps and, through the final `open`, the signal that the detached script is done. Other tests
 * check the address, record and command helpers and run the swap script directly.
 */
#include "desktop_kit/self_update.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "crypto/crypto.hpp"
#include "desktop_kit/test_support.hpp"
#include "dravenholt/version.hpp"
#include "net/fake_server.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

extern char** environ;

namespace desktop_kit::self_update {
namespace {

using namespace std::chrono_literals;
using net::testing::FakeServer;
using net::testing::Reply;
using update_check::UpdateInfo;

// Stand-ins for the macOS tools. A bundle's signing team is the text of its
// Contents/team file; a bundle with Contents/broken fails verification. The disk
// image "attaches" by copying the folder named in FAKE_IMAGE to the mount point.
void write_fake_tools(const fs::path& bin, const fs::path& log) {
  // Spliced in after an echo, so each tool logs its call. The path sits in single quotes and must
  // not contain one itself.
  const std::string record = " >> '" + log.string() + "'";
  // The arguments are read by position: the path is $3 in `-d --verbose=2 PATH` and $4 in
  // `--verify --deep --strict PATH`. The -d branch exits before the logging, so only verifications
  // show up in the log.
  testsupport::write_script(bin, "codesign", R"sh(
if [ "$1" = "-d" ]; then
  echo "Executable=$3/Contents/MacOS/x" >&2
  if [ -f "$3/Contents/team" ]; then echo "TeamIdentifier=$(cat "$3/Contents/team")" >&2
  else echo "TeamIdentifier=not set" >&2; fi
  exit 0
fi
echo "codesign $*")sh" + record + R"sh(
if [ -f "$4/Contents/broken" ]; then echo "$4: invalid signature (code or signature have been modified)" >&2; exit 1; fi)sh");
  // $7 is the mount point in install's attach command, after attach, four flags and -mountpoint.
  // Adding or moving a flag there breaks this script.
  testsupport::write_script(bin, "hdiutil", R"sh(echo "hdiutil $1")sh" + record + R"sh(
if [ "$1" = attach ]; then
  if [ -n "$FAKE_ATTACH_FAILS" ]; then echo "hdiutil: attach failed - image not recognized" >&2; exit 1; fi
  cp -R "$FAKE_IMAGE"/. "$7"
fi)sh");
  testsupport::write_script(bin, "ditto", R"sh(echo "ditto")sh" + record + R"sh(
[ -n "$FAKE_DITTO_FAILS" ] && { echo "ditto: $(basename "$2"): Permission denied" >&2; exit 1; }
cp -R "$1" "$2")sh");
  // Logs the opened path; wait_opened watches for this entry.
  testsupport::write_script(bin, "open", R"sh(echo "open $*")sh" + record);
}

// A bundle App.app/Contents/MacOS/App in `folder`, with a version file and a team.
fs::path make_bundle(const fs::path& folder, const std::string& name, const std::string& version,
                     const std::string& team) {
  const fs::path bundle = folder / (name + ".app");
  testsupport::write_file(bundle / "Contents/MacOS" / name, "binary " + version);
  testsupport::write_file(bundle / "Contents/version", version);
  // With an empty team no file is written, and the fake codesign then reports "not set", as for an
  // unsigned bundle.
  if (!team.empty()) testsupport::write_file(bundle / "Contents/team", team);
  return bundle;
}

// A self-signed certificate for 127.0.0.1, made with the real openssl.
struct Certificate {
  // The address is listed as a subject alternative name because curl checks the host against it,
  // and -nodes leaves the key without a passphrase so the server can load it unattended. `dir` is
  // declared below but is constructed before this body runs.
  Certificate() {
    proc::Command make{.program = "openssl",
                       .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days",
                                "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}};
    auto out = proc::run(make);
    if (!out || out->exit_code != 0) throw std::runtime_error("openssl could not make a certificate");
  }
  testsupport::TempDir dir;
  FakeServer::Tls tls() const { return {(dir / "cert.pem").string(), (dir / "key.pem").string()}; }
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::use_identity();
    write_fake_tools(root_ / "bin", tool_log());
    running_ = make_bundle(root_ / "Applications", "Dravenholt", DRV_VERSION, "TEAM1");
    // Without this, target would look at the test program itself, which isn't inside a bundle.
    testing::set_executable(running_ / "Contents/MacOS/Dravenholt");
    new_app_ = make_bundle(root_ / "image", "Dravenholt", next_, "TEAM1");
    server_.on("GET", "/Dravenholt.dmg", Reply{.body = kImage, .content_type = "application/octet-stream"});
  }
  void TearDown() override {
    // The overrides are global to the process and would otherwise carry over into the next test.
    testing::set_executable(std::nullopt);
    testing::set_waited_pid(std::nullopt);
  }

  UpdateInfo info(std::string path = "/Dravenholt.dmg?src=updater") const {
    // The default address has a query, so each install through it also shows that the query stays
    // out of the file name. The digest belongs to kImage, the body the server sends.
    return UpdateInfo{next_, "v" + next_, server_.url(path), crypto::sha256_hex(kImage)};
  }
  fs::path tool_log() const { return root_ / "tools.log"; }
  // Waits for the swap script's last step, the fake `open`.
  void wait_opened() const {
    // Gives up after 500 rounds of 10 ms, about five seconds, without failing by itself; the
    // expectations after it then report what is missing.
    for (int i = 0; i < 500 && testsupport::read_file(tool_log()).find("open ") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
  }
  // The update folders that `install` left in the temporary folder.
  std::vector<fs::path> leftovers() const {
    // `temp_` holds nothing but what the code under test puts into TMPDIR, so an empty list means
    // its folder was removed.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp_.path())) out.push_back(e.path());
    return out;
  }
  // Lists hidden entries too, so a staged copy or a bundle moved aside would show up.
  std::vector<fs::path> beside_running() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(running_.parent_path())) out.push_back(e.path().filename());
    return out;
  }

  static constexpr const char* kImage = "a disk image";
  // The update's version: newer than the running one, whatever version the build gives.
  const std::string next_ = test_support::newer_version();
  Certificate certificate_;  // made before TMPDIR points at the folder the tests watch
  testsupport::IsolatedHome home_;
  testsupport::TempDir root_;
  testsupport::TempDir temp_;
  // Members are constructed in order and destroyed in reverse, so each variable is set after the
  // folder it names exists and restored before that folder goes.
  testsupport::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  testsupport::ScopedEnv path_ = testsupport::prepend_path(root_ / "bin");
  testsupport::ScopedEnv image_{"FAKE_IMAGE", (root_ / "image").string()};
  // Keeps curl from sending requests for the local server through a proxy set in the environment.
  testsupport::ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};
  testsupport::ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1"};
  // Makes curl accept the self-signed certificate, so the download runs with its normal https
  // checks on.
  testsupport::ScopedEnv ca_{"CURL_CA_BUNDLE", (certificate_.dir / "cert.pem").string()};
  FakeServer server_{certificate_.tls()};
  fs::path running_, new_app_;
};

TEST(SelfUpdateFileName, TakesTheLastPathPieceOrUpdate) {
  struct Case {
    const char* url;
    const char* name;
  };
  // "C:evil" falls to the colon rule and the escaped "a\\b", a single backslash, to the other
  // forbidden character. The last case has no slash, so the whole text is the name.
  for (auto c : {Case{"https://d/x/App.dmg?src=updater", "App.dmg"},
                 {"https://d/x/App.dmg#top", "App.dmg"},
                 {"https://d/x/", "update"},
                 {"https://d/x/.hidden", "update"},
                 {"https://d/C:evil", "update"},
                 {"https://d/a\\b", "update"},
                 {"App.dmg", "App.dmg"}})
    EXPECT_EQ(file_name(c.url), c.name) << c.url;
}

TEST_F(SelfUpdate, InstallableOnlyForASignedBundleOfThisUserAndAnHttpsImage) {
  // target looks only at the address's text, so the host "d" is never contacted. The upper-case
  // ending must pass; a name ending in a bare dot has no extension and must not.
  EXPECT_EQ(target("https://d/Dravenholt.DMG"), running_);
  EXPECT_FALSE(target("https://d/Dravenholt.zip"));
  EXPECT_FALSE(target("https://d/Dravenholt."));
  EXPECT_TRUE(installable(info()));

  UpdateInfo page = info();
  page.sha256.clear();
  EXPECT_FALSE(installable(page));
  UpdateInfo plain = info();
  plain.url = "http://127.0.0.1/Dravenholt.dmg";
  EXPECT_FALSE(installable(plain));
  UpdateInfo zip = info("/Dravenholt.zip");
  EXPECT_FALSE(installable(zip));
  // Refused by target before any folder is made, which the leftovers check at the end relies on.
  EXPECT_EQ(install(zip, [](Stage) {}).error(), "this copy can't update itself");

  // Not inside a bundle's Contents/MacOS: this program on Linux.
  testing::set_executable(root_ / "bin" / "codesign");
  EXPECT_FALSE(target("https://d/Dravenholt.dmg"));
  testing::set_executable(running_ / "Contents/MacOS/Dravenholt");

  // Without write permission the probe file can't be created. The permissions are put back because
  // later steps and the removal of the tree need them.
  if (::geteuid() != 0) {  // root may write anywhere
    fs::permissions(running_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(installable(info()));
    fs::permissions(running_.parent_path(), fs::perms::owner_all);
  }
  // An unsigned running copy has nothing to hold the download's signature to.
  fs::remove(running_ / "Contents/team");
  EXPECT_FALSE(installable(info()));
  EXPECT_EQ(install(info(), [](Stage) {}).error(), "this copy can't update itself");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SelfUpdate, TeamOfReadsTheTeamLineOfCodesign) {
  struct Case {
    const char* output;
    std::optional<std::string> team;
  };
  // The first matching line wins over LATER and loses its blanks, while an indented line doesn't
  // match at all. The script exits with 1 in each case, showing that the status plays no part.
  for (const auto& c : {Case{"Identifier=x\nTeamIdentifier=  AB12CD  \nTeamIdentifier=LATER", "AB12CD"},
                        {"TeamIdentifier=not set", std::nullopt},
                        {"TeamIdentifier=", std::nullopt},
                        {"Identifier=x\nTeam=AB", std::nullopt},
                        {" TeamIdentifier=AB", std::nullopt}}) {
    testsupport::write_script(root_ / "bin", "codesign", std::string("printf '%s\\n' '") + c.output + "' >&2; exit 1");
    EXPECT_EQ(team_of(running_), c.team) << c.output;
  }
  // With no codesign to be found the command can't start, which must look the same as having no
  // team.
  testsupport::ScopedEnv no_tools("PATH", "/nonexistent");
  EXPECT_FALSE(team_of(running_));
}

TEST(SelfUpdateRun, GivesNothingOnSuccessElseTheBestReason) {
  // Text on standard output is no error; only the status decides whether there is one, and
  // standard error then supplies the reason before the status number does.
  EXPECT_EQ(run({"sh", "-c", "echo out; exit 0"}), std::nullopt);
  EXPECT_EQ(run({"sh", "-c", "echo '  curl: broke  ' >&2; exit 2"}), "curl: broke");
  EXPECT_EQ(run({"sh", "-c", "exit 3"}), "exit status: 3");
  EXPECT_EQ(run({"/nonexistent/tool"}), "No such file or directory");
  testsupport::TempDir dir;
  testsupport::write_file(dir / "f", "abc");
  // The well-known SHA-256 test value for "abc".
  EXPECT_EQ(sha256(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(sha256(dir / "missing"));
}

TEST_F(SelfUpdate, LastFailureReadsAndDeletesTheRecord) {
  const auto record = home_.config() / "quellory/updates/dravenholt.txt";
  // Asserted because the cases below write to this path; were it different, last_failure would
  // never see them.
  ASSERT_EQ(record_file(), record);
  struct Case {
    std::string content;
    std::optional<std::string> reason;
  };
  // The second case puts blank lines and spaces around both entries, so the reason must be found
  // as the second filled line, not the second line. In the last three cases nothing newer is
  // recorded, so there is no reason to give, but the file must still go.
  for (const auto& c :
       {Case{next_ + "\n", "the update didn't finish after the app quit"},
        {"\n  " + next_ + "  \n\n the new version couldn't take the old one's place \n",
         "the new version couldn't take the old one's place"},
        {DRV_VERSION "\nthe new version couldn't take the old one's place\n", std::nullopt},  // it took effect
        {"0.1.2\n", std::nullopt},
        {"", std::nullopt}}) {
    testsupport::write_file(record, c.content);
    EXPECT_EQ(last_failure(), c.reason) << c.content;
    EXPECT_FALSE(fs::exists(record));
  }
  EXPECT_FALSE(last_failure());
}

TEST_F(SelfUpdate, InstallsAfterTheProgramEndsAndOpensTheNewVersion) {
  // The program the script waits for: a child we end ourselves.
  pid_t dummy = 0;
  // posix_spawnp takes pointers to mutable characters, so the arguments are arrays rather than
  // literals.
  char sleep_arg[] = "sleep", seconds[] = "30";
  char* argv[] = {sleep_arg, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&dummy, "sleep", nullptr, nullptr, argv, environ), 0);
  testing::set_waited_pid(dummy);

  std::vector<Stage> stages;
  auto done = install(info(), [&](Stage s) { stages.push_back(s); });
  ASSERT_TRUE(done) << done.error();
  // How many download reports arrive depends on how long curl takes, so only the first and the
  // last two stages are fixed.
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), Stage::downloading(0));
  EXPECT_EQ(stages[stages.size() - 2], Stage::checking());
  EXPECT_EQ(stages.back(), Stage::installing());
  // At this point the record holds the version alone; the script adds to it only when the swap
  // fails.
  EXPECT_EQ(testsupport::read_file(home_.config() / "quellory/updates/dravenholt.txt"), next_ + "\n");
  EXPECT_TRUE(fs::exists(running_.parent_path() / ".Dravenholt.app.update/Contents/version"));

  // Nothing moves while the program runs.
  std::this_thread::sleep_for(600ms);
  // 600 ms covers about three of the script's 0.2-second polls. The child is then killed and also
  // reaped, because `kill -0` still succeeds on a zombie and the script would keep waiting.
  EXPECT_EQ(testsupport::read_file(running_ / "Contents/version"), DRV_VERSION);
  ::kill(dummy, SIGKILL);
  ::waitpid(dummy, nullptr, 0);

  wait_opened();
  // The newline pins the end of the path, so a longer name wouldn't match. By the time this entry
  // appears the script has done its removals, which makes the checks below free of races.
  EXPECT_NE(testsupport::read_file(tool_log()).find("open " + running_.string() + "\n"), std::string::npos);
  EXPECT_EQ(testsupport::read_file(running_ / "Contents/version"), next_);
  EXPECT_EQ(beside_running(), std::vector<fs::path>{"Dravenholt.app"});
  EXPECT_TRUE(leftovers().empty());  // the script removed the download folder
  const auto log = testsupport::read_file(tool_log());
  EXPECT_NE(log.find("codesign --verify --deep --strict"), std::string::npos);
  EXPECT_NE(log.find("hdiutil detach"), std::string::npos);
}

TEST_F(SelfUpdate, ANewBundleNameReplacesTheOldBundle) {
  // stage_copy takes the first app it meets, so the image must hold only the renamed one.
  fs::remove_all(new_app_);
  make_bundle(root_ / "image", "Dravenholt Next", next_, "TEAM1");
  testing::set_waited_pid(999999);  // no such process: the script goes on at once
  ASSERT_TRUE(install(info(), [](Stage) {}));
  wait_opened();
  // The new name is free, so the script has nothing to move aside; the old bundle goes because its
  // path differs from the new one.
  EXPECT_EQ(beside_running(), std::vector<fs::path>{"Dravenholt Next.app"});
  EXPECT_NE(testsupport::read_file(tool_log()).find("open " + (root_ / "Applications/Dravenholt Next.app").string()),
            std::string::npos);
}

TEST_F(SelfUpdate, EachFailureIsReportedAndLeavesNothingBehind) {
  server_.on("GET", "/missing.dmg", Reply{.status = 404, .body = "gone"});
  // `arrange` spoils one thing in an otherwise good setup, and `error` is the full text, so a case
  // that fails at an earlier step is noticed.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"not found", [] {}, "/missing.dmg", "the download failed ((22) The requested URL returned error: 404)"},
      {"another digest", [] {}, "/Dravenholt.dmg?digest=wrong", "the download doesn't match the published digest"},
      {"image refused", [] { ::setenv("FAKE_ATTACH_FAILS", "1", 1); }, "/Dravenholt.dmg",
       "couldn't open the disk image (hdiutil: attach failed - image not recognized)"},
      {"only a link to an app",
       [&] {
         // The link leads to a complete, properly signed bundle, so being a link is the only
         // ground for refusing it.
         fs::rename(new_app_, root_ / "elsewhere.app");
         fs::create_directory_symlink(root_ / "elsewhere.app", new_app_);
       },
       "/Dravenholt.dmg", "the disk image holds no app"},
      {"copy refused", [] { ::setenv("FAKE_DITTO_FAILS", "1", 1); }, "/Dravenholt.dmg",
       "couldn't copy the new version (ditto: .Dravenholt.app.update: Permission denied)"},
      {"broken signature", [&] { testsupport::write_file(new_app_ / "Contents/broken", ""); }, "/Dravenholt.dmg",
       "the new version's signature doesn't hold"},
      {"another team", [&] { testsupport::write_file(new_app_ / "Contents/team", "TEAM2"); }, "/Dravenholt.dmg",
       "the new version is signed by someone else"},
      {"an unsigned download", [&] { fs::remove(new_app_ / "Contents/team"); }, "/Dravenholt.dmg",
       "the new version is signed by someone else"},
  };
  for (const auto& c : cases) {
    ::unsetenv("FAKE_ATTACH_FAILS");
    ::unsetenv("FAKE_DITTO_FAILS");
    // Rebuilds the image for each case, so one case's damage can't cause the next one's error.
    fs::remove_all(root_ / "image");
    fs::remove_all(root_ / "elsewhere.app");
    make_bundle(root_ / "image", "Dravenholt", next_, "TEAM1");
    c.arrange();
    UpdateInfo update = info(c.path);
    // The query only marks the case; the image served is the usual one, and the expected digest is
    // what differs.
    if (c.path.find("digest=wrong") != std::string::npos) update.sha256 = crypto::sha256_hex("something else");
    auto result = install(update, [](Stage) {});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(leftovers(), std::vector<fs::path>{}) << c.name;
    EXPECT_EQ(beside_running(), std::vector<fs::path>{"Dravenholt.app"}) << c.name;
    // Not even the folder may exist, since these failures come before write_record runs.
    EXPECT_FALSE(fs::exists(home_.config() / "quellory/updates")) << c.name;
  }
  ::unsetenv("FAKE_ATTACH_FAILS");
  ::unsetenv("FAKE_DITTO_FAILS");
  // The last case deleted the team file, so it is written again for the install that should
  // succeed.
  make_bundle(root_ / "image", "Dravenholt", next_, "TEAM1");
  // A digest published in upper case with blanks around it matches.
  UpdateInfo upper = info();
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (auto& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.sha256 = "  " + upper.sha256 + "\n";
  testing::set_waited_pid(999999);
  auto done = install(upper, [](Stage) {});
  EXPECT_TRUE(done) << done.error();
  // The script outlives install; waiting keeps it from running on while the fixture removes its
  // folders and fake tools.
  wait_opened();
}

TEST(SwapScript, PutsTheOldBundleBackWhenTheMoveFailsAndSaysSo) {
  testsupport::TempDir dir;
  const fs::path dest = dir / "Apps/Dravenholt.app";
  testsupport::write_file(dest / "Contents/version", "old");
  testsupport::write_file(dir / "download/file", "x");
  const fs::path record = dir / "record.txt";
  // Stands for what install wrote earlier; the script must append its reason below and keep this
  // version line.
  testsupport::write_file(record, "0.1.69\n");
  testsupport::write_script(dir / "bin", "open", "echo \"$1\" > '" + (dir / "opened").string() + "'");
  auto path = testsupport::prepend_path(dir / "bin");
  // The staged path doesn't exist, so the old bundle is moved aside, the second mv fails and the
  // bundle must come back. The old and new paths are the same here, as in an update that keeps its
  // name.
  proc::Command sh{.program = "/bin/sh",
                   .args = {"-c", std::string(swap_script()), "sh", "999999", (dir / "Apps/.missing.update").string(),
                            dest.string(), dest.string(), (dir / "download").string(), record.string()}};
  // Runs the script to its end, so no waiting is needed before the checks.
  auto out = proc::run(sh);
  ASSERT_TRUE(out);
  EXPECT_EQ(testsupport::read_file(dest / "Contents/version"), "old");
  EXPECT_EQ(testsupport::read_file(record), "0.1.69\nthe new version couldn't take the old one's place\n");
  EXPECT_FALSE(fs::exists(dir / "download"));
  EXPECT_EQ(testsupport::read_file(dir / "opened"), dest.string() + "\n");
  // One entry means the bundle is back under its own name with no ".replaced-" copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Apps"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace desktop_kit::self_update
