#pragma once
// Test support: key pairs made with the openssl tool, and a check of a compact
// JSON Web Token's signature with the key's public half, also by openssl.
//
//   testsupport::TempDir dir;
//   auto key = store_keys::make_key(dir.path(), store_keys::Kind::Ec);   // key.pem, pub.pem
//   EXPECT_TRUE(store_keys::signature_verifies(dir.path(), token, key));
//
// Include only from tests.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "testsupport/testsupport.hpp"

namespace store_keys {

namespace fs = std::filesystem;

enum class Kind { Ec, Rsa };

struct KeyPair {
  Kind kind;
  std::string private_pem;
  fs::path public_pem;
};

// Runs a shell command in `dir`; true when it exits with 0.
inline bool run_in(const fs::path& dir, const std::string& command) {
  std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// A new PKCS#8 key (P-256 or RSA 2048) named `name`.pem and its public half `name`.pub.pem in `dir`.
inline KeyPair make_key(const fs::path& dir, Kind kind, const std::string& name = "key") {
  std::string gen = kind == Kind::Ec ? "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"
                                     : "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  run_in(dir, gen + " -out " + name + ".pem");
  run_in(dir, "openssl pkey -in " + name + ".pem -pubout -out " + name + ".pub.pem");
  return {kind, testsupport::read_file(dir / (name + ".pem")), dir / (name + ".pub.pem")};
}

// The DER form `openssl dgst -verify` wants for an ECDSA signature from raw r‖s.
inline std::string der_from_raw(std::string_view raw) {
  auto integer = [](std::string_view n) {
    while (n.size() > 1 && n[0] == '\0') n.remove_prefix(1);
    std::string v(n);
    if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(v.begin(), '\0');
    return std::string{'\x02', static_cast<char>(v.size())} + v;
  };
  std::string body = integer(raw.substr(0, 32)) + integer(raw.substr(32));
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

// The three parts of a compact token, the first two decoded; empty when malformed.
struct TokenParts {
  std::string header, claims, signature, signed_text;
};
inline TokenParts split_token(const std::string& token) {
  auto first = token.find('.'), last = token.rfind('.');
  if (first == std::string::npos || first == last) return {};
  auto h = crypto::base64url_decode(token.substr(0, first));
  auto c = crypto::base64url_decode(token.substr(first + 1, last - first - 1));
  auto s = crypto::base64url_decode(token.substr(last + 1));
  if (!h || !c || !s) return {};
  return {*h, *c, *s, token.substr(0, last)};
}

// Whether openssl accepts the token's signature with the key's public half.
inline bool signature_verifies(const fs::path& dir, const std::string& token, const KeyPair& key) {
  TokenParts parts = split_token(token);
  if (parts.signed_text.empty()) return false;
  if (key.kind == Kind::Ec && parts.signature.size() != 64) return false;
  testsupport::write_file(dir / "sig.bin", key.kind == Kind::Ec ? der_from_raw(parts.signature) : parts.signature);
  testsupport::write_file(dir / "signed.txt", parts.signed_text);
  return run_in(dir, "openssl dgst -sha256 -verify '" + key.public_pem.string() + "' -signature sig.bin signed.txt");
}

}  // namespace store_keys
