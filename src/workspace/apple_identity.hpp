#pragma once
// The Apple distribution identity: its private key and certificate signing
// request made with `openssl`, and, once Apple has issued the certificate, the
// PKCS#12 bundle of key and certificate imported into the login Keychain.
//
//   auto csr = workspace::signing::apple_key_and_csr(keys, "apple_distribution_20260101", mail, name);
//   auto p12 = workspace::signing::import_apple_identity(csr->key, der, "Apple Distribution: Ada", pw);
//
// The files stay in the keys folder as the identity's backup (key, request,
// .cer, .p12 at mode 0600). The PKCS#12 password reaches openssl only in
// DRAVENHOLT_P12 and `security` only on its standard input. Synchronous; any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace workspace::signing {

struct AppleCsr {
  std::filesystem::path key;  // "{base}.key", the unencrypted RSA 2048 private key
  std::string request;        // the PEM text of "{base}.certSigningRequest"
};

// Makes the key and request for the subject "/emailAddress={email}/CN={name}"
// ("/" in the name becomes a blank; the values are escaped so neither can add
// an attribute). The folder is created, mode 0700, when missing.
Result<AppleCsr> apple_key_and_csr(const std::filesystem::path& folder, std::string_view base, std::string_view email,
                                   std::string_view name);

// Whether the import would take `password`: at least 8 characters (not bytes),
// "Use a .p12 password of at least 8 characters.", and no line break or NUL,
// which `security -i` cannot be given (`security_quote`'s error).
Result<void> check_p12_password(std::string_view password);

// Writes the certificate beside the key (".cer"), bundles both into ".p12" under
// `friendly_name` and imports that into the login Keychain. Gives the .p12 path;
// an identity the Keychain already holds counts as imported. Refuses a password
// `check_p12_password` refuses before it writes anything.
Result<std::filesystem::path> import_apple_identity(const std::filesystem::path& key, std::string_view certificate_der,
                                                    const std::string& friendly_name, const std::string& password);

}  // namespace workspace::signing
