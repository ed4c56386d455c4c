#pragma once
// The App Review job: waits until App Store Connect has processed the build to
// submit, answers export compliance when the project declares exempt encryption,
// attaches the build to the version and submits it for App Review.
//
//   workspace::jobs::publish::submit_for_review(ws);   // the Submit step's "Submit for review"
//
// Reports through `Ws::review_job` and `Ws::review_log`; records "Submitted for review".

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// Waits until App Store Connect has processed the build to submit, answers export
// compliance when the project declares exempt encryption, attaches the build to the
// version and submits it for App Review (`Ws::review_job`, `Ws::review_log`).
void submit_for_review(const ws::Ws& ws);

}  // namespace workspace::jobs::publish
