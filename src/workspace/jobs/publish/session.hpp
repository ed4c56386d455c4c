#pragma once
// What the publishing jobs share: a job's way into each store — the store's API
// with the job's log taking the notes of its requests (retries, refused answers),
// and for App Store Connect a token that renews itself for as long as the job
// runs — and a few readers of the project's store texts and files.
//
//   auto api = co_await session::asc(folder, ws.services, log);      // or asc_auth's error
//   if (!api) co_return fail(api.error());
//   auto app = co_await app_store_connect::asc_find_app(*api, bundle_id);
//
// Coroutine functions take their arguments by value.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app_store_connect.hpp"
#include "base/result.hpp"
#include "google_play.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "ui/reactive.hpp"
#include "workspace/jobs.hpp"
#include "workspace/services.hpp"
#include "workspace/workflow.hpp"

namespace workspace::jobs::publish::session {

// The project's App Store Connect API for one job: a token from the project's key
// (`asc_auth`'s error when there is none), made anew every `Services::token_renewal`
// and when the service refuses it; a request that moves no byte for
// `Services::asc_stall` ends.
rt::Task<Result<app_store_connect::Api>> asc(std::filesystem::path folder, Services services, Log log);

// Google Play's API for one job, and the package it works on (`play_auth`'s): a
// token from the project's service account (`play_auth`'s error when there is
// none), asked for anew once when Google refuses it.
struct PlaySession {
  google_play::Api api;
  std::string package;
};
rt::Task<Result<PlaySession>> play(std::filesystem::path folder, std::string package, google_play::Endpoints endpoints,
                                   Log log);

// The job's log as the notes of a store's requests.
stores::Note notes(Log log);

// A log that keeps nothing, for the jobs that report only their end (the connection tests).
Log quiet();

// Sets `state` to what `job` ends with.
rt::Task<void> report(ui::Signal<JobState> state, rt::Task<JobState> job);

// A language's store text; an absent one counts as all fields empty.
project::StoreText store_text(const std::map<std::string, project::StoreText>& texts, const std::string& code);

// The path's last component as text (invalid UTF-8 replaced).
std::string file_name(const std::filesystem::path& path);

std::string trimmed(std::string_view s);

}  // namespace workspace::jobs::publish::session
