#include "workspace/jobs/apple_signing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "crypto/crypto.hpp"
#include "json/json.hpp"
#include "net/fake_server.hpp"
#include "proc/proc.hpp"
#include "settings.hpp"
#include "store_keys_test_support.hpp"
#include "store_schema_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/checks.hpp"
#include "workspace/signing_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace {
// Failed states read as their text in a test's output (internal: other tests may print them their own way).
[[maybe_unused]] static void PrintTo(const JobState& state, std::ostream* os) {
  constexpr const char* kKinds[] = {"Idle", "Running", "Done", "Failed"};
  *os << kKinds[state.kind] << " \"" << state.text << "\"";
}
}  // namespace workspace

namespace {

namespace fs = std::filesystem;
namespace build = workspace::jobs::build;
using net::testing::FakeServer;
using net::testing::Recorded;
using net::testing::Reply;
using testsupport::ScopedEnv;
using workspace::JobState;
using namespace std::chrono_literals;

constexpr std::string_view kHint =
    "\nCreating certificates needs an API key with enough access (Admin) — or create it in the developer portal.";
constexpr std::string_view kNotAnIdentity =
    "Certificate created, but it doesn't show up as a signing identity — check Keychain Access.";
constexpr std::string_view kNoCertificate =
    "No distribution certificate with its private key on this Mac — create one above first.";

// Runs a tool to its end and gives its standard output; fails the test when it fails.
std::string tool(const std::string& program, std::vector<std::string> args, std::optional<std::string> input = {}) {
  auto out = proc::run({.program = program, .args = std::move(args), .stdin_data = std::move(input)});
  EXPECT_TRUE(out && out->exit_code == 0) << program << ": " << (out ? out->err : out.error());
  return out ? out->out : "";
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The upper-case SHA-1 of some bytes, as the Keychain lists an identity's certificate.
std::string sha1_of(const std::string& der) {
  auto out = tool("openssl", {"dgst", "-sha1", "-r"}, der);
  return upper(out.substr(0, 40));
}

// A small certificate authority standing in for Apple's: it issues certificates for
// requests and signs provisioning profiles, with the real openssl.
class TestCa {
 public:
  TestCa() {
    tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     key().string(), "-out", cert().string(), "-subj", "/CN=Test Distribution CA", "-days", "30"});
  }

  // The DER certificate for a PEM certificate signing request, subject as requested.
  std::string issue(const std::string& csr) {
    auto n = next_++;
    auto in = dir_ / fmt::format("request{}.pem", n);
    testsupport::write_file(in, csr);
    return tool("openssl", {"x509", "-req", "-in", in.string(), "-CA", cert().string(), "-CAkey", key().string(),
                            "-set_serial", std::to_string(1000 + n), "-days", "365", "-outform", "DER"});
  }

  // A self-standing certificate of another key (one whose private key is elsewhere).
  std::string other_certificate(const std::string& name) {
    return tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                            "/dev/null", "-subj", "/CN=" + name, "-days", "30", "-outform", "DER"});
  }

  // A provisioning profile: the property list signed as CMS, as Apple delivers it.
  std::string profile(const std::string& name, const std::string& bundle_id) {
    auto n = next_++;
    auto uuid = fmt::format("5A1E0C3B-0000-4000-8000-{:012}", n);
    auto plist = dir_ / fmt::format("profile{}.plist", n);
    testsupport::write_file(plist, fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>Entitlements</key>
  <dict>
    <key>application-identifier</key>
    <string>TEAM123456.{}</string>
  </dict>
  <key>ExpirationDate</key>
  <date>2099-01-01T00:00:00Z</date>
  <key>Name</key>
  <string>{}</string>
  <key>TeamIdentifier</key>
  <array><string>TEAM123456</string></array>
  <key>UUID</key>
  <string>{}</string>
</dict>
</plist>
)",
                                               bundle_id, name, uuid));
    return tool("openssl", {"cms", "-sign", "-in", plist.string(), "-signer", cert().string(), "-inkey", key().string(),
                            "-outform", "DER", "-nodetach", "-binary"});
  }

 private:
  fs::path key() const { return dir_ / "ca.key"; }
  fs::path cert() const { return dir_ / "ca.pem"; }

  testsupport::TempDir dir_;
  std::atomic<int> next_{1};
};

