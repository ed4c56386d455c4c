#include "workspace/secrets.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "text/text.hpp"
#include "workspace/signing.hpp"

namespace workspace::signing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIgnoreComment = "# Secrets — never commit (added by Dravenholt)";

// Both timestamps and a failed read are handled the same everywhere here.
std::optional<fs::file_time_type> mtime_of(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// A folder's identity, to notice a link that leads back into a folder being walked.
using DirId = std::pair<dev_t, ino_t>;

std::optional<DirId> dir_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// Appends the archive names of everything below the folder `path` (archived as
// `name`), links followed, depth first in listing order. A link that points
// nowhere, or back to a folder above it, is left out; a folder that cannot be
// listed is an error, so no key goes missing unnoticed.
Result<void> add_members(const fs::path& path, const std::string& name, std::vector<DirId>& above,
                         std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto child = it->path();
    const auto child_name = name + "/" + child.filename().string();
    std::error_code kind_ec;
    const auto kind = fs::status(child, kind_ec).type();
    if (kind_ec || kind == fs::file_type::not_found) continue;
    if (kind != fs::file_type::directory) {
      out.push_back(child_name);
      continue;
    }
    auto id = dir_id(child);
    if (!id || std::ranges::find(above, *id) != above.end()) continue;
    out.push_back(child_name);
    above.push_back(*id);
    auto added = add_members(child, child_name, above, out);
    above.pop_back();
    if (!added) return added;
  }
  if (ec) return fail(fmt::format("Cannot read {}: {}", path.string(), ec.message()));
  return {};
}

// The archive names of one backup source: its last path component, and for a
// folder everything below it.
Result<std::vector<std::string>> backup_members(const fs::path& source) {
  const auto name = source.filename().string();
  std::vector<std::string> members{name};
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return members;
  std::vector<DirId> above;
  if (auto id = dir_id(source)) above.push_back(*id);
  if (auto added = add_members(source, name, above, members); !added) return fail(added.error());
  return members;
}

// Why a backup tool failed: its error output (tar's first line; tar's last one only
// says it is exiting), else its exit code, so the message is never empty. Standard
// output is never read: tar's is the archive.
std::string reason(const proc::Output& out, std::string_view tool) {
  const std::string err = text::lossy(out.err);
  if (tool == "tar") {
    for (auto line : text::lines(err))
      if (auto t = text::trim(line); !t.empty()) return std::string(t);
  } else if (auto t = text::trim(err); !t.empty()) {
    return std::string(t);
  }
  return fmt::format("{} exited with code {}", tool, out.exit_code);
}

// ".{name}.": the temporary files of one backup destination share it, six letters or digits follow.
std::string temp_prefix(const fs::path& destination) { return "." + destination.filename().string() + "."; }

// A new empty file of mode 0600 in the destination's folder, named after it and
// held (see files::Temporary) while openssl writes it. The leftovers of backups
// killed before their rename go first: each is a whole encrypted copy of the keys.
Result<files::Temporary> private_temp_beside(const fs::path& destination) {
  const fs::path dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  files::remove_abandoned_temporaries(dir, temp_prefix(destination));
  auto made = files::create_temporary(dir, temp_prefix(destination), 0600);
  if (!made)
    return fail(fmt::format("cannot create a file in {}: {}", destination.parent_path().string(), made.error()));
  ::fchmod(made->fd(), 0600);
  return made;
}

}  // namespace

bool is_secret_file(const fs::path& project, std::string_view listed) {
  auto slash = listed.rfind('/');
  auto name = slash == std::string_view::npos ? listed : listed.substr(slash + 1);
  if (name == ".env") return true;
  if (name.starts_with(".env.")) return name != ".env.example";
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = text::ascii_lower(name.substr(dot + 1));
  if (ext == "p8" || ext == "p12" || ext == "jks" || ext == "key" || ext == "keystore") return true;
  if (ext != "json") return false;
  auto content = files::read(project / listed);
  return content && text::lossy(*content).find("\"private_key\"") != std::string::npos;
}

std::vector<std::string> tracked_secrets(const fs::path& project) {
  auto out = signing::run({.program = "git", .args = {"-C", project.string(), "ls-files", "-z"}});
  if (!out) return {};
  std::vector<std::string> secrets;
  for (auto piece : text::split(*out, '\0'))
    if (!piece.empty() && is_secret_file(project, piece)) secrets.emplace_back(piece);
  return secrets;
}

std::optional<std::string> gitignore_line(std::string_view path) {
  if (path.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::string out;
  for (char c : path) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') out += '\\';
    out += c;
  }
  if (out.starts_with('#') || out.starts_with('!')) out.insert(0, 1, '\\');
  // Trailing blanks are dropped by git unless escaped.
  auto body = out.find_last_not_of(' ');
  if (body != std::string::npos && body + 1 < out.size()) {
    std::string blanks;
    for (std::size_t i = body + 1; i < out.size(); ++i) blanks += "\\ ";
    out = out.substr(0, body + 1) + blanks;
  }
  return out;
}

