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
//   workspace::testing::push_to_bare_remote(view.folder());   // a real repository, pushed
//
// The view runs in a `ui::testing::Harness` with a `webview::RecordingHost` as the window
// (dialogs, clipboard), HOME and the configuration folders in a temporary folder, and
// `settings` saved as the global settings before the view opens. `close()` takes the view
// away as closing the project does; its scope, jobs and signals go with it (a build goes
// on), and `reopen()` opens the project again in a new view.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project.hpp"
#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "workspace/ws.hpp"

namespace workspace::testing {

// Runs real git in `dir` with a fixed identity, commit date (2026-01-15 10:00 UTC) and no
// user configuration; its output. A failing git fails the test.
std::string git(const std::filesystem::path& dir, std::vector<std::string> args);

// Makes `folder` a repository whose one commit (of everything in it) is pushed to a bare
// remote "origin" inside its .git, with the branch's upstream set. Gives the remote's path.
std::filesystem::path push_to_bare_remote(const std::filesystem::path& folder);

namespace internal {

struct Shared {
  std::optional<ws::Ws> ws;
  int closes = 0;
};

}  // namespace internal

class MountedView {
 public:
  // A fresh temporary project folder whose state file holds `state`.
  explicit MountedView(const project::ProjectState& state = project::ProjectState::with_defaults(),
                       const settings::Settings& settings = settings::Settings::defaults());
  // The view on an existing folder, its files as they are.
  explicit MountedView(std::filesystem::path folder,
                       const settings::Settings& settings = settings::Settings::defaults());
  ~MountedView();
  MountedView(const MountedView&) = delete;
  MountedView& operator=(const MountedView&) = delete;

  ui::testing::Harness& h() { return *harness_; }
  // The view's workspace context (the last view's, after a close).
  const ws::Ws& ws() const { return *shared_->ws; }
  const std::filesystem::path& folder() const { return folder_; }
  webview::RecordingHost& host() { return host_; }
  const std::filesystem::path& home() const { return home_.home(); }

  // Takes the view away, as leaving the project does.
  void close();
  // Opens the project again in a new view (`ws()` is then the new view's).
  void reopen();
  bool is_open() const { return open_.peek(); }
  // How many times the view asked to be closed (its back button).
  int closes() const { return shared_->closes; }

 private:
  void mount(const settings::Settings& settings);

  testsupport::IsolatedHome home_;
  testsupport::TempDir temp_;
  std::filesystem::path folder_;
  webview::RecordingHost host_;
  std::shared_ptr<internal::Shared> shared_ = std::make_shared<internal::Shared>();
  ui::Signal<bool> open_{true};
  std::unique_ptr<ui::testing::Harness> harness_;
};

}  // namespace workspace::testing
