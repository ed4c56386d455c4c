#pragma once
// The kit's strip of banners under the header (update offers, the maker's notices),
// followed by `children`. A small first version: the strip stays empty and no
// background loop runs yet; the update, notice and statistics loops come with the
// kit's own work.
//
//   ui::component<Banners>(BannersProps{.record_usage = true})
#include <optional>
#include <string>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace desktop_kit::ui::banners {

struct BannersProps {
  bool record_usage = false;
  ::ui::Callback<std::string> on_update_found;
  ::ui::Callback<std::string> on_update_clicked;
  std::optional<::ui::Element> children;

  // Elements are compared by presence: the holder re-renders the strip itself when they change.
  bool operator==(const BannersProps& o) const {
    return record_usage == o.record_usage && on_update_found == o.on_update_found &&
           on_update_clicked == o.on_update_clicked && children.has_value() == o.children.has_value();
  }
};

::ui::Element Banners(const BannersProps& props);

}  // namespace desktop_kit::ui::banners
