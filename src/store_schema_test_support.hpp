#pragma once
// Test support: checks the requests a fake store server recorded against the
// stores' own published API descriptions — Apple's OpenAPI document of App Store
// Connect and Google's discovery document of the Android Publisher API (both in
// the shared testdata folder) — so a misspelt member, a wrong type or enum value,
// a missing required member or an unknown path fails the test that sent it.
// App Store Connect's query parameters are checked too: a name the operation
// does not take, a value outside its enum, a number above its maximum — what
// the service answers with 400.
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
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// App Store Connect's OpenAPI document. `path` of a request is the one after the
// API host ("/v1/apps"); a fake server at "{url}/v1" records it that way.
class AscApi {
 public:
  static const AscApi& get() {
    static const AscApi api(load_json(testdata_dir() / "app-store-connect-openapi.json"));
    return api;
  }

  std::vector<std::string> check(const net::testing::Recorded& r) const {
    std::vector<std::string> out;
    std::string where = r.method + " " + r.path;
    auto [item, op] = operation(r.method, r.path);
    if (!op) return {where + ": no such operation in App Store Connect's API"};
    check_query(*item, *op, r.query, where, out);
    auto body = op->find("requestBody");
    if (body == op->end()) {
      if (!r.body.empty()) out.push_back(where + ": this operation takes no body");
      return out;
    }
    if (!json_content_type(r)) out.push_back(where + ": body sent without Content-Type application/json");
    Json value = Json::parse(r.body, nullptr, false);
    if (value.is_discarded()) return {where + ": body is not JSON: " + r.body};
    validator_.check((*body)["content"]["application/json"]["schema"], value, where + " body", out);
    return out;
  }

 private:
  explicit AscApi(Json doc)
      : doc_(std::move(doc)), validator_([this](const std::string& ref) -> const Json* {
          const std::string prefix = "#/components/schemas/";
          if (!ref.starts_with(prefix)) return nullptr;
          auto& schemas = doc_["components"]["schemas"];
          auto it = schemas.find(ref.substr(prefix.size()));
          return it == schemas.end() ? nullptr : &*it;
        }) {}

  // The path item and the operation a request maps to; nulls when none.
  std::pair<const Json*, const Json*> operation(const std::string& method, const std::string& path) const {
    std::pair<const Json*, const Json*> best{nullptr, nullptr};
    std::size_t best_len = 0;
    for (const auto& [tmpl, item] : doc_.at("paths").items()) {
      auto op = item.find(lower(method));
      if (op == item.end() || !std::regex_match(path, template_regex(tmpl))) continue;
      if (!best.second || literal_length(tmpl) > best_len) best = {&item, &*op}, best_len = literal_length(tmpl);
    }
    return best;
  }

  // The query parameters the operation (or its path) declares, by name.
  static std::map<std::string, const Json*> query_parameters(const Json& item, const Json& op) {
    std::map<std::string, const Json*> out;
    for (const Json* owner : {&item, &op})
      if (auto params = owner->find("parameters"); params != owner->end())
        for (const auto& p : *params)
          if (p.value("in", "") == "query") out[p["name"].get<std::string>()] = &p;
    return out;
  }

  // One raw query value as the JSON value its schema describes: a number for an
  // integer, a list for an array ("style": "form" without "explode": comma-separated).
  static Json query_value(const Json& schema, const std::string& raw) {
    const std::string type = schema.value("type", "");
    if (type == "array") {
      Json items = Json::array();
      std::stringstream in(raw);
      for (std::string part; std::getline(in, part, ',');)
        items.push_back(query_value(schema.value("items", Json::object()), part));
      return items;
    }
    if (type == "integer") {
      static const std::regex whole(R"(-?[0-9]{1,18})");
      return std::regex_match(raw, whole) ? Json(std::stoll(raw)) : Json(raw);
    }
    if (type == "boolean" && (raw == "true" || raw == "false")) return Json(raw == "true");
    return Json(raw);
  }

  void check_query(const Json& item, const Json& op, const std::string& query, const std::string& where,
                   std::vector<std::string>& out) const {
    const auto params = query_parameters(item, op);
    std::set<std::string> given;
    std::stringstream in(query);
    for (std::string pair; std::getline(in, pair, '&');) {
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      const std::string name = crypto::percent_decode(pair.substr(0, eq));
      const std::string raw = eq == std::string::npos ? "" : crypto::percent_decode(pair.substr(eq + 1));
      if (!given.insert(name).second) out.push_back(where + ": query parameter " + name + " given twice");
      // Apple's paged answers link the next page with a "cursor" of their own making.
      if (name == "cursor") continue;
      auto param = params.find(name);
      if (param == params.end()) {
        out.push_back(where + ": unknown query parameter " + name);
        continue;
      }
      const Json& schema = (*param->second)["schema"];
      validator_.check(schema, query_value(schema, raw), where + " query " + name, out);
    }
    for (const auto& [name, param] : params)
      if (param->value("required", false) && !given.contains(name))
        out.push_back(where + ": missing required query parameter " + name);
  }

  Json doc_;
  Validator validator_;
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

  std::vector<std::string> check(const net::testing::Recorded& r) const {
    std::vector<std::string> out;
    std::string where = r.method + " " + r.path;
    const Method* m = find(r.method, r.path);
    if (!m) return {where + ": no such method in the Android Publisher API"};
    check_query(*m, r, where, out);
    if (m->upload) {
      if (r.body.empty()) out.push_back(where + ": media upload without bytes");
      return out;
    }
    auto request = m->spec->find("request");
    if (request == m->spec->end()) {
      // Google reads an empty object as no body.
      if (!r.body.empty() && Json::parse(r.body, nullptr, false) != Json::object())
        out.push_back(where + ": this method takes no body");
      return out;
    }
    if (!json_content_type(r)) out.push_back(where + ": body sent without Content-Type application/json");
    Json value = Json::parse(r.body, nullptr, false);
    if (value.is_discarded()) return {where + ": body is not JSON: " + r.body};
    validator_.check(*request, value, where + " body", out);
    return out;
  }

  // The method id a request maps to ("androidpublisher.edits.insert"), empty when none.
  std::string method_id(const net::testing::Recorded& r) const {
    const Method* m = find(r.method, r.path);
    return m ? m->spec->value("id", "") : "";
  }

 private:
  struct Method {
    const Json* spec;
    std::string path;  // with a leading "/"
    bool upload;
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
      if ((*m.spec)["httpMethod"] != method || !std::regex_match(path, template_regex(m.path))) continue;
      if (!best || literal_length(m.path) > literal_length(best->path)) best = &m;
    }
    return best;
  }

  void check_query(const Method& m, const net::testing::Recorded& r, const std::string& where,
                   std::vector<std::string>& out) const {
    std::stringstream query(r.query);
    for (std::string pair; std::getline(query, pair, '&');) {
      if (pair.empty()) continue;
      std::string name = pair.substr(0, pair.find('='));
      auto own = m.spec->find("parameters");
      bool known = (own != m.spec->end() && own->contains(name) && (*own)[name]["location"] == "query") ||
                   doc_.at("parameters").contains(name);
      if (!known) out.push_back(where + ": unknown query parameter " + name);
    }
  }

  Json doc_;
  Validator validator_;
  std::vector<Method> methods_;
};

}  // namespace store_schema
