#pragma once
// The program's keys folder, where imported store keys and signing keys are kept.
//
//   auto dir = workspace::keys_dir(settings);   // "~/keys" unless the user chose another
//
// Pure apart from reading HOME; safe from any thread. Does not create the folder:
// whoever puts a key into it makes it private, `files::create_dirs(dir, 0700)`.
#include <filesystem>
#include <string>
#include <vector>

#include "settings.hpp"

namespace workspace {

// The `keys_dir` setting trimmed, a leading "~/" expanded; "keys" in the home
// folder when the setting is blank.
std::filesystem::path keys_dir(const settings::Settings& settings);

// How fresh the encrypted backup of the keys is, and what it holds:
//
//   if (workspace::backup_state(settings).kind == workspace::BackupState::Stale) remind();
//
// These read the modification times of the backed-up files; they never write.

// What a key backup would hold: the keys folder, then the Android keystore setting
// (expanded) unless it lies inside the keys folder.
std::vector<std::filesystem::path> backup_sources(const settings::Settings& settings);

// Whether the last key backup still holds every key.
struct BackupState {
  enum Kind { Never, Stale, Fresh };
  Kind kind = Never;
  std::string at;  // `last_backup_at` as stored; empty for `Never`

  bool operator==(const BackupState&) const = default;
};

// `Never` without a recorded backup; `Stale` when a backup source changed more than
// a minute after the recorded time ("YYYY-MM-DD HH:MM", UTC), or when that time
// cannot be read; otherwise `Fresh`, also when no source's time can be read.
BackupState backup_state(const settings::Settings& settings);

}  // namespace workspace
