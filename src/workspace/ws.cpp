/*
 * Builds the reactive record of one open project, saves edits to its state file, and works out the
 * completion mark of each step. make_ws loads and seeds the state, then wires up memos that
 * recompute when `tick` rises or their inputs change. Edits go through Ws::update, which merges
 * with the file, and poll_state_file looks every two seconds for changes made by others. Both rely
 * on two copies: `state` is what the window shows, and `on_disk` is the last known file content,
 * the base of every merge. The marks read these signals and store nothing themselves.
 */
#include "workspace/ws.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "text/text.hpp"
#include "unreadable.hpp"
#include "warn.hpp"
#include "workspace/checks.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/paths.hpp"
#include "workspace/secrets.hpp"
#include "workspace/seeding.hpp"

namespace workspace::ws {
namespace {

using project::ProjectState;

// The counter is atomic, so logs created on different threads still get different ids. The first
// id handed out is 1.
std::uint64_t next_log_id() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}

// True for an empty text and for one of whitespace only.
bool blank(std::string_view s) { return text::trim(s).empty(); }
std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// An empty list counts as ok. A caller for which no rows means "not checked" has to test that
// separately.
bool all_ok(const std::vector<CredCheck>& rows) { return std::ranges::all_of(rows, &CredCheck::ok); }

// What the window makes of a state file it found unreadable: the file is kept beside at
// once, so the banner can name the copy and no later save replaces it unkept.
UnreadableState unreadable_file(const fs::path& dir, std::string reason) {
  const fs::path path = project::project_state_path(dir);
  // The error_code overload reports a failed lookup as false instead of throwing, and then there
  // is simply no copy to make.
  std::error_code ec;
  std::optional<fs::path> kept;
  if (fs::is_regular_file(path, ec)) {
    if (auto copy = unreadable::keep_copy(path))
      kept = std::move(*copy);
    else
      warn::print(copy.error());  // the save over it fails the same way, and says so
  }
  // `replaced` starts as false, since the unreadable file is still in place. It turns true once a
  // save has written over it.
  return {std::move(reason), std::move(kept), false};
}

// The state a project opens with: the file's, with empty identity and release fields
// filled from the project's own files (saved when that filled anything).
struct Opened {
  // The state with the seeded fields, which the window goes on to edit.
  ProjectState state;
  // The state without unsaved seeds. It must stay that way when the save fails, or the next merge
  // would see no difference to write.
  ProjectState on_disk;
  std::string save_error;  // why that save failed
  std::optional<UnreadableState> unreadable;
};

// Loads, seeds and, if needed, saves in one go. The order matters: an unreadable file is copied
// aside before the merge below can write over it.
Opened opened_state(const fs::path& folder, const settings::Settings& settings) {
  auto loaded = project::open_project_state(folder);
  // Both copies start out equal; from here on only `state` is seeded, so their difference is
  // exactly what was filled in.
  Opened opened{loaded.state, loaded.state, {}, std::nullopt};
  if (loaded.problem) opened.unreadable = unreadable_file(folder, std::move(*loaded.problem));
  const bool identity = checks::seed_identity(opened.state, folder);
  // Both seeders run before the test. Joining the calls with || would skip the release fields
  // whenever the identity seeding had filled something.
  const bool release = checks::seed_release_fields(opened.state, folder, settings);
  if (!identity && !release) return opened;
  // Passes the old content as the base and the seeded state as the change. On failure the seeded
  // values live on in memory, with the error kept for the window.
  auto saved = project::merge_project_state(folder, opened.on_disk, opened.state);
  if (!saved) {
    warn::print(saved.error());
    opened.save_error = saved.error();
    return opened;
  }
  opened.state = opened.on_disk = std::move(*saved);
  if (opened.unreadable) opened.unreadable->replaced = true;
  return opened;
}

bool folder_gone(const fs::path& folder) {
  // A path that is now a plain file, or that cannot be queried, also counts as gone.
  std::error_code ec;
  return !fs::is_directory(folder, ec);
}

// Takes in another process's rewrite of the state file, keeping what the window changed
// and could not save yet. A file that is gone (with its folder, perhaps) or is no file
// at all leaves the record in memory alone, and so does one that cannot be read, which
// the view then names: the record in memory is the one to keep, and the next save that
// works writes it.
void take_outside_edit(const Ws& ws) {
  const fs::path dir = ws.dir();
  if (!project::project_state_changed_elsewhere(dir)) return;
  std::error_code ec;
  if (!fs::is_regular_file(project::project_state_path(dir), ec)) return;
  auto loaded = project::open_project_state(dir);
  if (loaded.problem) {
    // Returns before `state` and `on_disk` are touched, so unsaved edits survive a broken file.
    ws.unreadable_state.set(unreadable_file(dir, std::move(*loaded.problem)));
    return;
  }
  if (ws.unreadable_state.peek()) ws.unreadable_state.set(std::nullopt);  // mended by hand
  // A three-way merge of the last known content, the window's record and the new content. If the
  // window changed the name and the other process the version, both changes can be kept.
  auto merged = project::merge_states(ws.on_disk.peek(), ws.state.peek(), loaded.state);
  // When there is no merged result, the file's content wins. It is copied here because the next
  // line moves loaded.state away.
  ws.state.set(merged ? std::move(*merged) : loaded.state);
  // The new base is what the file holds, not the merge result. Edits not saved yet therefore still
  // differ from it and go out with the next save.
  ws.on_disk.set(std::move(loaded.state));
  ws.tick.set(ws.tick.peek() + 1);  // wraps at 2^32, as an unsigned counter does
}

// Leaves the signal alone when the value is the same, so the regular poll does not set it every
// two seconds for nothing.
template <class T>
void set_if_changed(const ui::Signal<T>& signal, T value) {
  if (signal.peek() != value) signal.set(std::move(value));
}

// Pending while a required identity field is blank, NeedsAttention when the identity is set but
// something around it is not in order. A bundle id is required only for a platform the project
// targets.
StepMark app_mark(const Ws& ws) {
  const auto& s = ws.state.get();
  const bool ios = project::targets_ios(s.platform_type), android = project::targets_android(s.platform_type);
  if (blank(s.app_name) || blank(s.project_slug) || (ios && blank(s.ios_bundle_id)) ||
      (android && blank(s.android_bundle_id)))
    return StepMark::Pending;
  if (android && !ws.package_refs.get().empty()) return StepMark::NeedsAttention;
  const auto& repo = ws.repo.get();
  // All four conditions must hold: a repository with a remote and an upstream, and nothing left to
  // push. Three unpushed commits give NeedsAttention.
  const bool backed_up = repo.is_repo && repo.remote && repo.has_upstream && repo.unpushed == 0;
  return backed_up ? StepMark::Done : StepMark::NeedsAttention;
}

// Collects one yes or no per requirement and compares the count of yes with the total. An iOS
// project has five entries: 5 yes is Done, 0 is Pending, and 1 to 4 is NeedsAttention.
StepMark accounts_mark(const Ws& ws) {
  const auto& s = ws.state.get();
  const auto& settings = ws.settings.get();
  std::vector<bool> held;
  if (project::targets_ios(s.platform_type)) {
    held.push_back(!blank(settings.apple_identity));
    const auto& profile = ws.profile.get();
    // Without a profile the && stops before the dereference, and the entry counts as not held.
    held.push_back(profile && all_ok(checks::profile_checks(*profile, s.ios_bundle_id, settings.apple_identity)));
    // Only a failed connection test counts against the account. One that was never run is Idle and
    // does not hold the mark back.
    held.push_back(all_ok(ws.creds.get().app_store) && ws.asc_test.get().kind != JobState::Failed);
  }
  if (project::targets_android(s.platform_type)) {
    held.push_back(all_ok(ws.creds.get().google_play) && ws.play_test.get().kind != JobState::Failed);
    held.push_back(all_ok(ws.signing.get().checks()));
  }
  held.push_back(ws.tracked_secrets.get().empty());
  held.push_back(ws.backup.get().kind == BackupState::Fresh);
  const auto count = std::ranges::count(held, true);
  if (count == static_cast<std::ptrdiff_t>(held.size())) return StepMark::Done;
  return count == 0 ? StepMark::Pending : StepMark::NeedsAttention;
}

// Gives Done or NeedsAttention, never Pending. A build number or version code of 0 counts as not
// set.
StepMark version_mark(const Ws& ws) {
  const auto& s = ws.state.get();
  const bool done =
      checks::valid_version(text::trim(s.version)) && s.ios_build_number != 0 && s.android_version_code != 0;
  return done ? StepMark::Done : StepMark::NeedsAttention;
}

// The phase is looked at before the artifacts, so a package left from an earlier build cannot hide
// a running or failed one.
StepMark build_mark(const Ws& ws) {
  const auto& phase = ws.build_phase.get();
  if (phase.kind == BuildPhase::Running) return StepMark::Running;
  if (phase.kind == BuildPhase::Failed) return StepMark::NeedsAttention;
  const auto platform = ws.state.get().platform_type;
  if (platform == project::PlatformType::Desktop) return StepMark::Done;
  const auto& found = ws.artifacts.get();
  const bool ios = project::targets_ios(platform), android = project::targets_android(platform);
  // A platform the project does not target passes without a package.
  const bool ios_ok = !ios || found.ipa;
  const bool android_ok = !android || found.aab;
  // Pending means neither package was found. A project for both platforms with an ipa but no aab
  // gets NeedsAttention.
  if (!ios_ok || !android_ok) return !found.ipa && !found.aab ? StepMark::Pending : StepMark::NeedsAttention;
  // A package the verification finds fault with is not a finished build: the Build
  // screen lists its problems, and the mark says so too.
  const bool verified = (!ios || all_ok(ws.ipa_checks.get())) && (!android || all_ok(ws.aab_checks.get()));
  // The check lists start out empty, and an empty list passes, so a package that was found counts
  // as Done until a check reports a fault.
  return verified ? StepMark::Done : StepMark::NeedsAttention;
}

StepMark languages_mark(const Ws& ws) {
  const auto& s = ws.state.get();
  const auto with_sources = std::ranges::count_if(s.locales, [&](const auto& l) { return !s.sources_for(l).empty(); });
  // Also catches an empty locale list, which would otherwise compare 0 with 0 below and come out
  // as Done. With three locales, two with sources give NeedsAttention and three give Done.
  if (with_sources == 0) return StepMark::Pending;
  return with_sources == static_cast<std::ptrdiff_t>(s.locales.size()) ? StepMark::Done : StepMark::NeedsAttention;
}

StepMark screenshots_mark(const Ws& ws) {
  const auto& phase = ws.app_phase.get();
  if (phase.running()) return StepMark::Running;
  if (phase.kind == AppPhase::Failed) return StepMark::NeedsAttention;
  // One existing output is enough. The disk is asked at the time of the call, so a recorded path
  // whose file was deleted does not count.
  const bool any = std::ranges::any_of(ws.state.get().output_paths, [](const auto& entry) {
    std::error_code ec;
    return fs::is_regular_file(entry.second, ec);
  });
  return any ? StepMark::Done : StepMark::Pending;
}

StepMark metadata_mark(const Ws& ws) {
  const auto& s = ws.state.get();
  const bool android = project::targets_android(s.platform_type);
  // Returns null for a locale without an entry; both lambdas below test for that first. The
  // pointer refers into the state held by the signal and is used only within this call.
  auto entry = [&](const std::string& locale) -> const project::StoreText* {
    auto it = s.store_texts.find(locale);
    return it == s.store_texts.end() ? nullptr : &it->second;
  };
  auto complete = [&](const std::string& locale) {
    const auto* t = entry(locale);
    return t && !blank(t->description) && (!android || !blank(t->short_description));
  };
  // Uses empty() and not blank(), so a field holding only spaces counts as started although it can
  // never make a locale complete.
  auto started = [&](const std::string& locale) {
    const auto* t = entry(locale);
    return t && !(t->description.empty() && t->keywords.empty() && t->promo_text.empty() && t->whats_new.empty() &&
                  t->short_description.empty());
  };
  if (std::ranges::all_of(s.locales, complete)) return StepMark::Done;
  // A finished en-US next to a de-DE without text gives NeedsAttention; no text in either gives
  // Pending.
  return std::ranges::any_of(s.locales, started) ? StepMark::NeedsAttention : StepMark::Pending;
}

// Looks at the live jobs first and then at the release records, because job states start out Idle
// when a project is opened while the records are part of the saved state.
StepMark submit_mark(const Ws& ws) {
  const auto& s = ws.state.get();
  const bool ios = project::targets_ios(s.platform_type), android = project::targets_android(s.platform_type);
  std::vector<JobState> jobs;
  if (ios)
    for (auto k : {JobKind::AppStoreListing, JobKind::IpaUpload, JobKind::AppReview}) jobs.push_back(ws.job_state(k));
  if (android)
    for (auto k : {JobKind::PlayListing, JobKind::PlayRelease}) jobs.push_back(ws.job_state(k));
  auto is = [&](JobState::Kind kind) {
    return std::ranges::any_of(jobs, [&](const auto& j) { return j.kind == kind; });
  };
  // Running wins over Failed, so a retry shows as running even if another job has failed.
  if (is(JobState::Running)) return StepMark::Running;
  if (is(JobState::Failed)) return StepMark::NeedsAttention;
  const std::string version = trimmed(s.version);
  // The action is matched as a prefix, so whatever follows "Released to" does not matter. The
  // version must be equal: after a change from 1.2.0 to 1.3.0 the old record no longer counts and
  // the step is Pending again.
  auto released = [&](std::string_view platform, std::string_view action) {
    return std::ranges::any_of(s.releases, [&](const project::ReleaseRecord& r) {
      return r.platform == platform && r.version == version && r.action.starts_with(action);
    });
  };
  // Each targeted platform needs its own record, so a project for both is not Done after only one
  // release.
  if (ios && !released("ios", "Submitted for review")) return StepMark::Pending;
  if (android && !released("android", "Released to")) return StepMark::Pending;
  return StepMark::Done;
}

}  // namespace

