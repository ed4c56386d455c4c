#pragma once
// Test support: checks the requests a fake store server recorded against the
// stores' own published API descriptions — Apple's OpenAPI document of App Store
// Connect and Google's discovery document of the Android Publisher API (both kept
// in src/testdata/stores) — so a misspelt member, a wrong type or enum value,
// a missing required member or an unknown path fails the test that sent it.
// Path and query parameters are checked too: a name the operation does not
// take, a value outside its enum ("phoneScreenshots", not "PHONE_SCREENSHOTS"),
// a number above its maximum, a boolean that is not "true" or "false" — what the
// services answer with 400.
//
//   auto problems = store_schema::AscApi::get().check(server.requests().at(0));
//   EXPECT_TRUE(problems.empty()) << store_schema::joined(problems);
//
// The validator knows what the two documents use: "$ref", "type", "properties",
// "required", "enum", "items", "nullable", "additionalProperties", "oneOf",
// "minimum", "maximum" and the discovery documents' "readOnly". It is stricter
// than JSON Schema in one way: a member the schema does not describe is a fault
// (both documents list every member their requests take), and a read-only
// member sent is a fault. A description that is missing or damaged fails each
// test that sends a request to a fake with one message naming the file (the fake
// still answers), and `check` gives that reason as its one problem. Include only
// from tests.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/fake_server.hpp"

namespace store_schema {

using Json = nlohmann::json;

std::string joined(const std::vector<std::string>& problems);

// Checks one value against one schema of a document; `resolve` turns a "$ref" into its schema.
class Validator {
 public:
  using Resolve = std::function<const Json*(const std::string&)>;
  explicit Validator(Resolve resolve) : resolve_(std::move(resolve)) {}

  void check(const Json& schema, const Json& value, const std::string& where, std::vector<std::string>& out) const;

 private:
  void check_object(const Json& schema, const Json& value, const std::string& where,
                    std::vector<std::string>& out) const;

  Resolve resolve_;
};

// The (name, value) pairs of a raw query, decoded; "+" is a blank.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query);

// What a store answers a request its description does not allow, and which
// problems made it so.
struct Refusal {
  int status = 400;
  std::vector<std::string> problems;
};

// App Store Connect's OpenAPI document. `path` of a request is the one after the
// API host ("/v1/apps"); a fake server at "{url}/v1" records it that way.
class AscApi {
 public:
  static const AscApi& get();

  std::vector<std::string> check(const net::testing::Recorded& r) const { return refusal(r).problems; }

  // The problems, and the status App Store Connect answers them with: 404 for no
  // such operation, 400 for its parameters, 409 for its body (an entity error).
  Refusal refusal(const net::testing::Recorded& r) const;

  // App Store Connect's answer to a refused request: its status and one error per problem.
  static net::testing::Reply answer(const Refusal& refusal);

  // The schema of a component ("ScreenshotDisplayType"); null when there is none.
  const Json* schema(const std::string& name) const;

  // Why the description could not be read; empty when it was.
  const std::string& unreadable() const { return unreadable_; }

 private:
  explicit AscApi(std::expected<Json, std::string> doc);
  ~AscApi();

  struct Path;  // a template with its pattern, made once: a fake checks every request it receives
  struct Operation;

  // The path template, path item and operation a request maps to; nulls when none.
  Operation operation(const std::string& method, const std::string& path) const;
  void check_path(const Json& item, const Json& op, const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& where, std::vector<std::string>& out) const;
  void check_query(const Json& item, const Json& op, const std::string& query, const std::string& where,
                   std::vector<std::string>& out) const;

  Json doc_ = Json::object();
  std::string unreadable_;
  Validator validator_;
  std::vector<Path> paths_;
};

// The Android Publisher API's discovery document. `path` of a request is the
// one after the API host ("/androidpublisher/v3/applications/…" or
// "/upload/androidpublisher/v3/applications/…").
class PlayApi {
 public:
  static const PlayApi& get();

  std::vector<std::string> check(const net::testing::Recorded& r) const { return refusal(r).problems; }

  // The problems, and the status Google answers them with: 404 for no such
  // method, else 400 (an invalid argument).
  Refusal refusal(const net::testing::Recorded& r) const;

  // Google's answer to a refused request.
  static net::testing::Reply answer(const Refusal& refusal);

  // The method id a request maps to ("androidpublisher.edits.insert"), empty when none.
  std::string method_id(const net::testing::Recorded& r) const;

  // A method's description by its id; null when there is none.
  const Json* method(const std::string& id) const;

  // Why the description could not be read; empty when it was.
  const std::string& unreadable() const { return unreadable_; }

 private:
  struct Method;  // a method's description, path and pattern

  explicit PlayApi(std::expected<Json, std::string> doc);
  ~PlayApi();

  void collect(const Json& resources);
  const Method* find(const std::string& method, const std::string& path) const;
  void check_parameters(const Method& m, const net::testing::Recorded& r, const std::string& where,
                        std::vector<std::string>& out) const;

  Json doc_ = Json::object();
  std::string unreadable_;
  Validator validator_;
  std::vector<Method> methods_;
};

// The answer to a request a store's description does not allow, or none when it
// allows it. What it does not allow also fails the running test (this may run on
// a server's thread: gtest takes failures from any thread). For `AscApi` and `PlayApi`.
template <class Api>
std::optional<net::testing::Reply> refused(std::string_view store, const net::testing::Recorded& r);

// A fake server for one store's API: every request to an API path (those `checked`
// picks) first passes `refused`, and only what the description allows reaches the
// test's handlers. The same interface as `net::testing::FakeServer`.
class CheckedServer {
 public:
  using Check = std::function<std::optional<net::testing::Reply>(const net::testing::Recorded&)>;
  explicit CheckedServer(Check check) : check_(std::move(check)) {}

  void on(std::string method, std::string path, net::testing::FakeServer::Handler handler);
  void on(std::string method, std::string path, net::testing::Reply reply);
  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::vector<net::testing::Recorded> requests() const { return server_.requests(); }

 private:
  Check check_;
  net::testing::FakeServer server_;
};

// App Store Connect's API under "/v1/" (the screenshot part uploads elsewhere are not its).
struct AscServer : CheckedServer {
  AscServer();
};

// The Android Publisher API (every path but the OAuth token endpoint "/token").
struct PlayServer : CheckedServer {
  PlayServer();
};

}  // namespace store_schema
