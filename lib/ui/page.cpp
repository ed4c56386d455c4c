/*
 * Builds calls on `window.drv`: the patch list goes in as bare JSON, a script as a quoted string
 * literal.
 */
#include "ui/page.hpp"

#include "ui/patch.hpp"

namespace ui {

std::string apply_script(std::string_view patches_json) {
  std::string out = "window.drv.apply(";
  out += patches_json;
  out += ");";
  return out;
}

std::string eval_script(std::uint64_t id, std::string_view script) {
  return "window.drv.eval(" + std::to_string(id) + "," + internal::json_quote(script) + ");";
}

}  // namespace ui
