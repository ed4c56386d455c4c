/*
 * Turns the difference between two element trees into DOM commands written to `out_`, which name
 * nodes by number. mount creates nodes, patch carries ids, listeners and component instances from
 * the old tree to the new one and sends what changed, and unmount drops nodes with their records.
 * A component's re-render enters through rerender, which patches its kept output with the fresh
 * one. Positions are given as the node to insert before, 0 meaning no following sibling, so each
 * step depends on the node after it being in place already. Between patches the differ remembers
 * each element's handlers and what each form control shows.
 */
#include "ui/diff.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "ui/instance.hpp"

namespace ui::internal {
namespace {

// Decides whether the old nodes can be reused. The key counts too, so changing an element's key
// replaces its whole subtree, and with it any component state inside.
bool same_kind(const Element& a, const Element& b) {
  if (a.kind != b.kind || a.key != b.key) return false;
  if (a.kind == Element::Kind::element) return a.name == b.name && a.ns == b.ns;
  if (a.kind == Element::Kind::component) return a.def->type() == b.def->type();
  return true;
}

bool is_property(const Attr& a) { return a.kind != Attr::Kind::attribute; }

// The choice goes by kind alone: a control has one remembered text value and one remembered
// checked state.
std::optional<std::string>& shown(Control& c, const Attr& property) {
  return property.kind == Attr::Kind::bool_property ? c.checked : c.value;
}

const Attr* find_attr(const std::vector<Attr>& attrs, const Attr& like) {
  for (const auto& a : attrs)
    if (a.kind == like.kind && a.name == like.name) return &a;
  return nullptr;
}

// The page gets one listener per event name, so the flags of all handlers for that event are
// combined: 1 and 2 give 3. `found` tells an event without flags from an event without handlers.
int flags_for(const std::vector<Listener>& ls, std::string_view event, bool& found) {
  int flags = 0;
  found = false;
  for (const auto& l : ls) {
    if (l.event != event) continue;
    found = true;
    flags |= int(l.flags);
  }
  return flags;
}

}  // namespace

// The id to insert before in order to land just ahead of `e`. An empty fragment answers with its
// placeholder, so every mounted element has one.
std::uint32_t first_dom(const Element& e) {
  switch (e.kind) {
    case Element::Kind::fragment:
      return e.children.empty() ? e.dom : first_dom(e.children.front());
    case Element::Kind::component:
      return first_dom(e.instance->rendered);
    default:
      return e.dom;
  }
}

// Lists the top-level nodes in document order without entering elements, whose children travel
// with them. A component showing texts 5 and 6 with marker 7 gives 5, 6, 7.
void dom_nodes(const Element& e, std::vector<std::uint32_t>& out) {
  switch (e.kind) {
    case Element::Kind::fragment:
      if (e.children.empty()) out.push_back(e.dom);
      for (const auto& c : e.children) dom_nodes(c, out);
      return;
    case Element::Kind::component:
      dom_nodes(e.instance->rendered, out);
      out.push_back(e.instance->marker);
      return;
    default:
      out.push_back(e.dom);
  }
}

// An empty key means no key. Component elements are skipped because their output is checked when
// they render themselves.
std::optional<std::string> key_error(const Element& e) {
  if (e.kind == Element::Kind::component || e.children.empty()) return std::nullopt;
  std::size_t keyed = 0;
  for (const auto& c : e.children) keyed += !c.key.empty();
  if (keyed != 0 && keyed != e.children.size())
    return "a list mixes children with and without keys (" + std::to_string(keyed) + " of " +
           std::to_string(e.children.size()) + " have keys)";
  if (keyed) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(keyed);
    for (const auto& c : e.children)
      if (!seen.insert(c.key).second) return "duplicate key \"" + c.key + "\" in a list";
  }
  for (const auto& c : e.children)
    if (auto err = key_error(c)) return err;
  return std::nullopt;
}

