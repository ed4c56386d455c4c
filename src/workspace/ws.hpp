#pragma once
// The workspace context: everything a screen, a card or a job knows about the open
// project. The project view builds one `Ws` when a project opens and provides it to
// every component below it; a `Ws` is a small record of signal handles, copied freely.
//
//   ui::Element VersionCard() {
//     auto ws = ui::use_context<workspace::ws::Ws>();       // every screen starts here
//     const auto& state = ws.state.get();                   // read in the render: redraws on change
//     auto bump = [ws] {                                    // handlers read with peek(), and change
//       ws.update([](project::ProjectState& s) {            // the project only through `update`,
//         s.version = workspace::checks::bump_version(s.version, 2);   // which saves at once
//       });
//     };
//     auto build = [ws] {                                   // a job: check, show, spawn
//       ws.build_phase.set({workspace::BuildPhase::Running, "build_apk.sh"});
//       ws.build_log.clear();
//       ws.open_drawer(workspace::JobKind::Build);
//       ws.spawn([ws]() -> rt::Task<void> { co_await run_the_build(ws); });   // in the view's scope
//     };
//     return div(cls("card"), p(state.version), mark_of(ws.status(workspace::Step::Version)),
//                button(cls("btn"), on_click(bump), "Patch"), button(cls("btn"), on_click(build), "Build"));
//   }
//
//   rt::Task<void> run_the_build(workspace::ws::Ws ws) {     // a job body takes `Ws` by value
//     workspace::jobs::Log log = ws.build_log;              // a window log is a job log sink
//     log.push("🔨 Building…");
//     ...
//     ws.build_phase.set({workspace::BuildPhase::Done, "build_apk.sh"});
//     ws.tick.set(ws.tick.peek() + 1);                      // the checks compute again
//   }
//
// Habits of its users:
// - Read signals and checks with `get()` while rendering (the component then redraws when
//   they change) and with `peek()` in handlers and jobs.
// - Change the project state only with `update`; never `ws.state.set(...)` (nothing would
//   be saved, and another process's edit could be lost).
// - Start long work with `spawn`: the task runs in the project view's scope, so it outlives
//   the screen that started it and ends when the project is closed. A body that resumes
//   after its view closed finds the signals gone: writes and `update` then do nothing.
// - Raise `tick` by one after an action that changes what the derived checks read
//   (`creds` … `profile`); each rise recomputes all of them on the window's thread.
// - Tests mount the real view on a temporary project and act on its `Ws`
//   (workspace/ws_test_support.hpp):
//
//     workspace::testing::MountedView view(state);          // a temp project with `state`
//     view.h().click(".step-nav-next");
//     EXPECT_EQ(view.ws().step.peek(), workspace::Step::Version);
//
// Threading: everything here lives on the window's main executor; the derived checks run
// there synchronously when read after a change (their git, file and Keychain work included).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/growing.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "settings.hpp"
#include "ui/reactive.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/consistency.hpp"
#include "workspace/jobs.hpp"
#include "workspace/keys_dir.hpp"
#include "workspace/profiles.hpp"
#include "workspace/repo.hpp"
#include "workspace/services.hpp"
#include "workspace/workflow.hpp"

namespace workspace::ws {

namespace fs = std::filesystem;

// The lines of one job's log in the window, packed back to back: a log of a million lines
// costs its text and an offset per line. Lines are only ever added to a list; a new run
// starts a new list (`LogSignal::clear`). Each list has an id of its own that adding lines
// keeps, so a reader can tell new lines from a new list.
class LogLines {
 public:
  LogLines();
  LogLines(std::initializer_list<std::string_view> lines);  // NOLINT(google-explicit-constructor)
  explicit LogLines(const std::vector<std::string>& lines);
  // A copy is a new list: it gets an id of its own.
  LogLines(const LogLines& other);
  LogLines& operator=(const LogLines& other);
  LogLines(LogLines&&) noexcept = default;
  LogLines& operator=(LogLines&&) noexcept = default;

  void push_back(std::string_view line) { lines_.push_back(line); }
  // A batch of lines packed back to back: line i of `text` ends at `ends[i]`.
  void append(std::string_view text, std::span<const std::uint32_t> ends) { lines_.append(text, ends); }
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::string_view operator[](std::size_t i) const { return lines_[i]; }
  std::string_view back() const { return lines_[lines_.size() - 1]; }
  // Every line, copied.
  std::vector<std::string> lines() const;
  std::uint64_t id() const { return id_; }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;
    Iterator() = default;
    Iterator(const LogLines* log, std::size_t at) : log_(log), at_(at) {}
    std::string_view operator*() const { return (*log_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(log_, at_++); }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const LogLines* log_ = nullptr;
    std::size_t at_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Same lines (the ids do not count).
  bool operator==(const LogLines& other) const;

 private:
  std::uint64_t id_;
  growing::Lines lines_;
};

// A window log: a signal of lines that a job writes to as its `jobs::Log`.
class LogSignal : public ui::Signal<LogLines> {
 public:
  using ui::Signal<LogLines>::Signal;
  // A sink appending each line (which redraws the drawer); does nothing once the view is gone.
  operator jobs::Log() const;  // NOLINT(google-explicit-constructor): a window log is a job log
  // Starts a new, empty list (a new run of the job).
  void clear() const { set(LogLines()); }
};

// A state file the window could not read as a record (a hand edit left it broken). The
// window keeps the record it holds, and its next save writes that record over the file.
struct UnreadableState {
  std::string reason;            // where the reading stopped: "parse error at line 3, column 1: …"
  std::optional<fs::path> kept;  // the copy of the file set aside, when one could be made
  bool replaced = false;         // the window's record has been saved over the file since

