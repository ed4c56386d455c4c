#pragma once
// The global settings: choices that hold for every project on this computer,
// kept in "settings.json" in the folder "morrowfane" of the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config, on Linux).
//
//   auto s = settings::load_settings();      // never fails
//   s.java_home = "/usr/lib/jvm/java-17";
//   s = settings::save_settings(s);          // failures ignored; other programs' changes kept
//
// The file holds the text-to-image key, so it is written with mode 0600 in a
// folder of mode 0700. Loading and saving are blocking and may run on any thread.
// Several windows may run at once, each with its record: a save writes only the fields
// this process changed since it last read or wrote the file, so one window does not
// undo what another saved.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace settings {

namespace fs = std::filesystem;

std::string default_phone_style();        // "modern smartphone"
std::string default_ios_short_version();  // "1.0"

// Field order is the order of the keys in the file. Member initialisers give a
// new record's values, except `fal_key`, which `defaults()` takes from FAL_KEY.
struct Settings {
  std::string fal_key;  // required in the file
  std::string phone_style = default_phone_style();
  std::uint32_t inference_steps = 28;     // required in the file; the dialog keeps it in 10..50
  std::vector<fs::path> recent_projects;  // newest first, at most 8
  std::string apple_identity;
  std::string provisioning_profile;                             // passed through unchanged
  std::string ios_short_version = default_ios_short_version();  // passed through unchanged
  std::string android_keystore_path;
  std::string keys_dir;        // empty: "keys" in the home folder
  std::string last_backup_at;  // "YYYY-MM-DD HH:MM" UTC
  std::string last_backup_path;
  std::string java_home;  // empty: automatic choice

  bool operator==(const Settings&) const = default;

  // A new record, with `fal_key` from the environment variable FAL_KEY (empty
  // when unset or not valid UTF-8).
  static Settings defaults();
};

// The record as the file's text: twelve keys in order, two-space indent, no
// final newline. Fails for a path that is not valid UTF-8.
Result<std::string> settings_to_json(const Settings& s);
// The file's text as a record. Fails when `fal_key` or `inference_steps` is
// missing, for a wrong type, a repeated key or text that is not one object.
Result<Settings> settings_from_json(std::string_view text);

// "{config}/morrowfane/settings.json"; none when no configuration folder is known
// (neither HOME nor XDG_CONFIG_HOME set), and then nothing is read or written.
std::optional<fs::path> global_config_path();

// The settings file's record, or `Settings::defaults()` when it is missing or not a
// valid record. Never writes: not even the folder is made. The record read is this
// process's base for the next save.
Settings load_settings();

// Saves the fields in which `s` differs from what this process last read from or wrote
// to the file onto the file as it is now, under the lock of its folder, atomically with
// mode 0600, making the folder (mode 0700) when missing; every other field stays as
// the file has it. Gives the record saved, which the caller then holds; `s` itself
// when the save failed (a failure is otherwise ignored, and the next save writes the
// change again). A file that existed but was not a valid record is first kept beside
// as "settings.json.unreadable" and replaced by `s` whole.
Settings save_settings(const Settings& s);

}  // namespace settings
