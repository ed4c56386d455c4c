#pragma once
// Test support: checks the requests a fake store server recorded against the
// stores' own published API descriptions — Apple's OpenAPI document of App Store
// Connect and Google's discovery document of the Android Publisher API (both in
// the shared testdata folder) — so a misspelt member, a wrong type or enum value,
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
// member sent is a fault. Include only from tests.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.hpp"
#include "net/fake_server.hpp"

namespace store_schema {

using Json = nlohmann::json;

// The shared testdata folder: "shared/testdata" beside the source tree, else
// the workplace's shared folder.
inline std::filesystem::path testdata_dir() {
  for (std::filesystem::path p : {std::filesystem::path(__FILE__).parent_path() / "../../shared/testdata",
                                  std::filesystem::path("/work/shared/testdata")})
    if (std::filesystem::exists(p)) return p;
  return "shared/testdata";
}

inline Json load_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Json::parse(in);
}

inline std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

// Checks one value against one schema of a document; `resolve` turns a "$ref" into its schema.
class Validator {
 public:
  using Resolve = std::function<const Json*(const std::string&)>;
  explicit Validator(Resolve resolve) : resolve_(std::move(resolve)) {}

  void check(const Json& schema, const Json& value, const std::string& where, std::vector<std::string>& out) const {
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
      const Json* target = resolve_(ref->get<std::string>());
      if (!target) return out.push_back(where + ": unknown reference " + ref->get<std::string>());
      return check(*target, value, where, out);
    }
    if (value.is_null() && schema.value("nullable", false)) return;
    if (auto one_of = schema.find("oneOf"); one_of != schema.end()) {
      int passing = 0;
      for (const auto& option : *one_of) {
        std::vector<std::string> errors;
        check(option, value, where, errors);
        passing += errors.empty();
      }
      if (passing != 1) out.push_back(where + ": matches " + std::to_string(passing) + " of the oneOf schemas");
      return;
    }
    if (auto type = schema.find("type"); type != schema.end() && !has_type(value, type->get<std::string>()))
      return out.push_back(where + ": expected " + type->get<std::string>() + ", got " + value.dump());
    if (value.is_number()) {
      if (auto max = schema.find("maximum"); max != schema.end() && value > *max)
        out.push_back(where + ": " + value.dump() + " is above the maximum " + max->dump());
      if (auto min = schema.find("minimum"); min != schema.end() && value < *min)
        out.push_back(where + ": " + value.dump() + " is below the minimum " + min->dump());
    }
    if (auto values = schema.find("enum"); values != schema.end()) {
      bool listed = false;
      for (const auto& v : *values) listed = listed || v == value;
      if (!listed) out.push_back(where + ": " + value.dump() + " is not one of " + values->dump());
    }
    if (value.is_object()) check_object(schema, value, where, out);
    if (value.is_array())
      if (auto items = schema.find("items"); items != schema.end())
        for (std::size_t i = 0; i < value.size(); ++i)
          check(*items, value[i], where + "[" + std::to_string(i) + "]", out);
  }

 private:
  static bool has_type(const Json& v, const std::string& type) {
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "integer") return v.is_number_integer();
    if (type == "number") return v.is_number();
    if (type == "boolean") return v.is_boolean();
    if (type == "any") return true;
    return false;
  }

  void check_object(const Json& schema, const Json& value, const std::string& where,
                    std::vector<std::string>& out) const {
    static const Json kNone = Json::object();
    const Json& props = schema.contains("properties") ? schema["properties"] : kNone;
    if (auto required = schema.find("required"); required != schema.end())
      for (const auto& name : *required)
        if (!value.contains(name.get<std::string>()))
          out.push_back(where + ": missing required member " + name.get<std::string>());
    for (const auto& [key, member] : value.items()) {
      std::string at = where + "." + key;
      if (auto p = props.find(key); p != props.end()) {
        if (p->value("readOnly", false)) out.push_back(at + ": read-only member sent");
        check(*p, member, at, out);
      } else if (auto extra = schema.find("additionalProperties"); extra != schema.end() && extra->is_object()) {
        check(*extra, member, at, out);
      } else if (schema.value("additionalProperties", Json(false)) != Json(true)) {
        out.push_back(at + ": member not described by the schema");
      }
    }
  }

  Resolve resolve_;
};

