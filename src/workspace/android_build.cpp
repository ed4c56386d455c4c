/*
 * Builds a project's Android package: a debug APK, or an AAB signed with the upload key. `run` is
 * the path through it: it finds the SDK and NDK, checks the tools, lets dx generate a Gradle
 * project, patches that project's icons, package name, versions and signing, and has Gradle build
 * it again before the result is copied into the project folder and shown. File work runs on the
 * blocking pool, and a `Layout` gives the steps the same set of paths. The text edits are plain
 * functions from string to string, so they can be used without a build.
 */
#include "workspace/android_build.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

#include "base/child_env.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/file.hpp"
#include "text/text.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/consistency.hpp"
#include "workspace/doctor.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/signing.hpp"

// POSIX leaves this declaration to the program; `reveal` passes it on so that the started tool
// inherits the environment.
extern char** environ;

namespace workspace::android_build {

namespace {

// --- assignments ---------------------------------------------------------------

enum class Kind { Numeric, Quoted };

// The code point that ends right before `at`, looking no further back than `from`.
std::optional<char32_t> char_before(std::string_view text, std::size_t from, std::size_t at) {
  // At the lower bound there is nothing to look at, so a key at the very start of the text counts
  // as having no character before it.
  if (at <= from) return std::nullopt;
  // Steps back over UTF-8 continuation bytes, at most four bytes in all, to decode a whole
  // character. Before a key that follows "é" (C3 A9), it starts at A9, moves to C3 and yields one
  // letter.
  std::size_t start = at - 1;
  while (start > from && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto points = text::decode(text.substr(start, at - start));
  if (points.empty()) return std::nullopt;
  return points.back();
}

bool is_word_char(char32_t c) { return c == U'_' || text::is_alphanumeric(c); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where an assignment of the key found at `at` ends (just past its old value), or
// npos when this occurrence is not an assignment of the wanted kind.
std::size_t assignment_end(std::string_view text, std::size_t from, std::size_t at, std::size_t key_size, Kind kind) {
  constexpr auto no = std::string_view::npos;
  // A letter, digit or underscore right before the key means it is the tail of a longer name:
  // "version_code" inside "min_version_code" is left alone.
  if (auto c = char_before(text, from, at); c && is_word_char(*c)) return no;
  std::size_t i = at + key_size;
  while (i < text.size() && text[i] == ' ') ++i;
  // The key must be followed by optional blanks and "=". This also rejects longer names: in
  // "versionCodeSuffix = 3" the next character is "S".
  if (i == text.size() || text[i] != '=') return no;
  ++i;
  while (i < text.size() && text[i] == ' ') ++i;
  if (kind == Kind::Numeric) {
    // At least one digit is required, so "versionCode = computeCode()" stays as it is, and so does
    // a comparison: in "versionCode == 3" a second "=" stands where the number should start.
    std::size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > digits ? i : no;
  }
  if (i == text.size() || text[i] != '"') return no;
  std::size_t close = text.find('"', i + 1);
  return close == no ? no : close + 1;
}

// Every assignment of `key` of the given kind rewritten as `key = literal`.
std::string rewrite_assignments(std::string_view text, std::string_view key, Kind kind, std::string_view literal) {
  // An empty key would be found at every position without moving `pos` forward, and the loop would
  // not end.
  if (key.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(key, pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, at - pos));
    // `pos` is also the lower bound for the look at the preceding character, so text already
    // copied to `out` is not examined again.
    std::size_t end = assignment_end(text, pos, at, key.size(), kind);
    out.append(key);
    if (end == std::string_view::npos) {
      // Not an assignment: the key itself is already copied, and the search goes on right behind
      // it, leaving what follows to be copied unchanged.
      pos = at + key.size();
      continue;
    }
    // The old blanks and value are dropped together, which also evens out the spacing:
    // "versionCode=1" with the literal 42 becomes "versionCode = 42".
    out.append(" = ").append(literal);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// A double-quoted literal valid in Kotlin and in TOML basic strings (their shared
// escapes); Kotlin's string templates also need "$" escaped.
std::string quoted_literal(std::string_view value, bool escape_dollar) {
  // For the value a$b this gives "a\$b" when dollars are escaped and "a$b" when not. TOML has no
  // such escape, so a backslash before the dollar would make the file invalid there.
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '$':
        out += escape_dollar ? "\\$" : "$";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Text for a double-quoted XML attribute value.
std::string xml_attribute(std::string_view value) {
  // Each source character is handled once, so the ampersand that an escape brings in is not
  // escaped a second time, as it could be with successive replacements.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// --- folder walks ----------------------------------------------------------------

// A folder's identity, so a walk that follows links can tell it was there before.
using DirId = std::pair<dev_t, ino_t>;

// Uses `stat`, which follows links, so a link to a folder has the identity of the folder it points
// to. Files, dangling links and paths that cannot be examined all give none.
std::optional<DirId> dir_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// `seen` only grows during the walk, so a folder reachable by several links is listed once, under
// the path met first, and a link back to a parent ends there. Anything that is not a folder goes
// to `pred`, including a link whose target is gone. A folder that cannot be opened adds nothing
// and does not stop the walk.
void walk_files(const fs::path& folder, const std::function<bool(const fs::path&)>& pred, std::vector<fs::path>& out,
                std::set<DirId>& seen) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    if (auto id = dir_id(path)) {
      if (seen.insert(*id).second) walk_files(path, pred, out, seen);
    } else if (pred(path)) {
      out.push_back(path);
    }
  }
}

std::string os_error(const std::error_code& ec) { return ec.message(); }

// Appends everything `in` holds from its offset to `out`: in the kernel where it can
// (copy_file_range), else by reading. Gives 0, or the errno of the failing call, so a
// full disk reads "No space left on device" (a library copy that stops short reports
// "Input/output error" instead).
int copy_bytes(int in, int out) {
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      // Null offsets make the kernel use and advance the descriptors' own positions. If a later
      // call has to fall back to reading, it carries on exactly where the last one stopped. One
      // call moves at most 1 GiB, so larger files take several rounds.
      n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;  // another file system, or none that can: read and write
        buffer.resize(std::size_t{1} << 20);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      // `write` may take less than it was given, so the rest is offered again: of 1000 bytes with
      // 600 taken, the next call starts at byte 600.
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (wrote < 0 && errno != EINTR) return errno;
        // An interrupted write returns -1; counting it as 0 repeats the same piece instead of
        // stepping back.
        done += std::max<ssize_t>(wrote, 0);
      }
    }
    // Zero means the end of the input in both modes. An interrupted call falls through and the
    // loop tries again.
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

// Copies `from` over `to` whole: a reader never sees half a package. A failure names
// the file and the system's reason.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
  auto opened = files::open_regular(from);
  if (!opened) return fail(fmt::format("Could not read {}: {}", from.string(), opened.error()));
  const int in = *opened;
  // The temporary file sits beside the target, which keeps the later `rename` within one folder
  // and so a single replacing step. The process id keeps two running programs from sharing a
  // temporary name.
  fs::path partial = to;
  partial += fmt::format(".partial-{}", ::getpid());
  // Anything left under this name is cut to nothing first. The mode is fixed, so the copy does not
  // take over the source's permissions, such as an execute bit.
  const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // `errno` is stored before the `close` calls, which could overwrite it.
  int err = out < 0 ? errno : copy_bytes(in, out);
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && err == 0) err = errno;  // a write the disk refused late shows here
  // Only a complete, successfully closed copy takes the target's name. On an earlier error the
  // target keeps its old content and the temporary file is removed.
  if (err == 0 && ::rename(partial.c_str(), to.c_str()) != 0) err = errno;
  if (err == 0) return {};
  ::unlink(partial.c_str());
  return fail(fmt::format("Could not write {}: {}", to.string(), std::strerror(err)));
}

// Merges into `target`: existing folders are accepted, files of the same name are replaced, and
// others stay. The first error ends the copy and leaves what was copied so far.
Result<void> copy_tree(const fs::path& source, const fs::path& target, std::set<DirId>& seen) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(os_error(ec));
  // When the target lies inside the source, the walk would come upon it and copy it into itself
  // without end; recording it first makes the loop pass over it.
  if (auto id = dir_id(target)) seen.insert(*id);
  fs::directory_iterator it(source, ec), end;
  if (ec) return fail(os_error(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    const fs::path& from = it->path();
    fs::path to = target / from.filename();
    if (auto id = dir_id(from)) {
      if (!seen.insert(*id).second) continue;  // a link back into the tree, or the target itself
      if (auto r = copy_tree(from, to, seen); !r) return r;
      // Unlike in `walk_files`, source folders are recorded only while the copy is inside them.
      // Two links to one folder thus both get a full copy, while a link to a folder still being
      // copied is skipped.
      seen.erase(*id);
    } else {
      if (auto r = copy_whole(from, to); !r) return r;
    }
  }
  return {};
}

// Tells an unset variable (none) from one set to nothing (an empty string); `env_nonempty` treats
// both as none.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env_value(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Without a known home folder the path stays relative, and so is resolved against the current
// folder of the process.
fs::path home_or_relative(const fs::path& rel) {
  if (auto h = paths::home()) return *h / rel;
  return rel;
}

// Runs a tool to its end, output discarded; true when it started and exited with 0.
bool run_ok(const fs::path& program, std::vector<std::string> args,
            std::vector<std::pair<std::string, std::string>> env = {}) {
  proc::Command cmd;
  cmd.program = program.string();
  cmd.args = std::move(args);
  cmd.env = std::move(env);
  auto out = proc::run(cmd);
  return out && out->exit_code == 0;
}

}  // namespace

// --- text edits ------------------------------------------------------------------

std::string replace_assignments(std::string_view text, std::string_view key, std::string_view value, bool quoted) {
  // A numeric value goes in as given, without quoting or checking, so the caller must pass digits.
  if (!quoted) return rewrite_assignments(text, key, Kind::Numeric, value);
  return rewrite_assignments(text, key, Kind::Quoted, quoted_literal(value, false));
}

std::string patch_gradle(std::string_view text, std::string_view dx_package, std::string_view package,
                         std::uint32_t version_code, std::string_view version_name) {
  // The package goes first and everywhere in the text, not just in one setting. For the slug
  // "demo", "com.example.Demo" becomes the job's package wherever it stands. The version edits
  // then work on that result.
  std::string out = text::replace_all(text, dx_package, package);
  out = rewrite_assignments(out, "versionCode", Kind::Numeric, std::to_string(version_code));
  return rewrite_assignments(out, "versionName", Kind::Quoted, kotlin_string(version_name));
}

std::string set_dioxus_versions(std::string_view text, std::uint32_t version_code, std::string_view version_name) {
  std::string out = replace_assignments(text, "version_code", std::to_string(version_code), false);
  return replace_assignments(out, "version_name", version_name, true);
}

std::string kotlin_string(std::string_view text) { return quoted_literal(text, true); }

std::string inject_signing(std::string_view text, const fs::path& keystore, std::string_view alias) {
  // A file that already has signing settings is returned unchanged, so a second pass over the same
  // text does not add a second block.
  if (text.find("signingConfigs") != std::string_view::npos) return std::string(text);
  // Forward slashes keep the path free of escapes in the Kotlin string.
  std::string store = text::replace_all(text::lossy(keystore.string()), "\\", "/");
  std::vector<std::string> out;
  for (std::string_view line : text::lines(text)) {
    std::string_view rest = text::trim_start(line);
    // The inserted lines repeat the indent of the line they belong to, whether it is made of tabs
    // or blanks.
    std::string indent(line.substr(0, line.size() - rest.size()));
    if (rest.starts_with("buildTypes {")) {
      const std::string in4 = indent + "    ", in8 = indent + "        ";
      // Goes in before "buildTypes {" because a Gradle script runs from top to bottom: the release
      // type looks its signing config up by name, and that fails unless it has been created by
      // then.
      out.push_back(indent + "signingConfigs {");
      out.push_back(in4 + "create(\"release\") {");
      out.push_back(in8 + "storeFile = file(" + kotlin_string(store) + ")");
      // The passwords are read from the environment while Gradle runs, so neither is written into
      // the build file. When the key has no variable of its own, the keystore's password is used
      // for it too.
      out.push_back(in8 + "storePassword = System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")");
      out.push_back(in8 + "keyAlias = " + kotlin_string(alias));
      out.push_back(in8 +
                    "keyPassword = System.getenv(\"ANDROID_KEY_PASSWORD\") ?: "
                    "System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")");
      out.push_back(in4 + "}");
      out.push_back(indent + "}");
      out.emplace_back(line);
    } else if (rest.starts_with("getByName(\"release\") {")) {
      out.emplace_back(line);
      out.push_back(indent + "    signingConfig = signingConfigs.getByName(\"release\")");
    } else {
      out.emplace_back(line);
    }
  }
  std::string joined = text::join_lines(out);
  // `lines` and `join_lines` leave the final line break out, so it is put back when the input had
  // one.
  if (text.ends_with('\n')) joined += '\n';
  return joined;
}

Result<void> fix_sources(const fs::path& sources, std::string_view dx_package, std::string_view package,
                         std::string_view app_name) {
  std::vector<fs::path> found;
  files_named(
      sources, [](const fs::path& p) { return p.extension() == ".kt" || p.filename() == "AndroidManifest.xml"; },
      found);
  // The label becomes the app's name itself instead of a reference to a string resource, so it has
  // to be escaped for XML. With an empty name the generated label is kept.
  const std::string label = "android:label=\"" + xml_attribute(app_name) + "\"";
  for (const auto& file : found) {
    auto old = text::read_utf8(file);
    if (!old) return fail(fmt::format("{}: {}", file.string(), old.error()));
    std::string text = text::replace_all(*old, dx_package, package);
    if (file.filename() == "AndroidManifest.xml" && !app_name.empty())
      text = text::replace_all(text, "android:label=\"@string/app_name\"", label);
    // Files without a match are not rewritten, which keeps their modification times.
    if (text == *old) continue;
    if (auto w = files::write_atomic(file, text); !w) return fail(w.error());
  }
  return {};
}

Result<std::optional<std::string>> use_project_icons(const fs::path& project, const fs::path& res) {
  const fs::path icons = project / "manual_assets/android_icons";
  std::error_code ec;
  // Both folders are needed. Returning before anything is deleted keeps the generated icons when
  // the project brings none of its own.
  if (!fs::is_directory(res, ec) || !fs::is_directory(icons, ec)) return std::optional<std::string>{};

  // The generated files go first: Android resources are named without their extension, so
  // ic_launcher.webp beside a copied ic_launcher.png would be a duplicate and stop the Gradle
  // build.
  std::vector<fs::path> generated;
  files_named(
      res,
      [](const fs::path& p) { return p.filename() == "ic_launcher.webp" || p.filename() == "ic_launcher_round.webp"; },
      generated);
  // The adaptive icons would win over the PNGs on Android 8 and later.
  generated.push_back(res / "mipmap-anydpi-v26/ic_launcher.xml");
  generated.push_back(res / "mipmap-anydpi-v26/ic_launcher_round.xml");
  // Removing a file that does not exist is no error, so the two adaptive icons may be absent.
  for (const auto& f : generated) fs::remove(f, ec);

  fs::directory_iterator it(icons, ec), end;
  if (ec) return fail(os_error(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    std::string name = it->path().filename().string();
    // Only folders named "mipmap-…" are taken over; loose files and other folders among the icons
    // stay where they are.
    if (!name.starts_with("mipmap-") || !fs::is_directory(it->path(), ec)) continue;
    if (auto r = copy_dir(it->path(), res / name); !r) return fail(r.error());
  }
  return std::optional<std::string>("Icons replaced with manual_assets/android_icons");
}

void files_named(const fs::path& folder, const std::function<bool(const fs::path&)>& pred, std::vector<fs::path>& out) {
  std::set<DirId> seen;
  // The starting folder is recorded too, so a link below it that leads back up does not list it
  // again.
  if (auto id = dir_id(folder)) seen.insert(*id);
  walk_files(folder, pred, out, seen);
}

Result<void> copy_dir(const fs::path& source, const fs::path& target) {
  std::set<DirId> seen;
  if (auto id = dir_id(source)) seen.insert(*id);
  return copy_tree(source, target, seen);
}

// --- SDK tools -------------------------------------------------------------------

fs::path sdk_home() {
  if (auto v = env_nonempty("ANDROID_HOME")) return *v;
  if (auto v = env_nonempty("ANDROID_SDK_ROOT")) return *v;
  return home_or_relative(kDefaultSdk);
}

// Splits at ".", "-" and "_" and turns each part into a number, so versions compare by value:
// "27.0.12077973" gives {27, 0, 12077973}, which ranks above "9.1.0" with {9, 1, 0}, although
// plain text order would put "9" higher. A part that is not a number counts as 0. The loop runs
// one step past the end to store the last part.
std::vector<std::uint64_t> version_key(std::string_view name) {
  std::vector<std::uint64_t> key;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.' && name[i] != '-' && name[i] != '_') continue;
    key.push_back(text::parse_u64(name.substr(start, i - start)).value_or(0));
    start = i + 1;
  }
  return key;
}

std::optional<fs::path> newest_version_dir(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::vector<std::uint64_t> best_key;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = text::lossy(it->path().filename().string());
    // A name must start with a digit, so folders that are not versions cannot be picked. Links to
    // folders are accepted, as `is_directory` follows them.
    if (name.empty() || !is_digit(name[0]) || !fs::is_directory(it->path(), ec)) continue;
    auto key = version_key(name);
    // Equal keys let the later entry win, in whatever order the file system lists them.
    if (!best || key >= best_key) {
      best = it->path();
      best_key = std::move(key);
    }
  }
  return best;
}

