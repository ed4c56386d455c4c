#pragma once
// Test support for screens, cards and jobs: the real project view mounted headless on a
// temporary project, with its workspace context at hand.
//
//   workspace::testing::MountedView view(state);           // a temp project holding `state`
//   view.h().click(".step-nav-next");                      // act on the page like a user
//   view.ws().build_phase.set({workspace::BuildPhase::Failed, "boom"});
//   view.h().settle();
//   EXPECT_EQ(view.ws().status(workspace::Step::Build), workspace::StepMark::NeedsAttention);
//   view.host().open_answers.push_back({"/tmp/a.png"});   // the next file dialog's answer
//
// The view runs in a `ui::testing::Harness` with a `webview::RecordingHost` as the window
// (dialogs, clipboard), HOME and the configuration folders in a temporary folder, and
// `settings` saved as the global settings before the view opens. `close()` takes the view
// away as closing the project does; its scope, jobs and signals go with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "project.hpp"
#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "window.hpp"
#include "workspace/view.hpp"
#include "workspace/ws.hpp"

namespace workspace::testing {

namespace internal {

struct Shared {
  std::optional<ws::Ws> ws;
  int closes = 0;
};

struct RootProps {
  std::filesystem::path folder;
  ui::Signal<bool> open;
  std::shared_ptr<Shared> shared;
  bool operator==(const RootProps&) const = default;
};

// What the window's root gives a project view: the settings in the context, and a
// close callback that takes the view away.
inline ui::Element Root(const RootProps& props) {
  auto settings = ui::use_signal([] { return settings::load_settings(); });
  ui::provide_context(settings);
  ui::provide_context(view::WsProbe{[shared = props.shared](const ws::Ws& ws) { shared->ws = ws; }});
  if (!props.open.get()) return ui::html::p(ui::html::cls("closed"), "closed");
  auto close = [open = props.open, shared = props.shared] {
    ++shared->closes;
    open.set(false);
  };
  return ui::component<view::ProjectView>(view::ProjectViewProps{props.folder, close});
}

}  // namespace internal

class MountedView {
 public:
  // A fresh temporary project folder whose state file holds `state`.
  explicit MountedView(const project::ProjectState& state = project::ProjectState::with_defaults(),
                       const settings::Settings& settings = settings::Settings::defaults())
      : folder_(temp_.path() / "project") {
    std::filesystem::create_directories(folder_);
    project::save_project_state(folder_, state);
    mount(settings);
  }
  // The view on an existing folder, its files as they are.
  explicit MountedView(std::filesystem::path folder,
                       const settings::Settings& settings = settings::Settings::defaults())
      : folder_(std::move(folder)) {
    mount(settings);
  }
  ~MountedView() {
    harness_.reset();
    window::set_host(nullptr);
  }
  MountedView(const MountedView&) = delete;
  MountedView& operator=(const MountedView&) = delete;

  ui::testing::Harness& h() { return *harness_; }
  // The view's workspace context (the last view's, after a close).
  const ws::Ws& ws() const { return *shared_->ws; }
  const std::filesystem::path& folder() const { return folder_; }
  webview::RecordingHost& host() { return host_; }
  const std::filesystem::path& home() const { return home_.home(); }

  // Takes the view away, as leaving the project does.
  void close() {
    open_.set(false);
    harness_->settle();
  }
  bool is_open() const { return open_.peek(); }
  // How many times the view asked to be closed (its back button).
  int closes() const { return shared_->closes; }

 private:
  void mount(const settings::Settings& settings) {
    settings::save_settings(settings);
    window::set_host(&host_);
    harness_ = std::make_unique<ui::testing::Harness>(
        ui::component<internal::Root>(internal::RootProps{folder_, open_, shared_}));
  }

  testsupport::IsolatedHome home_;
  testsupport::TempDir temp_;
  std::filesystem::path folder_;
  webview::RecordingHost host_;
  std::shared_ptr<internal::Shared> shared_ = std::make_shared<internal::Shared>();
  ui::Signal<bool> open_{true};
  std::unique_ptr<ui::testing::Harness> harness_;
};

}  // namespace workspace::testing
