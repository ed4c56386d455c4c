/*
 * Holds a page tree in memory for testing components: JSON patches change it, selectors read it,
 * and simulated input goes back to the renderer as JSON messages. The harness passes itself to the
 * Renderer; patches come in through send_patches and are applied to the Dom, while scripts come in
 * through eval and queue until they are answered. An action such as click or type updates the node
 * where a browser would, then fire delivers messages to the listeners from the node upwards.
 * Settle then runs the io loop until it is quiet and throws any component errors collected. Node
 * handles share ownership of the tree's nodes, so a handle stays usable after its node leaves the
 * page.
 */
#include "ui/testing.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ui/reactive.hpp"

namespace ui::testing {
namespace internal {

// Children are owned through shared pointers and the parent is a weak one, so the tree has no
// ownership cycle. A node whose parent is gone counts as the top of its own subtree.
struct DomNode {
  std::uint32_t id = 0;
  bool is_text = false;
  std::string tag;
  std::string ns;
  std::string data;  // text nodes
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string value;
  // Tells a value set to the empty string from one never set. A select needs the difference: unset
  // falls back to its first option, set does not.
  bool value_set = false;
  bool checked = false;
  // Event name to flag bits, which fire tests for stop_propagation; the number is not a listener
  // count.
  std::map<std::string, int> listeners;
  std::weak_ptr<DomNode> parent;
  std::vector<std::shared_ptr<DomNode>> children;
};

}  // namespace internal

namespace {

using internal::DomNode;
using NodePtr = std::shared_ptr<DomNode>;

// The result points into the node's attribute list, so it holds only until that list changes. Null
// means the attribute is absent, while a present attribute without a value gives an empty string.
const std::string* find_attr(const DomNode& n, std::string_view name) {
  for (const auto& [k, v] : n.attrs)
    if (k == name) return &v;
  return nullptr;
}

void text_of(const DomNode& n, std::string& out) {
  if (n.is_text) {
    out += n.data;
    return;
  }
  for (const auto& c : n.children) text_of(*c, out);
}

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Compares whole space-separated words, so "btn" does not match class "btn-big". For the last word
// find gives npos, and substr(0, npos) then takes all that remains.
bool has_class(const DomNode& n, std::string_view c) {
  const std::string* cls = find_attr(n, "class");
  if (!cls) return false;
  std::string_view rest = *cls;
  while (!rest.empty()) {
    auto sp = rest.find(' ');
    if (rest.substr(0, sp) == c) return true;
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  return false;
}

// An option without a value attribute stands for its trimmed text, so <option> Red </option> has
// the value "Red". An empty value attribute still wins over the text.
std::string option_value(const DomNode& option) {
  if (const auto* v = find_attr(option, "value")) return *v;
  std::string t;
  text_of(option, t);
  return trimmed(t);
}

// Descends into every element, so options nested in groups are found too, in document order. The
// pointers are borrowed from the tree and must not outlive a change to it.
void collect_options(const DomNode& n, std::vector<const DomNode*>& out) {
  for (const auto& c : n.children) {
    if (c->is_text) continue;
    if (c->tag == "option") out.push_back(c.get());
    collect_options(*c, out);
  }
}

// As a browser does: a select's value is the chosen option's, or the first option's when none
// was chosen; choosing a value no option has leaves it empty.
std::string value_of(const DomNode& n) {
  if (n.tag != "select") return n.value;
  std::vector<const DomNode*> options;
  collect_options(n, options);
  if (n.value_set) {
    for (auto* o : options)
      if (option_value(*o) == n.value) return n.value;
    return "";
  }
  return options.empty() ? "" : option_value(*options.front());
}

// Single quotes pass unchanged because html_of writes attribute values in double quotes.
void escape_html(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// Writes a dump for failure messages rather than strict HTML: live properties appear as .value and
// .checked beside the attributes, so a reader can tell typed input from markup. Depth only sets
// the indentation, two spaces a level.
void html_of(const DomNode& n, std::string& out, int depth) {
  if (n.is_text) {
    if (!n.data.empty()) escape_html(n.data, out);
    return;
  }
  out += '<';
  out += n.tag;
  for (const auto& [k, v] : n.attrs) {
    out += ' ';
    out += k;
    if (!v.empty()) {
      out += "=\"";
      escape_html(v, out);
      out += '"';
    }
  }
  if (n.value_set || n.tag == "select") {
    out += " .value=\"";
    escape_html(value_of(n), out);
    out += '"';
  }
  if (n.checked) out += " .checked";
  out += '>';
  // Only element children start new lines. A node holding just text stays on one line, as in
  // <b>Hi</b>, and the closing tag moves to its own line once an element child was written.
  bool block = false;
  for (const auto& c : n.children) {
    if (!c->is_text) {
      block = true;
      out += '\n';
      out.append(std::size_t(depth + 1) * 2, ' ');
    }
    html_of(*c, out, depth + 1);
  }
  if (block) {
    out += '\n';
    out.append(std::size_t(depth) * 2, ' ');
  }
  out += "</";
  out += n.tag;
  out += '>';
}

// ---- Selectors -------------------------------------------------------------------------------

struct Compound {
  // Parsing "*" leaves this empty, the same as a selector that names no tag.
  std::string tag;  // "" or "*": any
  std::string id;
  std::vector<std::string> classes;
  // A missing second value means the attribute need only be present; a given one must be equal.
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
  std::optional<std::string> text;
};

// Joins has one entry fewer than parts: "ul > li a" gives parts ul, li, a and joins '>' and ' '.
struct Selector {
  std::vector<Compound> parts;
  std::vector<char> joins;  // between parts[i] and parts[i+1]: ' ' descendant, '>' child
};

[[noreturn]] void bad_selector(std::string_view sel, std::string_view why) {
  throw std::runtime_error("bad selector \"" + std::string(sel) + "\": " + std::string(why));
}

// Moves i past the identifier and returns it. When no identifier character stands at i, the result
// is empty and i stays put, which is how parse_compound accepts a selector with no tag.
std::string read_ident(std::string_view s, std::size_t& i) {
  std::size_t b = i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '_')) ++i;
  return std::string(s.substr(b, i - b));
}

// Parses one part with no joins, such as input.big[type=text]. The whole selector comes along as
// sel only so that errors can quote it.
Compound parse_compound(std::string_view sel, std::string_view s) {
  Compound c;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '*')
    ++i;
  else
    c.tag = read_ident(s, i);
  while (i < s.size()) {
    char k = s[i++];
    if (k == '.') {
      c.classes.push_back(read_ident(s, i));
    } else if (k == '#') {
      c.id = read_ident(s, i);
    } else if (k == '[') {
      auto close = s.find(']', i);
      if (close == std::string_view::npos) bad_selector(sel, "missing ]");
      auto inner = s.substr(i, close - i);
      i = close + 1;
      auto eq = inner.find('=');
      if (eq == std::string_view::npos) {
        c.attrs.emplace_back(std::string(inner), std::nullopt);
        continue;
      }
      auto v = inner.substr(eq + 1);
      // Quotes are stripped only as a matching pair of at least two characters, so [type="text"]
      // and [type=text] mean the same.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      c.attrs.emplace_back(std::string(inner.substr(0, eq)), std::string(v));
    } else if (k == ':' && s.substr(i).starts_with("text(")) {
      // Searching from the end lets the text hold parentheses itself, as in :text(Save (2)), so
      // this test has to come last in its compound. In "a:text(x)" i is 2 and close is 8, so the
      // text starts at 7 and is 8 - 2 - 5 = 1 character long.
      auto close = s.rfind(')');
      if (close == std::string_view::npos || close < i) bad_selector(sel, "missing )");
      c.text = std::string(s.substr(i + 5, close - i - 5));
      i = close + 1;
    } else {
      bad_selector(sel, "unexpected '" + std::string(1, k) + "'");
    }
  }
  return c;
}

Selector parse_selector(std::string_view sel) {
  Selector out;
  std::size_t i = 0;
  char join = ' ';
  while (i < sel.size()) {
    if (sel[i] == ' ') {
      ++i;
      continue;
    }
    if (sel[i] == '>') {
      join = '>';
      ++i;
      continue;
    }
    std::size_t b = i;
    // Spaces and '>' inside brackets or parentheses belong to the part, so button:text(Log in)
    // stays whole instead of splitting at the space.
    int depth = 0;
    while (i < sel.size()) {
      char ch = sel[i];
      if (ch == '[' || ch == '(') ++depth;
      if (ch == ']' || ch == ')') --depth;
      if (depth == 0 && (ch == ' ' || ch == '>')) break;
      ++i;
    }
    if (!out.parts.empty()) out.joins.push_back(join);
    out.parts.push_back(parse_compound(sel, sel.substr(b, i - b)));
    // Back to descendant, so that a '>' binds just the two parts around it.
    join = ' ';
  }
  if (out.parts.empty()) bad_selector(sel, "empty");
  return out;
}

// All the conditions must hold. The text condition compares the whole text beneath the element,
// trimmed, so it is an exact match and not a search for a substring.
bool matches_compound(const Compound& c, const DomNode& n) {
  if (n.is_text) return false;
  if (!c.tag.empty() && c.tag != n.tag) return false;
  if (!c.id.empty()) {
    const auto* id = find_attr(n, "id");
    if (!id || *id != c.id) return false;
  }
  for (const auto& cls : c.classes)
    if (!has_class(n, cls)) return false;
  for (const auto& [name, want] : c.attrs) {
    const std::string* have = find_attr(n, name);
    std::string prop;
    // An attribute in the markup takes precedence; without one, [value=x] tests the live value, so
    // typed text and a select's current choice can be matched.
    if (!have && name == "value" && (n.value_set || n.tag == "select")) {
      prop = value_of(n);
      have = &prop;
    }
    if (!have || (want && *have != *want)) return false;
  }
  if (c.text) {
    std::string t;
    text_of(n, t);
    if (trimmed(t) != *c.text) return false;
  }
  return true;
}

// Matches right to left: n must fit the given part, then some ancestor must fit the parts before
// it. Trying further ancestors after a failed one matters for mixed joins: in "ul > li a" the
// nearest li may not sit directly in a ul while an outer one does.
bool matches_from(const Selector& s, std::size_t part, const DomNode& n, const DomNode* scope) {
  if (!matches_compound(s.parts[part], n)) return false;
  if (part == 0) return true;
  char join = s.joins[part - 1];
  // The walk stops below scope, so the node being searched from can never serve as a part of the
  // selector.
  for (auto p = n.parent.lock(); p && p.get() != scope; p = p->parent.lock()) {
    if (matches_from(s, part - 1, *p, scope)) return true;
    // A child join allows the direct parent only, so the first failure ends the search.
    if (join == '>') return false;
  }
  return false;
}

// Visits parents before their children, so results come in document order. The starting node
// itself is never a candidate.
void select_all(const Selector& s, const NodePtr& n, const DomNode* scope, std::vector<Node>& out) {
  for (const auto& c : n->children) {
    if (c->is_text) continue;
    if (matches_from(s, s.parts.size() - 1, *c, scope)) out.emplace_back(c);
    select_all(s, c, scope, out);
  }
}

std::vector<Node> select(const NodePtr& root, std::string_view selector) {
  auto s = parse_selector(selector);
  std::vector<Node> out;
  select_all(s, root, root.get(), out);
  return out;
}

std::string node_html(const DomNode& n) {
  std::string out;
  html_of(n, out, 0);
  return out;
}

[[noreturn]] void no_single_match(std::string_view selector, std::size_t count, const DomNode& scope) {
  throw std::runtime_error("find(\"" + std::string(selector) + "\"): " + std::to_string(count) +
                           " matches, wanted exactly one, in:\n" + node_html(scope));
}

}  // namespace

