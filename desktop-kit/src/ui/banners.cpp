#include "desktop_kit/ui/banners.hpp"

#include "desktop_kit/ui/header.hpp"
#include "ui/html.hpp"

namespace desktop_kit::ui::banners {

using namespace ::ui::html;

::ui::Element Banners(const BannersProps& props) {
  return ::ui::fragment(header::kit_style(), div(cls("kit-banners")), props.children ? *props.children : ::ui::none());
}

}  // namespace desktop_kit::ui::banners
