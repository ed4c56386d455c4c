#pragma once
// The Google Play Developer API client: the service-account token exchange and
// the edits every Play change goes through, and Play's side of the store
// languages (the project keeps store codes such as "zh-Hans"; Play paths,
// listing bodies and the Android screenshot folders use Play's own codes).
//
//   google_play::Endpoints at;                          // Google's addresses
//   auto token = co_await google_play::google_play_access_token(at, email, pem);
//   google_play::Api api{.token = *token};
//   auto edit = co_await google_play::google_play_create_edit(api, "com.example.app");
//   ... requests inside the edit ...
//   co_await google_play::google_play_commit_edit(api, "com.example.app", *edit);
//   google_play::play_locale("zh-Hans");               // "zh-CN"
//
// The addresses are values, so tests point them at a local server. Every
// request has its own connection and no overall time-out; one that moves no byte
// for `Endpoints::stall` ends with "Google Play stopped answering (…)", and a busy
// service's Retry-After is waited out (`stores::send_patiently`). A job that gives
// its `Api` a way to make a token (`Api::tokens`) gets a new one once when Google
// refuses the current one (401). Every value put into a path is percent-encoded;
// the token is never logged or kept. Coroutine functions take their arguments by
// value.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http.hpp"
#include "rt/rt.hpp"
#include "workspace/stores_transport.hpp"

namespace google_play {

struct PlayLocale {
  std::string_view store;  // the code the project stores
  std::string_view play;   // the code Google Play uses
};

// The ten store languages and their Play codes.
inline constexpr std::array<PlayLocale, 10> PLAY_LOCALES{{
    {"ar-SA", "ar"},
    {"en-US", "en-US"},
    {"fr-FR", "fr-FR"},
    {"hi", "hi-IN"},
    {"id", "id"},
    {"ms", "ms"},
    {"sq", "sq"},
    {"tr", "tr-TR"},
    {"ur", "ur"},
    {"zh-Hans", "zh-CN"},
}};

// The Play code of a store code. Exact, case-sensitive match; a code that is
// not in the table (known to Play or not) is returned unchanged.
std::string play_locale(std::string_view store_code);

// True when `code` is one of the ten store languages (exact match).
bool is_store_language(std::string_view code);

// ---- The API client ---------------------------------------------------------

// Google's published addresses.
inline constexpr std::string_view kApiBase = "https://androidpublisher.googleapis.com/androidpublisher/v3/applications";
inline constexpr std::string_view kUploadBase =
    "https://androidpublisher.googleapis.com/upload/androidpublisher/v3/applications";
inline constexpr std::string_view kTokenUrl = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kScope = "https://www.googleapis.com/auth/androidpublisher";
inline constexpr std::string_view kConsoleUrl = "https://play.google.com/console";

// Where Play requests go, and how long one may move no byte before Google counts as gone.
struct Endpoints {
  std::string api_base = std::string(kApiBase);        // + "/{package}/edits…"
  std::string upload_base = std::string(kUploadBase);  // + "/{package}/edits/{edit}/bundles…"
  std::string token_url = std::string(kTokenUrl);      // also the assertion's audience
  std::chrono::milliseconds stall = workspace::stores::kStallLimit;
  bool operator==(const Endpoints&) const = default;
};

// A job's access token, shared by every copy of its `Api`; `mint` gets a new one.
struct TokenSource {
  std::function<rt::Task<Result<std::string>>()> mint;
  std::string token{};
};

// The access token and the addresses of one job's requests, and where the job's
// notes about them go.
struct Api {
  std::string token;
  Endpoints endpoints{};
  workspace::stores::Note note{};         // retries and refused answers, for the job's log
  std::shared_ptr<TokenSource> tokens{};  // when set, its token is used, and renewed once on a 401

  // A request to the API base + `path` (starting with "/"); `send` adds the bearer header.
  net::Request request(net::Method method, std::string_view path) const;
  // The same on the upload base.
  net::Request upload(net::Method method, std::string_view path) const;
};

// Sends one request with the current token (a new one once after a 401, when the
// `Api` can make one), waiting out a busy service.
rt::Task<Result<net::Response>> send(Api api, net::Request request);
// `send`, then the answer read as `stores::json_answer` does: a refusal gives its
// one-line reason ("HTTP {} · {error.message}"), and the answer goes to the job's log.
rt::Task<Result<json::Value>> send_json(Api api, net::Request request);
// The one-line failure of a refused answer, "HTTP {status}: {error.message}" (when
// it has no message, `stores::page_summary` of its body: a page's title, never its
// markup); the answer goes to the job's log.
std::string refused(const Api& api, const net::Response& answer);

// "/{package}/edits/{edit}" with both values percent-encoded.
std::string edit_path(std::string_view package, std::string_view edit_id);

// The RS256 assertion's claims {"iss","scope","aud","iat","exp"} as compact JSON,
// the audience being `token_url`, `exp` = `now` + 3600.
std::string assertion_claims(std::string_view client_email, std::string_view token_url, std::uint64_t now);

// Signs the assertion with the service account's key and exchanges it at the
// token endpoint. Errors: "Invalid private key: {}", "JWT encode error: {}",
// "No access_token in response: {}" (Google's error and its description), a
// refusal's `stores::page_error`, the client's or the clock's text. A refused
// answer goes to `note`.
rt::Task<Result<std::string>> google_play_access_token(Endpoints endpoints, std::string client_email,
                                                       std::string private_key, workspace::stores::Note note = {});

// Opens an edit: its id, or a message that explains a switched-off API or an
// app not yet created in the Play Console, else "HTTP {}: {}".
rt::Task<Result<std::string>> google_play_create_edit(Api api, std::string package);

// How a commit went.
struct Committed {
  // The app's changes go for review only from the Play Console: they were
  // committed with changesNotSentForReview and wait there for the user.
  bool waits_in_console = false;
};

// Publishes the edit's changes. When Google answers that they cannot be sent for
// review by themselves, commits again with changesNotSentForReview=true. A
// refusal gives `refused`'s text.
rt::Task<Result<Committed>> google_play_commit_edit(Api api, std::string package, std::string edit_id);

// Discards the edit; whatever happens is ignored.
rt::Task<void> google_play_delete_edit(Api api, std::string package, std::string edit_id);

// ---- Listing images -----------------------------------------------------------
// `image_type` is one of Play's image types: "phoneScreenshots", "featureGraphic",
// "icon", "sevenInchScreenshots", "tenInchScreenshots", "tvScreenshots",
// "wearScreenshots", "tvBanner". A failure is the client's text, or `refused`'s.

inline constexpr std::string_view kPhoneScreenshots = "phoneScreenshots";
inline constexpr std::string_view kFeatureGraphic = "featureGraphic";

// Deletes every image of one type of a listing language in the edit; a 404 counts as done.
rt::Task<Result<void>> google_play_delete_images(Api api, std::string package, std::string edit_id,
                                                 std::string language, std::string image_type);

// Uploads one PNG file (read whole; "Read {path}: {}" when it cannot be) as an image of that type.
rt::Task<Result<void>> google_play_upload_image(Api api, std::string package, std::string edit_id, std::string language,
                                                std::string image_type, std::filesystem::path file);

}  // namespace google_play