// A path template as a regex: "{name}" one segment, "{+name}" any rest.
inline std::regex template_regex(const std::string& tmpl) {
  static const std::regex special(R"([.^$|()\[\]*+?\\])");
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] == '{') {
      auto end = tmpl.find('}', i);
      out += tmpl[i + 1] == '+' ? "(.+)" : "([^/]+)";
      i = end + 1;
    } else {
      out += std::regex_replace(std::string(1, tmpl[i]), special, R"(\$&)");
      ++i;
    }
  }
  return std::regex(out);
}

// The variable names of a path template, in order ("{+name}" gives "name").
inline std::vector<std::string> template_names(const std::string& tmpl) {
  std::vector<std::string> out;
  for (auto at = tmpl.find('{'); at != std::string::npos; at = tmpl.find('{', at + 1)) {
    auto end = tmpl.find('}', at);
    std::string name = tmpl.substr(at + 1, end - at - 1);
    out.push_back(name.starts_with('+') ? name.substr(1) : name);
  }
  return out;
}

// The (name, value) pairs a path (as the server decoded it) fills a template with;
// empty when it does not match.
inline std::vector<std::pair<std::string, std::string>> path_values(const std::string& tmpl, const std::string& path) {
  std::smatch m;
  if (!std::regex_match(path, m, template_regex(tmpl))) return {};
  std::vector<std::pair<std::string, std::string>> out;
  const auto names = template_names(tmpl);
  for (std::size_t i = 0; i < names.size() && i + 1 < m.size(); ++i) out.emplace_back(names[i], m[i + 1].str());
  return out;
}

// The (name, value) pairs of a raw query, decoded; "+" is a blank.
inline std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string s) {
    for (auto& c : s)
      if (c == '+') c = ' ';
    return crypto::percent_decode(s);
  };
  std::stringstream in(query);
  for (std::string pair; std::getline(in, pair, '&');) {
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
  }
  return out;
}

// The literal characters of a template: the longer, the more specific.
inline std::size_t literal_length(const std::string& tmpl) {
  std::size_t n = 0;
  bool in_var = false;
  for (char c : tmpl) {
    if (c == '{') in_var = true;
    if (!in_var) ++n;
    if (c == '}') in_var = false;
  }
  return n;
}

inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool json_content_type(const net::testing::Recorded& r) {
  auto type = r.header("Content-Type");
  return type && type->starts_with("application/json");
}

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
  static const AscApi& get() {
    static const AscApi api(load_json(testdata_dir() / "app-store-connect-openapi.json"));
    return api;
  }

  std::vector<std::string> check(const net::testing::Recorded& r) const { return refusal(r).problems; }

  // The problems, and the status App Store Connect answers them with: 404 for no
  // such operation, 400 for its parameters, 409 for its body (an entity error).
  Refusal refusal(const net::testing::Recorded& r) const {
    Refusal out;
    std::string where = r.method + " " + r.path;
    auto [tmpl, item, op] = operation(r.method, r.path);
    if (!op) return {404, {where + ": no such operation in App Store Connect's API"}};
    check_path(*item, *op, path_values(*tmpl, r.path), where, out.problems);
    check_query(*item, *op, r.query, where, out.problems);
    if (!out.problems.empty()) return out;
    out.status = 409;
    auto body = op->find("requestBody");
    if (body == op->end()) {
      if (!r.body.empty()) out.problems.push_back(where + ": this operation takes no body");
      return out;
    }
    if (!json_content_type(r)) out.problems.push_back(where + ": body sent without Content-Type application/json");
    Json value = Json::parse(r.body, nullptr, false);
    if (value.is_discarded()) return {409, {where + ": body is not JSON: " + r.body}};
    validator_.check((*body)["content"]["application/json"]["schema"], value, where + " body", out.problems);
    return out;
  }

  // App Store Connect's answer to a refused request: its status and one error per problem.
  static net::testing::Reply answer(const Refusal& refusal) {
    Json errors = Json::array();
    for (const auto& problem : refusal.problems)
      errors.push_back({{"status", std::to_string(refusal.status)},
                        {"code", refusal.status == 404   ? "NOT_FOUND"
                                 : refusal.status == 409 ? "ENTITY_ERROR"
                                                         : "PARAMETER_ERROR.INVALID"},
                        {"title", "The request was not accepted."},
                        {"detail", problem}});
    return {.status = refusal.status, .body = Json{{"errors", errors}}.dump(), .content_type = "application/json"};
  }

  // The schema of a component ("ScreenshotDisplayType"); null when there is none.
  const Json* schema(const std::string& name) const {
    const auto& schemas = doc_["components"]["schemas"];
    auto it = schemas.find(name);
    return it == schemas.end() ? nullptr : &*it;
  }

 private:
  explicit AscApi(Json doc)
      : doc_(std::move(doc)), validator_([this](const std::string& ref) -> const Json* {
          const std::string prefix = "#/components/schemas/";
          return ref.starts_with(prefix) ? schema(ref.substr(prefix.size())) : nullptr;
        }) {
    // Each template's pattern is made once: a fake checks every request it receives.
    for (const auto& [tmpl, item] : doc_.at("paths").items()) paths_.push_back({tmpl, template_regex(tmpl), &item});
  }

  struct Path {
    std::string tmpl;
    std::regex pattern;
    const Json* item;
  };

  struct Operation {
    const std::string* tmpl;
    const Json* item;
    const Json* op;
  };

  // The path template, path item and operation a request maps to; nulls when none.
  Operation operation(const std::string& method, const std::string& path) const {
    Operation best{nullptr, nullptr, nullptr};
    for (const auto& p : paths_) {
      auto op = p.item->find(lower(method));
      if (op == p.item->end() || !std::regex_match(path, p.pattern)) continue;
      if (!best.op || literal_length(p.tmpl) > literal_length(*best.tmpl)) best = {&p.tmpl, p.item, &*op};
    }
    return best;
  }

  // The parameters the operation (or its path) declares `in` a place, by name.
  static std::map<std::string, const Json*> parameters(const Json& item, const Json& op, const std::string& in) {
    std::map<std::string, const Json*> out;
    for (const Json* owner : {&item, &op})
      if (auto params = owner->find("parameters"); params != owner->end())
        for (const auto& p : *params)
          if (p.value("in", "") == in) out[p["name"].get<std::string>()] = &p;
    return out;
  }

  // One raw parameter value as the JSON value its schema describes: a number for an
  // integer, a list for an array ("style": "form" without "explode": comma-separated).
  static Json parameter_value(const Json& schema, const std::string& raw) {
    const std::string type = schema.value("type", "");
    if (type == "array") {
      Json items = Json::array();
      std::stringstream in(raw);
      for (std::string part; std::getline(in, part, ',');)
        items.push_back(parameter_value(schema.value("items", Json::object()), part));
      return items;
    }
    if (type == "integer") {
      static const std::regex whole(R"(-?[0-9]{1,18})");
      return std::regex_match(raw, whole) ? Json(std::stoll(raw)) : Json(raw);
    }
    if (type == "boolean" && (raw == "true" || raw == "false")) return Json(raw == "true");
    return Json(raw);
  }

  void check_path(const Json& item, const Json& op, const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& where, std::vector<std::string>& out) const {
    const auto params = parameters(item, op, "path");
    for (const auto& [name, raw] : values) {
      auto param = params.find(name);
      if (param == params.end()) continue;  // the template names it; nothing more is said of it
      if (raw.empty()) out.push_back(where + ": empty path parameter " + name);
      const Json& schema = (*param->second)["schema"];
      validator_.check(schema, parameter_value(schema, raw), where + " path " + name, out);
    }
  }

  void check_query(const Json& item, const Json& op, const std::string& query, const std::string& where,
                   std::vector<std::string>& out) const {
    const auto params = parameters(item, op, "query");
    std::set<std::string> given;
    for (const auto& [name, raw] : query_pairs(query)) {
      if (!given.insert(name).second) out.push_back(where + ": query parameter " + name + " given twice");
      // Apple's paged answers link the next page with a "cursor" of their own making.
      if (name == "cursor") continue;
      auto param = params.find(name);
      if (param == params.end()) {
        out.push_back(where + ": unknown query parameter " + name);
        continue;
      }
      const Json& schema = (*param->second)["schema"];
      validator_.check(schema, parameter_value(schema, raw), where + " query " + name, out);
    }
    for (const auto& [name, param] : params)
      if (param->value("required", false) && !given.contains(name))
        out.push_back(where + ": missing required query parameter " + name);
  }

  Json doc_;
  Validator validator_;
  std::vector<Path> paths_;
};

