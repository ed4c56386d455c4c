/*
 * Runs the library tools against a small temporary library and compares their answers as compact
 * JSON text. Most tests use a fixture that writes five items before each test, calls a tool by
 * name and replaces the temporary folder in the answer with `$M`, so expectations stay fixed.
 * Tables cover argument checks and refusals, and then the changing tools are run and their effect
 * is read back through the store. The last test removes the settings locations and shows that
 * reading still answers while changing fails.
 */
#include "desktop_kit/library/mcp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "desktop_kit/library/test_support.hpp"
#include "desktop_kit/mcp.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"

using namespace desktop_kit::library;
using desktop_kit::library::mcp::calendar;
using desktop_kit::library::mcp::call;
using desktop_kit::library::mcp::list;
using desktop_kit::library::mcp::tools;
using desktop_kit::library::testing::make_item;
using desktop_kit::library::testing::TempLibrary;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A small library: a take with everything set, a post, an idea with a time,
// a recording and an undated picture.
class LibraryTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // `take.mp4` is created and `gone.srt` is not, so `get_media` has exactly one file to report
    // as missing.
    testsupport::write_file(media_ / "take.mp4", "x");
    auto take = make_item("take", Kind::video, Status::ready, "2026-11-02", 30);
    take.title = "Harbour take";
    take.auto_status = Status::ready;
    // An empty but set network has to show up in the answers as `"network":""`.
    take.network = "";
    take.files = {{media_ / "take.mp4", Role::video}, {media_ / "gone.srt", Role::captions}};
    take.tags = {"demo"};
    take.links = {{"saltmerrow", "Launch post", "post/9"}};
    take.open = "project/7";
    take.notes = "cut the intro";
    take.url = "https://example.com/t";
    lib_.put(take);

    auto post = make_item("post", Kind::social, Status::published, "2026-11-04", 10);
    post.app = "saltmerrow";
    lib_.put(post);
    // The time makes this date a longer text than the post's on the same day, so the idea comes
    // after the post in the calendar and before it in the newest-first list.
    auto idea = make_item("plan:1-idea", Kind::blog, Status::planned, "2026-11-04T09:00", 20);
    idea.app = "library";
    idea.title = "Launch idea";
    idea.notes = "outline";
    lib_.put(idea);
    auto recording = make_item("rec", Kind::audio, Status::recording, "2026-11-03", 5);
    recording.app = "wendrift";
    lib_.put(recording);
    // Without a date it comes last in the list and has no place in the calendar, even with the
    // widest range.
    auto picture = make_item("undated", Kind::image, Status::ready, "", 1);
    picture.app = "library";
    lib_.put(picture);
  }

  // The answer as the server sends it: compact JSON in key order, or "error: " and the text.
  std::string run(std::string_view tool, std::string_view arguments) {
    // Empty text stands for a call without arguments, passed as JSON null, since an empty text
    // can't be parsed.
    auto outcome = call(tool, arguments.empty() ? Json() : Json::parse(arguments));
    if (!outcome) return "not a library tool";
    // The first star opens the optional, which says whether the name is known; the second opens
    // the result, which holds the JSON or an error.
    auto answer = *outcome ? desktop_kit::mcp::pretty(**outcome) : "error: " + outcome->error();
    return text::replace_all(answer, media_.path().string(), "$M");
  }

  // list_media's answer as "total: ids in order".
  std::string listed(std::string_view arguments) {
    // Calls `list` directly, as it has no error case to show.
    auto answer = list(arguments.empty() ? Json() : Json::parse(arguments));
    std::string out = std::to_string(answer["total"].get<int>()) + ":";
    for (const auto& item : answer["items"]) out += " " + item["id"].get<std::string>();
    return out;
  }

  TempLibrary lib_;
  testsupport::TempDir media_;
};

// Works out the end of the default week apart from the tool, so the expected text doesn't come
// from the code being tested.
std::string day_after(const std::string& day, int days) {
  std::tm tm{};
  strptime(day.c_str(), "%Y-%m-%d", &tm);
  // `tm` counts years from 1900 and months from 0, hence the two corrections.
  auto ymd = std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                         std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                         std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  // Going through `sys_days` lets the addition run past the end of a month or year.
  std::chrono::year_month_day later{std::chrono::sys_days{ymd} + std::chrono::days{days}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(later.year()), static_cast<unsigned>(later.month()),
                static_cast<unsigned>(later.day()));
  return buf;
}

}  // namespace

