#pragma once
// The screen of one open project. A first version: the project's name and folder and
// a way back to the start screen; the workspace context, the steps and the job drawer
// come with the view's own work.
//
//   ui::component<workspace::view::ProjectView>(ProjectViewProps{folder, [=] { close(); }})
#include <filesystem>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace workspace::view {

struct ProjectViewProps {
  std::filesystem::path folder;
  ui::Callback<> on_close;
  bool operator==(const ProjectViewProps&) const = default;
};

ui::Element ProjectView(const ProjectViewProps& props);

}  // namespace workspace::view
