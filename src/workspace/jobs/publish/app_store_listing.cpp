/*
 * Runs one App Store listing upload as a chain of coroutines and reports it through a phase and a
 * log. publish_app_store copies the project's state into ListingInputs, checks the version and
 * spawns listing_job, which awaits listing_body. That resolves app, version and localizations in
 * turn, then sends names, store texts and screenshots, using the ids found by the earlier steps. A
 * shared Progress is filled along the way and read by listing_job at the end, for the failure text
 * or the final warnings. Errors that end the run travel up as failed Results; refusals it can live
 * with are only noted in Progress.
 */
#include "workspace/jobs/publish/app_store_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "app_store_connect.hpp"
#include "project.hpp"
#include "text/text.hpp"
#include "workspace/checks.hpp"
#include "workspace/jobs/publish/session.hpp"
#include "workspace/jobs_store.hpp"
#include "workspace/stores.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::publish {

namespace fs = std::filesystem;

namespace {

using app_store_connect::Api;
using session::file_name;
using session::store_text;

// What the run needs from the project, copied when it starts, so that edits made while uploads are
// under way do not reach it. The coroutines below take it by value, because a reference parameter
// could outlive its object while a coroutine is suspended.
struct ListingInputs {
  fs::path folder;
  std::string bundle_id;
  std::string version;
  std::string app_name;
  std::vector<std::string> locales;
  std::string support_url;
  std::map<std::string, project::StoreText> store_texts;
  std::vector<std::pair<std::string, fs::path>> output_paths;
  fs::path fallback_dir;
};

// What a run has changed in App Store Connect so far, for the words of a failure
// part-way, and the warnings its end names.
struct Progress {
  // `named` holds whichever languages of the app info took the name, also ones the project does
  // not list. It is read by changed() alone, and `unnamed` by outcome() alone.
  std::vector<std::string> named, unnamed;                     // languages whose app name was set / refused
  std::vector<std::string> texts;                              // languages whose store text was written or added
  std::vector<std::pair<std::string, std::string>> not_added;  // languages refused, with the store's reason
  std::vector<std::string> without_whats_new;                  // languages whose text went without What's New
  std::vector<std::string> sets;                               // screenshot sets replaced: "en-US iPhone 6.7\" Display"
  std::vector<std::string> kept_old;  // sets where old screenshots stayed: "[en-US] iPhone 6.7\" Display"
  // The set being filled: its name, whether its old screenshots all went, and how far it got.
  std::string current;
  // Stays false when even one old screenshot was kept or the clearing failed; changed() then
  // describes the new files as lying beside the old ones.
  bool emptied = false;
  std::size_t uploaded = 0, total = 0;

  // "app name of en-US; store text of en-US, fr-FR; en-US iPhone 6.7" Display
  // replaced; fr-FR iPhone 6.7" Display emptied, 1 of 3 uploaded"; empty when nothing changed.
  std::string changed() const {
    std::vector<std::string> parts;
    if (!named.empty()) parts.push_back(fmt::format("app name of {}", fmt::join(named, ", ")));
    if (!texts.empty()) parts.push_back(fmt::format("store text of {}", fmt::join(texts, ", ")));
    for (const auto& set : sets) parts.push_back(set + " replaced");
    // `current` is set only between the clearing of a set and its last upload, so at most one part
    // describes unfinished work. An emptied set counts as a change even at 0 of 3 uploaded, since
    // its old screenshots are gone; one that was not emptied counts from its first upload on.
    if (!current.empty() && emptied)
      parts.push_back(fmt::format("{} emptied, {} of {} uploaded", current, uploaded, total));
    else if (!current.empty() && uploaded > 0)
      parts.push_back(fmt::format("{} {} of {} uploaded beside the old ones", current, uploaded, total));
    return fmt::format("{}", fmt::join(parts, "; "));
  }

