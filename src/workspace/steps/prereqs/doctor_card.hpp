#pragma once
// The Build step's first card: the build-tool doctor's findings for the open project,
// grouped by section under a one-line summary, each with its one-click repair (a
// background repair, a jump to another step, or the Java for builds).
//
//   ui::component<workspace::steps::prereqs::DoctorCard>()
//
// The scan runs when the card is first shown and after "Check again" and every
// repair; only the newest scan's list is shown, and the previous list stays until it
// arrives. Scans and repairs run on the blocking pool as card tasks: they end with the
// card, and their results are then dropped. Main thread only.
#include <filesystem>
#include <string_view>
#include <vector>

#include "project.hpp"
#include "ui/element.hpp"
#include "workspace/doctor.hpp"

namespace workspace::steps::prereqs {

ui::Element DoctorCard();

namespace internal {

// The doctor the card asks: `doctor::run` in the window; tests hand in one that fails.
using DoctorScan = std::vector<doctor::DoctorItem> (*)(const std::filesystem::path& folder,
                                                       project::PlatformType platform, std::string_view identity);

struct DoctorPanelProps {
  DoctorScan scan = nullptr;
  bool operator==(const DoctorPanelProps&) const = default;
};

// The card with its scan given.
ui::Element DoctorPanel(const DoctorPanelProps& props);

}  // namespace internal

}  // namespace workspace::steps::prereqs
