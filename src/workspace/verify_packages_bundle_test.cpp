/*
 * Checks the manifest reader in two steps: the parser on bytes built in memory, then the reader on
 * archives written to a temporary folder. The bytes come from the shared encoder, so a case names
 * only the fields it changes. What cannot be read must give no manifest at all, which is not the
 * same as a manifest with empty values.
 */
#include "workspace/verify_packages_bundle.hpp"

#include <gtest/gtest.h>

#include "workspace/verify_packages_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using bundle_testing::Manifest;
using bundle_testing::manifest_proto;
using workspace::verify::BundleManifest;
using workspace::verify::parse_bundle_manifest;
using workspace::verify::read_bundle_manifest;

TEST(BundleManifest, ReadsCompiledAndWrittenValues) {
  struct Case {
    const char* name;
    std::string proto;
    std::optional<BundleManifest> expected;
  };
  // Mirrors the encoder's default `Manifest`; change the two together.
  const BundleManifest usual{"com.acme.app", "7", "1.4.2", "36"};
  // Kept whole so that one case can cut the same bytes in half.
  const std::string whole = manifest_proto({});
  const Case cases[] = {
      {"compiled, as aapt2 links them", whole, usual},
      {"also written out", manifest_proto({.raw = true}), usual},
      {"a large versionCode", manifest_proto({.version_code = "2100000000"}),
       BundleManifest{"com.acme.app", "2100000000", "1.4.2", "36"}},
      {"attributes missing", manifest_proto({.package = "", .version_code = "", .version_name = "", .target_sdk = ""}),
       BundleManifest{}},
      {"cut short", whole.substr(0, whole.size() / 2), std::nullopt},
      {"not a manifest", bundle_testing::element_node("application", "", ""), std::nullopt},
      {"text XML", "<manifest package=\"com.acme.app\"/>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bundle_manifest(c.proto), c.expected) << c.name;
}

TEST(BundleManifest, ReadsTheBundleOnDiskWithinItsBound) {
  testsupport::TempDir dir;
  bundle_testing::write_aab(dir / "app.aab", manifest_proto({.version_code = "12", .version_name = "2.0"}));
  EXPECT_EQ(read_bundle_manifest(dir / "app.aab"), (BundleManifest{"com.acme.app", "12", "2.0", "36"}));

  // A manifest beyond the bound is not inflated; neither is a file that is no archive.
  bundle_testing::write_aab(dir / "huge.aab",
                            manifest_proto({}) + std::string(workspace::verify::kMaxManifestBytes, 'x'));
  // The size alone must refuse this one: its bytes begin with a good manifest, and each "xx" after
  // it is a well-formed field (0x78 is number 15 as a varint, with value 120).
  EXPECT_EQ(read_bundle_manifest(dir / "huge.aab"), std::nullopt);
  testsupport::write_file(dir / "junk.aab", "junk");
  EXPECT_EQ(read_bundle_manifest(dir / "junk.aab"), std::nullopt);
  EXPECT_EQ(read_bundle_manifest(dir / "missing.aab"), std::nullopt);
}

}  // namespace