std::string dx_command() {
  fs::path base =
      env_value("CARGO_HOME").transform([](std::string v) { return fs::path(v); }).value_or(home_or_relative(".cargo"));
  fs::path dx = base / "bin" / "dx";
  std::error_code ec;
  // A dx in Cargo's bin folder is preferred; otherwise the bare name is returned and left to the
  // search path.
  if (fs::is_regular_file(dx, ec)) return dx.string();
  return "dx";
}

std::string dx_default_package(std::string_view name) {
  std::string out = "com.example.";
  if (name.empty()) return out;
  // Finds the end of the first character rather than the first byte, so a name starting with "é"
  // is not split. The slug "demo" gives "com.example.Demo", the package that the later edits
  // search for.
  std::size_t first = 1;
  while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80) ++first;
  out += text::to_upper(name.substr(0, first));
  out += name.substr(first);
  return out;
}

proc::Command command(std::string program, const fs::path& cwd, const Job& job, const fs::path& sdk,
                      const fs::path& ndk) {
  proc::Command cmd;
  cmd.program = std::move(program);
  cmd.cwd = cwd;
  // One entry per name, the last value winning, in first-seen order.
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [n, v] : cmd.env)
      if (n == name) {
        v = value;
        return;
      }
    cmd.env.emplace_back(name, value);
  };
  set("CI", "1");
  // The order decides who wins: the job may replace CI, while the SDK and NDK folders set
  // afterwards replace any the job carries. All tools of one build thus get the same folders.
  for (const auto& [name, value] : job.env) set(name, value);
  set("ANDROID_HOME", sdk.string());
  set("ANDROID_SDK_ROOT", sdk.string());
  set("ANDROID_NDK_HOME", ndk.string());
  return cmd;
}

