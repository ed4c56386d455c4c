// The media library's item reader on any file content: it never crashes, and an
// item it reads is written back and read again to the same item, and writing that
// gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "desktop_kit/library/item.hpp"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto item = desktop_kit::library::read_text(text);
  if (!item) return 0;
  auto written = desktop_kit::library::write_text(*item);
  check(written.has_value(), "everything read is UTF-8, so it can be written");
  auto again = desktop_kit::library::read_text(*written);
  check(again && *again == *item, "what is written reads back to the same item");
  auto rewritten = desktop_kit::library::write_text(*again);
  check(rewritten && *rewritten == *written, "writing it again gives the same text");
  return 0;
}
