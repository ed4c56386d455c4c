/*
 * Runs the bundle and IPA checks on real archives and compares the rows they return, texts
 * included. The bundle half signs with the machine's own keytool and jarsigner, once for the tests
 * that share the result. The IPA half puts scripts in place of plutil and codesign at the front of
 * PATH, and points TMPDIR at a folder of its own to see that nothing stays there. Rows are
 * compared by position, so their order is part of what is tested: the signature comes first for a
 * bundle, the profile last for an IPA.
 */
#include "workspace/verify_packages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_fakes_test_support.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"
#include "workspace/java.hpp"
#include "workspace/verify_packages_test_support.hpp"

namespace fs = std::filesystem;
using build_fakes::run;
using testsupport::write_file;
using workspace::CredCheck;
using workspace::verify::verify_aab;
using workspace::verify::verify_ipa;

namespace {

// Two upload keys and bundles built from one tiny archive: unsigned, signed with
// key "a", and signed with key "b". Made once; keytool and jarsigner are slow to start.
struct Bundles {
  // Declared first, because the paths below are built from it.
  testsupport::TempDir dir;
  fs::path unsigned_aab = dir / "unsigned.aab", signed_a = dir / "a.aab", signed_b = dir / "b.aab";
  std::string fingerprint_a;

  // Fills the folder in order: the archive, then a keystore and a signed copy for each key, then
  // key "a"'s fingerprint. A failed tool is reported with its output, but the constructor goes on,
  // so later failures may only follow from the first.
  Bundles() {
    write_file(dir / "content/base/manifest/AndroidManifest.xml", bundle_testing::manifest_proto({}));
    // Zipped from inside "content", so entries start at "base/" and the keystores written beside
    // that folder stay out.
    run("zip", {"-q", "-r", unsigned_aab.string(), "."}, dir / "content");
    for (const char* key : {"a", "b"}) {
      const fs::path store = dir / (std::string(key) + ".jks");
      // The `:env` forms make keytool take the password from the variable named, here KSP, and so
      // ask no questions.
      auto gen =
          run("keytool",
              {"-genkeypair", "-keystore", store.string(), "-alias", "upload", "-storepass:env", "KSP", "-keypass:env",
               "KSP", "-dname", std::string("CN=Key ") + key, "-keyalg", "RSA", "-keysize", "2048", "-validity", "30"},
              {}, {{"KSP", "secret-pass"}});
      EXPECT_EQ(gen.exit_code, 0) << gen.err;
      const fs::path out = dir / (std::string(key) + ".aab");
      // jarsigner signs the file it is given in place, so each key gets its own copy and the
      // unsigned archive stays unsigned.
      fs::copy_file(unsigned_aab, out);
      auto sign = run("jarsigner", {"-keystore", store.string(), "-storepass:env", "KSP", out.string(), "upload"}, {},
                      {{"KSP", "secret-pass"}});
      EXPECT_EQ(sign.exit_code, 0) << sign.out << sign.err;
    }
    auto list = run("keytool",
                    {"-list", "-v", "-keystore", (dir / "a.jks").string(), "-alias", "upload", "-storepass:env", "KSP"},
                    {}, {{"KSP", "secret-pass"}});
    // The fingerprint follows the seven characters of "SHA256:" on its line.
    for (auto line : text::lines(list.out))
      if (auto t = text::trim(line); t.starts_with("SHA256:")) fingerprint_a = std::string(text::trim(t.substr(7)));
    // 32 bytes as two hex digits each, with 31 colons between them: 64 + 31 = 95.
    EXPECT_EQ(fingerprint_a.size(), 95u) << list.out;
  }

