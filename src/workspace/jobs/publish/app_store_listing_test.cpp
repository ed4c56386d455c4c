/*
 * Drives the listing job from start to end against FakeAsc, a fake App Store Connect whose state,
 * calls and refusals the tests arrange and read back. The AppStoreListing fixture builds a project
 * and a store that already holds a version, languages, names and old screenshots; run() starts the
 * job and waits for the phase to leave Uploading. The tests then compare the final phase, the log,
 * the store's content and the saved releases. Two table tests reset store and project before each
 * case, since one fixture serves all their cases. The last tests check row_screenshots and the
 * display type table without running the job.
 */
#include "workspace/jobs/publish/app_store_listing.hpp"

#include "workspace/jobs/publish.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <ranges>
#include <set>

#include "crypto/crypto.hpp"
#include "imaging.hpp"
#include "store_schema_test_support.hpp"
#include "workspace/jobs/publish/publish_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using store_fakes::FakeAsc;
using store_fakes::Reply;
using workspace::PublishPhase;

// The labels as the export writes them. Files are named after them too, which is how shot() builds
// a path.
const std::string k69 = "iPhone 6.9\" Display", k67 = "iPhone 6.7\" Display", k65 = "iPhone 6.5\" Display",
                  kIpad = "iPad Pro (12.9-inch)";

// The app's names, by language, on the app info being prepared.
std::map<std::string, std::string> names(const FakeAsc& asc) {
  std::map<std::string, std::string> out;
  for (const auto& l : asc.state().info_localizations)
    if (l.app_info == "AI2") out[l.locale] = l.name;
  return out;
}

// A project exporting the 6.7-inch iPhone and the iPad sizes, with English and French texts.
project::ProjectState listing_state() {
  auto state = publish_testing::publish_state();
  // The flags stand for 6.9", 6.7", 6.5" and iPad in that order, so only the 6.7" and iPad sizes
  // are exported. With no 6.9" files around, the 6.7" ones fill APP_IPHONE_67.
  state.ios_targets = {false, true, false, true};
  state.export_android = false;
  state.locales = {"en-US", "fr-FR"};
  state.support_url = "https://example.com/help";
  // The description ends in a blank, which the store text expected below no longer has. French
  // fills only the description, so its expected attributes show that empty fields are left out of
  // the request.
  state.store_texts["en-US"] = {.description = "A calm planner ",
                                .keywords = "plan,trip",
                                .promo_text = "New!",
                                .whats_new = "Bug fixes",
                                .short_description = ""};
  state.store_texts["fr-FR"] = {
      .description = "Un planificateur", .keywords = "", .promo_text = "", .whats_new = "", .short_description = ""};
  return state;
}

struct AppStoreListing : ::testing::Test {
  // Declared before `ws`, which is made from it: members are initialised in this order and
  // destroyed in the reverse one.
  PublishProject p{listing_state()};
  workspace::ws::Ws ws = p.ws();

  // The version being prepared has English and German, and so has the app info
  // being prepared; English has two old 6.7-inch screenshots.
  AppStoreListing() {
    // AI1 is the live app info and AI2 the one being prepared, so a test can tell whether the job
    // wrote to the right one. German exists in the store but not in the project, and French the
    // other way round.
    p.asc.with([](FakeAsc::State& s) {
      s.versions.push_back({"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"});
      s.localizations = {{"L1", "V1", "en-US"}, {"L2", "V1", "de-DE"}};
      s.info_localizations = {{"N0", "AI1", "en-US", "Live name"},
                              {"N1", "AI2", "en-US", "Old name"},
                              {"N2", "AI2", "de-DE", "Alter Name"}};
      s.sets = {{"S1", "L1", "APP_IPHONE_67"}};
      s.screenshots = {{"P1", "S1", "old-1.png", 3}, {"P2", "S1", "old-2.png", 3}};
      // Each uploaded file takes three PUTs; the test that refuses the 22nd PUT counts on this
      // number.
      s.parts_per_upload = 3;
    });
  }
  void run() {
    // Returns as soon as the job is spawned. The phase is Uploading by then, so the wait below
    // cannot end on the result of a previous run; with an invalid version the phase is already
    // Failed and the wait ends at once.
    publish::publish_app_store(ws);
    p.wait([&] { return ws.publish_phase.peek().kind != PublishPhase::Uploading; });
  }
  std::vector<std::string> log() const { return ws.publish_log.peek().lines(); }
  fs::path shot(const std::string& locale, const std::string& label, int n) const {
    // The number has two digits: shot("fr-FR", k67, 2) ends in `fr-FR/iPhone 6.7" Display-02.png`.
    return p.folder() / "fastlane/screenshots/ios" / locale / fmt::format("{}-{:02}.png", label, n);
  }
  // The screenshots of a set that are there now, uploaded, in order.
  std::vector<FakeAsc::Screenshot> in_set(const std::string& localization, const std::string& type) const {
    // Works on a copy of the state. Deleted screenshots stay in the fake's list with a flag, so
    // they have to be left out by hand.
    auto s = p.asc.state();
    std::vector<FakeAsc::Screenshot> out;
    for (const auto& set : s.sets)
      if (set.localization == localization && set.type == type)
        for (const auto& shot : s.screenshots)
          if (shot.set == set.id && !shot.deleted) out.push_back(shot);
    return out;
  }
};

