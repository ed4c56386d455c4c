#pragma once
// The program's connect popup: the kit's connect window with the program's own
// description and example requests. It holds no state; closing it (×, a click
// around it, Escape) only runs `on_close`.
//
//   mcp_open.get() ? ui::component<McpPopup>(McpPopupProps{[=] { mcp_open.set(false); }}) : ui::none()
//
// Copy buttons put their text on the window's clipboard.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace workspace::mcp::popup {

struct McpPopupProps {
  ui::Callback<> on_close;
  bool operator==(const McpPopupProps&) const = default;
};

ui::Element McpPopup(const McpPopupProps& props);

// The popup's description and example requests.
extern const char* const kBlurb;
extern const char* const kAsks;

}  // namespace workspace::mcp::popup
