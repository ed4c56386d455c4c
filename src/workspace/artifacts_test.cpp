#include "workspace/artifacts.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include "workspace/dx_workspace_test_support.hpp"
#include "workspace/host_test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path touch(const fs::path& p, fs::file_time_type::duration age) {
  testsupport::write_file(p, "x");
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  return p;
}

}  // namespace

TEST(Ago, RoundsDownToWholeUnits) {
  auto now = fs::file_time_type::clock::now();
  struct Case {
    std::chrono::seconds age;
    const char* expect;
  } cases[] = {{-100s, "just now"}, {59s, "just now"},    {60s, "1 min ago"},     {3599s, "59 min ago"},
               {3600s, "1 h ago"},  {86399s, "23 h ago"}, {86400s, "1 days ago"}, {86400s * 9, "9 days ago"}};
  for (auto c : cases) EXPECT_EQ(workspace::ago(now - c.age), c.expect) << c.age.count();
}

TEST(ScanArtifacts, KeepsTheNewestOfEachKind) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir, elsewhere;
  touch(dir / "old.aab", 100s);
  touch(dir / "older.aab", 200s);
  touch(dir / "sub/deep.ipa", 1s);  // subfolders are not searched
  touch(dir / "UPPER.AAB", 1s);     // extensions are lower case
  touch(dir / "twice.aab.zip", 1s);
  auto newer = touch(dir / "out/new.aab", 10s);
  auto apk = touch(elsewhere / "test.apk", 10s);
  auto found = workspace::artifacts::scan_artifacts(dir.path(), "", " out ");
  ASSERT_TRUE(found.aab);
  EXPECT_EQ(found.aab->path, newer);
  EXPECT_FALSE(found.ipa);
  EXPECT_FALSE(found.apk);
  found = workspace::artifacts::scan_artifacts(dir.path(), "", apk.string());
  EXPECT_EQ(found.aab->path, dir / "old.aab");
  ASSERT_TRUE(found.apk);
  EXPECT_EQ(found.apk->path, apk);
}

TEST(ReadCreds, ReportsVariablesAndKeyFiles) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  testsupport::write_file(home.home() / "keys/AuthKey.p8", "k");
  testsupport::write_file(
      dir / ".env",
      "APP_STORE_CONNECT_API_KEY_KEY_ID=ABC\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey.p8\n"
      "GOOGLE_PLAY_JSON_KEY=~/keys/play.json\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=\n");
  testsupport::ScopedEnv issuer("APP_STORE_CONNECT_API_KEY_ISSUER_ID", "from-env");
  auto creds = workspace::artifacts::read_creds(dir.path());
  using Row = workspace::CredCheck;
  EXPECT_EQ(creds.app_store,
            (std::vector<Row>{{"Key ID", "APP_STORE_CONNECT_API_KEY_KEY_ID is set", true},
                              {"Issuer ID", "APP_STORE_CONNECT_API_KEY_ISSUER_ID is not set", false},
                              {"Private key (.p8)", (home.home() / "keys/AuthKey.p8").string(), true}}));
  EXPECT_EQ(creds.google_play,
            (std::vector<Row>{
                {"Service-account JSON", "File not found: " + (home.home() / "keys/play.json").string(), false}}));
}

TEST(AndroidSigning, ResolvesFromEnvSettingsAndKeychain) {
  workspace::host::test_support::AppleTools mac(true);
  testsupport::IsolatedHome home;
  testsupport::TempDir dir, tools;
  auto path_guard = testsupport::prepend_path(tools.path());
  testsupport::ScopedEnv no_path("ANDROID_KEYSTORE_PATH", std::nullopt),
      no_pw("ANDROID_KEYSTORE_PASSWORD", std::nullopt), no_alias("ANDROID_KEY_ALIAS", std::nullopt);
  using Row = workspace::CredCheck;

  auto none = workspace::artifacts::resolve_android_signing(dir.path(), "  ", "harbor");
  EXPECT_EQ(none.checks(), (std::vector<Row>{{"Upload keystore", "Not set — choose or create one below", false},
                                             {"Keystore password", "Not saved yet", false}}));

  auto store = home.home() / "upload.jks";
  testsupport::write_file(store, "jks");
  // A stand-in for the macOS Keychain tool, answering only for this keystore's account.
  testsupport::write_script(
      tools.path(), "security",
      "[ \"$5\" = \"android-keystore:" + store.string() + "\" ] && printf 'pw\\n\\n' && exit 0\nexit 44");
  auto keychain = workspace::artifacts::resolve_android_signing(dir.path(), " ~/upload.jks ", "harbor");
  EXPECT_EQ(keychain.password, "pw");
  EXPECT_EQ(keychain.alias, "harbor");
  EXPECT_EQ(keychain.checks(), (std::vector<Row>{{"Upload keystore", store.string(), true},
                                                 {"Keystore password", "In the Keychain", true}}));

  testsupport::write_file(
      dir / ".env", "ANDROID_KEYSTORE_PATH=~/missing.jks\nANDROID_KEY_ALIAS=upload\nANDROID_KEYSTORE_PASSWORD=s\n");
  auto env = workspace::artifacts::resolve_android_signing(dir.path(), store.string(), "harbor");
  EXPECT_EQ(env.alias, "upload");
  EXPECT_EQ(env.checks(),
            (std::vector<Row>{{"Upload keystore", "File not found: " + (home.home() / "missing.jks").string(), false},
                              {"Keystore password", "In the project's .env — the Keychain is safer", true}}));
  testsupport::write_file(dir / ".env", "ANDROID_KEYSTORE_PATH=" + store.string() + "\n");
  EXPECT_EQ(workspace::artifacts::resolve_android_signing(dir.path(), "", "a").checks()[0].detail,
            store.string() + " (from .env)");
}