TEST_F(AppStoreListing, SendsNamesTextsNewLanguagesAndScreenshotsInOneRun) {
  // Two languages, two sizes and two files each make eight files; one is removed below, which
  // leaves the seven uploads of the expected log.
  p.generate_screenshots({"en-US", "fr-FR"}, 2);
  fs::remove(shot("fr-FR", k67, 2));  // a file deleted since the export is left out
  run();
  ASSERT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded) << ws.publish_phase.peek().message;
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::AppStoreListing);
  // The whole log is compared, so silence is checked as well as order: German gets no line for its
  // name, and 6.9" is not mentioned because the 6.7" files fill the display type they share.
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
      "   🌐 [fr-FR] Adding the app name in this language…",
      "📝 [en-US] Updating store text…",
      "🌐 [fr-FR] Adding language to App Store Connect…",
      "─── Locale: en-US (loc_id: L1) ───",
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
      "─── Locale: fr-FR (loc_id: L102) ───",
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
  EXPECT_EQ(log(), expected);

  auto store = p.asc.state();
  // English and German were there, and French was added last, so it is found at index 2.
  ASSERT_EQ(store.localizations.size(), 3u);
  EXPECT_EQ(store.localizations[0].attributes, (store_fakes::Json{{"description", "A calm planner"},
                                                                  {"keywords", "plan,trip"},
                                                                  {"promotionalText", "New!"},
                                                                  {"supportUrl", "https://example.com/help"},
                                                                  {"whatsNew", "Bug fixes"}}));
  // German is in neither the project's languages nor its store texts. Its name does change,
  // because names go to every language of the app info.
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("PATCH /v1/appStoreVersionLocalizations/L2")), 0)
      << "German has no store text";
  EXPECT_EQ(store.localizations[2].locale, "fr-FR");
  EXPECT_EQ(store.localizations[2].attributes,
            (store_fakes::Json{{"description", "Un planificateur"}, {"supportUrl", "https://example.com/help"}}));
  // The name is the app info's: on every language it has, and on the store languages it lacked.
  EXPECT_EQ(names(p.asc),
            (std::map<std::string, std::string>{{"de-DE", "Demo"}, {"en-US", "Demo"}, {"fr-FR", "Demo"}}));
  EXPECT_EQ(store.info_localizations[0].name, "Live name") << "the live app info is left alone";

  // The old screenshots went; the set was reused; every new one arrived whole, in three parts.
  EXPECT_TRUE(store.screenshots[0].deleted && store.screenshots[1].deleted);
  // S1 serves the English iPhone screenshots; the English iPad set and the two French sets are
  // made new, hence three.
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("POST /v1/appScreenshotSets")), 3);
  // The first two screenshots are the old ones from the fixture. The rest must carry the MD5 of
  // the bytes the fake received, which shows that the parts were put together in full.
  EXPECT_TRUE(std::ranges::all_of(store.screenshots | std::views::drop(2), [](const FakeAsc::Screenshot& shot) {
    return shot.checksum == crypto::md5_hex(shot.bytes()) && shot.delivery.back() == "COMPLETE";
  })) << "every file committed with its checksum and delivered";
  struct Row {
    std::string localization, type, locale, label;
    int files;
  };
  // What each set should hold at the end. French iPhone has one file because the second was
  // deleted before the run.
  for (const auto& row :
       {Row{"L1", "APP_IPHONE_67", "en-US", k67, 2}, Row{"L1", "APP_IPAD_PRO_3GEN_129", "en-US", kIpad, 2},
        Row{"L102", "APP_IPHONE_67", "fr-FR", k67, 1}, Row{"L102", "APP_IPAD_PRO_3GEN_129", "fr-FR", kIpad, 2}}) {
    auto shots = in_set(row.localization, row.type);
    ASSERT_EQ(shots.size(), static_cast<std::size_t>(row.files)) << row.locale << " " << row.type;
    for (int n = 1; n <= row.files; ++n) {
      const auto& uploaded = shots[n - 1];
      EXPECT_TRUE(uploaded.uploaded);
      EXPECT_EQ(uploaded.file_name, fmt::format("{}-{:02}.png", row.label, n));
      EXPECT_EQ(uploaded.parts.size(), 3u);
      // Compares the bytes with the file on disk, since names and counts alone would not notice
      // two files that changed places.
      EXPECT_TRUE(uploaded.bytes() == testsupport::read_file(shot(row.locale, row.label, n)))
          << row.locale << " " << row.label << " " << n;
    }
  }

  auto saved = p.saved();
  ASSERT_EQ(saved.releases.size(), 1u);
  // The time is taken from the record itself because it cannot be known beforehand; the other
  // fields are compared for real.
  EXPECT_EQ(saved.releases[0], (project::ReleaseRecord{saved.releases[0].at, "ios", "1.2.0", 0, "Listing uploaded"}));
}

