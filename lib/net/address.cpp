/*
 * Answers whether an address is public, which host a URL names, and whether a host resolves to an
 * address. Address text goes through inet_pton, IPv4 first and then IPv6, and the binary form is
 * held against a table of prefixes or a few bit tests. The calls share no changing state; what
 * curl and the resolver allocate is released by the function that asked for it.
 */
#include "net/address.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace net {
namespace {

// A block in host byte order. `bits` is the prefix length and must be 1 to 32, because 0 would
// make `public_v4` shift by 32, which is undefined.
struct V4Range {
  std::uint32_t base;
  int bits;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// The IPv4 blocks that lead nowhere on the public internet.
constexpr std::array kNotPublicV4{
    V4Range{v4(0, 0, 0, 0), 8},       // "this network", unspecified
    V4Range{v4(10, 0, 0, 0), 8},      // private
    V4Range{v4(100, 64, 0, 0), 10},   // shared address space (carrier NAT)
    V4Range{v4(127, 0, 0, 0), 8},     // loopback
    V4Range{v4(169, 254, 0, 0), 16},  // link-local
    V4Range{v4(172, 16, 0, 0), 12},   // private
    V4Range{v4(192, 0, 0, 0), 24},    // protocol assignments
    V4Range{v4(192, 168, 0, 0), 16},  // private
    V4Range{v4(198, 18, 0, 0), 15},   // benchmarking
    V4Range{v4(224, 0, 0, 0), 4},     // multicast
    V4Range{v4(240, 0, 0, 0), 4},     // reserved, broadcast
};

bool public_v4(std::uint32_t a) {
  for (auto range : kNotPublicV4)
    if ((a >> (32 - range.bits)) == (range.base >> (32 - range.bits))) return false;
  return true;
}

bool public_v6(const in6_addr& a) {
  const std::uint8_t* b = a.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) return public_v4(v4(b[12], b[13], b[14], b[15]));
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return false;
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local, fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local, fe80::/10
  if (b[0] == 0xFF) return false;                           // multicast
  return true;
}

}  // namespace

bool is_public_address(std::string_view address) {
  const std::string text(address);
  in_addr a4{};
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return public_v4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (::inet_pton(AF_INET6, text.c_str(), &a6) == 1) return public_v6(a6);
  return false;
}

std::optional<std::string> url_host(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::string host(raw);
  curl_free(raw);
  // curl keeps the brackets of an IPv6 host; without them [::1] becomes ::1, the form inet_pton
  // takes.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool resolves_to(std::string_view host, std::string_view address) {
  addrinfo hints{};
  // With one socket type, getaddrinfo does not list an address again for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return false;
  bool match = false;
  for (const addrinfo* a = found; a && !match; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    // The comparison is on text, so `address` must be spelled as inet_ntop writes it: ::1, not
    // 0:0:0:0:0:0:0:1.
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && ::inet_ntop(a->ai_family, raw, text, sizeof text))
      match = address == text;
  }
  ::freeaddrinfo(found);
  return match;
}

}  // namespace net