// ---- Node ----------------------------------------------------------------------------------

bool Node::is_text() const { return n_->is_text; }
const std::string& Node::tag() const { return n_->tag; }
const std::string& Node::ns() const { return n_->ns; }
std::string Node::text() const {
  std::string out;
  text_of(*n_, out);
  return out;
}
std::optional<std::string> Node::attr(std::string_view name) const {
  if (const auto* v = find_attr(*n_, name)) return *v;
  return std::nullopt;
}
std::vector<std::pair<std::string, std::string>> Node::attrs() const { return n_->attrs; }
bool Node::has_class(std::string_view c) const { return testing::has_class(*n_, c); }
std::string Node::value() const { return value_of(*n_); }
bool Node::checked() const { return n_->checked; }
std::map<std::string, int> Node::listeners() const { return n_->listeners; }
std::vector<Node> Node::children() const {
  std::vector<Node> out;
  for (const auto& c : n_->children) out.emplace_back(c);
  return out;
}
std::vector<Node> Node::elements() const {
  std::vector<Node> out;
  for (const auto& c : n_->children)
    if (!c->is_text) out.emplace_back(c);
  return out;
}
std::optional<Node> Node::parent() const {
  if (auto p = n_->parent.lock()) return Node(p);
  return std::nullopt;
}
std::uint32_t Node::id() const { return n_->id; }
// Climbs to the topmost node and checks that it looks like the mount root. A removed node, or one
// not yet inserted, ends its climb at some other node and gives false.
bool Node::attached() const {
  auto n = n_;
  while (auto p = n->parent.lock()) n = p;
  return n->id == mount_id && !n->is_text && n->tag == "div" && find_attr(*n, "id");
}
// Takes the first match in document order and accepts several, whereas find throws unless there is
// exactly one.
std::optional<Node> Node::query(std::string_view selector) const {
  auto all = find_all(selector);
  if (all.empty()) return std::nullopt;
  return all.front();
}
std::vector<Node> Node::find_all(std::string_view selector) const { return select(n_, selector); }
Node Node::find(std::string_view selector) const {
  auto all = find_all(selector);
  if (all.size() != 1) no_single_match(selector, all.size(), *n_);
  return all.front();
}
std::string Node::html() const { return node_html(*n_); }

