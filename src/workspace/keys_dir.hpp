#pragma once
// The program's keys folder, where imported store keys and signing keys are kept,
// and how fresh the encrypted backup of those keys is.
//
//   auto dir = workspace::keys_dir(settings);   // "~/keys" unless the user chose another
//   if (workspace::backup_state(settings).kind == workspace::BackupState::Stale) remind();
//
// Reads HOME and the modification times of the backed-up files; never writes.
// Safe from any thread. Does not create the folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings.hpp"

namespace workspace {

// The `keys_dir` setting trimmed, a leading "~/" expanded; "keys" in the home
// folder when the setting is blank.
std::filesystem::path keys_dir(const settings::Settings& settings);

// What a key backup would hold: the keys folder, then the Android keystore setting
// (expanded) unless it lies inside the keys folder.
std::vector<std::filesystem::path> backup_sources(const settings::Settings& settings);

// Whether the last key backup still holds every key.
struct BackupState {
  enum Kind : std::uint8_t { Never, Stale, Fresh };
  Kind kind = Never;
  std::string at;  // `last_backup_at` as stored; empty for `Never`

  bool operator==(const BackupState&) const = default;
};

// `Never` without a recorded backup; `Stale` when a backup source changed more than
// a minute after the recorded time ("YYYY-MM-DD HH:MM", UTC); otherwise `Fresh`,
// also when that time or the sources' times cannot be read.
BackupState backup_state(const settings::Settings& settings);

}  // namespace workspace
