/*
 * Runs the App Store listing upload against a fake App Store Connect and checks both sides of it:
 * what the workspace shows (phase, log, drawer, saved release record) and what the store holds
 * afterwards. The fixture seeds a project and a store. A test then bends either one through
 * ws.update, p.asc.with or p.asc.refuse, starts a run and waits for the phase to leave Uploading
 * before it compares. Logs are compared line by line, so the order of the upload's steps is part
 * of what is tested. The last two tests need no store: they cover the choice of screenshot files
 * and the table of display sizes.
 */
#include "workspace/jobs/publish.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "imaging.hpp"
#include "workspace/jobs/publish_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using store_fakes::FakeAsc;
using store_fakes::Reply;
using workspace::PublishPhase;

// These labels are also the stems of the exported file names, inch mark included, so shot() can
// build a path from them.
const std::string k67 = "iPhone 6.7\" Display", kIpad = "iPad Pro (12.9-inch)";

// App Store Connect keeps an app's name in its app info, not on a version's
// localization: the name request is refused, and the run goes on with a warning.
std::string name_refused(const std::string& code) {
  // The warning carries the store's reply unparsed, so this text has to match it to the character.
  return "   ⚠️  Could not set name for " + code +
         R"(: {"errors":[{"status":"409","code":"ENTITY_ERROR.ATTRIBUTE.UNKNOWN","title":"Conflict",)"
         R"("detail":"'name' is not an attribute of appStoreVersionLocalizations"}]})";
}

// What App Store Connect's description finds wrong, beside that name request.
std::vector<std::string> problems(const FakeAsc& asc) {
  // Only the complaint about the name member is dropped, matched by its full ending. Any other
  // mismatch stays in the list, which is why the tests can demand an empty one.
  std::vector<std::string> out;
  for (auto& problem : asc.problems())
    if (!problem.ends_with("body.data.attributes.name: member not described by the schema")) out.push_back(problem);
  return out;
}

// A project exporting the 6.7-inch iPhone and the iPad sizes, with English and French texts.
project::ProjectState listing_state() {
  auto state = publish_testing::publish_state();
  // The flags follow the order in which the log walks the sizes: 6.9-inch, 6.7-inch, 6.5-inch,
  // iPad. The two that are off show up there as "No files for … — skipping".
  state.ios_targets = {false, true, false, true};
  state.export_android = false;
  state.locales = {"en-US", "fr-FR"};
  state.support_url = "https://example.com/help";
  // The blank at the end of the description must not reach the store: the first test expects "A
  // calm planner" without it.
  state.store_texts["en-US"] = {.description = "A calm planner ",
                                .keywords = "plan,trip",
                                .promo_text = "New!",
                                .whats_new = "Bug fixes",
                                .short_description = ""};
  // Only the description is filled, so the French request must leave the empty fields out rather
  // than send them as empty strings.
  state.store_texts["fr-FR"] = {
      .description = "Un planificateur", .keywords = "", .promo_text = "", .whats_new = "", .short_description = ""};
  return state;
}

// Member order matters: ws is made from p, so p has to be built first and destroyed last.
struct AppStoreListing : ::testing::Test {
  PublishProject p{listing_state()};
  workspace::ws::Ws ws = p.ws();

  // The version being prepared has English and German; English has two old 6.7-inch screenshots.
  AppStoreListing() {
    p.asc.with([](FakeAsc::State& s) {
      s.versions.push_back({"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"});
      s.localizations = {{"L1", "V1", "en-US"}, {"L2", "V1", "de-DE"}};
      // Only the 6.7-inch set exists, so a run has to reuse S1 and create the iPad set itself.
      s.sets = {{"S1", "L1", "APP_IPHONE_67"}};
      s.screenshots = {{"P1", "S1", "old-1.png", 3}, {"P2", "S1", "old-2.png", 3}};
      // Each reservation hands out three upload operations, so a file only arrives whole if the
      // upload follows every offset and length.
      s.parts_per_upload = 3;
    });
  }
  // Starts an upload and blocks until it has ended, well or badly. This works for a second run in
  // the same test only because the start itself replaces the old phase; a leftover Uploaded would
  // end the wait at once.
  void run() {
    publish::publish_app_store(ws);
    p.wait([&] { return ws.publish_phase.peek().kind != PublishPhase::Uploading; });
  }
  std::vector<std::string> log() const { return ws.publish_log.peek().lines(); }
  // Path of the n-th exported screenshot, counted from 1 with two digits: shot("en-US", k67, 2)
  // ends in en-US/iPhone 6.7" Display-02.png.
  fs::path shot(const std::string& locale, const std::string& label, int n) const {
    return p.folder() / "fastlane/screenshots/ios" / locale / fmt::format("{}-{:02}.png", label, n);
  }
  // The screenshots of a set that are there now, uploaded, in order.
  std::vector<FakeAsc::Screenshot> in_set(const std::string& localization, const std::string& type) const {
    // Sets and screenshots come from one copy of the state, so they belong to the same moment.
    // Deleted screenshots stay in the fake's list with a flag and have to be filtered out here.
    auto s = p.asc.state();
    std::vector<FakeAsc::Screenshot> out;
    for (const auto& set : s.sets)
      if (set.localization == localization && set.type == type)
        for (const auto& shot : s.screenshots)
          if (shot.set == set.id && !shot.deleted) out.push_back(shot);
    return out;
  }
};