// ---- Dom -----------------------------------------------------------------------------------

Dom::Dom() : root_(std::make_shared<DomNode>()) {
  root_->id = mount_id;
  root_->tag = "div";
  root_->attrs.emplace_back("id", "app");
  // Registered like any other node, since patches name their parent by id and the root is never
  // created by a patch.
  nodes_[mount_id] = root_;
}

Node Dom::root() const { return Node(root_); }

std::optional<Node> Dom::node(std::uint32_t id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return Node(it->second);
}

namespace {
// Relies on each node with a live parent being in that parent's child list: std::find must
// succeed, because erasing end() is undefined. The caller must hold its own pointer to n, as the
// erase may drop the tree's reference.
void detach(const NodePtr& n) {
  if (auto p = n->parent.lock()) {
    auto& cs = p->children;
    cs.erase(std::find(cs.begin(), cs.end(), n));
  }
  n->parent.reset();
}

// Drops the whole subtree from the id map, so later patches naming these ids fail and the ids may
// be created again. Node handles held by a test keep their nodes alive.
void forget(std::map<std::uint32_t, NodePtr>& nodes, const DomNode& n) {
  nodes.erase(n.id);
  for (const auto& c : n.children) forget(nodes, *c);
}
}  // namespace

// Each patch is an array with its name first and its operands after. Patches take effect one by
// one, so when one throws, those before it stay applied, and the failing one is already counted.
void Dom::apply(std::string_view patches_json) {
  auto list = nlohmann::json::parse(patches_json);
  if (!list.is_array()) throw std::runtime_error("patch list is not an array");
  auto node_at = [&](const nlohmann::json& id) -> NodePtr {
    auto it = nodes_.find(id.get<std::uint32_t>());
    if (it == nodes_.end()) throw std::runtime_error("patch names unknown node " + id.dump());
    return it->second;
  };
  for (const auto& op : list) {
    const auto name = op.at(0).get<std::string>();
    ++counts_[name];
    if (name == "element" || name == "text") {
      auto n = std::make_shared<DomNode>();
      n->id = op.at(1).get<std::uint32_t>();
      if (nodes_.contains(n->id)) throw std::runtime_error("patch creates node " + std::to_string(n->id) + " twice");
      if (name == "text") {
        n->is_text = true;
        n->data = op.at(2).get<std::string>();
      } else {
        n->tag = op.at(2).get<std::string>();
        // Anything but a string here, such as null, leaves the namespace empty.
        if (op.at(3).is_string()) n->ns = op.at(3).get<std::string>();
      }
      nodes_[n->id] = n;
    } else if (name == "set_text") {
      node_at(op.at(1))->data = op.at(2).get<std::string>();
    } else if (name == "attr") {
      auto n = node_at(op.at(1));
      auto key = op.at(2).get<std::string>();
      auto v = op.at(3).get<std::string>();
      auto it = std::find_if(n->attrs.begin(), n->attrs.end(), [&](auto& kv) { return kv.first == key; });
      if (it != n->attrs.end())
        it->second = v;
      else
        n->attrs.emplace_back(key, v);
    } else if (name == "remove_attr") {
      auto n = node_at(op.at(1));
      auto key = op.at(2).get<std::string>();
      std::erase_if(n->attrs, [&](auto& kv) { return kv.first == key; });
    } else if (name == "prop") {
      auto n = node_at(op.at(1));
      auto key = op.at(2).get<std::string>();
      // As the page script: a control the user changed since the program last heard from it keeps
      // the newer input.
      const bool expected = op.size() > 4;
      if (key == "checked") {
        if (!expected || n->checked == op.at(4).get<bool>()) n->checked = op.at(3).get<bool>();
      } else if (key == "value") {
        if (!expected || value_of(*n) == op.at(4).get<std::string>()) {
          n->value = op.at(3).get<std::string>();
          n->value_set = true;
        }
      } else {
        throw std::runtime_error("unknown property " + key);
      }
    } else if (name == "insert") {
      auto parent = node_at(op.at(1));
      auto n = node_at(op.at(2));
      auto before_id = op.at(3).get<std::uint32_t>();
      // Detaching comes before the position is looked up, because erasing from the same child list
      // would invalidate an iterator taken earlier. Moving c before a in [a, b, c] gives [a, b],
      // then [c, a, b].
      detach(n);
      auto& cs = parent->children;
      auto at = cs.end();
      // Id 0 stands for no sibling and appends the node at the end.
      if (before_id != 0) {
        auto before = node_at(op.at(3));
        at = std::find(cs.begin(), cs.end(), before);
        if (at == cs.end()) throw std::runtime_error("insert before a node that is not a child");
      }
      cs.insert(at, n);
      n->parent = parent;
    } else if (name == "remove") {
      // This copy keeps the node alive through detach and forget, which drop the tree's and the
      // map's references.
      auto n = node_at(op.at(1));
      detach(n);
      forget(nodes_, *n);
    } else if (name == "listen") {
      // Listening again for the same event replaces the flags instead of adding a second listener.
      node_at(op.at(1))->listeners[op.at(2).get<std::string>()] = op.at(3).get<int>();
    } else if (name == "unlisten") {
      node_at(op.at(1))->listeners.erase(op.at(2).get<std::string>());
    } else {
      throw std::runtime_error("unknown patch " + name);
    }
  }
}