// Returns the positions of a longest strictly increasing run, skipping negative entries, in O(n
// log n). For {2, -1, 0, 1}, position 0 is first the best run of length 1, then position 2
// replaces it because 0 is smaller, and position 3 extends that to {2, 3}.
std::vector<std::size_t> longest_increasing(const std::vector<long>& seq) {
  std::vector<std::size_t> tails;  // tails[k]: position ending the best run of length k+1
  std::vector<long> prev(seq.size(), -1);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (seq[i] < 0) continue;
    auto it =
        std::lower_bound(tails.begin(), tails.end(), seq[i], [&](std::size_t pos, long v) { return seq[pos] < v; });
    // Links to the end of the best run one shorter; following these links backwards from the last
    // tail rebuilds the run.
    if (it != tails.begin()) prev[i] = long(*(it - 1));
    if (it == tails.end())
      tails.push_back(i);
    else
      *it = i;
  }
  std::vector<std::size_t> out(tails.size());
  long at = tails.empty() ? -1 : long(tails.back());
  for (std::size_t k = out.size(); k-- > 0; at = prev[std::size_t(at)]) out[k] = std::size_t(at);
  return out;
}

// Null when the element has no listeners. A patch that reaches the element replaces or erases the
// handlers, so do not keep the pointer across one.
const Handlers* Differ::handlers(std::uint32_t id) const {
  auto it = handlers_.find(id);
  return it == handlers_.end() ? nullptr : &it->second;
}

// Records what the user entered as what the control now shows, so the next patch compares against
// the live state and not the last value written. The target is marked before the event name is
// checked, so a click, too, lets the program's value be applied again.
void Differ::reported(std::uint32_t target, const Event& event) {
  auto it = controls_.find(target);
  if (it == controls_.end()) return;
  answering_.insert(target);
  if (event.name != "input" && event.name != "change") return;
  auto& control = it->second;
  if (control.value) control.value = event.value;
  if (control.checked) control.checked = event.checked ? "true" : "false";
}

// ---- Mounting ----------------------------------------------------------------------------

void Differ::mount(Element& e, std::uint32_t parent, std::uint32_t before, Owner* owner) {
  switch (e.kind) {
    case Element::Kind::none:
      // Something that shows nothing still gets an empty text node, so that siblings have an id to
      // insert before.
      e.dom = new_id();
      out_.text(e.dom, "");
      out_.insert(parent, e.dom, before);
      return;
    case Element::Kind::text:
      e.dom = new_id();
      out_.text(e.dom, e.name);
      out_.insert(parent, e.dom, before);
      return;
    case Element::Kind::element:
      e.dom = new_id();
      out_.element(e.dom, e.name, e.ns);
      for (const auto& a : e.attrs)
        if (!is_property(a)) write_attr(e.dom, a);
      set_listeners(e.dom, e, owner);
      for (auto& c : e.children) mount(c, e.dom, 0, owner);
      // Properties after the children: a select's value needs its options.
      for (const auto& a : e.attrs)
        if (is_property(a)) write_attr(e.dom, a);
      // Inserted last, so the finished subtree enters the parent in one step.
      out_.insert(parent, e.dom, before);
      return;
    case Element::Kind::fragment:
      if (e.children.empty()) {
        e.dom = new_id();  // a placeholder keeps the list's place
        out_.text(e.dom, "");
        out_.insert(parent, e.dom, before);
        return;
      }
      e.dom = 0;
      // Every child goes before the same node, so they end up in order.
      for (auto& c : e.children) mount(c, parent, before, owner);
      return;
    case Element::Kind::component:
      mount_component(e, parent, before, owner);
      return;
  }
}

void Differ::mount_component(Element& e, std::uint32_t parent, std::uint32_t before, Owner* owner) {
  auto inst = std::make_shared<ComponentInstance>(e.def, owner, renderer_, parent);
  e.instance = inst;
  // If the first render fails, `rendered` is mounted as it was constructed; the component keeps
  // its place and a later render has something to patch.
  if (auto tree = inst->render()) inst->rendered = std::move(*tree);
  inst->rendered_now();
  mount(inst->rendered, parent, before, inst->owner.get());
  // The marker closes the component's output. It gives rerender a fixed anchor, so a component can
  // grow or shrink without knowing its next sibling.
  inst->marker = new_id();
  out_.text(inst->marker, "");
  out_.insert(parent, inst->marker, before);
}

