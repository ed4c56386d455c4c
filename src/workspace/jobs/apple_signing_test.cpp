#include "workspace/jobs/apple_signing.hpp"

#include <gtest/gtest.h>

#include "workspace/jobs/apple_signing_test_support.hpp"

using namespace workspace::jobs::apple_signing_test;

// ---- Distribution certificate ------------------------------------------------------

TEST(DistributionCertificate, ImportsTheIssuedIdentityAndMakesItTheSigningIdentity) {
  FakeAsc asc;
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  // Taken before the job, so that the end of the test can show the project view did not move; the
  // new identity is a setting, not part of the project's state.
  const auto tick = ws.tick.peek();
  const auto drawer = ws.drawer_kind.peek();

  // A "/" in the name would start another subject attribute: it becomes a blank.
  build::create_distribution_certificate(ws, "Ada/Lovelace", "ada@example.com", "correct horse", asc.base());
  EXPECT_EQ(ws.certificate_job.peek(), JobState(JobState::Running, "Creating certificate…"));
  const std::string identity = "Apple Distribution: Ada Lovelace (TEAM123456)";
  EXPECT_EQ(project.finished(ws.certificate_job),
            JobState(JobState::Done, identity + " — installed, with a .p12 backup in the keys folder"));
  // The name comes back by way of the issued certificate, so "Ada Lovelace" here also shows what
  // subject the request carried.
  EXPECT_EQ(ws.settings.peek().apple_identity, identity);
  EXPECT_EQ(settings::load_settings().apple_identity, identity) << "saved";

  // The one request, as Apple describes it, with the request file's text.
  ASSERT_EQ(asc.calls(), std::vector<std::string>{"POST /v1/certificates"});
  const auto base = project.keys() / ("apple_distribution_" + today());
  // Parsed before the comparison, because JSON escapes the request's line breaks and the raw body
  // would not equal the file's text.
  auto sent = json::Value::parse(asc.server.requests()[0].body);
  EXPECT_EQ(sent["data"]["attributes"]["csrContent"], testsupport::read_file(base.string() + ".certSigningRequest"));
  // The first 58 characters end right after the `"c` that opens the `csrContent` key. They pin the
  // certificate type and the order of the keys without the request text, which differs from run to
  // run.
  EXPECT_EQ(asc.server.requests()[0].body.substr(0, 58),
            R"({"data":{"attributes":{"certificateType":"DISTRIBUTION","c)");

  // The identity's files, private from the start, in a private keys folder.
  EXPECT_EQ(
      files_in(project.keys()),
      (std::vector<std::string>{base.filename().string() + ".cer", base.filename().string() + ".certSigningRequest",
                                base.filename().string() + ".key", base.filename().string() + ".p12"}));
  // The list above is exact, so a leftover temporary file would fail it. Mode 0600 leaves reading
  // and writing to the owner alone, and the folder's 0700 keeps others from entering or listing
  // it.
  for (const char* ext : {".key", ".certSigningRequest", ".cer", ".p12"})
    EXPECT_EQ(testsupport::file_mode(base.string() + ext), 0600u) << ext;
  EXPECT_EQ(testsupport::file_mode(project.keys()), 0700u);
  EXPECT_NE(security.log().find("import " + base.string() + ".p12 -k "), std::string::npos) << security.log();

  // Nothing else of the project view moved.
  EXPECT_EQ(ws.tick.peek(), tick);
  EXPECT_FALSE(ws.drawer_open.peek());
  EXPECT_EQ(ws.drawer_kind.peek(), drawer);
  EXPECT_TRUE(ws.build_log.peek().empty());
  EXPECT_EQ(ws.profile_job.peek(), JobState());
}

// The second run finds the day's name taken and moves on to "_2". Overwriting the first set would
// lose the private key of a certificate already issued.
TEST(DistributionCertificate, ASecondRunTheSameDayKeepsTheFirstIdentitysFiles) {
  FakeAsc asc;
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  build::create_distribution_certificate(ws, "Ada", "ada@example.com", "password1", asc.base());
  // An assertion that ends the test, because the files read below exist only after a successful
  // run.
  ASSERT_EQ(project.finished(ws.certificate_job).kind, JobState::Done) << ws.certificate_job.peek().text;
  const auto first = project.keys() / ("apple_distribution_" + today());
  std::map<std::string, std::string> before;
  for (const char* ext : {".key", ".certSigningRequest", ".cer", ".p12"})
    before[ext] = testsupport::read_file(first.string() + ext);

  // A different password, and so a different .p12: had the second run written over the first
  // files, the comparison of bytes would notice.
  build::create_distribution_certificate(ws, "Ada", "ada@example.com", "password2", asc.base());
  ASSERT_EQ(project.finished(ws.certificate_job).kind, JobState::Done) << ws.certificate_job.peek().text;
  for (const auto& [ext, bytes] : before) EXPECT_EQ(testsupport::read_file(first.string() + ext), bytes) << ext;
  const auto second = project.keys() / ("apple_distribution_" + today() + "_2");
  for (const char* ext : {".key", ".certSigningRequest", ".cer", ".p12"})
    EXPECT_TRUE(fs::exists(second.string() + ext)) << ext;
  // Two runs with four files each; a ninth would be something left behind.
  EXPECT_EQ(files_in(project.keys()).size(), 8u);
}