void reveal(const fs::path& path) {
#ifdef __APPLE__
  std::vector<std::string> argv{"open", "-R", path.string()};
#else
  // File managers have no common "select this file", so open its folder.
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::vector<std::string> argv{"xdg-open", folder.string()};
#endif
  // The array holds pointers into the strings of `argv`, so `argv` must not change until the spawn
  // call has returned. The null at the end marks its length.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams go to the null device, so the tool can neither take input from this
  // program nor mix its messages into the output.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  child_env::wait();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Showing the file is an extra: when the tool cannot be started, nothing is reported and the
  // finished build still counts.
  if (rc != 0) return;
  // Reap it whenever it ends, so no zombie is left; nobody waits for the answer.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

// Returns false as soon as a tool, the debug keystore or a step fails, without logging a reason;
// `place_debug_apk` then copies the APK as Gradle left it. Alignment comes before signing because
// apksigner's signature covers the file's bytes, and moving them afterwards would break it.
bool sign_debug_apk(const fs::path& apk, const fs::path& sdk, const fs::path& dest, const jobs::Log& log) {
  auto tools = newest_version_dir(sdk / "build-tools");
  if (!tools) return false;
  const fs::path keystore = home_or_relative(".android/debug.keystore");
  std::error_code ec;
  if (!fs::is_regular_file(keystore, ec)) return false;

  const fs::path aligned = apk.parent_path() / "app-aligned.apk";
  // zipalign refuses to write over an existing file unless told to, so a leftover from an
  // interrupted run would make it fail.
  fs::remove(aligned, ec);
  if (!run_ok(*tools / "zipalign", {"-p", "4", apk.string(), aligned.string()})) return false;

  // "env:NAME" tells apksigner which variable holds the password, so the value itself does not
  // appear among the arguments. The variable is set for this one run.
  const std::string pass = "env:" + std::string(debug_keystore_password_env);
  bool signed_ok = run_ok(*tools / "apksigner",
                          {"sign", "--ks", keystore.string(), "--ks-pass", pass, "--key-pass", pass, "--out",
                           dest.string(), aligned.string()},
                          {{std::string(debug_keystore_password_env), std::string(debug_keystore_password)}});
  fs::remove(aligned, ec);
  if (signed_ok) log.push("✍️  Aligned and signed with the debug key");
  return signed_ok;
}

// --- The build -------------------------------------------------------------------

namespace {

// Where one build reads and writes, for the project folder and the job's slug.
struct Layout {
  fs::path android;  // what dx generates, deleted before every build
  fs::path gradle;   // the Gradle root, holding the wrapper
  fs::path module;   // the app module's build file
  fs::path sources;
  fs::path res;
  fs::path bundle;  // what bundleRelease leaves
  fs::path apks;    // where assembleDebug leaves its APKs, at any depth
  fs::path result;  // the copy in the project folder

  // Members are initialized in the order they are declared, not in the order listed here, so
  // `android` and `gradle` must stay declared ahead of the paths built on them. With the slug
  // "demo" the result is "demo-debug.apk" or "demo_release.aab". The "release" folder is right for
  // debug jobs too, because `run` passes --release to dx for both kinds.
  Layout(const fs::path& project, const Job& job)
      : android(artifacts::dx_output(project) / job.slug / "release/android"),
        gradle(android / "app"),
        module(gradle / "app/build.gradle.kts"),
        sources(gradle / "app/src"),
        res(gradle / "app/src/main/res"),
        bundle(gradle / "app/build/outputs/bundle/release/app-release.aab"),
        apks(gradle / "app/build/outputs/apk"),
        result(project / (job.debug ? job.slug + "-debug.apk" : job.slug + "_release.aab")) {}
};

// The value of the last pair named `name` in the job's environment block.
std::optional<std::string> last_pair(const Job& job, std::string_view name) {
  // Keeps overwriting as it goes, matching `command`, where the last value also wins: the checks
  // see the value that the tools will get.
  std::optional<std::string> found;
  for (const auto& [n, v] : job.env)
    if (n == name) found = v;
  return found;
}

// Standard output of a plain captured run (own folder and environment), read
// leniently; nothing when the program cannot start.
std::optional<std::string> captured_output(const fs::path& program, std::vector<std::string> args) {
  proc::Command cmd;
  cmd.program = program.string();
  cmd.args = std::move(args);
  auto out = proc::run(cmd);
  if (!out) return std::nullopt;
  return text::lossy(out->out);
}

// dx must be the Dioxus tool, in the version the project locks when it locks one.
Result<void> check_dx(const fs::path& project) {
  const auto found = doctor::dx_from(captured_output(dx_command(), {"--version"}));
  std::optional<std::string> locked;
  // Without a readable Cargo.lock, or with no dioxus in it, nothing is locked and the dx version
  // is not compared.
  if (auto lock = files::read(artifacts::cargo_root(project) / "Cargo.lock")) locked = doctor::locked_dioxus(*lock);
  if (std::holds_alternative<doctor::DxFound::Missing>(found.kind))
    return fail("dx not found — install it with: cargo install dioxus-cli --locked");
  if (const auto* other = std::get_if<doctor::DxFound::Other>(&found.kind))
    return fail(fmt::format(
        "the dx found is {}'s, not the Dioxus CLI — install it with: cargo install dioxus-cli --locked", other->word));
  // Missing and Other have returned above; `std::get` would throw for either of them.
  const auto& dx = std::get<doctor::DxFound::Dioxus>(found.kind).version;
  if (locked && *locked != dx)
    return fail(fmt::format("dx is {} but this project uses dioxus {} — the Doctor above can switch the project to {}.",
                            dx, *locked, dx));
  return {};
}

// A release needs the upload keystore and its password in the environment block.
Result<void> check_signing(const Job& job) {
  // A missing password and an empty one are refused alike, before any time is spent on building.
  const bool has_password = !last_pair(job, "ANDROID_KEYSTORE_PASSWORD").value_or("").empty();
  if (!job.keystore || !has_password)
    return fail(
        "Android signing is not set up — Accounts → Android upload key (the password stays in your system's "
        "password store).");
  std::error_code ec;
  if (!fs::is_regular_file(*job.keystore, ec))
    return fail(fmt::format("Keystore not found: {}", job.keystore->string()));
  return {};
}

Result<void> preflight(const fs::path& project, const Job& job) {
  if (auto ok = check_dx(project); !ok) return ok;
  // Debug builds skip the signing check, so code that runs for them must not count on
  // `job.keystore`.
  if (!job.debug) return check_signing(job);
  return {};
}

// The module file's text with the app's package (and, for a release, its versions
// and upload-key signing); a release also mirrors the versions into Dioxus.toml.
Result<std::string> edited_module(const fs::path& project, const Layout& at, const Job& job) {
  auto text = files::read(at.module);
  if (!text) return fail(fmt::format("{}: {}", at.module.string(), text.error()));
  // Must be derived from the same slug that dx used, or the replacement finds nothing and the
  // generated package name stays.
  const std::string dx_package = dx_default_package(job.slug);
  if (job.debug) return text::replace_all(*text, dx_package, job.package);
  std::string out = patch_gradle(*text, dx_package, job.package, job.version_code, job.version);
  const fs::path toml = project / "Dioxus.toml";
  // Updating Dioxus.toml is optional: a file that is missing, unreadable or not valid UTF-8 is
  // passed over. A failed write, however, stops the build.
  if (auto old = files::read(toml); old && text::valid_utf8(*old)) {
    std::string updated = set_dioxus_versions(*old, job.version_code, job.version);
    if (updated != *old)
      if (auto written = files::write_atomic(toml, updated); !written) return fail(written.error());
  }
  // The keystore can be dereferenced because this line is reached for releases alone, and
  // `preflight` has refused those without one.
  return inject_signing(out, *job.keystore, job.key_alias);
}

// The build file was patched in memory by `edited_module`; the Kotlin sources and manifests are
// changed here, so that both sides name the same package when Gradle runs.
Result<void> write_module(const Layout& at, const Job& job, const std::string& text) {
  if (auto written = files::write_atomic(at.module, text); !written) return written;
  return fix_sources(at.sources, dx_default_package(job.slug), job.package, job.name);
}

// Copies the bundle into the project and checks its signature with jarsigner.
Result<bool> copy_and_verify(const fs::path& bundle, const fs::path& result) {
  if (auto copied = copy_whole(bundle, result); !copied) return fail(copied.error());
  auto out = captured_output(signing::jdk_tool("jarsigner"), {"-verify", result.string()});
  // The verdict comes from jarsigner's words, not its exit code; if it cannot be started, the
  // answer is false. The copy stays in the project folder in either case.
  return out && out->find("jar verified") != std::string::npos;
}

// The newest APK under `folder` by modification time; among equal times the one
// found last. A file whose time cannot be read counts as the oldest.
std::optional<fs::path> newest_apk(const fs::path& folder) {
  std::vector<fs::path> apks;
  files_named(
      folder, [](const fs::path& p) { return p.extension() == ".apk"; }, apks);
  std::optional<fs::path> newest;
  std::optional<fs::file_time_type> newest_time;
  for (const auto& apk : apks) {
    std::error_code ec;
    auto time = fs::last_write_time(apk, ec);
    // An empty optional compares lower than any time, so an unreadable time loses to a known one
    // but can still win when no other APK has one.
    std::optional<fs::file_time_type> t = ec ? std::nullopt : std::optional(time);
    if (!newest || t >= newest_time) {
      newest = apk;
      newest_time = t;
    }
  }
  return newest;
}

// What the debug result step leaves: the signing line (when it signed), or the error.
struct DebugResult {
  std::vector<std::string> lines;
  Result<void> result;
};

DebugResult place_debug_apk(const fs::path& apk, const fs::path& sdk, const fs::path& result) {
  jobs::Log::Shared lines;  // pushed to from this pool thread; replayed on the job's
  if (sign_debug_apk(apk, sdk, result, lines)) return {lines.lines(), {}};
  return {lines.lines(), copy_whole(apk, result)};
}

rt::Task<Result<fs::path>> release_result(Layout at) {
  // The closure carries its own copy of the paths, so the pool thread reads nothing from this
  // coroutine's frame.
  auto verify = [at] {
    std::error_code ec;
    if (!fs::is_regular_file(at.bundle, ec))
      return Result<bool>(fail("Gradle finished but app-release.aab is missing"));
    return copy_and_verify(at.bundle, at.result);
  };
  const auto verified = co_await rt::blocking(verify);
  if (!verified) co_return fail(verified.error());
  // Two failures are kept apart: an error means that no copy was made, while false means that the
  // file exists but could not be verified.
  if (!*verified) co_return fail(fmt::format("{} was built but its signature doesn't verify", at.result.string()));
  co_return at.result;
}

rt::Task<Result<fs::path>> debug_result(Layout at, fs::path sdk, jobs::Log log) {
  auto find = [at] { return newest_apk(at.apks); };
  const auto apk = co_await rt::blocking(find);
  if (!apk) co_return fail("Gradle finished but no APK was produced");
  // `apk` has been checked above, so its value can be copied into the closure for the pool thread.
  auto place = [apk = *apk, sdk, at] { return place_debug_apk(apk, sdk, at.result); };
  auto placed = co_await rt::blocking(place);
  // Replayed before the result is checked, so the signing line reaches the job's log ahead of the
  // final message.
  for (auto& line : placed.lines) log.push(std::move(line));
  if (!placed.result) co_return fail(placed.result.error());
  co_return at.result;
}

}  // namespace

// The steps depend on each other: preflight comes before cleaning, so a build that cannot start
// leaves the previous output alone; dx must have generated the project before it is patched; and
// the patches must be written before Gradle runs. An error ends the build at that step and is
// returned, not logged here.
rt::Task<Result<fs::path>> run(fs::path project, Job job, jobs::Log log) {
  const fs::path sdk = sdk_home();
  auto find_ndk = [sdk] { return newest_version_dir(sdk / "ndk"); };
  // Looked up first because both tool runs need the NDK folder in their environment.
  const auto ndk = co_await rt::blocking(find_ndk);
  if (!ndk)
    co_return fail(fmt::format(
        "Android NDK not found in {} — install it in Android Studio: SDK Manager → SDK Tools → NDK (Side by side).",
        (sdk / "ndk").string()));
  log.push(fmt::format("🚀 Android {} build", job.debug ? "debug (APK)" : "release (AAB)"));
  log.push(fmt::format("   SDK {} · NDK {}", sdk.string(), ndk->filename().string()));

  auto check = [project, job] { return preflight(project, job); };
  if (auto ready = co_await rt::blocking(check); !ready) co_return fail(ready.error());

  const Layout at(project, job);
  log.push("🧹 Cleaning the previous Android build…");
  // A module file left from an earlier build would otherwise pass the check after dx even if dx
  // had generated nothing, and it would already carry the earlier edits.
  auto clean = [android = at.android] {
    std::error_code ignored;  // a missing folder is the usual case
    fs::remove_all(android, ignored);
  };
  co_await rt::blocking(clean);

  proc::Command dx = command(dx_command(), project, job, sdk, *ndk);
  const char* dx_verb = job.debug ? "build" : "bundle";
  dx.args = {dx_verb, "--platform", "android", "--release"};
  log.push(fmt::format("📦 dx {} --platform android --release", dx_verb));
  std::string dx_label = fmt::format("dx {}", dx_verb);
  auto dx_ended = co_await jobs::build::stream_command(std::move(dx), std::move(dx_label), log);
  // For a debug job an error from dx is final. A release goes on, and whether dx got far enough is
  // decided by the module file alone.
  if (!dx_ended && job.debug) co_return fail(dx_ended.error());
  // dx bundle's own last Gradle step can fail (on duplicate launcher icons, say);
  // that step is repeated below on the patched project.
  if (!dx_ended)
    log.push(fmt::format("   ({} — continuing, the Gradle project is fixed and rebuilt below)", dx_ended.error()));

  auto generated = [at] {
    std::error_code ec;
    return fs::is_regular_file(at.module, ec);
  };
  const bool has_module = co_await rt::blocking(generated);
  if (!has_module) co_return fail("dx stopped before generating the Android project — see its error above.");

  auto icons = [project, at] { return use_project_icons(project, at.res); };
  const auto replaced = co_await rt::blocking(icons);
  if (!replaced) co_return fail(replaced.error());
  // There are two layers: the result was checked above, and the optional inside is empty when the
  // project has no icons of its own, in which case nothing is logged.
  if (*replaced) log.push(fmt::format("🎨 {}", **replaced));

  auto edit = [project, at, job] { return edited_module(project, at, job); };
  const auto text = co_await rt::blocking(edit);
  if (!text) co_return fail(text.error());
  log.push(job.debug ? fmt::format("🔧 {}", job.package)
                     : fmt::format("🔧 {} · version {} ({})", job.package, job.version, job.version_code));
  // Takes a copy of the text out of the checked result, so the closure does not refer to this
  // frame.
  auto write = [at, job, text = *text] { return write_module(at, job, text); };
  if (auto written = co_await rt::blocking(write); !written) co_return fail(written.error());

  // Runs the generated project's own wrapper from the Gradle root, with the job's environment,
  // where the signing block looks up its passwords.
  proc::Command gradle = command((at.gradle / "gradlew").string(), at.gradle, job, sdk, *ndk);
  // A debug build cleans first, because `newest_apk` searches the whole output folder and could
  // otherwise meet an APK that dx's own run left there. The release bundle has one fixed path and
  // is not searched for.
  gradle.args =
      job.debug ? std::vector<std::string>{"clean", "assembleDebug"} : std::vector<std::string>{"bundleRelease"};
  log.push(fmt::format("🏗️  Gradle {}", job.debug ? "assembleDebug" : "bundleRelease"));
  std::string gradle_label = "Gradle";
  if (auto built = co_await jobs::build::stream_command(std::move(gradle), std::move(gradle_label), log); !built)
    co_return fail(built.error());

  Result<fs::path> placed;
  if (job.debug) {
    placed = co_await debug_result(at, sdk, log);
    if (placed) log.push(fmt::format("✅ APK: {}", placed->string()));
  } else {
    placed = co_await release_result(at);
    if (placed) log.push(fmt::format("✅ Signed AAB: {}", placed->string()));
  }
  // Shown only on success; after an error there may be no file to show, and the error is returned
  // as it is.
  if (placed) reveal(*placed);
  co_return placed;
}

}  // namespace workspace::android_build