// ---- Harness -------------------------------------------------------------------------------

Harness::Harness(Element root) : own_runtime_(std::make_unique<rt::Runtime>(2)), runtime_(own_runtime_.get()) {
  // Discards errors left from before this harness, so that settle does not report them against
  // this tree.
  ui::internal::take_errors();
  renderer_ = std::make_unique<Renderer>(*this, std::move(root));
  settle();
}

// The runtime is borrowed and has to outlive the harness, whose destructor still runs its io loop.
Harness::Harness(rt::Runtime& runtime, Element root) : runtime_(&runtime) {
  ui::internal::take_errors();
  renderer_ = std::make_unique<Renderer>(*this, std::move(root));
  settle();
}

Harness::~Harness() {
  // The renderer goes first, so that the poll below can run whatever its teardown left ready.
  // Errors from this phase are dropped, as a destructor must not throw them.
  renderer_.reset();
  auto& io = runtime_->io();
  io.restart();
  io.poll();  // let cancelled tasks finish while their scopes' objects are still around
  ui::internal::take_errors();
}

void Harness::send_patches(std::string json) {
  // Applied before it is recorded, so a patch list that throws does not appear in the history.
  dom_.apply(json);
  patches_.push_back(std::move(json));
}

// Only queues the script. The answer comes later, from answer_pending or from a test calling
// answer or fail_eval.
void Harness::eval(std::uint64_t id, std::string script) { evals_.push_back(EvalCall{id, std::move(script), false}); }

