/*
 * Exchanges a signed assertion for an access token, then uses that token to open a Google Play
 * edit, change its listing images and commit or discard it. API requests are built from the
 * `Api`'s addresses and go through `send`, which adds the bearer header, waits out a busy service
 * and renews the token once. The token exchange goes round `send`, having no token to carry yet. A
 * refused request is still an answer to `send`, so the callers check the status and turn a refusal
 * into text. Copies of an `Api` share the `TokenSource` behind `tokens`, so a token renewed in one
 * call serves the later ones.
 */
#include "google_play.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>

#include "base/files.hpp"
#include "crypto/crypto.hpp"
#include "json/json.hpp"
#include "text/text.hpp"
#include "workspace/stores.hpp"

namespace google_play {

namespace {
// The pointer refers to a row of the constexpr table, so it stays valid for the whole run; null
// means the code has no row.
const PlayLocale* find(std::string_view code) {
  auto it = std::ranges::find(PLAY_LOCALES, code, &PlayLocale::store);
  return it == PLAY_LOCALES.end() ? nullptr : &*it;
}
}  // namespace

std::string play_locale(std::string_view store_code) {
  const PlayLocale* row = find(store_code);
  // Play's own codes have no differing row, so a second pass changes nothing: "zh-Hans" gives
  // "zh-CN", and "zh-CN" gives "zh-CN" again.
  return std::string(row ? row->play : store_code);
}

bool is_store_language(std::string_view code) { return find(code) != nullptr; }

}  // namespace google_play

namespace google_play {

namespace stores = workspace::stores;

namespace {

constexpr std::uint64_t kAssertionLifetimeSeconds = 3600;
constexpr std::string_view kStore = "Google Play";

Result<std::uint64_t> seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast: a negative count would wrap round to a huge unsigned time.
  if (since.count() < 0) return fail("system clock is set before 1970-01-01 00:00 UTC");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

net::Request with_bearer(net::Request r, const std::string& token) {
  // Drops an Authorization header in any letter case first, so the request leaves with exactly
  // one, holding the current token.
  std::erase_if(r.headers, [](const net::Header& h) { return text::ascii_iequals(h.name, "Authorization"); });
  r.headers.insert(r.headers.begin(), {"Authorization", "Bearer " + token});
  return r;
}

net::Request with_empty_object(net::Request r) {
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = "{}";
  return r;
}

// The first `error.details[].metadata.activationUrl` of a refusal: Play's sign
// that the API is switched off for the key's cloud project.
const std::string* activation_url(const json::Value& answer) {
  // The shape is tested before each lookup, because a refusal's body may be any JSON. The returned
  // pointer refers to a string inside `answer`, which must outlive its use.
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object()) return nullptr;
  const json::Value& error = answer["error"];
  auto details = error.find("details");
  if (details == error.end() || !details->is_array()) return nullptr;
  for (const json::Value& d : *details) {
    if (d.is_object() && d.contains("metadata"))
      if (const std::string* url = json::string_member(d["metadata"], "activationUrl")) return url;
  }
  return nullptr;
}

// Google's OAuth refusal in one line: "{error}: {error_description}", or the
// start of the answer when it has neither.
std::string token_error(const net::Response& answer, const json::Value& value) {
  const std::string* error = json::string_member(value, "error");
  const std::string* description = json::string_member(value, "error_description");
  if (!error && !description)
    return fmt::format("HTTP {} · {}", stores::status_text(answer.status), stores::one_line(answer.text(), 200));
  // Both members give "invalid_grant: Invalid JWT"; with one of them missing, the other stands
  // alone without the colon.
  if (error && description) return stores::one_line(*error + ": " + *description);
  return stores::one_line(error ? *error : *description);
}

std::string package_missing_message(const std::string& message) {
  return fmt::format(
      "{}\n\nThe app must exist in Google Play Console before the API can manage it.\nGo to {} and create the app, "
      "then upload\nat least one APK/AAB manually (even as a draft internal release).\nAfter that, this upload will "
      "work.",
      message, kConsoleUrl);
}

}  // namespace

net::Request Api::request(net::Method method, std::string_view path) const {
  // `path` is appended as it stands, so the caller must have percent-encoded its values already.
  return {.method = method, .url = endpoints.api_base + std::string(path), .max_body = net::kMaxJsonAnswer};
}

net::Request Api::upload(net::Method method, std::string_view path) const {
  return {.method = method, .url = endpoints.upload_base + std::string(path), .max_body = net::kMaxJsonAnswer};
}

