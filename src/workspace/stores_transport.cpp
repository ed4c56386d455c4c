/*
 * Sends the program's store requests, reads what comes back and words failures for people.
 * send_patiently labels a request through doing and resends it while retry_after finds an
 * acceptable wait. json_answer then parses the body within a memory bound and hands refusals to
 * api_error, which falls back on page_error for text that was not JSON. Errors quote a store's
 * text through one_line, whereas note_answer logs the body itself up to a byte limit. No state is
 * shared between calls, so the caller has to keep the answer for as long as it may still want to
 * log it.
 */
#include "workspace/stores_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"
#include "text/text.hpp"

namespace workspace::stores {

namespace {

// One row of the table below; `text` views a string literal, so a row can be copied or kept
// freely. Lookup is a linear search by `status`, so the order of rows does not matter, but a
// repeated code would be hidden by its first row.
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

// An answer's text as JSON, or why it cannot be: not JSON at all (`syntax`), or
// beyond the reader's bounds.
std::expected<json::Value, json::ParseError> read_json(std::string_view text) {
  // The bound is 64 << 20, that is 67,108,864 bytes.
  auto value = json::parse_message(text, kMaxAnswerMemory);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::Value(std::move(*value));
}

// Callers deal with syntax faults first where they have something better to show: json_answer
// passes none here, and decode_body passes one only for a status in 200-299.
std::string unreadable(const json::ParseError& error) {
  if (error.fault == json::Fault::too_deep) return "The store's answer is nested too deeply to read";
  if (error.fault == json::Fault::too_big) return "The store's answer is too large to read";
  return fmt::format("error decoding response body: {}", error.text);
}

}  // namespace

std::string status_text(int status) {
  // The end check must come before `text` is read: 599 has no row and gives "599 <unknown status
  // code>".
  auto it = std::ranges::find(kPhrases, status, &Phrase::status);
  return fmt::format("{} {}", status, it == kPhrases.end() ? "<unknown status code>" : it->text);
}

std::string compact(const json::Value& value) {
  // An indent of -1 keeps everything on one line, `false` leaves non-ASCII characters unescaped,
  // and `replace` puts U+FFFD where the default handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string one_line(std::string_view text, std::size_t max_chars) {
  std::string flat;
  // Working byte by byte is fine here because the bytes of a multi-byte UTF-8 character are all
  // 0x80 or above. Blanks are not merged: "\r\n" becomes two.
  for (char c : text::lossy(text)) flat += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
  // Trimming after the replacement also removes line breaks at either end. Decoding to code points
  // makes the limit count characters, so the cut cannot split a UTF-8 sequence.
  const std::u32string chars = text::decode(text::trim(flat));
  std::string out;
  for (char32_t c : std::u32string_view(chars).substr(0, max_chars)) text::append(out, c);
  // The "…" comes on top of the limit: 301 characters with a limit of 300 give 300 and the sign,
  // while exactly 300 stay as they are.
  return chars.size() > max_chars ? out + "…" : out;
}

// A refusal whose body is valid JSON comes back as a value, not an error, so the caller must look
// at the status itself.
Result<json::Value> decode_body(const net::Response& response) {
  const std::string body = response.text();
  auto value = read_json(body);
  if (value) return std::move(*value);
  // The same HTML page is worded by its status: with 502 it gives page_error, with 200 the
  // decoding error. A refusal that is too deep or too big still reports that bound.
  const bool refused = response.status < 200 || response.status > 299;
  if (refused && value.error().fault == json::Fault::syntax) return fail(page_error(response.status, body));
  return fail(unreadable(value.error()));
}

namespace {

// Whether a text holds markup: a tag, a comment or a declaration.
bool has_markup(std::string_view body) {
  // The size check guards the read of the next byte, so a "<" at the very end is not markup. "a <
  // b" and "<3" are not either, but "a<b" is.
  for (auto at = body.find('<'); at != std::string_view::npos && at + 1 < body.size(); at = body.find('<', at + 1)) {
    const char next = body[at + 1];
    if (next == '/' || next == '!' || next == '?' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))
      return true;
  }
  return false;
}

// The few character references a page's title uses.
std::string unescaped(std::string_view text) {
  // Text is replaced in one pass and the output is not scanned again: "&amp;lt;" becomes "&lt;",
  // not "<".
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto known = std::ranges::find_if(kReferences, [&](const auto& r) { return text.substr(i).starts_with(r.first); });
    if (known == std::end(kReferences)) {
      out += text[i++];
    } else {
      out += known->second;
      i += known->first.size();
    }
  }
  return out;
}

