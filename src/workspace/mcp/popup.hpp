#pragma once
// The dialog that shows how to connect an AI assistant to the tool server. A first
// version: the dialog frame; its registration snippets come with the tool server's
// own work.
//
//   ui::component<McpPopup>(McpPopupProps{[=] { open.set(false); }})
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace workspace::mcp::popup {

struct McpPopupProps {
  ui::Callback<> on_close;
  bool operator==(const McpPopupProps&) const = default;
};

ui::Element McpPopup(const McpPopupProps& props);

}  // namespace workspace::mcp::popup