rt::Task<Result<net::Response>> send(Api api, net::Request request) {
  // When `tokens` is set its token wins and `api.token` is not read. The pointer is shared with
  // the other copies of the `Api`.
  const auto tokens = api.tokens;
  // `request` is copied here, body included, because the first attempt consumes what it sends and
  // a second one needs the original.
  auto first = with_bearer(request, tokens ? tokens->token : api.token);
  auto answer = co_await stores::send_patiently(std::move(first), std::string(kStore), api.note, api.endpoints.stall);
  // A failed transport, a status other than 401 and an `Api` without `tokens` all end here; in the
  // last case the caller gets the 401 as an ordinary answer.
  if (!answer || answer->status != 401 || !tokens) co_return answer;
  // An access token lives an hour, and Google may end one sooner: a long job asks for one more.
  if (api.note) api.note("   🔑 Google Play did not take the access token — asking for a new one");
  auto fresh = co_await tokens->mint();
  if (!fresh) co_return fail(fresh.error());
  // Stored before the second attempt, so later calls through any copy of this `Api` start with the
  // new token.
  tokens->token = std::move(*fresh);
  auto again = with_bearer(std::move(request), tokens->token);
  // This answer is final, even if it is another 401, so a token that keeps being refused cannot
  // cause a loop.
  co_return co_await stores::send_patiently(std::move(again), std::string(kStore), api.note, api.endpoints.stall);
}

rt::Task<Result<json::Value>> send_json(Api api, net::Request request) {
  co_return stores::noted_json_answer(co_await send(api, std::move(request)), api.note, kStore);
}

std::string refused(const Api& api, const net::Response& answer) {
  stores::note_answer(api.note, kStore, answer);
  auto value = stores::decode_body(answer);
  // `error` stays null when the body is not JSON, not an object or has no "error"; the text then
  // comes from the page summary. It points into `value`, which lives to the end of the function.
  const json::Value* error = value && value->is_object() && value->contains("error") ? &(*value)["error"] : nullptr;
  const std::string* message = error ? json::string_member(*error, "message") : nullptr;
  const std::string shown = message ? stores::one_line(*message) : stores::page_summary(answer.text());
  return shown.empty() ? fmt::format("HTTP {}", stores::status_text(answer.status))
                       : fmt::format("HTTP {}: {}", stores::status_text(answer.status), shown);
}

std::string edit_path(std::string_view package, std::string_view edit_id) {
  return fmt::format("/{}/edits/{}", crypto::percent_encode(package), crypto::percent_encode(edit_id));
}

// With `now` = 1000 the claims hold "iat" 1000 and "exp" 4600.
std::string assertion_claims(std::string_view client_email, std::string_view token_url, std::uint64_t now) {
  json::Value claims = {{"iss", client_email},
                        {"scope", kScope},
                        {"aud", token_url},
                        {"iat", now},
                        {"exp", now + kAssertionLifetimeSeconds}};
  return stores::compact(claims);
}

rt::Task<Result<std::string>> google_play_access_token(Endpoints endpoints, std::string client_email,
                                                       std::string private_key, stores::Note note) {
  // The clock, the key and the signature are dealt with before the request is built, so a failure
  // in them sends nothing.
  auto now = seconds_now();
  if (!now) co_return fail(now.error());
  auto key = crypto::load_private_key(private_key);
  if (!key) co_return fail("Invalid private key: " + key.error());
  // RS256 signs with RSA only; a key of another kind can load without error and is stopped here.
  if (key->kind() != crypto::PrivateKey::Kind::Rsa) co_return fail("Invalid private key: not an RSA private key");
  auto assertion = crypto::jwt_sign(crypto::JwtAlg::Rs256, *key, R"({"typ":"JWT","alg":"RS256"})",
                                    assertion_claims(client_email, endpoints.token_url, *now));
  if (!assertion) co_return fail("JWT encode error: " + assertion.error());

  net::Request request{.method = net::Method::Post, .url = endpoints.token_url, .max_body = net::kMaxJsonAnswer};
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body =
      net::form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", *assertion}});
  auto answer = co_await stores::send_patiently(std::move(request), std::string(kStore), note, endpoints.stall);
  if (!answer) co_return fail(answer.error());
  auto value = stores::decode_body(*answer);
  if (value)
    if (const std::string* token = json::string_member(*value, "access_token")) co_return *token;
  // Reached only without a token: the success return above comes first, which keeps an answer
  // holding a token out of the job's log.
  stores::note_answer(note, kStore, *answer);
  if (!value) co_return fail(value.error());
  co_return fail("No access_token in response: " + token_error(*answer, *value));
}

