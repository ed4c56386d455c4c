/*
 * Finds settings in Dioxus.toml and package names in a project's sources and `.env` that do not
 * fit, and rewrites them. For the TOML, toml_lines classifies each line once; dioxus_toml_issues
 * reports from that and fix_dioxus_toml rebuilds the text from it, copying other lines as they
 * were. For packages, package_mismatches collects references with file and line, and
 * fix_package_mismatches takes that list back and edits the files. Nothing is kept between calls,
 * but much of the work passes string views, so the scanned text must outlive them.
 */
#include "workspace/consistency.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "text/file.hpp"
#include "text/text.hpp"

namespace workspace::doctor {

// The whole trimmed line has to match, so a package such as dioxus-core is passed over. The first
// match decides, and its version must be on the very next line: `version = "0.7.1"` gives 0.7.1,
// anything else gives nothing.
std::optional<std::string> locked_dioxus(std::string_view cargo_lock) {
  auto lines = text::lines(cargo_lock);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (text::trim(lines[i]) != R"(name = "dioxus")") continue;
    if (i + 1 == lines.size()) return std::nullopt;
    auto next = text::trim(lines[i + 1]);
    constexpr std::string_view kVersion = "version = ";
    if (!next.starts_with(kVersion)) return std::nullopt;
    return std::string(text::strip(next.substr(kVersion.size()), '"'));
  }
  return std::nullopt;
}

}  // namespace workspace::doctor