TEST(AndroidSigning, OffMacosThePasswordLivesInTheProjectsEnvAndNoKeychainIsAsked) {
  workspace::host::test_support::AppleTools linux(false);
  testsupport::IsolatedHome home;
  testsupport::TempDir dir, tools;
  auto path_guard = testsupport::prepend_path(tools.path());
  testsupport::ScopedEnv no_pw("ANDROID_KEYSTORE_PASSWORD", std::nullopt);
  testsupport::write_script(tools.path(), "security", "touch \"$(dirname \"$0\")/asked\"\necho pw");
  const auto store = home.home() / "upload.jks";
  testsupport::write_file(store, "jks");

  auto none = workspace::artifacts::resolve_android_signing(dir.path(), store.string(), "harbor");
  EXPECT_EQ(none.password_source, workspace::PasswordSource::Missing);
  EXPECT_FALSE(fs::exists(tools / "asked")) << "no Keychain tool is started";

  testsupport::write_file(dir / ".env", "ANDROID_KEYSTORE_PASSWORD=s\n");
  EXPECT_EQ(workspace::artifacts::resolve_android_signing(dir.path(), store.string(), "harbor").checks(),
            (std::vector<workspace::CredCheck>{{"Upload keystore", store.string(), true},
                                               {"Keystore password", "In the project's .env", true}}));
}

TEST(CargoRoot, IsWhereCargoKeepsTheLockFile) {
  testsupport::TempDir dir;
  using testsupport::write_file;
  // A single crate: its own folder.
  write_file(dir / "single/Cargo.toml", "[package]\nname = \"single\"\n");
  // The dx template's workspace: the app crate's root is two folders up.
  workspace::test_support::DxWorkspace dx(dir / "template");
  // A workspace that only shares dependencies still is one.
  write_file(dir / "shared/Cargo.toml", "[workspace.dependencies]\ndioxus = \"0.7\"\n");
  write_file(dir / "shared/app/Cargo.toml", "[package]\nname = \"app\"\n");
  // A crate naming its workspace, which lies beside it rather than above.
  write_file(dir / "named/crate/Cargo.toml", "[package]\nname = \"c\"\nworkspace = \"../root\" # elsewhere\n");
  // A parent whose Cargo.toml is a plain package, and one where the name is a folder.
  write_file(dir / "plain/Cargo.toml", "[package]\nname = \"outer\"\n");
  write_file(dir / "plain/inner/Cargo.toml", "[package]\nname = \"inner\"\n");
  fs::create_directories(dir / "odd/Cargo.toml");
  write_file(dir / "odd/inner/Cargo.toml", "[package]\nname = \"inner\"\n");
  struct Case {
    fs::path folder, root;
  };
  for (const auto& c : {Case{dir / "single", dir / "single"},
                        {dx.app, dx.root},
                        {dx.root, dx.root},
                        {dx.app / "src", dx.root},
                        {dir / "shared/app", dir / "shared"},
                        {dir / "named/crate", dir / "named/root"},
                        {dir / "plain/inner", dir / "plain/inner"},
                        {dir / "odd/inner", dir / "odd/inner"},
                        {dir / "missing", dir / "missing"}})
    EXPECT_EQ(workspace::artifacts::cargo_root(c.folder), c.root) << c.folder;
  EXPECT_EQ(workspace::artifacts::cargo_root(dx.app.string() + "/"), dx.root) << "a trailing slash";
  EXPECT_EQ(workspace::artifacts::dx_output(dx.app), dx.root / "target/dx");
}

TEST(KeyAlias, PrefersTheAliasElseTheLowerCasedSlug) {
  project::ProjectState s;
  s.project_slug = " Harbor ";
  EXPECT_EQ(workspace::key_alias(s), "harbor");
  s.android_key_alias = " upload ";
  EXPECT_EQ(workspace::key_alias(s), "upload");
}

TEST(Artifact, SummaryNamesTheFileItsSizeAndAge) {
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    workspace::Artifact a;
    const char* file_name;
    const char* summary;
  };
  for (const auto& c : {
           Case{{"/out/app-release.aab", now - 300s, 12'897'484},
                "app-release.aab",
                "app-release.aab · 12.3 MB · 5 min ago"},
           {{"/out/Tide.ipa", now, 0}, "Tide.ipa", "Tide.ipa · 0.0 MB · just now"},
           {{"/out/big.apk", now - 7200s, 1'048'576 * 3 / 2}, "big.apk", "big.apk · 1.5 MB · 2 h ago"},
           {{"/out/\xFF.aab", now, 52'429}, "\uFFFD.aab", "\uFFFD.aab · 0.1 MB · just now"},
           {{"/", now, 0}, "", " · 0.0 MB · just now"},
       }) {
    EXPECT_EQ(c.a.file_name(), c.file_name);
    EXPECT_EQ(c.a.summary(), c.summary);
  }
}
