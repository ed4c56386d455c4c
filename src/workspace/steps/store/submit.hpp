#pragma once
// The Submit step: for each store the project targets, its readiness rows and its
// numbered release stages, each stage a button that starts one publishing job
// (jobs/publish.hpp) beside that job's status line; then the store status card and
// the history of what this program uploaded and released.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`); its
// only edits are the export-compliance answer and the Play track and status.
//
//   ui::component<workspace::steps::store::SubmitStep>()
//   job_button("Upload IPA", "Uploading IPA…", "btn stage-btn", ws.job_state(JobKind::IpaUpload),
//              !ws.artifacts.get().ipa, [ws] { jobs::publish::upload_ipa(ws); });
//
// Main thread only.
#include <functional>
#include <string_view>

#include "ui/element.hpp"
#include "workspace/workflow.hpp"

namespace workspace::steps::store {

ui::Element SubmitStep();

// A stage's button: the upload icon and `label`, or while its job runs a spinner and
// " {running}"; disabled while the job runs or when `blocked`.
ui::Element job_button(std::string_view label, std::string_view running, std::string_view classes, const JobState& job,
                       bool blocked, std::function<void()> action);

}  // namespace workspace::steps::store
