/*
 * Runs the real openssl to make keys, certificates and signed profiles, and serves them from a
 * local HTTP server in the shape of App Store Connect's answers. A POST to that server is parsed,
 * handed to the certificate authority it owns, and the DER result goes back as base64 inside JSON.
 * Failures are recorded as test expectations and do not stop the helper, so a caller can still
 * receive an empty string. The project fixture writes its API key settings before a job is
 * started, and the job's end is then waited for.
 */
#include "workspace/jobs/apple_signing_test_support.hpp"

namespace workspace::jobs::apple_signing_test {

std::string tool(const std::string& program, std::vector<std::string> args, std::optional<std::string> input) {
  // A non-zero exit fails the test but still returns whatever was printed; only a run that gave no
  // result returns an empty string.
  auto out = proc::run({.program = program, .args = std::move(args), .stdin_data = std::move(input)});
  EXPECT_TRUE(out && out->exit_code == 0) << program << ": " << (out ? out->err : out.error());
  return out ? out->out : "";
}

std::string upper(std::string s) {
  // The cast through unsigned char is needed because toupper is undefined for negative values,
  // which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string sha1_of(const std::string& der) {
  auto out = tool("openssl", {"dgst", "-sha1", "-r"}, der);
  // With -r the digest comes first on the line, and SHA-1's 20 bytes are 40 hex digits. Empty
  // output stays empty, since substr from 0 does not throw.
  return upper(out.substr(0, 40));
}

TestCa::TestCa() {
  // The -nodes option leaves the key without a passphrase, so the later signing calls never prompt
  // for one.
  tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                   key().string(), "-out", cert().string(), "-subj", "/CN=Test Distribution CA", "-days", "30"});
}

std::string TestCa::issue(const std::string& csr) {
  // Certificates and profiles draw from one counter, so no number is used twice: if the first call
  // is this one, it writes request1.pem and gets serial 1001.
  auto n = next_++;
  auto in = dir_ / fmt::format("request{}.pem", n);
  testsupport::write_file(in, csr);
  return tool("openssl", {"x509", "-req", "-in", in.string(), "-CA", cert().string(), "-CAkey", key().string(),
                          "-set_serial", std::to_string(1000 + n), "-days", "365", "-outform", "DER"});
}

std::string TestCa::other_certificate(const std::string& name) {
  // The new key signs its own certificate and is then discarded into /dev/null, so nothing can
  // sign with it afterwards.
  return tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                          "/dev/null", "-subj", "/CN=" + name, "-days", "30", "-outform", "DER"});
}

std::string TestCa::profile(const std::string& name, const std::string& bundle_id) {
  auto n = next_++;
  // The counter is zero-padded to the last group's 12 digits: 2 ends in 000000000002.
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
  // The -nodetach option keeps the property list inside the signature, and -binary keeps its bytes
  // unchanged.
  return tool("openssl", {"cms", "-sign", "-in", plist.string(), "-signer", cert().string(), "-inkey", key().string(),
                          "-outform", "DER", "-nodetach", "-binary"});
}

fs::path TestCa::key() const { return dir_ / "ca.key"; }

fs::path TestCa::cert() const { return dir_ / "ca.pem"; }

FakeAsc::FakeAsc() {
  // The handlers hold `this`, so the object must stay where it was built while the server runs.
  server.on("POST", "/v1/certificates", [this](const Recorded& r) {
    auto body = json::Value::parse(r.body, nullptr, false);
    // Parsing does not throw here: a body that is not JSON becomes an empty request, which openssl
    // rejects, and that fails the test.
    auto der = ca.issue(body.is_discarded() ? "" : body["data"]["attributes"].value("csrContent", ""));
    json::Value answer = {
        {"data",
         {{"type", "certificates"},
          {"id", "NEWCERT1"},
          {"attributes", {{"certificateType", "DISTRIBUTION"}, {"certificateContent", crypto::base64_encode(der)}}}}}};
    return Reply{.status = 201, .body = answer.dump(), .content_type = "application/json"};
  });
  server.on("POST", "/v1/profiles", [this](const Recorded& r) {
    auto body = json::Value::parse(r.body, nullptr, false);
    // The bundle ID is read at each request, so a test can change it after construction.
    auto content = ca.profile(body["data"]["attributes"]["name"].get<std::string>(), bundle_id);
    json::Value answer = {{"data",
                           {{"type", "profiles"},
                            {"id", "NEWPROFILE"},
                            {"attributes", {{"profileContent", crypto::base64_encode(content)}}}}}};
    return Reply{.status = 201, .body = answer.dump(), .content_type = "application/json"};
  });
  server.on("DELETE", "/v1/profiles/*", Reply{.status = 204});
}

std::string FakeAsc::base() const { return server.url("/v1"); }

void FakeAsc::answer(const char* method, const char* path, const json::Value& value) {
  server.on(method, path, Reply{.status = 200, .body = value.dump(), .content_type = "application/json"});
}

std::vector<std::string> FakeAsc::calls(std::size_t from) const {
  std::vector<std::string> out;
  auto all = server.requests();
  // Only requests from `from` on are checked for a bearer token; a `from` past the end gives an
  // empty list.
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& r = all[i];
    EXPECT_EQ(r.header("Authorization").value_or("").substr(0, 7), "Bearer ") << r.path;
    out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + crypto::percent_decode(r.query)));
  }
  return out;
}

SigningProject::SigningProject(const project::ProjectState& state, const settings::Settings& settings)
    : view(state, settings) {
  // The key's name must match the AuthKey_K1.pem path written to the .env below.
  store_keys::make_key(view.home(), store_keys::Kind::Ec, "AuthKey_K1");
  testsupport::write_file(view.folder() / "fastlane/.env",
                          "APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I1\n"
                          "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                              (view.home() / "AuthKey_K1.pem").string() + "\n");
}

project::ProjectState SigningProject::ios_project() {
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Demo";
  state.project_slug = "demo";
  // Same as the default bundle ID in FakeAsc, so profiles issued there fit this project.
  state.ios_bundle_id = "com.example.demo";
  state.platform_type = project::PlatformType::Ios;
  return state;
}

fs::path SigningProject::keys() const { return view.home() / "keys"; }

JobState SigningProject::finished(const ui::Signal<JobState>& job) {
  // A job that has not started is not Running either, so start it before calling this or the wait
  // ends at once.
  view.h().wait_until([&] { return job.peek().kind != JobState::Running; }, 60s);
  return job.peek();
}

OnlyTools::OnlyTools(std::initializer_list<std::pair<std::string, fs::path>> tools) {
  // Throws when a link cannot be made, as with a name given twice; the target itself need not
  // exist.
  for (const auto& [name, target] : tools) fs::create_symlink(target, dir_ / name);
}

std::string OnlyTools::path() const { return dir_.path().string(); }

fs::path fake_security_script() { return fs::path(DRV_SOURCE_DIR) / "src/workspace/testdata/fake_security"; }

std::string today() {
  // The date is in UTC and can differ from the local one; 2031-04-09 becomes 20310409.
  auto date = workspace::checks::utc_now().substr(0, 10);
  std::erase(date, '-');
  return date;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so sorting lets tests compare against a fixed list.
  std::ranges::sort(names);
  return names;
}

}  // namespace workspace::jobs::apple_signing_test
