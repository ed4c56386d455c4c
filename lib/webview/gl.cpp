/*
 * Gathers facts about the graphics setup from two environment variables and /dev/dri, and decides
 * from them whether drawing falls to software. The gathering and the verdict are separate
 * functions, so the verdict can be tested with made-up facts.
 */
#include "webview/gl.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace webview {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Mesa's reading of a boolean variable: these words say no; any other value says yes.
bool mesa_true(std::string_view value) {
  // The empty string is on the list, so a variable that is set but empty says no.
  constexpr std::array<std::string_view, 6> kNo{"", "0", "n", "no", "f", "false"};
  return std::ranges::find(kNo, lower(value)) == kNo.end();
}

bool software_driver(std::string_view name) {
  constexpr std::array<std::string_view, 3> kSoftware{"llvmpipe", "softpipe", "swrast"};
  return std::ranges::find(kSoftware, lower(name)) != kSoftware.end();
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool has_render_node() {
  std::error_code ec;
  // An error ends the loop, so a missing or unreadable /dev/dri counts as no render node.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

bool software_gl(const GlFacts& facts) {
  if (facts.libgl_always_software && mesa_true(*facts.libgl_always_software)) return true;
  if (facts.gallium_driver && software_driver(*facts.gallium_driver)) return true;
  if (!facts.render_node) return true;
  // An unset x_dri is not equal to false, so a caller with no X answer gets hardware.
  return facts.x_dri == false;
}

GlFacts gl_facts(std::optional<bool> x_dri) {
  return {variable("LIBGL_ALWAYS_SOFTWARE"), variable("GALLIUM_DRIVER"), has_render_node(), x_dri};
}

}  // namespace webview
