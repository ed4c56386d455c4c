#pragma once
// Where a request may go: addresses on the public internet, told apart from this
// computer's own, the local network's and the link's, for a client that fetches
// whatever address a service names (see `Request::may_connect`).
//
//   request.may_connect = [host](std::string_view a) { return net::is_public_address(a) || net::resolves_to(host, a);
//   };
//
// Safe on any thread; `resolves_to` blocks on the name service.
#include <optional>
#include <string>
#include <string_view>

namespace net {

// True for a numeric IPv4 or IPv6 address on the public internet; false for
// loopback, private, shared (100.64/10), link-local, unspecified, multicast and
// reserved ones (an IPv4 address inside IPv6 counts as itself), and for any text
// that is no address.
bool is_public_address(std::string_view address);

// The host of an http or https URL ("127.0.0.1", "::1", "fal.run"); none when the URL has none.
std::optional<std::string> url_host(std::string_view url);

// True when `host` (a name or a numeric address) resolves to `address`.
bool resolves_to(std::string_view host, std::string_view address);

}  // namespace net
