/*
 * Converts the settings record to and from JSON and keeps it in one file that several processes
 * may change. Loading remembers the record it returned as a base. Saving takes the folder's lock,
 * reads the file again, applies the differences between base and caller's record to what is there
 * now, writes the result and makes it the new base. The table of bases is shared by the whole
 * process and guarded by a mutex.
 */
#include "settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "json/json.hpp"
#include "json/merge.hpp"
#include "json/writer.hpp"
#include "text/text.hpp"
#include "unreadable.hpp"
#include "warn.hpp"

namespace settings {
namespace {

// The file holds the text-to-image key: only the user may read it or list its folder.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Uses the same parser as loading, so the check for keeping an unreadable file agrees with what
// load_settings accepts.
bool is_record(std::string_view text) { return settings_from_json(text).has_value(); }

// The record each settings file held when this process last read or wrote it: what a
// save compares its record with. A window holds one settings record (the root's), so
// this is that record's base.
class Bases {
 public:
  void remember(const fs::path& file, const Settings& s) {
    std::lock_guard lock(mutex_);
    by_file_.insert_or_assign(file, s);
  }
  // Returns a copy, so the caller can compare and merge after the mutex is released while another
  // thread replaces the entry.
  std::optional<Settings> of(const fs::path& file) {
    std::lock_guard lock(mutex_);
    auto it = by_file_.find(file);
    if (it == by_file_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, Settings> by_file_;
};

Bases& bases() {
  // A local static is initialised on first use, and the language makes that safe when several
  // threads arrive together.
  static Bases table;
  return table;
}

// Goes through the file's own text so that the merge sees the same keys as the file. It fails when
// the record cannot be written as JSON.
Result<json::Value> as_document(const Settings& s) {
  auto text = settings_to_json(s);
  if (!text) return fail(text.error());
  return json::parse(*text);
}

// `theirs` with what turned `base` into `mine`.
Result<Settings> merged(const Settings& base, const Settings& mine, const Settings& theirs) {
  // The file has not changed since the base was taken, so there is nothing of others to keep and
  // `mine` is taken whole.
  if (theirs == base) return mine;
  auto b = as_document(base), m = as_document(mine), t = as_document(theirs);
  if (!b || !m || !t) return fail(!b ? b.error() : !m ? m.error() : t.error());
  // With base steps 28 and an empty java_home, mine with steps 40, and theirs with java_home
  // "/jdk", the result has steps 40 and "/jdk". Parsing it again checks the merged text like any
  // other file.
  auto text = json::dump_pretty(json::merge(*b, *m, *t));
  if (!text) return fail(text.error());
  return settings_from_json(*text);
}

// Made private when missing. A folder made by an earlier version may be open to
// others: close it (a link to a folder elsewhere is the user's and stays as it is).
void ensure_private_folder(const fs::path& dir) {
  // lstat looks at the path itself, so a link is not taken for a directory below and its target
  // keeps its mode.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    (void)files::create_dirs(dir, kFolderMode);  // a failure shows up as a failed write
    return;
  }
  // The mask picks the group and other bits: 0755 leaves 055 and is tightened, while 0700 leaves 0
  // and is not touched.
  if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), kFolderMode);
}

}  // namespace

// Serves both as the initial value of a new record and as the fallback for a key absent from the
// file, so the two agree.
std::string default_phone_style() { return "modern smartphone"; }
std::string default_ios_short_version() { return "1.0"; }

Settings Settings::defaults() {
  Settings s;
  const char* key = std::getenv("FAL_KEY");
  if (key && text::valid_utf8(key)) s.fal_key = key;
  return s;
}

Result<std::string> settings_to_json(const Settings& s) {
  json::Writer w;
  auto text = [&w](std::string_view key, const std::string& value) {
    w.key(key);
    w.text(value);
  };
  // A new field needs an entry here and in settings_from_json. Merging passes through this text,
  // so a field left out would fall back to its default after a merge.
  w.begin_object();
  text("fal_key", s.fal_key);
  text("phone_style", s.phone_style);
  w.key("inference_steps");
  w.number(s.inference_steps);
  w.key("recent_projects");
  w.begin_array();
  for (const auto& p : s.recent_projects) w.text(p.native());
  w.end_array();
  text("apple_identity", s.apple_identity);
  text("provisioning_profile", s.provisioning_profile);
  text("ios_short_version", s.ios_short_version);
  text("android_keystore_path", s.android_keystore_path);
  text("keys_dir", s.keys_dir);
  text("last_backup_at", s.last_backup_at);
  text("last_backup_path", s.last_backup_path);
  text("java_home", s.java_home);
  w.end_object();
  // The calls above are not checked one by one; a failure, such as a path that is not UTF-8, is
  // reported here.
  return std::move(w).finish();
}

