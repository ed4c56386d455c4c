#pragma once
// The shared inline icons. Each gives one <svg class="icon"> in a 24 × 24 view box,
// drawn with the current text colour, so an icon takes the accent of its control.
//
//   button(cls("btn"), icons::icon_plus(), "Add language")
#include "ui/element.hpp"

namespace icons {

ui::Element icon_alert();
ui::Element icon_check();
ui::Element icon_close();
ui::Element icon_image();
ui::Element icon_phone();
ui::Element icon_upload();
ui::Element icon_monitor();
ui::Element icon_package();
ui::Element icon_sparkle();
ui::Element icon_download();
ui::Element icon_folder_plus();
ui::Element icon_chevron_left();
ui::Element icon_chevron_right();
ui::Element icon_play();
ui::Element icon_plus();

}  // namespace icons