// App Store Connect on 127.0.0.1: issues real certificates and profiles by default;
// a test replaces any answer with `server.on(...)`.
struct FakeAsc {
  TestCa ca;
  FakeServer server;
  std::string bundle_id = "com.example.demo";

  FakeAsc() {
    server.on("POST", "/v1/certificates", [this](const Recorded& r) {
      auto body = json::Value::parse(r.body, nullptr, false);
      auto der = ca.issue(body.is_discarded() ? "" : body["data"]["attributes"].value("csrContent", ""));
      json::Value answer = {
          {"data",
           {{"type", "certificates"},
            {"id", "NEWCERT1"},
            {"attributes",
             {{"certificateType", "DISTRIBUTION"}, {"certificateContent", crypto::base64_encode(der)}}}}}};
      return Reply{.status = 201, .body = answer.dump(), .content_type = "application/json"};
    });
    server.on("POST", "/v1/profiles", [this](const Recorded& r) {
      auto body = json::Value::parse(r.body, nullptr, false);
      auto content = ca.profile(body["data"]["attributes"]["name"].get<std::string>(), bundle_id);
      json::Value answer = {{"data",
                             {{"type", "profiles"},
                              {"id", "NEWPROFILE"},
                              {"attributes", {{"profileContent", crypto::base64_encode(content)}}}}}};
      return Reply{.status = 201, .body = answer.dump(), .content_type = "application/json"};
    });
    server.on("DELETE", "/v1/profiles/*", Reply{.status = 204});
  }

  std::string base() const { return server.url("/v1"); }

  void answer(const char* method, const char* path, const json::Value& value) {
    server.on(method, path, Reply{.status = 200, .body = value.dump(), .content_type = "application/json"});
  }

  // "METHOD path[?query]" of each request from `from` on; each one also checked against Apple's API description.
  std::vector<std::string> calls(std::size_t from = 0) const {
    std::vector<std::string> out;
    auto all = server.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& r = all[i];
      auto problems = store_schema::AscApi::get().check(r);
      EXPECT_TRUE(problems.empty()) << store_schema::joined(problems);
      EXPECT_EQ(r.header("Authorization").value_or("").substr(0, 7), "Bearer ") << r.path;
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + crypto::percent_decode(r.query)));
    }
    return out;
  }
};

