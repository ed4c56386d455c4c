#include "workspace/shellenv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "proc/proc.hpp"
#include "text/file.hpp"
#include "text/text.hpp"

namespace workspace::shellenv {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool is_begin(std::string_view line) { return text::trim(line) == kBeginMarker; }
bool is_end(std::string_view line) { return text::trim(line) == kEndMarker; }

std::optional<std::string> shell_env() {
  const char* v = std::getenv("SHELL");
  if (v == nullptr || *v == '\0' || !text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool has_control(std::string_view s) {
  for (char32_t c : text::decode(s))
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  return false;
}

// A POSIX shell word that reads back as `s`, whatever it holds.
std::string posix_quote(std::string_view s) { return "'" + text::replace_all(s, "'", "'\\''") + "'"; }

// A fish word: inside single quotes fish reads only \\ and \' as escapes.
std::string fish_quote(std::string_view s) {
  return "'" + text::replace_all(text::replace_all(s, "\\", "\\\\"), "'", "\\'") + "'";
}

// Reads back a value the block wrote: a single-quoted shell word (fish's
// escapes when `fish`), or, as older blocks wrote it, a double-quoted text.
std::string unquote(std::string_view value, bool fish) {
  if (!value.starts_with('\'')) return std::string(text::strip(value, '"'));
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < value.size() &&
               (!quoted || (fish && (value[i + 1] == '\'' || value[i + 1] == '\\')))) {
      out += value[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// The file's text; "" when it does not exist; an error when it exists but cannot be read as text.
Result<std::string> read_existing(const fs::path& path) {
  auto text = text::read_utf8(path);
  if (text) return text;
  if (!present(path)) return std::string();
  return fail(fmt::format("Could not read {}: {}", path.string(), text.error()));
}

// Where to write: through a symbolic link to the file it names (dotfile
// managers link start-up files), keeping the file's permissions.
struct WritePlace {
  fs::path path;
  std::optional<mode_t> mode;
};

WritePlace write_place(const fs::path& path) {
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  if (ec) return {path, std::nullopt};
  auto st = fs::status(real, ec);
  if (ec) return {real, std::nullopt};
  return {real, static_cast<mode_t>(st.permissions() & fs::perms::mask)};
}

Result<void> write_keeping_mode(const fs::path& path, std::string_view content) {
  const auto place = write_place(path);
  return files::write_atomic(place.path, content, place.mode);
}

fs::path backup_path(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || name == "." || name == "..") name = "profile";
  return path.parent_path() / (name + ".morrowfane-backup");
}

// The text after the prefix of the first trimmed line that begins with one of
// `prefixes`; for a prefix ending in ":" the text is trimmed.
std::optional<std::string> first_line_value(const std::vector<std::string_view>& lines,
                                            std::initializer_list<std::string_view> prefixes) {
  for (auto line : lines) {
    auto t = text::trim(line);
    for (auto p : prefixes) {
      if (!t.starts_with(p)) continue;
      auto rest = t.substr(p.size());
      return std::string(p.ends_with(':') ? text::trim(rest) : rest);
    }
  }
  return std::nullopt;
}

// The lines of `text` as they are written: split at line feeds, each line without
// its line feed but with a carriage return before it kept, so that the user's
// lines go back byte for byte. A text ending in a line feed has no empty line after it.
std::vector<std::string_view> raw_lines(std::string_view text) {
  auto parts = text::split(text, '\n');
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// Where the program's blocks are in `lines`: a begin marker paired with the first
// end marker below it, unless another begin marker comes first. A begin marker
// whose end line the user deleted so pairs with nothing, and the lines after it
// stay the user's, even when one of the program's blocks follows them.
struct Blocks {
  std::vector<std::pair<std::size_t, std::size_t>> paired;  // begin and end line, by index
  std::optional<std::size_t> unended;  // the first begin marker with no end marker anywhere below it
};

Blocks find_blocks(const std::vector<std::string_view>& lines) {
  Blocks found;
  constexpr auto none = std::string_view::npos;
  std::size_t open = none;  // the begin marker waiting for its end
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_begin(lines[i])) {
      open = i;
      if (!found.unended) found.unended = i;
    } else if (is_end(lines[i])) {
      found.unended.reset();
      if (open != none) found.paired.emplace_back(open, i);
      open = none;
    }
  }
  return found;
}

bool in_block(const Blocks& blocks, std::size_t i) {
  return std::ranges::any_of(blocks.paired, [i](auto b) { return b.first <= i && i <= b.second; });
}

// The value of the first line among `lines[from, to)` that sets JAVA_HOME.
std::optional<std::string> java_home_in(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
                                        bool fish) {
  for (std::size_t j = from; j < to; ++j) {
    auto t = text::trim(lines[j]);
    for (std::string_view p : {"export JAVA_HOME=", "set -gx JAVA_HOME "})
      if (t.starts_with(p)) return unquote(text::trim(t.substr(p.size())), fish);
  }
  return std::nullopt;
}

// The numbers (from 1) of the lines outside the program's blocks, comments aside,
// that set JAVA_HOME. Everything after a begin marker that no end marker follows
// counts as inside.
std::vector<std::size_t> other_java_homes(const std::vector<std::string_view>& lines) {
  const auto blocks = find_blocks(lines);
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < lines.size() && (!blocks.unended || i < *blocks.unended); ++i) {
    if (in_block(blocks, i)) continue;
    const auto t = text::trim(lines[i]);
    if (t.starts_with('#') || t.find("JAVA_HOME") == std::string_view::npos) continue;
    if (t.find("export") != std::string_view::npos || t.find("set -gx") != std::string_view::npos ||
        t.find('=') != std::string_view::npos)
      others.push_back(i + 1);
  }
  return others;
}

Result<void> add_block(const fs::path& path, const std::string& new_block) {
  auto old = read_existing(path);
  if (!old) return fail(old.error());
  if (!old->empty()) {
    const auto backup = backup_path(path);
    if (!present(backup))
      if (auto w = files::write_atomic(backup, *old, write_place(path).mode); !w) return fail(w.error());
  }
  if (auto parent = path.parent_path(); !parent.empty())
    if (auto made = files::create_dirs(parent); !made) return fail(made.error());
  const auto rest = remove_block(*old);
  const auto updated = text::trim(rest).empty() ? new_block : rest + "\n" + new_block;
  return write_keeping_mode(path, updated);
}

Result<void> take_block_out(const fs::path& path) {
  auto old = read_existing(path);
  if (!old) return fail(old.error());
  return write_keeping_mode(path, remove_block(*old));
}

}  // namespace

std::string Target::describe() const {
  auto out = path.string();
  for (const auto& more : also) out += " and " + more.string();
  return out;
}

Target detect_target() {
  const auto shell = shell_env().value_or("/bin/zsh");
  const auto name = fs::path(shell).filename().string();
  const auto home = paths::home().value_or(fs::path());
  if (name == "fish") return {home / ".config/fish/conf.d/morrowfane-java.fish", true};
  if (name == "bash") {
#ifdef __APPLE__
    // Terminal starts login shells.
    return {home / ".bash_profile", false};
#else
    // Terminal windows start bash without login (~/.bashrc); a login shell reads
    // the first of these. A new ~/.bash_profile would make bash stop reading the
    // ~/.profile that Linux login sessions rely on, so ~/.profile is the fallback.
    fs::path login = home / ".profile";
    for (const char* name : {".bash_profile", ".bash_login"})
      if (present(home / name)) {
        login = home / name;
        break;
      }
    return {home / ".bashrc", false, {login}};
#endif
  }
  return {home / ".zshrc", false};
}

Result<std::string> block(bool fish, std::string_view home) {
  if (has_control(home))
    return fail("The Java folder's name holds a control character, so it cannot go into a shell start-up file");
  const auto begin = std::string(kBeginMarker);
  const auto end = std::string(kEndMarker);
  if (fish)
    return fmt::format("{}\nset -gx JAVA_HOME {}\nset -gx PATH \"$JAVA_HOME/bin\" $PATH\n{}\n", begin, fish_quote(home),
                       end);
  return fmt::format("{}\nexport JAVA_HOME={}\nexport PATH=\"$JAVA_HOME/bin:$PATH\"\n{}\n", begin, posix_quote(home),
                     end);
}

std::string remove_block(std::string_view text) {
  const auto lines = raw_lines(text);
  const auto blocks = find_blocks(lines);
  std::vector<std::string_view> kept;
  auto next = blocks.paired.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (next != blocks.paired.end() && i == next->first) {
      while (!kept.empty() && text::trim(kept.back()).empty()) kept.pop_back();
      i = next->second;
      ++next;
      continue;
    }
    kept.push_back(lines[i]);
  }
  std::string out;
  for (auto line : kept) {
    out += line;
    out += '\n';
  }
  return out;
}