// Removing a node takes its descendants with it, so children of an element are unmounted with
// `remove` false: their records go, but no further commands are sent.
void Differ::unmount(Element& e, bool remove) {
  switch (e.kind) {
    case Element::Kind::none:
    case Element::Kind::text:
      break;
    case Element::Kind::element:
      if (!handlers_.empty()) handlers_.erase(e.dom);
      if (!controls_.empty()) controls_.erase(e.dom);
      for (auto& c : e.children) unmount(c, false);
      break;
    case Element::Kind::fragment:
      if (!e.children.empty()) {
        for (auto& c : e.children) unmount(c, remove);
        return;
      }
      break;
    case Element::Kind::component: {
      auto inst = std::move(e.instance);
      unmount(inst->rendered, remove);
      if (remove) out_.remove(inst->marker);
      // Comes after the rendered tree is unmounted, so inner components are disposed before the
      // one around them.
      inst->dispose();
      return;
    }
  }
  if (remove) out_.remove(e.dom);
}

// Inserting a node that is already in the page moves it. Going through the ids in order, all
// before the same node, keeps their order.
void Differ::move_before(const Element& e, std::uint32_t parent, std::uint32_t before) {
  std::vector<std::uint32_t> ids;
  dom_nodes(e, ids);
  for (auto id : ids) out_.insert(parent, id, before);
}

// ---- Patching ----------------------------------------------------------------------------

void Differ::patch(Element& old, Element& neu, std::uint32_t parent, std::uint32_t anchor, Owner* owner) {
  if (!same_kind(old, neu)) {
    // The new nodes go in first because the old ones mark the place.
    mount(neu, parent, first_dom(old), owner);
    unmount(old, true);
    return;
  }
  switch (neu.kind) {
    case Element::Kind::none:
      neu.dom = old.dom;
      return;
    case Element::Kind::text:
      neu.dom = old.dom;
      if (old.name != neu.name) out_.set_text(neu.dom, neu.name);
      return;
    case Element::Kind::element:
      neu.dom = old.dom;
      patch_attrs(old, neu, false);
      patch_listeners(neu.dom, neu, owner);
      patch_children(old.children, neu.children, neu.dom, 0, owner);
      patch_attrs(old, neu, true);
      return;
    case Element::Kind::fragment:
      patch_fragment(old, neu, parent, anchor, owner);
      return;
    case Element::Kind::component:
      patch_component(old, neu);
      return;
  }
}

void Differ::patch_fragment(Element& old, Element& neu, std::uint32_t parent, std::uint32_t anchor, Owner* owner) {
  if (old.children.empty() && neu.children.empty()) {
    neu.dom = old.dom;
    return;
  }
  // From empty to filled: the placeholder marks the place until the new children are in, then
  // goes. The opposite case below puts a placeholder in before the old children leave.
  if (old.children.empty()) {
    for (auto& c : neu.children) mount(c, parent, old.dom, owner);
    out_.remove(old.dom);
    neu.dom = 0;
    return;
  }
  if (neu.children.empty()) {
    neu.dom = new_id();
    out_.text(neu.dom, "");
    out_.insert(parent, neu.dom, first_dom(old));
    for (auto& c : old.children) unmount(c, true);
    return;
  }
  neu.dom = 0;
  patch_children(old.children, neu.children, parent, anchor, owner);
}

void Differ::patch_component(Element& old, Element& neu) {
  // The new element takes over the same instance, so hook values and rendered output survive the
  // patch.
  auto inst = old.instance;
  neu.instance = inst;
  // `old == new`: equal props keep the old ones (whose callbacks now call the new handlers).
  if (old.def->same_props(*neu.def)) {
    neu.def = old.def;
    return;
  }
  inst->def = neu.def;
  rerender(*inst);
}

void Differ::rerender(ComponentInstance& c) {
  auto tree = c.render();
  c.rendered_now();
  if (!tree) return;  // reported; the previous output stays
  // The old tree is moved out first because patch writes ids into `c.rendered`, which by then must
  // be the new tree.
  Element prev = std::move(c.rendered);
  c.rendered = std::move(*tree);
  patch(prev, c.rendered, c.parent_dom, c.marker, c.owner.get());
}

