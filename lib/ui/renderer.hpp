#pragma once
// Renders a component tree into a page and keeps it up to date.
//
//   ui::Renderer renderer(host, ui::component<app::App>());   // first render, one patch list
//   renderer.receive(R"({"event":"click","id":7,"data":{}})");  // runs the handler, then flushes
//
// Dirty components re-render after the current handler (or, for writes made by tasks, in a flush
// posted to the runtime's main executor); the new tree is diffed against the old one and the
// page receives one patch list per flush; effects run after it. Patch operations (JSON arrays):
//   ["element", id, tag, ns|null]  ["text", id, text]  ["set_text", id, text]
//   ["attr", id, name, value]  ["remove_attr", id, name]  ["prop", id, name, value, expected?]
//   ["insert", parent, id, before|0]  ["remove", id]  ["listen", id, event, flags]  ["unlisten", id, event]
// (`flags`: 1 stop propagation, 2 prevent default; "insert" with before 0 appends; inserting a
// node that is in the page moves it; "remove" takes the node and its subtree; a "prop" with
// `expected` is set only while the form control still holds `expected`, see "ui/diff.hpp".)
//
// Threading: construct, use and destroy on the runtime's main executor.
#include <memory>
#include <string>
#include <string_view>

#include "ui/element.hpp"
#include "ui/page.hpp"

namespace ui {

namespace internal {
class RendererImpl;
}

class Renderer {
 public:
  // Renders `root` (usually `ui::component<App>()`) into the page's mounting element at once.
  Renderer(PageChannel& page, Element root);
  // Disposes the tree: drop hooks and cleanups run, tasks are cancelled. Sends nothing.
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // A message from the page (see "ui/page.hpp"), on the main executor. Malformed messages and
  // events for nodes that are gone are ignored.
  void receive(std::string_view message);

 private:
  std::unique_ptr<internal::RendererImpl> impl_;
};

}  // namespace ui
