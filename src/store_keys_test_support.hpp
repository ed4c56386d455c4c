#pragma once
// Test support: key pairs made with the openssl tool, and a check of a compact
// JSON Web Token's signature with the key's public half, also by openssl.
//
//   testsupport::TempDir dir;
//   auto key = store_keys::make_key(dir.path(), store_keys::Kind::Ec);   // key.pem, pub.pem
//   EXPECT_TRUE(store_keys::signature_verifies(dir.path(), token, key));
//
// Include only from tests.
#include <filesystem>
#include <string>
#include <string_view>

#include "testsupport/testsupport.hpp"

namespace store_keys {

namespace fs = std::filesystem;

enum class Kind { Ec, Rsa };

struct KeyPair {
  Kind kind;
  std::string private_pem;
  fs::path public_pem;
};

// A new PKCS#8 key (P-256 or RSA 2048) named `name`.pem and its public half `name`.pub.pem in `dir`.
KeyPair make_key(const fs::path& dir, Kind kind, const std::string& name = "key");

// The three parts of a compact token, the first two decoded; empty when malformed.
struct TokenParts {
  std::string header, claims, signature, signed_text;
};
TokenParts split_token(const std::string& token);

// Whether openssl accepts the token's signature with the key's public half.
bool signature_verifies(const fs::path& dir, const std::string& token, const KeyPair& key);

}  // namespace store_keys