LogLines::LogLines() : id_(next_log_id()) {}
LogLines::LogLines(std::initializer_list<std::string_view> lines) : id_(next_log_id()) {
  for (auto line : lines) push_back(line);
}
LogLines::LogLines(const std::vector<std::string>& lines) : id_(next_log_id()) {
  for (const auto& line : lines) push_back(line);
}
// A copy gets an id of its own, so the id stands for one log object and not for its content.
LogLines::LogLines(const LogLines& other) : id_(next_log_id()) {
  for (auto line : other) push_back(line);
}
LogLines& LogLines::operator=(const LogLines& other) {
  // Builds a fresh copy and moves it in. Assigning a log to itself changes nothing.
  if (this != &other) *this = LogLines(other);
  return *this;
}

// Copies each line into a string of its own, so the result does not depend on the log staying
// alive.
std::vector<std::string> LogLines::lines() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (auto line : *this) out.emplace_back(line);
  return out;
}

// Compares the lines only. Two logs with different ids are equal when their text is.
bool LogLines::operator==(const LogLines& other) const { return std::ranges::equal(*this, other); }

// The callback captures its own copy of the signal handle, so it does not refer back to this
// LogSignal object, which may be a temporary returned by Ws::log.
LogSignal::operator jobs::Log() const {
  // A whole batch in one update: the drawer then redraws once for it.
  return jobs::Log::Batches([lines = static_cast<const ui::Signal<LogLines>&>(*this)](
                                std::string_view text, std::span<const std::uint32_t> ends) {
    lines.update([&](LogLines& l) { l.append(text, ends); });
  });
}

