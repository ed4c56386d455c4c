#pragma once
// The program's keys folder, where imported store keys and signing keys are kept.
//
//   auto dir = workspace::keys_dir(settings);   // "~/keys" unless the user chose another
//
// Pure apart from reading HOME; safe from any thread. Does not create the folder:
// whoever puts a key into it makes it private, `files::create_dirs(dir, 0700)`.
#include <filesystem>

#include "settings.hpp"

namespace workspace {

// The `keys_dir` setting trimmed, a leading "~/" expanded; "keys" in the home
// folder when the setting is blank.
std::filesystem::path keys_dir(const settings::Settings& settings);

}  // namespace workspace
