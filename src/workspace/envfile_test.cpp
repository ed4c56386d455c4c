/*
 * Exercises the `.env` writer at two levels: `upsert` on plain strings, then `set_values` in
 * temporary folders, where bytes, modes and error texts are compared exactly. What gets written is
 * also read back, through the program's own parser and, for a table of awkward passwords, through
 * two shells and python-dotenv run as child processes in the same folder. Each test makes its own
 * folders, so none depends on the order they run in. The last one turns to the reading side and
 * sets files against the process environment.
 */
#include "workspace/envfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "proc/proc.hpp"
#include "settings_env.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"
#include "workspace/env.hpp"

using testsupport::file_mode;
using testsupport::read_file;
using testsupport::write_file;
using workspace::envfile::set_values;
using workspace::envfile::upsert;

// The expected text is the whole result, so a case fails as well when an unrelated line is moved
// or altered.
TEST(Upsert, ReplacesTheDefiningLineAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* in;
    const char* key;
    const char* value;
    const char* out;
  };
  // The first row alone names Case: it fixes the element type of the list, and the bare rows after
  // it convert to that type.
  for (auto c : {
           // Rows worth tracing: the "\r\n" after "# note" comes out as "\n", because lines are
           // split and joined again. "  export K = old" loses its indent and "export ", leaving "K
           // " before the "=", trimmed to K, so the line matches and neither prefix survives.
           // "#K=old" yields the key "#K", matches nothing, and K is appended.
           Case{"append to empty", "", "K", "v", "K=v\n"},
           {"append keeps other lines", "# note\r\nA=1", "K", "v", "# note\nA=1\nK=v\n"},
           {"replace in place", "A=1\nK=old\nB=2\n", "K", "new", "A=1\nK=new\nB=2\n"},
           {"export prefix dropped", "  export K = old\n", "K", "new", "K=new\n"},
           {"comment not matched", "#K=old\n", "K", "v", "#K=old\nK=v\n"},
           {"later duplicates dropped", "K=1\nA=x\nK=2\n", "K", "3", "K=3\nA=x\n"},
           {"blank quoted", "", "P", "/a b/key.p8", "P='/a b/key.p8'\n"},
           {"double quote in single quotes", "", "P", "say \"hi\"", "P='say \"hi\"'\n"},
           {"hash quoted", "", "P", "a#b", "P='a#b'\n"},
           {"dollar quoted", "", "P", "pa$$word1", "P='pa$$word1'\n"},
           {"tilde quoted", "", "P", "~/k.jks", "P='~/k.jks'\n"},
           {"single quote in double quotes", "", "P", "pa'", "P=\"pa'\"\n"},
           {"shell characters escaped", "", "P", "it's \\ \" $x `y`", "P=\"it's \\\\ \\\" \\$x \\`y\\`\"\n"},
           {"plain stays bare", "", "P", "user@example.com:8080/a_b-c.d+e,f%",
            "P=user@example.com:8080/a_b-c.d+e,f%\n"},
       })
    EXPECT_EQ(upsert(c.in, c.key, c.value), c.out) << c.name;
}

TEST(Upsert, WhatItWritesReadsBackUnchanged) {
  // Each value strains one part of the quoting: a leading blank or a final no-break space would be
  // open to trimming if bare, " #" could start a comment, and 'quoted' holds single quotes, so it
  // takes the double-quoted form. Bytes outside ASCII are not in the bare set and are quoted too.
  for (std::string value : {"plain", "/path with space/k.p8", "say \"hi\"", "\\\"", "a\\", "'quoted'", " lead", "x # y",
                            "\"", "€ ünïcode\u00A0"}) {
    auto vars = settings::parse_dotenv_text(upsert("K=old\n", "K", value));
    EXPECT_EQ(vars["K"], value) << value;
  }
}