TEST(DistributionCertificate, RefusesWhatCouldNotEndInAnIdentityBeforeAnyRequest) {
  // Looked up while PATH is still whole; the two narrowed PATHs below are built from these
  // locations.
  auto openssl = proc::which("openssl");
  auto shasum = proc::which("shasum");
  ASSERT_TRUE(openssl && shasum);
  OnlyTools no_security({{"openssl", *openssl}, {"shasum", *shasum}});
  OnlyTools no_openssl({{"security", fake_security_script()}, {"shasum", *shasum}});
  struct Case {
    std::string password;
    std::optional<std::string> path;  // PATH, when not the stand-in security's
    std::string text;
  };
  const std::string short_password = "Use a .p12 password of at least 8 characters.";
  const std::string line_break = "A Keychain value cannot hold a line break or NUL character.";
  // The NUL case passes its length of 10 (eight letters, the NUL and "x") because a plain literal
  // would end at the NUL and give "password", which has the required 8 characters and would be
  // accepted. The last two cases use a valid password, so that the missing tool is what stops
  // them.
  const Case cases[] = {
      {"1234567", {}, short_password},
      {"ééééééé", {}, short_password},  // 14 bytes, but 7 characters
      {"password\nimport x", {}, line_break},
      {std::string("password\0x", 10), {}, line_break},
      {"password1", no_security.path(), "The Keychain exists only on macOS (security: No such file or directory)"},
      {"password1", no_openssl.path(), "Could not start openssl: No such file or directory"},
  };
  FakeAsc asc;
  auto settings = settings::Settings::defaults();
  settings.apple_identity = "Apple Distribution: Earlier (TEAM1)";
  SigningProject project(SigningProject::ios_project(), settings);
  workspace::signing::test_support::FakeSecurity security;
  for (const auto& c : cases) {
    // Declared inside the loop, so the earlier PATH is back before the next case; it also outlives
    // the wait for the job, which looks for its tools during that time.
    std::optional<ScopedEnv> path;
    if (c.path) path.emplace("PATH", *c.path);
    build::create_distribution_certificate(project.ws(), "Ada", "ada@example.com", c.password, asc.base());
    EXPECT_EQ(project.finished(project.ws().certificate_job), JobState(JobState::Failed, c.text)) << c.text;
  }
  // Checked once for all the cases together: a single request, file or `security` call from any of
  // them would show here.
  EXPECT_TRUE(asc.server.requests().empty());
  EXPECT_FALSE(fs::exists(project.keys())) << "no file written";
  EXPECT_EQ(settings::load_settings().apple_identity, "Apple Distribution: Earlier (TEAM1)");
  EXPECT_EQ(security.log(), "");
}

// Whether Apple refuses or its answer cannot be used, the same hint follows the text. The id 7 is
// a number where a string is needed, and "MIIB-_x" uses "-" and "_", which belong to the URL-safe
// alphabet and not to standard Base64.
TEST(DistributionCertificate, AFailedCertificateRequestNamesTheAdminHint) {
  struct Case {
    Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {{.status = 403,
        .body =
            R"({"errors":[{"status":"403","code":"FORBIDDEN_ERROR","title":"This request is forbidden for security )"
            R"(reasons","detail":"The API key in use does not allow this request"}]})",
        .content_type = "application/json"},
       "HTTP 403 Forbidden · This request is forbidden for security reasons: The API key in use does not allow this "
       "request"},
      {{.status = 201, .body = R"({"data":{"type":"certificates","id":7}})"}, "No certificate id in the answer"},
      {{.status = 201, .body = R"({"data":{"id":"C1","attributes":{"certificateContent":"MIIB-_x"}}})"},
       "Invalid base64 in App Store Connect response"},
  };
  FakeAsc asc;
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  for (const auto& c : cases) {
    // Replaces the reply of the case before, so the three runs can share one server and one keys
    // folder.
    asc.server.on("POST", "/v1/certificates", c.reply);
    build::create_distribution_certificate(project.ws(), "Ada", "ada@example.com", "password1", asc.base());
    EXPECT_EQ(project.finished(project.ws().certificate_job), JobState(JobState::Failed, c.text + std::string(kHint)));
  }
  // One request for each case: a failed request is not tried again.
  EXPECT_EQ(asc.calls().size(), std::size(cases));
  // Nothing is undone: each run's key and request stay; nothing was imported.
  EXPECT_TRUE(fs::exists(project.keys() / ("apple_distribution_" + today() + "_3.key")));
  EXPECT_EQ(security.log(), "");
  EXPECT_EQ(project.ws().settings.peek().apple_identity, "");
}

