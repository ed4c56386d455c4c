#include "unreadable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "warn.hpp"

namespace unreadable {
namespace {

// A hard link keeps the old contents without reading them, so even a file we
// may not read is kept; a copy is the fallback where links are refused.
Result<void> keep(const fs::path& file, const fs::path& kept, std::optional<mode_t> mode) {
  ::unlink(kept.c_str());
  if (::link(file.c_str(), kept.c_str()) == 0) {
    if (mode) ::chmod(kept.c_str(), *mode);
    return {};
  }
  std::string why = std::strerror(errno);
  auto text = files::read(file);
  if (!text) return fail(why);
  return files::write_atomic(kept, *text, mode);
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
  auto kept = kept_path(file);
  if (auto r = keep(file, kept, mode); !r)
    return fail("could not keep the unreadable file as " + warn::quoted(kept) + ": " + r.error());
  warn::print(warn::quoted(file) + " could not be read; kept it as " + warn::quoted(kept) + " before saving over it");
  return {};
}

}  // namespace unreadable
