/*
 * Mounts the real project view headless for tests and builds git repositories for them to work on.
 * A constructor prepares the folder, then mount() saves the settings, installs the recording host
 * and starts the harness on Root. Root and MountedView share two things: the `open_` signal, which
 * decides whether the view is shown, and the Shared block, through which the workspace context and
 * close count come back to the test.
 */
#include "workspace/ws_test_support.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "window.hpp"
#include "workspace/view.hpp"

namespace workspace::testing {

std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  // `-C` has to precede the subcommand, so {"add", "-A"} runs as `git -C <dir> add -A`.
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
  // A non-fatal check: the test is marked failed but carries on, and the caller still gets a
  // string, empty if git could not be run.
  EXPECT_TRUE(out && out->exit_code == 0) << "git " << args.front() << ": " << (out ? out->err : out.error());
  return out ? out->out : std::string();
}

std::filesystem::path push_to_bare_remote(const std::filesystem::path& folder) {
  // Kept inside the project's own .git, so it goes with the test's folder.
  git(folder, {"init", "-q", "-b", "main"});
  const auto remote = folder / ".git" / "test-remote.git";
  // The folder must exist first, because `git -C` changes into it before `init` runs.
  std::filesystem::create_directories(remote);
  git(remote, {"init", "-q", "--bare", "-b", "main"});
  git(folder, {"add", "-A"});
  // `--allow-empty` gives an empty folder a commit too; without one there would be no `main` to
  // push.
  git(folder, {"commit", "-q", "--allow-empty", "-m", "first"});
  git(folder, {"remote", "add", "origin", remote.string()});
  git(folder, {"push", "-q", "-u", "origin", "main"});
  return remote;
}

namespace {

struct RootProps {
  std::filesystem::path folder;
  ui::Signal<bool> open;
  std::shared_ptr<internal::Shared> shared;
  bool operator==(const RootProps&) const = default;
};

// What the window's root gives a project view: the settings in the context, and a
// close callback that takes the view away.
ui::Element Root(const RootProps& props) {
  auto settings = ui::use_signal([] { return settings::load_settings(); });
  ui::provide_context(settings);
  // Each call replaces the stored context, so after a reopen the test reads the newer one.
  ui::provide_context(view::WsProbe{[shared = props.shared](const ws::Ws& ws) { shared->ws = ws; }});
  if (!props.open.get()) return ui::html::p(ui::html::cls("closed"), "closed");
  // Only this callback raises the count; MountedView::close() sets the signal directly and leaves
  // `closes` unchanged.
  auto close = [open = props.open, shared = props.shared] {
    ++shared->closes;
    open.set(false);
  };
  return ui::component<view::ProjectView>(view::ProjectViewProps{props.folder, close});
}

}  // namespace

MountedView::MountedView(const project::ProjectState& state, const settings::Settings& settings)
    : folder_(temp_.path() / "project") {
  std::filesystem::create_directories(folder_);
  project::save_project_state(folder_, state);
  mount(settings);
}

MountedView::MountedView(std::filesystem::path folder, const settings::Settings& settings)
    : folder_(std::move(folder)) {
  mount(settings);
}

MountedView::~MountedView() {
  // The view goes first, while the host is still installed, and the host pointer is cleared before
  // `host_` itself is destroyed.
  harness_.reset();
  window::set_host(nullptr);
}

void MountedView::close() {
  open_.set(false);
  harness_->settle();
}

void MountedView::reopen() {
  open_.set(true);
  harness_->settle();
}

void MountedView::mount(const settings::Settings& settings) {
  // Must come before the harness is built, since Root loads the settings from disk when it first
  // renders.
  settings::save_settings(settings);
  window::set_host(&host_);
  harness_ = std::make_unique<ui::testing::Harness>(ui::component<Root>(RootProps{folder_, open_, shared_}));
}

}  // namespace workspace::testing
