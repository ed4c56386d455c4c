/*
 * Checks recorded store requests against the stores' published API descriptions and turns problems
 * into the reply a fake server sends. A request is matched to an operation by method and path
 * template, the most literal template winning; its path and query values, then its body, are
 * checked, and problems gather as text in one list. Each API object is built once, on first use,
 * and holds pointers into its own JSON document, which must therefore stay unchanged and in place.
 * An empty problem list, not the status, means acceptance.
 */
#include "store_schema_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "crypto/crypto.hpp"

namespace store_schema {

namespace {

// The published descriptions the repository keeps for its tests (see the README there).
std::filesystem::path descriptions_dir() { return std::filesystem::path(DRV_SOURCE_DIR) / "src/testdata/stores"; }

// A description read whole, or why it cannot be: a missing or damaged file fails
// the tests that check requests against it, never the test program.
std::expected<Json, std::string> load_json(const std::string& file) {
  const auto path = descriptions_dir() / file;
  std::ifstream in(path);
  if (!in) return std::unexpected("the API description " + path.string() + " is missing");
  // With exceptions off, bad JSON gives a discarded value, which is no object either, so the next
  // test catches both.
  Json doc = Json::parse(in, nullptr, false);
  if (!doc.is_object()) return std::unexpected("the API description " + path.string() + " is not a JSON object");
  return doc;
}

// What every request gets when the description could not be read.
Refusal cannot_check(const std::string& why) { return {500, {"cannot check the request: " + why}}; }

// One failure per test for a description that could not be read, however many
// requests the test sends (the fakes call this on their servers' threads).
void report_once_per_test(const std::string& why) {
  static std::mutex lock;
  static const ::testing::TestInfo* reported = nullptr;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::lock_guard guard(lock);
  // Outside a test the pointer is null and the failure is added every time. The remembered pointer
  // is shared between server threads, so it is read and written under the lock.
  if (test && test == reported) return;
  reported = test;
  ADD_FAILURE() << "Cannot check store requests: " << why;
}

// An integer must be written as one: 1.0 passes as number but not as integer. A type name not
// listed here fits no value, so it shows up as a problem.
bool has_type(const Json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "integer") return v.is_number_integer();
  if (type == "number") return v.is_number();
  if (type == "boolean") return v.is_boolean();
  if (type == "any") return true;
  return false;
}

// A path template as a regex: "{name}" one segment, "{+name}" any rest.
std::regex template_regex(const std::string& tmpl) {
  static const std::regex special(R"([.^$|()\[\]*+?\\])");
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] == '{') {
      auto end = tmpl.find('}', i);
      // `/v1/apps/{id}/x` becomes `/v1/apps/([^/]+)/x`: one group for each variable, in template
      // order, which path_values relies on.
      out += tmpl[i + 1] == '+' ? "(.+)" : "([^/]+)";
      i = end + 1;
    } else {
      // Escapes the regex characters in literal text, so a dot matches a dot and not any
      // character; `$&` stands for the matched one.
      out += std::regex_replace(std::string(1, tmpl[i]), special, R"(\$&)");
      ++i;
    }
  }
  return std::regex(out);
}

