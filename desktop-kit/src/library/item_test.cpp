/*
 * Pins down the item file format from both sides: what `write_text` puts out byte for byte, and
 * what `read_text` accepts, refuses or fills in. Two sample items, one nearly bare and one filled,
 * go through the writer and back through the reader. A small JSON builder then makes texts that
 * differ from a valid item in a chosen place, and a table checks the reader's messages. The
 * remaining tests cover file names derived from ids and the comparisons on files, statuses, kinds
 * and whole items.
 */
#include "desktop_kit/library/item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace desktop_kit::library;

namespace {

// Sets just the keys the reader requires, so the text written from it shows which members appear
// at their default values and which are left out.
Item minimal() {
  Item item;
  item.id = "abc";
  item.app = "library";
  item.kind = Kind::video;
  item.title = "Demo";
  item.status = Status::planned;
  item.date = "2026-11-04";
  return item;
}

// Fills the optional members too, with values that are awkward to write: quotes, a tab and a
// non-ASCII letter in the title, a space in a path and a line break in the notes.
Item full() {
  Item item;
  item.id = "glimmerock:take-7";
  item.app = "glimmerock";
  item.kind = Kind::social;
  item.title = "Take \"seven\"\tç";
  item.status = Status::posted;
  item.manual = true;
  item.auto_status = Status::queued;
  // Set but empty, which differs from unset: the writer must put out `"network": ""` rather than
  // drop the key.
  item.network = "";
  item.files = {{"/m/take 7.mp4", Role::video}, {"/m/take7.srt", Role::captions}};
  item.tags = {"demo", "b-roll"};
  item.links = {{"saltmerrow", "Launch post", "saltmerrow://draft/9"}};
  item.date = "2026-11-04T09:00";
  item.open = "project/7";
  item.notes = "line one\nline two";
  item.url = "https://example.com/p/7";
  item.updated = 1793000000;
  return item;
}

}  // namespace

TEST(ItemFile, WritesTheExactBytesOtherAppsRead) {
  // `files` and `updated` are written even when empty or 0, whereas `manual`, `tags`, `links` and
  // the unset optional texts leave no key behind.
  EXPECT_EQ(write_text(minimal()).value(), R"({
  "id": "abc",
  "app": "library",
  "kind": "video",
  "title": "Demo",
  "status": "planned",
  "files": [],
  "date": "2026-11-04",
  "updated": 0
})");
  // The raw string holds the escapes literally, so a quote must come out as `\"`, a tab as `\t`
  // and a line break as `\n`, while `ç` stays as its UTF-8 bytes.
  EXPECT_EQ(write_text(full()).value(), R"({
  "id": "glimmerock:take-7",
  "app": "glimmerock",
  "kind": "social",
  "title": "Take \"seven\"\tç",
  "status": "posted",
  "manual": true,
  "auto": "queued",
  "network": "",
  "files": [
    {
      "path": "/m/take 7.mp4",
      "role": "video"
    },
    {
      "path": "/m/take7.srt",
      "role": "captions"
    }
  ],
  "tags": [
    "demo",
    "b-roll"
  ],
  "links": [
    {
      "app": "saltmerrow",
      "label": "Launch post",
      "target": "saltmerrow://draft/9"
    }
  ],
  "date": "2026-11-04T09:00",
  "open": "project/7",
  "notes": "line one\nline two",
  "url": "https://example.com/p/7",
  "updated": 1793000000
})");
}

TEST(ItemFile, ReadsBackWhatItWrites) {
  for (const auto& item : {minimal(), full()}) {
    // `value()` makes a failed write stop the test here, so the assertion below speaks for the
    // reader alone.
    auto back = read_text(write_text(item).value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, item);
  }
  // A set but empty network stays set; a path that is not UTF-8 cannot be written.
  EXPECT_EQ(read_text(write_text(full()).value())->network, std::optional<std::string>(""));
  // The byte 0xFF occurs nowhere in valid UTF-8, so the path can't become a JSON string and the
  // writer must return an error instead of a damaged file.
  auto bad = minimal();
  bad.files = {{std::string("/m/\xff.mp4"), Role::video}};
  EXPECT_FALSE(write_text(bad));
}

namespace {

// The required keys with the values in `changes` (a value of "" leaves the key
// out), followed by `extra` members.
std::string item_json(std::vector<std::pair<std::string, std::string>> changes = {}, std::string extra = "") {
  // The values are JSON source, quotes included, which lets a case swap a text for `5` or `null`
  // without any other change.
  std::vector<std::pair<std::string, std::string>> members = {{"id", R"("x")"},         {"app", R"("library")"},
                                                              {"kind", R"("video")"},   {"title", R"("T")"},
                                                              {"status", R"("ready")"}, {"date", R"("2026-11-04")"}};
  std::string text;
  for (auto& [key, value] : members) {
    // A change whose key isn't among the six does nothing, so optional members have to go through
    // `extra`.
    for (auto& [k, v] : changes)
      if (k == key) value = v;
    // The comma depends on whether anything was written yet, not on position: leaving out `id`
    // gives `{"app": "library", ...` with no stray comma in front.
    if (!value.empty()) text += (text.empty() ? "" : ", ") + ("\"" + key + "\": " + value);
  }
  // `extra` is appended as it stands, so it has to bring its own leading comma, as in `,
  // "updated": -1`.
  return "{" + text + extra + "}";
}

}  // namespace