TEST_F(AppStoreListing, WarningsNeverStopARun) {
  // No version of the app yet, no localizations, an empty name, no languages,
  // What's New refused once (a first version), a language that cannot be added.
  p.asc.with([](FakeAsc::State& s) {
    // With no versions left, the job has to create one, which gets the id V101 in the log below.
    s.versions.clear();
    s.localizations.clear();
  });
  ws.update([](project::ProjectState& s) {
    // An empty name skips the name step altogether, so the log goes straight from the
    // localizations to the screenshots. The empty language list makes en-US the only language
    // looked for, and it has no localization.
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
  EXPECT_EQ(p.asc.state().versions.at(0).version_string, "1.2.0");

  ws.update([](project::ProjectState& s) {
    // Two blanks are not an empty name: the job tests for emptiness without trimming, so this time
    // the name step runs.
    s.app_name = "  ";
    s.locales = {"en-US", "ar-SA", "fr-FR"};
    s.support_url = "";
    s.store_texts.erase("fr-FR");  // nothing to send: no request, no line
  });
  // Both languages belong to V101, the version made by the first run, which the second run finds
  // again.
  p.asc.with([](FakeAsc::State& s) { s.localizations = {{"L1", "V101", "en-US"}, {"L2", "V101", "fr-FR"}}; });
  const Reply whats_new_refused =
      FakeAsc::attribute_refused("whatsNew", "The attribute 'whatsNew' can not be edited at this time");
  // Refuses once, and only a request whose text mentions whatsNew. The second try, sent without
  // that field, therefore goes through and the run carries on.
  p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1", whats_new_refused, 1, "whatsNew");
  // Stops ar-SA from being added to the version. Its name is a different resource, the app info's
  // localization, and is still accepted.
  p.asc.refuse("POST", "/v1/appStoreVersionLocalizations",
               store_fakes::json_reply(409, {{"errors", {{{"title", "locale"}, {"detail", "not allowed"}}}}}));
  // A name App Store Connect refuses is a warning, which the end of the run names.
  p.asc.refuse("PATCH", "/v1/appInfoLocalizations/N1",
               store_fakes::json_reply(409, {{"errors", {{{"title", "Invalid"}, {"detail", "The name is taken."}}}}}));
  run();
  // The parts follow the order of outcome(): languages not added, What's New, then names. ar-SA
  // appears only in the first, since its name was accepted.
  const std::string warned =
      "Uploaded, but ar-SA was not added: HTTP 409 Conflict · locale: not allowed; What's New was not accepted for: "
      "en-US; the app name was not set for: en-US";
  EXPECT_EQ(ws.publish_phase.peek(), (PublishPhase{PublishPhase::Uploaded, warned}));
  EXPECT_EQ(workspace::job_state_of(ws.publish_phase.peek()).text, warned) << "the stage's status line says so";
  const auto lines = log();
  // Skips the seven lines from authenticating to fetching the localizations and takes the next
  // fourteen, up to the first skipped size in English. The name set for German leaves no line
  // between the heading and the English refusal.
  const std::vector<std::string> middle(lines.begin() + 7, lines.begin() + 21);
  // A refusal's reason is one line; the store's whole answer goes to the log beside it.
  EXPECT_EQ(
      middle,
      (std::vector<std::string>{
          "   Found localizations: en-US, fr-FR",
          "✏️  Setting app name to \"  \" on all localizations…",
          R"(   ↳ App Store Connect answered 409 Conflict: {"errors":[{"title":"Invalid","detail":"The name is taken."}]})",
          "   ⚠️  Could not set name for en-US: HTTP 409 Conflict · Invalid: The name is taken.",
          "   🌐 [ar-SA] Adding the app name in this language…",
          "   🌐 [fr-FR] Adding the app name in this language…",
          "📝 [en-US] Updating store text…",
          "   ↳ App Store Connect answered 409 Conflict: " + whats_new_refused.body,
          "   ⚠️  [en-US] What's New not accepted (first version?) — the rest was saved",
          "🌐 [ar-SA] Adding language to App Store Connect…",
          R"(   ↳ App Store Connect answered 409 Conflict: {"errors":[{"title":"locale","detail":"not allowed"}]})",
          "   ⚠️  [ar-SA] Could not add language: HTTP 409 Conflict · locale: not allowed",
          "─── Locale: en-US (loc_id: L1) ───",
          "   ⏭  No files for iPhone 6.9\" Display [en-US] — skipping",
      }));
  auto store = p.asc.state();
  EXPECT_TRUE(std::ranges::any_of(p.asc.requests(), [](const store_fakes::Recorded& r) {
    return r.body.contains(R"("attributes":{"name":"  "})");
  })) << "a name of blanks is sent as it is";
  // Shows that the second try really left the field out, while the description next to it was
  // saved.
  EXPECT_FALSE(store.localizations[0].attributes.contains("whatsNew"));
  EXPECT_EQ(store.localizations[0].attributes["description"], "A calm planner");
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("PATCH /v1/appStoreVersionLocalizations/L2")), 0)
      << "French has no store text left";
  // English keeps its old name because that change was refused; the other three have the two
  // blanks.
  EXPECT_EQ(names(p.asc), (std::map<std::string, std::string>{
                              {"ar-SA", "  "}, {"de-DE", "  "}, {"en-US", "Old name"}, {"fr-FR", "  "}}));
  // A run that ends with warnings is still recorded, so both runs of this test count.
  EXPECT_EQ(p.saved().releases.size(), 2u);
}

