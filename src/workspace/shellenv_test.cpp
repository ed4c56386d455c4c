/*
 * Takes the JAVA_HOME block through its whole life: choosing the files from SHELL, quoting the
 * folder, adding the block, reading its status, asking a real shell what it sees, and taking the
 * block out. Tests that go through SHELL or start a login shell use an isolated home, while the
 * others build a Target in a temporary folder. Expected blocks are spelled out here instead of
 * being built from the header's markers, so a changed marker or line order shows as a failure.
 * Where a test runs the full cycle, it ends by comparing the file with the user's first text.
 */
#include "workspace/shellenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

namespace workspace::shellenv {
namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;

// Puts `home` between the quotes unescaped, so it matches what block() writes only for folder
// names without a single quote.
std::string posix_block(const std::string& home) {
  return "# >>> Morrowfane JAVA_HOME >>>\nexport JAVA_HOME='" + home +
         "'\nexport PATH=\"$JAVA_HOME/bin:$PATH\"\n# <<< Morrowfane JAVA_HOME <<<\n";
}

const std::string kBlock21 = posix_block("/jvm/21");

TEST(ShellEnvTarget, FollowsTheShell) {
  ts::IsolatedHome home;
  const auto h = home.home();
  struct Case {
    std::optional<std::string> shell;
    Target want;
  };
  // Only the last part of SHELL's path counts, so a fish or bash from any folder matches. An empty
  // or unset SHELL is taken as /bin/zsh, and a shell without a case of its own, such as sh, gets
  // ~/.zshrc too.
  const Case cases[] = {
      {"/usr/local/bin/fish", {h / ".config/fish/conf.d/morrowfane-java.fish", true}},
#ifdef __APPLE__
      {"/opt/homebrew/bin/bash", {h / ".bash_profile", false}},
#else
      {"/opt/homebrew/bin/bash", {h / ".bashrc", false, {h / ".profile"}}},
#endif
      {"/bin/zsh", {h / ".zshrc", false}},
      {"/bin/sh", {h / ".zshrc", false}},
      {"", {h / ".zshrc", false}},
      {std::nullopt, {h / ".zshrc", false}},
  };
  for (const auto& c : cases) {
    ts::ScopedEnv shell("SHELL", c.shell);
    EXPECT_EQ(detect_target(), c.want) << c.shell.value_or("(unset)");
  }
}

#ifndef __APPLE__
TEST(ShellEnvTarget, BashOnLinuxAlsoWritesTheLoginFileBashReads) {
  ts::IsolatedHome home;
  const auto h = home.home();
  ts::ScopedEnv shell("SHELL", "/bin/bash");
  EXPECT_EQ(detect_target().also, std::vector<fs::path>{h / ".profile"});  // never a new ~/.bash_profile
  // The files appear in rising order of preference: .bash_login displaces .profile, then
  // .bash_profile displaces .bash_login although both exist. Being there is enough; their content
  // is not looked at.
  ts::write_file(h / ".bash_login", "");
  EXPECT_EQ(detect_target().also, std::vector<fs::path>{h / ".bash_login"});
  ts::write_file(h / ".bash_profile", "");
  EXPECT_EQ(detect_target(), (Target{h / ".bashrc", false, {h / ".bash_profile"}}));
  EXPECT_EQ(detect_target().describe(), (h / ".bashrc").string() + " and " + (h / ".bash_profile").string());
}

// Debian's start-up files: ~/.profile reads ~/.bashrc, which stops at once when
// the shell is not interactive.
constexpr const char* kDebianProfile =
    "# ~/.profile: executed by the command interpreter for login shells.\n"
    "if [ -n \"$BASH_VERSION\" ]; then\n    if [ -f \"$HOME/.bashrc\" ]; then\n\t. \"$HOME/.bashrc\"\n    fi\nfi\n"
    "PATH=\"$HOME/bin:$PATH\"\n";
constexpr const char* kDebianBashrc =
    "# If not running interactively, don't do anything\ncase $- in\n    *i*) ;;\n      *) return;;\nesac\n"
    "HISTCONTROL=ignoreboth\n";

// JAVA_HOME as a bash started with `flags` (and the isolated HOME) sees it.
std::string bash_java_home(const std::vector<std::string>& flags) {
  proc::Command cmd{.program = "/bin/bash", .args = flags};
  // The brackets make an unset or empty value visible as <>. The flags must come before -c, since
  // bash takes what follows the command text as its arguments.
  cmd.args.insert(cmd.args.end(), {"-c", "printf '<%s>' \"$JAVA_HOME\""});
  auto out = proc::run(cmd);
  // When bash cannot start, the error text is returned, so the caller's comparison fails and shows
  // the reason.
  return out ? out->out : out.error();
}

TEST(ShellEnvApply, EveryNewBashOnDebianSeesTheBlockUntilItIsRemoved) {
  ts::IsolatedHome home;
  ts::ScopedEnv shell("SHELL", "/bin/bash");
  // The shells started below inherit this process's environment, so a JAVA_HOME set on the machine
  // would otherwise show up in the <> checks.
  ts::ScopedEnv java_home("JAVA_HOME", std::nullopt);
  ts::write_file(home.home() / ".profile", kDebianProfile);
  ts::write_file(home.home() / ".bashrc", kDebianBashrc);
  const auto target = detect_target();

  ASSERT_TRUE(shellenv::apply(target, "/jvm/21"));
  // Interactive but not login: of the two files bash reads only ~/.bashrc, so the value comes from
  // the block there.
  EXPECT_EQ(bash_java_home({"-i"}), "</jvm/21>");                  // a new terminal window
  // Login but not interactive: ~/.profile reads ~/.bashrc, which returns before reaching the block
  // at its end. The value comes from the block in ~/.profile itself.
  EXPECT_EQ(bash_java_home({"-l"}), "</jvm/21>");                  // a login session
  EXPECT_EQ(prove(target, std::nullopt).at(0).second, "/jvm/21");  // the proof the card shows
  EXPECT_EQ(status(target).ours, "/jvm/21");

  EXPECT_EQ(shellenv::remove(target),
            "Removed from " + target.describe() + " — new terminal windows are back to before");
  EXPECT_EQ(ts::read_file(home.home() / ".profile"), kDebianProfile);
  EXPECT_EQ(ts::read_file(home.home() / ".bashrc"), kDebianBashrc);
  EXPECT_EQ(bash_java_home({"-i"}), "<>");
  EXPECT_EQ(bash_java_home({"-l"}), "<>");
}

TEST(ShellEnvApply, ALoginFileThatIgnoresBashrcStillGetsTheBlock) {
  ts::IsolatedHome home;
  ts::ScopedEnv shell("SHELL", "/bin/bash");
  ts::ScopedEnv java_home("JAVA_HOME", std::nullopt);
  // This file does not read ~/.bashrc, so the login shell below sees the value only because
  // detect_target lists the file in `also`.
  ts::write_file(home.home() / ".bash_profile", "export EDITOR=vi\n");
  const auto target = detect_target();
  ASSERT_TRUE(shellenv::apply(target, "/jvm/17"));
  EXPECT_EQ(bash_java_home({"-l"}), "</jvm/17>");
  EXPECT_EQ(bash_java_home({"-i"}), "</jvm/17>");
  EXPECT_FALSE(fs::exists(home.home() / ".profile"));

  // A login file deleted meanwhile is not brought back by the removal.
  fs::remove(home.home() / ".bash_profile");
  ASSERT_TRUE(shellenv::remove(target));
  EXPECT_FALSE(fs::exists(home.home() / ".bash_profile"));
  // apply created ~/.bashrc with nothing but the block, and removal empties the main file without
  // deleting it.
  EXPECT_EQ(ts::read_file(home.home() / ".bashrc"), "");
}
#endif

TEST(ShellEnvBlock, QuotesTheFolderSoNoNameRunsACommand) {
  EXPECT_EQ(block(false, "/jvm/21"), kBlock21);
  EXPECT_EQ(block(true, "/jvm/21"),
            "# >>> Morrowfane JAVA_HOME >>>\nset -gx JAVA_HOME '/jvm/21'\nset -gx PATH \"$JAVA_HOME/bin\" $PATH\n"
            "# <<< Morrowfane JAVA_HOME <<<\n");
  // Inside single quotes a POSIX shell expands nothing, so $(x) stays text. The quote in b'c
  // closes the word, adds an escaped quote and opens it again: b'\''c.
  EXPECT_EQ(block(false, "/a\"b'c$(x)"),
            "# >>> Morrowfane JAVA_HOME >>>\nexport JAVA_HOME='/a\"b'\\''c$(x)'\n"
            "export PATH=\"$JAVA_HOME/bin:$PATH\"\n# <<< Morrowfane JAVA_HOME <<<\n");
  // Backslashes are doubled before quotes are escaped, turning \' into \\\'. In the other order
  // the backslash added for the quote would be doubled too, and the quote would end the word.
  EXPECT_EQ(block(true, "/a\\'b"),
            "# >>> Morrowfane JAVA_HOME >>>\nset -gx JAVA_HOME '/a\\\\\\'b'\n"
            "set -gx PATH \"$JAVA_HOME/bin\" $PATH\n# <<< Morrowfane JAVA_HOME <<<\n");
  // The check looks at decoded characters, not bytes: U+0085 is two bytes in UTF-8, and it is
  // refused because it lies between 0x7f and 0x9f.
  for (const char* bad : {"/a\nrm -rf ~", "/a\rb", "/a\x1b[31m", "/a\u0085b"}) EXPECT_FALSE(block(false, bad)) << bad;
}

TEST(ShellEnvBlock, PosixShellReadsBackTheFolder) {
  ts::TempDir dir;
  const std::string tricky = "/tmp/it's \"odd\" $(touch pwned) `x` \\ end";
  ts::write_file(dir / "rc", *block(false, tricky));
  ts::write_script(dir.path(), "show", ". \"$(dirname \"$0\")/rc\"; printf '%s' \"$JAVA_HOME\"");
  // The cd matters: if the quoting let $(touch pwned) run, the file would land in this folder,
  // where the last check looks for it.
  ASSERT_EQ(std::system(("cd " + dir.path().string() + " && ./show > out").c_str()), 0);
  EXPECT_EQ(ts::read_file(dir / "out"), tricky);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(ShellEnvBlock, RemoveBlock) {
  struct Case {
    std::string in, want;
  };
  // Blank lines are dropped only right before a block: in the first case both the empty line and
  // the one holding a space go, and in the CRLF case a lone carriage return counts as blank. A
  // last line without a line feed gains one. With two begin markers in a row, the second is the
  // one that pairs with the end.
  const Case cases[] = {
      {"a\n\n \n" + kBlock21 + "b\n", "a\nb\n"},
      {kBlock21, ""},
      {"", ""},
      {"a\r\nb", "a\r\nb\n"},  // the user's lines back byte for byte
      {"a\r\n\r\n" + kBlock21 + "b\r\n", "a\r\nb\r\n"},
      {"a\n  # >>> Morrowfane JAVA_HOME >>>  \nx\n\t# <<< Morrowfane JAVA_HOME <<<\nb\n", "a\nb\n"},
      // A lone begin marker keeps itself and everything after it.
      {"a\n# >>> Morrowfane JAVA_HOME >>>\nexport X=1\n", "a\n# >>> Morrowfane JAVA_HOME >>>\nexport X=1\n"},
      {"a\n" + kBlock21 + "\n" + kBlock21, "a\n"},
      // A lone begin marker pairs with no later block's end: it and the user's lines after it stay.
      {"a\n# >>> Morrowfane JAVA_HOME >>>\nexport KEEP_ME=2\n\n" + kBlock21 + "b\n",
       "a\n# >>> Morrowfane JAVA_HOME >>>\nexport KEEP_ME=2\nb\n"},
      {"# >>> Morrowfane JAVA_HOME >>>\n# >>> Morrowfane JAVA_HOME >>>\nx\n# <<< Morrowfane JAVA_HOME <<<\n",
       "# >>> Morrowfane JAVA_HOME >>>\n"},
      {"# <<< Morrowfane JAVA_HOME <<<\nx\n", "# <<< Morrowfane JAVA_HOME <<<\nx\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_block(c.in), c.want) << c.in;
}

TEST(ShellEnvApply, AddsOnceWithOneBackupAndRemovesAgain) {
  ts::TempDir dir;
  const Target target{dir / ".zshrc", false};
  const std::string user = "alias ll='ls -l'\nexport EDITOR=vim\n";
  ts::write_file(target.path, user);
  // The write must carry this mode over. 0600 is narrower than what a new file usually gets, so
  // losing it would show below.
  fs::permissions(target.path, fs::perms(0600));

  EXPECT_EQ(shellenv::apply(target, "/jvm/21"),
            "Added to " + target.path.string() + " — open a new terminal window to use it");
  EXPECT_EQ(ts::read_file(target.path), user + "\n" + kBlock21);
  EXPECT_EQ(ts::read_file(dir / ".zshrc.morrowfane-backup"), user);
  EXPECT_EQ(ts::file_mode(target.path), 0600u);

  // The old block is taken out, with the blank line before it, before the new one is added, so
  // switching Java leaves one block and one blank line.
  ASSERT_TRUE(shellenv::apply(target, "/jvm/17"));
  EXPECT_EQ(ts::read_file(target.path), user + "\n" + posix_block("/jvm/17"));
  // A backup is written only when none exists; a second one would hold the text with the block
  // already in it.
  EXPECT_EQ(ts::read_file(dir / ".zshrc.morrowfane-backup"), user);

  EXPECT_EQ(status(target), (Status{"/jvm/17", {}}));
  EXPECT_EQ(shellenv::remove(target),
            "Removed from " + target.path.string() + " — new terminal windows are back to before");
  EXPECT_EQ(ts::read_file(target.path), user);
}

// The user deleted the block's end line by hand: adding, switching Java and
// removing again touch none of the lines below the lone marker.
TEST(ShellEnvApply, ALoneBeginMarkerKeepsTheUserLinesAfterIt) {
  ts::TempDir dir;
  const Target target{dir / ".zshrc", false};
  const std::string user =
      "export A=1\r\n# >>> Morrowfane JAVA_HOME >>>\nexport JAVA_HOME='/jvm/11'\nexport KEEP_ME=2\nalias k='ls -l'\n";
  ts::write_file(target.path, user);

  ASSERT_TRUE(shellenv::apply(target, "/jvm/21"));
  EXPECT_EQ(ts::read_file(target.path), user + "\n" + kBlock21);
  EXPECT_EQ(status(target), (Status{"/jvm/21", {3}}));
  ASSERT_TRUE(shellenv::apply(target, "/jvm/17"));
  EXPECT_EQ(ts::read_file(target.path), user + "\n" + posix_block("/jvm/17"));
  ASSERT_TRUE(shellenv::remove(target));
  EXPECT_EQ(ts::read_file(target.path), user);
}

TEST(ShellEnvApply, MissingFilesAndFish) {
  ts::TempDir dir;
  const Target zsh{dir / ".zshrc", false};
  ASSERT_TRUE(shellenv::apply(zsh, "/jvm/21"));
  // With no user text before it, the block gets no blank line in front, and there is nothing to
  // back up.
  EXPECT_EQ(ts::read_file(zsh.path), kBlock21);
  EXPECT_FALSE(fs::exists(dir / ".zshrc.morrowfane-backup"));

  const Target fish{dir / ".config/fish/conf.d/morrowfane-java.fish", true};
  ASSERT_TRUE(shellenv::apply(fish, "/jvm/it's"));
  // The file holds it\'s, so status has to undo fish's escapes to give the folder back.
  EXPECT_EQ(status(fish).ours, "/jvm/it's");
  EXPECT_EQ(shellenv::remove(fish), "Removed " + fish.path.string());
  EXPECT_FALSE(fs::exists(fish.path));
  EXPECT_TRUE(shellenv::remove(fish));            // already gone: still fine
  // This turns the fish file's path into a folder with something in it, which fs::remove refuses
  // to delete.
  ts::write_file(fish.path / "in-the-way", "x");  // something that cannot simply be deleted
  auto stuck = shellenv::remove(fish);
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().starts_with("Could not remove " + fish.path.string() + ": ")) << stuck.error();

  const Target absent{dir / "absent", false};
  // A missing main file reads as empty text and is then written back. Only the further files are
  // skipped when they are gone.
  ASSERT_TRUE(shellenv::remove(absent));
  EXPECT_EQ(ts::read_file(absent.path), "");
}

TEST(ShellEnvApply, RefusesWhatItCannotWriteSafely) {
  ts::TempDir dir;
  const Target target{dir / ".zshrc", false};
  // The bytes ff fe are not valid UTF-8. A file that exists but cannot be read must give an error,
  // because treating it as empty would replace the user's text with the block alone.
  const std::string binary = "export A=1\n\xff\xfe\n";
  ts::write_file(target.path, binary);
  EXPECT_FALSE(shellenv::apply(target, "/jvm/21"));
  EXPECT_FALSE(shellenv::remove(target));
  EXPECT_EQ(ts::read_file(target.path), binary);

  ts::write_file(target.path, "x\n");
  // The folder name is checked before any file is touched, so a refusal leaves neither a changed
  // file nor a backup.
  EXPECT_FALSE(shellenv::apply(target, "/jvm/\n21"));
  EXPECT_EQ(ts::read_file(target.path), "x\n");
  EXPECT_FALSE(fs::exists(dir / ".zshrc.morrowfane-backup"));
}

TEST(ShellEnvApply, WritesThroughALinkedStartupFile) {
  ts::TempDir dir;
  ts::write_file(dir / "dotfiles/zshrc", "export A=1\n");
  fs::create_symlink(dir / "dotfiles/zshrc", dir / ".zshrc");
  ASSERT_TRUE(shellenv::apply(Target{dir / ".zshrc", false}, "/jvm/21"));
  // The write goes to the resolved path. Replacing the file at the link's own path would leave a
  // plain file there and the linked one unchanged.
  EXPECT_TRUE(fs::is_symlink(dir / ".zshrc"));
  EXPECT_EQ(ts::read_file(dir / "dotfiles/zshrc"), "export A=1\n\n" + kBlock21);
}

TEST(ShellEnvStatus, OursAndOthers) {
  ts::TempDir dir;
  const Target target{dir / ".zshrc", false};
  ts::write_file(target.path, "# start\nPATH=/x\nexport JAVA_HOME=/a\n\n  # JAVA_HOME=/b\n" + *block(false, "/c") +
                                  "set -gx JAVA_HOME /d\n");
  EXPECT_EQ(status(target), (Status{"/c", {3, 10}}));

  ts::write_file(target.path, "# >>> Morrowfane JAVA_HOME >>>\n# <<< Morrowfane JAVA_HOME <<<\n");
  EXPECT_EQ(status(target), Status{});
  ts::write_file(target.path, "# >>> Morrowfane JAVA_HOME >>>\nexport JAVA_HOME=\"/old\"\nexport JAVA_HOME=/x\n");
  // Without an end marker the block runs to the end of the file: the first setting is ours, with
  // its double quotes taken off, and the second is not listed under others.
  EXPECT_EQ(status(target), (Status{"/old", {}}));
  EXPECT_EQ(status(Target{dir / "missing", false}), Status{});

  // The further files get the block too: their own JAVA_HOME lines are listed with them.
  ts::write_file(dir / ".bashrc", "export JAVA_HOME=/a\n");
  ts::write_file(dir / ".profile", "# login\nexport JAVA_HOME=/b\n" + *block(false, "/c"));
  ts::write_file(dir / ".bash_login", "echo hi\n");
  // Only further files with such lines appear: .bash_login has none, and the missing file is
  // passed over. In .profile the lines inside the block are left out.
  EXPECT_EQ(status(Target{dir / ".bashrc", false, {dir / ".profile", dir / ".bash_login", dir / "gone"}}),
            (Status{std::nullopt, {1}, {{dir / ".profile", {2}}}}));

  // With no ~/.bashrc yet, the login file's own lines are still listed.
  ts::write_file(dir / ".bash_profile", "# login\nexport JAVA_HOME=/a\necho hi\nJAVA_HOME=/b\n");
  EXPECT_EQ(status(Target{dir / "no-bashrc", false, {dir / ".bash_profile"}}),
            (Status{std::nullopt, {}, {{dir / ".bash_profile", {2, 4}}}}));
}

TEST(ShellEnvProve, RunsALoginShell) {
  ts::IsolatedHome home;
  ts::TempDir dir;
  ts::write_script(dir / "jdk/bin", "java", "echo 'openjdk version \"21.0.2\" 2024-01-16'");
  const Target target{home.home() / ".bash_profile", false};
  ts::ScopedEnv shell("SHELL", "/bin/bash");
  ts::ScopedEnv java_home("JAVA_HOME", std::nullopt);

  auto rows = prove(target, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  // The java row is not checked yet, since it depends on what the machine has on its PATH.
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"JAVA_HOME", "not set"}));

  ASSERT_TRUE(shellenv::apply(target, (dir / "jdk").string()));
  // The quote and the space in the folder name test the quoting of the cd that prove puts before
  // ./gradlew.
  ts::write_script(dir / "it's gradle", "gradlew", "echo 'Launcher JVM:  21.0.2 (Eclipse)'");
  rows = prove(target, dir / "it's gradle");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].second, (dir / "jdk").string());
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"java", "openjdk version \"21.0.2\" 2024-01-16"}));
  // The text after a label ending in a colon is trimmed, so the two spaces are gone.
  EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"Gradle runs on", "21.0.2 (Eclipse)"}));

  // prove reads SHELL on each call, so this takes effect at once. A shell that cannot start gives
  // a single row with the error in place of the usual ones.
  ts::ScopedEnv missing("SHELL", (dir / "no-shell").string());
  rows = prove(target, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "Terminal");
  EXPECT_TRUE(rows[0].second.starts_with("Could not start your shell: ")) << rows[0].second;
}

}  // namespace
}  // namespace workspace::shellenv
