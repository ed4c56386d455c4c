#include "settings.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "json/json.hpp"
#include "unreadable.hpp"
#include "warn.hpp"

namespace settings {
namespace {

// The file holds the text-to-image key: only the user may read it or list its folder.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

bool is_record(std::string_view text) { return settings_from_json(text).has_value(); }

// A folder made by an earlier version may be open to others; close it.
void ensure_private_folder(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    (void)files::create_dirs(dir, kFolderMode);  // a failure shows up as a failed read or write
    return;
  }
  if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), kFolderMode);
}

}  // namespace

std::string default_phone_style() { return "modern smartphone"; }
std::string default_ios_short_version() { return "1.0"; }

Settings Settings::defaults() {
  Settings s;
  const char* key = std::getenv("FAL_KEY");
  if (key && json::is_utf8(key)) s.fal_key = key;
  return s;
}

Result<std::string> settings_to_json(const Settings& s) {
  json::Value o = json::Value::object();
  o["fal_key"] = s.fal_key;
  o["phone_style"] = s.phone_style;
  o["inference_steps"] = s.inference_steps;
  json::Value recent = json::Value::array();
  for (const auto& p : s.recent_projects) recent.push_back(p.native());
  o["recent_projects"] = std::move(recent);
  o["apple_identity"] = s.apple_identity;
  o["provisioning_profile"] = s.provisioning_profile;
  o["ios_short_version"] = s.ios_short_version;
  o["android_keystore_path"] = s.android_keystore_path;
  o["keys_dir"] = s.keys_dir;
  o["last_backup_at"] = s.last_backup_at;
  o["last_backup_path"] = s.last_backup_path;
  o["java_home"] = s.java_home;
  return json::dump_pretty(o);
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
  if (!f.ok()) return fail(f.error());
  return s;
}

fs::path global_config_path() {
  auto dir = paths::config_dir().value_or(fs::path(".")) / "morrowfane";
  ensure_private_folder(dir);
  return dir / "settings.json";
}

Settings load_settings() {
  auto text = files::read(global_config_path());
  if (!text) return Settings::defaults();
  auto s = settings_from_json(*text);
  return s ? std::move(*s) : Settings::defaults();
}

void save_settings(const Settings& s) {
  auto text = settings_to_json(s);
  if (!text) return;
  auto path = global_config_path();
  if (auto kept = unreadable::keep_before_replacing(path, is_record, kFileMode); !kept) {
    warn::print("Failed to save settings to " + warn::quoted(path) + ": " + kept.error());
    return;
  }
  (void)files::write_atomic(path, *text, kFileMode);
}

}  // namespace settings