  // "Uploaded", or "Uploaded, but …" naming every language and field App Store
  // Connect refused. A language it did not add is named once, with its reason.
  std::string outcome() const {
    std::vector<std::string> warnings;
    for (const auto& [code, reason] : not_added) warnings.push_back(fmt::format("{} was not added: {}", code, reason));
    if (!without_whats_new.empty())
      warnings.push_back(fmt::format("What's New was not accepted for: {}", fmt::join(without_whats_new, ", ")));
    std::vector<std::string> nameless;
    // A language that could not be added already has its own warning, so it is taken out here.
    // With `unnamed` {en-US, ar-SA} and ar-SA in `not_added`, only en-US is reported as lacking
    // the name.
    for (const auto& code : unnamed)
      if (std::ranges::find(not_added, code, &std::pair<std::string, std::string>::first) == not_added.end())
        nameless.push_back(code);
    if (!nameless.empty())
      warnings.push_back(fmt::format("the app name was not set for: {}", fmt::join(nameless, ", ")));
    if (!kept_old.empty())
      warnings.push_back(fmt::format("old screenshots could not be removed from: {}", fmt::join(kept_old, ", ")));
    // An empty text means the run had no warnings; listing_job passes it on as the message of the
    // Uploaded phase.
    return warnings.empty() ? "" : fmt::format("Uploaded, but {}", fmt::join(warnings, "; "));
  }
};

using Shared = std::shared_ptr<Progress>;

// Puts the app name on every localization of the app info being prepared, adding
// the store languages it lacks; a refusal is a warning.
rt::Task<void> set_app_name(Api api, std::string app_id, ListingInputs in, Shared progress, Log log) {
  log.push(fmt::format("✏️  Setting app name to \"{}\" on all localizations…", in.app_name));
  auto info = co_await app_store_connect::asc_editable_app_info(api, app_id);
  // Starts as a failure carrying the app info's error and is overwritten once the app info is
  // known, so that both lookups can fail through the one branch below.
  Result<std::map<std::string, std::string>> named = fail(info ? "" : info.error());
  if (info) named = co_await app_store_connect::asc_app_info_localizations(api, *info);
  if (!named) {
    log.push(fmt::format("   ⚠️  Could not read the app's name localizations: {}", named.error()));
    progress->unnamed = in.locales;
    co_return;
  }
  // Captures by reference, which holds because it is called only from this coroutine, whose frame
  // keeps the locals alive across each co_await.
  auto refused = [&](const std::string& code, const std::string& reason) {
    log.push(fmt::format("   ⚠️  Could not set name for {}: {}", code, reason));
    progress->unnamed.push_back(code);
  };
  // Goes through the languages App Store Connect has, not those of the project, so a German name
  // is changed even when the project lists only English and French. The second loop adds what is
  // left over.
  for (const auto& [code, id] : *named) {
    auto set = co_await app_store_connect::asc_set_localization_name(api, id, in.app_name);
    if (set)
      progress->named.push_back(code);
    else
      refused(code, set.error());
  }
  for (const auto& code : in.locales) {
    if (named->contains(code)) continue;
    log.push(fmt::format("   🌐 [{}] Adding the app name in this language…", code));
    auto added = co_await app_store_connect::asc_create_app_info_localization(api, *info, code, in.app_name);
    if (added)
      progress->named.push_back(code);
    else
      refused(code, added.error());
  }
}

// Whether a refusal is about What's New: one of its errors points at it.
bool refuses_whats_new(const stores::TextRefusal& refusal) {
  // One matching pointer among several is enough. A refusal without pointers, such as a plain
  // server error, gives false, and write_store_text then does not try again.
  return std::ranges::any_of(refusal.pointers, [](const std::string& p) { return p == "/data/attributes/whatsNew"; });
}

// Writes one language's store text. A version that refuses What's New (its first
// takes none) gets the rest without it; any other refusal is the store's reason.
rt::Task<Result<void>> write_store_text(Api api, std::string code, std::string localization_id, project::StoreText text,
                                        std::string support_url, Shared progress, Log log) {
  auto attributes = stores::asc_localization_attributes(text, support_url, true);
  // Nothing to send counts as success, without a request or a log line.
  if (attributes.empty()) co_return Result<void>{};
  log.push(fmt::format("📝 [{}] Updating store text…", code));
  auto written = co_await stores::asc_update_localization(api, localization_id, attributes);
  if (written) co_return Result<void>{};
  // Worded before the second try, so that if both tries are refused the caller gets the reason of
  // the first, which was about the full text.
  const std::string refused = fmt::format("[{}] Store text: {}", code, written.error().reason);
  // A second try makes sense only if What's New was sent and is what the store objected to. Any
  // other refusal would meet the same text again, so it ends the run here.
  if (!attributes.contains("whatsNew") || !refuses_whats_new(written.error())) co_return fail(refused);
  auto without = stores::asc_localization_attributes(text, support_url, false);
  auto again = co_await stores::asc_update_localization(api, localization_id, without);
  if (!again) co_return fail(refused);
  log.push(fmt::format("   ⚠️  [{}] What's New not accepted (first version?) — the rest was saved", code));
  progress->without_whats_new.push_back(code);
  co_return Result<void>{};
}

// Replaces the screenshots of one display type's set with `files`.
rt::Task<Result<void>> replace_set(Api api, std::string code, std::string localization_id, AscDisplayType row,
                                   std::vector<fs::path> files, app_store_connect::DeliveryWait wait, Shared progress,
                                   Log log) {
  const std::string label(row.label);
  log.push(fmt::format("   📱 {} — {} screenshot(s)", label, files.size()));
  auto set = co_await app_store_connect::asc_get_or_create_screenshot_set(api, localization_id, std::string(row.type));
  if (!set) co_return fail(fmt::format("[{}] {}: screenshot set error: {}", code, label, set.error()));
  // The old screenshots go before the first new one is sent, so a failure below can leave the set
  // empty or half filled; that is why Progress is brought up to date before the loop. The result
  // lists the screenshots that stayed, and neither those nor an error stops the upload.
  auto kept = co_await app_store_connect::asc_delete_all_screenshots_in_set(api, *set);
  if (!kept)
    log.push(fmt::format("   ⚠️  Could not clear existing screenshots: {}", kept.error()));
  else if (!kept->empty())
    log.push(fmt::format("   ⚠️  App Store Connect kept old screenshots: {}", fmt::join(*kept, ", ")));
  if (!kept || !kept->empty()) progress->kept_old.push_back(fmt::format("[{}] {}", code, label));
  // Set only after the clearing, so a set that could not be found or created is not reported as
  // changed.
  progress->current = fmt::format("{} {}", code, label);
  progress->emptied = kept && kept->empty();
  progress->uploaded = 0;
  progress->total = files.size();
  for (const auto& file : files) {
    const std::string name = file_name(file);
    log.push(fmt::format("   ⬆  {}…", name));
    auto uploaded = co_await app_store_connect::asc_upload_screenshot(api, *set, file, wait);
    // Returns with `current` still set, which lets changed() say how far this set got, for example
    // "emptied, 1 of 3 uploaded".
    if (!uploaded) co_return fail(fmt::format("[{}] {} {}: {}", code, label, name, uploaded.error()));
    ++progress->uploaded;
    log.push(fmt::format("   ✅ {}", name));
  }
  // The set moves from being in progress to being replaced; without the clear() a later failure
  // would report it twice.
  progress->sets.push_back(progress->current);
  progress->current.clear();
  co_return Result<void>{};
}

// Replaces the screenshots of every display type that has files, for one language.
// Sizes that share a display type fill it with the larger size's files.
rt::Task<Result<void>> upload_screenshots(Api api, ListingInputs in, std::string code, std::string localization_id,
                                          app_store_connect::DeliveryWait wait, Shared progress, Log log) {
  log.push(fmt::format("─── Locale: {} (loc_id: {}) ───", code, localization_id));
  // Display types already handled. The views point into the constant table, so they stay valid for
  // the whole loop. APP_IPHONE_67 occurs in two rows: the first handles both sizes and the second
  // is skipped.
  std::set<std::string_view> filled;
  for (const auto& row : ASC_DISPLAY_TYPES) {
    if (!filled.insert(row.type).second) continue;
    // Each size of this display type with its files, in table order. For APP_IPHONE_67 that is
    // 6.9" and then 6.7", so the first entry with files is the larger size.
    std::vector<std::pair<AscDisplayType, std::vector<fs::path>>> sizes;
    for (const auto& size : ASC_DISPLAY_TYPES)
      if (size.type == row.type)
        sizes.emplace_back(size, row_screenshots(in.output_paths, in.fallback_dir, size.label, code));
    auto chosen = std::ranges::find_if(sizes, [](const auto& size) { return !size.second.empty(); });
    // Without files the set is neither looked up nor cleared, so screenshots already in App Store
    // Connect stay.
    if (chosen == sizes.end()) {
      for (const auto& size : sizes)
        log.push(fmt::format("   ⏭  No files for {} [{}] — skipping", size.first.label, code));
      continue;
    }
    for (const auto& size : sizes)
      if (&size != &*chosen && !size.second.empty())
        log.push(fmt::format("   ↔  {} and {} both go to {}: uploading the {} files", chosen->first.label,
                             size.first.label, row.type, chosen->first.label));
    auto replaced =
        co_await replace_set(api, code, localization_id, chosen->first, chosen->second, wait, progress, log);
    if (!replaced) co_return fail(replaced.error());
  }
  co_return Result<void>{};
}

rt::Task<Result<void>> listing_body(ListingInputs in, Services services, Shared progress, Log log) {
  log.push("🔑 Authenticating with App Store Connect…");
  auto api = co_await session::asc(in.folder, services, log);
  if (!api) co_return fail(api.error());
  log.push("✅ Authenticated");
  log.push(fmt::format("🔍 Looking up app: {}", in.bundle_id));
  auto app = co_await app_store_connect::asc_find_app(*api, in.bundle_id);
  if (!app) co_return fail("App lookup failed: " + app.error());
  log.push(fmt::format("   App ID: {}", *app));

  log.push("🔍 Finding (or creating) app version…");
  auto version = co_await app_store_connect::asc_find_or_create_version(*api, *app, in.version);
  if (!version) co_return fail("Version lookup failed: " + version.error());
  log.push(fmt::format("   Version ID: {}", *version));

  log.push("🌐 Fetching localizations…");
  auto listed = co_await stores::asc_version_localizations(*api, *version);
  if (!listed) co_return fail("Localization fetch failed: " + listed.error());
  // Kept changeable because languages added below are entered here, where the screenshot loop
  // looks up their ids.
  std::map<std::string, std::string> localizations = std::move(*listed);
  std::vector<std::string> codes;
  for (const auto& entry : localizations) codes.push_back(entry.first);
  log.push(fmt::format("   Found localizations: {}", fmt::join(codes, ", ")));

  if (!in.app_name.empty()) co_await set_app_name(*api, *app, in, progress, log);

  for (const auto& code : in.locales) {
    const project::StoreText text = store_text(in.store_texts, code);
    if (auto known = localizations.find(code); known != localizations.end()) {
      auto written = co_await write_store_text(*api, code, known->second, text, in.support_url, progress, log);
      if (!written) co_return fail(written.error());
      // write_store_text also succeeds when it had nothing to send, so the language is listed only
      // if it has attributes besides What's New; those are written with or without it.
      if (!stores::asc_localization_attributes(text, in.support_url, false).empty()) progress->texts.push_back(code);
      continue;
    }
    log.push(fmt::format("🌐 [{}] Adding language to App Store Connect…", code));
    // A language being added is sent without What's New from the start, so it needs no second try.
    auto attributes = stores::asc_localization_attributes(text, in.support_url, false);
    auto added = co_await stores::asc_create_localization(*api, *version, code, attributes);
    if (added) {
      localizations[code] = *added;
      progress->texts.push_back(code + " (added)");
    } else {
      // Only a warning: the code stays out of `localizations`, and the screenshot loop below logs
      // it as skipped.
      log.push(fmt::format("   ⚠️  [{}] Could not add language: {}", code, added.error()));
      progress->not_added.emplace_back(code, added.error());
    }
  }

  const app_store_connect::DeliveryWait wait{services.asset_wait, services.asset_checks};
  // With no languages chosen, no store text is sent, but screenshots are still looked for in
  // en-US.
  const std::vector<std::string> shot_locales = in.locales.empty() ? std::vector<std::string>{"en-US"} : in.locales;
  for (const auto& code : shot_locales) {
    auto known = localizations.find(code);
    if (known == localizations.end()) {
      log.push(fmt::format("⚠️  No localization found for {} — skipping (create it in App Store Connect first)",
                           code));
      continue;
    }
    auto uploaded = co_await upload_screenshots(*api, in, code, known->second, wait, progress, log);
    if (!uploaded) co_return fail(uploaded.error());
  }
  co_return Result<void>{};
}

rt::Task<void> listing_job(ws::Ws ws, ListingInputs in) {
  Log log = ws.publish_log;
  // Created here and shared with the body, so it can still be read after the body has ended,
  // whether it finished or stopped early.
  auto progress = std::make_shared<Progress>();
  auto done = co_await listing_body(in, ws.services, progress, log);
  if (!done) {
    const std::string changed = progress->changed();
    ws.publish_phase.set(
        {PublishPhase::Failed, changed.empty() ? done.error() : done.error() + " — already changed: " + changed});
    co_return;
  }
  log.push("🎉 App Store listing uploaded (store text + screenshots)");
  // Called before the phase leaves Uploading, since whoever waits for the phase may look for the
  // record at once. A failed run returns above and adds none.
  record_release(ws, "ios", in.version, 0, "Listing uploaded");
  ws.publish_phase.set({PublishPhase::Uploaded, progress->outcome()});
}

}  // namespace