// Ada, Bea and Cy are different names so that the settings show which run wrote them last: only
// Ada's run succeeds and replaces the earlier identity.
TEST(DistributionCertificate, KeychainAnswersDecideTheIdentity) {
  FakeAsc asc;
  auto settings = settings::Settings::defaults();
  settings.apple_identity = "Apple Distribution: Earlier (TEAM1)";
  SigningProject project(SigningProject::ios_project(), settings);
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  {
    // An identity the Keychain already holds counts as imported.
    ScopedEnv say("FAKE_SECURITY_SAY", "security: SecKeychainItemImport: error: The specified item already exists.\n");
    ScopedEnv code("FAKE_SECURITY_EXIT", "1");
    build::create_distribution_certificate(ws, "Ada", "ada@example.com", "password1", asc.base());
    EXPECT_EQ(project.finished(ws.certificate_job).kind, JobState::Done) << ws.certificate_job.peek().text;
  }
  {
    // Only the output is scripted here, not the exit code. The tool's text becomes the job's
    // message, without its final line break.
    ScopedEnv say("FAKE_SECURITY_SAY", "security: SecKeychainItemImport: Unknown format in import. error\n");
    build::create_distribution_certificate(ws, "Bea", "bea@example.com", "password1", asc.base());
    EXPECT_EQ(project.finished(ws.certificate_job),
              JobState(JobState::Failed,
                       "Keychain import failed: security: SecKeychainItemImport: Unknown format in "
                       "import. error"));
  }
  // Bea's failed import must leave Ada's identity in place, although her certificate had already
  // been issued.
  EXPECT_EQ(settings::load_settings().apple_identity, "Apple Distribution: Ada (TEAM123456)");

  // Without shasum the certificate's SHA-1 is empty, which every identity line
  // "contains": the job must not take whichever identity comes first.
  auto openssl = proc::which("openssl");
  // Needed before the dereference below, and looked up before PATH is narrowed to a folder without
  // `shasum`.
  ASSERT_TRUE(openssl);
  OnlyTools no_shasum({{"openssl", *openssl}, {"security", fake_security_script()}});
  ScopedEnv path("PATH", no_shasum.path());
  build::create_distribution_certificate(ws, "Cy", "cy@example.com", "password1", asc.base());
  EXPECT_EQ(project.finished(ws.certificate_job), JobState(JobState::Failed, std::string(kNotAnIdentity)));
  EXPECT_EQ(settings::load_settings().apple_identity, "Apple Distribution: Ada (TEAM123456)") << "unchanged";
  EXPECT_EQ(ws.settings.peek().apple_identity, "Apple Distribution: Ada (TEAM123456)");
}

TEST(IdentityWithSha1, NamesTheIdentityOfTheFirstLineHoldingTheHash) {
  testsupport::IsolatedHome home;
  workspace::signing::test_support::FakeSecurity security;
  // Forty characters, the length of a SHA-1 written in hex, each hash from a single letter so that
  // no two share a part.
  const std::string a(40, 'A'), b(40, 'B'), c(40, 'C');
  security.identities("  1) " + a + " \"Apple Distribution: Ada (TEAM1)\"\n" +  //
                      "  2) " + b + " no name here \"Later line\"\n" +          // the first matching line decides
                      "  2) " + b + " \"Apple Distribution: Bea (TEAM1)\"\n" +  //
                      "  3) " + c + " \"Unclosed name\n" +                      //
                      "     3 valid identities found\n");
  struct Case {
    std::string sha1;
    std::optional<std::string> name;
  };
  // For the hash of Bs the result is "Later line": the first line holding the hash is used, the
  // words before the quote are skipped, and Bea's line is not reached. For the Cs the closing
  // quote is missing and the name runs to the end of its line. The empty hash must give none,
  // though every line contains it.
  for (const auto& t : {Case{a, "Apple Distribution: Ada (TEAM1)"},
                        {b, "Later line"},
                        {c, "Unclosed name"},
                        {std::string(40, 'D'), std::nullopt},
                        {"", std::nullopt}})
    EXPECT_EQ(build::identity_with_sha1(t.sha1), t.name) << t.sha1;

  // The byte 0xFF cannot occur in UTF-8, so the whole answer is given up even though the hash and
  // the quotes are in order.
  security.identities("  1) " + a + " \"Apple Distribution: \xff (TEAM1)\"\n");
  EXPECT_EQ(build::identity_with_sha1(a), std::nullopt) << "output that is not UTF-8";
  // The hash is found but no name follows it, which gives none and not an empty name that could
  // end up in the settings.
  security.identities("  1) " + a + " no quote at all\n");
  EXPECT_EQ(build::identity_with_sha1(a), std::nullopt);
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(build::identity_with_sha1(a), std::nullopt);
}
