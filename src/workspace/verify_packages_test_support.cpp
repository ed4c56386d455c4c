/*
 * Encodes a bundle's manifest by hand in the protocol buffer wire format and zips it into a
 * bundle. The small encoders return strings that nest: a field's bytes become the content of the
 * field around it, from single values up to the whole <manifest> node.
 */
#include "workspace/verify_packages_test_support.hpp"

#include <stdexcept>

#include "proc/proc.hpp"

namespace bundle_testing {

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 gives AC 02. Zero
// still takes one byte, hence the do-while.
std::string varint(std::uint64_t n) {
  std::string out;
  do {
    out += static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
    n >>= 7;
  } while (n);
  return out;
}

// The low three bits of the tag are the wire type, 2 for length-delimited: field 1 holding "a" is
// 0A 01 61.
std::string bytes_field(std::uint32_t number, const std::string& bytes) {
  return varint(std::uint64_t{number} << 3 | 2) + varint(bytes.size()) + bytes;
}

std::string varint_field(std::uint32_t number, std::uint64_t value) {
  return varint(std::uint64_t{number} << 3) + varint(value);
}

std::string android_attribute(const std::string& name, const std::string& value, std::uint32_t resource_id,
                              bool integer, bool raw) {
  // An integer is cut to 32 bits, so "-1" becomes 4294967295. Text that does not start with a
  // number makes `std::stoll` throw.
  const std::string item =
      integer ? bytes_field(7, varint_field(6, std::stoll(value) & 0xffffffff)) : bytes_field(2, bytes_field(1, value));
  return bytes_field(1, kAndroidNs) + bytes_field(2, name) + (raw ? bytes_field(3, value) : "") +
         varint_field(5, resource_id) + bytes_field(6, item);
}

// `attributes` and `children` are appended as they are, so the caller has already wrapped each in
// its field, 4 or 5.
std::string element_node(const std::string& name, const std::string& attributes, const std::string& children) {
  const std::string ns = bytes_field(1, bytes_field(1, "android") + bytes_field(2, kAndroidNs));
  return bytes_field(1, ns + bytes_field(3, name) + attributes + children) +
         bytes_field(3, varint_field(1, 1) + varint_field(2, 1));
}

std::string manifest_proto(const Manifest& m) {
  std::string attributes;
  // The package has no namespace and is always text, whatever `raw` says.
  if (!m.package.empty()) attributes += bytes_field(4, bytes_field(2, "package") + bytes_field(3, m.package));
  if (!m.version_code.empty())
    attributes += bytes_field(4, android_attribute("versionCode", m.version_code, 0x0101021b, true, m.raw));
  if (!m.version_name.empty())
    attributes += bytes_field(4, android_attribute("versionName", m.version_name, 0x0101021c, false, m.raw));
  std::string sdk;
  if (!m.target_sdk.empty())
    sdk = bytes_field(4, android_attribute("targetSdkVersion", m.target_sdk, 0x01010270, true, m.raw));
  // <uses-sdk> is written even when it has no attribute.
  return element_node("manifest", attributes, bytes_field(5, element_node("uses-sdk", sdk, "")));
}

void write_aab(const fs::path& aab, const std::string& manifest, const std::string& payload) {
  testsupport::TempDir work;
  testsupport::write_file(work / "base/manifest/AndroidManifest.xml", manifest);
  testsupport::write_file(work / "base/assets/payload.bin", payload);
  fs::create_directories(aab.parent_path());
  // zip runs inside the work folder, so a relative `aab` has to be made absolute to land where the
  // caller meant.
  proc::Command zip{.program = "zip", .args = {"-q", "-r", fs::absolute(aab).string(), "base"}, .cwd = work.path()};
  auto zipped = proc::run(zip);
  if (!zipped || zipped->exit_code != 0) throw std::runtime_error("zip failed for " + aab.string());
}

}  // namespace bundle_testing
