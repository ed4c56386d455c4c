/*
 * Builds the contact page address from the maker's web origin, adding the app's name and version
 * once an identity is set.
 */
#include "desktop_kit/feedback.hpp"

#include "desktop_kit/app.hpp"
#include "desktop_kit/maker.hpp"
#include "text/text.hpp"

namespace desktop_kit::feedback {

std::string contact_url() {
  std::string url = std::string(maker::web_origin()) + "/en/contact?service=tools";
  if (!app::APP.get()) return url;
  return url + "&app=" + text::replace_all(app::name(), " ", "%20") + "&v=" + std::string(app::version());
}

}  // namespace desktop_kit::feedback
