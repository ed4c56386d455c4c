#pragma once
// Test support for the step screens: a named project, the view shown on one step, and
// fake Java runtimes in place of this computer's.
//
//   auto state = named(project::PlatformType::Android);
//   workspace::testing::MountedView view(state);
//   show(view, workspace::Step::Build);
//   Alone<VersionStep> alone(named(project::PlatformType::Desktop));   // the screen by itself
//   FakeJavas javas;                        // the Java list now holds only these
//   javas.add("temurin-21", "21.0.2");      // a home whose bin/java prints that version
//
// Not thread-safe: FakeJavas changes the process-wide Java list; use it from the test thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "project.hpp"
#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/component.hpp"
#include "ui/testing.hpp"
#include "workspace/java.hpp"
#include "workspace/workflow.hpp"
#include "workspace/ws.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::testing {

// A project with its names and both ids set, version 1.2.0, for `platform`.
project::ProjectState named(project::PlatformType platform = project::PlatformType::IosAndroid);

// Shows `step` in the mounted view and lets its screen draw.
void show(workspace::testing::MountedView& view, Step step);

namespace internal {
struct AloneProps {
  std::filesystem::path folder;
  std::shared_ptr<std::optional<ws::Ws>> made;
  bool operator==(const AloneProps&) const = default;
};
template <auto Screen>
ui::Element AlonePage(const AloneProps& props) {
  auto settings = ui::use_signal([] { return settings::load_settings(); });
  const ws::Ws& ws = ui::use_hook([&] { return ws::make_ws(props.folder, settings); });
  *props.made = ws;
  ui::provide_context(ws);
  return ui::component<Screen>();
}
}  // namespace internal

// One screen mounted alone on a temporary project holding `state`, for states in
// which the project view would not show it (a Version step of a desktop project).
template <auto Screen>
class Alone {
 public:
  explicit Alone(const project::ProjectState& state) {
    project::save_project_state(dir_.path(), state);
    h_.emplace(ui::component<internal::AlonePage<Screen>>(internal::AloneProps{dir_.path(), made_}));
  }
  ui::testing::Harness& h() { return *h_; }
  const ws::Ws& ws() const { return **made_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  std::shared_ptr<std::optional<ws::Ws>> made_ = std::make_shared<std::optional<ws::Ws>>();
  testsupport::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::optional<ui::testing::Harness> h_;
};

// Java runtimes faked in a temporary folder; while it lives the process's Java list is
// these alone (scanned as this computer's packaged runtimes, source "System"), and no
// Java is preferred.
class FakeJavas {
 public:
  FakeJavas();
  ~FakeJavas();
  FakeJavas(const FakeJavas&) = delete;
  FakeJavas& operator=(const FakeJavas&) = delete;

  // A runtime "{folder}/{name}" whose `java -version` reports `version`; its home.
  std::filesystem::path add(const std::string& name, const std::string& version);
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
};

}  // namespace workspace::steps::testing