namespace {

// One password and whether python-dotenv is held to it. A row that gives the value alone keeps the
// flag at true and is compared with all the readers.
struct Hostile {
  const char* value;
  // python-dotenv reads \\ as an escape even inside single quotes, and knows no
  // escape for $ or ` inside double quotes, where the shell and the other dotenv
  // parsers (Ruby's, Go's) take single quotes literally and a backslash inside
  // double quotes as escaping the next character. Where they part the file
  // follows the shell: the values marked here read otherwise in python-dotenv.
  bool python_dotenv_agrees = true;
};

// Passwords a person may well choose, each of which a bare value gets wrong.
const Hostile kHostile[] = {
    {"pa$$word1"},
    {"a;touch pwned-semicolon"},
    {"`touch pwned-backtick`"},
    {"$(touch pwned-dollar)"},
    {"$HOME and ${HOME}"},
    {"a && touch pwned-and | cat > pwned-pipe"},
    {"it's"},
    {"'"},
    {"it's \"quoted\""},
    {"it's $(touch pwned-quoted) `touch pwned-quoted2` $HOME", false},
    {"it's a \\ backslash"},
    {"back\\slash"},
    {"two \\\\ backslashes", false},
    {"ends in a backslash \\"},
    {"\"double\""},
    {"x # not a comment"},
    {"  blanks around  "},
    {"*.jks ? [a]"},
    {"~/keys/upload.jks"},
    {"a=b"},
    {"\u20ac \u00fcn\u00efcode\u00a0"},
    {"!history"},
    {"tab\tinside"},
    {""},
};

// The index ties a table row to its variable. The Python script in the test below spells the same
// prefix itself; changed here alone, its lookups would miss and print empty values.
std::string key_of(std::size_t i) { return "ANDROID_KEYSTORE_PASSWORD_" + std::to_string(i); }

// Each key's value as `script`, run in `folder`, prints them: one per line, in key order.
std::vector<std::string> printed(const std::filesystem::path& folder, proc::Command cmd) {
  // The scripts name `.env` relative to this folder, and a command hidden in a value would leave
  // its file here too, where the test looks for it.
  cmd.cwd = folder;
  auto out = proc::run(cmd);
  EXPECT_TRUE(out && out->exit_code == 0) << cmd.program << ": " << (out ? out->err : out.error());
  if (!out) return {};
  std::vector<std::string> values;
  // A NUL cannot occur in an environment value, while blanks, tabs and quotes do, so it is the
  // separator. Every value is followed by one: "a\0b\0" splits into a, b and an empty part, which
  // is dropped.
  for (auto part : text::split(out->out, '\0')) values.emplace_back(part);
  if (!values.empty()) values.pop_back();  // after the last NUL
  return values;
}

}  // namespace