Result<std::string> apply(const Target& target, std::string_view home) {
  auto new_block = block(target.fish, home);
  if (!new_block) return fail(new_block.error());
  // Every file is read before one is written, so a file that cannot be read
  // leaves all of them as they were.
  for (const auto& more : target.also)
    if (auto readable = read_existing(more); !readable) return fail(readable.error());
  if (auto added = add_block(target.path, *new_block); !added) return fail(added.error());
  for (const auto& more : target.also)
    if (auto added = add_block(more, *new_block); !added) return fail(added.error());
  return fmt::format("Added to {} — open a new terminal window to use it", target.describe());
}

Result<std::string> remove(const Target& target) {
  if (target.fish) {
    std::error_code ec;
    fs::remove(target.path, ec);
    if (ec && present(target.path))
      return fail(fmt::format("Could not remove {}: {}", target.path.string(), ec.message()));
    return fmt::format("Removed {}", target.describe());
  }
  if (auto removed = take_block_out(target.path); !removed) return fail(removed.error());
  // A login file that is gone stays gone: an empty ~/.bash_profile would hide ~/.profile.
  for (const auto& more : target.also)
    if (present(more))
      if (auto removed = take_block_out(more); !removed) return fail(removed.error());
  return fmt::format("Removed from {} — new terminal windows are back to before", target.describe());
}

