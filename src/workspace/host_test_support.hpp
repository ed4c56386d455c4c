#pragma once
// Test helper: `workspace::host::apple_tools()` answers as on a Mac (true) or on
// another system (false) while the guard lives, whatever system runs the test.
//
//   workspace::host::test_support::AppleTools mac(true);  // with stand-in tools on PATH
#include "workspace/host.hpp"

namespace workspace::host::test_support {

class [[nodiscard]] AppleTools {
 public:
  explicit AppleTools(bool on) : before_(internal::set_apple_tools(on)) {}
  ~AppleTools() { internal::set_apple_tools(before_); }
  AppleTools(const AppleTools&) = delete;
  AppleTools& operator=(const AppleTools&) = delete;

 private:
  bool before_;
};

}  // namespace workspace::host::test_support