// A project open in the real view, with an App Store Connect key in its .env and
// the stand-in `security` on PATH.
struct SigningProject {
  ScopedEnv unset[3] = {{"APP_STORE_CONNECT_API_KEY_KEY_ID", std::nullopt},
                        {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", std::nullopt},
                        {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", std::nullopt}};
  workspace::testing::MountedView view;

  explicit SigningProject(const project::ProjectState& state = ios_project(),
                          const settings::Settings& settings = settings::Settings::defaults())
      : view(state, settings) {
    store_keys::make_key(view.home(), store_keys::Kind::Ec, "AuthKey_K1");
    testsupport::write_file(view.folder() / "fastlane/.env",
                            "APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I1\n"
                            "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                                (view.home() / "AuthKey_K1.pem").string() + "\n");
  }

  static project::ProjectState ios_project() {
    auto state = project::ProjectState::with_defaults();
    state.app_name = "Demo";
    state.project_slug = "demo";
    state.ios_bundle_id = "com.example.demo";
    state.platform_type = project::PlatformType::Ios;
    return state;
  }

  const workspace::ws::Ws& ws() const { return view.ws(); }
  fs::path keys() const { return view.home() / "keys"; }

  // Waits until a job's state is no longer Running.
  JobState finished(const ui::Signal<JobState>& job) {
    view.h().wait_until([&] { return job.peek().kind != JobState::Running; }, 60s);
    return job.peek();
  }
};

// A folder of links to the named tools only, to stand for a system without the others.
class OnlyTools {
 public:
  explicit OnlyTools(std::initializer_list<std::pair<std::string, fs::path>> tools) {
    for (const auto& [name, target] : tools) fs::create_symlink(target, dir_ / name);
  }
  std::string path() const { return dir_.path().string(); }

 private:
  testsupport::TempDir dir_;
};

fs::path fake_security_script() { return fs::path(DRV_SOURCE_DIR) / "src/workspace/testdata/fake_security"; }

std::string today() {
  auto date = workspace::checks::utc_now().substr(0, 10);
  std::erase(date, '-');
  return date;
}

// The names of the files in a folder; none when it does not exist.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace

// ---- Distribution certificate ------------------------------------------------------

TEST(DistributionCertificate, ImportsTheIssuedIdentityAndMakesItTheSigningIdentity) {
  FakeAsc asc;
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  const auto tick = ws.tick.peek();
  const auto drawer = ws.drawer_kind.peek();

  // A "/" in the name would start another subject attribute: it becomes a blank.
  build::create_distribution_certificate(ws, "Ada/Lovelace", "ada@example.com", "correct horse", asc.base());
  EXPECT_EQ(ws.certificate_job.peek(), JobState(JobState::Running, "Creating certificate…"));
  const std::string identity = "Apple Distribution: Ada Lovelace (TEAM123456)";
  EXPECT_EQ(project.finished(ws.certificate_job),
            JobState(JobState::Done, identity + " — installed, with a .p12 backup in the keys folder"));
  EXPECT_EQ(ws.settings.peek().apple_identity, identity);
  EXPECT_EQ(settings::load_settings().apple_identity, identity) << "saved";

  // The one request, as Apple describes it, with the request file's text.
  ASSERT_EQ(asc.calls(), std::vector<std::string>{"POST /v1/certificates"});
  const auto base = project.keys() / ("apple_distribution_" + today());
  auto sent = json::Value::parse(asc.server.requests()[0].body);
  EXPECT_EQ(sent["data"]["attributes"]["csrContent"], testsupport::read_file(base.string() + ".certSigningRequest"));
  EXPECT_EQ(asc.server.requests()[0].body.substr(0, 58),
            R"({"data":{"attributes":{"certificateType":"DISTRIBUTION","c)");

  // The identity's files, private from the start, in a private keys folder.
  EXPECT_EQ(
      files_in(project.keys()),
      (std::vector<std::string>{base.filename().string() + ".cer", base.filename().string() + ".certSigningRequest",
                                base.filename().string() + ".key", base.filename().string() + ".p12"}));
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

TEST(DistributionCertificate, ASecondRunTheSameDayKeepsTheFirstIdentitysFiles) {
  FakeAsc asc;
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  build::create_distribution_certificate(ws, "Ada", "ada@example.com", "password1", asc.base());
  ASSERT_EQ(project.finished(ws.certificate_job).kind, JobState::Done) << ws.certificate_job.peek().text;
  const auto first = project.keys() / ("apple_distribution_" + today());
  std::map<std::string, std::string> before;
  for (const char* ext : {".key", ".certSigningRequest", ".cer", ".p12"})
    before[ext] = testsupport::read_file(first.string() + ext);

  build::create_distribution_certificate(ws, "Ada", "ada@example.com", "password2", asc.base());
  ASSERT_EQ(project.finished(ws.certificate_job).kind, JobState::Done) << ws.certificate_job.peek().text;
  for (const auto& [ext, bytes] : before) EXPECT_EQ(testsupport::read_file(first.string() + ext), bytes) << ext;
  const auto second = project.keys() / ("apple_distribution_" + today() + "_2");
  for (const char* ext : {".key", ".certSigningRequest", ".cer", ".p12"})
    EXPECT_TRUE(fs::exists(second.string() + ext)) << ext;
  EXPECT_EQ(files_in(project.keys()).size(), 8u);
}

TEST(DistributionCertificate, RefusesWhatCouldNotEndInAnIdentityBeforeAnyRequest) {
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
    std::optional<ScopedEnv> path;
    if (c.path) path.emplace("PATH", *c.path);
    build::create_distribution_certificate(project.ws(), "Ada", "ada@example.com", c.password, asc.base());
    EXPECT_EQ(project.finished(project.ws().certificate_job), JobState(JobState::Failed, c.text)) << c.text;
  }
  EXPECT_TRUE(asc.server.requests().empty());
  EXPECT_FALSE(fs::exists(project.keys())) << "no file written";
  EXPECT_EQ(settings::load_settings().apple_identity, "Apple Distribution: Earlier (TEAM1)");
  EXPECT_EQ(security.log(), "");
}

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
      {{.status = 201, .body = R"({"data":{"type":"certificates","id":7}})"},
       R"(No certificate id in {"data":{"type":"certificates","id":7}})"},
      {{.status = 201, .body = R"({"data":{"id":"C1","attributes":{"certificateContent":"MIIB-_x"}}})"},
       "Invalid base64 in App Store Connect response"},
  };
  FakeAsc asc;
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  for (const auto& c : cases) {
    asc.server.on("POST", "/v1/certificates", c.reply);
    build::create_distribution_certificate(project.ws(), "Ada", "ada@example.com", "password1", asc.base());
    EXPECT_EQ(project.finished(project.ws().certificate_job), JobState(JobState::Failed, c.text + std::string(kHint)));
  }
  EXPECT_EQ(asc.calls().size(), std::size(cases));
  // Nothing is undone: each run's key and request stay; nothing was imported.
  EXPECT_TRUE(fs::exists(project.keys() / ("apple_distribution_" + today() + "_3.key")));
  EXPECT_EQ(security.log(), "");
  EXPECT_EQ(project.ws().settings.peek().apple_identity, "");
}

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
    ScopedEnv say("FAKE_SECURITY_SAY", "security: SecKeychainItemImport: Unknown format in import. error\n");
    build::create_distribution_certificate(ws, "Bea", "bea@example.com", "password1", asc.base());
    EXPECT_EQ(project.finished(ws.certificate_job),
              JobState(JobState::Failed,
                       "Keychain import failed: security: SecKeychainItemImport: Unknown format in "
                       "import. error"));
  }
  EXPECT_EQ(settings::load_settings().apple_identity, "Apple Distribution: Ada (TEAM123456)");

