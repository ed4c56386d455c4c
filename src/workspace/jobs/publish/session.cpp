/*
 * Opens a store for one job by getting a first token, then wrapping it in an API object together
 * with a token source that can mint more. A missing or unusable key therefore ends the job before
 * its first store request. The job's log travels along as the note callback, so request notes land
 * in the same log as the job's own lines.
 */
#include "workspace/jobs/publish/session.hpp"

#include <memory>

#include "text/text.hpp"
#include "workspace/jobs_store.hpp"

namespace workspace::jobs::publish::session {

rt::Task<Result<app_store_connect::Api>> asc(std::filesystem::path folder, Services services, Log log) {
  auto token = co_await asc_auth(folder);
  if (!token) co_return fail(token.error());
  auto tokens = std::make_shared<app_store_connect::TokenSource>();
  // Captures the folder by value because the source outlives this coroutine. Each call goes
  // through asc_auth again.
  tokens->mint = [folder] { return asc_auth(folder); };
  tokens->renew_after = services.token_renewal;
  tokens->token = *token;
  co_return app_store_connect::Api{.token = *token,
                                   .base = services.asc_base,
                                   .tokens = std::move(tokens),
                                   .note = notes(std::move(log)),
                                   .stall = services.asc_stall};
}

namespace {

// Narrows play_auth's pair to the token, the shape a token source mints; the package was settled
// when the session opened.
rt::Task<Result<std::string>> play_token(std::filesystem::path folder, std::string package,
                                         google_play::Endpoints endpoints, stores::Note note) {
  auto auth = co_await play_auth(std::move(folder), std::move(package), std::move(endpoints), std::move(note));
  if (!auth) co_return fail(auth.error());
  co_return std::move(auth->first);
}

}  // namespace

rt::Task<Result<PlaySession>> play(std::filesystem::path folder, std::string package, google_play::Endpoints endpoints,
                                   Log log) {
  const stores::Note note = notes(std::move(log));
  auto auth = co_await play_auth(folder, package, endpoints, note);
  if (!auth) co_return fail(auth.error());
  auto tokens = std::make_shared<google_play::TokenSource>();
  tokens->mint = [folder, package, endpoints, note] { return play_token(folder, package, endpoints, note); };
  tokens->token = auth->first;
  // The package comes from play_auth, not from the argument: ANDROID_PACKAGE_NAME in the project's
  // .env can replace it. Callers should use this one.
  co_return PlaySession{
      .api = {.token = auth->first, .endpoints = endpoints, .note = note, .tokens = std::move(tokens)},
      .package = auth->second};
}

stores::Note notes(Log log) {
  return [log = std::move(log)](std::string line) { log.push(std::move(line)); };
}

Log quiet() {
  return Log::Callback([](std::string) {});
}

rt::Task<void> report(ui::Signal<JobState> state, rt::Task<JobState> job) { state.set(co_await std::move(job)); }

project::StoreText store_text(const std::map<std::string, project::StoreText>& texts, const std::string& code) {
  auto it = texts.find(code);
  return it == texts.end() ? project::StoreText{} : it->second;
}

// A path that ends in a separator has no last component and gives an empty text.
std::string file_name(const std::filesystem::path& path) { return text::lossy(path.filename().string()); }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace workspace::jobs::publish::session