void Harness::fail(const std::string& what) const { throw std::runtime_error(what + "\npage:\n" + html()); }

void Harness::throw_errors() {
  auto errors = ui::internal::take_errors();
  if (errors.empty()) return;
  std::string all = "errors in the component tree:";
  for (const auto& e : errors) all += "\n  " + e;
  fail(all);
}

void Harness::deliver(const std::string& message) { renderer_->receive(message); }

// Indexes instead of iterating because delivering an answer can make the component evaluate
// another script, and growing the vector would invalidate iterators. The size is read anew each
// round, so such a script is answered in the same pass.
void Harness::answer_pending() {
  for (std::size_t i = 0; i < evals_.size(); ++i) {
    if (evals_[i].answered) continue;
    std::optional<std::string> result;
    if (responder_) result = responder_(evals_[i].script);
    // Without a responder, or when it returns nothing, the script gets JSON null, so code awaiting
    // it does not hang.
    answer(evals_[i].id, result.value_or("null"));
  }
}

// Repeats until nothing is ready: answers scripts, runs ready handlers, flushes, then waits
// briefly for work about to finish. Errors are thrown only at the end, once the page has its final
// shape.
void Harness::settle() {
  auto& io = runtime_->io();
  // A task that ticks faster than the quiet wait would keep this busy for ever.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (;;) {
    answer_pending();
    // A loop that ran out of work is marked stopped and would return at once without running newly
    // posted handlers, hence a restart before each poll or run.
    io.restart();
    if (io.poll() > 0) continue;
    // Writes can have posted their flush to another runtime (a test that made one): flush here too.
    ui::flush();
    io.restart();
    if (io.poll() > 0) continue;
    // The flush may have evaluated new scripts; go round again to answer them before deciding the
    // page is quiet.
    if (std::any_of(evals_.begin(), evals_.end(), [](auto& e) { return !e.answered; })) continue;
    if (std::chrono::steady_clock::now() > give_up) break;
    // Blocking work that is about to finish posts its result soon; timers far off stay pending.
    io.restart();
    // A handler finishing within 5 ms starts another round, so a task ticking every 3 ms goes on
    // until the 200 ms limit. A timer 50 ms away is left pending and needs advance or wait_until.
    if (io.run_one_for(std::chrono::milliseconds(5)) > 0) continue;
    break;
  }
  throw_errors();
}

