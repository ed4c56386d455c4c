#include "workspace/jobs_store.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "net/fake_server.hpp"
#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/ws_test_support.hpp"

namespace {

using net::testing::FakeServer;
using net::testing::Reply;
using testsupport::ScopedEnv;

constexpr const char* kAscVars[] = {"APP_STORE_CONNECT_API_KEY_KEY_ID", "APP_STORE_CONNECT_API_KEY_ISSUER_ID",
                                    "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH"};

// A project folder with an isolated home and none of the store variables in the environment.
struct StoreProject : ::testing::Test {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  ScopedEnv unset[6] = {{kAscVars[0], std::nullopt},
                        {kAscVars[1], std::nullopt},
                        {kAscVars[2], std::nullopt},
                        {"GOOGLE_PLAY_JSON_KEY", std::nullopt},
                        {"ANDROID_PACKAGE_NAME", std::nullopt},
                        {"DRAVENHOLT_UNUSED", std::nullopt}};
  rt::Runtime runtime;

  void env_file(const std::string& text) { testsupport::write_file(dir / "fastlane/.env", text); }

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(runtime, std::move(task));
  }
};

}  // namespace

TEST_F(StoreProject, AscKeyNamesTheFirstMissingVariable) {
  EXPECT_EQ(workspace::jobs::asc_key(dir.path()), fail("Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"));

  // Empty in the project's file: missing, even though the environment has it.
  ScopedEnv issuer(kAscVars[1], "from-env");
  env_file("APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=\n");
  EXPECT_EQ(workspace::jobs::asc_key(dir.path()), fail("Missing APP_STORE_CONNECT_API_KEY_ISSUER_ID in .env"));

  env_file("APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_K1.p8\n");
  auto trio = workspace::jobs::asc_key(dir.path());
  ASSERT_TRUE(trio) << trio.error();
  EXPECT_EQ(*trio, (workspace::jobs::AscKeyTrio{"K1", "from-env", home.home() / "keys/AuthKey_K1.p8"}));

  env_file("APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=rel/k.p8\n");
  EXPECT_EQ(workspace::jobs::asc_key(dir.path())->key_path, "rel/k.p8");
}

TEST_F(StoreProject, AscAuthMintsFromTheKeyFileOrSaysWhyNot) {
  env_file(
      "APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I1\n"
      "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_K1.p8\n");
  auto missing = run(workspace::jobs::asc_auth(dir.path()));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().starts_with("Cannot read .p8 key at " + (home.home() / "keys/AuthKey_K1.p8").string() + ": "))
      << missing.error();

  std::filesystem::create_directories(home.home() / "keys/AuthKey_K1.p8");
  EXPECT_EQ(run(workspace::jobs::asc_auth(dir.path())),
            fail("Cannot read .p8 key at " + (home.home() / "keys/AuthKey_K1.p8").string() + ": Is a directory"));
  std::filesystem::remove(home.home() / "keys/AuthKey_K1.p8");

  testsupport::write_file(home.home() / "keys/AuthKey_K1.p8", "-----BEGIN PRIVATE KEY-----\nnope\n");
  auto bad = run(workspace::jobs::asc_auth(dir.path()));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("JWT error: Invalid .p8 key: ")) << bad.error();

  auto key = store_keys::make_key(home.home() / "keys", store_keys::Kind::Ec, "AuthKey_K1");
  std::filesystem::rename(home.home() / "keys/AuthKey_K1.pem", home.home() / "keys/AuthKey_K1.p8");
  auto token = run(workspace::jobs::asc_auth(dir.path()));
  ASSERT_TRUE(token) << token.error();
  EXPECT_TRUE(store_keys::signature_verifies(dir.path(), *token, key));
  EXPECT_TRUE(store_keys::split_token(*token).header.contains(R"("kid":"K1")"));
}

