#pragma once
// The Play release job: the newest AAB onto the project's track, in one edit —
// its versionCode checked against every track, the bundle uploaded from disk, the
// release set with the project's What's New as notes, the edit committed (to wait
// in the Play Console when the app's changes go for review only from there).
//
//   workspace::jobs::publish::release_aab(ws);   // the Submit step's "Release AAB"
//
// Reports through `Ws::release_job` and `Ws::release_log`; records
// "Released to {track} ({status})".
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "google_play.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/jobs.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// The release notes of a Play release: (Play language, text) for each store
// language in order whose `whats_new`, trimmed, is not empty; at most 500
// characters each.
std::vector<std::pair<std::string, std::string>> release_notes(const project::ProjectState& state);

// What one Play release works with, fixed when it starts.
struct ReleaseInputs {
  std::filesystem::path folder;
  std::string package;  // the project's Android package (ANDROID_PACKAGE_NAME wins)
  Artifact aab;
  std::string track;   // "internal", "alpha", "beta", "production"
  std::string status;  // "draft", "completed"
  std::string version;
  std::vector<std::pair<std::string, std::string>> notes;
  google_play::Endpoints play{};
};

// How a release went: the versionCode Play gave the bundle, and whether the
// release waits in the Play Console to be sent for review.
struct Released {
  std::uint32_t version_code = 0;
  bool waits_in_console = false;
};

// The Play release itself: checks the bundle's own versionCode (read from the
// bundle) against every track, uploads the bundle from disk, puts it on the track
// and commits. Every failure after the edit opened discards it.
rt::Task<Result<Released>> release_bundle(ReleaseInputs inputs, Log log);

// Releases the newest AAB to the project's track (`Ws::release_job`,
// `Ws::release_log`); records "Released to {track} ({status})".
void release_aab(const ws::Ws& ws);

}  // namespace workspace::jobs::publish
