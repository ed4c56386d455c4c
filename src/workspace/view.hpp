#pragma once
// The screen of one open project: a sidebar with the workflow steps and their marks,
// the current step's heading, screen and links to its neighbours, and the job drawer
// pinned to the bottom. The view builds the workspace context (`workspace::ws::Ws`)
// when it first shows and provides it to everything below it.
//
//   ui::component<workspace::view::ProjectView>(ProjectViewProps{folder, [=] { close(); }})
//
// Everything runs on the window's main executor. Jobs spawned through the context,
// the state-file poll and the package verifications live as long as the view.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "ui/component.hpp"
#include "ui/element.hpp"
#include "workspace/workflow.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::view {

struct ProjectViewProps {
  std::filesystem::path folder;
  ui::Callback<> on_close;
  bool operator==(const ProjectViewProps&) const = default;
};

ui::Element ProjectView(const ProjectViewProps& props);

// One sidebar entry: the step's mark (or its number), its label, and the tooltip
// "{label} — {mark}". A click shows the step and scrolls the page to the top.
struct StepLinkProps {
  std::size_t number = 0;  // position in the visible steps, from 1
  Step step = Step::App;
  bool active = false;
  bool operator==(const StepLinkProps&) const = default;
};

ui::Element StepLink(const StepLinkProps& props);

// The strip of jobs that have run in this project, and the chosen job's log.
ui::Element JobDrawer();

// For tests: a view that finds this in its context hands it its workspace when it is
// made (see workspace/ws_test_support.hpp).
struct WsProbe {
  std::function<void(const ws::Ws&)> made;
};

}  // namespace workspace::view
