/*
 * Builds the app's top bar: settings, MCP and feedback at the right end, then whatever the caller
 * adds. The bar carries its stylesheet along, and that sheet also has the classes for a toolbar,
 * tabs and a settings window, so they are styled while the header is shown. The callbacks and
 * optional elements in the props decide which parts appear.
 */
#include "desktop_kit/ui/header.hpp"

#include <string>

#include "desktop_kit/app.hpp"
#include "desktop_kit/feedback.hpp"
#include "ui/html.hpp"

namespace desktop_kit::ui::header {

using namespace ::ui::html;

// `--kit-header-h` is the height that the sticky bars take up: 44px, or 44 + 38 = 82px once a
// `.kit-toolbar` is in the page. The toolbar sticks at 44px, right below the header, so that
// offset, the header's height and the variable must change together. `.kit-icon` has to follow
// `.kit-btn`, since their selectors weigh the same and the later `padding:0` must win. The
// `.kit-btn` rules apply inside `.kit-header` or `.kit-toolbar`; elsewhere the class gets nothing
// from this sheet.
const char* kit_stylesheet() {
  // The app sets the --kit-* colours on body and on body.light; every use carries a fallback.
  return R"css(:root{--kit-header-h:44px;--kit-toolbar-h:38px}
:root:has(.kit-toolbar){--kit-header-h:calc(44px + var(--kit-toolbar-h))}
.kit-header{display:flex;align-items:center;justify-content:flex-end;gap:14px;height:44px;box-sizing:border-box;padding:0 10px 0 16px;background:var(--kit-bar,#1a1d24);border-bottom:1px solid var(--kit-line,#2a2f3a);color:var(--kit-text,#e6e8ec);font:13px/1 -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif;flex-shrink:0;position:sticky;top:0;z-index:30;user-select:none;-webkit-user-select:none}
.kit-toolbar{display:flex;align-items:center;gap:10px;height:var(--kit-toolbar-h,38px);box-sizing:border-box;padding:0 10px;background:var(--kit-bar,#1a1d24);border-bottom:1px solid var(--kit-line,#2a2f3a);color:var(--kit-text,#e6e8ec);font:13px/1 -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif;overflow:hidden;flex-shrink:0;position:sticky;top:44px;z-index:29}
.kit-toolbar .kit-spacer{flex:1}
.kit-right{display:flex;align-items:center;gap:4px;flex-shrink:0}
.kit-header .kit-btn,.kit-toolbar .kit-btn{display:inline-flex;align-items:center;justify-content:center;gap:5px;height:28px;box-sizing:border-box;padding:0 10px;margin:0;border:1px solid transparent;border-radius:6px;background:transparent;color:var(--kit-text,#e6e8ec);font:inherit;font-size:12.5px;font-weight:500;white-space:nowrap;text-decoration:none;cursor:pointer}
.kit-header .kit-btn:hover:not(:disabled),.kit-toolbar .kit-btn:hover:not(:disabled){background:var(--kit-hover,rgba(255,255,255,0.06));border-color:var(--kit-line,#2a2f3a)}
.kit-header .kit-btn:disabled,.kit-toolbar .kit-btn:disabled{opacity:0.5;cursor:default}
.kit-header .kit-btn.kit-on,.kit-toolbar .kit-btn.kit-on{color:var(--kit-accent,#6ea8fe);border-color:var(--kit-accent,#6ea8fe)}
.kit-header .kit-icon,.kit-toolbar .kit-icon{width:30px;padding:0}
.kit-header .kit-icon svg,.kit-toolbar .kit-icon svg{width:16px;height:16px;fill:none;stroke:currentColor;stroke-width:1.75;stroke-linecap:round;stroke-linejoin:round}
.kit-tabs{display:flex;gap:2px}
.kit-tab{display:inline-flex;align-items:center;gap:6px;height:28px;padding:0 11px;border:none;border-radius:6px;background:transparent;color:var(--kit-muted,#8a909c);font:inherit;font-size:12.5px;font-weight:500;cursor:pointer}
.kit-tab:hover{color:var(--kit-text,#e6e8ec);background:var(--kit-hover,rgba(255,255,255,0.06))}
.kit-tab.kit-on{color:var(--kit-text,#e6e8ec);background:var(--kit-hover,rgba(255,255,255,0.06));box-shadow:inset 0 -2px 0 var(--kit-accent,#6ea8fe)}
.kit-detail{font-size:11.5px;color:var(--kit-muted,#8a909c);white-space:nowrap;overflow:hidden;text-overflow:ellipsis;min-width:0;flex-shrink:1}
.kit-model{gap:0}
.kit-flag{width:18px;height:12px;border-radius:2px;flex-shrink:0}
.kit-set-general{display:flex;flex-direction:column;gap:10px;padding:8px 0}
.kit-set-row{display:flex;align-items:center;justify-content:space-between;gap:12px}
.kit-set-label{font-weight:500}
.kit-set-muted{color:var(--kit-muted,#8a909c);font-size:12.5px;font-variant-numeric:tabular-nums}
.kit-set-seg{display:inline-flex;border:1px solid var(--kit-line,#2a2f3a);border-radius:6px;overflow:hidden}
.kit-set-seg button{height:28px;padding:0 12px;margin:0;border:none;background:transparent;color:var(--kit-muted,#8a909c);font:inherit;font-size:12.5px;cursor:pointer}
.kit-set-seg button.kit-on{background:var(--kit-hover,rgba(255,255,255,0.06));color:var(--kit-text,#e6e8ec)}
.kit-set-backdrop{position:fixed;inset:0;z-index:1000;display:flex;align-items:center;justify-content:center;padding:24px;background:rgba(0,0,0,0.5)}
.kit-set-window{outline:none;width:100%;max-width:480px;max-height:calc(100vh - 48px);overflow-y:auto;box-sizing:border-box;padding:16px 18px 18px;background:var(--kit-bar,#1a1d24);color:var(--kit-text,#e6e8ec);border:1px solid var(--kit-line,#2a2f3a);border-radius:12px;box-shadow:0 16px 48px rgba(0,0,0,0.4);font:13.5px/1.5 -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif}
.kit-set-head{display:flex;align-items:center;justify-content:space-between;margin-bottom:8px}
.kit-set-head h2{margin:0;font-size:17px;font-weight:700}
.kit-set-close{padding:0 4px;margin:0;border:none;background:transparent;color:var(--kit-muted,#8a909c);font-size:22px;line-height:1;cursor:pointer}
.kit-set-close:hover{color:var(--kit-text,#e6e8ec)}
.kit-set-actions{display:flex;flex-wrap:wrap;gap:8px;padding:8px 0}
.kit-set-btn{display:inline-flex;align-items:center;justify-content:center;gap:6px;height:30px;padding:0 12px;margin:0;border:1px solid var(--kit-line,#2a2f3a);border-radius:6px;background:transparent;color:var(--kit-text,#e6e8ec);font:inherit;font-size:12.5px;font-weight:500;white-space:nowrap;cursor:pointer}
.kit-set-btn:hover{background:var(--kit-hover,rgba(255,255,255,0.06))}
.kit-set-btn:disabled{opacity:0.5;cursor:default}
.kit-set-btn.kit-on{color:var(--kit-accent,#6ea8fe);border-color:var(--kit-accent,#6ea8fe)}
)css";
}

::ui::Element kit_style() {
  ::ui::Element style = ::ui::Element::tag("style");
  style.children.push_back(::ui::text(kit_stylesheet()));
  return style;
}

namespace {
::ui::Element gear() {
  // Hidden from screen readers, since the button around it has its own label. The drawing sets no
  // colours: `.kit-icon svg` in the stylesheet gives it an outline in the text colour, and without
  // that rule SVG's default would fill it black.
  return svg::svg(
      svg::view_box("0 0 24 24"), aria("hidden", "true"),
      svg::circle(attr("cx", "12"), attr("cy", "12"), attr("r", "3")),
      svg::path(
          svg::d("M19.4 15a1.7 1.7 0 00.3 1.8l.1.1a2 2 0 11-2.8 2.8l-.1-.1a1.7 1.7 0 00-1.8-.3 1.7 1.7 0 00-1 "
                 "1.5V21a2 2 0 11-4 0v-.1a1.7 1.7 0 00-1.1-1.5 1.7 1.7 0 00-1.8.3l-.1.1a2 2 0 11-2.8-2.8l.1-.1a1.7 "
                 "1.7 0 00.3-1.8 1.7 1.7 0 00-1.5-1H3a2 2 0 110-4h.1a1.7 1.7 0 001.5-1.1 1.7 1.7 0 00-.3-1.8l-.1-.1a2 "
                 "2 0 112.8-2.8l.1.1a1.7 1.7 0 001.8.3H9a1.7 1.7 0 001-1.5V3a2 2 0 114 0v.1a1.7 1.7 0 001 1.5 1.7 1.7 "
                 "0 001.8-.3l.1-.1a2 2 0 112.8 2.8l-.1.1a1.7 1.7 0 00-.3 1.8V9a1.7 1.7 0 001.5 1H21a2 2 0 110 "
                 "4h-.1a1.7 1.7 0 00-1.5 1z")));
}
}  // namespace

::ui::Element Header(const HeaderProps& props) {
  const std::string name(app::name());
  // An element from the caller replaces the whole default button, and `on_settings` is then not
  // used here. The lambda copies the callback, because the click comes after this function has
  // returned and `props` may be gone.
  auto settings = props.settings ? *props.settings
                                 : button(cls("kit-btn kit-icon"), title("Settings"), aria_label("Settings"),
                                          on_click([cb = props.on_settings] { cb(); }), gear());
  // Leaving `on_mcp` empty drops the button; `none` takes its place in the row.
  auto mcp = props.on_mcp ? button(cls("kit-btn"), title("Use " + name + " from Claude Desktop or Claude Code"),
                                   on_click([cb = props.on_mcp] { cb(); }), "MCP")
                          : ::ui::none();
  // A link styled as a button; `_blank` asks for a new window, so the app's page stays. The
  // variable shares its name with the namespace in `feedback::contact_url()`, which compiles
  // because a name before `::` is looked up among namespaces and types, not variables.
  auto feedback = a(cls("kit-btn"), href(feedback::contact_url()), target("_blank"),
                    title("Ideas, bugs, questions: send them to the person who makes " + name), "Feedback");
  // `header` has to be written in full: alone it would mean the enclosing namespace
  // `desktop_kit::ui::header`, which hides the element function. The leading `::` is needed too,
  // since `ui` in here is `desktop_kit::ui`. The local elements are moved into the row, while
  // `trailing` is copied because `props` is const.
  return ::ui::fragment(
      kit_style(),
      ::ui::html::header(cls("kit-header"), div(cls("kit-right"), std::move(settings), std::move(mcp),
                                                std::move(feedback), props.trailing ? *props.trailing : ::ui::none())));
}

}  // namespace desktop_kit::ui::header