TEST_F(AppStoreListing, AnInvalidVersionStopsAtOnceWithAnEmptyLog) {
  for (const char* version : {"1.2.3.4", "v1.2", "", " "}) {
    // Leftovers of an earlier run: without them an untouched log or drawer would look the same as
    // one that was reset.
    ws.publish_log.set({"an earlier run"});
    ws.drawer_kind.set(workspace::JobKind::Build);
    ws.update([&](project::ProjectState& s) { s.version = version; });
    publish::publish_app_store(ws);
    // Checked without waiting, because a bad version is refused inside the call itself, before a
    // job is spawned.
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
  // Four refused starts and one real run. Each real run looks the app up once, so a single lookup
  // means the refused ones did not get that far.
  EXPECT_EQ(std::ranges::count(p.asc.calls(), std::string("GET /v1/apps")), 1) << "the refused starts sent nothing";
}

TEST_F(AppStoreListing, FailuresStopTheRunWithTheirTextAndAddNoRecord) {
  p.generate_screenshots({"en-US"}, 1);
  // One way to fail: `arrange` sets it up, `expected` is the text the message must begin with, and
  // `check_store` looks at the store afterwards where that matters.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the failure text, or its beginning
    std::function<void()> check_store = [] {};
  };
  const std::string first_67 = "iPhone 6.7\" Display-01.png";
  const Case cases[] = {
      {"no key", [&] { p.env("APP_STORE_CONNECT_API_KEY_KEY_ID=K\n"); },
       "Missing APP_STORE_CONNECT_API_KEY_ISSUER_ID in .env"},
      {"app not found", [&] { ws.update([](project::ProjectState& s) { s.ios_bundle_id = "com.other"; }); },
       "App lookup failed: App with bundle ID 'com.other' not found in App Store Connect"},
      {"no version and none can be made",
       [&] {
         // The empty list forces the job to create a version, and the refusal below then leaves it
         // without one.
         p.asc.with([](FakeAsc::State& s) { s.versions.clear(); });
         p.asc.refuse("POST", "/v1/appStoreVersions",
                      store_fakes::json_reply(403, {{"errors", {{{"code", "FORBIDDEN_ERROR"}}}}}), 1);
       },
       "Version lookup failed: Failed to find or create version: HTTP 403 Forbidden · Error: "},
      {"localizations not readable",
       [&] { p.asc.refuse("GET", "/v1/appStoreVersions/V1/", store_fakes::error_page(502), 1); },
       "Localization fetch failed: HTTP 502 Bad Gateway · Error 502 (Server Error)!!1"},
      {"store text refused, no What's New to drop",
       [&] {
         // A blank What's New is not sent, so there is no field to drop and the first refusal ends
         // the run.
         ws.update([](project::ProjectState& s) { s.store_texts["en-US"].whats_new = " "; });
         p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
                      store_fakes::json_reply(409, {{"errors", {{{"title", "Invalid"}, {"detail", "too long"}}}}}), 1,
                      "description");
       },
       "[en-US] Store text: HTTP 409 Conflict · Invalid: too long"},
      {"store text refused with and without What's New: the first refusal",
       [&] {
         // Both refusals match on the description, which is in either request. The first is used
         // up by the full text and the second by the text without What's New; the message must
         // carry the first one's reason.
         p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
                      FakeAsc::attribute_refused("whatsNew", "not on a first version"), 1, "description");
         p.asc.refuse("PATCH", "/v1/appStoreVersionLocalizations/L1",
                      store_fakes::json_reply(409, {{"errors", {{{"title", "Second"}, {"detail", "two"}}}}}), 1,
                      "description");
       },
       "[en-US] Store text: HTTP 409 Conflict · An attribute value is not acceptable for the current resource "
       "state.: not on a first version"},
      {"screenshot set neither found nor made",
       [&] {
         // English iPhone reuses S1, and 6.5" has no files, so the iPad set is the first one to be
         // created. The refusal has no count, but the later cases fail at the iPhone set, before
         // another set is needed.
         p.asc.refuse("POST", "/v1/appScreenshotSets", store_fakes::json_reply(409, store_fakes::Json::object()));
       },
       "[en-US] iPad Pro (12.9-inch): screenshot set error: Failed to create screenshot set: HTTP 409 Conflict · {}"},
      {"a part refused: no commit, the reservation deleted, what changed named",
       [&] { p.asc.refuse("PUT", "/upload/", Reply{.status = 500}, 1); },
       "[en-US] iPhone 6.7\" Display " + first_67 +
           ": Upload PUT returned HTTP 500 Internal Server Error — already changed: app name of de-DE, en-US; store "
           "text of en-US; en-US iPhone 6.7\" Display emptied, 0 of 1 uploaded",
       [&] {
         // The newest screenshot is the reservation whose upload failed. It must be gone and must
         // not have been committed: a PATCH on its id would be the commit.
         auto store = p.asc.state();
         EXPECT_FALSE(store.screenshots.back().uploaded);
         EXPECT_TRUE(store.screenshots.back().deleted);
         EXPECT_EQ(std::ranges::count(p.asc.calls(), "PATCH /v1/appScreenshots/" + store.screenshots.back().id), 0);
       }},
      {"the commit refused",
       [&] { p.asc.refuse("PATCH", "/v1/appScreenshots/", Reply{.status = 409, .body = "busy"}, 1); },
       "[en-US] iPhone 6.7\" Display " + first_67 + ": Commit failed: HTTP 409 Conflict · busy"},
  };
  // Read before the first case, so that the loop can undo the changes a case makes to keys or
  // project.
  const auto env = testsupport::read_file(p.folder() / "fastlane/.env");
  const auto state = ws.state.peek();
  for (const auto& c : cases) {
    // Earlier cases remove the version, add iPad sets or write text, so versions, languages and
    // sets are put back before each case. Screenshots are left as the earlier runs made them.
    p.asc.with([](FakeAsc::State& s) {
      s.versions = {{"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"}};
      s.localizations = {{"L1", "V1", "en-US"}};
      s.sets = {{"S1", "L1", "APP_IPHONE_67"}};
    });
    c.arrange();
    run();
    EXPECT_EQ(ws.publish_phase.peek().kind, PublishPhase::Failed) << c.name;
    // Compares only the beginning, since most cases leave out the "already changed" ending; the
    // refused part spells it out.
    EXPECT_TRUE(ws.publish_phase.peek().message.starts_with(c.expected))
        << c.name << ": " << ws.publish_phase.peek().message;
    c.check_store();
    // Holds after each case, because the project is shared by all of them and a record from any
    // case would stay.
    EXPECT_TRUE(p.saved().releases.empty()) << c.name;
    p.env(env);
    ws.update([&](project::ProjectState& s) { s = state; });
  }
}

