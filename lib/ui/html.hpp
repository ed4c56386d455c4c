#pragma once
// Markup builders. Each element function takes attributes, listeners, keys and children in any
// order; strings become text nodes, a `std::vector<Element>` becomes a fragment (a list).
//
//   using namespace ui::html;
//   div(cls("card"), h2("Title"), button(cls("btn"), disabled(busy), on_click([=] { go(); }), "Build"))
//   ul(ui::each(items, [](const Item& i) { return li(ui::key(i.id), i.name); }))
//   svg::svg(cls("icon"), svg::view_box("0 0 24 24"), aria("hidden", "true"), svg::path(svg::d("M20 6L9 17l-5-5")))
//
// `value(...)` and `checked(...)` are set as DOM properties (a select's value after its options);
// boolean attributes (`disabled`, `hidden`, `open` ...) are present when true and absent when false.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/element.hpp"

namespace ui {

namespace internal {
inline void add(Element& e, Element child) { e.children.push_back(std::move(child)); }
inline void add(Element& e, std::string s) { e.children.push_back(Element::text(std::move(s))); }
inline void add(Element& e, std::string_view s) { e.children.push_back(Element::text(std::string(s))); }
inline void add(Element& e, const char* s) { e.children.push_back(Element::text(s)); }
inline void add(Element& e, std::vector<Element> list) { e.children.push_back(Element::fragment(std::move(list))); }
inline void add(Element& e, std::optional<Element> maybe) {
  if (maybe) e.children.push_back(std::move(*maybe));
}
inline void add(Element& e, Attr a) { e.set_attr(std::move(a)); }
inline void add(Element& e, std::optional<Attr> a) {
  if (a) e.set_attr(std::move(*a));
}
inline void add(Element& e, Listener l) { e.listeners.push_back(std::move(l)); }
inline void add(Element& e, Key k) { e.key = std::move(k.value); }

template <class... A>
Element build(std::string_view tag, const char* ns, A&&... args) {
  Element e = Element::tag(tag, ns);
  (add(e, std::forward<A>(args)), ...);
  return e;
}

template <class F>
std::function<void(const Event&)> event_handler(F f) {
  if constexpr (std::is_invocable_v<F&, const Event&>)
    return std::function<void(const Event&)>(std::move(f));
  else
    return [f = std::move(f)](const Event&) mutable { f(); };
}
}  // namespace internal

// Children without a wrapping element.
template <class... A>
Element fragment(A&&... children) {
  Element holder;
  (internal::add(holder, std::forward<A>(children)), ...);
  return Element::fragment(std::move(holder.children));
}

// One element per item, as a list; give each a key when the list can change order.
template <class Range, class F>
Element each(const Range& items, F&& f) {
  std::vector<Element> out;
  if constexpr (requires { items.size(); }) out.reserve(items.size());
  for (const auto& item : items) out.push_back(f(item));
  return Element::fragment(std::move(out));
}

namespace html {

#define DRV_UI_ELEMENT(fn, tag_name)                                     \
  template <class... A>                                                  \
  Element fn(A&&... args) {                                              \
    return internal::build(tag_name, nullptr, std::forward<A>(args)...); \
  }
DRV_UI_ELEMENT(a, "a")
DRV_UI_ELEMENT(article, "article")
DRV_UI_ELEMENT(aside, "aside")
DRV_UI_ELEMENT(b, "b")
DRV_UI_ELEMENT(br, "br")
DRV_UI_ELEMENT(button, "button")
DRV_UI_ELEMENT(code, "code")
DRV_UI_ELEMENT(details, "details")
DRV_UI_ELEMENT(dialog, "dialog")
DRV_UI_ELEMENT(div, "div")
DRV_UI_ELEMENT(em, "em")
DRV_UI_ELEMENT(fieldset, "fieldset")
DRV_UI_ELEMENT(footer, "footer")
DRV_UI_ELEMENT(form, "form")
DRV_UI_ELEMENT(h1, "h1")
DRV_UI_ELEMENT(h2, "h2")
DRV_UI_ELEMENT(h3, "h3")
DRV_UI_ELEMENT(h4, "h4")
DRV_UI_ELEMENT(header, "header")
DRV_UI_ELEMENT(hr, "hr")
DRV_UI_ELEMENT(img, "img")
DRV_UI_ELEMENT(input, "input")
DRV_UI_ELEMENT(kbd, "kbd")
DRV_UI_ELEMENT(label, "label")
DRV_UI_ELEMENT(legend, "legend")
DRV_UI_ELEMENT(li, "li")
DRV_UI_ELEMENT(main, "main")
DRV_UI_ELEMENT(nav, "nav")
DRV_UI_ELEMENT(ol, "ol")
DRV_UI_ELEMENT(optgroup, "optgroup")
DRV_UI_ELEMENT(option, "option")
DRV_UI_ELEMENT(p, "p")
DRV_UI_ELEMENT(pre, "pre")
DRV_UI_ELEMENT(section, "section")
DRV_UI_ELEMENT(select, "select")
DRV_UI_ELEMENT(small, "small")
DRV_UI_ELEMENT(span, "span")
DRV_UI_ELEMENT(strong, "strong")
DRV_UI_ELEMENT(summary, "summary")
DRV_UI_ELEMENT(table, "table")
DRV_UI_ELEMENT(tbody, "tbody")
DRV_UI_ELEMENT(td, "td")
DRV_UI_ELEMENT(textarea, "textarea")
DRV_UI_ELEMENT(th, "th")
DRV_UI_ELEMENT(thead, "thead")
DRV_UI_ELEMENT(tr, "tr")
DRV_UI_ELEMENT(ul, "ul")
#undef DRV_UI_ELEMENT

// ---- Attributes --------------------------------------------------------------------------

inline Attr attr(std::string name, std::string value) {
  return Attr{Attr::Kind::attribute, std::move(name), std::move(value)};
}
// Present only when `value` holds a text.
inline std::optional<Attr> maybe_attr(std::string name, std::optional<std::string> value) {
  if (!value) return std::nullopt;
  return attr(std::move(name), std::move(*value));
}
// A boolean attribute: present (empty) when `on`, absent otherwise.
inline std::optional<Attr> bool_attr(std::string name, bool on) {
  if (!on) return std::nullopt;
  return attr(std::move(name), std::string());
}

// The class list: the non-empty parts joined by a space, `cls("btn", busy ? "busy" : "")`.
template <class... S>
requires(std::convertible_to<S, std::string_view>&&...) Attr cls(S&&... parts) {
  std::string out;
  for (std::string_view part : {std::string_view(parts)...}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return attr("class", std::move(out));
}

inline Attr id(std::string v) { return attr("id", std::move(v)); }
inline Attr style(std::string v) { return attr("style", std::move(v)); }
inline Attr title(std::string v) { return attr("title", std::move(v)); }
inline Attr href(std::string v) { return attr("href", std::move(v)); }
inline Attr src(std::string v) { return attr("src", std::move(v)); }
inline Attr alt(std::string v) { return attr("alt", std::move(v)); }
inline Attr type(std::string v) { return attr("type", std::move(v)); }
inline Attr name(std::string v) { return attr("name", std::move(v)); }
inline Attr placeholder(std::string v) { return attr("placeholder", std::move(v)); }
inline Attr role(std::string v) { return attr("role", std::move(v)); }
inline Attr for_(std::string v) { return attr("for", std::move(v)); }
inline Attr target(std::string v) { return attr("target", std::move(v)); }
inline Attr rel(std::string v) { return attr("rel", std::move(v)); }
inline Attr tabindex(int v) { return attr("tabindex", std::to_string(v)); }
inline Attr rows(int v) { return attr("rows", std::to_string(v)); }
inline Attr min(std::string v) { return attr("min", std::move(v)); }
inline Attr max(std::string v) { return attr("max", std::move(v)); }
inline Attr step(std::string v) { return attr("step", std::move(v)); }
inline Attr maxlength(int v) { return attr("maxlength", std::to_string(v)); }
inline Attr autocomplete(std::string v) { return attr("autocomplete", std::move(v)); }
inline Attr spellcheck(bool v) { return attr("spellcheck", v ? "true" : "false"); }
inline Attr width(std::string v) { return attr("width", std::move(v)); }
inline Attr height(std::string v) { return attr("height", std::move(v)); }
inline Attr aria_label(std::string v) { return attr("aria-label", std::move(v)); }
// `aria("hidden", "true")` is aria-hidden="true".
inline Attr aria(std::string_view name, std::string v) { return attr("aria-" + std::string(name), std::move(v)); }
// `data("step", "build")` is data-step="build".
inline Attr data(std::string_view name, std::string v) { return attr("data-" + std::string(name), std::move(v)); }

inline std::optional<Attr> disabled(bool on) { return bool_attr("disabled", on); }
inline std::optional<Attr> hidden(bool on) { return bool_attr("hidden", on); }
inline std::optional<Attr> open(bool on) { return bool_attr("open", on); }
inline std::optional<Attr> readonly(bool on) { return bool_attr("readonly", on); }
inline std::optional<Attr> required(bool on) { return bool_attr("required", on); }
inline std::optional<Attr> multiple(bool on) { return bool_attr("multiple", on); }
inline std::optional<Attr> autofocus(bool on) { return bool_attr("autofocus", on); }
inline std::optional<Attr> selected(bool on) { return bool_attr("selected", on); }

// The live value of an input, text area or select, set as a property. It is written only when it
// differs from what the control last reported, so keystrokes typed while the program answers
// older ones stay; a value the handler changes (upper-cased, clamped) shows once the program has
// answered that control's newest event.
inline Attr value(std::string v) { return Attr{Attr::Kind::text_property, "value", std::move(v)}; }
// The live checked state of a checkbox or radio button.
inline Attr checked(bool on) { return Attr{Attr::Kind::bool_property, "checked", on ? "true" : "false"}; }

// ---- Events ------------------------------------------------------------------------------

// Any event by name; `f` takes `const ui::Event&` or nothing.
template <class F>
Listener on(std::string event, F f, EventFlags flags = EventFlags::none) {
  return Listener{std::move(event), flags, internal::event_handler(std::move(f))};
}
// A click; pass `ui::stop_propagation` to keep it from the listeners of enclosing elements.
template <class F>
Listener on_click(F f, EventFlags flags = EventFlags::none) {
  return on("click", std::move(f), flags);
}
// Each change of a text field, with its whole value.
template <class F>
requires std::is_invocable_v<F&, std::string> Listener on_input(F f) {
  return Listener{"input", EventFlags::none, [f = std::move(f)](const Event& e) mutable { f(e.value); }};
}
// A committed change: a select's value, or a checkbox's "true"/"false".
template <class F>
requires std::is_invocable_v<F&, std::string> Listener on_change(F f) {
  return Listener{"change", EventFlags::none, [f = std::move(f)](const Event& e) mutable { f(e.value); }};
}
// A key pressed in the element, with its key name ("Enter", "Escape", "a").
template <class F>
requires std::is_invocable_v<F&, std::string> Listener on_keydown(F f) {
  return Listener{"keydown", EventFlags::none, [f = std::move(f)](const Event& e) mutable { f(e.key); }};
}

// ---- SVG ---------------------------------------------------------------------------------

namespace svg {
#define DRV_UI_SVG_ELEMENT(fn, tag_name)                                       \
  template <class... A>                                                        \
  Element fn(A&&... args) {                                                    \
    return internal::build(tag_name, svg_namespace, std::forward<A>(args)...); \
  }
DRV_UI_SVG_ELEMENT(svg, "svg")
DRV_UI_SVG_ELEMENT(path, "path")
DRV_UI_SVG_ELEMENT(g, "g")
DRV_UI_SVG_ELEMENT(circle, "circle")
DRV_UI_SVG_ELEMENT(rect, "rect")
DRV_UI_SVG_ELEMENT(line, "line")
DRV_UI_SVG_ELEMENT(polyline, "polyline")
DRV_UI_SVG_ELEMENT(polygon, "polygon")
#undef DRV_UI_SVG_ELEMENT

inline Attr view_box(std::string v) { return attr("viewBox", std::move(v)); }
inline Attr d(std::string v) { return attr("d", std::move(v)); }
inline Attr fill(std::string v) { return attr("fill", std::move(v)); }
inline Attr stroke(std::string v) { return attr("stroke", std::move(v)); }
inline Attr stroke_width(std::string v) { return attr("stroke-width", std::move(v)); }
}  // namespace svg

}  // namespace html
}  // namespace ui