// What the key forms store, read back by the program, by a POSIX shell sourcing
// the file as the generated Android script suggests, and by a dotenv parser
// (python-dotenv without its ${VAR} expansion, a line at a time, so that a line it
// reads otherwise than the rest cannot spill into the next): all three get
// exactly the value saved, and nothing in it runs.
TEST(SetValues, HostilePasswordsReadBackTheSameEverywhereAndRunNothing) {
  testsupport::TempDir dir;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < std::size(kHostile); ++i) pairs.emplace_back(key_of(i), kHostile[i].value);
  // Everything below reads the saved file, so a failed save ends the test here.
  ASSERT_TRUE(set_values(dir.path(), pairs));

  std::string print_all;
  // The double quotes around the variable matter: unquoted, "  blanks around  " would be split
  // into words and "*.jks ? [a]" matched against file names, and the test would blame the file for
  // what the print did.
  for (std::size_t i = 0; i < std::size(kHostile); ++i) print_all += "printf '%s\\0' \"$" + key_of(i) + "\"; ";
  // The map is read directly rather than through `EnvLookup`, which answers nothing for an empty
  // value; the "" row must be found as present and empty.
  const auto program = settings::parse_dotenv(dir / ".env");
  // /bin/sh may be a different shell from bash, so the same script runs under both.
  const auto sh = printed(dir.path(), {.program = "/bin/sh", .args = {"-c", "set -a; . ./.env; " + print_all}});
  const auto bash = printed(dir.path(), {.program = "/bin/bash", .args = {"-c", "set -a; . ./.env; " + print_all}});
  // With `-c`, sys.argv[1] is the first argument after the script, here the number of rows. The
  // `or ''` makes a missing key print an empty value, so each index still yields exactly one NUL
  // and later rows keep their positions. Writing encoded bytes avoids the output encoding of the
  // locale.
  const auto dotenv = printed(
      dir.path(),
      {.program = "/usr/bin/python3",
       .args = {"-c",
                "import io, sys, dotenv\n"
                "values = {}\n"
                "for line in open('.env', encoding='utf-8').read().split('\\n'):\n"
                "    values.update(dotenv.dotenv_values(stream=io.StringIO(line), interpolate=False))\n"
                "for i in range(int(sys.argv[1])):\n"
                "    sys.stdout.buffer.write((values.get(f'ANDROID_KEYSTORE_PASSWORD_{i}') or '').encode() + b'\\0')\n",
                std::to_string(std::size(kHostile))}});
  // The loop indexes the three lists by table row; a short list, such as the empty one from a
  // program that could not start, must stop the test before that.
  ASSERT_EQ(sh.size(), std::size(kHostile));
  ASSERT_EQ(bash.size(), std::size(kHostile));
  ASSERT_EQ(dotenv.size(), std::size(kHostile));
  for (std::size_t i = 0; i < std::size(kHostile); ++i) {
    const std::string want = kHostile[i].value;
    EXPECT_EQ(program.at(key_of(i)), want) << "the program's reader";
    EXPECT_EQ(sh[i], want) << "sh";
    EXPECT_EQ(bash[i], want) << "bash";
    if (kHostile[i].python_dotenv_agrees) {
      EXPECT_EQ(dotenv[i], want) << "python-dotenv";
    }
  }
  // The `touch` and redirection targets in the table all begin with "pwned", so one such file
  // shows that part of a value was run.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path() << " was made by the shell";
}

// What an earlier version wrote (bare, or in double quotes with \" alone escaped)
// reads as it did.
TEST(ParseDotenv, ReadsWhatEarlierVersionsWrote) {
  // A keeps both dollar signs, as nothing is expanded; C has its \" undone; in F the quote stands
  // inside a bare value and stays, while in G the pair encloses the value and is removed.
  // Comparing whole maps also catches an extra key.
  const auto vars = settings::parse_dotenv_text(
      "A=pa$$word1\nB=\"/a b/key.p8\"\nC=\"say \\\"hi\\\"\"\nD=\"a#b\"\nE=\"pa'\"\nF=it's\nG='single'\n");
  EXPECT_EQ(vars, (settings::EnvMap{{"A", "pa$$word1"},
                                    {"B", "/a b/key.p8"},
                                    {"C", "say \"hi\""},
                                    {"D", "a#b"},
                                    {"E", "pa'"},
                                    {"F", "it's"},
                                    {"G", "single"}}));
}

