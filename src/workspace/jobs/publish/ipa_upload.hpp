#pragma once
// The IPA upload job: sends the newest built IPA to App Store Connect with
// `xcrun altool`, the project's API key staged in a private folder of its own for
// just as long as the uploader runs, and records "Uploaded build".
//
//   workspace::jobs::publish::upload_ipa(ws);   // the Submit step's "Upload IPA"
//
// Reports through `Ws::ipa_job` and `Ws::ipa_log`.

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// Uploads the newest IPA with `xcrun altool` and the project's API key staged in a
// private folder of its own (`Ws::ipa_job`, `Ws::ipa_log`); records "Uploaded build".
void upload_ipa(const ws::Ws& ws);

}  // namespace workspace::jobs::publish