Status status(const Target& target) {
  Status st;
  if (auto file = text::read_utf8(target.path)) {
    const auto lines = text::lines(*file);
    const auto blocks = find_blocks(lines);
    if (!blocks.paired.empty())
      st.ours = java_home_in(lines, blocks.paired.front().first + 1, blocks.paired.front().second, target.fish);
    else if (blocks.unended)
      st.ours = java_home_in(lines, *blocks.unended + 1, lines.size(), target.fish);
    st.others = other_java_homes(lines);
  }
  // The further files get the block too, so what they set themselves matters as
  // much, whether or not the main file is there.
  for (const auto& more : target.also)
    if (auto text = text::read_utf8(more))
      if (auto others = other_java_homes(text::lines(*text)); !others.empty())
        st.others_also.emplace_back(more, std::move(others));
  return st;
}

std::vector<std::pair<std::string, std::string>> prove(const Target& target,
                                                       const std::optional<fs::path>& gradle_dir) {
  std::string script = "echo \"JAVA_HOME=$JAVA_HOME\"; java -version 2>&1";
  if (gradle_dir)
    script +=
        fmt::format("; cd '{}' && ./gradlew --version 2>&1", text::replace_all(gradle_dir->string(), "'", "'\\''"));
  const auto shell = shell_env().value_or(target.fish ? "fish" : "/bin/zsh");
  proc::Command cmd{.program = shell, .args = {"-l", "-i", "-c", script}};
  auto ran = proc::run(cmd);
  if (!ran) return {{"Terminal", fmt::format("Could not start your shell: {}", ran.error())}};
  const auto output = text::lossy(ran->out) + text::lossy(ran->err);
  const auto lines = text::lines(output);
  std::vector<std::pair<std::string, std::string>> rows;
  auto java_home = first_line_value(lines, {"JAVA_HOME="}).value_or("");
  rows.emplace_back("JAVA_HOME", java_home.empty() ? "not set" : java_home);
  std::string java = "not found on PATH";
  for (auto line : lines) {
    if (line.find(" version \"") != std::string_view::npos) {
      java = std::string(text::trim(line));
      break;
    }
  }
  rows.emplace_back("java", java);
  if (gradle_dir) {
    auto jvm = first_line_value(lines, {"Launcher JVM:", "Daemon JVM:", "JVM:"});
    rows.emplace_back("Gradle runs on",
                      jvm.value_or("Gradle did not report — see if it can download its distribution"));
  }
  return rows;
}

}  // namespace workspace::shellenv