// Applies an edit and tries to save it at once. The edit is kept in memory even when saving fails,
// and `save_error` then tells the window and the poll that a save is still due.
void Ws::update(const std::function<void(project::ProjectState&)>& change) const {
  if (!state.alive()) return;  // the project was closed
  // Must come before the state is read below, so that `change` works on a record that includes
  // edits made by others.
  take_outside_edit(*this);
  const fs::path dir = folder.peek();
  // The edit is made on a copy, so readers of the signal see one finished change and no half-done
  // state.
  ProjectState mine = state.peek();
  change(mine);
  auto saved = project::merge_project_state(dir, on_disk.peek(), mine);
  if (saved) {
    // Copied first and moved on the next line; the other way round `on_disk` would receive a
    // moved-from state.
    on_disk.set(*saved);
    state.set(std::move(*saved));
    // The save has just written over the unreadable file, whose copy was taken when it was found.
    // The notice stays but now says that the file is replaced.
    if (auto broken = unreadable_state.peek(); broken && !broken->replaced) {
      broken->replaced = true;
      unreadable_state.set(std::move(broken));
    }
  } else {
    // `on_disk` is left as it was, so the difference to `state` remains and a later merge writes
    // this edit too.
    state.set(std::move(mine));
  }
  const std::string error = saved ? std::string() : saved.error();
  // Printed only when the message is new, because the poll retries every two seconds and would
  // repeat it each time.
  if (!error.empty() && error != save_error.peek()) warn::print(error);  // the window shows it again
  set_if_changed(save_error, error);
  set_if_changed(folder_missing, folder_gone(dir));
}