// The export's default sizes: 6.9" and 6.7" iPhone screenshots both exist, and
// App Store Connect takes 6.9" ones in its 6.7" set, which gets the larger.
TEST(AppStoreListingExport, TheDefaultExportFillsTheSixPointSevenSetWithTheLargerScreenshots) {
  // Takes the sizes as publish_state has them, unlike listing_state, which picks two; this is how
  // 6.9" and 6.7" files come to exist together.
  auto state = publish_testing::publish_state();
  state.export_android = false;
  PublishProject p{state};
  auto ws = p.ws();
  p.asc.with([](FakeAsc::State& s) {
    s.versions.push_back({"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"});
    s.localizations = {{"L1", "V1", "en-US"}};
  });
  p.generate_screenshots({"en-US"}, 1);
  publish::publish_app_store(ws);
  p.wait([&] { return ws.publish_phase.peek().kind != PublishPhase::Uploading; });
  ASSERT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded) << ws.publish_phase.peek().message;
  const auto lines = ws.publish_log.peek().lines();
  const auto locale = std::ranges::find(lines, std::string("─── Locale: en-US (loc_id: L1) ───"));
  ASSERT_NE(locale, lines.end());
  // The four lines after the English heading: the note about the shared display type, then the
  // heading and the single upload of the 6.9" size.
  EXPECT_EQ(std::vector<std::string>(locale + 1, locale + 5),
            (std::vector<std::string>{
                "   ↔  iPhone 6.9\" Display and iPhone 6.7\" Display both go to APP_IPHONE_67: uploading the "
                "iPhone 6.9\" Display files",
                "   📱 iPhone 6.9\" Display — 1 screenshot(s)",
                "   ⬆  iPhone 6.9\" Display-01.png…",
                "   ✅ iPhone 6.9\" Display-01.png",
            }));
  // The files left in the store, grouped by display type. There is no 6.7" file among them, and
  // the sizes that have a display type of their own are not affected.
  std::map<std::string, std::vector<std::string>> by_type;
  const auto store = p.asc.state();
  for (const auto& set : store.sets)
    for (const auto& shot : store.screenshots)
      if (shot.set == set.id && !shot.deleted) by_type[set.type].push_back(shot.file_name);
  EXPECT_EQ(by_type, (std::map<std::string, std::vector<std::string>>{
                         {"APP_IPHONE_67", {"iPhone 6.9\" Display-01.png"}},
                         {"APP_IPHONE_65", {"iPhone 6.5\" Display-01.png"}},
                         {"APP_IPAD_PRO_3GEN_129", {"iPad Pro (12.9-inch)-01.png"}},
                     }));
}

