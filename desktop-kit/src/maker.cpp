/*
 * Picks the server origins and decides whether a URL may be requested. Https passes on its scheme
 * alone; plain http is cut down to its host, which must be a loopback name. Nothing is cached: the
 * environment is read again at each call for the download origin.
 */
#include "desktop_kit/maker.hpp"

#include <cstdlib>

#include "text/text.hpp"

namespace desktop_kit::maker {
namespace {

constexpr std::string_view kDownloadOrigin = "https://quellory.com";
constexpr std::string_view kWebOrigin = "https://quellory.com";

bool loopback(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

}  // namespace

std::string download_origin() {
  const char* env = std::getenv("QUELLORY_DOWNLOAD_ORIGIN");
  std::string origin(env && *env ? std::string_view(env) : kDownloadOrigin);
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

std::string_view web_origin() { return kWebOrigin; }

bool may_request(std::string_view url) {
  // Eight characters hold the longer scheme prefix; a shorter or empty url fails both tests.
  const std::string lower = text::ascii_lower(url.substr(0, 8));
  if (lower.starts_with("https://")) return true;
  if (!lower.starts_with("http://")) return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  // The port, when there is one: digits after the last ":" that follows the host.
  std::string_view host = authority;
  // A bare [::1] ends in a bracket, so its last colon is left alone; split there, the port would
  // read "1]" and be refused.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with(']')) {
    auto port = authority.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    host = authority.substr(0, colon);
  }
  return loopback(text::ascii_lower(host));
}

}  // namespace desktop_kit::maker