// The Android Publisher API's discovery document. `path` of a request is the
// one after the API host ("/androidpublisher/v3/applications/…" or
// "/upload/androidpublisher/v3/applications/…").
class PlayApi {
 public:
  static const PlayApi& get() {
    static const PlayApi api(load_json(testdata_dir() / "androidpublisher-v3.json"));
    return api;
  }

  std::vector<std::string> check(const net::testing::Recorded& r) const { return refusal(r).problems; }

  // The problems, and the status Google answers them with: 404 for no such
  // method, else 400 (an invalid argument).
  Refusal refusal(const net::testing::Recorded& r) const {
    Refusal out;
    std::string where = r.method + " " + r.path;
    const Method* m = find(r.method, r.path);
    if (!m) return {404, {where + ": no such method in the Android Publisher API"}};
    check_parameters(*m, r, where, out.problems);
    if (m->upload) {
      if (r.body.empty()) out.problems.push_back(where + ": media upload without bytes");
      return out;
    }
    auto request = m->spec->find("request");
    if (request == m->spec->end()) {
      // Google reads an empty object as no body.
      if (!r.body.empty() && Json::parse(r.body, nullptr, false) != Json::object())
        out.problems.push_back(where + ": this method takes no body");
      return out;
    }
    if (!json_content_type(r)) out.problems.push_back(where + ": body sent without Content-Type application/json");
    Json value = Json::parse(r.body, nullptr, false);
    if (value.is_discarded()) return {400, {where + ": body is not JSON: " + r.body}};
    validator_.check(*request, value, where + " body", out.problems);
    return out;
  }

  // Google's answer to a refused request.
  static net::testing::Reply answer(const Refusal& refusal) {
    Json error = {{"code", refusal.status},
                  {"message", joined(refusal.problems)},
                  {"status", refusal.status == 404 ? "NOT_FOUND" : "INVALID_ARGUMENT"}};
    return {.status = refusal.status, .body = Json{{"error", error}}.dump(), .content_type = "application/json"};
  }

  // The method id a request maps to ("androidpublisher.edits.insert"), empty when none.
  std::string method_id(const net::testing::Recorded& r) const {
    const Method* m = find(r.method, r.path);
    return m ? m->spec->value("id", "") : "";
  }

  // A method's description by its id; null when there is none.
  const Json* method(const std::string& id) const {
    for (const auto& m : methods_)
      if (m.spec->value("id", "") == id) return m.spec;
    return nullptr;
  }

 private:
  struct Method {
    const Json* spec;
    std::string path;  // with a leading "/"
    bool upload;
    std::regex pattern = template_regex(path);
  };

  explicit PlayApi(Json doc)
      : doc_(std::move(doc)), validator_([this](const std::string& ref) -> const Json* {
          auto& schemas = doc_["schemas"];
          auto it = schemas.find(ref);
          return it == schemas.end() ? nullptr : &*it;
        }) {
    collect(doc_["resources"]);
  }

  void collect(const Json& resources) {
    for (const auto& [name, resource] : resources.items()) {
      if (auto methods = resource.find("methods"); methods != resource.end())
        for (const auto& [mname, m] : methods->items()) {
          methods_.push_back({&m, "/" + m["path"].get<std::string>(), false});
          if (m.contains("mediaUpload"))
            methods_.push_back({&m, m["mediaUpload"]["protocols"]["simple"]["path"].get<std::string>(), true});
        }
      if (auto nested = resource.find("resources"); nested != resource.end()) collect(*nested);
    }
  }

  const Method* find(const std::string& method, const std::string& path) const {
    const Method* best = nullptr;
    for (const auto& m : methods_) {
      if ((*m.spec)["httpMethod"] != method || !std::regex_match(path, m.pattern)) continue;
      if (!best || literal_length(m.path) > literal_length(best->path)) best = &m;
    }
    return best;
  }

  // A discovery parameter's value: its type ("boolean", "integer" with its format)
  // and its enum.
  static void check_value(const Json& param, const std::string& raw, const std::string& at,
                          std::vector<std::string>& out) {
    const std::string type = param.value("type", "string");
    static const std::regex whole(R"(-?[0-9]{1,18})");
    if (type == "boolean" && raw != "true" && raw != "false")
      out.push_back(at + ": expected true or false, got " + raw);
    if (type == "integer" && !std::regex_match(raw, whole)) out.push_back(at + ": expected an integer, got " + raw);
    if (auto values = param.find("enum");
        values != param.end() && std::ranges::find(*values, Json(raw)) == values->end())
      out.push_back(at + ": \"" + raw + "\" is not one of " + values->dump());
  }