namespace workspace::consistency {

namespace {

// Only the comparisons use this constant. The issue text and the lines fix_dioxus_toml writes
// spell out 36, so a new level has to be changed there too.
constexpr std::uint32_t kPlayTargetSdk = 36;

// One line of Dioxus.toml as the android-table rules see it.
struct TomlLine {
  // The line with its indentation, which fix_dioxus_toml copies out and list_end scans. Like the
  // other views here it points into the caller's text.
  std::string_view raw{};
  std::string_view trimmed{};
  bool header = false;
  bool in_android = false;  // a line inside [android] (the header itself is not)
  bool key_line = false;    // inside [android], not a comment, holds "="
  // Key and value are set only when key_line is true; the value still has its quotes and any
  // comment after it.
  std::string_view key{};
  std::string_view value{};
};

std::vector<TomlLine> toml_lines(std::string_view toml) {
  std::vector<TomlLine> out;
  bool in_android = false;
  for (auto raw : text::lines(toml)) {
    TomlLine l;
    l.raw = raw;
    l.trimmed = text::trim(raw);
    if (l.trimmed.starts_with('[')) {
      l.header = true;
      // Any other header, including a subtable such as `[android.x]`, ends the table.
      in_android = l.trimmed == "[android]";
    } else if (in_android) {
      l.in_android = true;
      // Splitting at the first "=" leaves later ones in the value: `a = "b=c"` gives the key a and
      // the value `"b=c"`.
      auto eq = l.trimmed.find('=');
      if (!l.trimmed.empty() && !l.trimmed.starts_with('#') && eq != std::string_view::npos) {
        l.key_line = true;
        l.key = text::trim(l.trimmed.substr(0, eq));
        l.value = text::trim(l.trimmed.substr(eq + 1));
      }
    }
    out.push_back(l);
  }
  return out;
}

// Where a TOML string that opened is closed; the quote sequence that ends it.
enum class Quote { None, Basic, Literal, MultiBasic, MultiLiteral };

// The index of the line on which the list that opens the value of `lines[at]`
// closes. The "]" must close the list itself: brackets inside strings, comments
// and nested lists do not count, so a comment such as "# see [docs]" inside or
// after the list leaves valid TOML behind. A list that never closes (not TOML)
// ends before the next table header, as far as anything can tell.
std::size_t list_end(const std::vector<TomlLine>& lines, std::size_t at) {
  // Counts open brackets outside strings and comments. For `[["a"], "b"]` it goes 1, 2, 1, 0, and
  // the line where it returns to 0 is the answer.
  int depth = 0;
  auto quote = Quote::None;
  for (std::size_t i = at; i < lines.size(); ++i) {
    // The first line is scanned from its value, so the key takes no part; the following lines have
    // no key and are read whole.
    const std::string_view text = i == at ? lines[i].value : lines[i].raw;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      const auto rest = text.substr(k);
      switch (quote) {
        case Quote::Basic:
        case Quote::MultiBasic:
          if (c == '\\') {
            // Skips the escaped character, so `\"` does not end the string. Literal strings have
            // no escapes and need no such step.
            ++k;
          } else if (quote == Quote::Basic ? c == '"' : rest.starts_with(R"(""")")) {
            // Together with the loop's own step, adding 2 passes all three quote characters.
            k += quote == Quote::Basic ? 0 : 2;
            quote = Quote::None;
          }
          // This continues the character loop, not the switch, so text inside a string never
          // reaches the bracket counting below.
          continue;
        case Quote::Literal:
        case Quote::MultiLiteral:
          if (quote == Quote::Literal ? c == '\'' : rest.starts_with("'''")) {
            k += quote == Quote::Literal ? 0 : 2;
            quote = Quote::None;
          }
          continue;
        case Quote::None:
          break;
      }
      if (c == '#') break;  // a comment to the end of the line
      // Triple quotes are tested before single ones; otherwise `"""` would read as an empty string
      // followed by a newly opened one.
      if (rest.starts_with(R"(""")") || rest.starts_with("'''")) {
        quote = c == '"' ? Quote::MultiBasic : Quote::MultiLiteral;
        k += 2;
      } else if (c == '"' || c == '\'') {
        quote = c == '"' ? Quote::Basic : Quote::Literal;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        return i;
      }
    }
    if (quote == Quote::Basic || quote == Quote::Literal) quote = Quote::None;  // they end with their line
  }
  // Reached when the brackets never balance. Starting from `at` means the opening line itself is
  // included even if a header follows directly.
  std::size_t end = at;
  while (end + 1 < lines.size() && !lines[end + 1].header) ++end;
  return end;
}

// 35 is old and 36 is not. A value that does not parse as a number is not old either, so
// fix_dioxus_toml leaves its line alone.
bool old_level(std::string_view value) {
  auto n = text::parse_u32(value);
  return n && *n < kPlayTargetSdk;
}

std::string_view indent_of(std::string_view raw) { return raw.substr(0, raw.size() - text::trim_start(raw).size()); }

// The dot counts as a name character, so a whole package name is one run, while "&", "/" or a
// quote ends it.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// True for an empty text as well; constant_package rules that out by asking for a dot first.
bool is_name(std::string_view s) {
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

std::string_view name_run(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_name_char(s[n])) ++n;
  return s.substr(0, n);
}

// fix_package_mismatches repeats these markers in its own list. One added only here would be
// reported by package_refs_in but not replaced there.
constexpr std::string_view kLinkMarkers[] = {"details?id=", "/data/data/", "/data/user/0/"};
constexpr std::string_view kEnvKey = "ANDROID_PACKAGE_NAME=";

// The package a PACKAGE_NAME constant holds, when the line is one.
std::optional<std::string_view> constant_package(std::string_view line) {
  // `pub const PACKAGE_NAME: &str = "com.example.app";` gives com.example.app. The first quoted
  // text on the line is taken, and it must hold a dot and only name characters. The result is a
  // view into `line`.
  auto t = text::trim(line);
  if (t.find("PACKAGE_NAME") == std::string_view::npos) return std::nullopt;
  if (!t.starts_with("pub const") && !t.starts_with("const") && !t.starts_with("static")) return std::nullopt;
  auto open = t.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  auto rest = t.substr(open + 1);
  auto name = rest.substr(0, rest.find('"'));
  if (name.find('.') == std::string_view::npos || !is_name(name)) return std::nullopt;
  return name;
}

// The package an `.env` line assigns, when it is an ANDROID_PACKAGE_NAME line.
std::optional<std::string> env_package(std::string_view line) {
  auto t = text::trim(line);
  // The key must open the trimmed line, so a line commented out with "#" does not count.
  if (!t.starts_with(kEnvKey)) return std::nullopt;
  auto value = text::strip(text::trim(t.substr(kEnvKey.size())), '"');
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// Every `marker + found` in `text` becomes `marker + package`, unless more name
// characters follow `found` (then it is the start of another, longer name).
std::string replace_package(std::string_view text, std::string_view marker, std::string_view found,
                            std::string_view package) {
  std::string needle = std::string(marker) + std::string(found);
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    auto end = at + needle.size();
    // With found = com.a, the text `/data/data/com.a.b` is skipped here. `from` stays where it
    // was, so the skipped text is copied unchanged by the next append.
    if (end < text.size() && is_name_char(text[end])) continue;
    out.append(text.substr(from, at - from)).append(marker).append(package);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

void walk_rust(const fs::path& folder, std::vector<fs::path>& out, std::set<fs::path>& seen) {
  std::error_code ec;
  auto real = fs::canonical(folder, ec);
  // Recording the resolved path stops links that lead back to a parent from recursing forever, and
  // lists a folder reachable by two paths once. A folder that cannot be resolved is skipped
  // silently.
  if (ec || !seen.insert(real).second) return;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // A separate error code keeps one entry of unknown kind from ending the loop, which stops as
    // soon as `ec` is set.
    std::error_code kind_ec;
    if (fs::is_directory(path, kind_ec)) {
      walk_rust(path, out, seen);
    } else if (path.extension() == ".rs") {
      out.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> dioxus_toml_issues(std::string_view toml) {
  std::vector<std::string> issues;
  std::optional<std::uint32_t> target;
  for (const auto& l : toml_lines(toml)) {
    if (!l.key_line) continue;
    if (l.key == "permissions" && l.value.starts_with('[')) {
      issues.emplace_back("permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)");
    } else if (l.key == "min_sdk_version") {
      issues.emplace_back("min_sdk_version is ignored by dx 0.7 — it's min_sdk");
    } else if (l.key == "target_sdk_version") {
      issues.emplace_back("target_sdk_version is ignored by dx 0.7 — it's target_sdk");
    } else if (l.key == "target_sdk") {
      // Judged after the loop, so the last target_sdk line decides and its issue comes after the
      // others.
      target = text::parse_u32(l.value);
    }
  }
  if (target && *target < kPlayTargetSdk)
    issues.push_back(fmt::format("target_sdk = {} — Google Play requires 36 for updates", *target));
  return issues;
}

std::string fix_dioxus_toml(std::string_view toml) {
  auto lines = toml_lines(toml);
  bool has_target = false;
  // Filled before any line is written, so a rename also sees a correct key further down and does
  // not create a duplicate.
  std::set<std::string_view> present;  // keys the android table already holds
  for (const auto& l : lines) {
    if (l.trimmed.starts_with("target_sdk") && !l.trimmed.starts_with("target_sdk_version")) has_target = true;
    if (l.key_line) present.insert(l.key);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (!l.key_line) {
      out.emplace_back(l.raw);
      continue;
    }
    auto indent = std::string(indent_of(l.raw));
    if ((l.key == "target_sdk" || l.key == "compile_sdk") && old_level(l.value)) {
      out.push_back(fmt::format("{}{} = 36", indent, l.key));
    } else if (l.key == "permissions" && l.value.starts_with('[')) {
      // Moves to the list's last line; the loop's own step then goes on behind it, and nothing is
      // written for the lines between.
      i = list_end(lines, i);  // the whole list goes
    } else if (l.key == "min_sdk_version") {
      // insert reports true only if min_sdk was not there yet. `min_sdk_version = 24` then becomes
      // `min_sdk = 24`; otherwise the old line is just dropped.
      if (present.insert("min_sdk").second) out.push_back(fmt::format("{}min_sdk = {}", indent, l.value));
    } else if (l.key == "target_sdk_version") {
      if (has_target) continue;
      has_target = true;
      out.push_back(indent + "target_sdk = 36");
      // One old line can turn into two, but compile_sdk is added only when the table does not hold
      // it already.
      if (present.insert("compile_sdk").second) out.push_back(indent + "compile_sdk = 36");
    } else {
      out.emplace_back(l.raw);
    }
  }
  auto result = text::join_lines(out);
  if (toml.ends_with('\n')) result += '\n';
  return result;
}

// Appends to `out` without clearing it. The set of visited folders lasts for this call only.
void rust_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::set<fs::path> seen;
  walk_rust(folder, out, seen);
}

std::vector<std::pair<std::size_t, std::string>> package_refs_in(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> refs;
  std::size_t number = 0;
  for (auto line : text::lines(text)) {
    ++number;
    for (auto marker : kLinkMarkers) {
      for (auto at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) {
        // `details?id=com.a.b&hl=en` gives com.a.b. A placeholder such as `/data/data/{}` gives an
        // empty run, which has no dot and is ignored.
        auto name = name_run(line.substr(at + marker.size()));
        if (name.find('.') != std::string_view::npos) refs.emplace_back(number, std::string(name));
      }
    }
    if (auto name = constant_package(line)) refs.emplace_back(number, std::string(*name));
  }
  return refs;
}

std::vector<PackageRef> package_mismatches(const fs::path& project, std::string_view package) {
  std::vector<PackageRef> refs;
  std::vector<fs::path> sources;
  rust_files(project / "src", sources);
  for (const auto& file : sources) {
    // An unreadable source counts as empty, and invalid UTF-8 is decoded lossily, which is enough
    // for a search. Writing such text back would alter the file, so the fixing side reads
    // strictly.
    auto bytes = files::read(file);
    auto source = bytes ? text::lossy(*bytes) : std::string();
    for (auto& [line, name] : package_refs_in(source))
      if (name != package) refs.push_back({file, std::move(name), line});
  }
  auto env_path = project / ".env";
  auto env = files::read(env_path);
  if (!env) return refs;
  auto env_text = text::lossy(*env);
  std::size_t number = 0;
  for (auto line : text::lines(env_text)) {
    ++number;
    if (auto name = env_package(line); name && *name != package) refs.push_back({env_path, std::move(*name), number});
  }
  return refs;
}

// References to one file must be adjacent, as package_mismatches returns them, because only the
// last file taken is compared; a file that came up again later would be handled and counted twice.
// The first failure ends the work, and files written before it stay changed.
Result<std::size_t> fix_package_mismatches(std::string_view package, const std::vector<PackageRef>& refs) {
  std::vector<fs::path> files_taken;
  for (const auto& r : refs)
    if (files_taken.empty() || files_taken.back() != r.file) files_taken.push_back(r.file);
  for (const auto& file : files_taken) {
    // `.env` is changed under the project folder's lock, as envfile::set_values changes it.
    std::optional<file_lock::Lock> lock;
    if (file.filename() == ".env") {
      auto taken = file_lock::take(file.parent_path(), file_lock::kSaveWait);
      if (!taken) return fail(file.string() + ": " + taken.error());
      lock.emplace(std::move(*taken));
    }
    // Read again, for `.env` after taking the lock, so edits made since the search are kept rather
    // than overwritten.
    auto content = text::read_utf8(file);
    if (!content) return fail(content.error());
    std::string updated = std::move(*content);
    for (const auto& r : refs) {
      if (r.file != file) continue;
      // The bare quote covers PACKAGE_NAME constants and quoted `.env` values. It also changes any
      // other string in the file that begins with the found name, unless more name characters
      // follow it.
      for (auto marker : {"details?id=", "/data/data/", "/data/user/0/", "ANDROID_PACKAGE_NAME=", "\""})
        updated = replace_package(updated, marker, r.found, package);
    }
    // Keep the file's own permissions: `.env` is private to the user.
    std::error_code ec;
    auto perms = fs::status(file, ec).permissions();
    std::optional<mode_t> mode;
    // The mask keeps the permission bits together with set-uid, set-gid and sticky. If the status
    // cannot be read, no mode is passed on.
    if (!ec) mode = static_cast<mode_t>(perms) & 07777;
    if (auto written = files::write_atomic(file, updated, mode); !written) return fail(written.error());
  }
  return files_taken.size();
}

}  // namespace workspace::consistency