  // Without shasum the certificate's SHA-1 is empty, which every identity line
  // "contains": the job must not take whichever identity comes first.
  auto openssl = proc::which("openssl");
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
  for (const auto& t : {Case{a, "Apple Distribution: Ada (TEAM1)"},
                        {b, "Later line"},
                        {c, "Unclosed name"},
                        {std::string(40, 'D'), std::nullopt},
                        {"", std::nullopt}})
    EXPECT_EQ(build::identity_with_sha1(t.sha1), t.name) << t.sha1;

  security.identities("  1) " + a + " \"Apple Distribution: \xff (TEAM1)\"\n");
  EXPECT_EQ(build::identity_with_sha1(a), std::nullopt) << "output that is not UTF-8";
  security.identities("  1) " + a + " no quote at all\n");
  EXPECT_EQ(build::identity_with_sha1(a), std::nullopt);
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(build::identity_with_sha1(a), std::nullopt);
}

// ---- App Store profile repair -------------------------------------------------------

namespace {

json::Value certificate_entry(const std::string& id, const std::string& der, const std::string& expires) {
  return {{"type", "certificates"},
          {"id", id},
          {"attributes",
           {{"certificateContent", crypto::base64_encode(der)},
            {"expirationDate", expires},
            {"certificateType", "DISTRIBUTION"}}}};
}

json::Value profile_entry(const std::string& id, const std::string& name, const std::string& type,
                          const std::string& state) {
  return {{"type", "profiles"},
          {"id", id},
          {"attributes", {{"name", name}, {"profileType", type}, {"profileState", state}}}};
}

json::Value bundle_entry(const std::string& id, const std::string& identifier) {
  return {{"type", "bundleIds"}, {"id", id}, {"attributes", {{"identifier", identifier}, {"platform", "IOS"}}}};
}

const std::string kCertificatesCall =
    "GET /v1/certificates?filter[certificateType]=DISTRIBUTION,IOS_DISTRIBUTION&"
    "fields[certificates]=certificateContent,expirationDate,certificateType&limit=200";
const std::string kBundleIdsCall = "GET /v1/bundleIds?filter[identifier]=com.example.demo&limit=200";
const std::string kProfilesCall =
    "GET /v1/bundleIds/BUNDLE?1/profiles?fields[profiles]=name,profileType,profileState&limit=200";

// Certificates on the account: two with their key in the Keychain that expire on the
// same latest date, an older one with its key, and the newest without its key.
struct Certificates {
  TestCa& ca;
  std::string older = ca.other_certificate("older"), late = ca.other_certificate("late"),
              late_too = ca.other_certificate("late too"), newest = ca.other_certificate("newest");

