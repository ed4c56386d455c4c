#pragma once
// What an Android App Bundle says about itself: the package, version and target
// API in its own manifest ("base/manifest/AndroidManifest.xml", aapt2's protocol
// buffer form of the XML), so that checks and releases describe the bundle on
// disk, whatever build made it and whatever the build folder holds now.
//
//   auto manifest = workspace::verify::read_bundle_manifest(aab);
//   if (manifest) show(manifest->version_name + " (" + manifest->version_code + ")");
//
// Blocks on `unzip` (bounded in bytes and time): run it on the blocking pool.
// Safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace workspace::verify {

// The manifest's values as written; each empty when the manifest has none.
struct BundleManifest {
  std::string package;       // <manifest package>
  std::string version_code;  // <manifest android:versionCode>
  std::string version_name;  // <manifest android:versionName>
  std::string target_sdk;    // <uses-sdk android:targetSdkVersion>
  bool operator==(const BundleManifest&) const = default;
};

// The most bytes of a manifest that are read.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{4} << 20;

// The bundle's manifest; none when the bundle cannot be opened, has no manifest,
// or its manifest is larger than `kMaxManifestBytes` or not aapt2's XML form.
std::optional<BundleManifest> read_bundle_manifest(const std::filesystem::path& aab);

// The values of a manifest in aapt2's protocol buffer form (an `XmlNode` whose
// element is <manifest>); none when the bytes are not one.
std::optional<BundleManifest> parse_bundle_manifest(std::string_view proto);

}  // namespace workspace::verify