// The store knows en-US and de-DE, the project en-US and fr-FR. So English is updated, French is
// created with the fake's first generated id, L101, and German gets the name request but no texts
// or screenshots.
TEST_F(AppStoreListing, SendsNamesTextsNewLanguagesAndScreenshotsInOneRun) {
  p.generate_screenshots({"en-US", "fr-FR"}, 2);
  fs::remove(shot("fr-FR", k67, 2));  // a file deleted since the export is left out
  run();
  // An assertion, so that a failed run stops here with its own message instead of a long
  // difference between logs.
  ASSERT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded) << ws.publish_phase.peek().message;
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::AppStoreListing);
  const std::vector<std::string> expected = {
      "🔑 Authenticating with App Store Connect…",
      "✅ Authenticated",
      "🔍 Looking up app: com.example.app",
      "   App ID: A1",
      "🔍 Finding (or creating) app version…",
      "   Version ID: V1",
      "🌐 Fetching localizations…",
      "   Found localizations: de-DE, en-US",
      "✏️  Setting app name to \"Demo\" on all localizations…",
      name_refused("de-DE"),
      name_refused("en-US"),
      "📝 [en-US] Updating store text…",
      "🌐 [fr-FR] Adding language to App Store Connect…",
      "─── Locale: en-US (loc_id: L1) ───",
      "   ⏭  No files for iPhone 6.9\" Display [en-US] — skipping",
      "   📱 iPhone 6.7\" Display — 2 screenshot(s)",
      "   ⬆  iPhone 6.7\" Display-01.png…",
      "   ✅ iPhone 6.7\" Display-01.png",
      "   ⬆  iPhone 6.7\" Display-02.png…",
      "   ✅ iPhone 6.7\" Display-02.png",
      "   ⏭  No files for iPhone 6.5\" Display [en-US] — skipping",
      "   📱 iPad Pro (12.9-inch) — 2 screenshot(s)",
      "   ⬆  iPad Pro (12.9-inch)-01.png…",
      "   ✅ iPad Pro (12.9-inch)-01.png",
      "   ⬆  iPad Pro (12.9-inch)-02.png…",
      "   ✅ iPad Pro (12.9-inch)-02.png",
      "─── Locale: fr-FR (loc_id: L101) ───",
      "   ⏭  No files for iPhone 6.9\" Display [fr-FR] — skipping",
      "   📱 iPhone 6.7\" Display — 1 screenshot(s)",
      "   ⬆  iPhone 6.7\" Display-01.png…",
      "   ✅ iPhone 6.7\" Display-01.png",
      "   ⏭  No files for iPhone 6.5\" Display [fr-FR] — skipping",
      "   📱 iPad Pro (12.9-inch) — 2 screenshot(s)",
      "   ⬆  iPad Pro (12.9-inch)-01.png…",
      "   ✅ iPad Pro (12.9-inch)-01.png",
      "   ⬆  iPad Pro (12.9-inch)-02.png…",
      "   ✅ iPad Pro (12.9-inch)-02.png",
      "🎉 App Store listing uploaded (store text + screenshots)",
  };
  // The exact comparison fixes the order: names, then texts and new languages, then the
  // screenshots of one locale after another. The found localizations are listed sorted, although
  // the store returns en-US first.
  EXPECT_EQ(log(), expected);

  auto store = p.asc.state();
  // The checks below index up to element 2, so a wrong count has to end the test.
  ASSERT_EQ(store.localizations.size(), 3u);
  // Comparing the whole object also proves that the refused name left nothing behind in the store.
  EXPECT_EQ(store.localizations[0].attributes, (store_fakes::Json{{"description", "A calm planner"},
                                                                  {"keywords", "plan,trip"},
                                                                  {"promotionalText", "New!"},
                                                                  {"supportUrl", "https://example.com/help"},
                                                                  {"whatsNew", "Bug fixes"}}));
  // L2 is German, which the project does not have, so its single PATCH can only be the name
  // request.
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("PATCH /v1/appStoreVersionLocalizations/L2")), 1)
      << "every listed localization is named";
  EXPECT_EQ(store.localizations[2].locale, "fr-FR");
  EXPECT_EQ(store.localizations[2].attributes,
            (store_fakes::Json{{"description", "Un planificateur"}, {"supportUrl", "https://example.com/help"}}));
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("PATCH /v1/appStoreVersionLocalizations/L101")), 0)
      << "names go only to the localizations there at the start";

  // The old screenshots went; the set was reused; every new one arrived whole, in three parts.
  EXPECT_TRUE(store.screenshots[0].deleted && store.screenshots[1].deleted);
  // Four pairs of localization and size need a set and S1 already covers one of them, which leaves
  // three to create.
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("POST /v1/appScreenshotSets")), 3);
  struct Row {
    std::string localization, type, locale, label;
    int files;
  };
  // The French 6.7-inch row expects one file because the second was removed before the run.
  for (const auto& row :
       {Row{"L1", "APP_IPHONE_67", "en-US", k67, 2}, Row{"L1", "APP_IPAD_PRO_3GEN_129", "en-US", kIpad, 2},
        Row{"L101", "APP_IPHONE_67", "fr-FR", k67, 1}, Row{"L101", "APP_IPAD_PRO_3GEN_129", "fr-FR", kIpad, 2}}) {
    auto shots = in_set(row.localization, row.type);
    // Guards the indexing by n - 1 in the loop below.
    ASSERT_EQ(shots.size(), static_cast<std::size_t>(row.files)) << row.locale << " " << row.type;
    for (int n = 1; n <= row.files; ++n) {
      const auto& uploaded = shots[n - 1];
      EXPECT_TRUE(uploaded.uploaded);
      EXPECT_EQ(uploaded.file_name, fmt::format("{}-{:02}.png", row.label, n));
      EXPECT_EQ(uploaded.parts.size(), 3u);
      // The fake joins the parts it received, and the result must equal the file on disk.
      // EXPECT_TRUE keeps a mismatch from printing the bytes of two images.
      EXPECT_TRUE(uploaded.bytes() == testsupport::read_file(shot(row.locale, row.label, n)))
          << row.locale << " " << row.label << " " << n;
    }
  }
  EXPECT_EQ(problems(p.asc), std::vector<std::string>{});

  auto saved = p.saved();
  ASSERT_EQ(saved.releases.size(), 1u);
  // The time is copied from the record itself, so every field but that one is really compared.
  EXPECT_EQ(saved.releases[0], (project::ReleaseRecord{saved.releases[0].at, "ios", "1.2.0", 0, "Listing uploaded"}));
}