  // Built by the first test that asks and then shared, so it is handed out as const.
  static const Bundles& get() {
    static Bundles b;
    return b;
  }
};

TEST(VerifyAab, SignatureRows) {
  const auto& b = Bundles::get();
  testsupport::TempDir project;
  // The rows show the first 8 of the 32 bytes: 16 digits and 7 colons make 23 characters.
  const std::string short_a = b.fingerprint_a.substr(0, 23) + "…";

  auto unsigned_rows = verify_aab(b.unsigned_aab, "com.acme.app", std::nullopt);
  EXPECT_EQ(unsigned_rows.front(), (CredCheck{"Signed", "Not signed — Play rejects unsigned bundles", false}));

  // Without a fingerprint to compare, being signed is enough to pass; the row only says how to get
  // the comparison.
  EXPECT_EQ(
      verify_aab(b.signed_a, "com.acme.app", std::nullopt).front(),
      (CredCheck{"Signed", "SHA-256 " + short_a + " (save the keystore password to compare it with your upload key)",
                 true}));
  // The user's keystore may give the fingerprint in lower case: still the same key.
  const std::string lower = text::ascii_lower(b.fingerprint_a);
  EXPECT_EQ(verify_aab(b.signed_a, "com.acme.app", lower).front(),
            (CredCheck{"Signed with your upload key", "SHA-256 " + short_a, true}));

  // The bundle carries key "b"'s signature while key "a" is expected. Only the two ends of the
  // text are compared, since key "b"'s fingerprint is not kept.
  auto other = verify_aab(b.signed_b, "com.acme.app", b.fingerprint_a).front();
  EXPECT_EQ(other.label, "Signed with your upload key");
  EXPECT_FALSE(other.ok);
  EXPECT_TRUE(other.detail.starts_with("Signed by a different key (SHA-256 ")) << other.detail;
  EXPECT_TRUE(other.detail.ends_with("…) — Play will reject it")) << other.detail;

  // Not an archive at all: simply unsigned.
  write_file(project / "junk.aab", "junk");
  EXPECT_FALSE(verify_aab(project / "junk.aab", "x", std::nullopt).front().ok);
}

TEST(VerifyAab, ReadsTheSignatureWithTheSelectedJavasKeytool) {
  // Must come before PATH is replaced below: if this test runs first, this call starts zip,
  // keytool and jarsigner.
  const auto& b = Bundles::get();
  auto which = run("sh", {"-c", "command -v keytool"});
  // Links are resolved first, since the keytool on the search path may be a link into the JDK; two
  // levels above the real file is the JDK's home.
  const fs::path jdk = fs::canonical(std::string(text::trim(which.out))).parent_path().parent_path();
  testsupport::TempDir broken;
  // A Java home that looks usable by its version, printed on standard error as the real `java
  // -version` does, but whose keytool fails.
  testsupport::write_script(broken / "bin", "java", "echo 'openjdk version \"17.0.9\" 2023-10-17' >&2");
  testsupport::write_script(broken / "bin", "keytool", "exit 1");

  // A desktop start gives a short search path without the JDK; the selected Java still has its keytool.
  testsupport::ScopedEnv no_tools("PATH", "/nonexistent");
  workspace::java::set_preferred(jdk.string());
  EXPECT_TRUE(verify_aab(b.signed_a, "x", std::nullopt).front().ok);
  workspace::java::set_preferred(broken.path().string());
  // A keytool that fails gives the same row as an unsigned bundle, which also shows that the
  // selected Java's keytool was the one run.
  EXPECT_EQ(verify_aab(b.signed_a, "x", std::nullopt).front().detail, "Not signed — Play rejects unsigned bundles");
  // The choice belongs to the process, not to this test, so it is cleared for the tests that
  // follow.
  workspace::java::set_preferred("");
}

// The rows describe the bundle on disk, from its own manifest: never a build
// folder, which may hold another build's settings.
TEST(VerifyAab, ManifestRows) {
  testsupport::TempDir dir, tools;
  // The search path will hold these two links and nothing else; both tools must be in /usr/bin.
  for (const char* tool : {"zip", "unzip"}) fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
  testsupport::ScopedEnv no_keytool("PATH", tools.path().string());  // keytool is not needed for these rows
  using Rows = std::vector<CredCheck>;
  using bundle_testing::Manifest;
  // Builds a bundle from `manifest` and returns its rows without the first, the signature row,
  // which cannot pass here.
  auto rows_of = [&](const Manifest& manifest, const std::string& expected) {
    const fs::path aab = dir / "app.aab";
    // zip adds to an archive that already exists, so the last case's bundle goes first.
    fs::remove(aab);
    bundle_testing::write_aab(aab, bundle_testing::manifest_proto(manifest));
    auto rows = verify_aab(aab, expected, std::nullopt);
    return Rows(rows.begin() + 1, rows.end());
  };
  // A build folder left by another build (an APK built later) does not count.
  write_file(dir / "target/dx/myapp/release/android/app/app/build.gradle.kts",
             "applicationId = \"com.other\"\nversionCode = 99\nversionName = \"9.9\"\ntargetSdk = 20\n");

  struct Case {
    const char* name;
    Manifest manifest;
    const char* expected_package;
    Rows rows;
  };
  // An empty `{}` is the default manifest. The API cases stand on both sides of the limit: 35
  // fails, 36 and 40 pass, and a missing one counts as 0. A missing versionCode fails the version
  // row even though the name is there.
  const Case cases[] = {
      {"compiled values",
       {},
       "com.acme.app",
       {{"Package", "com.acme.app", true}, {"Target API", "API 36", true}, {"Version", "1.4.2 (7)", true}}},
      {"values kept as written",
       {.target_sdk = "40", .raw = true},
       "com.acme.app",
       {{"Package", "com.acme.app", true}, {"Target API", "API 40", true}, {"Version", "1.4.2 (7)", true}}},
      {"another package, an old API, no versionCode",
       {.package = "com.example.Myapp", .version_code = "", .version_name = "1.0", .target_sdk = "35"},
       "com.acme.app",
       {{"Package", "Built as com.example.Myapp, but the app is com.acme.app", false},
        {"Target API", "API 35 — Google Play requires 36 for updates", false},
        {"Version", "1.0 ()", false}}},
      {"no target API",
       {.target_sdk = ""},
       "com.acme.app",
       {{"Package", "com.acme.app", true},
        {"Target API", "API 0 — Google Play requires 36 for updates", false},
        {"Version", "1.4.2 (7)", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(c.manifest, c.expected_package), c.rows) << c.name;
  // An empty package fails even when the expected one is empty too, so two missing values never
  // pass as a match.
  EXPECT_EQ(rows_of({.package = ""}, "")[0], (CredCheck{"Package", "", false}));

  // A bundle whose manifest cannot be read (here a text file, not aapt2's form).
  const fs::path text_manifest = dir / "text.aab";
  bundle_testing::write_aab(text_manifest, "<manifest package=\"com.acme.app\"/>");
  for (const fs::path& aab : {text_manifest, dir / "none.aab"}) {
    auto rows = verify_aab(aab, "com.acme.app", std::nullopt);
    // Stops the test here if the count is off, as `rows[1]` would then read past the end. One row
    // takes the place of the package, API and version rows.
    ASSERT_EQ(rows.size(), 2u) << aab;
    EXPECT_EQ(rows[1], (CredCheck{"Bundle manifest",
                                  "Could not read the bundle's manifest — rebuild to check package, version and "
                                  "target API",
                                  false}))
        << aab;
  }
}

// --- IPA ---------------------------------------------------------------------------

std::string profile_text(const std::string& name, const std::string& app_id, const std::string& expires,
                         bool development = false) {
  // The plist sits between other bytes, as in a real profile, where it is wrapped in a signed
  // container; the reader has to find it. `app_id` follows the team prefix, so "*" gives
  // "TEAM1.*". `development` sets get-task-allow, which the rows show as "Development" instead of
  // "App Store". `expires` is a plain date such as "2099-01-01", as the time is added here.
  return "binary-prefix<?xml version=\"1.0\"?><plist><dict>"
         "<key>Name</key><string>" +
         name + "</string><key>TeamIdentifier</key><array><string>TEAM1</string></array>" +
         "<key>Entitlements</key><dict><key>application-identifier</key><string>TEAM1." + app_id +
         "</string><key>get-task-allow</key>" + (development ? "<true/>" : "<false/>") +
         "</dict><key>ExpirationDate</key><date>" + expires + "T10:00:00Z</date></dict></plist>binary-suffix";
}

// The setting for one IPA test: scripted tools first on PATH and a private TMPDIR, both in force
// while the object lives, so a test makes it before it calls `verify_ipa`. Member order matters:
// each folder is declared before the variable that points to it.
struct IpaTools {
  testsupport::TempDir dir;
  testsupport::TempDir tmp;
  testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  testsupport::ScopedEnv path = testsupport::prepend_path(dir / "bin");

  // Both scripts exit with 9 on arguments they do not expect, so a change in how the tools are
  // called shows up as failing rows. codesign succeeds even without an authority.txt, so an
  // unsigned app is one for which no authority is printed.
  IpaTools() {
    // plutil: the test's Info.plist is already JSON, so "converting" is printing it.
    testsupport::write_script(dir / "bin", "plutil",
                              "[ \"$1 $2 $3 $4\" = '-convert json -o -' ] || exit 9\ncat \"$5\"");
    // codesign: prints the authority lines kept beside the app, on standard error as the real one does.
    testsupport::write_script(dir / "bin", "codesign",
                              "[ \"$1\" = -dvv ] || exit 9\n"
                              "echo \"Executable=$2/App\" >&2\n"
                              "[ -f \"$2/authority.txt\" ] && cat \"$2/authority.txt\" >&2\nexit 0");
  }

  // An IPA holding Payload/App.app with the given files.
  fs::path ipa(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // Each name has its own source folder; using a name twice in one test would mix the files of
    // both.
    const fs::path root = dir / ("src-" + name);
    for (const auto& [file, content] : files) write_file(root / "Payload/App.app" / file, content);
    const fs::path out = dir / (name + ".ipa");
    // Zipped from the source folder, so that entries start at "Payload/".
    run("zip", {"-q", "-r", out.string(), "Payload"}, root);
    return out;
  }

  // True when the checks removed whatever they put in TMPDIR. The test's own files are in `dir`
  // and do not count.
  bool left_nothing_behind() const { return fs::is_empty(tmp.path()); }
};

TEST(VerifyIpa, AllRowsPassForAnAppStoreBuild) {
  IpaTools t;
  auto ipa = t.ipa("good", {{"Info.plist", R"({"CFBundleIdentifier": "com.acme.app",
                               "CFBundleShortVersionString": "1.2.0", "CFBundleVersion": "7"})"},
                            {"authority.txt", "Authority=Apple Distribution: Acme (TEAM1)\nAuthority=Apple WWDR\n"},
                            {"embedded.mobileprovision", profile_text("Acme Store", "com.acme.app", "2099-01-01")}});
  // Of the two authority lines the first is shown, the one that names the signing certificate.
  EXPECT_EQ(verify_ipa(ipa, "com.acme.app"),
            (std::vector<CredCheck>{{"Bundle ID", "com.acme.app", true},
                                    {"Version", "1.2.0 (7)", true},
                                    {"Signed for distribution", "Apple Distribution: Acme (TEAM1)", true},
                                    {"Provisioning profile", "Acme Store · App Store · expires 2099-01-01", true}}));
  EXPECT_TRUE(t.left_nothing_behind());
}

TEST(VerifyIpa, FailingRows) {
  IpaTools t;
  // Every row fails for its own reason. CFBundleVersion is a JSON number here, not a string, and
  // so reads as missing: "1.0 (?)". The profile does cover the app and has not expired; being a
  // development one is what fails it.
  auto dev = t.ipa("dev", {{"Info.plist", R"({"CFBundleIdentifier": "com.other", "CFBundleShortVersionString": "1.0",
                              "CFBundleVersion": 7})"},
                           {"authority.txt", "Authority=Apple Development: Me (X)\n"},
                           {"embedded.mobileprovision", profile_text("Dev", "com.acme.app", "2099-01-01", true)}});
  EXPECT_EQ(verify_ipa(dev, "com.acme.app"),
            (std::vector<CredCheck>{{"Bundle ID", "Built as com.other, but the app is com.acme.app", false},
                                    {"Version", "1.0 (?)", false},
                                    {"Signed for distribution", "Apple Development: Me (X)", false},
                                    {"Provisioning profile", "Dev · Development · expires 2099-01-01", false}}));

  // Unsigned, no profile, and an Info.plist plutil cannot read: every key missing.
  auto bare = t.ipa("bare", {{"Info.plist", "not json"}});
  // A missing bundle identifier leaves a gap in the text, while missing version values show as
  // "?".
  EXPECT_EQ(verify_ipa(bare, "com.acme.app"),
            (std::vector<CredCheck>{{"Bundle ID", "Built as , but the app is com.acme.app", false},
                                    {"Version", "? (?)", false},
                                    {"Signed for distribution", "Not signed", false},
                                    {"Provisioning profile", "No embedded profile", false}}));

  // A lone "*" profile fits every app, unless it has expired.
  auto wildcard =
      t.ipa("wild", {{"Info.plist", "{}"}, {"embedded.mobileprovision", profile_text("W", "*", "2099-01-01")}});
  // Row 3 is the profile row. The others fail for this IPA, with its empty Info.plist and no
  // signature, and are not looked at.
  EXPECT_TRUE(verify_ipa(wildcard, "com.acme.app")[3].ok);
  auto expired =
      t.ipa("old", {{"Info.plist", "{}"}, {"embedded.mobileprovision", profile_text("O", "*", "2001-01-01")}});
  // Differs from the wildcard case in name and date only, so the past date is what fails it.
  EXPECT_EQ(verify_ipa(expired, "com.acme.app")[3],
            (CredCheck{"Provisioning profile", "O · App Store · expires 2001-01-01", false}));
  EXPECT_TRUE(t.left_nothing_behind());
}

TEST(VerifyIpa, UnreadableArchives) {
  IpaTools t;
  // One row stands for the whole result when there is no app to look at, instead of the usual
  // four.
  const std::vector<CredCheck> unreadable{{"Readable", "Could not open the IPA", false}};
  write_file(t.dir / "junk.ipa", "not a zip");
  EXPECT_EQ(verify_ipa(t.dir / "junk.ipa", "com.acme.app"), unreadable);
  EXPECT_EQ(verify_ipa(t.dir / "missing.ipa", "com.acme.app"), unreadable);
  write_file(t.dir / "noapp/Payload/readme.txt", "x");
  // A sound archive with a Payload folder but no .app inside gets the same answer as one that
  // cannot be opened.
  run("zip", {"-q", "-r", (t.dir / "noapp.ipa").string(), "Payload"}, t.dir / "noapp");
  EXPECT_EQ(verify_ipa(t.dir / "noapp.ipa", "com.acme.app"), unreadable);
  // Holds on the failing paths too, including the archive that did unpack.
  EXPECT_TRUE(t.left_nothing_behind());
}

}  // namespace