TEST(LibraryToolList, MatchesTheDescriptionsAssistantsRead) {
  // The path is built from the source folder, so the test doesn't depend on the directory it is
  // started from.
  std::ifstream in(fs::path(DRV_SOURCE_DIR) / "desktop-kit/src/library/testdata/tools.json");
  auto golden = Json::parse(in);
  EXPECT_EQ(Json(tools()), golden);
  // Two separate calls must give the same list, as a server may ask for it more than once.
  EXPECT_EQ(Json(tools()), Json(tools()));
}

TEST_F(LibraryTools, CallAnswersOnlyItsOwnNames) {
  // Includes near misses in case and trailing space, since names are compared exactly and anything
  // else must be left for the server to handle.
  for (auto name : {"list_projects", "", "List_media", "get_project", "list_media "})
    EXPECT_EQ(run(name, "{}"), "not a library tool") << name;
}

TEST_F(LibraryTools, ListMediaFiltersCountsAndLimits) {
  // The number before the colon counts all matches, so it stays 5 when `limit` shortens the list.
  // Limits of the wrong form fall back to 50, unknown kinds and statuses switch their filter off,
  // and an unknown app matches nothing.
  struct Case {
    const char* arguments;
    const char* listed;
  } cases[] = {
      {"", "5: plan:1-idea post rec take undated"},
      {R"({"limit": 0})", "5:"},
      {R"({"limit": 2})", "5: plan:1-idea post"},
      {R"({"limit": "2"})", "5: plan:1-idea post rec take undated"},
      {R"({"limit": -1})", "5: plan:1-idea post rec take undated"},
      {R"({"limit": 1.5})", "5: plan:1-idea post rec take undated"},
      {R"({"limit": 2e0})", "5: plan:1-idea post rec take undated"},
      {R"({"kind": "VIDEO"})", "1: take"},
      {R"({"kind": "movie"})", "5: plan:1-idea post rec take undated"},
      {R"({"status": "ready"})", "2: take undated"},
      {R"({"status": "Ready"})", "5: plan:1-idea post rec take undated"},
      {R"({"app": "Glimmerock"})", "0:"},
      {R"({"app": " glimmerock "})", "1: take"},
      {R"({"query": "demo"})", "1: take"},
      {R"({"query": "  Blog   POST "})", "1: plan:1-idea"},
      {R"({"query": "take.mp4 harbour"})", "1: take"},
      {R"({"query": "ready", "app": "library", "limit": 5})", "1: undated"},
      {R"(["not", "an", "object"])", "5: plan:1-idea post rec take undated"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.arguments), c.listed) << c.arguments;
}

TEST_F(LibraryTools, ListMediaKeepsTheLibraryOrderPastItsLimit) {
  // Many items with shared dates and times, so the kept first fifty depend on every tie rule.
  for (int i = 0; i < 70; ++i)
    lib_.put(make_item("bulk" + std::to_string(i), Kind::video, Status::ready, "2026-10-" + std::to_string(10 + i % 7),
                       static_cast<std::uint64_t>(i % 3)));
  // The store's own full load is the reference: the tool's bounded heap must pick the same first
  // fifty out of 75 items, in the same order.
  auto all = load_all();
  std::string expected = std::to_string(all.size()) + ":";
  for (std::size_t i = 0; i < 50; ++i) expected += " " + all[i].id;
  EXPECT_EQ(listed(""), expected);
}

