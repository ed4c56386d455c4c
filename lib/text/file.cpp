/*
 * Passes on a file's bytes only after checking them all as UTF-8; read errors go through
 * unchanged.
 */
#include "text/file.hpp"

#include "base/files.hpp"
#include "text/text.hpp"

namespace text {

Result<std::string> read_utf8(const std::filesystem::path& path) {
  auto content = files::read(path);
  if (!content) return content;
  if (!valid_utf8(*content)) return fail("stream did not contain valid UTF-8");
  return content;
}

}  // namespace text
