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
#include "workspace/workflow_test_support.hpp"
#include "workspace/ws_test_support.hpp"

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
std::string tool(const std::string& program, std::vector<std::string> args, std::optional<std::string> input = {});

std::string upper(std::string s);

// The upper-case SHA-1 of some bytes, as the Keychain lists an identity's certificate.
std::string sha1_of(const std::string& der);

// A small certificate authority standing in for Apple's: it issues certificates for
// requests and signs provisioning profiles, with the real openssl.
class TestCa {
 public:
  TestCa();

  // The DER certificate for a PEM certificate signing request, subject as requested.
  std::string issue(const std::string& csr);

  // A self-standing certificate of another key (one whose private key is elsewhere).
  std::string other_certificate(const std::string& name);

  // A provisioning profile: the property list signed as CMS, as Apple delivers it.
  std::string profile(const std::string& name, const std::string& bundle_id);

 private:
  fs::path key() const;
  fs::path cert() const;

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

  FakeAsc();

  std::string base() const;

  void answer(const char* method, const char* path, const json::Value& value);

  // "METHOD path[?query]" of each request from `from` on.
  std::vector<std::string> calls(std::size_t from = 0) const;
};

// A project open in the real view on a Mac, with an App Store Connect key in its .env.
struct SigningProject {
  workspace::host::test_support::AppleTools mac{true};
  ScopedEnv unset[3] = {{"APP_STORE_CONNECT_API_KEY_KEY_ID", std::nullopt},
                        {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", std::nullopt},
                        {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", std::nullopt}};
  workspace::testing::MountedView view;

  explicit SigningProject(const project::ProjectState& state = ios_project(),
                          const settings::Settings& settings = settings::Settings::defaults());

  static project::ProjectState ios_project();

  const workspace::ws::Ws& ws() const { return view.ws(); }
  fs::path keys() const;

  // Waits until a job's state is no longer Running.
  JobState finished(const ui::Signal<JobState>& job);
};

// A folder of links to the named tools only, to stand for a system without the others.
class OnlyTools {
 public:
  explicit OnlyTools(std::initializer_list<std::pair<std::string, fs::path>> tools);
  std::string path() const;

 private:
  testsupport::TempDir dir_;
};

fs::path fake_security_script();

std::string today();

// The names of the files in a folder; none when it does not exist.
std::vector<std::string> files_in(const fs::path& dir);

}  // namespace workspace::jobs::apple_signing_test
