/*
 * Runs a table of made-up facts through software_gl and compares each verdict with the expected
 * one, without touching the environment or the devices.
 */
#include "webview/gl.hpp"

#include <gtest/gtest.h>

namespace webview {
namespace {

TEST(SoftwareGl, OnlyWhereNothingButMesasRasteriserCanDraw) {
  struct Case {
    const char* name;
    GlFacts facts;
    bool software;
  };
  // The baseline with nothing against the GPU; every other row changes exactly one fact of it, so
  // a failing row points at one rule.
  const GlFacts gpu{std::nullopt, std::nullopt, true, true};
  for (const auto& c : {
           // Only the first row names Case: that fixes the list's element type, and the braces
           // after it convert to it.
           Case{"a GPU under a real X server", gpu, false},
           {"a GPU under Wayland", {std::nullopt, std::nullopt, true, std::nullopt}, false},
           {"no render node (VM, container)", {std::nullopt, std::nullopt, false, true}, true},
           {"Xvfb on a machine with a GPU", {std::nullopt, std::nullopt, true, false}, true},
           {"LIBGL_ALWAYS_SOFTWARE=1", {"1", std::nullopt, true, true}, true},
           {"LIBGL_ALWAYS_SOFTWARE=true", {"TRUE", std::nullopt, true, true}, true},
           {"LIBGL_ALWAYS_SOFTWARE=0", {"0", std::nullopt, true, true}, false},
           {"LIBGL_ALWAYS_SOFTWARE=false", {"False", std::nullopt, true, true}, false},
           {"LIBGL_ALWAYS_SOFTWARE empty", {"", std::nullopt, true, true}, false},
           {"GALLIUM_DRIVER=llvmpipe", {std::nullopt, "llvmpipe", true, true}, true},
           {"GALLIUM_DRIVER=softpipe", {std::nullopt, "softpipe", true, true}, true},
           {"GALLIUM_DRIVER=radeonsi", {std::nullopt, "radeonsi", true, true}, false},
       })
    EXPECT_EQ(software_gl(c.facts), c.software) << c.name;
}

}  // namespace
}  // namespace webview