  json::Value answer() const {
    return {{"data",
             {certificate_entry("OLDER", older, "2026-01-01T00:00:00.000+00:00"),
              certificate_entry("NEWEST-NO-KEY", newest, "2030-01-01T00:00:00.000+00:00"),
              certificate_entry("LATE", late, "2027-06-01T00:00:00.000+00:00"),
              certificate_entry("LATE-TOO", late_too, "2027-06-01T00:00:00.000+00:00")}}};
  }
  std::string keychain() const {
    return "  1) " + sha1_of(late_too) + " \"Apple Distribution: Ada (TEAM123456)\"\n" +  //
           "  2) " + sha1_of(older) + " \"Apple Distribution: Ada (TEAM123456)\"\n" +     //
           "  3) " + sha1_of(late) + " \"Apple Distribution: Ada (TEAM123456)\"\n" +      //
           "     3 valid identities found\n";
  }
};

// The create request's body as Apple would read it.
json::Value created(const FakeAsc& asc) {
  for (const auto& r : asc.server.requests())
    if (r.method == "POST" && r.path == "/v1/profiles") return json::Value::parse(r.body);
  return {};
}

}  // namespace

TEST(RepairProfile, ReplacesTheAppStoreProfileAndSelectsTheNewOne) {
  FakeAsc asc;
  Certificates certificates{asc.ca};
  asc.answer("GET", "/v1/certificates", certificates.answer());
  asc.answer(
      "GET", "/v1/bundleIds",
      {{"data", {bundle_entry("OTHER", "com.example.demo.widget"), bundle_entry("BUNDLE?1", "com.example.demo")}}});
  asc.answer("GET", "/v1/bundleIds/*",
             {{"data",
               {profile_entry("OWN-NAME", "Demo App Store", "IOS_APP_STORE", "ACTIVE"),
                profile_entry("DEV", "Demo App Store", "IOS_APP_DEVELOPMENT", "INVALID"),
                profile_entry("OTHER-NAME", "Demo Release", "IOS_APP_STORE", "ACTIVE"),
                profile_entry("ADHOC", "Demo App Store", "IOS_APP_ADHOC", "ACTIVE"),
                profile_entry("BROKEN?6", "Anything", "IOS_APP_STORE", "INVALID")}}});
  auto settings = settings::Settings::defaults();
  settings.apple_identity = "Apple Distribution: Ada (TEAM123456)";
  settings.last_backup_at = "2999-01-01 00:00";
  auto state = SigningProject::ios_project();
  state.app_name = "  Demo ";
  SigningProject project(state, settings);
  workspace::signing::test_support::FakeSecurity security;
  security.identities(certificates.keychain());
  const auto& ws = project.ws();
  const auto tick = ws.tick.peek();
  EXPECT_EQ(ws.status(workspace::Step::Accounts), workspace::StepMark::NeedsAttention) << "no profile yet";

  build::repair_profile(ws, asc.base());
  EXPECT_EQ(ws.profile_job.peek(), JobState(JobState::Running, "Regenerating profile…"));
  EXPECT_EQ(project.finished(ws.profile_job), JobState(JobState::Done, "New App Store profile installed and selected"));

  // Invalid App Store profiles and the one of the same name go, one after the other,
  // ids encoded into the path; the others stay.
  EXPECT_EQ(asc.calls(),
            (std::vector<std::string>{kCertificatesCall, kBundleIdsCall, kProfilesCall, "DELETE /v1/profiles/OWN-NAME",
                                      "DELETE /v1/profiles/BROKEN?6", "POST /v1/profiles"}));
  // The later expiry wins over the older certificate and over an equal one listed
  // after it; the newest is not used, its key being elsewhere.
  EXPECT_EQ(asc.server.requests().back().body,
            R"({"data":{"attributes":{"name":"Demo App Store","profileType":"IOS_APP_STORE"},"relationships":)"
            R"({"bundleId":{"data":{"id":"BUNDLE?1","type":"bundleIds"}},"certificates":{"data":[{"id":"LATE",)"
            R"("type":"certificates"}]}},"type":"profiles"}})");

  const auto& chosen = ws.state.peek().provisioning_profile;
  EXPECT_EQ(fs::path(chosen).parent_path(), project.view.home() / "Library/MobileDevice/Provisioning Profiles");
  EXPECT_TRUE(chosen.ends_with(".mobileprovision")) << chosen;
  EXPECT_TRUE(fs::is_regular_file(chosen));
  EXPECT_EQ(project::load_project_state(project.view.folder()).provisioning_profile, chosen) << "saved at once";
  EXPECT_EQ(ws.tick.peek(), tick + 1);
  ASSERT_TRUE(ws.profile.peek());
  EXPECT_EQ(ws.profile.peek()->bundle_id, "com.example.demo");
  EXPECT_EQ(ws.profile.peek()->kind, workspace::checks::ProfileKind::AppStore);
  EXPECT_EQ(ws.status(workspace::Step::Accounts), workspace::StepMark::Done);
}