void Differ::patch_children(std::vector<Element>& old, std::vector<Element>& neu, std::uint32_t parent,
                            std::uint32_t anchor, Owner* owner) {
  // Looking at the first child is enough, since key_error rejects lists that mix keyed and unkeyed
  // children. If just one list has keys, the positional path replaces each pair because their keys
  // differ.
  bool keyed = !old.empty() && !neu.empty() && !old.front().key.empty() && !neu.front().key.empty();
  if (keyed) {
    patch_keyed(old, neu, parent, anchor, owner);
    return;
  }
  std::size_t common = std::min(old.size(), neu.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The next old sibling has not been patched yet, so its first node is still in place to serve
    // as the anchor.
    std::uint32_t after = i + 1 < old.size() ? first_dom(old[i + 1]) : anchor;
    patch(old[i], neu[i], parent, after, owner);
  }
  for (std::size_t i = common; i < neu.size(); ++i) mount(neu[i], parent, anchor, owner);
  for (std::size_t i = common; i < old.size(); ++i) unmount(old[i], true);
}

// Example: old a b c d, new a c b e d. The prefix a and suffix d are patched in place. The middle
// gives `source` = {2, 1, -1} for c, b, e: c and b come from old positions 2 and 1, and e is new.
// The longest run keeps b, so going backwards e is mounted before d, b stays, and c moves before
// b.
void Differ::patch_keyed(std::vector<Element>& old, std::vector<Element>& neu, std::uint32_t parent,
                         std::uint32_t anchor, Owner* owner) {
  std::size_t start = 0, old_end = old.size(), new_end = neu.size();
  // Equal prefix and suffix stay where they are.
  while (start < old_end && start < new_end && old[start].key == neu[start].key) {
    std::uint32_t after = start + 1 < old.size() ? first_dom(old[start + 1]) : anchor;
    patch(old[start], neu[start], parent, after, owner);
    ++start;
  }
  while (old_end > start && new_end > start && old[old_end - 1].key == neu[new_end - 1].key) {
    --old_end;
    --new_end;
    // The suffix is walked from the end, so the new sibling to the right already has its ids.
    std::uint32_t after = new_end + 1 < neu.size() ? first_dom(neu[new_end + 1]) : anchor;
    patch(old[old_end], neu[new_end], parent, after, owner);
  }
  std::uint32_t tail = new_end < neu.size() ? first_dom(neu[new_end]) : anchor;
  if (start == new_end) {
    for (std::size_t i = start; i < old_end; ++i) unmount(old[i], true);
    return;
  }
  if (start == old_end) {
    for (std::size_t i = start; i < new_end; ++i) mount(neu[i], parent, tail, owner);
    return;
  }
  // The middle: reuse by key, keep a longest increasing run in place, move the rest.
  std::unordered_map<std::string_view, std::size_t> new_index;
  new_index.reserve(new_end - start);
  // The index holds views into the new elements' keys, so `neu` must not be resized here. Since
  // keys are unique, no entry is lost.
  for (std::size_t i = start; i < new_end; ++i) new_index.emplace(neu[i].key, i);
  std::vector<long> source(new_end - start, -1);
  for (std::size_t i = start; i < old_end; ++i) {
    auto it = new_index.find(old[i].key);
    if (it == new_index.end())
      unmount(old[i], true);
    else
      source[it->second - start] = long(i);
  }
  std::vector<bool> stays(source.size(), false);
  for (auto pos : longest_increasing(source)) stays[pos] = true;
  // Right to left, so that `neu[j + 1]` is mounted and in its final place before it is used as the
  // position.
  for (std::size_t j = new_end; j-- > start;) {
    std::uint32_t before = j + 1 < new_end ? first_dom(neu[j + 1]) : tail;
    long from = source[j - start];
    if (from < 0) {
      mount(neu[j], parent, before, owner);
      continue;
    }
    patch(old[std::size_t(from)], neu[j], parent, before, owner);
    // Must follow the patch, which gives `neu[j]` the ids to move. It also gathers nodes that the
    // patch created at the new place while the rest still stood at the old one.
    if (!stays[j - start]) move_before(neu[j], parent, before);
  }
}