Result<void> untrack_secrets(const fs::path& project, const std::vector<std::string>& files) {
  auto ignore_path = project / ".gitignore";
  // The bytes as they are: the section is appended, so every line already there
  // (in any encoding) stays byte for byte. A file that is there but cannot be
  // read is not written over.
  auto read = files::read(ignore_path);
  std::error_code ec;
  if (!read && fs::exists(fs::symlink_status(ignore_path, ec)))
    return fail(fmt::format("Cannot read {}: {}", ignore_path.string(), read.error()));
  auto ignore = read ? std::move(*read) : std::string();
  std::vector<std::string_view> present;
  for (auto line : text::lines(ignore)) present.push_back(text::trim(line));
  std::vector<std::string> added;
  for (const auto& file : files) {
    auto line = gitignore_line(file);
    if (!line || std::ranges::find(present, std::string_view(*line)) != present.end()) continue;
    if (std::ranges::find(added, *line) == added.end()) added.push_back(*line);
  }
  if (!added.empty()) {
    std::string text = ignore;
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += fmt::format("\n{}\n", kIgnoreComment);
    for (const auto& line : added) text += line + "\n";
    if (auto written = files::write_atomic(ignore_path, text); !written) return fail(written.error());
  }
  proc::Command rm{.program = "git", .args = {"-C", project.string(), "rm", "--cached", "-q", "--"}};
  rm.args.insert(rm.args.end(), files.begin(), files.end());
  if (auto removed = signing::run(rm); !removed) return fail(removed.error());
  return {};
}

Result<void> export_backup(const std::vector<fs::path>& sources, const fs::path& destination,
                           const std::string& password) {
  if (text::decode(password).size() < 8) return fail("Use a backup password of at least 8 characters.");
  // Links are followed (-h), so a linked keys folder or keystore is archived as
  // the files it points to. tar is given every member itself (--no-recursion):
  // its own walk would loop forever on a link back up and fail on a dangling one.
  proc::Command tar{.program = "tar", .args = {"-czhf", "-", "--no-recursion"}};
  for (const auto& given : sources) {
    std::error_code ec;
    if (!fs::exists(given, ec)) continue;
    auto source = given.lexically_normal();
    if (!source.has_filename()) source = source.parent_path();
    auto parent = source.parent_path();
    auto members = backup_members(source);
    if (!members) return fail(members.error());
    tar.args.insert(tar.args.end(), {"-C", parent.empty() ? std::string("/") : parent.string()});
    for (auto& member : *members) {
      if (member.starts_with('-')) member.insert(0, "./");  // not an option to tar
      tar.args.push_back(std::move(member));
    }
  }
  if (tar.args.size() == 3) return fail("Nothing to back up yet.");
  // The archive of a keys folder is small, so it is held in memory between the
  // two tools rather than piped.
  auto archive = proc::run(tar);
  if (!archive) return fail(archive.error());
  if (archive->exit_code != 0) return fail(fmt::format("Backup failed: {}", reason(*archive, "tar")));
  // openssl writes a private file beside the destination, which takes its place
  // only once it is whole: a failed run leaves a backup chosen for replacing as it was.
  auto partial = private_temp_beside(destination);
  if (!partial) return fail(fmt::format("Backup failed: {}", partial.error()));
  proc::Command enc{.program = "openssl",
                    .args = {"enc", "-aes-256-cbc", "-pbkdf2", "-salt", "-pass", "env:DRAVENHOLT_BKP", "-out",
                             partial->path().string()},
                    .env = {{"DRAVENHOLT_BKP", password}},
                    .stdin_data = std::move(archive->out),
                    .umask = kPrivateUmask};
  auto encrypted = proc::run(enc);
  std::error_code ec;
  if (!encrypted || encrypted->exit_code != 0) {
    fs::remove(partial->path(), ec);
    if (!encrypted) return fail(encrypted.error());
    return fail(fmt::format("Backup failed: {}", reason(*encrypted, "openssl")));
  }
  fs::rename(partial->path(), destination, ec);
  if (ec) {
    fs::remove(partial->path(), ec);
    return fail(fmt::format("Backup failed: {}", ec.message()));
  }
  return {};
}

std::optional<std::chrono::system_clock::time_point> newest_mtime(const std::vector<fs::path>& paths) {
  std::optional<fs::file_time_type> newest;
  auto take = [&](const fs::path& p) {
    if (auto t = mtime_of(p); t && (!newest || *t > *newest)) newest = t;
  };
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      take(path);
      continue;
    }
    // Everything the backup would hold below the folder, subfolders and their files
    // included: a key changed deep down makes the backup stale too. A part that
    // cannot be listed gives what was found before it.
    const fs::path folder = path.lexically_normal().has_filename() ? path : path.parent_path();
    std::vector<std::string> members;
    std::vector<DirId> above;
    if (auto id = dir_id(folder)) above.push_back(*id);
    (void)add_members(folder, folder.filename().string(), above, members);
    for (const auto& member : members) take(folder.parent_path() / member);
  }
  if (!newest) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(*newest));
}

}  // namespace workspace::signing
