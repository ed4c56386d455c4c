/*
 * Checks the library's store and items against real files in temporary folders. Most tests build a
 * `TempLibrary`, which points $QUELLORY_LIBRARY at a fresh folder, so calls that take only an id
 * and calls given `lib.path()` reach the same files. A test seeds the folder with `put`, or with
 * raw bytes where the file has to be damaged or oddly named, makes a change, then reads the result
 * back through `get` or `load_all`. `stamp` shows whether a file was replaced, and `in_processes`
 * makes changes overlap. Environment variables and the working folder belong to the whole process,
 * so these tests can't share one process in parallel threads.
 */
#include "desktop_kit/library/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "desktop_kit/library/test_support.hpp"
#include "testsupport/testsupport.hpp"

using namespace desktop_kit::library;
using desktop_kit::library::testing::make_item;
using desktop_kit::library::testing::TempLibrary;
namespace fs = std::filesystem;

namespace {

// What tells a rewritten file from an untouched one: a rename brings a new inode.
struct Stamp {
  // The new file exists beside the old one until the rename, so the two can't share an inode
  // number. A rewrite with identical bytes therefore still shows.
  ino_t inode;
  std::string bytes;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_ino, testsupport::read_file(path)};
}

// Runs `body` with 0 … n-1 in n child processes at once; each must give true.
void in_processes(int n, const std::function<bool(int)>& body) {
  // Only the exit status comes back from a child: a failed EXPECT inside `body` would be recorded
  // in the child's copy of the test state and lost. That is why `body` returns a bool.
  std::vector<pid_t> children;
  for (int p = 0; p < n; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // `_exit` runs no destructors and no exit handlers, so a child neither tears down its copies
    // of the caller's objects, such as the temporary library, nor goes on to run the remaining
    // tests.
    if (child == 0) ::_exit(body(p) ? 0 : 1);
    children.push_back(child);
  }
  // Waiting starts only once every child has been forked. Waiting inside the first loop would run
  // them one after another, and nothing would overlap.
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child
    // killed by a signal counts as failed too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Keeps the order of `items`, so comparing the result checks the sorting as well as which items
// are there.
std::vector<std::string> ids(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

}  // namespace

TEST(LibraryFolder, FollowsTheVariableElseTheConfigurationFolder) {
  testsupport::IsolatedHome home;
  {
    // A relative value comes back unchanged, not joined to the working folder.
    testsupport::ScopedEnv set("QUELLORY_LIBRARY", "relative/lib");
    EXPECT_EQ(dir(), fs::path("relative/lib"));
  }
  {
    // Set but empty still counts as set: the result is an empty path, not the configuration folder
    // and not none.
    testsupport::ScopedEnv set("QUELLORY_LIBRARY", "");
    EXPECT_EQ(dir(), fs::path(""));
  }
  // `std::nullopt` takes the variable out of the environment, which is a different case from the
  // empty value above.
  testsupport::ScopedEnv unset("QUELLORY_LIBRARY", std::nullopt);
  EXPECT_EQ(dir(), home.config() / "quellory" / "library");
}

TEST(LibraryFolder, WithoutOneReadsNothingAndRefusesEveryChange) {
  // HOME and XDG_CONFIG_HOME both have to go, since either one is enough to give a configuration
  // folder.
  testsupport::ScopedEnv no_library("QUELLORY_LIBRARY", std::nullopt), no_home("HOME", std::nullopt),
      no_config("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_EQ(dir(), std::nullopt);
  EXPECT_TRUE(load_all().empty());
  EXPECT_EQ(get("abc"), std::nullopt);
  // Reads treat a missing library folder as an empty library, while each change fails with this
  // exact text, so the caller can tell that nothing was stored.
  const std::string none = "no settings folder on this computer";
  EXPECT_EQ(plan(Kind::video, "Demo", "2026-11-04", "", {}).error(), none);
  EXPECT_EQ(fulfil("plan:1-a", "b").error(), none);
  EXPECT_EQ(set_status("abc", Status::ready).error(), none);
  EXPECT_EQ(set_tags("abc", {"x"}).error(), none);
  EXPECT_EQ(set_notes("abc", "x").error(), none);
  EXPECT_EQ(add_files({"/tmp/clip.mp4"}).error(), none);
}

TEST(LibraryFolder, IsMadeByTheFirstWrite) {
  testsupport::TempDir root;
  // Two levels are missing, so the first write has to create the parent folder as well. The
  // `load_all` before it shows that reading an absent folder is no error.
  testsupport::ScopedEnv folder("QUELLORY_LIBRARY", (root / "not/yet").string());
  EXPECT_TRUE(load_all().empty());
  auto planned = plan(Kind::audio, "Intro", "2026-11-04", "", {});
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_TRUE(fs::is_regular_file(root / "not/yet" / file_name(planned->id)));
  EXPECT_EQ(ids(load_all()), std::vector<std::string>{planned->id});
}

TEST(LoadIn, CountsOnlyReadableJsonFilesAndSortsNewestFirst) {
  TempLibrary lib;
  // Each file below differs from a.json in one way that keeps it out: an extension in capitals, an
  // object with only an id, a .tmp ending on a complete item, and a folder named like an item
  // file. The item inside that folder shows that the listing doesn't descend.
  auto a = make_item("a", Kind::video, Status::ready, "2026-11-01");
  testsupport::write_file(lib.path() / "a.json", write_text(a).value());
  testsupport::write_file(lib.path() / "b.JSON",
                          write_text(make_item("b", Kind::video, Status::ready, "2026-11-02")).value());
  testsupport::write_file(lib.path() / "c.json", "{\"id\": \"c\"}");
  testsupport::write_file(lib.path() / "d.4711.tmp",
                          write_text(make_item("d", Kind::video, Status::ready, "2026-11-03")).value());
  fs::create_directory(lib.path() / "e.json");
  testsupport::write_file(lib.path() / "e.json" / "inner.json",
                          write_text(make_item("e", Kind::video, Status::ready, "x")).value());
  EXPECT_EQ(ids(load_in(lib.path())), std::vector<std::string>{"a"});

  lib.put(make_item("older", Kind::video, Status::ready, "2026-11-04", 10));
  for (auto item : {make_item("newer", Kind::video, Status::ready, "2026-11-04", 20),
                    make_item("timed", Kind::video, Status::planned, "2026-11-04T09:00", 5),
                    make_item("undated", Kind::video, Status::ready, "", 99)})
    lib.put(item);
  // Dates compare as text, so "2026-11-04T09:00" comes before its own prefix "2026-11-04" although
  // "timed" has the lower `updated` of 5. Between equal dates 20 beats 10, and an empty date sorts
  // last even with `updated` at 99.
  EXPECT_EQ(ids(load_all()), (std::vector<std::string>{"timed", "newer", "older", "a", "undated"}));
}

TEST(LoadIn, PassesOverFifosAndLinksWithoutWaitingOrLeavingTheFolder) {
  TempLibrary lib;
  testsupport::TempDir outside;
  lib.put(make_item("kept", Kind::video, Status::ready, "2026-11-01"));
  // The linked file is a complete item, so being a link is the only thing that can keep it out of
  // the list.
  testsupport::write_file(outside / "elsewhere.json",
                          write_text(make_item("elsewhere", Kind::video, Status::ready, "2026-11-02")).value());
  fs::create_symlink(outside / "elsewhere.json", lib.path() / "link.json");
  ASSERT_EQ(::mkfifo((lib.path() / "fifo.json").c_str(), 0600), 0);
  // This FIFO sits at the very name that the id "waiting" maps to, so `get` and `set_notes` meet
  // it by id; fifo.json is met only by listing the folder.
  ASSERT_EQ(::mkfifo(lib.file("waiting").c_str(), 0600), 0);

  // A FIFO opened for reading waits for a writer: run where a hang ends the test.
  auto run = testsupport::run_bounded(
      std::size_t{256} << 20,
      [&] {
        return ids(load_in(lib.path())) == std::vector<std::string>{"kept"} && !get("waiting") &&
               !set_notes("waiting", "x");
      },
      20);
  EXPECT_TRUE(run.passed) << run.ended;
}

TEST(Write, ReplacesALinkInTheFolderAndNeverWritesThroughIt) {
  TempLibrary lib;
  testsupport::TempDir outside;
  // The link leads to a complete item with the right id, so the refusal below can only come from
  // the link and not from the content behind it.
  const auto theirs = write_text(make_item("take", Kind::video, Status::ready, "2026-11-01")).value();
  testsupport::write_file(outside / "settings.json", theirs);
  fs::create_symlink(outside / "settings.json", lib.file("take"));

  auto refused = set_tags("take", {"x"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("a symbolic link"), std::string::npos) << refused.error();
  // `set_tags` needs a stored item to change and so fails on the link, but `upsert_in` brings a
  // whole item and can go ahead. The rename then replaces the link itself, and the file it pointed
  // to keeps its bytes.
  ASSERT_TRUE(upsert_in(lib.path(), make_item("take", Kind::video, Status::polishing, "2026-11-03")));
  EXPECT_EQ(testsupport::read_file(outside / "settings.json"), theirs);
  EXPECT_FALSE(fs::is_symlink(lib.file("take")));
  EXPECT_EQ(get("take").value().status, Status::polishing);
}

TEST(UpsertIn, KeepsWhatTheUserSetUntilTheAppMovesPastIt) {
  // The app last reported recording, and the user then moved the item on to polishing.
  // `auto_status` holds the first and `status` the second, which lets a merge tell a repeated
  // report from real progress.
  auto hand_set = make_item("take", Kind::video, Status::polishing, "2026-10-30", 100);
  hand_set.manual = true;
  hand_set.auto_status = Status::recording;
  auto published = make_item("take", Kind::video, Status::published, "2026-10-30", 100);
  published.auto_status = Status::polishing;
  auto post = make_item("take", Kind::social, Status::published, "2026-10-30", 100);
  post.auto_status = Status::published;

  struct Case {
    const char* name;
    std::optional<Item> stored;  // none: a damaged file is there
    Item incoming;
    Status status;
    bool manual;
    const char* date;
    // Whether the file must be a new one afterwards. In the first case the incoming `updated` is 1
    // against a stored 100, yet nothing is written, so a differing `updated` alone is no change.
    // In the third and fourth cases the status stays and only `auto_status` differs, which is
    // enough for a write.
    bool rewritten;
  } cases[] = {
      {"the app reports what it reported", hand_set, make_item("take", Kind::video, Status::recording, "2026-11-02"),
       Status::polishing, true, "2026-10-30", false},
      {"the app moves past the hand-set status", hand_set, make_item("take", Kind::video, Status::ready, "2026-11-02"),
       Status::ready, false, "2026-11-02", true},
      {"a media item never moves back", published, make_item("take", Kind::video, Status::ready, "2026-11-02"),
       Status::published, false, "2026-10-30", true},
      {"the app catches up with the hand-set status", hand_set,
       make_item("take", Kind::video, Status::polishing, "2026-11-02"), Status::polishing, true, "2026-10-30", true},
      {"a post follows its app", post, make_item("take", Kind::social, Status::queued, "2026-11-02"), Status::queued,
       false, "2026-11-02", true},
      {"a damaged file is replaced", std::nullopt, make_item("take", Kind::video, Status::ready, "2026-11-02"),
       Status::ready, false, "2026-11-02", true},
  };
  for (const auto& c : cases) {
    TempLibrary lib;
    if (c.stored)
      lib.put(*c.stored);
    else
      testsupport::write_file(lib.file("take"), "{\"id\": \"take\", ");
    auto before = stamp(lib.file("take"));
    auto stored = upsert_in(lib.path(), c.incoming);
    ASSERT_TRUE(stored) << c.name << ": " << stored.error();
    EXPECT_EQ(stored->status, c.status) << c.name;
    EXPECT_EQ(stored->manual, c.manual) << c.name;
    EXPECT_EQ(stored->date, c.date) << c.name;
    // The app's latest report is recorded even where the visible status stays as it was: the
    // published item keeps its status, but its `auto_status` goes from polishing to ready.
    EXPECT_EQ(stored->auto_status, c.incoming.status) << c.name;
    EXPECT_EQ(stamp(lib.file("take")) != before, c.rewritten) << c.name;
    // The returned item has to equal what is on disk, also in the case where the merge wrote
    // nothing.
    EXPECT_EQ(get("take"), stored) << c.name;
  }
}

TEST(UpsertIn, KeepsStoredTagsLinksNotesAndUrlTheAppLacks) {
  TempLibrary lib;
  auto stored = make_item("take", Kind::video, Status::ready, "2026-11-02");
  stored.tags = {"kept", "both"};
  stored.links = {{"saltmerrow", "Old label", "post/1"}, {"saltmerrow", "Other", "post/2"}};
  stored.notes = "stored notes";
  stored.url = "https://example.com/old";
  stored.network = "old network";
  stored.files = {{"/m/old.mp4", Role::video}};
  lib.put(stored);

  auto incoming = make_item("take", Kind::video, Status::ready, "2026-11-02");
  incoming.tags = {"both", "new"};
  incoming.links = {{"saltmerrow", "New label", "post/1"}};
  incoming.files = {{"/m/new.mp4", Role::clip}};
  auto merged = upsert_in(lib.path(), incoming).value();
  // The app's tags come first in their own order, then the stored ones it lacks: {both, new} with
  // {kept, both} gives both, new, kept.
  EXPECT_EQ(merged.tags, (std::vector<std::string>{"both", "new", "kept"}));
  // The label doesn't take part in matching links. post/1 is in both lists and takes the incoming
  // label, while post/2 is only stored and is added at the end.
  EXPECT_EQ(merged.links,
            (std::vector<Link>{{"saltmerrow", "New label", "post/1"}, {"saltmerrow", "Other", "post/2"}}));
  EXPECT_EQ(merged.notes, "stored notes");
  EXPECT_EQ(merged.url, "https://example.com/old");
  EXPECT_EQ(merged.network, std::nullopt);  // the app's own fields are the app's
  EXPECT_EQ(merged.files, incoming.files);
  // Both versions carried 1, so a larger value shows that the store sets `updated` itself when it
  // writes.
  EXPECT_GT(merged.updated, 1u);
}

TEST(SetStatus, SetsItByHandForTodayAndKeepsTheAppsReport) {
  TempLibrary lib;
  auto idea = make_item("plan:1-x", Kind::video, Status::planned, "2026-11-04T09:00");
  idea.auto_status = Status::planned;
  lib.put(idea);
  ASSERT_TRUE(set_status("plan:1-x", Status::recording));
  auto changed = get("plan:1-x").value();
  EXPECT_EQ(changed.status, Status::recording);
  EXPECT_TRUE(changed.manual);
  // A status set by hand moves the item to the current day and drops the planned time of day, here
  // T09:00. `lib.today()` is the day in the tests' zone, so a UTC day would not match.
  EXPECT_EQ(changed.date, lib.today());
  EXPECT_EQ(changed.auto_status, Status::planned);
  EXPECT_GT(changed.updated, 1u);

  EXPECT_FALSE(set_status("nothing here", Status::ready));
  // "[]" parses as JSON but holds no item, so the change must fail with a message about the
  // content instead of writing a new item over the file.
  testsupport::write_file(lib.file("broken"), "[]");
  auto broken = set_tags("broken", {"x"});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("isn't a media item"), std::string::npos) << broken.error();
}

TEST(SetTagsAndNotes, TrimWhatTheyAreGiven) {
  TempLibrary lib;
  auto item = make_item("take", Kind::video, Status::ready, "2026-11-02");
  item.tags = {"old"};
  lib.put(item);
  ASSERT_TRUE(set_tags("take", {" b ", "", "a", "\u3000", "b"}));
  ASSERT_TRUE(set_notes("take", "\n  outline \t"));
  auto changed = get("take").value();
  // Trimming leaves "b", "", "a", "", "b", since U+3000 (the ideographic space) counts as white
  // space too. Empty tags are dropped, but the repeated "b" stays: duplicates are not merged here.
  EXPECT_EQ(changed.tags, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(changed.notes, "outline");
  // Unlike `set_status`, changing tags or notes leaves the date alone and doesn't mark the item as
  // set by hand.
  EXPECT_EQ(changed.date, "2026-11-02");
  EXPECT_FALSE(changed.manual);
}

// What the store writes it must read back: a change that would make an item's
// file larger than the reader takes is refused, and nothing is written.
TEST(ItemBound, RefusesAChangeThatWouldMakeAnItemLargerThanTheLibraryReads) {
  TempLibrary lib;
  auto take = make_item("take", Kind::video, Status::ready, "2026-11-02");
  take.notes = "cut the intro";
  take.tags = {"demo"};
  lib.put(take);
  auto idea = make_item("plan:1-demo", Kind::video, Status::planned, "2026-11-04");
  idea.app = "library";
  // Just over half the bound, as in the target below. Each item can be stored alone, but `fulfil`
  // joins both notes into at least `kMaxItemBytes` + 1 bytes, so only the merged item is too
  // large.
  idea.notes = std::string(kMaxItemBytes / 2 + 1, 'i');
  lib.put(idea);
  auto target = make_item("target", Kind::video, Status::ready, "2026-11-05");
  target.notes = std::string(kMaxItemBytes / 2 + 1, 't');
  lib.put(target);
  const auto before = stamp(lib.file("take")), idea_before = stamp(lib.file("plan:1-demo")),
             target_before = stamp(lib.file("target"));
  const std::string too_long(kMaxItemBytes + 600'000, 'n');

  auto expect_refused = [](const Result<void>& r, const char* what) {
    ASSERT_FALSE(r) << what;
    EXPECT_NE(r.error().find("more than the 4 MB an item may take"), std::string::npos) << what << ": " << r.error();
  };
  expect_refused(set_notes("take", too_long), "notes");
  expect_refused(set_tags("take", {too_long}), "tags");
  auto planned = plan(Kind::video, "Long", "2026-11-04", too_long, {});
  // Drops the item from the result so that one helper can check calls returning `Result<Item>` and
  // `Result<void>` alike.
  expect_refused(planned ? Result<void>{} : fail(planned.error()), "plan");
  auto handed = fulfil("plan:1-demo", "target");
  expect_refused(handed ? Result<void>{} : fail(handed.error()), "fulfil");

  EXPECT_EQ(stamp(lib.file("take")), before);
  // The idea must outlive a refused `fulfil`: deleting it before the target is stored would lose
  // its notes.
  EXPECT_EQ(stamp(lib.file("plan:1-demo")), idea_before);
  EXPECT_EQ(stamp(lib.file("target")), target_before);
  // Three ids and no fourth: the refused plan left no file behind, not even an empty one from
  // claiming its id.
  EXPECT_EQ(ids(load_all()), (std::vector<std::string>{"target", "plan:1-demo", "take"}));

  // Up to the bound, a change goes through and reads back.
  const std::string most(kMaxItemBytes - write_text(take).value().size() + take.notes.size() - 20, 'n');
  // `most` is the bound less everything in the file except the old notes, less 20 bytes. Those
  // spare bytes leave room for `updated`, which starts as the single digit 1 and, as a 64-bit
  // number, can't grow past 20 digits.
  ASSERT_TRUE(set_notes("take", most));
  EXPECT_EQ(get("take").value().notes, most);
}

// Two apps changing one item at once, each in a process of its own: neither change is lost.
TEST(SetTagsAndNotes, TwoProcessesChangingOneItemKeepEachOthersChange) {
  TempLibrary lib;
  lib.put(make_item("take", Kind::video, Status::ready, "2026-11-02"));
  constexpr int kEach = 30;
  in_processes(2, [](int p) {
    // The call stands before `&& ok` in the loop, so all 30 changes are made even after one has
    // failed; the other way round, the first failure would end this side's writes.
    bool ok = true;
    for (int i = 1; i <= kEach; ++i)
      ok =
          (p == 0 ? set_notes("take", "notes " + std::to_string(i)) : set_tags("take", {"tag " + std::to_string(i)})) &&
          ok;
    return ok;
  });
  const auto item = get("take").value();
  // Each process writes only its own field, so the last value of both must survive. Without the
  // lock, one could read the item at "notes 29", and write that back after the other had stored
  // "notes 30".
  EXPECT_EQ(item.notes, "notes " + std::to_string(kEach));
  EXPECT_EQ(item.tags, std::vector<std::string>{"tag " + std::to_string(kEach)});
}

TEST(Plan, NamesTheIdeaAfterTheTimeAndTheTitle) {
  struct Case {
    const char* title;
    const char* slug;
    const char* stored_title;
  } cases[] = {
      {"  My Video! ", "--my-video--", "My Video!"},
      {"Ça va 東京!", "ça-va-東京-", "Ça va 東京!"},
      {"Ⅻ ½ ΣΑΣ", "ⅻ-½-σας", "Ⅻ ½ ΣΑΣ"},
  };
  for (const auto& c : cases) {
    TempLibrary lib;
    // The slug comes from the title before trimming, with one dash for each character that isn't
    // kept: "  My Video! " gives two dashes, my-video, then two more for "!" and the space.
    // Lower-casing follows Unicode, so the last Σ of a word becomes ς.
    auto planned = plan(Kind::blog, c.title, " 2026-11-04T09:00 ", "  outline ", {" raw ", "tag"});
    ASSERT_TRUE(planned) << planned.error();
    const std::string& id = planned->id;
    ASSERT_TRUE(id.starts_with("plan:")) << id;
    // The digits contain no dash, so the first one found ends the time. Any further dashes at the
    // start belong to the slug.
    auto dash = id.find('-');
    EXPECT_TRUE(std::all_of(id.begin() + 5, id.begin() + static_cast<long>(dash), ::isdigit)) << id;
    EXPECT_EQ(id.substr(dash + 1), c.slug);
    EXPECT_EQ(planned->title, c.stored_title);
    EXPECT_EQ(planned->app, "library");
    EXPECT_EQ(planned->kind, Kind::blog);
    EXPECT_EQ(planned->status, Status::planned);
    EXPECT_EQ(planned->date, "2026-11-04T09:00");
    EXPECT_EQ(planned->notes, "outline");
    // Tags are stored as given, spaces included, whereas the title, date and notes are trimmed.
    EXPECT_EQ(planned->tags, (std::vector<std::string>{" raw ", "tag"}));
    EXPECT_EQ(get(id), planned);
  }
}

TEST(Plan, KeepsIdeasOfOneTitleApartEvenWithinOneSecond) {
  TempLibrary lib;
  std::vector<std::string> days = {"2026-11-04", "2026-11-11", "2026-11-18", "2026-11-25"};
  // These calls normally fall within one second and would get the same id, so each taken id has to
  // push the next idea to a later second.
  for (const auto& day : days) ASSERT_TRUE(plan(Kind::video, "Weekly update", day, "", {}));
  std::vector<std::string> planned;
  // `load_all` gives the newest first; inserting at the front turns that round to match `days`. An
  // overwritten idea would leave a day missing.
  for (const auto& item : load_all()) planned.insert(planned.begin(), item.date);
  EXPECT_EQ(planned, days);
}

TEST(Plan, KeepsIdeasApartWhenSeveralProcessesPlanOneTitleAtOnce) {
  TempLibrary lib;
  constexpr int kProcesses = 4, kEach = 10;
  in_processes(kProcesses, [&](int) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) ok = plan_in(lib.path(), Kind::video, "Same title", "2026-11-04", "", {}) && ok;
    return ok;
  });
  // 4 processes with 10 ideas each must leave 40 files. Had two processes taken the same id, one
  // idea would have replaced the other and the count would fall short.
  EXPECT_EQ(load_in(lib.path()).size(), std::size_t{kProcesses * kEach});
}

TEST(Fulfil, HandsNotesTagsAndLinksToTheTargetAndRemovesTheIdea) {
  TempLibrary lib;
  auto idea = make_item("plan:1-demo", Kind::video, Status::planned, "2026-11-04");
  idea.app = "library";
  idea.notes = "outline";
  idea.tags = {"demo", "launch"};
  idea.links = {{"saltmerrow", "Draft", "post/1"}, {"saltmerrow", "Dup", "post/2"}};
  lib.put(idea);
  auto take = make_item("take", Kind::video, Status::polishing, "2026-11-06");
  take.notes = "cut the intro";
  take.tags = {"launch"};
  take.links = {{"saltmerrow", "Mine", "post/2"}};
  take.files = {{"/m/take.mp4", Role::video}};
  lib.put(take);

  auto target = fulfil("plan:1-demo", "take");
  ASSERT_TRUE(target) << target.error();
  // The idea's notes go first, then a blank line, then the target's own.
  EXPECT_EQ(target->notes, "outline\n\ncut the intro");
  EXPECT_EQ(target->tags, (std::vector<std::string>{"launch", "demo"}));
  // Both hold post/2, and the target's label "Mine" wins over "Dup". Only post/1 is new to the
  // target, so it is added after the target's own link, as "demo" is after "launch".
  EXPECT_EQ(target->links, (std::vector<Link>{{"saltmerrow", "Mine", "post/2"}, {"saltmerrow", "Draft", "post/1"}}));
  EXPECT_EQ(target->status, Status::polishing);
  EXPECT_EQ(target->date, "2026-11-06");
  EXPECT_EQ(target->files, take.files);
  EXPECT_FALSE(fs::exists(lib.file("plan:1-demo")));
  EXPECT_EQ(get("take"), target);
}

TEST(Fulfil, RefusesWhatIsNoIdeaAndAnIdeaHandedToItself) {
  TempLibrary lib;
  // `put` returns a reference to its argument, here a temporary that is gone after this statement,
  // so `idea` has to be a copy.
  auto idea = lib.put(make_item("plan:1-demo", Kind::video, Status::planned, "2026-11-04"));
  lib.put(make_item("ready", Kind::video, Status::ready, "2026-11-04"));
  const auto before = stamp(lib.file("plan:1-demo"));

  struct Case {
    const char* plan;
    const char* target;
    const char* error;  // nullptr: any read error
  } cases[] = {
      {"plan:1-demo", "plan:1-demo", "plan:1-demo can't be handed to itself"},
      {"ready", "plan:1-demo", "ready isn't a planned idea"},
      {"plan:1-demo", "no such item", nullptr},
      {"no such idea", "ready", nullptr},
  };
  for (const auto& c : cases) {
    auto r = fulfil(c.plan, c.target);
    ASSERT_FALSE(r) << c.plan << " to " << c.target;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The same inode and bytes show that no refusal rewrote the idea or removed it, including the
  // one where the target didn't exist.
  EXPECT_EQ(stamp(lib.file("plan:1-demo")), before);
  EXPECT_EQ(get("plan:1-demo"), idea);
}

TEST(AddFiles, AddsNewMediaFilesAsReadyItems) {
  TempLibrary lib;
  testsupport::TempDir media;
  for (auto name : {"clip.MOV", "notes.txt", "held.mp4"}) testsupport::write_file(media / name, "bytes");
  fs::create_symlink(media / "held.mp4", media / "link.mp4");
  auto holder = make_item("take", Kind::video, Status::ready, "2026-11-02");
  holder.files = {{media / "held.mp4", Role::video}};
  lib.put(holder);

  // Only clip.MOV is new media: notes.txt has no media kind, and link.mp4 resolves to held.mp4,
  // which "take" already holds.
  auto added = add_files({media / "clip.MOV", media / "notes.txt", media / "link.mp4", media / "clip.MOV"});
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->size(), 2u);  // the same path twice is stored once and given twice
  const Item& clip = (*added)[0];
  EXPECT_EQ(clip, (*added)[1]);
  EXPECT_EQ(clip.id, "library:" + (media / "clip.MOV").string());
  EXPECT_EQ(clip.app, "library");
  EXPECT_EQ(clip.kind, Kind::video);
  EXPECT_EQ(clip.status, Status::ready);
  EXPECT_EQ(clip.title, "clip");
  EXPECT_EQ(clip.date, lib.today());
  EXPECT_EQ(clip.files, (std::vector<File>{{media / "clip.MOV", Role::video}}));
  // The holder and one clip: the repeated path made no second item.
  EXPECT_EQ(load_all().size(), 2u);
}

TEST(AddFiles, LeavesOutTheFilesItemsHoldAsSameFileTellsThem) {
  TempLibrary lib;
  testsupport::TempDir media;
  const fs::path m = media.path();
  for (auto name : {"held.mp4", "deep.mp4", "rel.mp4", "target.mp4", "new.mp4"}) testsupport::write_file(m / name, "x");
  fs::create_directory(m / "sub");
  fs::create_symlink(m / "held.mp4", m / "link.mp4");
  fs::create_symlink(m / "link.mp4", m / "link-to-link.mp4");
  fs::create_symlink(m / "target.mp4", m / "held-link.mp4");
  // Resolving links doesn't bring two hard links together, since each is a full name of its own.
  // That is why this path counts as a new file below.
  fs::create_hard_link(m / "held.mp4", m / "hard.mp4");
  auto holder = make_item("take", Kind::video, Status::ready, "2026-11-02");
  holder.files = {{m / "held.mp4", Role::video},
                  {m.string() + "/sub/../deep.mp4", Role::video},  // ".." only the disk resolves
                  {"rel.mp4", Role::clip},                         // relative to the working folder
                  {m / "held-link.mp4", Role::video},              // a link the item holds
                  {"/no/such//gone.mp4", Role::video}};            // gone from disk, held as written
  lib.put(holder);
  lib.put(make_item("no-files", Kind::audio, Status::ready, "2026-11-01"));

  struct Case {
    fs::path path;
    bool held;
  } cases[] = {
      {m / "held.mp4", true},   {m.string() + "//held.mp4", true},
      {m / "link.mp4", true},   {m / "link-to-link.mp4", true},
      {m / "deep.mp4", true},   {m / "rel.mp4", true},
      {m / "target.mp4", true}, {"/no/such/gone.mp4", true},
      {m / "hard.mp4", false},  // the same inode under another name is another file
      {m / "new.mp4", false},   {m / "sub/../new.mp4", false},
  };
  const fs::path cwd = fs::current_path();
  // The holder lists "rel.mp4" without a folder, so it names the file in `m` only while `m` is the
  // working folder.
  fs::current_path(m);
  for (const auto& c : cases) {
    auto known = load_all();
    // Works out the answer with `same_file` over all items, so the test fails if `add_files` and
    // `same_file` ever disagree, as well as when either departs from the table.
    bool expected = std::ranges::any_of(known, [&](const Item& item) {
      return std::ranges::any_of(item.files, [&](const File& f) { return same_file(f.path, c.path); });
    });
    EXPECT_EQ(expected, c.held) << c.path;
    auto added = add_files({c.path});
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->size(), c.held ? 0u : 1u) << c.path;
    // Takes the added item out again before the next case. Otherwise the item stored for new.mp4
    // would hold that file, and "sub/../new.mp4" would no longer count as new.
    for (const auto& item : *added) fs::remove(lib.file(item.id));
  }
  fs::current_path(cwd);
}

TEST(AddFiles, StopsAtTheFirstItemItCannotStoreKeepingThoseBefore) {
  TempLibrary lib;
  testsupport::TempDir media;
  // The byte 0xff can't occur in UTF-8, so this path can name a file on disk but can't be stored
  // as an item's text. That makes the second of the three fail.
  const fs::path first = media / "first.mp4", bad = media / "bad-\xff.mp4", last = media / "last.mp4";
  for (const auto& path : {first, bad, last}) testsupport::write_file(path, "x");
  auto added = add_files({first, bad, last});
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("can't write item library:")) << added.error();
  // Files are stored one by one and nothing is rolled back: an error can leave earlier items in
  // place, and later paths are not tried.
  EXPECT_TRUE(fs::exists(lib.file("library:" + first.string())));
  EXPECT_FALSE(fs::exists(lib.file("library:" + bad.string())));
  EXPECT_FALSE(fs::exists(lib.file("library:" + last.string())));
}

