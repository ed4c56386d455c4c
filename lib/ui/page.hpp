#pragma once
// The boundary between the renderer and a page: what the renderer sends, and the messages a page
// sends back. The window host implements it over the web view; the test harness over an
// in-memory DOM.
//
//   class MyHost : public ui::PageChannel {
//     void send_patches(std::string json) override { run_js(ui::apply_script(json)); }
//     void eval(std::uint64_t id, std::string script) override { run_js(ui::eval_script(id, script)); }
//   };
//   // for every string the page posts to the "drv" message handler, on the main executor:
//   renderer.receive(message);
//
// In a browser the page script (`resources::page_script()`, a document-start user script) defines
// `window.drv`; the host must hold patches and scripts until the page has posted {"ready":true},
// and deliver them in order. Messages from the page (JSON texts):
//   {"event":"click","id":12,"data":{"value":"...","checked":false,"key":"...","target":12}}
//   (`target`: the node the event happened at, when the renderer made it; `id`: the listening node;
//   a "scroll" adds "scrollTop", "clientHeight" and "scrollHeight")
//   {"eval":3,"ok":true,"value":<json>}   {"eval":3,"ok":false,"error":"text"}
//   {"send":3,"value":<json>}             {"ready":true}
#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// The page's mounting element (`#app`) has node id 0; the renderer's ids start at 1.
inline constexpr std::uint32_t mount_id = 0;
// The name of the page's message handler (`window.webkit.messageHandlers.drv`).
inline constexpr std::string_view message_handler_name = "drv";

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // One JSON array of patch operations per flush, to be applied in order.
  virtual void send_patches(std::string json) = 0;
  // A script to run as the body of an async function; its result or error comes back as an
  // {"eval": id, ...} message.
  virtual void eval(std::uint64_t id, std::string script) = 0;
};

// The JavaScript that applies a patch list in a page running the page script.
std::string apply_script(std::string_view patches_json);
// The JavaScript that runs `script` as eval number `id` in a page running the page script.
std::string eval_script(std::uint64_t id, std::string_view script);

}  // namespace ui