  bool operator==(const UnreadableState&) const = default;
};

struct Ws {
  ui::Signal<fs::path> folder;
  ui::Signal<project::ProjectState> state;  // change it only through `update`
  // The record as this window last read it from the state file or wrote it there: a
  // save writes only what `state` changed since, over what other programs wrote meanwhile.
  ui::Signal<project::ProjectState> on_disk;
  ui::Signal<std::optional<UnreadableState>> unreadable_state;  // the state file as last read, when it was broken
  ui::Signal<settings::Settings> settings;                      // the root's settings signal itself
  ui::Signal<Step> step;               // the step chosen (the view shows App when it is hidden)
  ui::Signal<std::uint32_t> tick;      // refresh counter: +1 recomputes every check below
  ui::Signal<bool> folder_missing;     // the project folder is gone: nothing can be saved
  ui::Signal<std::string> save_error;  // why the last save of the state failed; empty once one works

  // Derived checks, computed when made and again when `tick` or their input changes;
  // readers hear of a new result only when it differs.
  ui::Memo<Creds> creds;
  ui::Memo<Artifacts> artifacts;
  ui::Memo<bool> is_dioxus;
  ui::Memo<AndroidSigning> signing;
  ui::Memo<std::vector<std::string>> tracked_secrets;
  ui::Memo<repo::RepoState> repo;
  ui::Memo<std::vector<consistency::PackageRef>> package_refs;
  ui::Memo<BackupState> backup;
  ui::Memo<std::optional<checks::ProfileInfo>> profile;

  ui::Signal<JobState> asc_test;                  // the App Store Connect key test
  ui::Signal<JobState> play_test;                 // the Google Play key test
  ui::Signal<JobState> certificate_job;           // the Apple distribution certificate
  ui::Signal<JobState> profile_job;               // the App Store profile repair
  ui::Signal<std::vector<CredCheck>> aab_checks;  // verification of the newest .aab
  ui::Signal<std::vector<CredCheck>> ipa_checks;  // verification of the newest .ipa
  ui::Signal<std::string> language;               // the store language of the Languages and Store text tabs

  ui::Signal<AppPhase> app_phase;  // the screenshot jobs
  LogSignal app_log;
  ui::Signal<BuildPhase> build_phase;
  LogSignal build_log;
  ui::Signal<std::string> build_script;    // the script of the last build started
  ui::Signal<PublishPhase> publish_phase;  // the App Store listing upload
  LogSignal publish_log;
  ui::Signal<AndroidPublishPhase> android_publish_phase;  // the Google Play listing upload
  LogSignal android_publish_log;
  ui::Signal<JobState> ipa_job;
  LogSignal ipa_log;
  ui::Signal<JobState> review_job;
  LogSignal review_log;
  ui::Signal<JobState> release_job;
  LogSignal release_log;

  ui::Signal<bool> drawer_open;
  ui::Signal<JobKind> drawer_kind;
  ui::Scope owner;    // the project view's scope: jobs run there
  Services services;  // where the publishing jobs send their requests

  // A copy of the project folder.
  fs::path dir() const { return folder.peek(); }

  // Applies `change` to the project state and saves it at once: the fields the window
  // changed since it last read or wrote the file go onto the file as it is now, under the
  // project's lock, and `state` then holds the record saved, other programs' edits
  // included. When another process rewrote the state file since this window last read or
  // wrote it, the file is read first (and `tick` raised); a file that is gone or cannot
  // be read leaves the record in memory as it is, and the save writes that record. A
  // failed save keeps the change in memory and shows its message in `save_error`; the
  // next save writes it. Does nothing once the view is gone.
  void update(const std::function<void(project::ProjectState&)>& change) const;

  // Runs a job body in the project view's scope: it survives step changes and is
  // dropped when the project closes. Takes a coroutine lambda (kept alive while it
  // runs) or a task.
  template <class F>
  requires std::is_invocable_r_v<rt::Task<void>, F&> rt::TaskHandle spawn(F body) const {
    return owner.spawn(std::move(body));
  }
  rt::TaskHandle spawn(rt::Task<void> body) const { return owner.spawn(std::move(body)); }

  // What the drawer shows for a job (subscribes to its phase or state).
  JobState job_state(JobKind kind) const;
  // A job's log.
  LogSignal log(JobKind kind) const;
  // Opens the drawer on a job, as the starters of the drawer's jobs do.
  void open_drawer(JobKind kind) const;

  // The completion mark of a step (subscribes to what it reads).
  StepMark status(Step step) const;
};

// Builds the workspace of the project in `folder` under the current owner (a
// component's first render, or a `ui::RootScope`): reads the state file, fills its
// empty identity and release fields from the project's own files (saving when that
// changed something), and makes every signal and derived check with its start value.
Ws make_ws(const fs::path& folder, ui::Signal<settings::Settings> settings);

// Every 2 s, takes in the state file when another process rewrote it (keeping edits the
// window could not save yet) and then raises `tick`, or notes in `unreadable_state` that
// it could not be read; notes whether the project folder is still there, and once it is,
// saves the state again when its last save failed. Runs until its scope goes.
rt::Task<void> poll_state_file(Ws ws);

// The first visible step that is not done; App when every one is.
Step first_unfinished_step(const Ws& ws);

}  // namespace workspace::ws