rt::Task<Result<std::string>> google_play_create_edit(Api api, std::string package) {
  auto request = with_empty_object(api.request(net::Method::Post, "/" + crypto::percent_encode(package) + "/edits"));
  auto answer = co_await send(api, std::move(request));
  if (!answer) co_return fail(answer.error());
  // Decoded before the status is looked at, since a refusal's reason is in the JSON too. A body
  // that cannot be decoded fails here whatever its status.
  auto value = stores::decode_body(*answer);
  if (!value) {
    stores::note_answer(api.note, kStore, *answer);
    co_return fail(value.error());
  }
  if (answer->status >= 200 && answer->status <= 299) {
    if (const std::string* id = json::string_member(*value, "id")) co_return *id;
    stores::note_answer(api.note, kStore, *answer);
    co_return fail("No edit id in response: " + stores::one_line(stores::compact(*value), 200));
  }
  stores::note_answer(api.note, kStore, *answer);
  // Tested before the plain message: such a refusal usually has a message as well, and that alone
  // would not tell the user where to switch the API on.
  if (const std::string* url = activation_url(*value))
    co_return fail(fmt::format(
        "Google Play Android Developer API is disabled.\nEnable it here, wait ~1 min, then retry:\n{}", *url));
  const std::string* message =
      value->is_object() && value->contains("error") ? json::string_member((*value)["error"], "message") : nullptr;
  std::string text = message ? stores::one_line(*message) : "unknown error";
  // Both the status and the words must match; a 404 with the message "Nope" ends as "HTTP 404 Not
  // Found: Nope".
  if (answer->status == 404 && text.contains("Package not found")) co_return fail(package_missing_message(text));
  co_return fail(fmt::format("HTTP {}: {}", stores::status_text(answer->status), text));
}

namespace {

// Google's refusal of a commit that would send for review changes that may go
// for review only from the Play Console.
bool needs_console_review(const net::Response& answer) {
  // Looks for the parameter's name anywhere in the raw body, so it does not depend on the shape of
  // the JSON.
  return answer.status == 400 && answer.text().contains("changesNotSentForReview");
}

}  // namespace

rt::Task<Result<Committed>> google_play_commit_edit(Api api, std::string package, std::string edit_id) {
  // ":commit" is added after the encoding, so its colon stays literal.
  const std::string path = edit_path(package, edit_id) + ":commit";
  auto answer = co_await send(api, with_empty_object(api.request(net::Method::Post, path)));
  if (!answer) co_return fail(answer.error());
  if (answer->status >= 200 && answer->status <= 299) co_return Committed{};
  if (!needs_console_review(*answer)) co_return fail(refused(api, *answer));
  if (api.note)
    api.note(
        "   ℹ️  Google Play sends this app's changes for review only from Play Console: committing them to wait "
        "there");
  // At most one further commit is made: a refusal of this one is reported even if it names the
  // parameter again.
  auto again =
      co_await send(api, with_empty_object(api.request(net::Method::Post, path + "?changesNotSentForReview=true")));
  if (!again) co_return fail(again.error());
  if (again->status >= 200 && again->status <= 299) co_return Committed{.waits_in_console = true};
  co_return fail(refused(api, *again));
}

rt::Task<void> google_play_delete_edit(Api api, std::string package, std::string edit_id) {
  // The outcome does not matter: an edit left open expires on Google's side.
  (void)co_await send(api, api.request(net::Method::Delete, edit_path(package, edit_id)));
}

// ---- Listing images ---------------------------------------------------------

namespace {

// The language goes in as given, with no `play_locale` here, so callers must pass Play's code,
// such as "zh-CN".
std::string images_path(const std::string& package, const std::string& edit_id, const std::string& language,
                        const std::string& image_type) {
  return fmt::format("{}/listings/{}/{}", edit_path(package, edit_id), crypto::percent_encode(language),
                     crypto::percent_encode(image_type));
}

Result<void> image_answer(const Api& api, const net::Response& answer) {
  if (answer.status >= 200 && answer.status <= 299) return {};
  return fail(refused(api, answer));
}

}  // namespace

rt::Task<Result<void>> google_play_delete_images(Api api, std::string package, std::string edit_id,
                                                 std::string language, std::string image_type) {
  auto answer =
      co_await send(api, api.request(net::Method::Delete, images_path(package, edit_id, language, image_type)));
  if (!answer) co_return fail(answer.error());
  // Has to come before `image_answer`, which would log the 404 and return it as a failure.
  if (answer->status == 404) co_return Result<void>{};  // nothing there to delete
  co_return image_answer(api, *answer);
}

rt::Task<Result<void>> google_play_upload_image(Api api, std::string package, std::string edit_id, std::string language,
                                                std::string image_type, std::filesystem::path file) {
  // Read before the request is built, so an unreadable file or one over the size limit sends
  // nothing.
  auto bytes = files::read(file, files::kMaxImageFileBytes);
  if (!bytes) co_return fail(fmt::format("Read {}: {}", file.string(), bytes.error()));
  // With `uploadType=media` the body is the image's bare bytes, with no JSON or multipart around
  // them, which is why the content type names the image.
  auto request =
      api.upload(net::Method::Post, images_path(package, edit_id, language, image_type) + "?uploadType=media");
  request.headers.push_back({"Content-Type", "image/png"});
  request.body = std::move(*bytes);
  auto answer = co_await send(api, std::move(request));
  if (!answer) co_return fail(answer.error());
  co_return image_answer(api, *answer);
}

}  // namespace google_play