TEST_F(StoreProject, PlayAuthChecksVariablesPackageAndKeyFileInOrder) {
  FakeServer server;
  server.on("POST", "/token", Reply{.status = 200, .body = R"({"access_token":"ya29.x"})"});
  google_play::Endpoints at{.token_url = server.url("/token")};
  auto auth = [&](std::string package) {
    return run(workspace::jobs::publish::play_auth(dir.path(), std::move(package), at));
  };
  const std::string missing_key =
      "Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google service-account JSON file in "
      "fastlane/.env or export it before launching the app.";
  EXPECT_EQ(auth("com.x"), fail(missing_key));
  {
    ScopedEnv env_key("GOOGLE_PLAY_JSON_KEY", "/from/env.json");
    env_file("GOOGLE_PLAY_JSON_KEY=\n");
    EXPECT_EQ(auth("com.x"), fail(missing_key)) << "an empty file value hides the environment";
  }
  env_file("GOOGLE_PLAY_JSON_KEY=~/sa.json\n");
  EXPECT_EQ(auth(""), fail("Cannot determine Android package name.\nSet ANDROID_PACKAGE_NAME in fastlane/.env or fill "
                           "in the Android package in the App step."))
      << "the package is checked before the key file is read";
  auto unreadable = auth("com.x");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Failed to read service-account JSON at ~/sa.json: "))
      << unreadable.error();

  testsupport::write_file(home.home() / "sa.json", "{not json");
  EXPECT_TRUE(auth("com.x").error().starts_with("Failed to read service-account JSON at ~/sa.json: "));

  for (const char* body : {R"({"client_email":"a@b"})", R"({"client_email":"a@b","private_key":""})",
                           R"({"client_email":5,"private_key":"k"})"}) {
    testsupport::write_file(home.home() / "sa.json", body);
    EXPECT_EQ(auth("com.x"), fail("Service-account JSON is missing client_email or private_key.")) << body;
  }
  testsupport::write_file(home.home() / "sa.json", R"({"client_email":"a@b","private_key":"not pem"})");
  EXPECT_TRUE(auth("com.x").error().starts_with("Authentication failed: Invalid private key: "));
  EXPECT_TRUE(server.requests().empty());

  auto key = store_keys::make_key(home.home(), store_keys::Kind::Rsa);
  json::Value sa = {{"type", "service_account"}, {"client_email", "bot@p"}, {"private_key", key.private_pem}};
  testsupport::write_file(home.home() / "sa.json", sa.dump());
  EXPECT_EQ(auth("com.project"), (std::pair<std::string, std::string>{"ya29.x", "com.project"}));
  env_file("GOOGLE_PLAY_JSON_KEY=~/sa.json\nANDROID_PACKAGE_NAME=com.override\n");
  EXPECT_EQ(auth("com.project"), (std::pair<std::string, std::string>{"ya29.x", "com.override"}));

  server.on("POST", "/token", Reply{.status = 400, .body = R"({"error":"invalid_grant"})"});
  EXPECT_EQ(auth("com.x"), fail("Authentication failed: No access_token in response: invalid_grant"));
}

TEST(RecordRelease, PutsTheNewestFirstKeepsAHundredAndSaves) {
  auto start = project::ProjectState::with_defaults();
  for (std::uint32_t i = 0; i < 100; ++i) start.releases.push_back({"2020-01-01 00:00", "ios", "0.1", i, "old"});
  workspace::testing::MountedView view(start);
  const auto& ws = view.ws();

  workspace::jobs::record_release(ws, "android", "1.2.0", 0, "Listing uploaded");
  auto saved = project::load_project_state(view.folder());
  ASSERT_EQ(saved.releases.size(), 100u);
  EXPECT_EQ(saved.releases[0].action, "Listing uploaded") << "saved at once";
  workspace::jobs::record_release(ws, "android", "1.2.0", 31, "Released to production (completed)");
  const auto& state = ws.state.peek();
  ASSERT_EQ(state.releases.size(), 100u);
  EXPECT_EQ(state.releases[0].action, "Released to production (completed)");
  EXPECT_EQ(state.releases[0].build, 31u);
  EXPECT_EQ(state.releases[1].action, "Listing uploaded");
  EXPECT_EQ(state.releases[1].build, 0u);
  EXPECT_EQ(state.releases[2].build, 0u) << "the old records moved down";
  EXPECT_EQ(state.releases.back().build, 97u) << "the two oldest were dropped";
  const auto& at = state.releases[0].at;  // "YYYY-MM-DD HH:MM"
  ASSERT_EQ(at.size(), 16u);
  EXPECT_TRUE(at[4] == '-' && at[7] == '-' && at[10] == ' ' && at[13] == ':') << at;

  // What was saved is what the state holds, in the stored form.
  EXPECT_EQ(project::load_project_state(view.folder()).releases, state.releases);
  auto text = testsupport::read_file(project::project_state_path(view.folder()));
  EXPECT_NE(text.find(R"("platform": "android",
      "version": "1.2.0",
      "build": 0,
      "action": "Listing uploaded")"),
            std::string::npos)
      << text.substr(0, 2000);
}
