#include "workspace/mcp/popup.hpp"

#include "ui/html.hpp"

namespace workspace::mcp::popup {

using namespace ui::html;

ui::Element McpPopup(const McpPopupProps& props) {
  auto close = [cb = props.on_close] { cb(); };
  return ui::fragment(div(cls("settings-backdrop"), on_click(close)),
                      div(cls("settings-popup settings-popup-wide"), role("dialog"), aria("modal", "true"),
                          aria_label("Connect an assistant"),
                          div(cls("modal-head"), h2("Connect an assistant"),
                              button(cls("modal-close"), title("Close"), on_click(close), "\xC3\x97")),
                          div(cls("modal-body"))));
}

}  // namespace workspace::mcp::popup
