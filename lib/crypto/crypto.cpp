/*
 * Turns bytes into text forms and back, and signs data with private keys through OpenSSL. A token
 * runs through it in one line: `load_private_key` parses PEM into a shared key, `jwt_sign` encodes
 * header and claims, `sign` checks that the key suits the algorithm, and `digest_sign` makes the
 * signature, which for ES256 `der_to_raw_p256` then reshapes. Both Base64 variants share one
 * encoder and one decoder that differ by alphabet. OpenSSL keeps its errors in a per-thread queue,
 * so `load_private_key` and `sign` clear it first and `openssl_error` drains it on failure.
 */
#include "crypto/crypto.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace crypto {

// Owns the OpenSSL key. Copies of a `PrivateKey` share one `Impl`, so the key is freed once, when
// the last copy goes.
struct PrivateKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

namespace {

// A character's position is its six-bit value: `encode64` indexes by it and `decode64` searches
// for it, so the order must not change. The two alphabets differ in the last two characters,
// values 62 and 63.
constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Makes an OpenSSL free function part of the smart pointer's type. It must return void, which
// `BIO_free_all` does and `BIO_free` does not.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// OpenSSL's description of its most recent error ("DECODER routines: unsupported"),
// clearing its error queue.
std::string openssl_error(std::string_view fallback) {
  // The queue gives its oldest entry first, so the loop runs to the end and keeps the last code.
  // Emptying it also keeps these errors out of a later message.
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  const char* reason = last ? ERR_reason_error_string(last) : nullptr;
  if (!reason) return std::string(fallback);
  const char* lib = ERR_lib_error_string(last);
  return lib ? std::string(lib) + ": " + reason : std::string(reason);
}

std::string encode64(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, placed at the top of the 24 bits with zeros below. "Ma" gives the
  // six-bit values 19, 22 and 4, so "TWE", then one "=" when padding is wanted.
  unsigned v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

Result<std::string> decode64(std::string_view text, std::string_view alphabet) {
  std::size_t len = text.size();
  std::size_t padding = 0;
  while (len > 0 && text[len - 1] == '=') --len, ++padding;
  // Padding, when present, must complete the last group of four.
  if (padding > 2 || (padding > 0 && (len + padding) % 4 != 0)) return fail("invalid Base64 padding");
  // A single leftover character carries six bits, too few for a byte. Two or three leftover
  // characters give one or two bytes.
  if (len % 4 == 1) return fail("invalid Base64 length");
  std::string out;
  out.reserve(len * 3 / 4);
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < len; ++i) {
    auto pos = alphabet.find(text[i]);
    if (pos == std::string_view::npos) return fail("invalid Base64 character at position " + std::to_string(i));
    // Old bits may shift out at the top: fewer than eight are pending after each round, and the
    // mask below takes just the next byte. For "TWE=" 18 bits give two bytes, and the last two
    // bits are dropped without being checked.
    bits = bits << 6 | static_cast<unsigned>(pos);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hashes with SHA-256 and signs in one go. The result has the key type's own form: DER for EC, the
// plain signature block for RSA.
Result<std::string> digest_sign(const PrivateKey& key, std::string_view data) {
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.impl().key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, bytes, data.size()) != 1)
    return fail(openssl_error("could not start signing"));
  // The first call, without a buffer, gave the largest possible size. The second sets `len` to the
  // bytes written, which for DER can be fewer, hence the resize.
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes, data.size()) != 1)
    return fail(openssl_error("signing failed"));
  sig.resize(len);
  return sig;
}

// ECDSA signatures come as DER SEQUENCE { r, s }; JWS wants r and s as two
// fixed 32-byte big-endian numbers.
Result<std::string> der_to_raw_p256(const std::string& der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return fail(openssl_error("malformed ECDSA signature"));
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // DER drops leading zeros, so r or s may be shorter than 32 bytes. Each is padded on the left to
  // keep s at offset 32; a number too large for its half is an error.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
    return fail("ECDSA signature does not fit P-256");
  return raw;
}

}  // namespace

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string md5_hex(std::string_view data) {
  std::string out(16, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_md5(), nullptr);
  return to_hex(out);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return encode64(bytes, kStd, true); }
std::string base64url_encode(std::string_view bytes) { return encode64(bytes, kUrl, false); }
Result<std::string> base64_decode(std::string_view text) { return decode64(text, kStd); }
Result<std::string> base64url_decode(std::string_view text) { return decode64(text, kUrl); }

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Taken as unsigned so that bytes from 0x80 up index `digits` correctly: "é" in UTF-8 becomes
  // "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi = 0, lo = 0;
    // The bounds test comes first, so a "%" within the last two characters is copied as it is.
    // "%2F" gives 2 << 4 | 15 = 47, a "/". Decoded output is not scanned again ("%2541" becomes
    // "%41"), and "+" stays a plus.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_value(text[i + 1])) >= 0 &&
        (lo = hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // On failure the process ends, since returning would hand the caller a buffer that can't be
  // relied on as random.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("fatal: the system's secure random source failed\n", stderr);
    std::abort();
  }
  return out;
}

PrivateKey::Kind PrivateKey::kind() const {
  if (EVP_PKEY_is_a(impl_->key, "EC")) return Kind::Ec;
  if (EVP_PKEY_is_a(impl_->key, "RSA")) return Kind::Rsa;
  return Kind::Other;
}

std::string PrivateKey::curve() const {
  std::array<char, 80> name{};
  std::size_t len = 0;
  if (kind() != Kind::Ec ||
      EVP_PKEY_get_utf8_string_param(impl_->key, OSSL_PKEY_PARAM_GROUP_NAME, name.data(), name.size(), &len) != 1)
    return {};
  return std::string(name.data(), len);
}

Result<PrivateKey> load_private_key(std::string_view pem) {
  // Errors left by earlier calls on this thread would otherwise show up in this function's
  // message.
  ERR_clear_error();
  if (pem.find("-----BEGIN ") == std::string_view::npos) return fail("no PEM block found");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(openssl_error("out of memory"));
  // A key file with a pass phrase would otherwise make OpenSSL prompt on the terminal.
  auto no_passphrase = [](char*, int, int, void*) { return -1; };
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr);
  if (!key) return fail(openssl_error("no PEM private key found"));
  auto impl = std::make_shared<PrivateKey::Impl>();
  impl->key = key;
  return PrivateKey(std::move(impl));
}

Result<std::string> sign(JwtAlg alg, const PrivateKey& key, std::string_view data) {
  ERR_clear_error();
  if (alg == JwtAlg::Rs256) {
    if (key.kind() != PrivateKey::Kind::Rsa) return fail("RS256 needs an RSA key");
    return digest_sign(key, data);
  }
  // The curve matters as well as the key type, because `der_to_raw_p256` lays out two 32-byte
  // halves.
  if (key.kind() != PrivateKey::Kind::Ec || key.curve() != "prime256v1") return fail("ES256 needs a P-256 EC key");
  auto der = digest_sign(key, data);
  if (!der) return der;
  return der_to_raw_p256(*der);
}

Result<std::string> jwt_sign(JwtAlg alg, const PrivateKey& key, std::string_view header_json,
                             std::string_view claims_json) {
  // The signature covers the encoded text with its dot, not the JSON, so the same string is signed
  // and then sent.
  std::string input = base64url_encode(header_json) + "." + base64url_encode(claims_json);
  auto sig = sign(alg, key, input);
  if (!sig) return fail(sig.error());
  return input + "." + base64url_encode(*sig);
}

}  // namespace crypto
