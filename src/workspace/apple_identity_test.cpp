#include "workspace/apple_identity.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/signing_test_support.hpp"

using namespace workspace::signing;
using testsupport::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// A certificate for the key, self-signed, as DER bytes (Apple's stands in).
std::string self_signed_der(const fs::path& key, const fs::path& request) {
  auto out = proc::run(
      {.program = "openssl",
       .args = {"x509", "-req", "-in", request.string(), "-signkey", key.string(), "-days", "2", "-outform", "der"}});
  EXPECT_TRUE(out && out->exit_code == 0);
  return out ? out->out : "";
}

}  // namespace

class AppleIdentity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    auto made = apple_key_and_csr(dir_->path() / "new/keys", "apple_distribution_20260101", "ada@example.com",
                                  "Acme/Widgets+Co");
    ASSERT_TRUE(made) << made.error();
    csr_ = new AppleCsr(*made);
  }
  static void TearDownTestSuite() {
    delete csr_;
    delete dir_;
  }
  static inline testsupport::TempDir* dir_ = nullptr;
  static inline AppleCsr* csr_ = nullptr;
};

TEST_F(AppleIdentity, MakesAPrivateKeyAndRequest) {
  auto folder = dir_->path() / "new/keys";
  EXPECT_EQ(csr_->key, folder / "apple_distribution_20260101.key");
  EXPECT_TRUE(csr_->request.starts_with("-----BEGIN CERTIFICATE REQUEST-----")) << csr_->request;
  EXPECT_EQ(testsupport::file_mode(csr_->key), 0600u);
  EXPECT_EQ(testsupport::file_mode(folder / "apple_distribution_20260101.certSigningRequest"), 0600u);
  EXPECT_EQ(testsupport::file_mode(folder), 0700u);

  // The slash became a blank and the plus stayed text: exactly two attributes.
  auto subject = proc::run({.program = "openssl",
                            .args = {"req", "-noout", "-subject", "-nameopt", "multiline", "-in",
                                     (folder / "apple_distribution_20260101.certSigningRequest").string()}});
  ASSERT_TRUE(subject);
  EXPECT_EQ(
      subject->out,
      "subject=\n    emailAddress              = ada@example.com\n    commonName                = Acme Widgets+Co\n");
}

TEST_F(AppleIdentity, ImportsTheBundleIntoTheLoginKeychain) {
  testsupport::IsolatedHome home;
  test_support::FakeSecurity security;
  auto folder = dir_->path() / "new/keys";
  auto der = self_signed_der(csr_->key, folder / "apple_distribution_20260101.certSigningRequest");
  auto p12 = import_apple_identity(csr_->key, der, "Apple Distribution: Ada", "p12 \"pass\"");
  ASSERT_TRUE(p12) << p12.error();
  EXPECT_EQ(*p12, folder / "apple_distribution_20260101.p12");
  EXPECT_EQ(testsupport::read_file(folder / "apple_distribution_20260101.cer"), der);
  EXPECT_EQ(testsupport::file_mode(*p12), 0600u);
  EXPECT_EQ(testsupport::file_mode(folder / "apple_distribution_20260101.cer"), 0600u);
  EXPECT_FALSE(fs::exists(folder / "apple_distribution_20260101.crt.pem"));
  EXPECT_EQ(security.log(), "import " + p12->string() + " -k " +
                                (home.home() / "Library/Keychains/login.keychain-db").string() +
                                " -P p12 \"pass\" -T /usr/bin/codesign\n");

  // The bundle opens with the password and carries the friendly name.
  auto info = proc::run({.program = "openssl",
                         .args = {"pkcs12", "-legacy", "-in", p12->string(), "-nokeys", "-passin", "env:PW"},
                         .env = {{"PW", "p12 \"pass\""}}});
  ASSERT_TRUE(info);
  EXPECT_NE(info->out.find("friendlyName: Apple Distribution: Ada"), std::string::npos) << info->out << info->err;
}

TEST_F(AppleIdentity, KeychainAnswersDecideTheImport) {
  testsupport::IsolatedHome home;
  test_support::FakeSecurity security;
  auto folder = dir_->path() / "new/keys";
  auto der = self_signed_der(csr_->key, folder / "apple_distribution_20260101.certSigningRequest");
  {
    ScopedEnv say("FAKE_SECURITY_SAY", "security: SecKeychainItemImport: error: The specified item already exists.\n");
    ScopedEnv code("FAKE_SECURITY_EXIT", "1");
    EXPECT_TRUE(import_apple_identity(csr_->key, der, "Apple Distribution: Ada", "password1"));
  }
  {
    ScopedEnv say("FAKE_SECURITY_SAY", "  MAC verification error\n");
    EXPECT_EQ(import_apple_identity(csr_->key, der, "n", "password1"),
              fail("Keychain import failed: MAC verification error"));
  }
  ScopedEnv code("FAKE_SECURITY_EXIT", "1");
  EXPECT_EQ(import_apple_identity(csr_->key, der, "n", "password1"),
            fail("Keychain import failed: security exited with code 1"));
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_FALSE(import_apple_identity(csr_->key, der, "n", "password1"));
}

TEST(AppleIdentityFailures, LeaveOnlyWhatWasWrittenBefore) {
  testsupport::TempDir dir;
  auto key = dir / "id.key";
  testsupport::write_file(key, "not a key");
  EXPECT_EQ(import_apple_identity(key, "der", "n", "seven77"), fail("Use a .p12 password of at least 8 characters."));
  EXPECT_FALSE(fs::exists(dir / "id.cer"));
  EXPECT_EQ(import_apple_identity(key, "der", "n", "eight888\n"),
            fail("A Keychain value cannot hold a line break or NUL character."));
  EXPECT_FALSE(fs::exists(dir / "id.cer"));

  // Bytes that are not DER: openssl's error, the .cer stays, no .p12.
  auto bad = import_apple_identity(key, "not DER at all", "n", "password1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error(), "failed");
  EXPECT_TRUE(fs::exists(dir / "id.cer"));
  EXPECT_FALSE(fs::exists(dir / "id.p12"));

  // A real certificate with a broken key: the export fails and leaves no .crt.pem.
  testsupport::TempDir other;
  auto made = apple_key_and_csr(other.path(), "id", "a@b.c", "A");
  ASSERT_TRUE(made);
  auto der = self_signed_der(made->key, other / "id.certSigningRequest");
  auto failed = import_apple_identity(key, der, "n", "password1");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dir / "id.crt.pem"));
  EXPECT_FALSE(fs::exists(dir / "id.p12"));
}