// The text of an HTML page's <title>, empty when it has none.
std::string page_title(std::string_view page) {
  // The lowered copy serves only to find the tags in any case; its offsets are then used on
  // `page`, so lowering must keep every byte in its place.
  const std::string lower = ::text::ascii_lower(page);
  const auto open = lower.find("<title");
  // A failed search hands npos on to the next step, so one check at the end covers all three.
  // Looking for ">" skips attributes. In "<title>Hi</title>" start is 6 and end is 9, so two bytes
  // are taken from 7.
  const auto start = open == std::string::npos ? open : lower.find('>', open);
  const auto end = start == std::string::npos ? start : lower.find("</title", start);
  if (end == std::string::npos) return "";
  const std::string title = unescaped(page.substr(start + 1, end - start - 1));
  // The check has to follow the unescaping: "&lt;b&gt;" holds no tag until it has become "<b>".
  return has_markup(title) ? "" : one_line(title, 120);
}

}  // namespace

// A page with markup but no usable title gives an empty summary; its body is not used instead.
std::string page_summary(std::string_view body) { return has_markup(body) ? page_title(body) : one_line(body, 200); }

std::string page_error(int status, std::string_view body) {
  const std::string shown = page_summary(body);
  // A 502 page without a title gives "HTTP 502 Bad Gateway"; with the title "Oops" it gives "HTTP
  // 502 Bad Gateway · Oops".
  return shown.empty() ? fmt::format("HTTP {}", status_text(status))
                       : fmt::format("HTTP {} · {}", status_text(status), shown);
}

Result<json::Value> json_answer(const net::Response& answer) {
  const std::string body = answer.text();
  json::Value value;  // null for an empty body
  // A blank body is not valid JSON, so it skips the parser; an accepted answer without content
  // thus succeeds with null.
  if (!text::trim(body).empty()) {
    auto read = read_json(body);
    if (read)
      value = std::move(*read);
    else if (read.error().fault == json::Fault::syntax)
      value = body;
    else
      return fail(unreadable(read.error()));
  }
  // The status is judged after the parsing, so a 500 that is too big to read reports its size, not
  // its status. Plain text with status 200 succeeds as a JSON string, unlike in decode_body.
  if (answer.status >= 200 && answer.status <= 299) return value;
  return fail(api_error(answer.status, value));
}

std::string api_error(int status, const json::Value& value) {
  std::string code = status_text(status);
  if (value.is_object()) {
    // The emptiness check guards the access to the first entry; an empty "errors" falls through to
    // the later forms.
    if (auto errors = value.find("errors"); errors != value.end() && errors->is_array() && !errors->empty()) {
      const json::Value& first = (*errors)[0];
      const std::string* title = json::string_member(first, "title");
      const std::string* detail = json::string_member(first, "detail");
      return fmt::format("HTTP {} · {}: {}", code, one_line(title ? *title : "Error"), one_line(detail ? *detail : ""));
    }
    // An "error" without a string "message" also falls through and is shown as the start of the
    // compact JSON.
    if (auto error = value.find("error"); error != value.end()) {
      if (const std::string* message = json::string_member(*error, "message"))
        return fmt::format("HTTP {} · {}", code, one_line(*message));
    }
  }
  // A body that is not JSON says no more than a page's title; other JSON is shown by
  // its start only. The whole answer goes to the log.
  if (value.is_string()) return page_error(status, value.get_ref<const std::string&>());
  return fmt::format("HTTP {} · {}", code, one_line(compact(value), 200));
}

