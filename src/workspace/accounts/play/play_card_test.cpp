/*
 * Drives the Google Play card through a mounted Accounts view, with files in a home folder and a
 * project folder standing for what the user has on disk. Each test builds a PlayProject, waits
 * where the key search or the connection test runs in the background, then clicks and reads the
 * page, the `.env` and the keys folder. Nodes are looked up again after a change, because a redraw
 * can move the form. A fake Play service answers in the one test that expects a connection; the
 * others keep the default unreachable stores.
 */
#include "workspace/accounts/play/play_card.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"

namespace workspace::accounts::play {
namespace {

using namespace testing;
using project::PlatformType;
using testsupport::read_file;
using testsupport::write_file;

constexpr const char* kEmail = "publisher@demo-project.iam.gserviceaccount.com";

// An Android project (com.example.app) shown on Accounts; `prepare` lays out files first.
struct PlayProject {
  // The members are already built when `prepare` runs, so it may use home(), the folder and the
  // settings. It runs before Accounts is shown, so the form's first search already sees the files
  // it wrote.
  explicit PlayProject(const std::function<void(PlayProject&)>& prepare = {}, Services services = unreachable_stores())
      : stores(std::move(services)), view(state()) {
    if (prepare) prepare(*this);
    show(view, Step::Accounts);
  }
  static project::ProjectState state() {
    auto s = named(PlatformType::Android);
    s.android_bundle_id = "com.example.app";
    return s;
  }
  Harness& h() { return view.h(); }
  const fs::path& home() const { return view.home(); }
  Node play() { return card(h(), "Google Play"); }
  // The form's folding section, found by its summary.
  Node section() {
    // Once a key is saved, two sections of this class nest. Matching the summary skips the outer
    // "Use a different key" and returns the form itself.
    for (const auto& d : play().find_all("details.inline-form"))
      if (auto s = d.elements().front().text(); s == "Set up a key" || s == "Or create a new key") return d;
    throw std::runtime_error("no key form in " + h().html());
  }
  // The form's status line: the row right after its section.
  std::string status() {
    const auto section_node = section();
    const auto siblings = section_node.parent()->elements();
    // Stopping one short of the end keeps `i + 1` in range when the section is the last child.
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
      if (siblings[i] == section_node) return siblings[i + 1].text();
    throw std::runtime_error("no status row");
  }
  // Looks only inside the form's section, because the rows for other projects' keys use the same
  // class outside it.
  std::optional<Node> invite() { return section().query(".install-option"); }
  // Empty when no key is chosen, and also when the field shows a select, which has no hint
  // paragraph. Starting from the field skips the section's other hints.
  std::string key_shown() {
    auto hint = section().find(".settings-field").query("p.settings-hint");
    return hint ? hint->text() : "";
  }
  std::string env() const { return read_file(view.folder() / ".env"); }
  void pick(const fs::path& file) {
    // The answer is queued before the click, since the click is what opens the dialog.
    view.host().open_answers.push_back({file});
    h().click(button_in(section(), "Choose JSON\u2026"));
  }

