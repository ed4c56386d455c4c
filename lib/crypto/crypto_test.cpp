/*
 * Checks digests, the two base64 alphabets, percent encoding, random bytes and JWT signing against
 * fixed expected values and against the openssl command-line tool. The encoding tables run their
 * rows in both directions, so one row pins an encoder and its decoder together. The key tests
 * create their keys at run time in a temporary directory, read them back as PEM text and hand them
 * to load_private_key, so they need an openssl command that the shell can find. Signatures are
 * verified by openssl rather than by the code under test, which keeps a shared mistake from
 * cancelling itself out.
 */
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"

namespace crypto {
namespace {

using testsupport::TempDir;

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc").size(), 32u);
  EXPECT_EQ(to_hex(sha256("abc")), sha256_hex("abc"));
}

TEST(Md5, MatchesKnownDigests) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Base64, EncodesAndDecodesBothAlphabets) {
  struct Case {
    // A std::string, because the last row holds a NUL byte, at which a plain C string would end.
    std::string bytes;
    const char* standard;
    const char* url;
  };
  // The row FB FF BF splits into the six-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ: "+/+/" against "-_-_". The lengths 1, 2 and 3 cover two, one and no padding
  // characters.
  for (const auto& c : {Case{"", "", ""},
                        {"f", "Zg==", "Zg"},
                        {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"},
                        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                        {"\xfb\xff\xbf", "+/+/", "-_-_"},
                        {std::string("\0\xfb\xff", 3), "APv/", "APv_"}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64url_decode(c.url), c.bytes) << c.url;
  }
  // Padding is optional for both; the URL-safe decoder also takes it.
  EXPECT_EQ(base64_decode("Zg"), "f");
  EXPECT_EQ(base64url_decode("Zm8="), "fo");
}

TEST(Base64, RefusesWhatIsNotBase64) {
  // In order: too little padding, too much, padding after a full group, a lone character (six bits
  // cannot fill a byte) alone and after a group, a space, a newline, data after padding, and the
  // URL-safe alphabet.
  for (auto text : {"Zg=", "Z===", "Zm9v=", "Z", "Zm9vY", "Zm 9v", "Zm9v\n", "Zg==Zg==", "-_8="})
    EXPECT_FALSE(base64_decode(text)) << text;
  // The standard alphabet's own characters are refused here, and so is "=" in the middle.
  for (auto text : {"+/8", "Zm9v/", "a=b"}) EXPECT_FALSE(base64url_decode(text)) << text;
}

TEST(PercentEncoding, KeepsOnlyTheUnreservedSet) {
  struct Case {
    std::string text;
    const char* encoded;
  };
  for (const auto& c : {Case{"", ""},
                        {"AZaz09-._~", "AZaz09-._~"},
                        {"a b/c?d&e=f+g%h", "a%20b%2Fc%3Fd%26e%3Df%2Bg%25h"},
                        {"/Users/me/shot 1.png", "%2FUsers%2Fme%2Fshot%201.png"},
                        {"\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},
                        {std::string("\0\xff", 2), "%00%FF"}}) {
    // A space becomes "%20", not "+", and "/" is escaped too, so a whole path fits in one URL
    // component. Characters beyond ASCII are escaped byte by byte.
    EXPECT_EQ(percent_encode(c.text), c.encoded);
    EXPECT_EQ(percent_decode(c.encoded), c.text) << c.encoded;
  }
  // A "%" that starts no escape stays as written; lower-case hex decodes too.
  for (auto [in, out] :
       {std::pair{"100%", "100%"}, {"%4", "%4"}, {"%zz%41", "%zzA"}, {"%c3%a9", "\xC3\xA9"}, {"a+b", "a+b"}})
    EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(RandomBytes, GivesFreshBytesOfTheAskedLength) {
  EXPECT_EQ(random_bytes(0), "");
  auto a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest draws of 32 bytes match with probability 2^-256, so equality means the source
  // repeats itself.
  EXPECT_NE(a, b);
}

// Runs a shell command in `dir`; true when it exits with 0.
bool run(const TempDir& dir, const std::string& command) { return testsupport::run_in(dir.path(), command); }

struct KeyCase {
  const char* name;
  const char* make;  // writes key.pem
  JwtAlg alg;
  // Must occur in the key file. It proves that openssl wrote the PEM form the row is meant to
  // cover, so two rows cannot quietly test the same one.
  const char* pem_label;
};

const KeyCase kKeys[] = {
    {"EC PKCS#8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem", JwtAlg::Es256,
     "BEGIN PRIVATE KEY"},
    {"EC traditional", "openssl ecparam -name prime256v1 -genkey -noout -out key.pem", JwtAlg::Es256,
     "BEGIN EC PRIVATE KEY"},
    {"RSA PKCS#8", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem", JwtAlg::Rs256,
     "BEGIN PRIVATE KEY"},
    {"RSA traditional",
     "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out k8.pem && "
     "openssl rsa -in k8.pem -traditional -out key.pem",
     JwtAlg::Rs256, "BEGIN RSA PRIVATE KEY"},
};

TEST(JwtSign, SignaturesVerifyWithTheOpensslTool) {
  // The RSA rows use this ES256 header too: the algorithm is a separate argument, and the header
  // must come back byte for byte.
  const std::string header = R"({"alg":"ES256","kid":"K1","typ":"JWT"})";
  const std::string claims = R"({"iss":"issuer","iat":1700000000,"exp":1700001200,"aud":"appstoreconnect-v1"})";
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    ASSERT_TRUE(run(dir, k.make));
    ASSERT_TRUE(run(dir, "openssl pkey -in key.pem -pubout -out pub.pem"));
    std::string pem = testsupport::read_file(dir / "key.pem");
    ASSERT_NE(pem.find(k.pem_label), std::string::npos) << pem;

    auto key = load_private_key(pem);
    ASSERT_TRUE(key) << key.error();
    auto token = jwt_sign(k.alg, *key, header, claims);
    ASSERT_TRUE(token) << token.error();

    auto first = token->find('.'), last = token->rfind('.');
    // Equal positions mean fewer than two dots, so the three parts could not be told apart.
    ASSERT_NE(first, last);
    EXPECT_EQ(base64url_decode(token->substr(0, first)), header);
    EXPECT_EQ(base64url_decode(token->substr(first + 1, last - first - 1)), claims);
    // Checked on the token itself, since base64url_decode also takes padding and would not reveal
    // it.
    EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
    auto signature = base64url_decode(token->substr(last + 1));
    ASSERT_TRUE(signature);
    if (k.alg == JwtAlg::Es256) {
      // An ES256 signature in a JWT is two 32-byte numbers side by side, while openssl expects
      // them in DER, hence the conversion before verifying.
      ASSERT_EQ(signature->size(), 64u);
      testsupport::write_file(dir / "sig.bin", testsupport::der_from_raw(*signature));
    } else {
      // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes. openssl reads it
      // unchanged.
      ASSERT_EQ(signature->size(), 256u);
      testsupport::write_file(dir / "sig.bin", *signature);
    }
    testsupport::write_file(dir / "signed.txt", token->substr(0, last));
    EXPECT_TRUE(run(dir, "openssl dgst -sha256 -verify pub.pem -signature sig.bin signed.txt"));
    // The same signature over a text one character longer must fail, which shows that the check
    // above can fail at all.
    testsupport::write_file(dir / "signed.txt", token->substr(0, last) + "x");
    EXPECT_FALSE(run(dir, "openssl dgst -sha256 -verify pub.pem -signature sig.bin signed.txt"));
  }
}

TEST(JwtSign, RefusesKeysThatDoNotFitTheAlgorithm) {
  TempDir dir;
  ASSERT_TRUE(run(dir, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem"));
  ASSERT_TRUE(run(dir, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.pem"));
  ASSERT_TRUE(run(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"));
  ASSERT_TRUE(run(dir, "openssl genpkey -algorithm ED25519 -out ed.pem"));
  auto load = [&](const char* file) { return *load_private_key(testsupport::read_file(dir / file)); };

  // Keys that jwt_sign will refuse still load: whether a key fits the algorithm is decided at
  // signing.
  EXPECT_EQ(load("p256.pem").kind(), PrivateKey::Kind::Ec);
  EXPECT_EQ(load("p256.pem").curve(), "prime256v1");
  EXPECT_EQ(load("rsa.pem").kind(), PrivateKey::Kind::Rsa);
  EXPECT_EQ(load("ed.pem").kind(), PrivateKey::Kind::Other);

  struct Case {
    JwtAlg alg;
    const char* file;
    const char* error;
  };
  // The P-384 row has the right key type and the wrong curve, so a check of the kind alone would
  // let it through.
  for (auto c : {Case{JwtAlg::Es256, "p384.pem", "ES256 needs a P-256 EC key"},
                 {JwtAlg::Es256, "rsa.pem", "ES256 needs a P-256 EC key"},
                 {JwtAlg::Es256, "ed.pem", "ES256 needs a P-256 EC key"},
                 {JwtAlg::Rs256, "p256.pem", "RS256 needs an RSA key"}}) {
    auto token = jwt_sign(c.alg, load(c.file), "{}", "{}");
    ASSERT_FALSE(token) << c.file;
    EXPECT_EQ(token.error(), c.error);
  }
}

TEST(LoadPrivateKey, DescribesWhatIsWrong) {
  TempDir dir;
  ASSERT_TRUE(run(dir, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem"));
  ASSERT_TRUE(run(dir, "openssl pkey -in key.pem -pubout -out pub.pem"));
  ASSERT_TRUE(run(dir, "openssl pkey -in key.pem -aes256 -passout pass:secret -out locked.pem"));
  std::string pem = testsupport::read_file(dir / "key.pem");
  // The end marker is put back after the cut, so the damage lies in the body and not in a missing
  // last line.
  std::string truncated = pem.substr(0, pem.size() / 2) + "\n-----END PRIVATE KEY-----\n";
  // An empty text, a text that is not PEM, a damaged body, a public key, and a private key locked
  // with a password, for which load_private_key has no parameter.
  for (const std::string& text :
       {std::string(), std::string("not a key"), truncated, testsupport::read_file(dir / "pub.pem"),
        testsupport::read_file(dir / "locked.pem")}) {
    auto key = load_private_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_FALSE(key.error().empty());
  }
}

}  // namespace
}  // namespace crypto