// Two runs on one store: the first finds almost nothing to work on, the second meets refusals.
// Both must still end as Uploaded, and each adds its own release record.
TEST_F(AppStoreListing, WarningsNeverStopARun) {
  // No version of the app yet, no localizations, an empty name, no languages,
  // What's New refused once (a first version), a language that cannot be added.
  p.asc.with([](FakeAsc::State& s) {
    s.versions.clear();
    s.localizations.clear();
  });
  // With no languages the run falls back to en-US, as the warning in the expected log shows. An
  // empty name skips the name step, so there is no "Setting app name" line either.
  ws.update([](project::ProjectState& s) {
    s.app_name = "";
    s.locales = {};
  });
  run();
  EXPECT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "🔑 Authenticating with App Store Connect…",
                       "✅ Authenticated",
                       "🔍 Looking up app: com.example.app",
                       "   App ID: A1",
                       "🔍 Finding (or creating) app version…",
                       "   Version ID: V101",
                       "🌐 Fetching localizations…",
                       "   Found localizations: ",
                       "⚠️  No localization found for en-US — skipping (create it in App Store Connect first)",
                       "🎉 App Store listing uploaded (store text + screenshots)",
                   }));
  // The version that the run created carries the project's version string.
  EXPECT_EQ(p.asc.state().versions.at(0).version_string, "1.2.0");

  ws.update([](project::ProjectState& s) {
    // Two blanks are not an empty name, so this time the name step does run.
    s.app_name = "  ";
    s.locales = {"en-US", "ar-SA", "fr-FR"};
    s.support_url = "";
    s.store_texts.erase("fr-FR");  // nothing to send: no request, no line
  });
  // The localizations hang on V101, the version the first run created; under any other id the
  // second run would not find them.
  p.asc.with([](FakeAsc::State& s) { s.localizations = {{"L1", "V101", "en-US"}, {"L2", "V101", "fr-FR"}}; });
  // Refuses one request only, and only one whose body mentions whatsNew. The name request to the
  // same address does not use the refusal up, and the repeated text without What's New gets
  // through.
  p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
               store_fakes::json_reply(409, {{"errors", {{{"title", "whatsNew"}, {"detail", "cannot be edited"}}}}}), 1,
               "whatsNew");
  p.asc.refuse("POST", "/v1/appStoreVersionLocalizations",
               store_fakes::json_reply(409, {{"errors", {{{"title", "locale"}, {"detail", "not allowed"}}}}}));
  run();
  EXPECT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded);
  const auto lines = log();
  // The first seven lines, up to "Fetching localizations…", are the same as before. The nine taken
  // here run from the found localizations to the first locale heading.
  const std::vector<std::string> middle(lines.begin() + 7, lines.begin() + 16);
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "   Found localizations: en-US, fr-FR",
                        "✏️  Setting app name to \"  \" on all localizations…",
                        name_refused("en-US"),
                        name_refused("fr-FR"),
                        "📝 [en-US] Updating store text…",
                        "   ⚠️  [en-US] What's New not accepted (first version?) — the rest was saved",
                        "🌐 [ar-SA] Adding language to App Store Connect…",
                        "   ⚠️  [ar-SA] Could not add language: HTTP 409 Conflict · locale: not allowed",
                        "─── Locale: en-US (loc_id: L1) ───",
                    }));
  auto store = p.asc.state();
  // The name was refused, so it is in no localization; only the recorded requests can show what
  // was sent.
  EXPECT_TRUE(std::ranges::any_of(p.asc.requests(), [](const store_fakes::Recorded& r) {
    return r.body.contains(R"("attributes":{"name":"  "})");
  })) << "a name of blanks is sent as it is";
  // The description below was saved while whatsNew was not, which proves the second attempt
  // dropped that one field and kept the others.
  EXPECT_FALSE(store.localizations[0].attributes.contains("whatsNew"));
  EXPECT_EQ(store.localizations[0].attributes["description"], "A calm planner");
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("PATCH /v1/appStoreVersionLocalizations/L2")), 1)
      << "French: only its name";
  EXPECT_EQ(p.saved().releases.size(), 2u);
  EXPECT_EQ(problems(p.asc), std::vector<std::string>{});
}