Result<Settings> settings_from_json(std::string_view text) {
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  json::Fields f(*doc);
  Settings s;
  s.fal_key = f.require("fal_key", json::as_text);
  s.phone_style = f.get("phone_style", json::as_text, default_phone_style());
  s.inference_steps = f.require("inference_steps", json::as_u32);
  s.recent_projects = f.get("recent_projects", json::list_of(json::as_path), {});
  s.apple_identity = f.get("apple_identity", json::as_text, "");
  s.provisioning_profile = f.get("provisioning_profile", json::as_text, "");
  s.ios_short_version = f.get("ios_short_version", json::as_text, default_ios_short_version());
  s.android_keystore_path = f.get("android_keystore_path", json::as_text, "");
  s.keys_dir = f.get("keys_dir", json::as_text, "");
  s.last_backup_at = f.get("last_backup_at", json::as_text, "");
  s.last_backup_path = f.get("last_backup_path", json::as_text, "");
  s.java_home = f.get("java_home", json::as_text, "");
  // The reads above do not stop at an error, so `s` may be incomplete until this check has passed.
  if (!f.ok()) return fail(f.error());
  return s;
}

std::optional<fs::path> global_config_path() {
  auto config = paths::config_dir();
  if (!config) return std::nullopt;
  return *config / "morrowfane" / "settings.json";
}

Settings load_settings() {
  auto path = global_config_path();
  if (!path) return Settings::defaults();
  auto text = files::read(*path);
  if (!text) warn::unreadable(*path, text.error());
  auto read = text ? settings_from_json(*text) : Result<Settings>(fail(text.error()));
  Settings s = read ? std::move(*read) : Settings::defaults();
  // Defaults are remembered too. If another window creates the file later, a save from here then
  // adds only what differs from those defaults.
  bases().remember(*path, s);
  return s;
}

Settings save_settings(const Settings& s) {
  // Tested before anything is touched, so a record that cannot be written creates no folder and
  // takes no lock.
  if (!settings_to_json(s)) return s;
  auto found = global_config_path();
  if (!found) return s;
  const fs::path& path = *found;
  auto failed = [&](const std::string& why) {
    warn::print("Failed to save settings to " + warn::quoted(path) + ": " + why);
    return s;
  };
  // Must come before the lock, which is taken in this folder.
  ensure_private_folder(path.parent_path());
  // Held until the function returns, so that no other window taking the same lock can write
  // between the read below and the replacement.
  auto lock = file_lock::take(path.parent_path(), file_lock::kSaveWait);
  if (!lock) return failed(lock.error());
  Settings out = s;
  auto now = files::read(path);
  auto theirs = now ? settings_from_json(*now) : Result<Settings>(fail(now.error()));
  if (theirs) {
    // Without a remembered base the file's own record stands in for it. The two are then equal,
    // and `s` is saved whole.
    auto both = merged(bases().of(path).value_or(*theirs), s, *theirs);
    if (!both) return failed(both.error());
    out = std::move(*both);
  } else if (auto kept = unreadable::keep_before_replacing(path, is_record, kFileMode); !kept) {
    // Giving up here leaves the unreadable file where it is instead of replacing it without a kept
    // copy.
    return failed(kept.error());
  }
  auto text = settings_to_json(out);
  if (!text) return failed(text.error());
  if (auto written = files::write_atomic(path, *text, kFileMode); !written) return failed(written.error());
  // Done only after a successful write, so a failed save keeps the old base and the change is
  // still seen next time. The base is `out`, not `s`: a caller that went on with `s` would appear
  // to have undone the fields merged in from others.
  bases().remember(path, out);
  return out;
}

}  // namespace settings