// Brings two kinds of source together: four jobs keep a phase that is converted here, while the
// other three store a JobState directly.
JobState Ws::job_state(JobKind kind) const {
  switch (kind) {
    case JobKind::Screenshots:
      return job_state_of(app_phase.get());
    case JobKind::Build:
      return job_state_of(build_phase.get());
    case JobKind::AppStoreListing:
      return job_state_of(publish_phase.get());
    case JobKind::IpaUpload:
      return ipa_job.get();
    case JobKind::AppReview:
      return review_job.get();
    case JobKind::PlayListing:
      return job_state_of(android_publish_phase.get());
    case JobKind::PlayRelease:
      return release_job.get();
  }
  return {};
}

LogSignal Ws::log(JobKind kind) const {
  switch (kind) {
    case JobKind::Screenshots:
      return app_log;
    case JobKind::Build:
      return build_log;
    case JobKind::AppStoreListing:
      return publish_log;
    case JobKind::IpaUpload:
      return ipa_log;
    case JobKind::AppReview:
      return review_log;
    case JobKind::PlayListing:
      return android_publish_log;
    case JobKind::PlayRelease:
      return release_log;
  }
  return app_log;
}

void Ws::open_drawer(JobKind kind) const {
  // The kind is set before the drawer opens, so it does not open on the job shown last.
  drawer_kind.set(kind);
  drawer_open.set(true);
}