// The version is checked before anything is sent. The old log and the other drawer kind are
// planted so that the test can see a refused start clear the one and switch the other.
TEST_F(AppStoreListing, AnInvalidVersionStopsAtOnceWithAnEmptyLog) {
  for (const char* version : {"1.2.3.4", "v1.2", "", " "}) {
    ws.publish_log.set({"an earlier run"});
    ws.drawer_kind.set(workspace::JobKind::Build);
    ws.update([&](project::ProjectState& s) { s.version = version; });
    // No wait is needed: the phase is already Failed when the call returns.
    publish::publish_app_store(ws);
    EXPECT_EQ(ws.publish_phase.peek(),
              (PublishPhase{PublishPhase::Failed, "Set a valid version (e.g. 1.2.0) in the Version step."}))
        << version;
    EXPECT_TRUE(log().empty()) << version;
    EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::AppStoreListing);
  }
  // Blanks around a valid version are dropped, also in the record.
  ws.update([&](project::ProjectState& s) {
    s.version = " 1.2.0 ";
    s.locales = {};
  });
  run();
  EXPECT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded);
  EXPECT_EQ(p.saved().releases.at(0).version, "1.2.0");
  // Of the five starts in this test only the last, with the valid version, looked the app up.
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("GET /v1/apps")), 1) << "the refused starts sent nothing";
}