  void check_parameters(const Method& m, const net::testing::Recorded& r, const std::string& where,
                        std::vector<std::string>& out) const {
    static const Json kNone = Json::object();
    const Json& own = m.spec->contains("parameters") ? (*m.spec)["parameters"] : kNone;
    for (const auto& [name, raw] : path_values(m.path, r.path)) {
      if (raw.empty()) out.push_back(where + ": empty path parameter " + name);
      if (auto p = own.find(name); p != own.end()) check_value(*p, raw, where + " path " + name, out);
    }
    std::set<std::string> given;
    for (const auto& [name, raw] : query_pairs(r.query)) {
      if (!given.insert(name).second) out.push_back(where + ": query parameter " + name + " given twice");
      const Json* param = nullptr;
      if (auto p = own.find(name); p != own.end() && (*p)["location"] == "query") param = &*p;
      if (auto g = doc_.at("parameters").find(name); !param && g != doc_.at("parameters").end()) param = &*g;
      if (!param) {
        out.push_back(where + ": unknown query parameter " + name);
        continue;
      }
      check_value(*param, raw, where + " query " + name, out);
    }
    for (const auto& [name, p] : own.items())
      if (p["location"] == "query" && p.value("required", false) && !given.contains(name))
        out.push_back(where + ": missing required query parameter " + name);
    // A simple media upload names its protocol.
    if (m.upload && !given.contains("uploadType")) out.push_back(where + ": media upload without uploadType");
    for (const auto& [name, raw] : query_pairs(r.query))
      if (m.upload && name == "uploadType" && raw != "media" && raw != "multipart")
        out.push_back(where + ": uploadType " + raw + " is not a simple upload");
  }

  Json doc_;
  Validator validator_;
  std::vector<Method> methods_;
};

// The answer to a request a store's description does not allow, or none when it
// allows it. What it does not allow also fails the running test (this may run on
// a server's thread: gtest takes failures from any thread).
template <class Api>
std::optional<net::testing::Reply> refused(std::string_view store, const net::testing::Recorded& r) {
  auto refusal = Api::get().refusal(r);
  if (refusal.problems.empty()) return std::nullopt;
  ADD_FAILURE() << store << " would refuse " << r.method << " " << r.path << (r.query.empty() ? "" : "?") << r.query
                << ":\n"
                << joined(refusal.problems);
  return Api::answer(refusal);
}

// A fake server for one store's API: every request to an API path (those `checked`
// picks) first passes `refused`, and only what the description allows reaches the
// test's handlers. The same interface as `net::testing::FakeServer`.
class CheckedServer {
 public:
  using Check = std::function<std::optional<net::testing::Reply>(const net::testing::Recorded&)>;
  explicit CheckedServer(Check check) : check_(std::move(check)) {}

  void on(std::string method, std::string path, net::testing::FakeServer::Handler handler) {
    server_.on(std::move(method), std::move(path),
               [check = check_, handler = std::move(handler)](const net::testing::Recorded& r) {
                 if (auto refusal = check(r)) return *refusal;
                 return handler(r);
               });
  }
  void on(std::string method, std::string path, net::testing::Reply reply) {
    on(std::move(method), std::move(path), [reply = std::move(reply)](const net::testing::Recorded&) { return reply; });
  }
  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::vector<net::testing::Recorded> requests() const { return server_.requests(); }

 private:
  Check check_;
  net::testing::FakeServer server_;
};

// App Store Connect's API under "/v1/" (the screenshot part uploads elsewhere are not its).
struct AscServer : CheckedServer {
  AscServer()
      : CheckedServer([](const net::testing::Recorded& r) -> std::optional<net::testing::Reply> {
          if (!r.path.starts_with("/v1/")) return std::nullopt;
          return refused<AscApi>("App Store Connect", r);
        }) {}
};

// The Android Publisher API (every path but the OAuth token endpoint "/token").
struct PlayServer : CheckedServer {
  PlayServer()
      : CheckedServer([](const net::testing::Recorded& r) -> std::optional<net::testing::Reply> {
          if (r.path == "/token") return std::nullopt;
          return refused<PlayApi>("Google Play", r);
        }) {}
};

}  // namespace store_schema
