#pragma once
// Shared by the library's tests: a private library folder with the clock's
// local zone set far from UTC, and small items to put in it.
#include <ctime>
#include <stdexcept>
#include <string>

#include "desktop_kit/library/item.hpp"
#include "desktop_kit/library/store.hpp"
#include "testsupport/testsupport.hpp"

namespace desktop_kit::library::testing {

// The zone used by the tests: twelve hours behind UTC before noon UTC, fourteen
// ahead after, so the local day is never the UTC day while a test runs.
inline int zone_offset_hours() {
  std::time_t t = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return utc.tm_hour < 12 ? -12 : 14;
}

// The local day in the tests' zone, worked out without the local time functions.
inline std::string local_day(int offset_hours) {
  std::time_t t = std::time(nullptr) + offset_hours * 3600;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// $QUELLORY_LIBRARY points at a fresh folder and TZ at a zone far from UTC.
class TempLibrary {
 public:
  TempLibrary()
      : offset_(zone_offset_hours()),
        folder_("QUELLORY_LIBRARY", dir_.path().string()),
        zone_("TZ", offset_ < 0 ? "<-12>+12" : "<+14>-14") {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path file(std::string_view id) const { return dir_.path() / file_name(id); }
  // Today in the zone set, as the library should see it.
  std::string today() const { return local_day(offset_); }

  // Stores `item` exactly as it is.
  const Item& put(const Item& item) const {
    auto written = write(dir_.path(), item);
    if (!written) throw std::runtime_error(written.error());
    return item;
  }

 private:
  int offset_;
  testsupport::TempDir dir_;
  testsupport::ScopedEnv folder_, zone_;
};

inline Item make_item(std::string id, Kind kind, Status status, std::string date, std::uint64_t updated = 1) {
  Item item;
  item.id = std::move(id);
  item.app = "glimmerock";
  item.kind = kind;
  item.title = item.id;
  item.status = status;
  item.date = std::move(date);
  item.updated = updated;
  return item;
}

}  // namespace desktop_kit::library::testing
