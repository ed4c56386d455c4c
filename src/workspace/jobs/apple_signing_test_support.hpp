#pragma once
// Test helpers shared by the Apple signing job tests (apple_signing_test.cpp and
// apple_signing_profile_test.cpp): a certificate authority and App Store Connect on
// 127.0.0.1, a signing project open in the real view, and small tool helpers.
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
#include "workspace/host_test_support.hpp"
#include "workspace/jobs/apple_signing.hpp"
#include "workspace/signing_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace {
// Failed states read as their text in a test's output (internal: other tests may print them their own way).
[[maybe_unused]] static void PrintTo(const JobState& state, std::ostream* os) {
  constexpr const char* kKinds[] = {"Idle", "Running", "Done", "Failed"};
  *os << kKinds[state.kind] << " \"" << state.text << "\"";
}
}  // namespace workspace

namespace workspace::jobs::apple_signing_test {

namespace fs = std::filesystem;
namespace build = workspace::jobs::build;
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
inline std::string tool(const std::string& program, std::vector<std::string> args,
                        std::optional<std::string> input = {}) {
  auto out = proc::run({.program = program, .args = std::move(args), .stdin_data = std::move(input)});
  EXPECT_TRUE(out && out->exit_code == 0) << program << ": " << (out ? out->err : out.error());
  return out ? out->out : "";
}

inline std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The upper-case SHA-1 of some bytes, as the Keychain lists an identity's certificate.
inline std::string sha1_of(const std::string& der) {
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
// a test replaces any answer with `server.on(...)`. Every request is checked against
// Apple's API description as it arrives; one it does not allow fails the test.
struct FakeAsc {
  TestCa ca;
  store_schema::AscServer server;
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

  // "METHOD path[?query]" of each request from `from` on.
  std::vector<std::string> calls(std::size_t from = 0) const {
    std::vector<std::string> out;
    auto all = server.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& r = all[i];
      EXPECT_EQ(r.header("Authorization").value_or("").substr(0, 7), "Bearer ") << r.path;
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + crypto::percent_decode(r.query)));
    }
    return out;
  }
};

// A project open in the real view on a Mac, with an App Store Connect key in its .env.
struct SigningProject {
  workspace::host::test_support::AppleTools mac{true};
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

inline fs::path fake_security_script() { return fs::path(DRV_SOURCE_DIR) / "src/workspace/testdata/fake_security"; }

inline std::string today() {
  auto date = workspace::checks::utc_now().substr(0, 10);
  std::erase(date, '-');
  return date;
}

// The names of the files in a folder; none when it does not exist.
inline std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace workspace::jobs::apple_signing_test
