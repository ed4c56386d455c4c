/*
 * Builds virtual tree nodes by filling just the fields each kind uses; `set_attr` then merges
 * attributes in place, so a replaced one keeps its position.
 */
#include "ui/element.hpp"

namespace ui {

Element Element::text(std::string s) {
  Element e;
  e.kind = Kind::text;
  e.name = std::move(s);
  return e;
}

Element Element::tag(std::string_view tag, const char* ns) {
  Element e;
  e.kind = Kind::element;
  e.name = tag;
  e.ns = ns;
  return e;
}

Element Element::fragment(std::vector<Element> children) {
  Element e;
  e.kind = Kind::fragment;
  e.children = std::move(children);
  return e;
}

Element Element::component(std::shared_ptr<const internal::ComponentDef> def) {
  Element e;
  e.kind = Kind::component;
  e.def = std::move(def);
  return e;
}

void Element::set_attr(Attr a) {
  for (auto& old : attrs) {
    // The kind counts too: an attribute and a property both named "value" stay separate entries.
    if (old.name != a.name || old.kind != a.kind) continue;
    // "btn" then "busy" gives "btn busy"; an empty old class is overwritten, which avoids a
    // leading space.
    if (a.name == "class" && a.kind == Attr::Kind::attribute && !old.value.empty() && !a.value.empty())
      old.value += ' ' + a.value;
    else
      old.value = std::move(a.value);
    return;
  }
  attrs.push_back(std::move(a));
}

}  // namespace ui
