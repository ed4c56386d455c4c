#include "net/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "logs/logs.hpp"
#include "net/charset.hpp"
#include "text/text.hpp"

namespace net {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header name is an RFC 9110 token; a value holds no line breaks or NULs, so
// nothing a caller passes can smuggle in another header.
bool valid_header(const Header& h) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  if (h.name.empty()) return false;
  for (char c : h.name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The URL without what may carry credentials: a "user:password@" before the
// host, the query and the fragment.
std::string loggable_url(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto scheme_end = url.find("://");
  std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto at = url.substr(0, url.find('/', authority)).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

// Scheme and host of the URL, checked before anything is sent.
Result<std::pair<std::string, std::string>> check_url(const std::string& url) {
  CurlPtr<CURLU> u(curl_url());
  if (!u) return fail("out of memory");
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return fail("invalid URL \"" + loggable_url(url) + "\": " + curl_url_strerror(rc));
  char* raw = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0);
  CurlPtr<char> scheme(raw);
  raw = nullptr;
  curl_url_get(u.get(), CURLUPART_HOST, &raw, 0);
  CurlPtr<char> host(raw);
  std::string s = scheme ? text::ascii_lower(scheme.get()) : "";
  if (s != "http" && s != "https")
    return fail("unsupported URL scheme \"" + s + "\" in \"" + loggable_url(url) +
                "\": only http and https are allowed");
  return std::pair{s, host ? std::string(host.get()) : std::string()};
}

void log_request(const Request& r) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  std::string headers;
  for (const auto& h : r.headers)
    headers += "\n  " + h.name + ": " + (is_sensitive_header(h.name) ? "<redacted>" : h.value);
  logs::debug("http {} {}{}{}", method_name(r.method), loggable_url(r.url), headers,
              r.body        ? "\n  (" + std::to_string(r.body->size()) + " body bytes)"
              : r.body_file ? "\n  (body from a file)"
                            : "");
}

struct Exchange {
  Response response;
  std::size_t max_body = kDefaultMaxBody;
  // Why the exchange was stopped on our side, for the error text.
  std::optional<std::string> stopped;
  const std::function<bool(std::string_view)>* may_connect = nullptr;
  // The stall watch: the bytes moved so far each way, and when they last moved.
  const Request* request = nullptr;
  curl_off_t sent = 0, received = 0;
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
  bool stalled = false;
};

// libcurl hands over the body already inflated, so this counts the bytes the
// answer takes in memory, not the bytes on the wire.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > exchange.max_body - exchange.response.body.size()) {
    exchange.stopped = "the answer is larger than the " + files::size_text(exchange.max_body) + " allowed";
    return 0;  // ends the transfer with a write error
  }
  exchange.response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& response = static_cast<Exchange*>(user)->response;
  std::string_view line(data, size * count);
  // A new status line starts the headers of the next answer (a redirect, 100 Continue).
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    return size * count;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * count;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const Header& h) { return text::ascii_iequals(h.name, name); });
}

Result<CurlPtr<curl_slist>> header_list(const Request& r) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (auto* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& h : r.headers) {
    if (!valid_header(h)) {
      curl_slist_free_all(list);
      return fail("invalid HTTP header \"" + h.name + "\"");
    }
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // libcurl would label every body as a form and hold large ones for a 100 Continue.
  if ((r.body || r.body_file) && !has_header(r.headers, "Content-Type")) add("Content-Type:");
  if (!has_header(r.headers, "Expect")) add("Expect:");
  return CurlPtr<curl_slist>(list);
}

// A body read from a file while it is sent.
struct FileBody {
  std::FILE* file = nullptr;
  curl_off_t size = 0;
  ~FileBody() {
    if (file) std::fclose(file);
  }
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* body = static_cast<FileBody*>(user);
  const size_t n = std::fread(buffer, 1, size * count, body->file);
  return n == 0 && std::ferror(body->file) ? CURL_READFUNC_ABORT : n;
}

// Rewinds the file when a redirect sends the body again.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* body = static_cast<FileBody*>(user);
  return fseeko(body->file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// libcurl calls this while the exchange runs, about once a second when nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (received != exchange.received || sent != exchange.sent) {
    exchange.received = received;
    exchange.sent = sent;
    exchange.moved = now;
    return 0;
  }
  const Request& r = *exchange.request;
  if (now - exchange.moved < *r.stall) return 0;
  const auto seconds = std::chrono::duration<double>(*r.stall).count();
  exchange.stalled = true;
  exchange.stopped =
      !r.stall_error.empty() ? r.stall_error : fmt::format("nothing sent or received for {:g} s", seconds);
  return 1;  // ends the transfer
}

