// The media library's item reader on any file content: it never crashes, and an
// item it reads is written back and read again to the same item, and writing that
// gives the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "desktop_kit/library/item.hpp"

using fuzz::check;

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
