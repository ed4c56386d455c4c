/*
 * Builds the modal window with the steps for connecting an assistant, and the copy buttons inside
 * it. A click on Copy hands the snippet's text to the app's clipboard hook if one is set;
 * otherwise a script runs in the page and a coroutine waits for its answer. Both ways end in the
 * same signal, which switches the button's label after a success. The hook is one value shared by
 * the whole program and read at the moment of the click, so a change also reaches snippets already
 * shown.
 */
#include "desktop_kit/ui/connect.hpp"

#include <nlohmann/json.hpp>

#include "desktop_kit/app.hpp"
#include "desktop_kit/mcp.hpp"
#include "desktop_kit/ui/escape.hpp"
#include "ui/html.hpp"

namespace desktop_kit::ui::connect {

using namespace ::ui::html;

namespace {

Clipboard& clipboard() {
  static Clipboard c;
  return c;
}

// Takes its arguments by value: the coroutine goes on after the click handler that started it has
// returned.
rt::Task<void> copy_in_page(std::string text, ::ui::Signal<bool> copied) {
  auto page = ::ui::eval(copy_script(text));
  auto result = co_await page.join();
  // The answer is JSON text, so success is the word `true`. A missing result or another answer
  // leaves the label as it was.
  if (result && *result == "true") copied.set(true);
}

::ui::Element style_element(const char* css) {
  ::ui::Element style = ::ui::Element::tag("style");
  style.children.push_back(::ui::text(css));
  return style;
}

::ui::Element hint(auto&&... content) { return p(cls("kit-dialog-hint"), std::forward<decltype(content)>(content)...); }

::ui::Element step(const char* number, const char* heading, auto&&... content) {
  return div(cls("kit-connect-step"), h3(span(cls("kit-connect-num"), number), heading),
             std::forward<decltype(content)>(content)...);
}

::ui::Element snippet(std::string text) { return ::ui::component<Snippet>(SnippetProps{std::move(text)}); }

}  // namespace

void set_clipboard(Clipboard c) { clipboard() = std::move(c); }

std::string copy_script(std::string_view text) {
  // A JSON string is also a valid JavaScript literal, so quotes, backslashes and line breaks in
  // the text can't end it early. Bytes that are not valid UTF-8 become replacement characters,
  // where the default handler would throw.
  const std::string literal =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Tries the asynchronous clipboard and turns to a temporary textarea when that is missing or
  // refuses. The script uses `await` and a bare `return`, so it must run as the body of an async
  // function. The braces keep `t` and `fallback` local to this run.
  return "{const t=" + literal +
         ";const fallback=()=>{const a=document.createElement('textarea');a.value=t;document.body.appendChild(a);"
         "a.select();const ok=document.execCommand('copy');a.remove();return ok;};"
         "if(navigator.clipboard){try{await navigator.clipboard.writeText(t);return true;}catch(e){return "
         "fallback();}}return fallback();}";
}

::ui::Element Snippet(const SnippetProps& props) {
  auto copied = ::ui::use_signal(false);
  // Holds copies of the text and the signal, because `props` is a reference that may be gone when
  // the click comes.
  auto copy = [text = props.text, copied] {
    auto done = [copied](bool ok) {
      // A failure changes nothing: after one success the label stays "Copied" until the snippet is
      // shown anew.
      if (ok) copied.set(true);
    };
    if (clipboard())
      clipboard()(text, done);
    else
      ::ui::spawn(copy_in_page(text, copied));
  };
  return div(cls("kit-connect-snippet"), pre(props.text),
             button(cls("kit-connect-copy"), on_click(copy), copied.get() ? "Copied \u2713" : "Copy"));
}

::ui::Element ConnectWindow(const ConnectWindowProps& props) {
  escape::use_escape(props.on_close);
  const std::string id(app::id());
  const std::string name(app::name());
  const auto texts = mcp::Connect::make(id);
  auto close = [on_close = props.on_close] { on_close(); };

  auto note = p(cls("kit-dialog-hint kit-connect-note"), props.note ? ::ui::text(*props.note + " ") : ::ui::none(),
                "Claude in the browser (claude.ai) can\u2019t use this: it only connects to servers on the internet, "
                "and " +
                    name + " runs on your computer. Any other app that speaks MCP can, with the same command: ",
                code(texts.exe + " mcp"));
  auto body = div(
      cls("kit-dialog-body"), p(props.blurb), props.extra ? *props.extra : ::ui::none(),
      step("1", "Claude Desktop",
           hint("Settings \u2192 Developer \u2192 Edit Config, paste this in and save, then quit Claude and open it "
                "again. If the file already has an ",
                code("mcpServers"), " section, add just the ", code(id), " entry to it."),
           snippet(texts.json), hint("The file: " + std::string(texts.config_path))),
      step("2", "Claude Code", hint("Run this once in a terminal:"), snippet(texts.claude)),
      step("3", "Codex", hint("Run this once in a terminal:"), snippet(texts.codex)),
      step("4", "Try it", hint("Ask: " + props.asks)), std::move(note));

  // The window lies inside the backdrop, so its clicks would bubble up and close it; the empty
  // handler with `stop_propagation` holds them back. It also keeps a click on the × from calling
  // `on_close` twice.
  return ::ui::fragment(style_element(dialog_stylesheet()), style_element(connect_stylesheet()),
                        div(cls("kit-dialog-backdrop"), on_click(close),
                            div(cls("kit-dialog-window kit-connect-window"), role("dialog"), aria("modal", "true"),
                                on_click([] {}, ::ui::stop_propagation),
                                div(cls("kit-dialog-head"), h2("Use " + name + " from Claude or Codex"),
                                    button(cls("kit-dialog-close"), title("Close"), on_click(close), "\u00D7")),
                                std::move(body))));
}

// The 48px taken off the window's height are the backdrop's padding, 24px above and 24px below, so
// a long window scrolls inside itself and stays on screen.
const char* dialog_stylesheet() {
  return R"css(.kit-dialog-backdrop{position:fixed;inset:0;z-index:1000;display:flex;align-items:center;justify-content:center;padding:24px;background:rgba(0,0,0,0.5)}
.kit-dialog-window{position:relative;width:100%;max-width:480px;max-height:calc(100vh - 48px);overflow-y:auto;box-sizing:border-box;background:var(--kit-bar,#1a1d24);color:var(--kit-text,#e6e8ec);border:1px solid var(--kit-line,#2a2f3a);border-radius:12px;box-shadow:0 16px 48px rgba(0,0,0,0.4);font:13.5px/1.5 -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif}
.kit-dialog-head{display:flex;align-items:center;justify-content:space-between;padding:16px 18px 0}
.kit-dialog-head h2{margin:0;font-size:17px;font-weight:700}
.kit-dialog-body{padding:10px 18px 18px}
.kit-dialog-body p{margin:0 0 10px}
.kit-dialog-hint{color:var(--kit-muted,#8a909c);font-size:12.5px}
.kit-dialog-close{padding:0 4px;margin:0;border:none;background:transparent;color:var(--kit-muted,#8a909c);font-size:22px;line-height:1;cursor:pointer}
.kit-dialog-close:hover{color:var(--kit-text,#e6e8ec)}
)css";
}

// Has to come after `dialog_stylesheet`: `.kit-connect-window` and `.kit-dialog-window` weigh the
// same, so the later 620px wins over 480px. The 70px on the right of `pre` keep the text clear of
// the Copy button, which is placed on top of that corner.
const char* connect_stylesheet() {
  return R"css(.kit-connect-window{max-width:620px}
.kit-connect-step{margin:14px 0 0}
.kit-connect-step h3{margin:0 0 4px;font-size:13.5px;font-weight:700}
.kit-connect-num{display:inline-block;width:18px;height:18px;margin-right:6px;border-radius:50%;text-align:center;line-height:18px;font-size:11px;background:var(--kit-accent,#6ea8fe);color:var(--kit-bar,#1a1d24)}
.kit-connect-snippet{position:relative;margin:6px 0}
.kit-connect-snippet pre{margin:0;padding:10px 70px 10px 10px;overflow-x:auto;border:1px solid var(--kit-line,#2a2f3a);border-radius:6px;background:rgba(127,127,127,0.08);font:12px ui-monospace,SFMono-Regular,Menlo,monospace;white-space:pre-wrap;word-break:break-all}
.kit-connect-copy{position:absolute;top:6px;right:6px;padding:2px 8px;border:1px solid var(--kit-line,#2a2f3a);border-radius:5px;background:var(--kit-bar,#1a1d24);color:var(--kit-text,#e6e8ec);font-size:11.5px;cursor:pointer}
.kit-connect-window code{font:12px ui-monospace,SFMono-Regular,Menlo,monospace}
.kit-connect-window .kit-connect-note{margin-top:14px}
)css";
}

}  // namespace desktop_kit::ui::connect
