/*
 * Turns the workflow's enum values into display text, and the separate phase types of the jobs
 * into the one JobState shape. The label functions return views of string literals, so a result
 * stays valid for the whole run. Each switch names all enumerators and has no default, which lets
 * a compiler warn when a new one is added; the return after it only serves a value outside the
 * enum.
 */
#include "workspace/workflow.hpp"

#include <fmt/format.h>

namespace workspace {

std::string_view step_label(Step step) {
  switch (step) {
    case Step::App:
      return "App";
    case Step::Accounts:
      return "Accounts";
    case Step::Version:
      return "Version";
    case Step::Build:
      return "Build";
    case Step::Languages:
      return "Languages";
    case Step::Screenshots:
      return "Screenshots";
    case Step::Metadata:
      return "Store text";
    case Step::Submit:
      return "Submit";
  }
  return "";
}

std::string_view step_group(Step step) {
  switch (step) {
    case Step::App:
    case Step::Accounts:
      return "Setup";
    case Step::Version:
    case Step::Build:
      return "Build";
    case Step::Languages:
    case Step::Screenshots:
    case Step::Metadata:
      return "Store listing";
    case Step::Submit:
      return "Release";
  }
  return "";
}

std::vector<Step> visible_steps(bool mobile) {
  if (mobile) return {kSteps.begin(), kSteps.end()};
  // Written in the order of kSteps, because callers walk the result as the sidebar order.
  return {Step::App, Step::Languages, Step::Screenshots};
}

std::string_view job_label(JobKind kind) {
  switch (kind) {
    case JobKind::Screenshots:
      return "Screenshots";
    case JobKind::Build:
      return "Build";
    case JobKind::AppStoreListing:
      return "App Store listing";
    case JobKind::IpaUpload:
      return "IPA upload";
    case JobKind::AppReview:
      return "App Review";
    case JobKind::PlayListing:
      return "Play listing";
    case JobKind::PlayRelease:
      return "Play release";
  }
  return "";
}

JobState job_state_of(const AppPhase& phase) {
  switch (phase.kind) {
    case AppPhase::Idle:
      return {};
    // The three working kinds share one text, so going from GeneratingAi to Compositing yields an
    // equal JobState.
    case AppPhase::GeneratingAi:
    case AppPhase::Generating:
    case AppPhase::Compositing:
      return {JobState::Running, "Generating\u2026"};
    case AppPhase::Generated:
      return {JobState::Done, "Generated"};
    case AppPhase::Failed:
      return {JobState::Failed, phase.message};
  }
  return {};
}

JobState job_state_of(const BuildPhase& phase) {
  switch (phase.kind) {
    case BuildPhase::Idle:
      return {};
    case BuildPhase::Running:
      // The text is a script name while running or done, so "build.sh" gives "Running build.sh…"
      // and later "build.sh finished". After a failure it is the error and passes through
      // unchanged.
      return {JobState::Running, fmt::format("Running {}\u2026", phase.text)};
    case BuildPhase::Done:
      return {JobState::Done, fmt::format("{} finished", phase.text)};
    case BuildPhase::Failed:
      return {JobState::Failed, phase.text};
  }
  return {};
}

JobState job_state_of(const PublishPhase& phase) {
  switch (phase.kind) {
    case PublishPhase::Idle:
      return {};
    case PublishPhase::Uploading:
      return {JobState::Running, "Uploading\u2026"};
    case PublishPhase::Uploaded:  // with what the user still has to know, when there is something
      return {JobState::Done, phase.message.empty() ? "Uploaded" : phase.message};
    case PublishPhase::Failed:
      return {JobState::Failed, phase.message};
  }
  return {};
}

}  // namespace workspace