// "0.4 MB", "12 MB": megabytes as a person reads them.
std::string megabytes(curl_off_t bytes) {
  const double mb = static_cast<double>(bytes) / (1 << 20);
  return mb < 10 ? fmt::format("{:.1f} MB", mb) : fmt::format("{:.0f} MB", mb);
}

// The numeric form of a socket address: "127.0.0.1", "::1".
std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

// Every connection libcurl makes starts here, so a caller's address rule holds for
// each address a name resolves to and for every redirect.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && exchange.may_connect && *exchange.may_connect) {
    const std::string text = address_text(&address->addr);
    if (!(*exchange.may_connect)(text)) {
      exchange.stopped = text + " is not an address this request may reach";
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Result<void> open_body_file(const std::filesystem::path& path, FileBody& body) {
  struct stat st {};
  auto fd = files::open_regular(path, &st);
  if (!fd) return fail("cannot read " + path.string() + ": " + fd.error());
  body.file = ::fdopen(*fd, "rb");
  if (!body.file) {
    const int error = errno;
    ::close(*fd);
    return fail("cannot read " + path.string() + ": " + std::strerror(error));
  }
  body.size = static_cast<curl_off_t>(st.st_size);
  return {};
}

void set_method(CURL* c, const Request& r, FileBody& file) {
  if (r.body_file) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, file.size);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &file);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &file);
  } else if (r.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
  } else if (r.method == Method::Post) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  if (r.method != Method::Get && r.method != Method::Post)
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method_name(r.method)).c_str());
  else if (r.method == Method::Get && (r.body || r.body_file))
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string Response::text() const { return decode_text(body, header("Content-Type").value_or("")); }

bool is_sensitive_header(std::string_view name) {
  std::string n = text::ascii_lower(name);
  for (std::string_view part : {"auth", "key", "token", "secret", "password", "cookie"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

Result<Response> send(const Request& request) {
  global_init();
  auto target = check_url(request.url);
  if (!target) return fail(target.error());
  auto headers = header_list(request);
  if (!headers) return fail(headers.error());
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return fail("could not start an HTTP client");
  CURL* c = curl.get();
  std::array<char, CURL_ERROR_SIZE> error{};
  Exchange exchange;
  exchange.max_body = request.max_body;
  exchange.may_connect = &request.may_connect;
  log_request(request);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  // An announced length past the limit is refused before any body byte is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (request.may_connect) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &exchange);
  }
  if (request.timeout) {
    // libcurl reads 0 as "no limit"; a zero time-out still means "at once".
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout->count())));
  }
  exchange.request = &request;
  if (request.stall) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
  }
  FileBody file;
  if (request.body_file)
    if (auto opened = open_body_file(*request.body_file, file); !opened) return fail(opened.error());
  set_method(c, request, file);

  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
    std::string why = exchange.stopped ? *exchange.stopped
                      : rc == CURLE_FILESIZE_EXCEEDED
                          ? "the answer is larger than the " + files::size_text(request.max_body) + " allowed"
                      : error[0] ? error.data()
                                 : curl_easy_strerror(rc);
    logs::debug("http {} {} failed: {}", method_name(request.method), loggable_url(request.url), why);
    if (exchange.stalled && !request.stall_error.empty()) return fail(why);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (request.body_file && !exchange.stopped && uploaded > 0 && uploaded < file.size)
      return fail(fmt::format("The upload of {} was cut off after {}: {}", request.body_file->filename().string(),
                              megabytes(uploaded), why));
    return fail("error sending request to " + target->first + "://" + target->second + ": " + why);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<std::uint16_t>(status);
  logs::debug("http {} {} -> {} ({} bytes)", method_name(request.method), loggable_url(request.url), status,
              exchange.response.body.size());
  return std::move(exchange.response);
}

rt::Task<Result<Response>> send_async(Request request) {
  // GCC 12 destroys a lambda (or other aggregate) temporary inside a co_await
  // expression twice, and rt::blocking holds one; so the job captures only a
  // pointer to the request, which lives in this frame until the job is done.
  auto exchange = [r = &request] { return send(*r); };
  auto result = co_await rt::blocking(exchange);
  co_return result;
}

std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
  // libcurl reads every date form HTTP has known; each names its month (a bare number is no date).
  const std::string date(text::trim(text));
  if (std::ranges::none_of(date, [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }))
    return std::nullopt;
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(at);
}

namespace {
// application/x-www-form-urlencoded: unreserved bytes stay, blanks become "+".
std::string form_component(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_component(name) + "=" + form_component(value);
  }
  return out;
}

std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return url;
  auto hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  url = url.substr(0, hash);
  char sep = url.find('?') == std::string::npos ? '?' : (url.ends_with('?') || url.ends_with('&') ? '\0' : '&');
  if (sep) url += sep;
  return url + form_encode(pairs) + fragment;
}

}  // namespace net