TEST_F(AppStoreListing, AFailurePartWaySaysWhatWasAlreadyChanged) {
  p.generate_screenshots({"en-US", "fr-FR"}, 3);
  // The second French 6.7" file is refused: English is done, French's set was emptied and got one file.
  int puts = 0;
  // With three PUTs for each file, English takes 2 sizes × 3 files × 3 parts = 18, and the first
  // French iPhone file takes 19 to 21. Number 22 is the first part of the second French file.
  p.asc.refuse_if("PUT", "/upload/", Reply{.status = 500},
                  [&puts](const store_fakes::Recorded&) { return ++puts == 22; });
  run();
  EXPECT_EQ(ws.publish_phase.peek(),
            (PublishPhase{PublishPhase::Failed,
                          "[fr-FR] iPhone 6.7\" Display iPhone 6.7\" Display-02.png: Upload PUT returned HTTP 500 "
                          "Internal Server Error — already changed: app name of de-DE, en-US, fr-FR; store text of "
                          "en-US, fr-FR (added); en-US iPhone 6.7\" Display replaced; en-US iPad Pro (12.9-inch) "
                          "replaced; fr-FR iPhone 6.7\" Display emptied, 1 of 3 uploaded"}));
  // The set is left with the file that arrived before the failure; the run does not take it back.
  EXPECT_EQ(in_set("L102", "APP_IPHONE_67").size(), 1u);
  const auto store = p.asc.state();
  // A screenshot that is neither deleted nor uploaded would be a reservation left open, which the
  // refused upload must not leave behind.
  EXPECT_TRUE(std::ranges::none_of(store.screenshots, [](const FakeAsc::Screenshot& s) {
    return !s.deleted && !s.uploaded;
  })) << "no reservation is left uncommitted";
  EXPECT_TRUE(p.saved().releases.empty());
}

TEST_F(AppStoreListing, RefusedDeletesAndFailedDeliveriesAreToldNotHidden) {
  // One file for each exported size; English alone is kept as a language, so the warning below
  // names one set.
  p.generate_screenshots({"en-US"}, 1);
  ws.update([](project::ProjectState& s) { s.locales = {"en-US"}; });
  // One old screenshot App Store Connect keeps: the run goes on, and its end says so.
  p.asc.refuse("DELETE", "/v1/appScreenshots/P2",
               store_fakes::json_reply(409, {{"errors", {{{"title", "Conflict"}, {"detail", "In review"}}}}}));
  run();
  // P1 was deleted and P2 was not. A single kept screenshot is enough to put the set among the
  // warnings, yet the new file is uploaded and the phase is Uploaded.
  EXPECT_EQ(ws.publish_phase.peek(),
            (PublishPhase{PublishPhase::Uploaded,
                          "Uploaded, but old screenshots could not be removed from: [en-US] iPhone 6.7\" Display"}));
  EXPECT_TRUE(std::ranges::count(log(), std::string("   ⚠️  App Store Connect kept old screenshots: old-2.png")) ==
              1);

  // Apple cannot process a file: an error naming it, and the broken screenshot goes.
  p.asc.with([](FakeAsc::State& s) { s.delivery = {"UPLOAD_COMPLETE", "FAILED"}; });
  run();
  EXPECT_EQ(ws.publish_phase.peek().kind, PublishPhase::Failed);
  EXPECT_TRUE(ws.publish_phase.peek().message.starts_with(
      "[en-US] iPhone 6.7\" Display iPhone 6.7\" Display-01.png: App Store Connect could not process iPhone 6.7\" "
      "Display-01.png: The image could not be processed."))
      << ws.publish_phase.peek().message;
  // The upload itself succeeded, but the failed delivery means the screenshot is of no use, so the
  // job must have deleted it.
  EXPECT_TRUE(p.asc.state().screenshots.back().deleted);
  EXPECT_EQ(p.saved().releases.size(), 1u) << "only the first run is recorded";
}