  // Declaration order matters: these two are built before the view that runs under them, and
  // destroyed after it.
  NoStoreVariables no_vars;
  ServicesForNewViews stores;
  MountedView view;
};

// No key lies on disk here, so this is the form's resting state: a failed check, an open section
// and a disabled save button.
TEST(PlayCard, WithoutAKeyTheFormStandsOpenAndTheTestIsUntried) {
  PlayProject project;
  auto play = project.play();
  const auto row = play.find("ul.check-list > li");
  EXPECT_TRUE(row.has_class("check-bad"));
  EXPECT_EQ(row.find(".check-label").text(), "Service-account JSON");
  EXPECT_EQ(row.find(".check-detail").text(), "GOOGLE_PLAY_JSON_KEY is not set");
  const auto section = project.section();
  EXPECT_TRUE(section.has_attr("open"));
  EXPECT_EQ(section.elements().front().text(), "Set up a key");
  EXPECT_EQ(section.find(".conn-test > span.settings-hint").text(), "Choose the downloaded JSON key");
  EXPECT_TRUE(button_in(section, "Save and test").has_attr("disabled"));
  EXPECT_FALSE(project.invite().has_value());
  // The form has a `.conn-test` of its own earlier in the card, so the card's connection test is
  // the last one.
  EXPECT_EQ(play.find_all(".conn-test").back().find(".publish-status-row").text(), "Not tested yet");
  std::vector<std::string> links;
  for (const auto& a : section.find_all("a")) {
    links.push_back(a.attr("href").value_or(""));
    EXPECT_EQ(a.attr("target"), "_blank");
  }
  EXPECT_EQ(links,
            (std::vector<std::string>{"https://console.cloud.google.com/apis/library/androidpublisher.googleapis.com",
                                      "https://console.cloud.google.com/iam-admin/serviceaccounts",
                                      "https://play.google.com/console/users-and-permissions",
                                      "https://developers.google.com/android-publisher/getting_started"}));
  EXPECT_EQ(project.status(), "");
}

TEST(PlayCard, ALoneDownloadedKeyIsChosenAndItsEmailCopied) {
  PlayProject project([](PlayProject& p) { write_play_key(p.home() / "Downloads/play-key.json", kEmail); });
  auto& h = project.h();
  // The search runs as a blocking task after the view is mounted, so the choice appears only some
  // time later.
  wait(h, [&] { return project.invite().has_value(); });
  EXPECT_EQ(project.key_shown(), (project.home() / "Downloads/play-key.json").string());
  EXPECT_EQ(project.invite()->find(".check-label").text(), "Invite this email in Play Console");
  EXPECT_EQ(project.invite()->find(".check-detail").text(), kEmail);
  EXPECT_FALSE(button_in(project.section(), "Save and test").has_attr("disabled"));
  EXPECT_FALSE(project.section().query(".conn-test > span.settings-hint").has_value());

  h.click(project.invite()->find("button"));
  EXPECT_EQ(project.view.host().clipboard.back(), kEmail);
  EXPECT_EQ(project.status(), "Copied");
  // The button keeps its label; the outcome of a copy goes to the form's status line, where the
  // failure below replaces "Copied".
  EXPECT_EQ(project.invite()->find("button").text(), "Copy");
  project.view.host().clipboard_works = false;
  h.click(project.invite()->find("button"));
  EXPECT_EQ(project.status(), "Could not copy to the clipboard");
}

TEST(PlayCard, FoundKeysOfOneNameAreOneAndSeveralAreASelect) {
  // The select's placeholder includes the host's word for the machine, expected below as
  // "computer", so the platform is fixed before either view is mounted.
  host::test_support::AppleTools linux(false);
  // Two files named `play.json` in different folders count as one key. The list then has a single
  // entry, so it is chosen without asking, just like a lone download.
  PlayProject same([](PlayProject& p) {
    write_play_key(p.home() / "keys/play.json", "keys@demo.iam.gserviceaccount.com");
    write_play_key(p.home() / "Downloads/play.json", "downloads@demo.iam.gserviceaccount.com");
  });
  wait(same.h(), [&] { return same.invite().has_value(); });
  EXPECT_EQ(same.key_shown(), (same.home() / "keys/play.json").string()) << "the keys folder's file of that name wins";
  EXPECT_EQ(same.invite()->find(".check-detail").text(), "keys@demo.iam.gserviceaccount.com");

  PlayProject two([](PlayProject& p) {
    write_play_key(p.home() / "keys/a.json", "a@demo.iam.gserviceaccount.com");
    write_play_key(p.home() / "Downloads/b.json", "b@demo.iam.gserviceaccount.com");
    // Valid JSON of another type: it must be missing from the options, which leaves two keys and
    // the placeholder.
    write_file(p.home() / "Downloads/other.json", R"({"type":"authorized_user"})");
  });
  auto& h = two.h();
  wait(h, [&] { return two.section().query("select").has_value(); });
  const auto select = two.section().find("select");
  std::vector<std::string> options;
  for (const auto& o : select.find_all("option")) options.push_back(o.text());
  const auto a = (two.home() / "keys/a.json").string(), b = (two.home() / "Downloads/b.json").string();
  EXPECT_EQ(options, (std::vector<std::string>{"\u2014 keys on this computer \u2014",
                                               "a@demo.iam.gserviceaccount.com \u00b7 " + a,
                                               "b@demo.iam.gserviceaccount.com \u00b7 " + b}));
  EXPECT_TRUE(select.find_all("option").front().has_attr("disabled"));
  EXPECT_FALSE(two.invite().has_value()) << "two keys: none is chosen for the user";
  // The option's value is the key's full path, and the form finds the key by comparing that path.
  h.choose(select, b);
  EXPECT_EQ(two.invite()->find(".check-detail").text(), "b@demo.iam.gserviceaccount.com");
}

// Nothing is found on disk here, so each choice comes from the dialog and shows as a path, not as
// a select.
TEST(PlayCard, APickedFileThatIsNoKeyIsRefusedAndTheChoiceKept) {
  PlayProject project;
  testsupport::TempDir dir;
  // Has a `private_key` member and is still refused, so that member alone does not make a file a
  // service-account key.
  write_file(dir / "package.json", R"({"name":"app","private_key":"x"})");
  write_play_key(dir / "good.json", kEmail);
  write_play_key(dir / "better.json", "better@demo.iam.gserviceaccount.com");

  project.pick(dir / "good.json");
  EXPECT_EQ(project.invite()->find(".check-detail").text(), kEmail);
  project.pick(dir / "package.json");
  EXPECT_EQ(project.status(), (dir / "package.json").string() + " isn't a Google service-account key");
  EXPECT_EQ(project.invite()->find(".check-detail").text(), kEmail) << "the earlier choice stays";
  project.pick(dir / "better.json");
  EXPECT_EQ(project.status(), "") << "an accepted key clears the message";
  EXPECT_EQ(project.key_shown(), (dir / "better.json").string());
  const auto& dialog = project.view.host().dialogs.back();
  EXPECT_EQ(dialog.title, "Choose the service-account key");
  EXPECT_EQ(dialog.filter.name, "JSON key");
  // The form passes the bare extension "json"; the dialog receives it as a pattern.
  EXPECT_EQ(dialog.filter.patterns, std::vector<std::string>{"*.json"});
}

TEST(PlayCard, SaveKeepsTheKeyNamesItInEnvAndTestsAgainstThePlayFake) {
  store_fakes::FakePlay fake;
  Services services = unreachable_stores();
  // Only the Play endpoints are replaced, so a call to another store would still meet an
  // unreachable address.
  services.play = fake.endpoints();
  PlayProject project([](PlayProject& p) { write_play_key(p.home() / "Downloads/play-key.json", kEmail); }, services);
  auto& h = project.h();
  wait(h, [&] { return project.invite().has_value(); });
  h.click(button_in(project.section(), "Save and test"));

  // The copy keeps the file's name and its exact bytes, and is readable and writable by the owner
  // alone. The `.env` must name this copy, not the download, so deleting the download later does
  // no harm.
  const auto kept = project.home() / "keys/play-key.json";
  EXPECT_EQ(read_file(kept), read_file(project.home() / "Downloads/play-key.json"));
  EXPECT_EQ(testsupport::file_mode(kept), 0600u);
  EXPECT_EQ(project.env(), "GOOGLE_PLAY_JSON_KEY=" + kept.string() + "\n");
  EXPECT_EQ(testsupport::file_mode(project.view.folder() / ".env"), 0600u);
  // The save must also leave `.env` listed in the project's `.gitignore`, as the file now exists
  // in the project folder.
  EXPECT_NE(read_file(project.view.folder() / ".gitignore").find(".env"), std::string::npos);
  // The check passes now; the form moved into the folded section as a fresh one.
  EXPECT_TRUE(project.play().find("ul.check-list > li").has_class("check-ok"));
  // The outer section comes first in document order; the form's own section is nested inside it.
  const auto folded = project.play().find_all("details.inline-form").front();
  EXPECT_EQ(folded.elements().front().text(), "Use a different key");
  EXPECT_FALSE(folded.has_attr("open"));
  // The message about the save belonged to the earlier form's signals; the fresh form starts with
  // an idle status.
  EXPECT_EQ(project.status(), "");
  // Saving starts the connection test but does not wait for it, so its result is awaited here.
  wait(h, [&] { return project.view.ws().play_test.peek().kind == JobState::Done; });
  EXPECT_EQ(project.play().find_all(".conn-test").back().find(".publish-status-row").text(),
            "Connected \u00b7 can edit com.example.app");
  // The test opens an edit and deletes it again, which proves access to the app without committing
  // a change.
  EXPECT_EQ(fake.method_ids(),
            (std::vector<std::string>{"androidpublisher.edits.insert", "androidpublisher.edits.delete"}));
}

// Two other projects name the same key file, and the recent list also holds the open project
// itself. One row must result, labelled with the first project in the list, "weather".
TEST(PlayCard, AKeyOfOtherProjectsIsOfferedOnceAndUsedAsItIs) {
  testsupport::TempDir others;
  PlayProject project([&](PlayProject& p) {
    write_play_key(others / "shared.json", kEmail);
    for (const char* name : {"weather", "tides"})
      write_file(others / name / ".env", "GOOGLE_PLAY_JSON_KEY=" + (others / "shared.json").string() + "\n");
    p.view.ws().settings.update([&](settings::Settings& s) {
      s.recent_projects = {others / "weather", p.view.folder(), others / "tides"};
    });
  });
  auto& h = project.h();
  // Searches the whole card because this row stands outside the folding section, where invite()
  // would not find it.
  wait(h, [&] { return project.play().query(".install-option").has_value(); });
  auto play = project.play();
  const auto rows = play.find_all(".install-option");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].find(".check-label").text(), kEmail);
  EXPECT_EQ(rows[0].find(".check-detail").text(), "Used by weather \u00b7 " + (others / "shared.json").string());
  EXPECT_EQ(play.find("p:text(If the test then says it can't edit this app, give that account access to it in Play "
                      "Console \u2192 Users and permissions.) a")
                .attr("href"),
            "https://play.google.com/console/users-and-permissions");
  EXPECT_EQ(project.section().elements().front().text(), "Or create a new key");
  // With a key on offer the form for creating another is folded away, under a summary that
  // presents it as the alternative.
  EXPECT_FALSE(project.section().has_attr("open"));

