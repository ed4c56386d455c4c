#pragma once
// Test helper: the stand-in `security` tool (testdata/fake_security, a perl
// script) first on PATH, keeping its Keychain in a temporary file. Set
// FAKE_SECURITY_SAY / FAKE_SECURITY_EXIT with a ScopedEnv to make `-i` complain.
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/testsupport.hpp"

namespace workspace::signing::test_support {

class FakeSecurity {
 public:
  FakeSecurity()
      : path_(link()),
        keychain_("FAKE_KEYCHAIN", (bin_ / "keychain").string()),
        identities_("FAKE_IDENTITIES", (bin_ / "identities").string()) {}

  // Every command line `security -i` received, one a line, words separated by blanks.
  std::string log() const { return testsupport::read_file(bin_ / "keychain.log"); }
  void identities(const std::string& listing) const { testsupport::write_file(bin_ / "identities", listing); }
  const std::filesystem::path& dir() const { return bin_.path(); }

 private:
  testsupport::ScopedEnv link() {
    std::filesystem::create_symlink(std::filesystem::path(DRV_SOURCE_DIR) / "src/workspace/testdata/fake_security",
                                    bin_ / "security");
    return testsupport::prepend_path(bin_.path());
  }

  testsupport::TempDir bin_;
  testsupport::ScopedEnv path_, keychain_, identities_;
};

}  // namespace workspace::signing::test_support
