#pragma once
// What the program remembers about one app project, and the project state file
// ("dravenholt.json", or the earlier "morrowfane.json") that keeps it.
//
//   const auto base = project::load_project_state(folder);   // never fails
//   auto state = base;
//   state.app_name = "Harbor";
//   auto saved = project::merge_project_state(folder, base, state);   // only app_name goes
//                                                      // onto the file as another program left it
//
// `ProjectState` is a plain value: a copy is deep. Loading, saving and the
// change check are blocking file operations on the caller's thread; the table
// of seen modification times behind them is process-wide and guarded by a
// mutex, so they may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace project {

namespace fs = std::filesystem;

// The stores a project targets, stored as "desktop", "ios", "android" or "ios_android".
enum class PlatformType { Desktop, Ios, Android, IosAndroid };

bool targets_ios(PlatformType p);      // Ios and IosAndroid
bool targets_android(PlatformType p);  // Android and IosAndroid
std::string_view platform_type_name(PlatformType p);
std::optional<PlatformType> parse_platform_type(std::string_view text);

// One language's store listing texts; empty when unknown.
// Each field starts empty, so a text given only some of them says so plainly.
struct StoreText {
  std::string description{};
  std::string keywords{};
  std::string promo_text{};
  std::string whats_new{};
  std::string short_description{};

  bool operator==(const StoreText&) const = default;
};

// One entry of the release history; all five keys are required in the file.
struct ReleaseRecord {
  std::string at;        // utc_now text, "YYYY-MM-DD HH:MM"
  std::string platform;  // "ios" or "android"
  std::string version;
  std::uint32_t build = 0;  // build number / version code; 0 for listing uploads
  std::string action;       // e.g. "Uploaded build", "Released to internal (draft)"

  bool operator==(const ReleaseRecord&) const = default;
};

// A screenshot caption: title and subtitle. Caption i belongs to source screenshot i.
using Caption = std::pair<std::string, std::string>;

// The project state record. Field order is the order of the keys in the file.
// Member initialisers give the values a key takes when the file lacks it;
// `with_defaults()` gives a new project's record, which differs in the two
// colours and `logo_dest`.
struct ProjectState {
  std::vector<fs::path> source_paths;                           // files from before languages; emptied on load
  std::map<std::string, std::vector<fs::path>> locale_sources;  // per language, source screenshots in order
  std::vector<Caption> manual_texts;                            // captions from before languages; kept as read
  std::map<std::string, std::vector<Caption>> locale_texts;     // per language, captions in screen order
  std::string primary_color;                                    // "#RRGGBB"
  std::string secondary_color;
  std::string theme_prompt;
  std::vector<std::string> theme_history;  // newest first
  std::string locale = "en-US";            // always the first of `locales` after a load
  std::vector<std::string> locales = {"en-US"};
  std::vector<std::string> generated_urls;
  std::vector<std::pair<std::string, fs::path>> output_paths;  // (label, file)
  std::optional<fs::path> logo_path;
  std::string logo_dest = "assets/icon.png";  // relative to the project; empty: logo not copied
  std::string app_name;
  std::string project_slug;
  std::string ios_bundle_id;
  std::string android_bundle_id;
  PlatformType platform_type = PlatformType::IosAndroid;
  bool export_ios = true;
  bool export_android = true;
  std::vector<bool> ios_targets = {true, true, true, true};
  std::vector<bool> android_targets = {true, true};
  std::vector<bool> desktop_targets = {true, true, true};
  std::string version;
  std::uint32_t ios_build_number = 0;
  std::uint32_t android_version_code = 0;
  bool auto_increment_build = true;
  std::string provisioning_profile;
  std::string ios_artifact_path;
  std::string android_artifact_path;
  std::map<std::string, StoreText> store_texts;
  std::string support_url;
  bool exempt_encryption = false;
  std::string play_track = "internal";        // "internal", "alpha", "beta", "production"
  std::string play_release_status = "draft";  // "draft" or "completed"
  std::vector<ReleaseRecord> releases;        // newest first, at most 100
  std::string android_key_alias;              // empty: the lower-cased slug
  // Read only: the single identifier of files from before iOS and Android had
  // their own. `migrate_legacy` copies it; it is never written.
  std::string bundle_id;

  bool operator==(const ProjectState&) const = default;

  // A new project's record.
  static ProjectState with_defaults();

  // Makes the three switch lists exactly 4, 2 and 3 long; added switches are on.
  void normalize_targets();
  // Brings a record read from an older file to the current layout.
  void migrate_legacy();
  // Copies of one language's sources and captions; empty when it has none.
  std::vector<fs::path> sources_for(std::string_view locale) const;
  std::vector<Caption> texts_for(std::string_view locale) const;
  // Gives the language a caption list of at least `n` pairs (never shortens).
  void ensure_texts_len(std::string_view locale, std::size_t n);
};

