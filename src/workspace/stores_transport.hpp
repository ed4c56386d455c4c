#pragma once
// How every store request of the program is sent and its answer read, for App
// Store Connect and Google Play alike: a busy store's Retry-After is waited out,
// a store that stops answering ends the request ("{store} stopped answering
// ({what was being done})"), answers are read with a bound on their nesting and
// size, and a refusal becomes one line made of the store's own reason — never a
// page's markup — while the answer itself goes to the job's log.
//
//   auto answer = co_await stores::send_patiently(request, "App Store Connect", note);
//   auto value = stores::json_answer(*answer);          // or "HTTP 409 Conflict · Invalid: too long"
//   if (!value) stores::note_answer(note, "App Store Connect", *answer);
//
// Nothing here keeps state; coroutine functions take their arguments by value.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "rt/rt.hpp"

namespace workspace::stores {

// Where a job's notes about its store requests go (its log); empty: nowhere.
using Note = std::function<void(std::string)>;

// How much of a refused answer goes to the job's log.
inline constexpr std::size_t kLoggedAnswerBytes = 4096;
// The most memory a store answer may take once read as JSON.
inline constexpr std::size_t kMaxAnswerMemory = std::size_t{64} << 20;
// A busy store (429, 503) is asked again at most this often per request, and
// only when it asks for a wait of at most `kMaxRetryWait`.
inline constexpr int kMaxRetries = 3;
inline constexpr std::chrono::seconds kMaxRetryWait{120};
// A request that sends and receives nothing for this long has lost its store. A
// whole request has no limit: a large upload whose bytes keep moving may take long.
inline constexpr std::chrono::milliseconds kStallLimit = std::chrono::seconds(60);

// "{status} {reason phrase}", e.g. "404 Not Found"; "{status} <unknown status code>"
// for a code without a registered phrase.
std::string status_text(int status);

// The value as compact JSON; text that is not valid UTF-8 is replaced, never thrown on.
std::string compact(const json::Value& value);

// `text` on one line (line breaks and tabs as blanks), cut to `max_chars`
// characters with "…" when longer.
std::string one_line(std::string_view text, std::size_t max_chars = 300);

// The answer body read as JSON whatever the status. A refusal (a status outside
// 200-299) whose body is not JSON gives `page_error`; an accepted answer that is not
// JSON gives "error decoding response body: {}"; one nested deeper than the JSON
// reader's limit, or too big, gives its own error.
Result<json::Value> decode_body(const net::Response& response);

// What a refusal's body that is not JSON (a front end's error page) may show on
// one line: an HTML page's title (empty when it has none), or the start of plain
// text. No markup is ever part of it.
std::string page_summary(std::string_view body);

// "HTTP {status} {reason}", with " · {page_summary}" when that is not empty.
std::string page_error(int status, std::string_view body);

// The answer as `send_json` reads it: null for a body that is empty or white
// space, a JSON string for a body that is not JSON, an error for one too deep or
// too big; a status outside 200-299 gives `api_error`.
Result<json::Value> json_answer(const net::Response& answer);

// One line for a failed answer of either store, with the store's own reason:
// "HTTP {} · {}: {}" (App Store Connect's first error's title and detail),
// "HTTP {} · {}" (Google's error.message), `page_error` for a body that is not
// JSON (a JSON string), or "HTTP {} · {}" with the start of any other JSON.
std::string api_error(int status, const json::Value& value);

// The JSON pointers App Store Connect's errors point at ("/data/attributes/whatsNew").
std::vector<std::string> error_pointers(const json::Value& answer);

// The wait an answer's Retry-After asks for: its seconds, or the time until its
// HTTP date (measured by the answer's own Date when it has one, so a clock that is
// off does not count; a date past is no wait); none when it names neither.
std::optional<std::chrono::seconds> retry_after(
    const net::Response& answer, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What a store request is doing, in words, for "{store} stopped answering ({})":
// "uploading app.aab", "updating the beta track", "reading app store versions".
std::string doing(const net::Request& request);

// Sends the request; an answer 429 or 503 that asks for a wait (Retry-After) of at
// most `kMaxRetryWait` is waited out and the request sent again, at most
// `kMaxRetries` times, each time with a line in the job's log. A request that moves
// no byte either way for `stall` ends with "{store} stopped answering ({doing})"
// (or the request's own `stall_error`).
rt::Task<Result<net::Response>> send_patiently(net::Request request, std::string store, Note note,
                                               std::chrono::milliseconds stall = kStallLimit);

// Writes a refused answer to the job's log: "   ↳ {store} answered {status}: {body}",
// the body cut to `kLoggedAnswerBytes`.
void note_answer(const Note& note, std::string_view store, const net::Response& answer);

// What a store client's request brought: a failed send's error, else `json_answer`,
// with a refused answer noted in the job's log first.
Result<json::Value> noted_json_answer(const Result<net::Response>& answer, const Note& note, std::string_view store);

// Sends a prepared request once and gives `json_answer` of what came back.
rt::Task<Result<json::Value>> send_json(net::Request request);

}  // namespace workspace::stores
