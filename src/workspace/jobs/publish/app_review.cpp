/*
 * Carries a build through App Review in nested coroutines: the starter copies the project's
 * settings into plain inputs, the job turns the body's outcome into a final state and a release
 * record, and the body makes the store calls in order. The first failing call ends the body, and
 * its error becomes the job's text. Steps already taken at the store are not undone.
 */
#include "workspace/jobs/publish/app_review.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "app_store_connect.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace {

using app_store_connect::Api;

// Copied from the project state when the job starts, so edits made during a long poll don't change
// what gets submitted.
struct ReviewInputs {
  std::filesystem::path folder;
  std::string bundle_id;
  std::string version;
  std::uint32_t build = 0;
  bool exempt = false;
};

// Checks the build until App Store Connect has processed it. The job's token
// renews itself, so a poll may outlive any one token.
rt::Task<Result<stores::Build>> await_build(Api api, ReviewInputs in, std::string app_id, Services services, Log log) {
  // Only a build that is missing or still processing is asked for again; a failed request ends the
  // poll at once.
  for (int check = 1; check <= services.review_checks; ++check) {
    auto found = co_await stores::asc_find_build(api, app_id, in.build, in.version);
    if (!found) co_return fail(found.error());
    const std::string state = *found ? (*found)->processing_state : "";
    if (!*found) {
      log.push(fmt::format("   ⏳ Not received yet… (checked {} time(s))", check));
    } else if (state == "VALID") {
      co_return **found;
    } else if (state == "FAILED" || state == "INVALID") {
      co_return fail(
          fmt::format("App Store Connect marked build {} as {} — check the email Apple sent.", in.build, state));
    } else {
      // Any other state counts as still processing, even one not known here.
      log.push(fmt::format("   ⏳ Processing… (checked {} time(s))", check));
    }
    co_await rt::sleep(services.review_wait);
  }
  co_return fail("Build still not processed after 30 minutes — try again later.");
}

rt::Task<Result<std::string>> review_body(ReviewInputs in, Services services, Log log) {
  log.push("🔑 Authenticating with App Store Connect…");
  auto api = co_await session::asc(in.folder, services, log);
  if (!api) co_return fail(api.error());
  auto app = co_await app_store_connect::asc_find_app(*api, in.bundle_id);
  if (!app) co_return fail(app.error());

  log.push(fmt::format("🔍 Looking for build {} ({})…", in.version, in.build));
  auto build = co_await await_build(*api, in, *app, services, log);
  if (!build) co_return fail(build.error());
  log.push(fmt::format("✅ Build ready ({})", build->id));

  // Settled before the version is looked up, so a build without an answer stops the job with
  // nothing attached.
  if (!build->uses_non_exempt_encryption) {
    if (!in.exempt)
      co_return fail(
          "Export compliance isn't answered for this build. Tick \"only exempt encryption\" if that's true, or answer "
          "it in App Store Connect.");
    log.push("🔐 Declaring exempt encryption…");
    if (auto declared = co_await stores::asc_set_exempt_encryption(*api, build->id); !declared)
      co_return fail(declared.error());
  }

  log.push(fmt::format("🔗 Attaching build to version {}…", in.version));
  // The version found may carry another string: with 2.0 in progress, build 1.1 is attached to
  // 2.0.
  auto version = co_await app_store_connect::asc_find_or_create_version(*api, *app, in.version);
  if (!version) co_return fail(version.error());
  if (auto attached = co_await stores::asc_attach_build(*api, *version, build->id); !attached)
    co_return fail(attached.error());

  log.push("📨 Submitting for review…");
  co_return co_await stores::asc_submit_for_review(*api, *app, *version);
}

// Takes `ws` and `in` by value because the coroutine outlives the starter's call.
rt::Task<void> review_job(ws::Ws ws, ReviewInputs in) {
  Log log = ws.review_log;
  auto submission = co_await review_body(in, ws.services, log);
  if (!submission) {
    ws.review_job.set({JobState::Failed, submission.error()});
    co_return;
  }
  log.push(fmt::format("🎉 Submitted for review (submission {})", *submission));
  // Recorded before the state leaves Running, so whoever waits for Done finds the record already
  // made.
  record_release(ws, "ios", in.version, in.build, "Submitted for review");
  ws.review_job.set({JobState::Done, fmt::format("{} ({}) submitted for review", in.version, in.build)});
}

}  // namespace

void submit_for_review(const ws::Ws& ws) {
  const auto& s = ws.state.peek();
  // Opened before the build check, so that a refused start shows in the drawer too.
  ws.open_drawer(JobKind::AppReview);
  auto build = ios_build_to_submit(ws);
  if (!build) {
    ws.review_job.set({JobState::Failed, "No build to submit — upload an IPA first."});
    return;
  }
  ReviewInputs in{.folder = ws.dir(),
                  .bundle_id = session::trimmed(s.ios_bundle_id),
                  .version = build->first,
                  .build = build->second,
                  .exempt = s.exempt_encryption};
  ws.review_job.set({JobState::Running, fmt::format("Submitting {} ({})…", in.version, in.build)});
  // Cleared only once there is a build to submit, so a refused start keeps the previous log.
  ws.review_log.clear();
  ws.spawn(review_job(ws, std::move(in)));
}

}  // namespace workspace::jobs::publish