// The defaults the reader uses for absent keys.
std::string default_locale();
std::vector<std::string> default_locales();
std::string default_logo_dest();
std::string default_play_track();
std::string default_play_status();
std::vector<bool> default_ios_targets();
std::vector<bool> default_android_targets();
std::vector<bool> default_desktop_targets();

// `theirs` with the changes that turn `base` into `mine`: a field that `mine` changed
// takes its value, every other field keeps `theirs`'s. The per-language maps merge
// language by language and a store text field by field; a list is one value. `mine`
// itself when `theirs` is `base`; else `base` and `theirs` are records as a load gives
// them, `mine` is taken so too (normalised and migrated), and so is the result. Fails
// only when a record cannot be written as JSON.
Result<ProjectState> merge_states(const ProjectState& base, const ProjectState& mine, const ProjectState& theirs);

// The record as the file's text: all 38 keys in order, two-space indent, no
// final newline. Fails only for a path or text that is not valid UTF-8.
Result<std::string> project_state_to_json(const ProjectState& state);
// The file's text as a record, without normalising or migrating. Fails for a
// repeated key, a wrong type, or text that is not one JSON object. A release
// entry that lacks one of its five keys is left out, and the rest reads as stored.
Result<ProjectState> project_state_from_json(std::string_view text);

// The same reading, telling how many release entries were left out.
struct ReadState {
  ProjectState state;
  std::size_t skipped_releases = 0;

  bool complete() const { return skipped_releases == 0; }
};
Result<ReadState> read_project_state(std::string_view text);

// Where a project's screenshots go and which sizes are made.
struct ExportTargets {
  fs::path ios_dir;           // {folder}/fastlane/screenshots/ios
  fs::path android_dir;       // {folder}/fastlane/metadata/android
  fs::path desktop_dir;       // {folder}/fastlane/screenshots/desktop
  std::vector<bool> ios;      // ios_targets when export_ios, else empty
  std::vector<bool> android;  // android_targets when export_android, else empty
  std::vector<bool> desktop;  // desktop_targets for a desktop project, else empty

  bool operator==(const ExportTargets&) const = default;

  static ExportTargets for_project(const fs::path& folder, const ProjectState& state);
};

// ---- The project state file ----------------------------------------------

// "{folder}/dravenholt.json", or "{folder}/morrowfane.json" when only that exists.
fs::path project_state_path(const fs::path& folder);

// What loading the state file found.
struct Loaded {
  ProjectState state;  // normalised and migrated; the new-project record when there is no record
  // Why a state file that is there could not be read as a record ("parse error at line 3,
  // column 1: …", "Permission denied"); none when it was read or is missing.
  std::optional<std::string> problem;
};

// The folder's record, normalised and migrated. Records the file's time. Saves at once
// only when top-level source screenshots of an older file were moved.
Loaded open_project_state(const fs::path& folder);
// `open_project_state(folder).state`: the new-project record when the file is missing
// or unreadable.
ProjectState load_project_state(const fs::path& folder);

// Writes the whole record atomically, under the project folder's lock, and records the
// file's time: for a new project's file, or a record that is to replace the file's whole
// (a change of a record read before goes through `merge_project_state`). A failure is
// reported on standard error only. A file that existed but could not be read as
// a record, or was read only in part (release entries left out), is first kept
// beside as "{name}.unreadable" (".unreadable.2" and on when earlier copies are
// there). The file keeps its mode, a link to it stays a
// link, and temporary files that killed saves left beside it are removed.
void save_project_state(const fs::path& folder, const ProjectState& state);
// The same save, giving the failure ("Failed to serialize project state: {}" or
// "Failed to save project state to {}: {}") instead of printing it.
Result<void> store_project_state(const fs::path& folder, const ProjectState& state);

// The save of a process that may share the file with others (the window, the tool
// servers): what `mine` changed since `base`, the record as the caller last loaded or
// saved it, goes onto the file as it is now; every other field stays as the file has
// it. Gives the record written: `mine` itself when the file is as `base` was written, or
// is missing or no record; else the merged record, as a load gives it. The caller then
// holds it and uses it as the next base.
// A file that is missing or is not a record is replaced by `mine` whole (kept beside
// first, as `save_project_state` keeps it). Every save takes the lock of the project
// folder (base/file_lock.hpp) from before it reads the file until the new one is in
// place, waiting up to `file_lock::kSaveWait`; a lock not had by then fails the save
// ("Failed to save project state to {}: {} is locked by another program (waited 5 s)").
Result<ProjectState> merge_project_state(const fs::path& folder, const ProjectState& base, const ProjectState& mine);

// The state file's modification time, or none when it cannot be looked up.
std::optional<fs::file_time_type> state_mtime(const fs::path& folder);

// Records the state file's current time for the folder.
void note_state(const fs::path& folder);

// True when the state file changed since this process last recorded it for the
// folder (false for a folder never recorded); records the current one.
bool project_state_changed_elsewhere(const fs::path& folder);

}  // namespace project
