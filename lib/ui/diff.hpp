#pragma once
// Turns changes of the virtual tree into patch operations. Every mounted node has a page id; a
// component's nodes are followed by an empty text node (its marker), so a component that renders
// again alone knows where its own appends go. Handlers stay here, keyed by page id: changing a
// handler costs no patch. Internal to the framework.
//
// Form controls: the page's input, text area or select holds what the user typed before the
// program hears of it, and keystrokes keep coming while the program answers the older ones. So a
// bound property (`value`, `checked`) is written only when the program's value differs from what
// the control last reported (or was last given), and only when the program changed its value or
// answers an event of that very control (a transformed or refused entry shows what was kept).
// The page sets it only while the control still holds what the program believed it held.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/element.hpp"
#include "ui/patch.hpp"
#include "ui/reactive.hpp"

namespace ui::internal {

class ComponentInstance;
class RendererImpl;

// What a bound control's page node holds as far as the program knows: what it last reported, or
// what the program last wrote.
struct Control {
  std::optional<std::string> value, checked;
};

struct Handlers {
  std::vector<Listener> listeners;
  std::weak_ptr<Owner> owner;  // current while a handler runs, so its tasks belong to the component
};

class Differ {
 public:
  Differ(PatchWriter& out, RendererImpl* renderer) : out_(out), renderer_(renderer) {}

  // Creates the page nodes of `e` and inserts them into `parent` before `before` (0: at the end).
  void mount(Element& e, std::uint32_t parent, std::uint32_t before, Owner* owner);
  // Updates the page from the mounted `old` to `neu`; afterwards `neu` is the mounted one.
  // `anchor` is the page node after this part of the list (0: the end of `parent`).
  void patch(Element& old, Element& neu, std::uint32_t parent, std::uint32_t anchor, Owner* owner);
  // Disposes the components in `e` (children first) and, with `remove`, takes its nodes out.
  void unmount(Element& e, bool remove);
  // Renders a component again and patches the page from its previous tree.
  void rerender(ComponentInstance& c);

  const Handlers* handlers(std::uint32_t id) const;
  // `target` sent `event`: an "input" or "change" tells what the control holds now; any event
  // makes the renders it causes answer that control.
  void reported(std::uint32_t target, const Event& event);
  // The event and the renders it caused are over.
  void event_done() { answering_.clear(); }

 private:
  void mount_component(Element& e, std::uint32_t parent, std::uint32_t before, Owner* owner);
  void patch_fragment(Element& old, Element& neu, std::uint32_t parent, std::uint32_t anchor, Owner* owner);
  void patch_component(Element& old, Element& neu);
  void patch_children(std::vector<Element>& old, std::vector<Element>& neu, std::uint32_t parent, std::uint32_t anchor,
                      Owner* owner);
  void patch_keyed(std::vector<Element>& old, std::vector<Element>& neu, std::uint32_t parent, std::uint32_t anchor,
                   Owner* owner);
  void patch_attrs(const Element& old, const Element& neu, bool properties);
  void patch_listeners(std::uint32_t dom, Element& neu, Owner* owner);
  void set_listeners(std::uint32_t dom, Element& e, Owner* owner);
  void write_attr(std::uint32_t dom, const Attr& a, const std::string* expected = nullptr);
  void patch_property(std::uint32_t dom, const Attr* was, const Attr& a);
  void move_before(const Element& e, std::uint32_t parent, std::uint32_t before);
  std::uint32_t new_id() { return next_id_++; }

  PatchWriter& out_;
  RendererImpl* renderer_;
  std::uint32_t next_id_ = 1;
  std::unordered_map<std::uint32_t, Handlers> handlers_;
  std::unordered_map<std::uint32_t, Control> controls_;
  std::unordered_set<std::uint32_t> answering_;  // controls whose event is being handled
};

// The first page node of a mounted element.
std::uint32_t first_dom(const Element& e);
// The page nodes of a mounted element at its own level, in order.
void dom_nodes(const Element& e, std::vector<std::uint32_t>& out);
// Checks the keys of every list in a freshly rendered tree (not inside child components): within
// one list, keys are all set or all absent, and never repeated.
std::optional<std::string> key_error(const Element& e);
// Positions (into `seq`) of a longest strictly increasing subsequence, ignoring entries < 0.
std::vector<std::size_t> longest_increasing(const std::vector<long>& seq);

}  // namespace ui::internal
