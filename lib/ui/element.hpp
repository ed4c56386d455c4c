#pragma once
// The virtual tree a component returns: elements, text, fragments, components and "nothing".
// Build it with the functions of "ui/html.hpp"; the renderer diffs it against the previous tree.
//
//   ui::Element e = div(cls("card"), h2("Title"), busy ? spinner() : ui::none());
//
// Text is always a text node: there is no way to insert markup from a string.
// An `Element` is a value; copies are deep (a component's props are shared, they are immutable).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

// What the page sends with an event. `value`: the element's whole value for "input"; for
// "change" the select's value or, for a checkbox, "true"/"false". `key`: for "keydown".
// For "scroll": where the element is scrolled to, how much of it shows and how tall its
// content is, in CSS pixels.
struct Event {
  std::string name;
  std::string value;
  bool checked = false;
  std::string key;
  double scroll_top = 0, client_height = 0, scroll_height = 0;
};

enum class EventFlags : std::uint8_t { none = 0, stop_propagation = 1, prevent_default = 2 };
constexpr EventFlags operator|(EventFlags a, EventFlags b) { return EventFlags(std::uint8_t(a) | std::uint8_t(b)); }
inline constexpr EventFlags stop_propagation = EventFlags::stop_propagation;
inline constexpr EventFlags prevent_default = EventFlags::prevent_default;

// A handler handed down through props. Two callbacks compare equal whenever both are set or both
// are empty, so a parent that builds a new lambda on every render does not re-render its child;
// the comparison (old == new, done by the renderer) also points the old callback at the new
// handler, so whoever holds the old one calls the newest. Calling an empty callback does nothing.
template <class... Args>
class Callback {
 public:
  Callback() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Callback> && std::is_invocable_v<F&, Args...>) Callback(F f)
      : cell_(std::make_shared<Cell>(Cell{std::function<void(Args...)>(std::move(f))})) {}

  void operator()(Args... args) const {
    if (!cell_ || !cell_->fn) return;
    auto fn = cell_->fn;  // the handler may replace itself while it runs
    fn(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return cell_ && cell_->fn; }

  friend bool operator==(const Callback& old_cb, const Callback& new_cb) {
    if (old_cb.cell_ && new_cb.cell_ && old_cb.cell_ != new_cb.cell_) old_cb.cell_->fn = new_cb.cell_->fn;
    return bool(old_cb) == bool(new_cb);
  }

 private:
  struct Cell {
    std::function<void(Args...)> fn;
  };
  std::shared_ptr<Cell> cell_;
};

// An attribute, or a DOM property (`value`, `checked`) that the page sets on the node itself.
struct Attr {
  enum class Kind : std::uint8_t { attribute, text_property, bool_property };
  Kind kind = Kind::attribute;
  std::string name;
  std::string value;  // for bool properties: "true" or "false"
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct Listener {
  std::string event;
  EventFlags flags = EventFlags::none;
  std::function<void(const Event&)> handler;
};

// A key for an element or component in a list: `li(ui::key(item.id), ...)`.
struct Key {
  std::string value;
};
inline Key key(std::string value) { return Key{std::move(value)}; }

class Element;

namespace internal {
class ComponentInstance;

// A component call: which function, with which props. Immutable once built.
class ComponentDef {
 public:
  virtual ~ComponentDef() = default;
  virtual const void* type() const = 0;
  virtual std::string_view name() const = 0;
  // `old == new` in that order, so callbacks in the old props take the new handlers.
  virtual bool same_props(const ComponentDef& newer) const = 0;
  virtual Element render() const = 0;
};
}  // namespace internal

inline constexpr const char* svg_namespace = "http://www.w3.org/2000/svg";

// One node of the virtual tree. The fields are for the renderer and tests; build elements with
// the markup functions.
class Element {
 public:
  enum class Kind : std::uint8_t { none, text, element, fragment, component };

  Element() = default;  // draws nothing
  static Element text(std::string s);
  static Element tag(std::string_view tag, const char* ns = nullptr);
  static Element fragment(std::vector<Element> children);
  static Element component(std::shared_ptr<const internal::ComponentDef> def);

  Kind kind = Kind::none;
  const char* ns = nullptr;  // namespace of the element (SVG), else HTML
  std::string name;          // tag for elements, the text for text nodes
  std::string key;
  std::vector<Attr> attrs;
  std::vector<Listener> listeners;
  std::vector<Element> children;
  std::shared_ptr<const internal::ComponentDef> def;

  // Set while mounted: the page's node id (elements, text and placeholders for "nothing")
  // and, for components, the instance that renders them.
  std::uint32_t dom = 0;
  std::shared_ptr<internal::ComponentInstance> instance;

  // Gives a component (or any element) its key in a list.
  Element&& with_key(std::string k) && {
    key = std::move(k);
    return std::move(*this);
  }
  // Adds or replaces an attribute (class is joined with a space).
  void set_attr(Attr a);
};

// Draws nothing.
inline Element none() { return Element(); }
// A text node.
inline Element text(std::string s) { return Element::text(std::move(s)); }

}  // namespace ui
