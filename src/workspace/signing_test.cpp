#include "workspace/signing.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include "workspace/java.hpp"
#include "workspace/signing_test_support.hpp"

using namespace workspace::signing;
using testsupport::ScopedEnv;
namespace fs = std::filesystem;

TEST(SigningRun, TurnsAFailureIntoOneLine) {
  testsupport::TempDir dir;
  // `want` holds both outcomes: a plain string is the expected standard output, `fail(...)` the
  // expected error line.
  struct Case {
    const char* name;
    const char* body;
    Result<std::string> want;
  };
  // In the first case the blank line is skipped, the next is trimmed and recognised by its prefix,
  // and the search stops there, so "more" is not reached. With only blank lines nothing is found
  // and "failed" stands in. A tool killed by a signal must count as failed too, with its last
  // words as the reason.
  for (const auto& c : {
           Case{"keytool error after a blank line",
                "printf '\\n  keytool error: java.lang.Exception: Alias <x> does not exist  \\nmore\\n' >&2; exit 1",
                fail("java.lang.Exception: Alias <x> does not exist")},
           {"only blank lines", "printf '\\n  \\n'; printf ' \\n' >&2; exit 2", fail("failed")},
           {"warnings on success", "echo warning >&2; printf 'out\\n'", std::string("out\n")},
           {"message on standard output", "printf '\\nbad input\\n'; exit 3", fail("bad input")},
           {"killed by a signal", "echo dying >&2; kill -9 $$", fail("dying")},
           // keytool reports progress on standard error and the reason on standard output.
           {"progress before the error",
            "printf 'Generating 2,048 bit RSA key pair\\n\\tfor: CN=x\\n' >&2; "
            "echo 'keytool error: java.lang.Exception: Password is not ASCII'; exit 1",
            fail("java.lang.Exception: Password is not ASCII")},
           {"git's fatal line after its warnings",
            "printf 'warning: could not open directory x/\\nfatal: pathspec y did not match any files\\n' >&2; exit "
            "128",
            fail("fatal: pathspec y did not match any files")},
       }) {
    // Every case overwrites the same script; `c.name` only labels a failed check.
    auto tool = testsupport::write_script(dir.path(), "tool", c.body);
    EXPECT_EQ(run({.program = tool.string()}), c.want) << c.name;
  }
  // One path contains a slash and is started directly, the other is a bare name searched for along
  // PATH. Both must end in the same message.
  for (const auto& missing : {dir / "no-such-tool", fs::path("no-such-tool-on-path")}) {
    // The process layer gives only the text; the number comes from trying the system's messages
    // from 1 upward until one matches, here at 2.
    EXPECT_EQ(run({.program = missing.string()}), fail("No such file or directory (os error 2)")) << missing;
    EXPECT_EQ(run_private({.program = missing.string()}), fail("No such file or directory (os error 2)")) << missing;
  }
}

// Needs a real keytool on PATH, because the split between progress on one stream and the reason on
// the other is keytool's own behaviour.
TEST(SigningRun, RealKeytoolFailureShowsItsReasonNotItsProgress) {
  testsupport::TempDir dir;
  // The password travels in the variable KSP, which `-storepass:env` and `-keypass:env` name. Its
  // non-ASCII letters are what make keytool refuse.
  auto made =
      run({.program = "keytool",
           .args = {"-genkeypair", "-noprompt", "-keystore", (dir / "k.jks").string(), "-alias", "a", "-keyalg", "RSA",
                    "-keysize", "2048", "-dname", "CN=x", "-storepass:env", "KSP", "-keypass:env", "KSP"},
           .env = {{"KSP", "pässwört"}}});
  // Must stop the test here, since a successful result has no error to read below.
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("Password is not ASCII"), std::string::npos) << made.error();
  EXPECT_FALSE(made.error().starts_with("keytool error")) << made.error();
}

TEST(SigningRun, PrivateRunsCreateFilesForTheOwnerOnly) {
  testsupport::TempDir dir;
  ASSERT_TRUE(run_private({.program = "touch", .args = {(dir / "made").string()}}));
  // touch asks for mode 0666, and the mask 077 clears the group and other bits, which leaves 0600.
  EXPECT_EQ(testsupport::file_mode(dir / "made"), 0600u);
  // The mask changes nothing about error reporting: the line still comes from `run`.
  EXPECT_EQ(run_private({.program = "sh", .args = {"-c", "echo nope >&2; exit 4"}}), fail("nope"));
}

TEST(ExpandHome, OnlyALeadingTildeSlash) {
  testsupport::IsolatedHome home;
  EXPECT_EQ(expand_home("~/keys"), home.home() / "keys");
  // A lone "~" is not followed by a slash, so it stays a literal file name, as does another user's
  // "~ada".
  EXPECT_EQ(expand_home("~"), "~");
  EXPECT_EQ(expand_home("~ada/keys"), "~ada/keys");
  EXPECT_EQ(expand_home(""), "");
  EXPECT_EQ(expand_home("/abs/x.jks"), "/abs/x.jks");
  // Declared last because it takes HOME away for the rest of the test. Without a home folder only
  // the part after "~/" is left, as a relative path.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(expand_home("~/keys"), "keys");
}