TEST_F(LibraryTools, GetMediaShowsTheFullForm) {
  // The take shows each optional member, the undated picture shows which keys remain when there is
  // nothing to tell: `notes` stays, as `""`, but `has_notes` and `tags` are gone.
  struct Case {
    const char* arguments;
    const char* answer;
  } cases[] = {
      {R"({"id": " take "})",
       R"({"app":"glimmerock","date":"2026-11-02","files":[{"path":"$M/take.mp4","role":"video"},{"path":"$M/gone.srt","role":"captions"}],"has_notes":true,"id":"take","in":[{"app":"saltmerrow","label":"Launch post","open":"post/9"}],"kind":"video","missing":["$M/gone.srt"],"network":"","notes":"cut the intro","status":"ready","tags":["demo"],"title":"Harbour take","url":"https://example.com/t"})"},
      {R"({"id": "undated"})",
       R"({"app":"library","date":"","files":[],"id":"undated","kind":"image","notes":"","status":"ready","title":"undated"})"},
      {R"({"id": 5})", "error: id is required"},
      {R"({"id": "  "})", "error: id is required"},
      {"", "error: id is required"},
      {R"({"id": "nope"})", "error: no item nope (list_media gives them)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("get_media", c.arguments), c.answer) << c.arguments;
}

TEST_F(LibraryTools, CalendarGroupsTheDaysOfItsRange) {
  // Taken from the fixture, because the default range starts at the current day and can't be
  // written as a constant.
  const std::string today = lib_.today();
  // A week from 9999-12-24 ends on 9999-12-31 and is allowed, while one from 9999-12-28 would
  // reach year 10000. Giving `to` avoids the default end, so 9999-12-30 works there. A number for
  // `from` counts as absent.
  struct Case {
    std::string arguments;
    std::string answer;
  } cases[] = {
      {R"({"from": "2026-11-02", "to": "2026-11-02"})",
       R"({"days":[{"day":"2026-11-02","items":[{"app":"glimmerock","date":"2026-11-02","files":[{"path":"$M/take.mp4","role":"video"},{"path":"$M/gone.srt","role":"captions"}],"has_notes":true,"id":"take","in":[{"app":"saltmerrow","label":"Launch post","open":"post/9"}],"kind":"video","network":"","status":"ready","tags":["demo"],"title":"Harbour take","url":"https://example.com/t"}]}],"from":"2026-11-02","to":"2026-11-02"})"},
      {R"({"from": " 2026-11-03 ", "to": "2026-11-04"})",
       R"({"days":[{"day":"2026-11-03","items":[{"app":"wendrift","date":"2026-11-03","files":[],"id":"rec","kind":"audio","status":"recording","title":"rec"}]},{"day":"2026-11-04","items":[{"app":"saltmerrow","date":"2026-11-04","files":[],"id":"post","kind":"social","status":"published","title":"post"},{"app":"library","date":"2026-11-04T09:00","files":[],"has_notes":true,"id":"plan:1-idea","kind":"blog","status":"planned","title":"Launch idea"}]}],"from":"2026-11-03","to":"2026-11-04"})"},
      {R"({"from": "2026-11-05"})", R"({"days":[],"from":"2026-11-05","to":"2026-11-12"})"},
      {R"({"from": "2026-12-28"})", R"({"days":[],"from":"2026-12-28","to":"2027-01-04"})"},
      {"", R"({"days":[],"from":")" + today + R"(","to":")" + day_after(today, 7) + R"("})"},
      {R"({"from": 20261102})", R"({"days":[],"from":")" + today + R"(","to":")" + day_after(today, 7) + R"("})"},
      {R"({"from": "2026-11-02", "to": "2026-11-01"})", "error: to is before from"},
      {R"({"from": "2026-11-04T09:00"})", "error: from is a day like 2026-11-02, not 2026-11-04T09:00"},
      {R"({"from": "2026-02-30"})", "error: from is a day like 2026-11-02, not 2026-02-30"},
      {R"({"to": "2026-1-2"})", "error: to is a day like 2026-11-02, not 2026-1-2"},
      {R"({"from": "9999-12-28"})",
       "error: from 9999-12-28 is out of range: without to the calendar covers a week, and its days end at "
       "9999-12-31"},
      {R"({"from": "9999-12-24"})", R"({"days":[],"from":"9999-12-24","to":"9999-12-31"})"},
      {R"({"from": "9999-12-30", "to": "9999-12-31"})", R"({"days":[],"from":"9999-12-30","to":"9999-12-31"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("calendar", c.arguments), c.answer) << c.arguments;

  // An item without a date is never on the calendar.
  auto everything = calendar(Json{{"from", "0000-01-01"}, {"to", "9999-12-31"}}).value();
  // Five items, but the undated one is left out and the post and the idea share 2026-11-04, which
  // leaves three days.
  EXPECT_EQ(everything["days"].size(), 3u);
  EXPECT_EQ(everything.dump().find("undated"), std::string::npos);
}

TEST_F(LibraryTools, PlanMediaChecksItsArgumentsAndPlans) {
  // The kind ignores case and is stored in its own spelling. The date is trimmed but otherwise
  // kept whole, and only its first ten bytes have to be a real day.
  struct Case {
    const char* arguments;
    const char* answer;  // the error, or for a plan its kind and date
  } cases[] = {
      {R"({"title": "Demo", "date": "2026-11-04T09:00"})", "video 2026-11-04T09:00"},
      {R"({"title": "Demo", "date": "2026-11-04", "kind": "Blog"})", "blog 2026-11-04"},
      {R"({"title": "Demo", "date": " 2026-11-04 anything "})", "video 2026-11-04 anything"},
      {R"({"title": "Demo", "date": "04.11.2026"})",
       "error: date is a day like 2026-11-04, or 2026-11-04T09:00, not 04.11.2026"},
      {R"({"title": "Demo", "date": "2026-02-30T09:00"})",
       "error: date is a day like 2026-11-04, or 2026-11-04T09:00, not 2026-02-30T09:00"},
      {R"({"title": "Demo", "date": "2026-11-04", "kind": "podcast"})",
       "error: kind is video, audio, image, blog or social, not podcast"},
      {"{}", "error: title is required"},
      {R"({"title": "Demo"})", "error: date is required"},
      {R"({"title": 7, "date": "2026-11-04"})", "error: title is required"},
  };
  for (const auto& c : cases) {
    // `value()` opens the optional alone, so a refused plan still arrives here as a result holding
    // an error.
    auto outcome = call("plan_media", Json::parse(c.arguments)).value();
    std::string answer = outcome ? (*outcome)["kind"].get<std::string>() + " " + (*outcome)["date"].get<std::string>()
                                 : "error: " + outcome.error();
    EXPECT_EQ(answer, c.answer) << c.arguments;
  }

  // Title and notes lose their outer spaces, but the tag ` sea ` keeps them, and the number among
  // the tags is dropped.
  auto planned = call("plan_media", Json::parse(R"({"title": " Harbour Walk ", "date": "2026-11-06",
      "notes": " the route ", "tags": ["walk", 3, " sea "]})"))
                     ->value();
  std::string id = planned["id"];
  EXPECT_TRUE(id.starts_with("plan:") && id.ends_with("-harbour-walk")) << id;
  // The middle of the id isn't known in advance, so it is checked by its ends above and then
  // removed before the exact comparison.
  planned.erase("id");
  EXPECT_EQ(
      planned.dump(),
      R"({"app":"library","date":"2026-11-06","files":[],"has_notes":true,"kind":"video","status":"planned","tags":["walk"," sea "],"title":"Harbour Walk"})");
  // This is the store's `get`, not the tool's, so it proves that the notes reached the library and
  // not just the answer.
  EXPECT_EQ(get(id).value().notes, "the route");
}

TEST_F(LibraryTools, FulfilPlanHandsTheIdeaOver) {
  const auto idea_file = lib_.file("plan:1-idea");
  // Kept to prove that the refused calls below leave the idea's file unchanged to the byte.
  const auto before = testsupport::read_file(idea_file);
  // Arguments are checked in the order plan, then id, so an empty object complains about the plan.
  // The last two rows pass those checks and are refused by the store.
  struct Case {
    const char* arguments;
    const char* answer;
  } cases[] = {
      {"{}", "error: plan is required"},
      {R"({"id": "take"})", "error: plan is required"},
      {R"({"plan": "plan:1-idea"})", "error: id is required"},
      {R"({"plan": "plan:1-idea", "id": " plan:1-idea "})", "error: plan:1-idea can't be handed to itself"},
      {R"({"plan": "take", "id": "rec"})", "error: take isn't a planned idea"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("fulfil_plan", c.arguments), c.answer) << c.arguments;
  EXPECT_EQ(testsupport::read_file(idea_file), before);

  // The recording keeps its own title, date, kind and status and gains the idea's notes, which
  // show here as `has_notes`.
  EXPECT_EQ(
      run("fulfil_plan", R"({"plan": "plan:1-idea", "id": "rec"})"),
      R"({"app":"wendrift","date":"2026-11-03","files":[],"has_notes":true,"id":"rec","kind":"audio","status":"recording","title":"rec"})");
  // The hand-over must also remove the idea, or it would stay on the calendar beside what was made
  // for it.
  EXPECT_FALSE(fs::exists(idea_file));
  EXPECT_EQ(get("rec")->notes, "outline");
}

TEST_F(LibraryTools, SetToolsChangeOneItemAndShowIt) {
  // These rows all stop before a change. Refusing the post depends on both its kind and its app,
  // which the Saltmerrow video further down shows from the other side.
  struct Case {
    const char* tool;
    const char* arguments;
    const char* answer;
  } cases[] = {
      {"set_media_status", R"({"id": "take", "status": "done"})", "error: no status done"},
      {"set_media_status", R"({"id": "take", "status": "Ready"})", "error: no status Ready"},
      {"set_media_status", R"({"id": "nope", "status": "ready"})", "error: no item nope"},
      {"set_media_status", R"({"status": "ready"})", "error: id is required"},
      {"set_media_status", R"({"id": "take"})", "error: status is required"},
      {"set_media_status", R"({"id": "post", "status": "queued"})",
       "error: a post's status is Saltmerrow's: publish or schedule it there"},
      {"set_media_tags", R"({"tags": ["x"]})", "error: id is required"},
      {"set_media_notes", R"({"notes": "x"})", "error: id is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tool, c.arguments), c.answer) << c.tool << " " << c.arguments;

  // Setting a status by hand marks the item and moves its date from 2026-11-04T09:00 to today,
  // while the notes stay.
  auto idea = call("set_media_status", Json::parse(R"({"id": " plan:1-idea ", "status": "recording"})"))->value();
  EXPECT_EQ(idea["status"], "recording");
  EXPECT_EQ(idea["set_by_hand"], true);
  EXPECT_EQ(idea["date"], lib_.today());
  EXPECT_EQ(idea["notes"], "outline");

  // A media item of Saltmerrow, to show that the app alone doesn't block a status set by hand.
  auto saltmerrow_video = make_item("sv", Kind::video, Status::ready, "2026-11-01");
  saltmerrow_video.app = "saltmerrow";
  lib_.put(saltmerrow_video);
  EXPECT_EQ(
      run("set_media_status", R"({"id": "sv", "status": "posted"})"),
      R"({"app":"saltmerrow","date":")" + lib_.today() +
          R"(","files":[],"id":"sv","kind":"video","notes":"","set_by_hand":true,"status":"posted","title":"sv"})");

  // The tool drops the number and passes ` a ` and the empty text on unchanged; trimming the one
  // and dropping the other happens in the store.
  EXPECT_NE(run("set_media_tags", R"({"id": "take", "tags": [" a ", 1, ""]})").find(R"("tags":["a"])"),
            std::string::npos);
  EXPECT_EQ(get("take")->tags, std::vector<std::string>{"a"});
  // A text in place of a list reads as no tags at all, so the earlier tag is cleared rather than
  // kept.
  auto cleared = call("set_media_tags", Json::parse(R"({"id": "take", "tags": "a"})"))->value();
  EXPECT_FALSE(cleared.contains("tags"));
  EXPECT_EQ(call("set_media_notes", Json::parse(R"({"id": "take", "notes": "  new \n"})"))->value()["notes"], "new");
  // A number for the notes clears them in the same way; the full form then shows `""` and leaves
  // `has_notes` out.
  auto no_notes = call("set_media_notes", Json::parse(R"({"id": "take", "notes": 5})"))->value();
  EXPECT_EQ(no_notes["notes"], "");
  EXPECT_FALSE(no_notes.contains("has_notes"));

  // The tags tool doesn't look the item up first, so this message comes from the store, and just
  // the id in it is checked.
  auto missing = call("set_media_tags", Json::parse(R"({"id": "nope", "tags": []})"))->error();
  EXPECT_NE(missing.find("nope"), std::string::npos) << missing;
}

// Notes past what the library reads are refused with the reason, and the item
// stays as it was: listed, with its notes.
TEST_F(LibraryTools, NotesTooLongForTheLibraryAreRefusedAndLoseNothing) {
  const auto before = listed("");
  // The notes alone take 4,800,000 bytes and the other members add a little that varies with the
  // temporary path, so the test fixes only the leading digits, 48, and the end of the message.
  auto notes = call("set_media_notes", Json{{"id", "take"}, {"notes", std::string(4'800'000, 'n')}})->error();
  EXPECT_TRUE(notes.starts_with("can't write item take: it would take 48")) << notes;
  EXPECT_TRUE(notes.ends_with(" bytes, more than the 4 MB an item may take")) << notes;
  auto planned =
      call("plan_media", Json{{"title", "Long"}, {"date", "2026-11-04"}, {"notes", std::string(5'000'000, 'n')}});
  EXPECT_NE(planned->error().find("more than the 4 MB an item may take"), std::string::npos) << planned->error();
  // Total and ids must match the earlier list, which shows both that the take can still be read
  // and that the refused plan left no item behind.
  EXPECT_EQ(listed(""), before);
  EXPECT_EQ(get("take")->notes, "cut the intro");
}

TEST_F(LibraryTools, AddMediaChecksEveryPathBeforeAddingAny) {
  // The upper-case extension must still be taken as a video, as the answer below shows.
  testsupport::write_file(media_ / "clip.MOV", "x");
  testsupport::write_file(media_ / "song.flac", "x");
  // A folder with a video's name, so that a check of the extension alone would let it through.
  fs::create_directory(media_ / "folder.mp4");
  struct Case {
    std::string arguments;
    std::string answer;
  } cases[] = {
      {R"({"paths": "$M/clip.MOV"})", "error: paths is a list of absolute paths"},
      {"{}", "error: paths is a list of absolute paths"},
      {R"({"paths": ["clip.MOV"]})", "error: clip.MOV isn't a file, as an absolute path"},
      {R"({"paths": ["$M/clip.MOV", "$M/folder.mp4"]})", "error: $M/folder.mp4 isn't a file, as an absolute path"},
      {R"({"paths": ["$M/clip.MOV", "$M/none.mp4"]})", "error: $M/none.mp4 isn't a file, as an absolute path"},
  };
  // Not const, because `$M` in the arguments is replaced by the real folder before the call; `run`
  // turns it back in the answer.
  for (auto& c : cases) {
    c.arguments = text::replace_all(c.arguments, "$M", media_.path().string());
    EXPECT_EQ(run("add_media", c.arguments), c.answer) << c.arguments;
  }
  // Two of the refused lists began with a valid clip, so a count still at 5 proves that nothing
  // was added before the bad path was met.
  EXPECT_EQ(load_all().size(), 5u);

  // A number is skipped; the take's own file is in the library already.
  auto answer = run("add_media", text::replace_all(R"({"paths": [7, "$M/clip.MOV", "$M/song.flac", "$M/take.mp4"]})",
                                                   "$M", media_.path().string()));
  // An empty list is a valid call that adds nothing, unlike a missing one.
  EXPECT_EQ(run("add_media", R"({"paths": []})"), R"({"added":[]})");
  const std::string today = lib_.today();
  // New items take the file name without its extension as title, today as date and `library:` with
  // the path as id. The take's file is left out without an error.
  EXPECT_EQ(
      answer,
      R"({"added":[{"app":"library","date":")" + today +
          R"(","files":[{"path":"$M/clip.MOV","role":"video"}],"id":"library:$M/clip.MOV","kind":"video","status":"ready","title":"clip"},{"app":"library","date":")" +
          today +
          R"(","files":[{"path":"$M/song.flac","role":"audio"}],"id":"library:$M/song.flac","kind":"audio","status":"ready","title":"song"}]})");
  // The five items of the fixture and the two new files.
  EXPECT_EQ(load_all().size(), 7u);
}

TEST(LibraryToolsWithoutAFolder, ReadToolsAnswerEmptyAndChangesFail) {
  // All three variables are unset together, which leaves the store with no place to look for a
  // library folder.
  testsupport::ScopedEnv no_library("QUELLORY_LIBRARY", std::nullopt), no_home("HOME", std::nullopt),
      no_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(desktop_kit::mcp::pretty(list(Json::object())), R"({"items":[],"total":0})");
  // The default week is still worked out, so the range is filled in even though there are no items
  // to read.
  EXPECT_EQ(desktop_kit::mcp::pretty(calendar(Json{{"from", "2026-11-02"}}).value()),
            R"({"days":[],"from":"2026-11-02","to":"2026-11-09"})");
  EXPECT_EQ(call("plan_media", Json{{"title", "x"}, {"date", "2026-11-02"}})->error(),
            "no settings folder on this computer");
  // The empty list passes the tool's own checks, so the error can only come from the store.
  EXPECT_EQ(call("add_media", Json{{"paths", Json::array()}})->error(), "no settings folder on this computer");
}
