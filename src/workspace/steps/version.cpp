/*
 * Renders the version card and the build number card from the shared project state, and writes
 * edits back to it from the input handlers. The handlers hold a copy of the workspace context and
 * change the state through `ws.update`, never through the reference used for rendering. Validity
 * is worked out anew on each render from the stored text, so a half-typed version can be stored
 * and flagged. Build numbers are stricter: an unusable one never reaches the state.
 */
#include "workspace/steps/version.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "icons.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/checks.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps {

using namespace ui::html;
using project::ProjectState;

namespace {

// The position is the part number passed to `checks::bump_version`, so the order must match what
// that function expects.
constexpr std::array<const char*, 3> kParts = {"Major", "Minor", "Patch"};

// "What users see in the stores. Used as …" with the names each targeted store gives it.
std::string version_hint(project::PlatformType platform) {
  const bool ios = project::targets_ios(platform), android = project::targets_android(platform);
  return fmt::format("What users see in the stores. Used as {}{}{}.",
                     ios ? "CFBundleShortVersionString and the App Store Connect version" : "",
                     ios && android ? ", and " : "", android ? "Android versionName" : "");
}

ui::Element version_card(const ws::Ws& ws, const ProjectState& state) {
  // Blanks around the version are ignored for the check and the bumps, but the input below shows
  // the text as stored. Trimming it there would change what the user is typing.
  const std::string trimmed(text::trim(state.version));
  const bool valid = checks::valid_version(trimmed);
  auto store = [ws](std::string typed) { ws.update([&](ProjectState& s) { s.version = std::move(typed); }); };
  std::vector<ui::Element> bumps;
  // An invalid version offers no bump buttons, since there is no sound number to start from.
  if (valid) {
    for (int part = 0; part < static_cast<int>(kParts.size()); ++part) {
      std::string bumped = checks::bump_version(trimmed, part);
      if (!checks::valid_version(bumped)) continue;  // a part at its largest: the stores would refuse the result
      // The bumped text is captured by value, so a click stores exactly the version named in the
      // button's tooltip.
      auto bump = [ws, bumped] { ws.update([&](ProjectState& s) { s.version = bumped; }); };
      bumps.push_back(button(cls("btn btn-sm"), title(fmt::format("Bump to {}", bumped)), on_click(bump),
                             icons::icon_plus(), kParts[part]));
    }
  }
  return div(
      cls("card"), h2("Version"),
      div(cls("settings-field"),
          div(cls("number-row"),
              input(cls(valid ? "text-input settings-short-input" : "text-input settings-short-input input-invalid"),
                    placeholder("1.0.0"), value(state.version), on_input(store)),
              std::move(bumps)),
          valid
              ? p(cls("settings-hint"), version_hint(state.platform_type))
              : p(cls("settings-hint hint-error"), "Use one to three numbers separated by dots, e.g. 1.2 or 1.2.0.")));
}

ui::Element numbers_card(const ws::Ws& ws, const ProjectState& state) {
  // The change event delivers the checkbox state as text, and anything but "true" turns the option
  // off.
  auto toggle = [ws](const std::string& on) {
    ws.update([&](ProjectState& s) { s.auto_increment_build = on == "true"; });
  };
  return div(cls("card"), h2("Next build numbers"),
             p(cls("hint card-hint"), "Each upload needs a higher number than the last, even for the same version."),
             div(cls("build-config-grid"),
                 project::targets_ios(state.platform_type)
                     ? build_number_field(ws, "iOS build (CFBundleVersion)", "Used by the next Build iOS IPA",
                                          state.ios_build_number, &ProjectState::ios_build_number)
                     : ui::none(),
                 project::targets_android(state.platform_type)
                     ? build_number_field(ws, "Android versionCode", "Used by the next Build AAB",
                                          state.android_version_code, &ProjectState::android_version_code)
                     : ui::none()),
             ui::html::label(cls("toggle-row"),
                             input(type("checkbox"), checked(state.auto_increment_build), on_change(toggle)),
                             span("Increase the build number after each successful release build")));
}

}  // namespace

// The pointer to member lets one function serve both the iOS and the Android number. The
// parameters `label` and `value` hide the HTML helpers of the same names, which is why those are
// written with `ui::html::` below.
ui::Element build_number_field(const ws::Ws& ws, std::string_view label, std::string_view hint, std::uint32_t value,
                               std::uint32_t ProjectState::*field) {
  auto store = [ws, field](const std::string& typed) {
    // " 42 " is stored as 42, while an empty input or "0" leaves the last good number in the
    // state.
    const auto number = text::parse_u32(text::trim(typed));
    if (!number || *number == 0) return;  // the input keeps what was typed; nothing is stored
    ws.update([&](ProjectState& s) { s.*field = *number; });
  };
  // `min` is only a hint to the input control; the handler above is what keeps 0 out of the state.
  return div(cls("settings-field"), ui::html::label(label),
             div(cls("number-row"), input(cls("text-input settings-short-input"), type("number"), min("1"),
                                          ui::html::value(std::to_string(value)), on_input(store))),
             p(cls("settings-hint"), hint));
}

ui::Element VersionStep() {
  auto ws = ui::use_context<ws::Ws>();
  const auto& state = ws.state.get();
  return div(cls("step"), version_card(ws, state), numbers_card(ws, state));
}

}  // namespace workspace::steps
