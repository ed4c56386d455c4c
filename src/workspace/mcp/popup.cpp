/*
 * Renders the kit's connect window with the program's two texts, and sends its copy buttons to the
 * window's host, whose yes or no comes back to the button through `done`.
 */
#include "workspace/mcp/popup.hpp"

#include "desktop_kit/ui/connect.hpp"
#include "window.hpp"

namespace workspace::mcp::popup {

const char* const kBlurb =
    "Ask Claude to fill in your store listing: write and translate the store text, caption the screenshots in every "
    "language, bump the version, generate the screenshots and run a build. It works on the same projects as this "
    "window, and what it changes shows up here within a couple of seconds. Uploading to the stores stays here, in the "
    "Submit step.";

// A curly quote takes three bytes in UTF-8, so the 133 other characters and the four quotes make
// the 145 bytes the popup test expects.
const char* const kAsks =
    "\u201CWhat does my project still need before a release?\u201D, or \u201CTranslate the store text and captions "
    "into French and generate the screenshots.\u201D";

ui::Element McpPopup(const McpPopupProps& props) {
  namespace connect = desktop_kit::ui::connect;
  // The snippets copy through the window's own clipboard, which says whether it took the text.
  ui::use_hook([] {
    // The host is looked up when a copy happens, not when the popup renders, so a host set after
    // rendering is the one used.
    connect::set_clipboard([](std::string text, std::function<void(bool)> done) {
      window::host().write_clipboard(std::move(text), std::move(done));
    });
    return 0;
  });
  return ui::component<connect::ConnectWindow>(connect::ConnectWindowProps{
      .blurb = kBlurb, .asks = kAsks, .note = std::nullopt, .extra = std::nullopt, .on_close = props.on_close});
}

}  // namespace workspace::mcp::popup