// What App Store Connect does not take is named at the end: old screenshots it
// could not list, What's New it refused, a language it does not know. Only a
// refusal that points at What's New drops it; any other ends the run with the
// store's reason.
TEST_F(AppStoreListing, TheEndNamesEveryFieldAndLanguageLeftOut) {
  p.generate_screenshots({"en-US"}, 1);
  // Taken after the export, so that restoring it before each case keeps whatever the export put
  // into the project.
  const auto state = ws.state.peek();
  // A server error that points at no field. The job must not read it as a refusal of What's New.
  const Reply failed = store_fakes::json_reply(500, {{"errors",
                                                      {{{"status", "500"},
                                                        {"code", "UNEXPECTED_ERROR"},
                                                        {"title", "An unexpected error occurred."},
                                                        {"detail", "Try again later."}}}}});
  const std::string text = "/v1/appStoreVersionLocalizations/L1";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PublishPhase expected;
    // Counted because a second try leaves no other trace when the first refusal is the one
    // reported: 1 means a single try, 2 means a second one without What's New, and 0 that the run
    // ended earlier.
    long text_patches;  // PATCHes of the English store text
    std::function<void()> check = [] {};
  };
  const Case cases[] = {
      {"the old screenshots cannot be listed: the new ones go in beside them",
       [&] { p.asc.refuse("GET", "/v1/appScreenshotSets/S1/appScreenshots", failed, 1); },
       {PublishPhase::Uploaded,
        "Uploaded, but old screenshots could not be removed from: [en-US] iPhone 6.7\" Display"},
       1,
       [&] {
         // The two old screenshots and the new one: when the old ones cannot be listed, none is
         // deleted and the upload goes ahead.
         EXPECT_EQ(in_set("L1", "APP_IPHONE_67").size(), 3u);
         EXPECT_TRUE(std::ranges::count(log(), std::string("   ⚠️  Could not clear existing screenshots: HTTP 500 "
                                                           "Internal Server Error · An unexpected error occurred.: "
                                                           "Try again later.")) == 1);
       }},
      {"the version's languages cannot be listed: nothing is created",
       [&] { p.asc.refuse("GET", "/v1/appStoreVersions/V1/appStoreVersionLocalizations", failed, 1); },
       {PublishPhase::Failed,
        "Localization fetch failed: HTTP 500 Internal Server Error · An unexpected error occurred.: Try again "
        "later."},
       0,
       [&] { EXPECT_EQ(p.asc.state().localizations.size(), 2u); }},
      {"the screenshot sets cannot be listed: no second set is made",
       [&] { p.asc.refuse("GET", "/v1/appStoreVersionLocalizations/L1/appScreenshotSets", failed, 1); },
       {PublishPhase::Failed,
        "[en-US] iPhone 6.7\" Display: screenshot set error: HTTP 500 Internal Server Error · An unexpected error "
        "occurred.: Try again later. — already changed: app name of de-DE, en-US; store text of en-US"},
       1,
       [&] { EXPECT_EQ(p.asc.state().sets.size(), 1u); }},
      {"What's New refused: the rest is saved without it",
       [&] {
         // Matches only a request that mentions whatsNew, so of the two PATCHes the second is
         // accepted.
         p.asc.refuse("PATCH", text, FakeAsc::attribute_refused("whatsNew", "not on a first version"), 1, "whatsNew");
       },
       {PublishPhase::Uploaded, "Uploaded, but What's New was not accepted for: en-US"},
       2,
       [&] {
         // The field that was refused is missing, while the others from the same text are saved.
         const auto written = p.asc.state().localizations[0].attributes;
         EXPECT_EQ(written["description"], "A calm planner");
         EXPECT_FALSE(written.contains("whatsNew"));
       }},
      {"the text update fails: no second try without What's New",
       [&] { p.asc.refuse("PATCH", text, failed, 1); },
       {PublishPhase::Failed,
        "[en-US] Store text: HTTP 500 Internal Server Error · An unexpected error occurred.: Try again later. — "
        "already changed: app name of de-DE, en-US"},
       1},
      {"another field refused: the store's reason",
       [&] { p.asc.refuse("PATCH", text, FakeAsc::attribute_refused("description", "Too long."), 1, "whatsNew"); },
       {PublishPhase::Failed,
        "[en-US] Store text: HTTP 409 Conflict · An attribute value is not acceptable for the current resource "
        "state.: Too long. — already changed: app name of de-DE, en-US"},
       1},
      {"a language App Store Connect does not know is named once, with its reason",
       [&] { ws.update([](project::ProjectState& s) {
               // xx-YY is refused when it is added to the version. outcome() leaves such a
               // language out of the warning about names, so it cannot be named twice.
               s.locales = {"en-US", "xx-YY"};
             }); },
       {PublishPhase::Uploaded,
        "Uploaded, but xx-YY was not added: HTTP 409 Conflict · An attribute value is invalid.: 'xx-YY' is not a "
        "valid locale"},
       1},
  };
  for (const auto& c : cases) {
    // Puts back the languages, the set and its two old screenshots, which each finished case has
    // changed. The names are not reset; setting them again gives the same report.
    p.asc.with([](FakeAsc::State& s) {
      s.localizations = {{"L1", "V1", "en-US"}, {"L2", "V1", "de-DE"}};
      s.sets = {{"S1", "L1", "APP_IPHONE_67"}};
      s.screenshots = {{"P1", "S1", "old-1.png", 3}, {"P2", "S1", "old-2.png", 3}};
    });
    ws.update([&](project::ProjectState& s) { s = state; });
    // The fake's list of calls grows over all the cases, so only the difference belongs to this
    // one.
    const auto before = std::ranges::count(p.asc.calls(), "PATCH " + text);
    c.arrange();
    run();
    EXPECT_EQ(ws.publish_phase.peek(), c.expected) << c.name;
    EXPECT_EQ(std::ranges::count(p.asc.calls(), "PATCH " + text) - before, c.text_patches) << c.name;
    c.check();
  }
}

