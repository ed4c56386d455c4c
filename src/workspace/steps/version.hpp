#pragma once
// The Version step: version with Major, Minor and Patch bumps, the next iOS build
// number and Android version code, automatic increments. Every edit is saved at once;
// an invalid version is stored too and flagged, never refused.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::VersionStep>()
//   build_number_field(ws, "Android versionCode", "Used by the next Build AAB",
//                      state.android_version_code, &project::ProjectState::android_version_code)
//
// Main thread only.
#include <cstdint>
#include <string_view>

#include "project.hpp"
#include "ui/element.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::steps {

ui::Element VersionStep();

// A labelled number input showing `value`; a typed whole number from 1 to 4,294,967,295
// (a leading "+" allowed, blanks around ignored) is stored in `field` at once, anything
// else is left in the input and stored nowhere.
ui::Element build_number_field(const ws::Ws& ws, std::string_view label, std::string_view hint, std::uint32_t value,
                               std::uint32_t project::ProjectState::*field);

}  // namespace workspace::steps
