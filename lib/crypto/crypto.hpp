#pragma once
// Hashing, Base64, percent-encoding, random bytes and JSON Web Token signing on
// OpenSSL 3.
//
//   auto key = crypto::load_private_key(pem_text);            // PKCS#8 or traditional PEM
//   if (!key) return fail("Invalid .p8 key: " + key.error());
//   auto token = crypto::jwt_sign(crypto::JwtAlg::Es256, *key, header_json, claims_json);
//
// All functions are thread-safe; a PrivateKey may be shared between threads for signing.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace crypto {

// SHA-256 digest: 32 raw bytes, or 64 lower-case hex digits.
std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// MD5 in 32 lower-case hex digits: only for checksums a service asks for, never for security.
std::string md5_hex(std::string_view data);

// Lower-case hex digits of the bytes.
std::string to_hex(std::string_view bytes);

// Standard alphabet (RFC 4648 section 4) with "=" padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet (section 5) without padding, as JSON Web Tokens use it.
std::string base64url_encode(std::string_view bytes);
// Strict decoders: padding is optional but must be right when present; any other
// character outside the alphabet (white space included) is an error.
Result<std::string> base64_decode(std::string_view text);
Result<std::string> base64url_decode(std::string_view text);

// Keeps RFC 3986's unreserved characters (A-Z a-z 0-9 - . _ ~) and writes every
// other byte as %XX (upper-case hex): safe for one path segment or one query value.
std::string percent_encode(std::string_view text);
// Turns each %XX into its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// `n` bytes from the system's secure random source (ends the process if it has none).
std::string random_bytes(std::size_t n);

// A private key read from PEM text. Cheap to copy (shared, immutable).
class PrivateKey {
 public:
  enum class Kind { Ec, Rsa, Other };
  Kind kind() const;
  // For an EC key the curve's short name ("prime256v1" for P-256), else empty.
  std::string curve() const;

  struct Impl;
  explicit PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Reads PKCS#8 ("PRIVATE KEY") and traditional ("EC PRIVATE KEY", "RSA PRIVATE KEY")
// unencrypted PEM keys. The error is OpenSSL's description of what was wrong.
Result<PrivateKey> load_private_key(std::string_view pem);

enum class JwtAlg { Es256, Rs256 };

// Signature of `data`: Es256 needs a P-256 EC key and gives the 64-byte r‖s form
// (RFC 7518 section 3.4); Rs256 needs an RSA key and gives RSASSA-PKCS1-v1_5 with SHA-256.
Result<std::string> sign(JwtAlg alg, const PrivateKey& key, std::string_view data);

// Compact JWS: base64url(header) "." base64url(claims) "." base64url(signature).
// The JSON texts are taken as they are (the caller decides member order).
Result<std::string> jwt_sign(JwtAlg alg, const PrivateKey& key, std::string_view header_json,
                             std::string_view claims_json);

}  // namespace crypto