// Lets real time pass, with no simulated clock, so timers due within d fire at their usual
// moments.
void Harness::advance(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  auto& io = runtime_->io();
  while (std::chrono::steady_clock::now() < until) {
    answer_pending();
    io.restart();
    // A zero result means either that time ran out or that no work is left. Only the second marks
    // the loop stopped, and it ends the wait early, as nothing could fire any more.
    if (io.run_one_until(until) == 0 && io.stopped()) break;
  }
  settle();
}

// The predicate is tested before the deadline, so a condition already true returns without waiting
// even when the timeout is 0. Component errors end the wait at once instead of running out the
// time.
void Harness::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  auto& io = runtime_->io();
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until)
      fail("wait_until: gave up after " + std::to_string(timeout.count()) + " ms");
    answer_pending();
    io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
    ui::flush();
    throw_errors();
  }
  settle();
}

Node Harness::wait_for(std::string_view selector, std::chrono::milliseconds timeout) {
  try {
    wait_until([&] { return exists(selector); }, timeout);
  } catch (const std::runtime_error&) {
    fail("wait_for(\"" + std::string(selector) + "\"): no match after " + std::to_string(timeout.count()) + " ms");
  }
  return *query(selector);
}

Node Harness::find(std::string_view selector) const {
  auto all = find_all(selector);
  if (all.size() != 1) no_single_match(selector, all.size(), *dom_.root().raw());
  return all.front();
}
std::optional<Node> Harness::query(std::string_view selector) const { return dom_.root().query(selector); }
std::vector<Node> Harness::find_all(std::string_view selector) const { return dom_.root().find_all(selector); }
std::string Harness::html() const { return dom_.root().html(); }

// An element's text includes that of its descendants, so in <li><b>Save</b></li> both li and b
// match "Save". Dropping hits that contain another hit leaves b alone; two separate buttons
// reading "Save" still fail.
Node Harness::by_text(std::string_view text) const {
  std::string want = trimmed(text);
  std::vector<Node> hits;
  for (auto& n : find_all("*"))
    if (trimmed(n.text()) == want) hits.push_back(n);
  // The innermost: drop every hit that contains another hit.
  std::vector<Node> inner;
  for (auto& h : hits) {
    bool contains = std::any_of(hits.begin(), hits.end(), [&](const Node& o) {
      for (auto p = o.parent(); p; p = p->parent())
        if (*p == h) return true;
      return false;
    });
    if (!contains) inner.push_back(h);
  }
  if (inner.size() != 1)
    throw std::runtime_error("by_text(\"" + want + "\"): " + std::to_string(inner.size()) +
                             " matches, wanted exactly one, in:\n" + html());
  return inner.front();
}

