#pragma once
// Keeps a record file that the program could not read before a save replaces
// it. The loaders fall back to defaults for such a file without a word; the
// first save would then overwrite whatever the user had in it, so the file is
// kept beside as "{name}.unreadable" (or, when earlier copies are there, as
// "{name}.unreadable.2", ".3" ...: no copy replaces another) and a warning goes
// to standard error.
//
//   if (auto kept = unreadable::keep_before_replacing(path, is_record); !kept) return warn(kept.error());
//   files::write_atomic(path, text);
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace unreadable {

namespace fs = std::filesystem;

// "{file}.unreadable", the first copy's name.
fs::path kept_path(const fs::path& file);

// When `file` is a regular file that cannot be read, or whose text `readable`
// rejects, keeps it as `kept_path(file)` (with `mode` when given) and warns on
// standard error. Succeeds when there is nothing to keep. Fails, with the
// reason, when the file should be kept but cannot be: the caller must then not
// replace it.
Result<void> keep_before_replacing(const fs::path& file, const std::function<bool(std::string_view)>& readable,
                                   std::optional<mode_t> mode = std::nullopt);

// Keeps `file` (a regular file the caller found unreadable) beside as above, now, and
// gives the copy's path; a copy that keeping it made before is found and given again,
// so a later `keep_before_replacing` of the same file makes no second one. Nothing is
// printed.
Result<fs::path> keep_copy(const fs::path& file, std::optional<mode_t> mode = std::nullopt);

}  // namespace unreadable
