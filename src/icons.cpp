/*
 * Builds each icon as a new svg element from a short list of path strings. The public functions
 * supply only their path data and all go through one local helper, which sets the shared
 * attributes and appends one path child per string. No state is kept between calls.
 */
#include "icons.hpp"

#include <initializer_list>

#include "ui/html.hpp"

namespace icons {
namespace {

using namespace ui::html;

// Later paths paint over earlier ones. The svg is hidden from assistive technology, so a control
// showing only an icon needs its accessible name elsewhere.
ui::Element icon(std::initializer_list<const char*> paths) {
  ui::Element out = svg::svg(cls("icon"), svg::view_box("0 0 24 24"), aria("hidden", "true"));
  for (const char* d : paths) out.children.push_back(svg::path(svg::d(d)));
  return out;
}

}  // namespace

// The last path is 0.01 units long: the stroke's width and caps make it a dot.
ui::Element icon_alert() {
  return icon(
      {"M10.3 3.9L2 18a2 2 0 001.7 3h16.6a2 2 0 001.7-3L13.7 3.9a2 2 0 00-3.4 0z", "M12 9v4.5", "M12 17.2h.01"});
}
ui::Element icon_check() { return icon({"M20 6L9 17l-5-5"}); }
ui::Element icon_close() { return icon({"M18 6L6 18", "M6 6l12 12"}); }
ui::Element icon_image() { return icon({"M4 4h16v16H4z", "M4 16l4.5-4.5 3 3 3.5-3.5L20 15"}); }
ui::Element icon_phone() { return icon({"M6 2h12v20H6z", "M11 18.5h2"}); }
ui::Element icon_upload() { return icon({"M12 16V4", "M7 9l5-5 5 5", "M4 16v3a2 2 0 002 2h12a2 2 0 002-2v-3"}); }
ui::Element icon_monitor() { return icon({"M3 4h18v12H3z", "M8 20h8", "M12 16v4"}); }
ui::Element icon_package() {
  // The first two literals have no comma between them and join into one path.
  return icon(
      {"M21 16V8a2 2 0 00-1-1.73l-7-4a2 2 0 00-2 0l-7 4A2 2 0 003 8v8a2 2 0 001 1.73l7 4a2 2 0 002 0l7-4A2 2 0 0021 "
       "16z",
       "M3.3 7l8.7 5 8.7-5", "M12 22V12"});
}
ui::Element icon_sparkle() { return icon({"M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9z"}); }
ui::Element icon_download() { return icon({"M21 15v4a2 2 0 01-2 2H5a2 2 0 01-2-2v-4", "M7 10l5 5 5-5", "M12 15V3"}); }
ui::Element icon_folder_plus() {
  return icon({"M21 19a2 2 0 01-2 2H5a2 2 0 01-2-2V5a2 2 0 012-2h4.5l2 3H19a2 2 0 012 2z", "M12 11.5v5", "M9.5 14h5"});
}
ui::Element icon_chevron_left() { return icon({"M15 5l-7 7 7 7"}); }
ui::Element icon_chevron_right() { return icon({"M9 5l7 7-7 7"}); }
ui::Element icon_play() { return icon({"M6 3l14 9-14 9z"}); }
ui::Element icon_plus() { return icon({"M12 5v14", "M5 12h14"}); }

}  // namespace icons
