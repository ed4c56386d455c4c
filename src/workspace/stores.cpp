#include "workspace/stores.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <iostream>

#include "crypto/crypto.hpp"
#include "proc/proc.hpp"
#include "text/text.hpp"

// GCC 12 reports Asio's coroutine frame allocator as a mismatched new/delete
// pair; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace workspace::stores {

namespace {

struct Phrase {
  int status;
  std::string_view text;
};

// RFC 9110's phrases, with the other codes of the IANA registry that stores
// answer in practice (429 above all).
constexpr std::array<Phrase, 61> kPhrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The text of `value[key]` when it is a string.
const std::string* string_member(const json::Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string status_text(int status) {
  auto it = std::ranges::find(kPhrases, status, &Phrase::status);
  return fmt::format("{} {}", status, it == kPhrases.end() ? "<unknown status code>" : it->text);
}

std::string compact(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Result<json::Value> decode_body(const net::Response& response) {
  try {
    return json::Value::parse(response.text());
  } catch (const json::Value::exception& e) {
    return fail(fmt::format("error decoding response body: {}", e.what()));
  }
}

rt::Task<Result<json::Value>> send_json(net::Request request) {
  auto answer = co_await net::send_async(std::move(request));
  if (!answer) co_return fail(answer.error());
  std::string body = answer->text();
  json::Value value;  // null for an empty body
  if (!text::trim(body).empty()) {
    value = json::Value::parse(body, nullptr, false);
    if (value.is_discarded()) value = body;
  }
  if (answer->status >= 200 && answer->status <= 299) co_return value;
  co_return fail(api_error(answer->status, value));
}

std::string api_error(int status, const json::Value& value) {
  std::string code = status_text(status);
  if (value.is_object()) {
    if (auto errors = value.find("errors"); errors != value.end() && errors->is_array() && !errors->empty()) {
      const json::Value& first = (*errors)[0];
      const std::string* title = string_member(first, "title");
      const std::string* detail = string_member(first, "detail");
      return fmt::format("HTTP {} · {}: {}", code, title ? *title : "Error", detail ? *detail : "");
    }
    if (auto error = value.find("error"); error != value.end()) {
      if (const std::string* message = string_member(*error, "message"))
        return fmt::format("HTTP {} · {}", code, *message);
    }
  }
  return fmt::format("HTTP {} · {}", code, compact(value));
}

Result<std::string> b64decode(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=')
      continue;
    else
      return fail("Invalid base64 in App Store Connect response");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

rt::Task<Result<void>> asc_update_localization(app_store_connect::Api api, std::string localization_id,
                                               json::Value attributes) {
  json::Value body = {
      {"data",
       {{"type", "appStoreVersionLocalizations"}, {"id", localization_id}, {"attributes", std::move(attributes)}}}};
  auto path = "/appStoreVersionLocalizations/" + crypto::percent_encode(localization_id);
  auto answer = co_await send_json(api.request(net::Method::Patch, path, body));
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

json::Value asc_localization_attributes(const project::StoreText& text, std::string_view support_url, bool whats_new) {
  json::Value out = json::Value::object();
  auto put = [&](const char* key, std::string_view value) {
    if (auto v = trimmed(value); !v.empty()) out[key] = std::move(v);
  };
  put("description", text.description);
  put("keywords", text.keywords);
  put("promotionalText", text.promo_text);
  put("supportUrl", support_url);
  if (whats_new) put("whatsNew", text.whats_new);
  return out;
}

namespace {

// The first listed entry that is the main app's Info.plist: "Payload/{name}.app/Info.plist".
std::optional<std::string> main_info_plist(std::string_view listing) {
  for (auto line : text::lines(listing)) {
    if (line.starts_with("Payload/") && line.ends_with(".app/Info.plist") && std::ranges::count(line, '/') == 2)
      return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_build_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::pair<std::string, std::uint32_t>> ipa_version(const std::filesystem::path& ipa) {
  auto listing = proc::run({.program = "unzip", .args = {"-Z1", ipa.string()}});
  if (!listing) return std::nullopt;
  auto entry = main_info_plist(text::lossy(listing->out));
  if (!entry) return std::nullopt;
  auto plist = proc::run({.program = "unzip", .args = {"-p", ipa.string(), *entry}});
  if (!plist) return std::nullopt;
  auto converted =
      proc::run({.program = "plutil", .args = {"-convert", "json", "-o", "-", "-"}, .stdin_data = plist->out});
  if (!converted) return std::nullopt;
  if (!converted->err.empty()) std::cerr << converted->err;
  auto info = json::Value::parse(converted->out, nullptr, false);
  const std::string* version = string_member(info, "CFBundleShortVersionString");
  const std::string* build = string_member(info, "CFBundleVersion");
  if (!version || !build) return std::nullopt;
  auto number = parse_build_number(*build);
  if (!number) return std::nullopt;
  return std::pair{*version, *number};
}

}  // namespace workspace::stores

// ---- Signing: distribution certificates and App Store profiles ----------------

namespace workspace::stores {

namespace {

// The value at `path` of nested members; null when one is missing.
const json::Value* member_at(const json::Value& value, std::initializer_list<const char*> path) {
  const json::Value* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The text at `path`, or empty when it is missing or not a text.
std::string text_at(const json::Value& value, std::initializer_list<const char*> path) {
  const json::Value* at = member_at(value, path);
  return at && at->is_string() ? at->get<std::string>() : std::string();
}

// The entries of the answer's "data" list; none when it is not a list.
const json::Value& data_list(const json::Value& answer) {
  static const json::Value kNone = json::Value::array();
  if (!answer.is_object()) return kNone;
  auto it = answer.find("data");
  return it != answer.end() && it->is_array() ? *it : kNone;
}

// A JSON:API resource identifier, keys in ascending order as the documents are written.
json::Value resource(std::string_view type, std::string_view id) {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["type"] = type;
  return out;
}

}  // namespace

rt::Task<Result<std::string>> asc_create_distribution_certificate(app_store_connect::Api api, std::string csr) {
  json::Value attributes = json::Value::object();
  attributes["certificateType"] = "DISTRIBUTION";
  attributes["csrContent"] = std::move(csr);
  json::Value data = json::Value::object();
  data["attributes"] = std::move(attributes);
  data["type"] = "certificates";
  json::Value body = {{"data", std::move(data)}};
  auto answer = co_await send_json(api.request(net::Method::Post, "/certificates", body));
  if (!answer) co_return fail(answer.error());
  const json::Value* id = member_at(*answer, {"data", "id"});
  if (!id || !id->is_string()) co_return fail(fmt::format("No certificate id in {}", compact(*answer)));
  co_return b64decode(text_at(*answer, {"data", "attributes", "certificateContent"}));
}

rt::Task<Result<std::vector<AscCertificate>>> asc_distribution_certificates(app_store_connect::Api api) {
  auto path =
      net::with_query("/certificates", {{"filter[certificateType]", "DISTRIBUTION,IOS_DISTRIBUTION"},
                                        {"fields[certificates]", "certificateContent,expirationDate,certificateType"},
                                        {"limit", "200"}});
  auto answer = co_await send_json(api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  std::vector<AscCertificate> out;
  for (const auto& entry : data_list(*answer)) {
    auto content = b64decode(text_at(entry, {"attributes", "certificateContent"}));
    if (!content) co_return fail(content.error());
    out.push_back({.id = text_at(entry, {"id"}),
                   .content = std::move(*content),
                   .expiration_date = text_at(entry, {"attributes", "expirationDate"})});
  }
  co_return out;
}

rt::Task<Result<std::optional<std::string>>> asc_bundle_id(app_store_connect::Api api, std::string bundle_id) {
  auto path = net::with_query("/bundleIds", {{"filter[identifier]", bundle_id}, {"limit", "200"}});
  auto answer = co_await send_json(api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  // The filter also matches ids that differ in letter case; only the exact one counts.
  for (const auto& entry : data_list(*answer)) {
    const json::Value* identifier = member_at(entry, {"attributes", "identifier"});
    if (!identifier || !identifier->is_string() || identifier->get_ref<const std::string&>() != bundle_id) continue;
    const std::string* id = string_member(entry, "id");
    co_return id ? std::optional<std::string>(*id) : std::nullopt;
  }
  co_return std::optional<std::string>();
}

rt::Task<Result<std::vector<AscProfile>>> asc_bundle_profiles(app_store_connect::Api api,
                                                              std::string bundle_resource_id) {
  auto path = net::with_query("/bundleIds/" + crypto::percent_encode(bundle_resource_id) + "/profiles",
                              {{"fields[profiles]", "name,profileType,profileState"}, {"limit", "200"}});
  auto answer = co_await send_json(api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  std::vector<AscProfile> out;
  for (const auto& entry : data_list(*answer))
    out.push_back({.id = text_at(entry, {"id"}),
                   .name = text_at(entry, {"attributes", "name"}),
                   .profile_type = text_at(entry, {"attributes", "profileType"}),
                   .profile_state = text_at(entry, {"attributes", "profileState"})});
  co_return out;
}

rt::Task<Result<void>> asc_delete_profile(app_store_connect::Api api, std::string profile_id) {
  auto answer = co_await send_json(api.request(net::Method::Delete, "/profiles/" + crypto::percent_encode(profile_id)));
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

rt::Task<Result<std::string>> asc_create_app_store_profile(app_store_connect::Api api, std::string name,
                                                           std::string bundle_resource_id, std::string certificate_id) {
  json::Value attributes = json::Value::object();
  attributes["name"] = std::move(name);
  attributes["profileType"] = "IOS_APP_STORE";
  json::Value relationships = json::Value::object();
  relationships["bundleId"] = {{"data", resource("bundleIds", bundle_resource_id)}};
  relationships["certificates"] = {{"data", json::Value::array({resource("certificates", certificate_id)})}};
  json::Value data = json::Value::object();
  data["attributes"] = std::move(attributes);
  data["relationships"] = std::move(relationships);
  data["type"] = "profiles";
  json::Value body = {{"data", std::move(data)}};
  auto answer = co_await send_json(api.request(net::Method::Post, "/profiles", body));
  if (!answer) co_return fail(answer.error());
  co_return b64decode(text_at(*answer, {"data", "attributes", "profileContent"}));
}

}  // namespace workspace::stores