// The variable names of a path template, in order ("{+name}" gives "name").
std::vector<std::string> template_names(const std::string& tmpl) {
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
std::vector<std::pair<std::string, std::string>> path_values(const std::string& tmpl, const std::string& path) {
  std::smatch m;
  if (!std::regex_match(path, m, template_regex(tmpl))) return {};
  std::vector<std::pair<std::string, std::string>> out;
  const auto names = template_names(tmpl);
  // Group 0 is the whole match, so the name at i belongs to group i + 1.
  for (std::size_t i = 0; i < names.size() && i + 1 < m.size(); ++i) out.emplace_back(names[i], m[i + 1].str());
  return out;
}

// The literal characters of a template: the longer, the more specific.
std::size_t literal_length(const std::string& tmpl) {
  // For `/v1/apps/{id}` the result is 9. The flag goes up before the count and down after it,
  // which leaves out both braces along with the name.
  std::size_t n = 0;
  bool in_var = false;
  for (char c : tmpl) {
    if (c == '{') in_var = true;
    if (!in_var) ++n;
    if (c == '}') in_var = false;
  }
  return n;
}

std::string lower(std::string s) {
  // tolower is undefined for most negative values, which a plain char can hold, hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool json_content_type(const net::testing::Recorded& r) {
  auto type = r.header("Content-Type");
  // A prefix test, so that a charset after the type is accepted.
  return type && type->starts_with("application/json");
}

// The parameters an App Store Connect operation (or its path) declares `in` a place, by name.
std::map<std::string, const Json*> parameters(const Json& item, const Json& op, const std::string& in) {
  std::map<std::string, const Json*> out;
  // The operation comes second, so its parameter replaces the path's one of the same name. The
  // pointers stay valid only as long as the document.
  for (const Json* owner : {&item, &op})
    if (auto params = owner->find("parameters"); params != owner->end())
      for (const auto& p : *params)
        if (p.value("in", "") == in) out[p["name"].get<std::string>()] = &p;
  return out;
}

// One raw parameter value as the JSON value its schema describes: a number for an
// integer, a list for an array ("style": "form" without "explode": comma-separated).
Json parameter_value(const Json& schema, const std::string& raw) {
  const std::string type = schema.value("type", "");
  if (type == "array") {
    // `IOS,MAC_OS` becomes a list of two, each part converted by the item schema. An empty text
    // gives an empty list.
    Json items = Json::array();
    std::stringstream in(raw);
    for (std::string part; std::getline(in, part, ',');)
      items.push_back(parameter_value(schema.value("items", Json::object()), part));
    return items;
  }
  if (type == "integer") {
    static const std::regex whole(R"(-?[0-9]{1,18})");
    // Eighteen digits always fit into long long, so stoll can't throw. Other text, such as `many`,
    // stays a string, and the schema check then reports it as no integer.
    return std::regex_match(raw, whole) ? Json(std::stoll(raw)) : Json(raw);
  }
  if (type == "boolean" && (raw == "true" || raw == "false")) return Json(raw == "true");
  return Json(raw);
}

// A discovery parameter's value: its type ("boolean", "integer" with its format)
// and its enum.
void check_value(const Json& param, const std::string& raw, const std::string& at, std::vector<std::string>& out) {
  // Unlike parameter_value, this judges the raw text itself, and enum values are compared with it
  // as strings.
  const std::string type = param.value("type", "string");
  static const std::regex whole(R"(-?[0-9]{1,18})");
  if (type == "boolean" && raw != "true" && raw != "false") out.push_back(at + ": expected true or false, got " + raw);
  if (type == "integer" && !std::regex_match(raw, whole)) out.push_back(at + ": expected an integer, got " + raw);
  if (auto values = param.find("enum"); values != param.end() && std::ranges::find(*values, Json(raw)) == values->end())
    out.push_back(at + ": \"" + raw + "\" is not one of " + values->dump());
}

}  // namespace

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

void Validator::check(const Json& schema, const Json& value, const std::string& where,
                      std::vector<std::string>& out) const {
  // A reference stands for its target entirely: members beside `$ref` are not looked at.
  if (auto ref = schema.find("$ref"); ref != schema.end()) {
    const Json* target = resolve_(ref->get<std::string>());
    if (!target) return out.push_back(where + ": unknown reference " + ref->get<std::string>());
    return check(*target, value, where, out);
  }
  // Must come before the type test, which would report null as a wrong type.
  if (value.is_null() && schema.value("nullable", false)) return;
  // Each alternative gets a list of its own, so errors of those that don't fit stay out of the
  // result. Exactly one has to pass: none and two are both reported, and neighbouring keywords are
  // skipped.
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
  // A wrong type ends the check here, since limits, enum and members would add only follow-up
  // problems.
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

void Validator::check_object(const Json& schema, const Json& value, const std::string& where,
                             std::vector<std::string>& out) const {
  static const Json kNone = Json::object();
  // Both branches are lasting objects, so the reference binds without a copy; const operator[]
  // needs the key to exist, hence contains.
  const Json& props = schema.contains("properties") ? schema["properties"] : kNone;
  if (auto required = schema.find("required"); required != schema.end())
    for (const auto& name : *required)
      if (!value.contains(name.get<std::string>()))
        out.push_back(where + ": missing required member " + name.get<std::string>());
  for (const auto& [key, member] : value.items()) {
    std::string at = where + "." + key;
    if (auto p = props.find(key); p != props.end()) {
      // Reported and then still checked, so one member can give two problems.
      if (p->value("readOnly", false)) out.push_back(at + ": read-only member sent");
      check(*p, member, at, out);
    } else if (auto extra = schema.find("additionalProperties"); extra != schema.end() && extra->is_object()) {
      check(*extra, member, at, out);
    } else if (schema.value("additionalProperties", Json(false)) != Json(true)) {
      // Reached also when additionalProperties is absent, which counts as false here, stricter
      // than JSON Schema's own default; a misspelt member is caught this way.
      out.push_back(at + ": member not described by the schema");
    }
  }
}

std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string s) {
    // Plus signs turn into spaces before percent decoding, so that `%2B` still yields a real plus:
    // `a%2Bb+c` gives `a+b c`.
    for (auto& c : s)
      if (c == '+') c = ' ';
    return crypto::percent_decode(s);
  };
  std::stringstream in(query);
  // Splitting comes before decoding, so an encoded `&` or `=` stays inside its value. Repeated
  // names stay in the list, for callers to report.
  for (std::string pair; std::getline(in, pair, '&');) {
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
  }
  return out;
}