// Computes the mark anew at each call. The helpers read with get(), so a caller that tracks its
// reads follows the signals behind the mark.
StepMark Ws::status(Step step) const {
  switch (step) {
    case Step::App:
      return app_mark(*this);
    case Step::Accounts:
      return accounts_mark(*this);
    case Step::Version:
      return version_mark(*this);
    case Step::Build:
      return build_mark(*this);
    case Step::Languages:
      return languages_mark(*this);
    case Step::Screenshots:
      return screenshots_mark(*this);
    case Step::Metadata:
      return metadata_mark(*this);
    case Step::Submit:
      return submit_mark(*this);
  }
  return StepMark::Pending;
}

// The order is fixed by the dependencies: the state is loaded and seeded first, the memos are
// built over its signal, and a running build is attached once the whole record exists.
Ws make_ws(const fs::path& dir, ui::Signal<settings::Settings> settings) {
  ui::Signal<fs::path> folder(dir);
  auto opened = opened_state(dir, settings.peek());
  ui::Signal<ProjectState> state(std::move(opened.state));
  ui::Signal<std::uint32_t> tick(0);

  // Each check reads `tick`, so one rise recomputes them all. The artifact scan, the
  // signing resolution and the package scan read the state through a narrow key, so
  // an unrelated edit of the project does not run them again.
  ui::Memo creds([tick, folder] {
    tick.get();
    return artifacts::read_creds(folder.get());
  });
  // The narrow key for the scan below: editing a store text gives the same pair of paths, so the
  // folder is not searched again.
  ui::Memo artifact_paths([state] {
    const auto& s = state.get();
    return std::pair{trimmed(s.ios_artifact_path), trimmed(s.android_artifact_path)};
  });
  ui::Memo found([tick, artifact_paths, folder] {
    tick.get();
    const auto& [ios, android] = artifact_paths.get();
    return artifacts::scan_artifacts(folder.get(), ios, android);
  });
  ui::Memo is_dioxus([tick, folder] {
    tick.get();
    return is_dioxus_project(folder.get());
  });
  ui::Memo keystore_alias([settings, state] {
    return std::pair{settings.get().android_keystore_path, key_alias(state.get())};
  });
  ui::Memo signing([tick, keystore_alias, folder] {
    tick.get();
    const auto& [keystore, alias] = keystore_alias.get();
    return artifacts::resolve_android_signing(folder.get(), keystore, alias);
  });
  ui::Memo package([state] { return trimmed(state.get().android_bundle_id); });
  ui::Memo package_refs([tick, package, folder] {
    tick.get();
    const auto& name = package.get();
    // Without an Android id there is nothing to compare with, so the list is empty and the scan is
    // skipped.
    return name.empty() ? std::vector<consistency::PackageRef>{} : consistency::package_mismatches(folder.get(), name);
  });
  ui::Memo repo([tick, folder] {
    tick.get();
    return repo::repo_state(folder.get());
  });
  ui::Memo tracked_secrets([tick, folder] {
    tick.get();
    return signing::tracked_secrets(folder.get());
  });
  ui::Memo backup([tick, settings] {
    tick.get();
    return backup_state(settings.get());
  });
  ui::Memo profile([tick, state]() -> std::optional<checks::ProfileInfo> {
    tick.get();
    auto path = trimmed(state.get().provisioning_profile);
    // No path set gives no value, which the accounts mark counts as a missing profile.
    if (path.empty()) return std::nullopt;
    return checks::read_profile(path);
  });

  const auto& locales = state.peek().locales;
  // Starts with the project's first locale; en-US only stands in when the list is empty, where
  // front() would be undefined.
  ui::Signal<std::string> language(locales.empty() ? std::string("en-US") : locales.front());
  ui::Signal<Step> step(Step::App);

  // Designated initializers must follow the order in which the fields are declared, so a new field
  // has to be added at the matching place.
  Ws w = Ws{.folder = folder,
            .state = state,
            .on_disk = ui::Signal<ProjectState>(std::move(opened.on_disk)),
            .unreadable_state = ui::Signal<std::optional<UnreadableState>>(std::move(opened.unreadable)),
            .settings = settings,
            .step = step,
            .tick = tick,
            .folder_missing = ui::Signal<bool>(folder_gone(dir)),
            .save_error = ui::Signal<std::string>(std::move(opened.save_error)),
            .creds = creds,
            .artifacts = found,
            .is_dioxus = is_dioxus,
            .signing = signing,
            .tracked_secrets = tracked_secrets,
            .repo = repo,
            .package_refs = package_refs,
            .backup = backup,
            .profile = profile,
            .asc_test = ui::Signal<JobState>(),
            .play_test = ui::Signal<JobState>(),
            .certificate_job = ui::Signal<JobState>(),
            .profile_job = ui::Signal<JobState>(),
            .aab_checks = ui::Signal<std::vector<CredCheck>>(),
            .ipa_checks = ui::Signal<std::vector<CredCheck>>(),
            .language = language,
            .app_phase = ui::Signal<AppPhase>(),
            .app_log = LogSignal(),
            .build_phase = ui::Signal<BuildPhase>(),
            .build_log = LogSignal(),
            .build_script = ui::Signal<std::string>(),
            .publish_phase = ui::Signal<PublishPhase>(),
            .publish_log = LogSignal(),
            .android_publish_phase = ui::Signal<AndroidPublishPhase>(),
            .android_publish_log = LogSignal(),
            .ipa_job = ui::Signal<JobState>(),
            .ipa_log = LogSignal(),
            .review_job = ui::Signal<JobState>(),
            .review_log = LogSignal(),
            .release_job = ui::Signal<JobState>(),
            .release_log = LogSignal(),
            .drawer_open = ui::Signal<bool>(false),
            .drawer_kind = ui::Signal<JobKind>(JobKind::Screenshots),
            .owner = ui::current_scope(),
            .services = services_for_new_workspaces()};
  jobs::build::attach_build(w);  // the build signals: a build of this project still running shows here
  return w;
}

// Runs without an exit of its own. The record is taken by value so that the coroutine keeps its
// own handles across each wait.
rt::Task<void> poll_state_file(Ws ws) {
  for (;;) {
    co_await rt::sleep(std::chrono::seconds(2));
    take_outside_edit(ws);
    const bool gone = folder_gone(ws.dir());
    set_if_changed(ws.folder_missing, gone);
    // An empty edit is enough to retry: update() merges the difference between `state` and
    // `on_disk` that the failed save left behind. While the folder is gone there is no place to
    // write, so the retry waits.
    if (!gone && !ws.save_error.peek().empty()) ws.update([](ProjectState&) {});  // saves what could not be saved
  }
}

// Walks the visible steps in sidebar order and returns the first whose mark is not Done, or App
// when all are. The untracked scope keeps the many reads inside status() from subscribing the
// caller to them.
Step first_unfinished_step(const Ws& ws) {
  return ui::untrack([&] {
    const bool mobile = ws.state.peek().platform_type != project::PlatformType::Desktop;
    for (Step step : visible_steps(mobile))
      if (ws.status(step) != StepMark::Done) return step;
    return Step::App;
  });
}

}  // namespace workspace::ws
