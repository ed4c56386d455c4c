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
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proc/proc.hpp"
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

// Runs real git in `dir` with a fixed identity, commit date (2026-01-15 10:00 UTC) and no
// user configuration; its output. A failing git fails the test.
inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  proc::Command command{.program = "git", .args = {"-C", dir.string()}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.env = {{"GIT_AUTHOR_NAME", "Test"},
                 {"GIT_AUTHOR_EMAIL", "test@example.com"},
                 {"GIT_COMMITTER_NAME", "Test"},
                 {"GIT_COMMITTER_EMAIL", "test@example.com"},
                 {"GIT_CONFIG_GLOBAL", "/dev/null"},
                 {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"GIT_AUTHOR_DATE", "2026-01-15T10:00:00Z"},
                 {"GIT_COMMITTER_DATE", "2026-01-15T10:00:00Z"}};
  auto out = proc::run(command);
  EXPECT_TRUE(out && out->exit_code == 0) << "git " << args.front() << ": " << (out ? out->err : out.error());
  return out ? out->out : std::string();
}

// Makes `folder` a repository whose one commit (of everything in it) is pushed to a bare
// remote "origin" beside it, with the branch's upstream set. Gives the remote's path.
inline std::filesystem::path push_to_bare_remote(const std::filesystem::path& folder) {
  const auto remote = folder.parent_path() / (folder.filename().string() + "-remote.git");
  std::filesystem::create_directories(remote);
  git(remote, {"init", "-q", "--bare", "-b", "main"});
  git(folder, {"init", "-q", "-b", "main"});
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "--allow-empty", "-m", "first"});
  git(folder, {"remote", "add", "origin", remote.string()});
  git(folder, {"push", "-q", "-u", "origin", "main"});
  return remote;
}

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
  // Opens the project again in a new view (`ws()` is then the new view's).
  void reopen() {
    open_.set(true);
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
