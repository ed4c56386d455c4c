/*
 * Drives the card against a git repository in the project's folder: files are written and added to
 * the index, the Accounts step is shown, and the tests read back the rows, the button and what is
 * left on disk and in the index. The first test compares the rows for two sets of files. The
 * second puts a script in front of git that holds `rm` open, so the card can be looked at while
 * its work runs. The third makes `.gitignore` impossible to write and expects an error with the
 * index unchanged.
 */
#include "workspace/accounts/backup/secrets_card.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "text/text.hpp"
#include "workspace/accounts/accounts_test_support.hpp"

namespace workspace::accounts::backup {
namespace {

using namespace testing;
using project::PlatformType;
using testsupport::read_file;
using testsupport::write_file;
using workspace::testing::git;

// Files by path, with their contents.
using Files = std::vector<std::pair<std::string, std::string>>;

// An Android project whose repository tracks `files`, shown on Accounts.
struct SecretsProject {
  explicit SecretsProject(const Files& files) : view(named(PlatformType::Android)) {
    git(view.folder(), {"init", "-q"});
    // Being in the index is what makes a file tracked, so no commit is needed. The `--` makes git
    // read the name as a path even if it starts with a dash.
    for (const auto& [name, content] : files) {
      write_file(view.folder() / name, content);
      git(view.folder(), {"add", "--", name});
    }
    // Shown last, so the card's first look at the repository finds the files already added.
    show(view, Step::Accounts);
  }
  Node secrets() { return card(view.h(), "Secrets in git"); }
  // The rows: (label, ok, detail).
  std::vector<std::tuple<std::string, bool, std::string>> rows() {
    std::vector<std::tuple<std::string, bool, std::string>> out;
    for (const auto& r : secrets().find_all("ul.check-list > li"))
      out.emplace_back(r.find(".check-label").text(), r.has_class("check-ok"), r.find(".check-detail").text());
    return out;
  }

  NoStoreVariables no_vars;
  MountedView view;
};

constexpr const char* kTracked = "Tracked by git \u2014 anyone with the repository has it";

TEST(SecretsCard, ListsTheTrackedSecretFiles) {
  using Row = std::tuple<std::string, bool, std::string>;
  struct Case {
    Files files;
    std::vector<Row> rows;
  };
  const Row none{"No secret files tracked", true,
                 "No .env, keys, keystores or service-account files are committed in this project"};
  for (const auto& c : {
           Case{{{".env.example", "A="}, {"README.md", "x"}}, {none}},
           // The extension test ignores case; a JSON file is a key only when it holds a private key.
           Case{{{"KEY.P12", "k"},
                 {"config/settings.json", "{\"name\": \"x\"}"},
                 {"svc.json", "{\"private_key\": \"-----BEGIN\"}"}},
                {{"KEY.P12", false, kTracked}, {"svc.json", false, kTracked}}},
       }) {
    SecretsProject project(c.files);
    EXPECT_EQ(project.rows(), c.rows) << c.files.front().first;
    // The button is expected just when a secret is listed; the lone "No secret files tracked" row
    // comes without it.
    EXPECT_EQ(project.secrets().query("button:text(Stop tracking them)").has_value(), c.rows != std::vector{none});
  }
}

TEST(SecretsCard, StopTrackingKeepsTheFilesAndRunsOnceWhileItWorks) {
  // A git whose `rm` waits for a file, and which logs every `rm` it runs.
  testsupport::TempDir shim;
  // Read before the script's folder goes in front of PATH. The script hands this value to `exec
  // git`, which would otherwise find the script again and loop.
  const std::string real_path = std::getenv("PATH");
  testsupport::write_script(shim.path(), "git",
                            "for a; do if [ \"$a\" = rm ]; then echo rm >> '" + (shim / "rm.log").string() +
                                "'; while [ ! -e '" + (shim / "go").string() +
                                "' ]; do sleep 0.02; done; fi; done\nPATH='" + real_path + "' exec git \"$@\"");
  // Built while PATH still leads to the plain git, so the setup's `init` and `add` don't pass
  // through the script.
  SecretsProject project(Files{{".env", "A=1"}, {"upload.jks", "k"}});
  write_file(project.view.folder() / ".gitignore", "target\n.env\n");
  auto path = testsupport::prepend_path(shim.path());
  auto& h = project.view.h();
  const auto tick = project.view.ws().tick.peek();

  h.click(button_in(project.secrets(), "Stop tracking them"));
  // The script logs before it waits, so once the log exists `git rm` has begun and cannot end
  // until `go` is written.
  wait(h, [&] { return fs::exists(shim / "rm.log"); });
  EXPECT_TRUE(button_in(project.secrets(), "Stop tracking them").has_attr("disabled"))
      << "a second git rm would race on the index lock";
  h.click(button_in(project.secrets(), "Stop tracking them"));
  write_file(shim / "go", "");
  wait(h, [&] { return !project.secrets().query("button:text(Stop tracking them)"); });

  // One line for two clicks and two files: the second click started nothing, and both paths went
  // to a single `git rm`.
  EXPECT_EQ(read_file(shim / "rm.log"), "rm\n");
  EXPECT_EQ(project.view.ws().tick.peek(), tick + 1);
  EXPECT_EQ(std::get<0>(project.rows().front()), "No secret files tracked");
  EXPECT_EQ(read_file(project.view.folder() / ".gitignore"),
            "target\n.env\n\n# Secrets \u2014 never commit (added by Dravenholt)\nupload.jks\n")
      << "a path the file names already is not added again";
  EXPECT_EQ(read_file(project.view.folder() / "upload.jks"), "k");
  EXPECT_EQ(git(project.view.folder(), {"ls-files"}), "");
}

TEST(SecretsCard, AFailedUntrackSaysWhy) {
  SecretsProject project(Files{{".env", "A=1"}});
  // A .gitignore that is a folder cannot be written.
  fs::create_directory(project.view.folder() / ".gitignore");
  auto& h = project.view.h();
  h.click(button_in(project.secrets(), "Stop tracking them"));
  wait(h, [&] { return !project.secrets().find(".publish-status-row").text().empty(); });
  const auto status = project.secrets().find(".publish-status-row");
  EXPECT_TRUE(status.query(".publish-error").has_value()) << status.html();
  EXPECT_FALSE(status.text().empty());
  // `.gitignore` is written before the index is touched, so when that fails `.env` is still
  // tracked.
  EXPECT_EQ(git(project.view.folder(), {"ls-files"}), ".env\n") << "git is not run";
}

}  // namespace
}  // namespace workspace::accounts::backup