// ---- App Store Connect ------------------------------------------------------------------

struct AscApi::Path {
  std::string tmpl;
  std::regex pattern;
  const Json* item;
};

// A match, borrowed from paths_ and the document; all three pointers are null when nothing
// matched.
struct AscApi::Operation {
  const std::string* tmpl;
  const Json* item;
  const Json* op;
};

const AscApi& AscApi::get() {
  // Built on the first call; C++ makes concurrent first calls wait, which matters because the
  // fakes ask from their server threads.
  static const AscApi api(load_json("app-store-connect-openapi.json"));
  return api;
}

// The resolver captures `this`, so the object has to stay where it was built. It runs only during
// later checks, when doc_ is filled.
AscApi::AscApi(std::expected<Json, std::string> doc)
    : validator_([this](const std::string& ref) -> const Json* {
        const std::string prefix = "#/components/schemas/";
        return ref.starts_with(prefix) ? schema(ref.substr(prefix.size())) : nullptr;
      }) {
  if (doc && !doc->contains("paths")) doc = std::unexpected("the App Store Connect API description lists no paths");
  if (!doc) {
    unreadable_ = doc.error();
    return;
  }
  // The document moves in before any pointer into it is taken; changing doc_ later could leave the
  // pointers in paths_ dangling.
  doc_ = std::move(*doc);
  for (const auto& [tmpl, item] : doc_["paths"].items()) paths_.push_back({tmpl, template_regex(tmpl), &item});
}

// Defined where Path is a complete type.
AscApi::~AscApi() = default;

Refusal AscApi::refusal(const net::testing::Recorded& r) const {
  if (!unreadable_.empty()) return cannot_check(unreadable_);
  Refusal out;
  std::string where = r.method + " " + r.path;
  auto [tmpl, item, op] = operation(r.method, r.path);
  if (!op) return {404, {where + ": no such operation in App Store Connect's API"}};
  check_path(*item, *op, path_values(*tmpl, r.path), where, out.problems);
  check_query(*item, *op, r.query, where, out.problems);
  // Parameter problems are returned before the body is looked at, with the status Refusal starts
  // with. From here on a problem concerns the body and means 409, which is also the status left on
  // an accepted request.
  if (!out.problems.empty()) return out;
  out.status = 409;
  auto body = op->find("requestBody");
  if (body == op->end()) {
    if (!r.body.empty()) out.problems.push_back(where + ": this operation takes no body");
    return out;
  }
  if (!json_content_type(r)) out.problems.push_back(where + ": body sent without Content-Type application/json");
  Json value = Json::parse(r.body, nullptr, false);
  // An empty body lands here too, since an empty text isn't JSON.
  if (value.is_discarded()) return {409, {where + ": body is not JSON: " + r.body}};
  validator_.check((*body)["content"]["application/json"]["schema"], value, where + " body", out.problems);
  return out;
}

