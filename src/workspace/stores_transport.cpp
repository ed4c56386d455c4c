#include "workspace/stores_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "text/text.hpp"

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

// An answer's text as JSON, or why it cannot be: not JSON at all (`syntax`), or
// beyond the reader's bounds.
std::expected<json::Value, json::ParseError> read_json(std::string_view text) {
  auto value = json::parse_message(text, kMaxAnswerMemory);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::Value(std::move(*value));
}

std::string unreadable(const json::ParseError& error) {
  if (error.fault == json::Fault::too_deep) return "The store's answer is nested too deeply to read";
  if (error.fault == json::Fault::too_big) return "The store's answer is too large to read";
  return fmt::format("error decoding response body: {}", error.text);
}

}  // namespace

std::string status_text(int status) {
  auto it = std::ranges::find(kPhrases, status, &Phrase::status);
  return fmt::format("{} {}", status, it == kPhrases.end() ? "<unknown status code>" : it->text);
}

std::string compact(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string one_line(std::string_view text, std::size_t max_chars) {
  std::string flat;
  for (char c : text::lossy(text)) flat += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
  const std::u32string chars = text::decode(text::trim(flat));
  std::string out;
  for (char32_t c : std::u32string_view(chars).substr(0, max_chars)) text::append(out, c);
  return chars.size() > max_chars ? out + "…" : out;
}

Result<json::Value> decode_body(const net::Response& response) {
  auto value = read_json(response.text());
  if (!value) return fail(unreadable(value.error()));
  return std::move(*value);
}

Result<json::Value> json_answer(const net::Response& answer) {
  const std::string body = answer.text();
  json::Value value;  // null for an empty body
  if (!text::trim(body).empty()) {
    auto read = read_json(body);
    if (read)
      value = std::move(*read);
    else if (read.error().fault == json::Fault::syntax)
      value = body;
    else
      return fail(unreadable(read.error()));
  }
  if (answer.status >= 200 && answer.status <= 299) return value;
  return fail(api_error(answer.status, value));
}

std::string api_error(int status, const json::Value& value) {
  std::string code = status_text(status);
  if (value.is_object()) {
    if (auto errors = value.find("errors"); errors != value.end() && errors->is_array() && !errors->empty()) {
      const json::Value& first = (*errors)[0];
      const std::string* title = json::string_member(first, "title");
      const std::string* detail = json::string_member(first, "detail");
      return fmt::format("HTTP {} · {}: {}", code, one_line(title ? *title : "Error"), one_line(detail ? *detail : ""));
    }
    if (auto error = value.find("error"); error != value.end()) {
      if (const std::string* message = json::string_member(*error, "message"))
        return fmt::format("HTTP {} · {}", code, one_line(*message));
    }
  }
  // Anything else is shown by its start only: the whole answer goes to the log.
  return fmt::format("HTTP {} · {}", code,
                     one_line(value.is_string() ? value.get_ref<const std::string&>() : compact(value), 200));
}

std::optional<std::chrono::seconds> retry_after(const net::Response& answer) {
  auto header = answer.header("Retry-After");
  if (!header) return std::nullopt;
  const std::string_view digits = text::trim(*header);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

rt::Task<Result<net::Response>> send_patiently(net::Request request, std::string store, Note note) {
  for (int retry = 1;; ++retry) {
    auto answer = co_await net::send_async(request);
    if (!answer || (answer->status != 429 && answer->status != 503) || retry > kMaxRetries) co_return answer;
    const auto wait = retry_after(*answer);
    if (!wait || *wait > kMaxRetryWait) co_return answer;
    if (note)
      note(fmt::format("   ⏳ {} answered {} — asking again in {} s ({} of {})", store, status_text(answer->status),
                       wait->count(), retry, kMaxRetries));
    co_await rt::sleep(*wait);
  }
}

void note_answer(const Note& note, std::string_view store, const net::Response& answer) {
  if (!note) return;
  const std::string body = answer.text();
  const std::string_view shown = text::cut_bytes(body, kLoggedAnswerBytes);
  note(fmt::format("   ↳ {} answered {}: {}{}", store, status_text(answer.status), shown,
                   shown.size() < body.size() ? "…" : ""));
}

Result<json::Value> noted_json_answer(const Result<net::Response>& answer, const Note& note, std::string_view store) {
  if (!answer) return fail(answer.error());
  auto value = json_answer(*answer);
  if (!value) note_answer(note, store, *answer);
  return value;
}

rt::Task<Result<json::Value>> send_json(net::Request request) {
  auto answer = co_await net::send_async(std::move(request));
  if (!answer) co_return fail(answer.error());
  co_return json_answer(*answer);
}

}  // namespace workspace::stores