std::vector<std::string> error_pointers(const json::Value& answer) {
  std::vector<std::string> out;
  // Entries without a source or a pointer are skipped, so positions in the result do not match
  // positions in "errors".
  if (const json::Value* errors = json::array_member(answer, "errors"))
    for (const json::Value& error : *errors)
      if (const json::Value* source = json::member(error, "source"))
        if (const std::string* pointer = json::string_member(*source, "pointer")) out.push_back(*pointer);
  return out;
}

std::optional<std::chrono::seconds> retry_after(const net::Response& answer,
                                                std::chrono::system_clock::time_point now) {
  auto header = answer.header("Retry-After");
  if (!header) return std::nullopt;
  const std::string_view value = text::trim(*header);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The number must fill the whole value: "120" is taken, while "120 s" goes on to the date
  // reader. "-5" is a number but names no wait.
  if (!value.empty() && ec == std::errc{} && end == value.data() + value.size())
    return seconds < 0 ? std::nullopt : std::optional(std::chrono::seconds(seconds));
  const auto at = net::http_date(value);
  if (!at) return std::nullopt;
  // The store's own clock said when it answered: the wait is the difference of its two times.
  const auto sent = answer.header("Date") ? net::http_date(*answer.header("Date")) : std::nullopt;
  // Rounding up keeps the program from asking early: 29.4 s becomes 30 s. With a Date of 10:00:00
  // and a Retry-After of 10:00:30 the wait is 30 s, whatever the local clock says.
  const auto wait = std::chrono::ceil<std::chrono::seconds>(*at - sent.value_or(now));
  // Zero means "ask again at once", which differs from having no wait, where send_patiently gives
  // up.
  return std::max(wait, std::chrono::seconds(0));
}