TEST(KindOf, TakesTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    std::optional<Kind> kind;
  } cases[] = {
      {"/m/a.MP4", Kind::video},  {"/m/a.gif", Kind::video},   {"/m/a.tar.opus", Kind::audio},
      {"/m/a.HEIC", Kind::image}, {"/m/a.jpeg/", Kind::image}, {"/m/.png", std::nullopt},
      {"/m/png", std::nullopt},   {"/m/a.txt", std::nullopt},  {"/m/a.", std::nullopt},
      {"/m/..", std::nullopt},    {"/", std::nullopt},
  };
  // Only the last extension counts, so a.tar.opus is audio. A trailing slash is ignored, and a
  // name that merely starts with a dot, such as .png, has no extension.
  for (const auto& c : cases) EXPECT_EQ(Kind::of(c.path), c.kind) << c.path;
}

TEST(ItemMatches, NeedsEveryWordSomewhereInTheItem) {
  auto item = make_item("id-not-searched", Kind::blog, Status::ready, "2026-11-02");
  // `make_item` uses the id as the title, so the title has to change for the query
  // "id-not-searched" to show that ids aren't searched.
  item.title = "Launch Day";
  item.tags = {"Take-2", "harbour"};
  item.network = "Mastodon";
  // The path "/" has no file name, which the search has to cope with. The first file's role is
  // video, yet "ready video" must not match: the item is a blog, and roles aren't searched.
  item.files = {{"/m/Raw Cut.MP4", Role::video}, {"/", Role::other}};
  struct Case {
    const char* query;
    bool matches;
  } cases[] = {
      {"", true},
      {" \t\u3000", true},
      {"blog", true},
      {"post", true},
      {"Ready  TAKE", true},
      {"ready\u3000day", true},
      {"raw cut.mp4", true},
      {"mastodon launch", true},
      {"posted", false},
      {"id-not-searched", false},
      {"ready video", false},
  };
  // Words are split at white space, U+3000 included, and may match in different fields: "ready" is
  // the status and "day" is in the title. A query without words matches, and a word may be part of
  // a longer one, as "take" is in "Take-2".
  for (const auto& c : cases) EXPECT_EQ(item.matches(c.query), c.matches) << c.query;
}

