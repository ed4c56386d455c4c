/*
 * Exercises key creation, alias listing and fingerprints with real keytool runs in temporary
 * folders, so the expected results depend on keytool's behaviour too. The UploadKey tests share
 * one keystore holding the single key "upload"; tests that add an entry work on a copy, because
 * others expect exactly that one alias. After setup, calls on the shared keystore itself either
 * read it or must be refused. The name, alias and folder-search tests need no keytool.
 */
#include "workspace/upload_key.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

using namespace workspace::signing;
namespace fs = std::filesystem;

TEST(Dname, JoinsTheTypedPartsAsOneValueEach) {
  struct Case {
    const char* name;
    const char* org;
    const char* country;
    const char* want;
  };
  // The comma in "Engines, Ltd" becomes a blank beside the one already there, hence two blanks. A
  // country of blanks is empty once trimmed and drops out, while CN stays even when empty. "#" is
  // escaped at the start of "#1" but not inside "G#B".
  for (auto c :
       {Case{"Ada Lovelace", "Analytical Engines, Ltd", "GB", "CN=Ada Lovelace, O=Analytical Engines  Ltd, C=GB"},
        {" Ada ", "", "   ", "CN=Ada"},
        {"", "", "", "CN="},
        {"A+O=Evil", "x;y", "#1", "CN=A\\+O\\=Evil, O=x\\;y, C=\\#1"},
        {"Back\\slash \"q\"", "<a>", "G#B", "CN=Back\\\\slash \\\"q\\\", O=\\<a\\>, C=G#B"}})
    EXPECT_EQ(dname(c.name, c.org, c.country), c.want) << c.name;
}

// One keystore made once for the whole suite: key generation is slow.
class UploadKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    // Neither "new" nor "keys" exists yet, so the call has to make both; the 0700 check on the
    // parent folder relies on that.
    keystore_ = dir_->path() / "new/keys/upload.jks";
    auto made = create_upload_key(keystore_, "upload", kPassword, dname("Ada+O=Evil", "Engines, Ltd", "GB"));
    ASSERT_TRUE(made) << made.error();
    certificate_ = *made;
  }
  static void TearDownTestSuite() { delete dir_; }

  static constexpr const char* kPassword = "secret";
  // Static because GoogleTest builds a new fixture object for each test, while these must last for
  // the whole suite.
  static inline testsupport::TempDir* dir_ = nullptr;
  static inline fs::path keystore_, certificate_;
};

TEST_F(UploadKey, CreatesAPrivateKeystoreAndItsCertificate) {
  EXPECT_EQ(certificate_, dir_->path() / "new/keys/upload_upload_certificate.pem");
  EXPECT_TRUE(testsupport::read_file(certificate_).starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(testsupport::file_mode(keystore_), 0600u);
  EXPECT_EQ(testsupport::file_mode(keystore_.parent_path()), 0700u);
  EXPECT_EQ(keystore_aliases(keystore_, kPassword), (std::vector<std::string>{"upload"}));

  // The typed name stays one common name: "+O=Evil" adds no organisation.
  auto listing = proc::run({.program = "keytool", .args = {"-printcert", "-file", certificate_.string()}});
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->out.find("Owner: CN=\"Ada+O=Evil\", O=\"Engines  Ltd\", C=GB"), std::string::npos) << listing->out;
}

// A keystore put straight into a folder that exists (the home folder, say) leaves its mode alone.
TEST(UploadKeyFolder, AnExistingFolderKeepsItsMode) {
  testsupport::TempDir dir;
  // Set outright to 0755, so that a change to the 0700 given to newly made folders would show.
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_TRUE(create_upload_key(dir / "upload.jks", "upload", "secret", "CN=x"));
  EXPECT_EQ(testsupport::file_mode(dir.path()), 0755u);
  EXPECT_EQ(testsupport::file_mode(dir / "upload.jks"), 0600u);
}

TEST_F(UploadKey, RefusesBeforeRunningKeytool) {
  // This password is wrong for the keystore as well, so the expected message also shows that
  // length is checked first.
  EXPECT_EQ(create_upload_key(keystore_, "other", "12345", "CN=x"),
            fail("The password must be at least 6 characters (keytool's minimum)."));
  EXPECT_EQ(create_upload_key(keystore_, "other", "wrong-password", "CN=x"), fail("Wrong keystore password"));
  // Length counts characters, not bytes; keytool itself takes ASCII only, and would
  // otherwise fail after making the key pair with "Password is not ASCII".
  EXPECT_EQ(create_upload_key(dir_->path() / "multi.jks", "k", "pässw", "CN=x"),
            fail("The password must be at least 6 characters (keytool's minimum)."));
  EXPECT_EQ(create_upload_key(dir_->path() / "multi.jks", "k", "pässwd", "CN=x"),
            fail("The password can hold only ASCII letters, digits and signs: keytool refuses characters such as é or "
                 "ß."));
  EXPECT_FALSE(fs::exists(dir_->path() / "multi.jks"));
  // keytool keeps aliases in lower case and finds them in any case: "Upload" is "upload".
  for (auto alias : {"upload", "Upload", "UPLOAD"})
    EXPECT_EQ(create_upload_key(keystore_, alias, kPassword, "CN=x"),
              fail("The keystore already has a key named \"upload\"."))
        << alias;
  // The alias becomes part of the certificate's file name, so one that could lead to another
  // folder is refused, as is an empty one.
  for (auto alias : {"../escape", "a/b", "..", ""})
    EXPECT_FALSE(create_upload_key(dir_->path() / "other.jks", alias, kPassword, "CN=x")) << alias;
  EXPECT_FALSE(fs::exists(dir_->path() / "other.jks"));
  EXPECT_EQ(keystore_aliases(keystore_, kPassword), (std::vector<std::string>{"upload"}));
}