namespace {

// "appStoreVersionLocalizations" → "app store version localizations".
std::string words_of(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Google Play's edit requests: "…/edits[/{edit}[:commit][/{collection}[/{name}[/{kind}]]]]".
std::string edit_doing(std::string_view verb, net::Method method, const std::vector<std::string>& rest) {
  if (rest.empty()) return "opening an edit";
  // This must precede the size check, since a commit is also a single segment and would otherwise
  // read "sending the edit".
  if (rest[0].ends_with(":commit")) return "committing the edit";
  if (rest.size() == 1) return method == net::Method::Delete ? "discarding the edit" : fmt::format("{} the edit", verb);
  const std::string& collection = rest[1];
  if (collection == "listings" && rest.size() == 3) return fmt::format("{} the {} listing", verb, rest[2]);
  // {"7", "listings", "de-DE", "icon"} with Get gives "reading the icon of de-DE".
  if (collection == "listings" && rest.size() > 3) return fmt::format("{} the {} of {}", verb, rest[3], rest[2]);
  if (collection == "tracks" && rest.size() > 2) return fmt::format("{} the {} track", verb, rest[2]);
  return fmt::format("{} the {}", verb, words_of(collection));
}

}  // namespace

std::string doing(const net::Request& request) {
  // A file upload is named by its file alone, before the URL or method is looked at.
  if (request.body_file) return "uploading " + text::lossy(request.body_file->filename().string());
  std::string_view path = request.url;
  // The query goes first, so its values stay out of the message and a "://" inside it is not taken
  // for the scheme.
  path = path.substr(0, path.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    // Without a slash after the host, find gives npos, and substr would throw on it; the minimum
    // leaves an empty path instead.
    path = path.substr(std::min(path.find('/'), path.size()));
  }
  std::vector<std::string> segments;
  // Decoding after the split keeps an encoded "%2F" inside its segment. Dropping empty segments
  // covers leading, doubled and trailing slashes.
  for (auto segment : text::split(path, '/'))
    if (!segment.empty()) segments.push_back(crypto::percent_decode(segment));
  const net::Method method = request.method;
  const std::string_view verb = method == net::Method::Get      ? "reading"
                                : method == net::Method::Delete ? "deleting"
                                : method == net::Method::Post   ? "sending"
                                                                : "updating";
  if (auto edits = std::ranges::find(segments, "edits"); edits != segments.end())
    return edit_doing(verb, method, std::vector<std::string>(edits + 1, segments.end()));
  if (!segments.empty() && segments.back() == "token") return "signing in";
  // App Store Connect: "/v1/{collection}[/{id}[/{collection}]]".
  if (auto v1 = std::ranges::find(segments, "v1"); v1 != segments.end() && v1 + 1 != segments.end()) {
    const auto collections = static_cast<std::size_t>(segments.end() - v1 - 1);
    // Collections stand at even offsets after "v1", and this picks the last of them: "apps/123" (2
    // segments) gives offset 0, "apps/123/appStoreVersions" (3) gives offset 2. The check above
    // ensures at least one segment, so the subtraction cannot wrap.
    return fmt::format("{} {}", verb, words_of(*(v1 + 1 + 2 * ((collections - 1) / 2))));
  }
  return fmt::format("{} {}", verb, segments.empty() ? "a request" : words_of(segments.back()));
}

rt::Task<Result<net::Response>> send_patiently(net::Request request, std::string store, Note note,
                                               std::chrono::milliseconds stall) {
  if (!request.stall) request.stall = stall;
  // The wording is fixed once, before the first send, and serves every attempt.
  if (request.stall_error.empty())
    request.stall_error = fmt::format("{} stopped answering ({})", store, doing(request));
  for (int retry = 1;; ++retry) {
    // The request is not moved, because a later round sends it again.
    auto answer = co_await net::send_async(request);
    // A failed send is returned at once, without a retry. With kMaxRetries at 3 there are at most
    // four sends: the fourth answer arrives with retry at 4 and is returned whatever its status.
    if (!answer || (answer->status != 429 && answer->status != 503) || retry > kMaxRetries) co_return answer;
    const auto wait = retry_after(*answer);
    // A wait of exactly 120 s is accepted; a longer one returns the 429 or 503 to the caller.
    if (!wait || *wait > kMaxRetryWait) co_return answer;
    // Calling an empty std::function throws, so a job without a log must skip this.
    if (note)
      note(fmt::format("   ⏳ {} answered {} — asking again in {} s ({} of {})", store, status_text(answer->status),
                       wait->count(), retry, kMaxRetries));
    co_await rt::sleep(*wait);
  }
}

void note_answer(const Note& note, std::string_view store, const net::Response& answer) {
  if (!note) return;
  const std::string body = answer.text();
  // `shown` is a view, so `body` must outlive the formatting below.
  const std::string_view shown = text::cut_bytes(body, kLoggedAnswerBytes);
  note(fmt::format("   ↳ {} answered {}: {}{}", store, status_text(answer.status), shown,
                   shown.size() < body.size() ? "…" : ""));
}

Result<json::Value> noted_json_answer(const Result<net::Response>& answer, const Note& note, std::string_view store) {
  if (!answer) return fail(answer.error());
  auto value = json_answer(*answer);
  // This covers any failure of json_answer, including an accepted answer that is too deep or too
  // big. A failed send has no answer to log and has already returned.
  if (!value) note_answer(note, store, *answer);
  return value;
}

rt::Task<Result<json::Value>> send_json(net::Request request) {
  // One send, so the request can be moved; unlike send_patiently, this sets no stall limit or
  // wording of its own and does not retry.
  auto answer = co_await net::send_async(std::move(request));
  if (!answer) co_return fail(answer.error());
  co_return json_answer(*answer);
}

}  // namespace workspace::stores