namespace {
// Looks at the ancestors too, so a button inside a disabled fieldset counts as disabled, as does a
// click on an icon within a disabled button.
bool disabled_control(const Node& node) {
  for (std::optional<Node> n = node; n; n = n->parent()) {
    const auto& t = n->tag();
    if ((t == "button" || t == "input" || t == "select" || t == "textarea" || t == "fieldset") &&
        n->has_attr("disabled"))
      return true;
  }
  return false;
}

// Id names the node whose listener is addressed and target the node where the event happened; they
// differ when an event bubbles. Scroll measures go along only for scroll events, and the key only
// when there is one.
std::string event_message(std::uint32_t id, std::uint32_t target, const Event& e) {
  nlohmann::json data = {{"value", e.value}, {"checked", e.checked}, {"target", target}};
  if (!e.key.empty()) data["key"] = e.key;
  if (e.name == "scroll") {
    data["scrollTop"] = e.scroll_top;
    data["clientHeight"] = e.client_height;
    data["scrollHeight"] = e.scroll_height;
  }
  return nlohmann::json{{"event", e.name}, {"id", id}, {"data", data}}.dump();
}
}  // namespace

// Bubbles from the node to the root with one message per listening node, and settles once after
// the last. A listener with the stop flag still gets its own message but ends the climb.
void Harness::fire(const Node& node, const Event& event) {
  bool heard = false;
  for (std::optional<Node> n = node; n; n = n->parent()) {
    // A copy, so the iterator stays valid even if delivering the message changes the node's
    // listeners.
    auto ls = n->listeners();
    auto it = ls.find(event.name);
    if (it == ls.end()) continue;
    heard = true;
    deliver(event_message(n->id(), node.id(), event));
    if (it->second & int(EventFlags::stop_propagation)) break;
  }
  if (!heard) fail("nothing listens for \"" + event.name + "\" at or above " + node.html());
  settle();
}

void Harness::toggle(std::string_view selector) { toggle(find(selector)); }
// Flips the open attribute itself, as the browser does before it reports the toggle, so the
// event's checked field carries the new state. Without a listener on the element itself the page
// still changes and nothing fails.
void Harness::toggle(const Node& node) {
  if (node.tag() != "details") fail("toggle: not a details element: " + node.html());
  auto& attrs = node.raw()->attrs;
  // Removing nothing means the element was closed, so it is opened instead.
  if (std::erase_if(attrs, [](auto& kv) { return kv.first == "open"; }) == 0) attrs.emplace_back("open", "");
  if (node.listeners().contains("toggle"))
    fire(node, Event{"toggle", "", node.has_attr("open"), ""});
  else
    settle();
}

void Harness::message(const std::string& json) {
  deliver(json);
  settle();
}

void Harness::click(std::string_view selector) { click(find(selector)); }
void Harness::click(const Node& node) {
  // A browser sends no click for a disabled control, so this is not a failure; pending work still
  // gets its turn.
  if (disabled_control(node)) {
    settle();
    return;
  }
  fire(node, Event{"click", node.value(), node.checked(), ""});
}

namespace {
// Searches upwards because fire bubbles: a listener on a surrounding form is enough.
bool heard_by(const Node& node, std::string_view event) {
  for (std::optional<Node> n = node; n; n = n->parent())
    if (n->listeners().contains(std::string(event))) return true;
  return false;
}
}  // namespace

void Harness::type(std::string_view selector, std::string text) { type(find(selector), std::move(text)); }
// Replaces the whole text in one step, without key events. The node is changed before the messages
// go out, so a prop patch sent in reply is compared with the new text, as on a real page. Input
// goes before change, and each is settled in turn.
void Harness::type(const Node& node, std::string text) {
  if (node.tag() != "input" && node.tag() != "textarea") fail("type: not a text field: " + node.html());
  if (disabled_control(node)) fail("type: the field is disabled: " + node.html());
  node.raw()->value = text;
  node.raw()->value_set = true;
  bool input = heard_by(node, "input"), change = heard_by(node, "change");
  if (!input && !change) fail("type: nothing listens for input or change at " + node.html());
  Event e{"input", text, false, ""};
  if (input) fire(node, e);
  e.name = "change";
  if (change) fire(node, e);
}

