/*
 * Makes key pairs and judges token signatures by running the openssl command line in a given
 * folder, exchanging data with it through files there. A token is split and decoded first; its
 * signature and signed text are then written out and checked against the key pair's public file.
 */
#include "store_keys_test_support.hpp"

#include "crypto/crypto.hpp"

namespace store_keys {

using testsupport::der_from_raw;
using testsupport::run_in;

KeyPair make_key(const fs::path& dir, Kind kind, const std::string& name) {
  std::string gen = kind == Kind::Ec ? "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"
                                     : "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  run_in(dir, gen + " -out " + name + ".pem");
  run_in(dir, "openssl pkey -in " + name + ".pem -pubout -out " + name + ".pub.pem");
  return {kind, testsupport::read_file(dir / (name + ".pem")), dir / (name + ".pub.pem")};
}

TokenParts split_token(const std::string& token) {
  auto first = token.find('.'), last = token.rfind('.');
  // Equal positions mean a single dot, hence no three parts.
  if (first == std::string::npos || first == last) return {};
  auto h = crypto::base64url_decode(token.substr(0, first));
  auto c = crypto::base64url_decode(token.substr(first + 1, last - first - 1));
  auto s = crypto::base64url_decode(token.substr(last + 1));
  if (!h || !c || !s) return {};
  // The signature covers the encoded text before the last dot, so that text is kept undecoded.
  return {*h, *c, *s, token.substr(0, last)};
}

bool signature_verifies(const fs::path& dir, const std::string& token, const KeyPair& key) {
  TokenParts parts = split_token(token);
  if (parts.signed_text.empty()) return false;
  // An ES256 signature is two 32-byte numbers side by side, 64 bytes; openssl expects them in DER,
  // hence the conversion below.
  if (key.kind == Kind::Ec && parts.signature.size() != 64) return false;
  testsupport::write_file(dir / "sig.bin", key.kind == Kind::Ec ? der_from_raw(parts.signature) : parts.signature);
  testsupport::write_file(dir / "signed.txt", parts.signed_text);
  return run_in(dir, "openssl dgst -sha256 -verify '" + key.public_pem.string() + "' -signature sig.bin signed.txt");
}

}  // namespace store_keys