  h.click(button_in(play, "Use this key"));
  // Even a key in use elsewhere is copied to the keys folder, and the `.env` names the copy; the
  // other projects' file stays where it is.
  EXPECT_EQ(project.env(), "GOOGLE_PLAY_JSON_KEY=" + (project.home() / "keys/shared.json").string() + "\n");
  EXPECT_EQ(read_file(project.home() / "keys/shared.json"), read_file(others / "shared.json"));
}

TEST(PlayCard, AFailedCopyLeavesTheEnvUntouched) {
  PlayProject project([](PlayProject& p) {
    write_play_key(p.home() / "Downloads/play-key.json", kEmail);
    // A plain file at the folder's path makes the copy fail, while the key in Downloads can still
    // be found and chosen.
    write_file(p.home() / "keys", "a file where the keys folder should be");
  });
  auto& h = project.h();
  // Gives the `.env` known content, so that any write by the failed save would show.
  write_file(project.view.folder() / ".env", "KEEP=1\n");
  wait(h, [&] { return project.invite().has_value(); });
  h.click(button_in(project.section(), "Save and test"));
  EXPECT_EQ(project.status(), "File exists");
  EXPECT_EQ(project.env(), "KEEP=1\n");
  // The default state means the test was never started: saving stops at the failed copy, before
  // both the `.env` and the test.
  EXPECT_EQ(project.view.ws().play_test.peek(), JobState{}) << "no test without a saved key";
}

}  // namespace
}  // namespace workspace::accounts::play
