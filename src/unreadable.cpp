#include "unreadable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "warn.hpp"

namespace unreadable {
namespace {

// The `n`th copy's name: "{file}.unreadable", then "{file}.unreadable.2", ".3" ...
fs::path numbered(const fs::path& file, int n) {
  fs::path kept = kept_path(file);
  if (n > 1) kept += "." + std::to_string(n);
  return kept;
}

constexpr int kMostCopies = 10000;

// The copy that keeping this very file made before (a hard link to it): the window
// keeps a file it finds unreadable at once, and the save over it later need not keep
// it again.
std::optional<fs::path> kept_before(const fs::path& file) {
  struct stat of {};
  if (::stat(file.c_str(), &of) != 0) return std::nullopt;
  for (int n = 1; n <= kMostCopies; ++n) {
    const fs::path kept = numbered(file, n);
    struct stat st {};
    if (::lstat(kept.c_str(), &st) != 0) return std::nullopt;
    if (st.st_dev == of.st_dev && st.st_ino == of.st_ino) return kept;
  }
  return std::nullopt;
}

// Keeps the file under the first copy's name not taken yet: every copy set aside
// before stays, each with the bytes some earlier save would have lost. A hard link
// keeps the contents without reading them, so even a file we may not read is kept;
// a copy is the fallback where links are refused.
Result<fs::path> keep(const fs::path& file, std::optional<mode_t> mode) {
  if (auto kept = kept_before(file)) return *kept;
  for (int n = 1; n <= kMostCopies; ++n) {
    const fs::path kept = numbered(file, n);
    if (::link(file.c_str(), kept.c_str()) == 0) {
      if (mode) ::chmod(kept.c_str(), *mode);
      return kept;
    }
    if (errno == EEXIST) continue;
    std::string why = std::strerror(errno);
    struct stat st {};
    if (::lstat(kept.c_str(), &st) == 0) continue;
    auto text = files::read(file);
    if (!text) return fail(why);
    if (auto written = files::write_atomic(kept, *text, mode); !written) return fail(written.error());
    return kept;
  }
  return fail("there are " + std::to_string(kMostCopies) + " copies already");
}

}  // namespace

fs::path kept_path(const fs::path& file) {
  fs::path kept = file;
  kept += ".unreadable";
  return kept;
}

Result<void> keep_before_replacing(const fs::path& file, const std::function<bool(std::string_view)>& readable,
                                   std::optional<mode_t> mode) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto text = files::read(file);
  if (text && readable(*text)) return {};
  auto kept = keep_copy(file, mode);
  if (!kept) return fail(kept.error());
  warn::print(warn::quoted(file) + " could not be read; kept it as " + warn::quoted(*kept) + " before saving over it");
  return {};
}

Result<fs::path> keep_copy(const fs::path& file, std::optional<mode_t> mode) {
  auto kept = keep(file, mode);
  if (!kept)
    return fail("could not keep the unreadable file as " + warn::quoted(kept_path(file)) + ": " + kept.error());
  return kept;
}

}  // namespace unreadable
