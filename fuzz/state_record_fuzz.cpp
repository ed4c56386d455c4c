// The project state record: any text the reader takes is written back and read
// again to the same record (less the identifier only older files hold), and
// writing that record again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = project::project_state_from_json(text);
  if (!record) return 0;
  auto written = project::project_state_to_json(*record);
  if (!written) std::abort();  // everything read is UTF-8, so it can be written
  auto again = project::project_state_from_json(*written);
  record->bundle_id.clear();  // read from older files only, never written
  if (!again || !(*again == *record)) std::abort();
  auto rewritten = project::project_state_to_json(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