TEST(RepairProfile, EndsAtTheFirstStepThatCannotGoOn) {
  FakeAsc asc;
  Certificates certificates{asc.ca};
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  const json::Value own_bundle = {{"data", {bundle_entry("BUNDLE?1", "com.example.demo")}}};
  const json::Value two_to_delete = {{"data",
                                      {profile_entry("FIRST", "Demo App Store", "IOS_APP_STORE", "ACTIVE"),
                                       profile_entry("SECOND", "Old", "IOS_APP_STORE", "INVALID")}}};
  const json::Value no_app_store = {
      {"data", {profile_entry("DEV", "Demo App Store", "IOS_APP_DEVELOPMENT", "ACTIVE")}}};
  const std::string no_app_id =
      "No App ID \"com.example.demo\" in the developer account — register it under Identifiers first.";
  struct Case {
    const char* what;
    std::string keychain;  // the identity list
    json::Value certificate_list, bundle_ids, profiles;
    std::optional<Reply> delete_reply, create_reply;
    std::string text;  // the Failed text; empty for success
    std::vector<std::string> calls;
  };
  const auto keychain = certificates.keychain();
  const auto listed = certificates.answer();
  Case cases[] = {
      {"no identity in the Keychain, as on Linux: nothing is deleted",
       "",
       listed,
       own_bundle,
       two_to_delete,
       {},
       {},
       std::string(kNoCertificate),
       {kCertificatesCall}},
      {"a certificate that is not Base64",
       keychain,
       {{"data", {{{"id", "X"}, {"attributes", {{"certificateContent", "AAAA-"}}}}}}},
       own_bundle,
       two_to_delete,
       {},
       {},
       "Invalid base64 in App Store Connect response",
       {kCertificatesCall}},
      {"an App ID differing in letter case only",
       keychain,
       listed,
       {{"data", {bundle_entry("B", "com.example.Demo"), bundle_entry("C", "COM.EXAMPLE.DEMO")}}},
       two_to_delete,
       {},
       {},
       no_app_id,
       {kCertificatesCall, kBundleIdsCall}},
      {"the matching App ID without an id",
       keychain,
       listed,
       {{"data", {{{"type", "bundleIds"}, {"attributes", {{"identifier", "com.example.demo"}}}}}}},
       two_to_delete,
       {},
       {},
       no_app_id,
       {kCertificatesCall, kBundleIdsCall}},
      {"no list of App IDs",
       keychain,
       listed,
       {{"data", {{"id", "B"}}}},
       two_to_delete,
       {},
       {},
       no_app_id,
       {kCertificatesCall, kBundleIdsCall}},
      {"a refused deletion ends the job",
       keychain,
       listed,
       own_bundle,
       two_to_delete,
       Reply{.status = 409, .body = R"({"errors":[{"title":"In use","detail":"The profile is in use."}]})"},
       {},
       "HTTP 409 Conflict · In use: The profile is in use.",
       {kCertificatesCall, kBundleIdsCall, kProfilesCall, "DELETE /v1/profiles/FIRST"}},
      {"no App Store profile: straight to the creation",
       keychain,
       listed,
       own_bundle,
       no_app_store,
       {},
       {},
       "",
       {kCertificatesCall, kBundleIdsCall, kProfilesCall, "POST /v1/profiles"}},
      {"a created profile without content",
       keychain,
       listed,
       own_bundle,
       no_app_store,
       {},
       Reply{.status = 201, .body = R"({"data":{"id":"P","attributes":{"name":"Demo App Store"}}})"},
       "This isn't a provisioning profile (no UUID inside)",
       {kCertificatesCall, kBundleIdsCall, kProfilesCall, "POST /v1/profiles"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    security.identities(c.keychain);
    asc.answer("GET", "/v1/certificates", c.certificate_list);
    asc.answer("GET", "/v1/bundleIds", c.bundle_ids);
    asc.answer("GET", "/v1/bundleIds/*", c.profiles);
    asc.server.on("DELETE", "/v1/profiles/*", c.delete_reply.value_or(Reply{.status = 204}));
    if (c.create_reply) asc.server.on("POST", "/v1/profiles", *c.create_reply);
    const auto from = asc.server.requests().size();
    const auto tick = ws.tick.peek();
    const auto selected = ws.state.peek().provisioning_profile;

    build::repair_profile(ws, asc.base());
    auto ended = project.finished(ws.profile_job);
    EXPECT_EQ(asc.calls(from), c.calls);
    if (c.text.empty()) {
      EXPECT_EQ(ended.kind, JobState::Done) << ended.text;
      EXPECT_EQ(ws.tick.peek(), tick + 1);
    } else {
      EXPECT_EQ(ended, JobState(JobState::Failed, c.text));
      EXPECT_EQ(ws.tick.peek(), tick);
      EXPECT_EQ(ws.state.peek().provisioning_profile, selected);
    }
  }
}

TEST(RepairProfile, NamesTheProfileAfterTheAppOrItsBundleId) {
  FakeAsc asc;
  Certificates certificates{asc.ca};
  asc.answer("GET", "/v1/certificates", certificates.answer());
  asc.answer("GET", "/v1/bundleIds", {{"data", {bundle_entry("BUNDLE?1", "com.example.demo")}}});
  asc.answer("GET", "/v1/bundleIds/*",
             {{"data",
               {profile_entry("BY-ID", "com.example.demo App Store", "IOS_APP_STORE", "ACTIVE"),
                profile_entry("BY-NAME", "Demo App Store", "IOS_APP_STORE", "ACTIVE")}}});
  auto state = SigningProject::ios_project();
  state.app_name = " \t ";
  state.ios_bundle_id = " com.example.demo\t";
  SigningProject project(state);
  workspace::signing::test_support::FakeSecurity security;
  security.identities(certificates.keychain());
  build::repair_profile(project.ws(), asc.base());
  EXPECT_EQ(project.finished(project.ws().profile_job).kind, JobState::Done) << project.ws().profile_job.peek().text;
  EXPECT_EQ(created(asc)["data"]["attributes"]["name"], "com.example.demo App Store");
  EXPECT_EQ(asc.calls(), (std::vector<std::string>{kCertificatesCall, kBundleIdsCall, kProfilesCall,
                                                   "DELETE /v1/profiles/BY-ID", "POST /v1/profiles"}))
      << "the bundle id trimmed; the profile named after the app stays";
}

TEST(RepairProfile, ABlankBundleIdFailsAtOnceWithoutARequest) {
  FakeAsc asc;
  for (const char* bundle_id : {"", "  \t"}) {
    auto state = SigningProject::ios_project();
    state.ios_bundle_id = bundle_id;
    SigningProject project(state);
    build::repair_profile(project.ws(), asc.base());
    EXPECT_EQ(project.ws().profile_job.peek(),
              JobState(JobState::Failed, "Set the iOS bundle ID in the App step first."));
    project.view.h().settle();
    EXPECT_EQ(project.ws().tick.peek(), 0u);
  }
  EXPECT_TRUE(asc.server.requests().empty());
}
