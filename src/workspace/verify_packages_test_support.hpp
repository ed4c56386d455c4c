#pragma once
// Test support: Android App Bundles with a real manifest in aapt2's protocol
// buffer form (the form bundletool puts at "base/manifest/AndroidManifest.xml"):
// an XmlNode whose <manifest> element carries package, android:versionCode and
// android:versionName, with a <uses-sdk android:targetSdkVersion> child. As aapt2
// links them, the android: attributes hold only their compiled value (a
// primitive integer or a string) and their resource id; `raw` keeps the text as
// written too. Include only from tests.
#include <cstdint>
#include <filesystem>
#include <string>

#include "testsupport/testsupport.hpp"

namespace bundle_testing {

namespace fs = std::filesystem;

std::string varint(std::uint64_t n);
std::string bytes_field(std::uint32_t number, const std::string& bytes);
std::string varint_field(std::uint32_t number, std::uint64_t value);

constexpr const char* kAndroidNs = "http://schemas.android.com/apk/res/android";

// An XmlAttribute: compiled as an integer (`integer`) or a string, from the android namespace.
std::string android_attribute(const std::string& name, const std::string& value, std::uint32_t resource_id,
                              bool integer, bool raw);

std::string element_node(const std::string& name, const std::string& attributes, const std::string& children);

struct Manifest {
  std::string package = "com.acme.app";
  std::string version_code = "7";
  std::string version_name = "1.4.2";
  std::string target_sdk = "36";
  bool raw = false;  // also keep each android: attribute's text as written
};

// The manifest's bytes; an empty value leaves its attribute out.
std::string manifest_proto(const Manifest& m);

// Writes an unsigned bundle holding `manifest` (bytes) as its base manifest, and
// `payload` as an asset.
void write_aab(const fs::path& aab, const std::string& manifest, const std::string& payload = "dex");

}  // namespace bundle_testing