// Each case breaks one step of the upload, in the order the steps run. No case may add a release
// record, and since all share one project, the saved list has to stay empty to the end.
TEST_F(AppStoreListing, FailuresStopTheRunWithTheirTextAndAddNoRecord) {
  p.generate_screenshots({"en-US"}, 1);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the failure text, or its beginning
    // Does nothing by default, so only a case that looks into the store has to give it.
    std::function<void()> check_store = [] {};
  };
  // The 6.7-inch size comes before the iPad, so a refused part or commit hits this file first.
  const std::string first_67 = "iPhone 6.7\" Display-01.png";
  const Case cases[] = {
      {"no key", [&] { p.env("APP_STORE_CONNECT_API_KEY_KEY_ID=K\n"); },
       "Missing APP_STORE_CONNECT_API_KEY_ISSUER_ID in .env"},
      {"app not found", [&] { ws.update([](project::ProjectState& s) { s.ios_bundle_id = "com.other"; }); },
       "App lookup failed: App with bundle ID 'com.other' not found in App Store Connect"},
      {"no version and none can be made",
       [&] {
         // With no version left the lookup has to create one, and that request is the one refused.
         p.asc.with([](FakeAsc::State& s) { s.versions.clear(); });
         p.asc.refuse("POST", "/v1/appStoreVersions",
                      store_fakes::json_reply(403, {{"errors", {{{"code", "FORBIDDEN_ERROR"}}}}}), 1);
       },
       R"(Version lookup failed: Failed to find or create version: {"errors":[{"code":"FORBIDDEN_ERROR"}]})"},
      {"localizations not readable",
       [&] { p.asc.refuse("GET", "/v1/appStoreVersions/V1/", Reply{.status = 502, .body = "<html>"}, 1); },
       "Localization fetch failed: error decoding response body"},
      {"store text refused, no What's New to drop",
       [&] {
         // A What's New of blanks counts as none, so there is nothing to drop for a second attempt
         // and the first refusal is final.
         ws.update([](project::ProjectState& s) { s.store_texts["en-US"].whats_new = " "; });
         p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
                      store_fakes::json_reply(409, {{"errors", {{{"title", "Invalid"}, {"detail", "too long"}}}}}), 1,
                      "description");
       },
       "[en-US] Store text: HTTP 409 Conflict · Invalid: too long"},
      {"store text refused with and without What's New: the first refusal",
       [&] {
         // Both refusals ask for "description" in the body, so the name request, which lacks it,
         // uses up neither. The first answers the full text and the second the attempt without
         // What's New; the failure must quote the first.
         p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
                      store_fakes::json_reply(409, {{"errors", {{{"title", "First"}, {"detail", "one"}}}}}), 1,
                      "description");
         p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
                      store_fakes::json_reply(409, {{"errors", {{{"title", "Second"}, {"detail", "two"}}}}}), 1,
                      "description");
       },
       "[en-US] Store text: HTTP 409 Conflict · First: one"},
      {"screenshot set neither found nor made",
       [&] {
         // The 6.7-inch set exists, so only the iPad needs creating and its label appears in the
         // message. The cases after this one fail at the 6.7-inch size, before an iPad set is
         // asked for, so this refusal cannot disturb them.
         p.asc.refuse("POST", "/v1/appScreenshotSets", store_fakes::json_reply(409, store_fakes::Json::object()));
       },
       "[en-US] iPad Pro (12.9-inch): screenshot set error: Failed to create screenshot set: {}"},
      {"a part refused: no commit", [&] { p.asc.refuse("PUT", "/upload/", Reply{.status = 500}, 1); },
       "[en-US] iPhone 6.7\" Display " + first_67 + ": Upload PUT returned HTTP 500 Internal Server Error",
       [&] {
         // The last screenshot is the one this run reserved. It must stay open, and no commit may
         // have been sent for its id.
         auto store = p.asc.state();
         EXPECT_FALSE(store.screenshots.back().uploaded);
         EXPECT_EQ(std::ranges::count(p.asc.calls(), "PATCH /v1/appScreenshots/" + store.screenshots.back().id), 0);
       }},
      {"the commit refused",
       [&] { p.asc.refuse("PATCH", "/v1/appScreenshots/", Reply{.status = 409, .body = "busy"}, 1); },
       "[en-US] iPhone 6.7\" Display " + first_67 + ": Commit failed: busy"},
  };
  // Kept so that the .env file and the project can be put back after each case.
  const auto env = testsupport::read_file(p.folder() / "fastlane/.env");
  const auto state = ws.state.peek();
  for (const auto& c : cases) {
    // Screenshots are not reset here, so those of earlier cases stay in the list; a check has to
    // look at the last one.
    p.asc.with([](FakeAsc::State& s) {
      s.versions = {{"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"}};
      s.localizations = {{"L1", "V1", "en-US"}};
      s.sets = {{"S1", "L1", "APP_IPHONE_67"}};
    });
    c.arrange();
    run();
    EXPECT_EQ(ws.publish_phase.peek().kind, PublishPhase::Failed) << c.name;
    // Only the beginning is compared, so a case may leave out the tail of a message.
    EXPECT_TRUE(ws.publish_phase.peek().message.starts_with(c.expected))
        << c.name << ": " << ws.publish_phase.peek().message;
    c.check_store();
    EXPECT_TRUE(p.saved().releases.empty()) << c.name;
    p.env(env);
    ws.update([&](project::ProjectState& s) { s = state; });
  }
  EXPECT_EQ(problems(p.asc), std::vector<std::string>{});
}