net::testing::Reply AscApi::answer(const Refusal& refusal) {
  // One error object for each problem, with the status as text inside the body and as a number on
  // the reply.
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

const Json* AscApi::schema(const std::string& name) const {
  // A const operator[] must not be given a missing key, hence the tests. Null becomes an `unknown
  // reference` problem in Validator.
  if (!doc_.contains("components") || !doc_["components"].contains("schemas")) return nullptr;
  const auto& schemas = doc_["components"]["schemas"];
  auto it = schemas.find(name);
  return it == schemas.end() ? nullptr : &*it;
}

AscApi::Operation AscApi::operation(const std::string& method, const std::string& path) const {
  Operation best{nullptr, nullptr, nullptr};
  for (const auto& p : paths_) {
    // OpenAPI writes methods in lower case, so GET is looked up as get; a path item without the
    // method also spares the regex match.
    auto op = p.item->find(lower(method));
    if (op == p.item->end() || !std::regex_match(path, p.pattern)) continue;
    // A literal segment thus beats a variable in the same place, whatever the document's order; on
    // a tie the first stays.
    if (!best.op || literal_length(p.tmpl) > literal_length(*best.tmpl)) best = {&p.tmpl, p.item, &*op};
  }
  return best;
}

void AscApi::check_path(const Json& item, const Json& op,
                        const std::vector<std::pair<std::string, std::string>>& values, const std::string& where,
                        std::vector<std::string>& out) const {
  const auto params = parameters(item, op, "path");
  for (const auto& [name, raw] : values) {
    auto param = params.find(name);
    if (param == params.end()) continue;  // the template names it; nothing more is said of it
    if (raw.empty()) out.push_back(where + ": empty path parameter " + name);
    const Json& schema = (*param->second)["schema"];
    validator_.check(schema, parameter_value(schema, raw), where + " path " + name, out);
  }
}

void AscApi::check_query(const Json& item, const Json& op, const std::string& query, const std::string& where,
                         std::vector<std::string>& out) const {
  const auto params = parameters(item, op, "query");
  std::set<std::string> given;
  for (const auto& [name, raw] : query_pairs(query)) {
    // Stands before the cursor exception, so a repeated cursor is reported too.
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

// ---- Google Play ------------------------------------------------------------------------

struct PlayApi::Method {
  const Json* spec;
  std::string path;  // with a leading "/"
  bool upload;
  // Built from path, so it must stay declared after it: members are initialised in declaration
  // order.
  std::regex pattern = template_regex(path);
};

const PlayApi& PlayApi::get() {
  static const PlayApi api(load_json("androidpublisher-v3.json"));
  return api;
}

PlayApi::PlayApi(std::expected<Json, std::string> doc)
    : validator_([this](const std::string& ref) -> const Json* {
        auto schemas = doc_.find("schemas");
        if (schemas == doc_.end()) return nullptr;
        auto it = schemas->find(ref);
        return it == schemas->end() ? nullptr : &*it;
      }) {
  // `parameters` is required here because check_parameters reads it without a further test.
  if (doc && !(doc->contains("resources") && doc->contains("parameters")))
    doc = std::unexpected("the Android Publisher API description lists no resources");
  if (!doc) {
    unreadable_ = doc.error();
    return;
  }
  doc_ = std::move(*doc);
  collect(doc_["resources"]);
}

PlayApi::~PlayApi() = default;

Refusal PlayApi::refusal(const net::testing::Recorded& r) const {
  if (!unreadable_.empty()) return cannot_check(unreadable_);
  Refusal out;
  std::string where = r.method + " " + r.path;
  const Method* m = find(r.method, r.path);
  if (!m) return {404, {where + ": no such method in the Android Publisher API"}};
  check_parameters(*m, r, where, out.problems);
  // Upload bytes have no schema to meet, so the check ends here, before the JSON steps.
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
  // Malformed JSON replaces whatever was found before and gives 400; the App Store side answers
  // 409.
  if (value.is_discarded()) return {400, {where + ": body is not JSON: " + r.body}};
  validator_.check(*request, value, where + " body", out.problems);
  return out;
}

net::testing::Reply PlayApi::answer(const Refusal& refusal) {
  Json error = {{"code", refusal.status},
                {"message", joined(refusal.problems)},
                {"status", refusal.status == 404 ? "NOT_FOUND" : "INVALID_ARGUMENT"}};
  return {.status = refusal.status, .body = Json{{"error", error}}.dump(), .content_type = "application/json"};
}

std::string PlayApi::method_id(const net::testing::Recorded& r) const {
  const Method* m = find(r.method, r.path);
  return m ? m->spec->value("id", "") : "";
}

const Json* PlayApi::method(const std::string& id) const {
  // A method with media upload is listed twice, both entries with the same spec, so the first hit
  // will do.
  for (const auto& m : methods_)
    if (m.spec->value("id", "") == id) return m.spec;
  return nullptr;
}

void PlayApi::collect(const Json& resources) {
  for (const auto& [name, resource] : resources.items()) {
    if (auto methods = resource.find("methods"); methods != resource.end())
      for (const auto& [mname, m] : methods->items()) {
        // The slash is added only here, since upload paths are taken as they stand. A media method
        // gets two entries and is found under either path.
        methods_.push_back({&m, "/" + m["path"].get<std::string>(), false});
        if (m.contains("mediaUpload"))
          methods_.push_back({&m, m["mediaUpload"]["protocols"]["simple"]["path"].get<std::string>(), true});
      }
    // Resources nest, as listings do under edits, so their methods are gathered recursively.
    if (auto nested = resource.find("resources"); nested != resource.end()) collect(*nested);
  }
}

const PlayApi::Method* PlayApi::find(const std::string& method, const std::string& path) const {
  const Method* best = nullptr;
  for (const auto& m : methods_) {
    if ((*m.spec)["httpMethod"] != method || !std::regex_match(path, m.pattern)) continue;
    // `/x/{id}` also matches `/x/7:commit`, since a variable runs up to the next slash;
    // `/x/{id}:commit` wins with 10 literal characters against 3.
    if (!best || literal_length(m.path) > literal_length(best->path)) best = &m;
  }
  return best;
}

void PlayApi::check_parameters(const Method& m, const net::testing::Recorded& r, const std::string& where,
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
    // A path parameter's name doesn't count as a query parameter. The method's own entry goes
    // before a common one of the same name.
    if (auto p = own.find(name); p != own.end() && (*p)["location"] == "query") param = &*p;
    if (auto g = doc_.at("parameters").find(name); !param && g != doc_.at("parameters").end()) param = &*g;
    if (!param) {
      out.push_back(where + ": unknown query parameter " + name);
      continue;
    }
    check_value(*param, raw, where + " query " + name, out);
  }
  // Only the method's own parameters are searched for required ones, not the common ones.
  for (const auto& [name, p] : own.items())
    if (p["location"] == "query" && p.value("required", false) && !given.contains(name))
      out.push_back(where + ": missing required query parameter " + name);
  // A simple media upload names its protocol.
  if (m.upload && !given.contains("uploadType")) out.push_back(where + ": media upload without uploadType");
  // multipart passes along with media; another protocol, such as resumable, is reported.
  for (const auto& [name, raw] : query_pairs(r.query))
    if (m.upload && name == "uploadType" && raw != "media" && raw != "multipart")
      out.push_back(where + ": uploadType " + raw + " is not a simple upload");
}

// ---- Checked servers --------------------------------------------------------------------

template <class Api>
std::optional<net::testing::Reply> refused(std::string_view store, const net::testing::Recorded& r) {
  const Api& api = Api::get();
  if (!api.unreadable().empty()) {
    // The test fails with the one reason; the fake still answers, so the test ends as it would.
    report_once_per_test(api.unreadable());
    return std::nullopt;
  }
  auto refusal = api.refusal(r);
  if (refusal.problems.empty()) return std::nullopt;
  // Fails the test right away, on top of the error reply, so a client that swallows the error
  // can't hide it.
  ADD_FAILURE() << store << " would refuse " << r.method << " " << r.path << (r.query.empty() ? "" : "?") << r.query
                << ":\n"
                << joined(refusal.problems);
  return Api::answer(refusal);
}
// Instantiated explicitly, so that other translation units can link to both without the template's
// body.
template std::optional<net::testing::Reply> refused<AscApi>(std::string_view, const net::testing::Recorded&);
template std::optional<net::testing::Reply> refused<PlayApi>(std::string_view, const net::testing::Recorded&);

void CheckedServer::on(std::string method, std::string path, net::testing::FakeServer::Handler handler) {
  // The lambda holds its own copy of check_, so it doesn't depend on this object's lifetime. A
  // refused request never reaches the handler.
  server_.on(std::move(method), std::move(path),
             [check = check_, handler = std::move(handler)](const net::testing::Recorded& r) {
               if (auto refusal = check(r)) return *refusal;
               return handler(r);
             });
}

void CheckedServer::on(std::string method, std::string path, net::testing::Reply reply) {
  // Goes through the other overload, so fixed replies are checked as well.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const net::testing::Recorded&) { return reply; });
}

AscServer::AscServer()
    : CheckedServer([](const net::testing::Recorded& r) -> std::optional<net::testing::Reply> {
        // Paths outside /v1/ go straight to their handlers.
        if (!r.path.starts_with("/v1/")) return std::nullopt;
        return refused<AscApi>("App Store Connect", r);
      }) {}

PlayServer::PlayServer()
    : CheckedServer([](const net::testing::Recorded& r) -> std::optional<net::testing::Reply> {
        // The token exchange is no publisher method; a check would refuse it as unknown.
        if (r.path == "/token") return std::nullopt;
        return refused<PlayApi>("Google Play", r);
      }) {}

}  // namespace store_schema