TEST(JdkTool, TakesTheSelectedJava) {
  testsupport::IsolatedHome home;
  testsupport::TempDir jdk;
  std::filesystem::create_directories(jdk / "bin");
  // The version goes to standard error, where a real java prints it.
  testsupport::write_script(jdk / "bin", "java", "echo 'openjdk version \"21.0.2\" 2024-01-16' >&2");
  testsupport::write_script(jdk / "bin", "keytool", "exit 0");
  workspace::java::set_preferred(jdk.path().string());
  // The selected home is compared in resolved form, as the temporary folder may be reached through
  // a symbolic link.
  auto home_dir = std::filesystem::canonical(jdk.path());
  EXPECT_EQ(jdk_tool("keytool"), home_dir / "bin/keytool");
  EXPECT_EQ(jdk_tool("jarsigner"), home_dir / "bin/jarsigner");  // not checked for existence
  // The preference outlives this test's objects, so it is cleared by hand before the temporary JDK
  // disappears.
  workspace::java::set_preferred("");
  // The machine may have a Java of its own, so the bare name can be expected only when none is
  // selected.
  if (!workspace::java::selected()) {
    EXPECT_EQ(jdk_tool("keytool"), "keytool");
  }
}

TEST(Keychain, StoresAndReadsPasswordsThroughSecurity) {
  testsupport::IsolatedHome home;
  test_support::FakeSecurity security;
  const std::string account = "android-keystore:/home/ada/keys/upload.jks";
  EXPECT_EQ(keychain_get(account), std::nullopt);

  // Quotes and backslashes are escaped for the `-i` line. The dollar sign and backticks go through
  // untouched, because no shell reads that line.
  const std::string tricky = "a \"quoted\" back\\slash $HOME `x`";
  ASSERT_TRUE(keychain_set(account, tricky));
  EXPECT_EQ(keychain_get(account), tricky);
  ASSERT_TRUE(keychain_set(account, "second"));  // -U replaces
  EXPECT_EQ(keychain_get(account), "second");
  EXPECT_EQ(keychain_get("android-keystore:/other"), std::nullopt);

  // Storing an empty password succeeds, but reading gives nothing, so callers cannot tell it from
  // a missing one.
  ASSERT_TRUE(keychain_set("empty", ""));
  EXPECT_EQ(keychain_get("empty"), std::nullopt);
  // Only trailing line feeds are removed on reading; blanks and tabs at the end belong to the
  // password.
  ASSERT_TRUE(keychain_set("tabs", "pw \t "));
  EXPECT_EQ(keychain_get("tabs"), "pw \t ");

  // A line break would let the rest of the value run as another command.
  for (const auto& bad : {std::string("pw\nadd-generic-password -s x"), std::string("pw\r"), std::string("p\0w", 3)}) {
    // Quoting fails before `security` is started, so the stored item cannot change; the read after
    // the loop confirms it.
    auto r = keychain_set(account, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A Keychain value cannot hold a line break or NUL character.");
  }
  // The account is quoted by the same rule as the password.
  EXPECT_FALSE(keychain_set("acc\nx", "password"));
  EXPECT_EQ(keychain_get(account), "second");
  EXPECT_NE(security.log().find("add-generic-password -U -s Morrowfane -a " + account + " -w second"),
            std::string::npos);
}

TEST(Keychain, ReportsARefusal) {
  testsupport::IsolatedHome home;
  {
    // No `security` at all, as on every system but macOS.
    ScopedEnv path("PATH", "/nonexistent");
    // No "(os error 2)" here: `keychain_set` calls the process layer directly, since it needs
    // standard error even on exit status 0.
    EXPECT_EQ(keychain_set("a", "password"),
              fail("The Keychain exists only on macOS (security: No such file or directory)"));
  }
  test_support::FakeSecurity security;
  {
    // The word "error" on standard error is enough for a refusal, whatever the exit status. The
    // message is trimmed at both ends.
    ScopedEnv say("FAKE_SECURITY_SAY", "  SecKeychainItemCreateFromContent: internal error (-1)\n");
    EXPECT_EQ(keychain_set("a", "b"), fail("Keychain refused the password: SecKeychainItemCreateFromContent: internal "
                                           "error (-1)"));
  }
  {
    ScopedEnv say("FAKE_SECURITY_SAY", "Terrors ahead\n");  // "error" inside a longer word counts
    EXPECT_EQ(keychain_set("a", "b"), fail("Keychain refused the password: Terrors ahead"));
  }
  // Here the exit status alone causes the refusal, and with nothing on standard error the message
  // ends after the colon.
  ScopedEnv code("FAKE_SECURITY_EXIT", "1");
  EXPECT_EQ(keychain_set("a", "b"), fail("Keychain refused the password: "));
}

TEST(Keychain, IdentityHashesInListingOrder) {
  testsupport::IsolatedHome home;
  {
    ScopedEnv path("PATH", "/nonexistent");
    EXPECT_TRUE(keychain_identity_hashes().empty());
  }
  test_support::FakeSecurity security;
  EXPECT_TRUE(keychain_identity_hashes().empty());  // the tool fails
  // Only a second word of exactly 40 characters counts. "SHORT" and the "valid" of the closing
  // line have five each, so both lines drop out; the extra blanks in entry 2 do not matter.
  security.identities(
      "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"Apple Distribution: Ada (TEAM1)\"\n"
      "  2)   FEDCBA9876543210FEDCBA9876543210FEDCBA98 \"Apple Development: Ada (TEAM1)\"\n"
      "  3) SHORT \"odd\"\n"
      "     2 valid identities found\n");
  EXPECT_EQ(keychain_identity_hashes(), (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF01234567",
                                                                  "FEDCBA9876543210FEDCBA9876543210FEDCBA98"}));
}

TEST(CertSha1, HashesTheBytesInUpperCase) {
  // The well-known SHA-1 test value for "abc"; shasum prints it in lower case.
  EXPECT_EQ(cert_sha1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The explicit length keeps the leading NUL in the input. `value_or("")` turns a missing result
  // into a length of 0, a failed check instead of an exception.
  EXPECT_EQ(cert_sha1(std::string("\0\xff\n", 3)).value_or("").size(), 40u);  // binary bytes pass unchanged
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(cert_sha1("abc"), std::nullopt);
}