// Two sources are tested: the files the export reported, and a folder that counts only when none
// of those is left for the row.
TEST(RowScreenshots, ExportedFilesFirstElseTheFallbackFolderInOrder) {
  testsupport::TempDir dir;
  const fs::path fallback = dir / "fastlane/screenshots/ios";
  auto file = [&](const fs::path& p) {
    testsupport::write_file(p, "png");
    return p;
  };
  const auto a = file(dir / "out/a.png"), b = file(dir / "out/b.png");
  // The key holds platform, size label, locale and number. The third entry names a file that is
  // never written, as if it had been deleted after the export.
  const std::vector<std::pair<std::string, fs::path>> exported = {
      {"iOS iPhone 6.7\" Display [en-US] #1", a},
      {"iOS iPhone 6.7\" Display [fr-FR] #1", b},
      {"iOS iPhone 6.7\" Display [en-US] #2", dir / "out/gone.png"},
      {"iOS iPad Pro (12.9-inch) [en-US] #1", b},
  };
  // Written before number 01, so that the expected order comes from the names and not from the
  // order of creation.
  file(fallback / "en-US/iPhone 6.7\" Display-02.png");
  file(fallback / "en-US/iPhone 6.7\" Display-01.png");
  file(fallback / "en-US/iPhone 6.7\" Display-01.txt");
  file(fallback / "en-US/iPhone 6.5\" Display-01.png");
  file(fallback / "fr-FR/iPhone 6.5\" Display-01.PNG");

  struct Case {
    const char* label;
    const char* locale;
    std::vector<std::pair<std::string, fs::path>> entries;
    std::vector<fs::path> expected;
  };
  // In the first case #1 exists and #2 is gone, so the result is just a.png. The two matching
  // files in the fallback folder are not added, because one exported file is enough to leave that
  // folder alone.
  const Case cases[] = {
      {"iPhone 6.7\" Display", "en-US", exported, {a}},
      {"iPhone 6.7\" Display", "fr-FR", exported, {b}},
      {"iPad Pro (12.9-inch)", "en-US", exported, {b}},
      // The only exported file is gone: the fallback folder's PNG files of that size, in name order.
      {"iPhone 6.7\" Display",
       "en-US",
       {exported[2]},
       {fallback / "en-US/iPhone 6.7\" Display-01.png", fallback / "en-US/iPhone 6.7\" Display-02.png"}},
      {"iPhone 6.5\" Display", "fr-FR", {}, {}},  // ".PNG" is not ".png"
      {"iPhone 6.9\" Display", "en-US", exported, {}},
      {"iPhone 6.7\" Display", "de-DE", {}, {}},  // no folder
  };
  for (const auto& c : cases)
    EXPECT_EQ(publish::row_screenshots(c.entries, fallback, c.label, c.locale), c.expected)
        << c.label << " " << c.locale;
}

// Both lists are compared in order, so a size that is added, renamed or moved on one side only
// fails here.
TEST(AscDisplayTypes, AreTheExportsIosSizesInItsOrder) {
  std::vector<std::string_view> exported, listed;
  for (const auto& size : imaging::STORE_SIZES)
    if (size.platform == imaging::Platform::Ios) exported.push_back(size.label);
  for (const auto& row : publish::ASC_DISPLAY_TYPES) listed.push_back(row.label);
  EXPECT_EQ(listed, exported);
}

}  // namespace