TEST(SameFileAndMissing, LookAtTheDisk) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.mp4", "x");
  fs::create_symlink(dir / "a.mp4", dir / "link.mp4");
  fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
  EXPECT_TRUE(same_file(dir / "link.mp4", dir / "a.mp4"));
  // Neither path exists, so there are no links to resolve and the paths themselves decide; a
  // doubled slash makes no difference to them.
  EXPECT_TRUE(same_file("/no/such//file.mp4", "/no/such/file.mp4"));
  EXPECT_FALSE(same_file("/no/such/one.mp4", "/no/such/other.mp4"));

  auto item = make_item("x", Kind::video, Status::ready, "2026-11-02");
  item.files = {{dir / "a.mp4", Role::video},
                {dir / "deleted.mp4", Role::clip},
                {dir / "dangling.mp4", Role::video},
                {dir / "link.mp4", Role::video}};
  // Links are followed, so the dangling one counts as missing while link.mp4, which leads to a
  // real file, doesn't. The result keeps the order of `files`.
  EXPECT_EQ(item.missing(),
            (std::vector<File>{{dir / "deleted.mp4", Role::clip}, {dir / "dangling.mp4", Role::video}}));
}

TEST(Today, IsTheLocalDay) {
  // Sets a zone in which the local day differs from the UTC day, so a `today` that used UTC would
  // fail: at 10:00 UTC the zone is at 22:00 the day before, and at 15:00 UTC at 05:00 the day
  // after.
  TempLibrary lib;
  auto expected = lib.today();
  auto day = today();
  EXPECT_TRUE(day == expected || day == lib.today()) << day;  // midnight may pass meanwhile
}