TEST(SetValues, CreatesAPrivateEnvAndIgnoresItInGit) {
  testsupport::TempDir dir;
  // The blank in "two words" is outside the bare set, hence the quotes around B but not around A's
  // value.
  ASSERT_TRUE(set_values(dir.path(), {{"A", "1"}, {"B", "two words"}}));
  EXPECT_EQ(read_file(dir / ".env"), "A=1\nB='two words'\n");
  EXPECT_EQ(file_mode(dir / ".env"), 0600u);
  EXPECT_EQ(read_file(dir / ".gitignore"), ".env\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "fastlane"));

  write_file(dir / ".gitignore", "/target");  // no final line feed
  // The missing line feed has to be put in first, or the new rule would fuse with the old one into
  // "/target.env". B is not named in this call and must survive it.
  ASSERT_TRUE(set_values(dir.path(), {{"A", "2"}}));
  EXPECT_EQ(read_file(dir / ".gitignore"), "/target\n.env\n");
  EXPECT_EQ(read_file(dir / ".env"), "A=2\nB='two words'\n");
}

TEST(SetValues, LeavesAGitignoreThatAlreadyCoversEnv) {
  // The last entry is matched because lines are trimmed before they are compared. The comparison
  // is with fixed spellings, not git's own matching, so a broader pattern that happens to cover
  // the file would still get a `.env` line added.
  for (const char* rule : {".env", "/.env", "*.env", ".env*", "**/.env", "  .env  "}) {
    testsupport::TempDir dir;
    std::string content = std::string("target\n") + rule + "\n";
    write_file(dir / ".gitignore", content);
    ASSERT_TRUE(set_values(dir.path(), {{"A", "1"}}));
    EXPECT_EQ(read_file(dir / ".gitignore"), content) << rule;
  }
}

TEST(SetValues, UpdatesAKeyWhereFastlaneDefinesIt) {
  testsupport::TempDir dir;
  write_file(dir / "fastlane/.env", "# creds\nexport GOOGLE_PLAY_JSON_KEY=old.json\nOTHER=x\n");
  // Starting from a looser mode shows that rewriting an existing file tightens it to 0600, not
  // just that new files start private.
  chmod((dir / "fastlane/.env").c_str(), 0644);
  // The two keys part ways: the first is defined in the fastlane file and replaced there, NEW is
  // not and goes to `.env`. The "~" is outside the bare set and gets quoted, so it is stored as a
  // literal character.
  ASSERT_TRUE(set_values(dir.path(), {{"GOOGLE_PLAY_JSON_KEY", "~/keys/new.json"}, {"NEW", "n"}}));
  EXPECT_EQ(read_file(dir / "fastlane/.env"), "# creds\nGOOGLE_PLAY_JSON_KEY='~/keys/new.json'\nOTHER=x\n");
  EXPECT_EQ(file_mode(dir / "fastlane/.env"), 0600u);
  EXPECT_EQ(read_file(dir / ".env"), "NEW=n\n");
  EXPECT_EQ(workspace::env_lookup(dir.path()).get("GOOGLE_PLAY_JSON_KEY"), "~/keys/new.json");
}

TEST(SetValues, RefusesBadInputWithoutWritingAnything) {
  testsupport::TempDir dir;
  // The byte 0xFF occurs in no valid UTF-8 text, so reading `.env` fails before anything is
  // written and `.gitignore` is not created either.
  write_file(dir / ".env", "A=\xFF\n");
  auto r = set_values(dir.path(), {{"A", "1"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((dir / ".env").string() + ": ")) << r.error();
  EXPECT_EQ(read_file(dir / ".env"), "A=\xFF\n");
  EXPECT_FALSE(std::filesystem::exists(dir / ".gitignore"));

  testsupport::TempDir clean;
  for (auto [k, v] : {std::pair{"A", "line\nbreak"}, {"A", "cr\r"}, {"A\nB", "x"}}) {
    // The sound pair comes first on purpose: all pairs are checked before the lock is taken, so
    // OK=1 must not be stored when the one after it is refused.
    auto broken = set_values(clean.path(), {{"OK", "1"}, {k, v}});
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line break"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(clean.path()));
}

TEST(SetValues, PassesOverAnUnreadableFastlaneEnvAndReportsAnUnreadableGitignore) {
  testsupport::TempDir dir;
  write_file(dir / "fastlane/.env", "K=old\n\xFF\n");
  write_file(dir / ".gitignore", "target\n\xFF\n");
  // An unreadable fastlane file counts as defining nothing, so K goes to `.env` although a line
  // there names it, and the file is left alone. `.gitignore` is handled last, which is why its
  // failure comes after the value is stored.
  auto r = set_values(dir.path(), {{"K", "new"}});
  ASSERT_FALSE(r);
  // No path in this message: the `.gitignore` step hands the reader's error on as it is, while
  // errors about `.env` are prefixed with its path.
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(dir / "fastlane/.env"), "K=old\n\xFF\n");
  EXPECT_EQ(read_file(dir / ".gitignore"), "target\n\xFF\n");
  EXPECT_EQ(read_file(dir / ".env"), "K=new\n");  // written before the failure, and kept
}

// Projects that share one `.env` link it: the shared file gets the value, the link stays.
TEST(SetValues, WritesThroughALinkedEnv) {
  testsupport::TempDir dir, shared;
  write_file(shared / "app.env", "A=old\n");
  // Replacing the link itself by a rename would leave a plain file here and the shared one
  // unchanged; the three checks at the end tell the two outcomes apart.
  std::filesystem::create_symlink(shared / "app.env", dir / ".env");
  write_file(dir / ".gitignore", ".env\n");
  ASSERT_TRUE(set_values(dir.path(), {{"A", "new"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".env"));
  EXPECT_EQ(read_file(shared / "app.env"), "A=new\n");
  EXPECT_EQ(testsupport::file_mode(shared / "app.env"), 0600u);
}

// Several programs storing values in one project at once (threads stand for them: each
// save opens the lock afresh, as another process does): every value is kept.
TEST(SetValues, ValuesStoredAtOnceAreAllKept) {
  testsupport::TempDir dir;
  // Each writer has its own key and counts it up to 25, 100 saves in all. Without the lock, writer
  // 0 could read the text, writer 1 store KEY_1=25, and writer 0 then write its older text back,
  // losing that value for good.
  constexpr int kWriters = 4, kEach = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // A failing ASSERT returns from this lambda only: that writer stops and the others carry on.
      for (int i = 1; i <= kEach; ++i)
        ASSERT_TRUE(set_values(dir.path(), {{"KEY_" + std::to_string(w), std::to_string(i)}}));
    });
  for (auto& t : writers) t.join();
  auto vars = settings::load_env({dir / ".env"});
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(vars["KEY_" + std::to_string(w)], std::to_string(kEach)) << w;
}

TEST(SetValues, ReportsAFolderItCannotWriteIn) {
  testsupport::TempDir parent;
  auto missing = parent / "gone";
  auto r = set_values(missing, {{"A", "1"}});
  ASSERT_FALSE(r);
  // A missing `.env` reads as empty, so reading does not fail; the lock and the write both report
  // under the `.env` path.
  EXPECT_EQ(r.error(), (missing / ".env").string() + ": No such file or directory");

  // Checked here and not at the top, so that the missing-folder half also runs for root.
  if (testsupport::superuser_ignores_permissions()) GTEST_SKIP() << "root ignores folder permissions";
  testsupport::TempDir dir;
  chmod(dir.path().c_str(), 0500);
  auto denied = set_values(dir.path(), {{"A", "1"}});
  // Restored before the ASSERT, which may return from the test and would leave a folder whose
  // contents cannot be deleted.
  chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), (dir / ".env").string() + ": Permission denied");
}

TEST(EnvLookup, FastlaneWinsAndEmptyValuesBlockTheEnvironment) {
  testsupport::TempDir dir;
  write_file(dir / ".env", "BOTH=env\nBLANK=\nONLY_ENV=e\n");
  write_file(dir / "fastlane/.env", "BOTH=fastlane\n");
  // BLANK and BOTH are set in the process as well, so a wrong fall-through would show up as
  // "from-process". The DRV_ names stand in no file and reach the environment.
  testsupport::ScopedEnv blank("BLANK", "from-process"), both("BOTH", "from-process"), process("DRV_ONLY_PROCESS", "p"),
      empty("DRV_EMPTY_PROCESS", ""), unset("DRV_UNSET", std::nullopt), bad("DRV_BAD_UTF8", "\xFF");
  auto env = workspace::env_lookup(dir.path());
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // BLANK is empty in `.env`, which ends the search; the last two rows are turned down by the
  // tests for an unset variable and for invalid UTF-8.
  for (const auto& c : {Case{"BOTH", "fastlane"},
                        {"ONLY_ENV", "e"},
                        {"BLANK", std::nullopt},
                        {"DRV_ONLY_PROCESS", "p"},
                        {"DRV_EMPTY_PROCESS", std::nullopt},
                        {"DRV_UNSET", std::nullopt},
                        {"DRV_BAD_UTF8", std::nullopt}})
    EXPECT_EQ(env(c.name), c.want) << c.name;
  EXPECT_EQ(workspace::jobs::env_resolver(dir.path())("BOTH"), "fastlane");
}
