#pragma once
// The Screenshots step: store sizes per platform, colours and style, the generate
// buttons with the screenshot job's status, and the generated previews.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::screenshots::ScreenshotsStep>()
//
// Main thread only, like every screen: its handlers change the project through
// `Ws::update` and start the screenshot jobs (workspace/jobs/generate.hpp).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging.hpp"
#include "project.hpp"
#include "ui/element.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::steps::screenshots {

ui::Element ScreenshotsStep();

// One colour of the manual style: a colour picker and a hex field showing `read`
// of the project, storing into it through `write` (a picked colour as given; a
// typed one only when it is "#" and six hex digits, the "#" added when missing).
ui::Element color_field(const ws::Ws& ws, std::string_view label, std::string_view placeholder_colour,
                        std::function<const std::string&(const project::ProjectState&)> read,
                        std::function<void(project::ProjectState&, std::string)> write);

// The switch rows of one platform (`key` "desktop", "ios" or "android"): a row per
// size, ticked when its switch is on or missing; a change calls `set` and saves.
ui::Element target_checks(const ws::Ws& ws, std::string_view key, const std::vector<imaging::StoreSize>& sizes,
                          std::vector<bool> switches,
                          std::function<void(project::ProjectState&, std::size_t, bool)> set);

}  // namespace workspace::steps::screenshots