TEST(ItemFile, ReaderRefusesWhatNoWriterMakesAndDefaultsTheRest) {
  // Null is refused for required texts, lists and `manual`, but accepted for the optional values.
  // Unknown keys are ignored, and `Title` counts as unknown beside `title`.
  struct Case {
    const char* name;
    std::string text;
    const char* fault;  // part of the reader's message; nullptr when the file reads
  } cases[] = {
      {"all required keys", item_json(), nullptr},
      {"no id", item_json({{"id", ""}}), "missing key \"id\""},
      {"no app", item_json({{"app", ""}}), "missing key \"app\""},
      {"no kind", item_json({{"kind", ""}}), "missing key \"kind\""},
      {"no title", item_json({{"title", ""}}), "missing key \"title\""},
      {"no status", item_json({{"status", ""}}), "missing key \"status\""},
      {"no date", item_json({{"date", ""}}), "missing key \"date\""},
      {"repeated key", item_json({}, R"(, "title": "U")"), "repeated key"},
      {"kind Video", item_json({{"kind", R"("Video")"}}), "no kind \"Video\""},
      {"status done", item_json({{"status", R"("done")"}}), "no status \"done\""},
      {"status as a number", item_json({{"status", "3"}}), "status: expected a text"},
      {"role poster", item_json({}, R"(, "files": [{"path": "/a.png", "role": "poster"}])"), "no role \"poster\""},
      {"file without role", item_json({}, R"(, "files": [{"path": "/a.png"}])"), "missing key \"role\""},
      {"link without target", item_json({}, R"(, "links": [{"app": "a", "label": "l"}])"), "missing key \"target\""},
      {"number for a text", item_json({{"title", "5"}}), "title: expected a text"},
      {"null for a required text", item_json({{"title", "null"}}), "title: expected a text"},
      {"null for a list", item_json({}, R"(, "tags": null)"), "tags: expected an array"},
      {"null for manual", item_json({}, R"(, "manual": null)"), "manual: expected true or false"},
      {"null for optional values", item_json({}, R"(, "auto": null, "network": null, "url": null)"), nullptr},
      {"negative updated", item_json({}, R"(, "updated": -1)"), "updated: expected a whole number"},
      {"fractional updated", item_json({}, R"(, "updated": 1.5)"), "updated: expected a whole number"},
      {"trailing text", item_json() + " x", "unexpected text after the value"},
      {"trailing white space", item_json() + " \n", nullptr},
      {"an array of values", R"(["x","library","video","T","ready"])", "expected an object"},
      {"extra keys", item_json({}, R"(, "colour": {"deep": [1, 2]}, "Title": "Other")"), nullptr},
  };
  for (const auto& c : cases) {
    auto item = read_text(c.text);
    EXPECT_EQ(item.has_value(), c.fault == nullptr) << c.name << ": " << c.text;
    // A row that reads when it should fail, or the reverse, is already reported above; the guard
    // keeps `error()` from being asked of a successful result.
    if (!item && c.fault) {
      EXPECT_NE(item.error().find(c.fault), std::string::npos) << c.name << ": " << item.error();
    }
  }

  auto read = read_text(item_json({}, R"(, "manual": false, "colour": "red")")).value();
  EXPECT_FALSE(read.manual);
  EXPECT_EQ(read.updated, 0u);
  EXPECT_EQ(read.title, "T");
  // Writing what was read drops the unknown `colour`, and an explicit `"manual": false` vanishes
  // because false is the default.
  auto rewritten = write_text(read).value();
  EXPECT_EQ(rewritten.find("colour"), std::string::npos);
  EXPECT_EQ(rewritten.find("manual"), std::string::npos);
}

TEST(ItemFile, IsNamedByTheIdsHash) {
  EXPECT_EQ(file_name("abc"), "e71fa2190541574b.json");
  EXPECT_EQ(file_name(""), "cbf29ce484222325.json");
  // Sixteen hex digits and `.json` make 21 characters. An id with a colon gives the same length,
  // so the id's own characters don't reach the file name.
  EXPECT_EQ(file_name("plan:1793000000-demo").string().size(), 21u);
}

// Paths compare as paths, so a doubled slash makes no difference, even inside a whole item. Status
// keys are case-sensitive, and statuses are ordered, with polishing before ready.
TEST(ItemValues, CompareAsTheLibraryDoes) {
  EXPECT_EQ((File{"/a//b.mp4", Role::video}), (File{"/a/b.mp4", Role::video}));
  EXPECT_NE((File{"/a/b.mp4", Role::video}), (File{"/a/b.mp4", Role::clip}));
  EXPECT_EQ(Status::from_key("Ready"), std::nullopt);
  EXPECT_EQ(Status::from_key("ready"), Status(Status::ready));
  EXPECT_LT(Status(Status::polishing), Status(Status::ready));
  EXPECT_EQ(Status(Status::published).label(), "Published");
  EXPECT_EQ(Kind(Kind::blog).label(), "Blog post");
  EXPECT_TRUE(Kind(Kind::image).is_media());
  EXPECT_FALSE(Kind(Kind::social).is_media());

  // The changed path alone must leave the items equal; the label, changed afterwards, is what
  // tells them apart.
  auto a = full(), b = full();
  b.files[0].path = "/m//take 7.mp4";
  EXPECT_EQ(a, b);
  b.links[0].label = "Other";
  EXPECT_NE(a, b);
}