// Changes the page but returns the message undelivered, so a test can let the program render in
// between and then hand it to message(). This plays out input that the program has not heard of
// yet. Only the nearest listener is addressed.
std::string Harness::type_ahead(const Node& node, std::string text) {
  if (node.tag() != "input" && node.tag() != "textarea") fail("type_ahead: not a text field: " + node.html());
  node.raw()->value = text;
  node.raw()->value_set = true;
  for (std::optional<Node> n = node; n; n = n->parent())
    if (n->listeners().contains("input"))
      return event_message(n->id(), node.id(), Event{"input", std::move(text), false, ""});
  fail("type_ahead: nothing listens for input at " + node.html());
}

void Harness::choose(std::string_view selector, std::string value) { choose(find(selector), std::move(value)); }
void Harness::choose(const Node& node, std::string value) {
  if (node.tag() != "select") fail("choose: not a select: " + node.html());
  std::vector<const DomNode*> options;
  collect_options(*node.raw(), options);
  // A user can pick only what is offered, so an unknown value is an error here, although value_of
  // would just report an empty value for it.
  if (std::none_of(options.begin(), options.end(), [&](auto* o) { return option_value(*o) == value; }))
    fail("choose: no option with value \"" + value + "\" in " + node.html());
  node.raw()->value = value;
  node.raw()->value_set = true;
  bool input = heard_by(node, "input"), change = heard_by(node, "change");
  if (!input && !change) fail("choose: nothing listens for input or change at " + node.html());
  Event e{"input", value, false, ""};
  if (input) fire(node, e);
  e.name = "change";
  if (change) fire(node, e);
}

void Harness::check(std::string_view selector, bool on) { check(find(selector), on); }
// Sends change even when the box already has that state. The value field carries "true" or "false"
// as text beside the boolean.
void Harness::check(const Node& node, bool on) {
  if (node.tag() != "input") fail("check: not a checkbox: " + node.html());
  if (disabled_control(node)) fail("check: the box is disabled: " + node.html());
  node.raw()->checked = on;
  fire(node, Event{"change", on ? "true" : "false", on, ""});
}

void Harness::press(std::string_view selector, std::string key) { press(find(selector), std::move(key)); }
void Harness::press(const Node& node, std::string key) {
  fire(node, Event{"keydown", node.value(), node.checked(), std::move(key)});
}

// Searches from the newest script back, answered ones included, and returns a copy that later
// evaluations do not affect.
EvalCall Harness::last_eval(std::string_view part) const {
  for (auto it = evals_.rbegin(); it != evals_.rend(); ++it)
    if (it->script.find(part) != std::string::npos) return *it;
  fail("no evaluated script contains \"" + std::string(part) + "\"");
}

void Harness::set_eval_responder(std::function<std::optional<std::string>(std::string_view)> f) {
  responder_ = std::move(f);
}

namespace {
// Parses without exceptions so that the error can quote the text, then writes it out again. The
// result is one complete JSON value, which answer and send can splice into their messages.
std::string checked_json(const std::string& json) {
  auto v = nlohmann::json::parse(json, nullptr, false);
  if (v.is_discarded()) throw std::runtime_error("not JSON: " + json);
  return v.dump();
}
}  // namespace

// Marks the script answered before delivering, so nothing the delivery sets off can make
// answer_pending reply a second time. It does not settle, since answer_pending calls it from
// within settle.
void Harness::answer(std::uint64_t eval_id, std::string json) {
  for (auto& e : evals_)
    if (e.id == eval_id) e.answered = true;
  deliver("{\"eval\":" + std::to_string(eval_id) + ",\"ok\":true,\"value\":" + checked_json(json) + "}");
}

void Harness::fail_eval(std::uint64_t eval_id, std::string error) {
  for (auto& e : evals_)
    if (e.id == eval_id) e.answered = true;
  deliver(nlohmann::json{{"eval", eval_id}, {"ok", false}, {"error", error}}.dump());
}

// Passes a value to a script without marking it answered, so several can be sent for one id.
// Unlike answer, it settles before returning.
void Harness::send(std::uint64_t eval_id, std::string json) {
  deliver("{\"send\":" + std::to_string(eval_id) + ",\"value\":" + checked_json(json) + "}");
  settle();
}

}  // namespace ui::testing
