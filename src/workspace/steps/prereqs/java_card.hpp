#pragma once
// The Build step's Java card: which installed Java builds will use, the choice of one
// (or the automatic choice), a warning when the chosen one cannot build the project's
// Gradle version, ways to install a fitting Java with the installer's output, and the
// shell JAVA_HOME section (terminal_java.hpp).
//
//   ui::component<workspace::steps::prereqs::JavaCard>()
//
// The Java list is scanned when the card is first shown (from the process-wide cache)
// and again, cache forgotten, on "Scan again" and after an install; only the newest
// scan's list is shown. Installers are detected once, after the first scan. Scans,
// detection and installers run off the window's thread as card tasks: they end with
// the card, and their results are then dropped. Main thread only.
#include <string_view>
#include <vector>

#include "ui/element.hpp"
#include "workspace/java.hpp"
#include "workspace/java_install.hpp"

namespace workspace::steps::prereqs {

ui::Element JavaCard();

namespace internal {

// What the card asks of the computer: `java::installed`, `java::detect_installers` and
// `java::running_os()` in the window; tests hand in others.
struct JavaPanelProps {
  std::vector<java::Jdk> (*scan)() = nullptr;
  java::Installers (*detect)() = nullptr;
  std::string_view os;
  bool operator==(const JavaPanelProps&) const = default;
};

// The card with its scans given.
ui::Element JavaPanel(const JavaPanelProps& props);

}  // namespace internal

}  // namespace workspace::steps::prereqs
