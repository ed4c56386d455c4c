#pragma once
// Turns a response body into UTF-8 text the way browsers do: a byte-order mark
// decides first (and is dropped), then the charset named by the Content-Type,
// resolved through the WHATWG Encoding Standard's label table, else UTF-8.
// Bytes that are not valid in the encoding become U+FFFD.
//
//   net::decode_text(bytes, "text/plain; charset=iso-8859-1")   // decoded as windows-1252
//
// Thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The encoding's canonical WHATWG name for a label ("latin1" -> "windows-1252"),
// ignoring ASCII case and surrounding white space; none for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; none when absent.
std::optional<std::string> charset_of(std::string_view content_type);

// `bytes` decoded to UTF-8 as described above.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace net