TEST_F(UploadKey, ListsOnlyPrivateKeysAndReadsTheFingerprint) {
  auto copy = dir_->path() / "copy.jks";
  fs::copy_file(keystore_, copy);
  // Importing the certificate under another alias makes an entry without a private key, which the
  // listing must leave out. -noprompt keeps keytool from waiting for a yes.
  auto imported = proc::run({.program = "keytool",
                             .args = {"-importcert", "-noprompt", "-keystore", copy.string(), "-alias", "trusted",
                                      "-file", certificate_.string(), "-storepass:env", "PW"},
                             .env = {{"PW", kPassword}}});
  ASSERT_TRUE(imported && imported->exit_code == 0) << (imported ? imported->err : imported.error());
  EXPECT_EQ(keystore_aliases(copy, kPassword), (std::vector<std::string>{"upload"}));
  EXPECT_EQ(keystore_aliases(copy, "not-the-password"), fail("Wrong keystore password"));
  // A certificate entry holds the name too: keytool's refusal comes in plain words.
  EXPECT_EQ(create_upload_key(copy, "Trusted", kPassword, "CN=x"),
            fail("The keystore already has an entry named \"Trusted\". Choose another alias."));

  auto fp = upload_key_fingerprint(keystore_, "upload", kPassword);
  ASSERT_TRUE(fp) << fp.error();
  // 64 digits plus 31 colons make 95, with the first colon at index 2.
  EXPECT_EQ(fp->size(), 95u);  // 32 hex pairs joined by colons
  EXPECT_EQ((*fp)[2], ':');
  EXPECT_EQ(upload_key_fingerprint(keystore_, "Upload", kPassword), fp) << "found in any case";
  EXPECT_EQ(upload_key_fingerprint(keystore_, "nobody", kPassword), fail("The keystore has no key named \"nobody\"."));
}

TEST_F(UploadKey, AddsASecondKeyToAnExistingKeystore) {
  auto copy = dir_->path() / "second.jks";
  fs::copy_file(keystore_, copy);
  auto made = create_upload_key(copy, "second", kPassword, dname("Ada", "", ""));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->filename(), "second_upload_certificate.pem");
  auto aliases = keystore_aliases(copy, kPassword);
  ASSERT_TRUE(aliases);
  // Sorted so that the check does not depend on keytool's listing order.
  std::sort(aliases->begin(), aliases->end());
  EXPECT_EQ(*aliases, (std::vector<std::string>{"second", "upload"}));
}

TEST(SameAlias, ComparesAsKeytoolStoresThem) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // "Ärger" matches "ärger" only if letters beyond ASCII are lower-cased too.
  for (auto c : {Case{"tovik", "Tovik", true},
                 {"TOVIK", "tovik", true},
                 {"Ärger", "ärger", true},
                 {"upload", "upload2", false},
                 {"", "", true}})
    EXPECT_EQ(same_alias(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(find_alias({"release", "tovik"}, "Tovik"), "tovik");
  EXPECT_EQ(find_alias({"release"}, "Tovik"), std::nullopt);
}

TEST(FindKeystores, TopLevelKeystoresSortedOnce) {
  testsupport::TempDir a, b;
  for (auto name : {"upload.jks", "release.keystore", "debug.keystore", "notes.txt", "key.p12", "KEY.JKS", "sub/x.jks"})
    testsupport::write_file(a / name, "x");
  testsupport::write_file(b / "alpha.jks", "x");
  // A directory and a link to nothing are left out even with the right extension; a link to a file
  // counts under its own path, so upload.jks is found under two names.
  fs::create_directory(a / "folder.jks");
  fs::create_symlink(a / "upload.jks", b / "linked.keystore");
  fs::create_symlink(a / "missing", b / "dangling.jks");
  // Folder a is given twice but must add its files once; the folder that does not exist adds
  // nothing and causes no failure.
  auto found = find_keystores({a.path(), b.path(), a.path(), a / "missing"});
  auto want = std::vector<fs::path>{a / "release.keystore", a / "upload.jks", b / "alpha.jks", b / "linked.keystore"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
}
