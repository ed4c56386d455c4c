#pragma once
// The Screenshots step: store sizes per platform, colours and style, the generate
// buttons with the screenshot job's status, and the generated previews.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::screenshots::ScreenshotsStep>()
#include "ui/element.hpp"

namespace workspace::steps::screenshots {

ui::Element ScreenshotsStep();

}  // namespace workspace::steps::screenshots