void Differ::write_attr(std::uint32_t dom, const Attr& a, const std::string* expected) {
  switch (a.kind) {
    case Attr::Kind::attribute:
      out_.attr(dom, a.name, a.value);
      return;
    case Attr::Kind::text_property:
      out_.text_prop(dom, a.name, a.value, expected);
      break;
    case Attr::Kind::bool_property:
      out_.bool_prop(dom, a.name, a.value == "true", expected);
      break;
  }
  // Remembers what was written, so that patch_property can tell it from what the program asks for
  // next.
  shown(controls_[dom], a) = a.value;
}

// Example: the program wrote "a" and the user typed "ab", which reported() stored. If the program
// now renders "ab", nothing is sent. If it renders "a" again, the value is unchanged, but the
// control is waiting for an answer, so "a" is written with "ab" as the expected value.
void Differ::patch_property(std::uint32_t dom, const Attr* was, const Attr& a) {
  const auto& now = shown(controls_[dom], a);
  if (now == a.value) return;  // the control holds it already: an echo would only undo newer keystrokes
  const bool changed = !was || was->value != a.value;
  if (!changed && !answering_.contains(dom)) return;  // what the user entered stays until the program answers it
  // A copy, because `now` refers to the entry that write_attr overwrites.
  const auto expected = now;
  write_attr(dom, a, expected ? &*expected : nullptr);
}

// patch calls this twice, for attributes before the children and for properties after them. Equal
// lists end it early unless a control awaits an answer, because then the same value may have to be
// written again.
void Differ::patch_attrs(const Element& old, const Element& neu, bool properties) {
  const bool answers = properties && !answering_.empty() && answering_.contains(neu.dom);
  if (old.attrs == neu.attrs && !answers) return;
  for (const auto& a : neu.attrs) {
    if (is_property(a) != properties) continue;
    const Attr* was = find_attr(old.attrs, a);
    if (properties)
      patch_property(neu.dom, was, a);
    else if (!was || was->value != a.value)
      write_attr(neu.dom, a);
  }
  if (properties) return;  // a property no longer given keeps its live value
  for (const auto& a : old.attrs)
    if (!is_property(a) && !find_attr(neu.attrs, a)) out_.remove_attr(neu.dom, a.name);
}

void Differ::set_listeners(std::uint32_t dom, Element& e, Owner* owner) {
  if (e.listeners.empty()) return;
  std::vector<std::string_view> done;
  for (const auto& l : e.listeners) {
    if (std::find(done.begin(), done.end(), l.event) != done.end()) continue;
    done.push_back(l.event);
    bool found;
    out_.listen(dom, l.event, flags_for(e.listeners, l.event, found));
  }
  // The listeners move out of the element, so kept trees hold none and later patches compare with
  // `handlers_` instead. The owner is held weakly, so handlers do not keep a removed component's
  // owner alive.
  handlers_[dom] = Handlers{std::move(e.listeners), owner ? owner->weak_from_this() : std::weak_ptr<Owner>()};
  e.listeners.clear();
}

void Differ::patch_listeners(std::uint32_t dom, Element& neu, Owner* owner) {
  auto it = handlers_.find(dom);
  if (it == handlers_.end()) {
    set_listeners(dom, neu, owner);
    return;
  }
  auto& old = it->second.listeners;
  for (const auto& l : old) {
    bool still;
    flags_for(neu.listeners, l.event, still);
    if (!still) out_.unlisten(dom, l.event);
  }
  std::vector<std::string_view> done;
  for (const auto& l : neu.listeners) {
    if (std::find(done.begin(), done.end(), l.event) != done.end()) continue;
    done.push_back(l.event);
    bool had, found;
    int before = flags_for(old, l.event, had);
    int now = flags_for(neu.listeners, l.event, found);
    // The page needs a command just for a new event or changed flags.
    if (!had || before != now) out_.listen(dom, l.event, now);
  }
  if (neu.listeners.empty()) {
    handlers_.erase(it);
    return;
  }
  // Stored even when no command was sent: the functions may be new ones that captured newer
  // values.
  it->second = Handlers{std::move(neu.listeners), owner ? owner->weak_from_this() : std::weak_ptr<Owner>()};
  neu.listeners.clear();
}

}  // namespace ui::internal
