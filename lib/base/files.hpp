#pragma once
// Whole-file reads and writes. Writes go to a temporary file in the same folder
// that a rename then puts in place, so a reader in another process sees the old
// or the new file, never a part of one.
//
//   if (auto r = files::write_atomic(path, text, 0600); !r) warn(r.error());
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace files {

namespace fs = std::filesystem;

// The file's bytes, or the operating system's reason it cannot be read.
Result<std::string> read(const fs::path& path);

// Writes `content` whole. The temporary file is created with `mode` (default 0644
// less the umask) from the start, so a secret is never readable by others, even
// for a moment; the final file keeps that mode. Parent folders must exist.
Result<void> write_atomic(const fs::path& path, std::string_view content, std::optional<mode_t> mode = std::nullopt);

// Creates the folder and its parents; new folders get `mode` (an existing one is left as it is).
Result<void> create_dirs(const fs::path& dir, mode_t mode = 0755);

}  // namespace files
