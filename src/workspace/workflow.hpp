#pragma once
// The words of the workspace: the eight workflow steps with their sidebar groups,
// the completion marks, the seven jobs of the drawer, and the states a job shows.
// Kept apart from the workspace context (ws.hpp) so that plain modules such as the
// tool doctor can name a step without the UI framework.
//
//   for (workspace::Step s : workspace::visible_steps(mobile)) show(step_label(s), step_group(s));
//   ws.ipa_job.set({workspace::JobState::Running, "Uploading…"});
//   if (ws.build_phase.get().kind == workspace::BuildPhase::Failed) show(ws.build_phase.get().text);
//
// Plain values; safe on any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workspace {

// The workflow steps, in sidebar order.
enum class Step : std::uint8_t { App, Accounts, Version, Build, Languages, Screenshots, Metadata, Submit };

inline constexpr std::array<Step, 8> kSteps = {Step::App,       Step::Accounts,    Step::Version,  Step::Build,
                                               Step::Languages, Step::Screenshots, Step::Metadata, Step::Submit};

// "App", "Accounts", "Version", "Build", "Languages", "Screenshots", "Store text", "Submit".
std::string_view step_label(Step step);
// "Setup", "Build", "Store listing" or "Release".
std::string_view step_group(Step step);

// The steps a project shows: all eight for a mobile project; App, Languages and
// Screenshots for a desktop one.
std::vector<Step> visible_steps(bool mobile);

// How far a step is.
enum class StepMark : std::uint8_t { Pending, Running, NeedsAttention, Done };

// The jobs of the drawer, in its order.
enum class JobKind : std::uint8_t {
  Screenshots,
  Build,
  AppStoreListing,
  IpaUpload,
  AppReview,
  PlayListing,
  PlayRelease
};

inline constexpr std::array<JobKind, 7> kJobKinds = {JobKind::Screenshots, JobKind::Build,     JobKind::AppStoreListing,
                                                     JobKind::IpaUpload,   JobKind::AppReview, JobKind::PlayListing,
                                                     JobKind::PlayRelease};

// "Screenshots", "Build", "App Store listing", "IPA upload", "App Review", "Play listing", "Play release".
std::string_view job_label(JobKind kind);

// What a job shows: idle, or running, done or failed with a text (a progress line,
// a result line, or the error message).
struct JobState {
  enum Kind : std::uint8_t { Idle, Running, Done, Failed };
  Kind kind = Idle;
  std::string text;

  JobState(Kind k = Idle, std::string t = {}) : kind(k), text(std::move(t)) {}  // NOLINT: `set(JobState::Idle)`
  bool operator==(const JobState&) const = default;
};

// The build job: the script's name while it runs and after it succeeded, the error after a failure.
struct BuildPhase {
  enum Kind : std::uint8_t { Idle, Running, Done, Failed };
  Kind kind = Idle;
  std::string text;

  BuildPhase(Kind k = Idle, std::string t = {}) : kind(k), text(std::move(t)) {}  // NOLINT
  bool operator==(const BuildPhase&) const = default;
};

// The screenshot jobs. `GeneratingAi`: the AI job waits for the text-to-image service;
// `Generating`: the manual job runs; `Compositing`: the AI job places the screenshot
// into its frame. `message` is the error of `Failed`.
struct AppPhase {
  enum Kind : std::uint8_t { Idle, GeneratingAi, Generating, Compositing, Generated, Failed };
  Kind kind = Idle;
  std::string message;

  AppPhase(Kind k = Idle, std::string m = {}) : kind(k), message(std::move(m)) {}  // NOLINT
  bool running() const { return kind == GeneratingAi || kind == Generating || kind == Compositing; }
  bool operator==(const AppPhase&) const = default;
};

// A store listing upload; `message` is the error of `Failed`.
struct PublishPhase {
  enum Kind : std::uint8_t { Idle, Uploading, Uploaded, Failed };
  Kind kind = Idle;
  std::string message;

  PublishPhase(Kind k = Idle, std::string m = {}) : kind(k), message(std::move(m)) {}  // NOLINT
  bool operator==(const PublishPhase&) const = default;
};

// The Google Play listing upload has the same phases as the App Store one.
using AndroidPublishPhase = PublishPhase;

// The display state of each phase, as the drawer and the step marks show it.
JobState job_state_of(const AppPhase& phase);
JobState job_state_of(const BuildPhase& phase);
JobState job_state_of(const PublishPhase& phase);

}  // namespace workspace