std::vector<fs::path> row_screenshots(const std::vector<std::pair<std::string, fs::path>>& output_paths,
                                      const fs::path& fallback_dir, std::string_view label, std::string_view locale) {
  std::vector<fs::path> out;
  for (const auto& [entry, path] : output_paths) {
    // The overload with an error code reports a path that cannot be checked as absent instead of
    // throwing.
    std::error_code ec;
    if (entry.contains(label) && entry.contains(locale) && fs::exists(path, ec)) out.push_back(path);
  }
  if (!out.empty()) return out;
  std::error_code ec;
  // A missing folder sets `ec`, so the loop does not run and the result is empty; an error while
  // stepping ends the loop with what was found so far.
  for (fs::directory_iterator it(fallback_dir / locale, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Separate from `ec`, because a file whose kind cannot be read should be left out without
    // ending the loop.
    std::error_code kind;
    if (text::valid_utf8(name) && name.starts_with(label) && name.ends_with(".png") && it->is_regular_file(kind))
      out.push_back(it->path());
  }
  // Directory order is unspecified, and this order is the order of upload; two-digit numbers in
  // the names sort as "-01", "-02", "-10".
  std::ranges::sort(out);
  return out;
}

void publish_app_store(const ws::Ws& ws) {
  const fs::path dir = ws.dir();
  // Set before the job is spawned, so a caller that waits for the phase to leave Uploading cannot
  // mistake the end of an earlier run for this one's.
  ws.publish_phase.set(PublishPhase::Uploading);
  ws.publish_log.clear();
  ws.open_drawer(JobKind::AppStoreListing);
  const auto& s = ws.state.peek();
  ListingInputs in{.folder = dir,
                   .bundle_id = s.ios_bundle_id,
                   .version = session::trimmed(s.version),
                   .app_name = s.app_name,
                   .locales = s.locales,
                   .support_url = s.support_url,
                   .store_texts = s.store_texts,
                   .output_paths = s.output_paths,
                   .fallback_dir = dir / "fastlane" / "screenshots" / "ios"};
  // Checks the trimmed text, so " 1.2.0 " passes and is sent as "1.2.0". A bad version fails here,
  // before the job exists and before a request is made.
  if (!checks::valid_version(in.version)) {
    ws.publish_phase.set({PublishPhase::Failed, "Set a valid version (e.g. 1.2.0) in the Version step."});
    ws.open_drawer(JobKind::AppStoreListing);
    return;
  }
  ws.spawn(listing_job(ws, std::move(in)));
}

}  // namespace workspace::jobs::publish
