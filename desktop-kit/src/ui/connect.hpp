#pragma once
// The kit's modal window that tells the user how to connect AI assistants to the
// app's tool server: Claude Desktop through its configuration file, Claude Code and
// Codex through one terminal command each, an example request, and a note on other
// assistants. Each text to paste stands in a `Snippet` with its own Copy button.
// It closes by its ×, a click on the dark area around it, or Escape; each only runs
// `on_close`, and the holder stops showing it.
//
//   ui::component<ConnectWindow>(ConnectWindowProps{.blurb = "Ask Claude to ...", .asks = "...",
//                                                   .note = {}, .extra = {}, .on_close = close})
//
// Copying goes through the clipboard hook when the app has set one (the window's own
// clipboard), else through the page; the button reads "Copied ✓" only once the
// clipboard took the text.
#include <functional>
#include <optional>
#include <string>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace desktop_kit::ui::connect {

struct ConnectWindowProps {
  std::string blurb;
  std::string asks;
  std::optional<std::string> note;
  std::optional<::ui::Element> extra;
  ::ui::Callback<> on_close;

  // Elements are compared by presence: the holder re-renders the window itself when they change.
  bool operator==(const ConnectWindowProps& o) const {
    return blurb == o.blurb && asks == o.asks && note == o.note && extra.has_value() == o.extra.has_value() &&
           on_close == o.on_close;
  }
};

::ui::Element ConnectWindow(const ConnectWindowProps& props);

struct SnippetProps {
  std::string text;
  bool operator==(const SnippetProps&) const = default;
};

// A box showing `text` with a Copy button.
::ui::Element Snippet(const SnippetProps& props);

// Puts a text on the system clipboard and says, through `done`, whether it worked.
using Clipboard = std::function<void(std::string text, std::function<void(bool)> done)>;
// Sets the clipboard the snippets use (main thread); an empty function falls back to the page.
void set_clipboard(Clipboard clipboard);

// The page script that copies `text` and gives true when the clipboard took it.
std::string copy_script(std::string_view text);

// The stylesheets the window emits.
const char* dialog_stylesheet();
const char* connect_stylesheet();

}  // namespace desktop_kit::ui::connect