// A store that stops answering ends the run, saying what was being done, instead
// of holding it for good.
TEST_F(AppStoreListing, AStoreThatStopsAnsweringEndsTheRunSayingWhere) {
  p.generate_screenshots({"en-US"}, 1);
  ws.update([](project::ProjectState& s) { s.locales = {"en-US"}; });
  // The wait for a silent store is cut to one second, so that the two stalls below end quickly.
  ws.services.asc_stall = std::chrono::seconds(1);
  // Stays silent once, so the second run gets past this request and can stall later, in an upload.
  p.asc.refuse("GET", "/v1/appStoreVersions/V1/appStoreVersionLocalizations", store_fakes::silence(), 1);
  run();
  EXPECT_EQ(ws.publish_phase.peek(), (PublishPhase{PublishPhase::Failed,
                                                   "Localization fetch failed: App Store Connect stopped answering "
                                                   "(reading app store version localizations)"}));
  p.asc.refuse("PUT", "/upload/", store_fakes::silence(), 1);
  run();
  // The message names the set, the file and the request that was waiting, so one line tells where
  // the run stood.
  EXPECT_TRUE(ws.publish_phase.peek().message.starts_with(
      "[en-US] iPhone 6.7\" Display iPhone 6.7\" Display-01.png: Upload PUT failed: App Store Connect stopped "
      "answering (sending iPhone 6.7\" Display-01.png)"))
      << ws.publish_phase.peek().message;
  EXPECT_TRUE(p.saved().releases.empty());
}

TEST_F(AppStoreListing, ATokenThatExpiresMidRunIsMadeAnewAndABusyStoreIsWaitedOut) {
  p.generate_screenshots({"en-US"}, 1);
  ws.update([](project::ProjectState& s) { s.locales = {"en-US"}; });
  // Each token is good for six requests; the first reservation meets a busy store.
  p.asc.with([](FakeAsc::State& s) { s.token_requests = 6; });
  // Busy once, with one second to wait, so the second request for the reservation succeeds.
  p.asc.refuse("POST", "/v1/appScreenshots",
               Reply{.status = 429,
                     .body = R"({"errors":[{"status":"429","title":"Rate limit exceeded"}]})",
                     .content_type = "application/json",
                     .headers = {{"Retry-After", "1"}}},
               1);
  run();
  ASSERT_EQ(ws.publish_phase.peek(), PublishPhase::Uploaded) << ws.publish_phase.peek().message;
  const auto lines = log();
  // At six requests for each token the run outlasts at least two of them. Two renewals and the
  // first token make the three or more different tokens checked at the end.
  EXPECT_GE(std::ranges::count(lines, std::string("   🔑 App Store Connect did not take the token — signing a new one")),
            2);
  // The wait of 1 s comes from the Retry-After header, and "1 of 3" shows that the first repeat
  // was enough.
  EXPECT_EQ(std::ranges::count(lines, std::string("   ⏳ App Store Connect answered 429 Too Many Requests — asking "
                                                  "again in 1 s (1 of 3)")),
            1);
  const auto used = p.asc.state().tokens;
  const std::set<std::string> tokens(used.begin(), used.end());
  EXPECT_GE(tokens.size(), 3u);
}

TEST(RowScreenshots, ExportedFilesFirstElseTheFallbackFolderInOrder) {
  testsupport::TempDir dir;
  const fs::path fallback = dir / "fastlane/screenshots/ios";
  // Writes a small file and returns its path, so that a file can be made and named in one
  // expression. The content does not matter, since row_screenshots looks at names and existence
  // only.
  auto file = [&](const fs::path& p) {
    testsupport::write_file(p, "png");
    return p;
  };
  const auto a = file(dir / "out/a.png"), b = file(dir / "out/b.png");
  // Entries match when they hold both the label and the language, wherever these stand in the
  // text. `gone.png` is listed but never written, so it must drop out of the result.
  const std::vector<std::pair<std::string, fs::path>> exported = {
      {"iOS iPhone 6.7\" Display [en-US] #1", a},
      {"iOS iPhone 6.7\" Display [fr-FR] #1", b},
      {"iOS iPhone 6.7\" Display [en-US] #2", dir / "out/gone.png"},
      {"iOS iPad Pro (12.9-inch) [en-US] #1", b},
  };
  // Written as 02 before 01, so the expected order has to come from sorting and not from the order
  // of creation. The .txt file and the 6.5" files must be left out when 6.7" is asked for.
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
  // The first three cases find an exported file, so the fallback folder is ignored even though it
  // holds more English 6.7" files. The last three give an empty list for different reasons: the
  // case of the extension, a size without files and a folder that does not exist.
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

TEST(AscDisplayTypes, AreScreenshotDisplayTypesTheServiceTakes) {
  // Looks the names up in the service's own schema, so a misspelt display type shows here and not
  // as a refusal during a run.
  const auto* types = store_schema::AscApi::get().schema("ScreenshotDisplayType");
  ASSERT_NE(types, nullptr);
  for (const auto& row : publish::ASC_DISPLAY_TYPES)
    EXPECT_NE(std::ranges::find((*types)["enum"], nlohmann::json(row.type)), (*types)["enum"].end()) << row.label;
}

TEST(AscDisplayTypes, AreTheExportsIosSizesInItsOrder) {
  std::vector<std::string_view> exported, listed;
  for (const auto& size : imaging::STORE_SIZES)
    if (size.platform == imaging::Platform::Ios) exported.push_back(size.label);
  for (const auto& row : publish::ASC_DISPLAY_TYPES) listed.push_back(row.label);
  // Compares order as well as content. The order decides which size wins when two share a display
  // type, and a size added to the export but not to the table would go without an upload.
  EXPECT_EQ(listed, exported);
}

}  // namespace
