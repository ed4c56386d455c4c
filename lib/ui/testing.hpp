#pragma once
// A headless page for tests: renders a component into an in-memory DOM that applies the same patch
// lists as the page script, and drives it like a user.
//
//   ui::testing::Harness h(ui::component<Counter>(CounterProps{"Clicks"}));
//   h.click("button");                                  // finds exactly one match, clicks, settles
//   EXPECT_EQ(h.find("button").text(), "Clicks 1");
//   h.type("input.name", "Hello");                      // sets the value, fires "input"
//   h.choose("select", "de-DE");  h.check("input[type=checkbox]", true);  h.press("input", "Enter");
//   h.wait_for(".drawer-log");                          // runs tasks until it appears (or fails)
//
// Selectors: tag, .class, #id, [attr], [attr=value] (value may be quoted), `*`, compounds of those,
// and descendant (space) and child (>) combinators. `:text(Build)` matches an element whose text,
// trimmed, is exactly "Build". Failures throw `std::runtime_error` with the page's markup, which
// fails the test with a readable message. Errors raised in renders, effects and handlers are
// thrown from the next action or `settle()`.
//
// Evaluations: every script the components run is recorded (`evals()`); each is answered with the
// responder's value (JSON, default "null") when the runtime settles. `send(eval, json)` plays a
// value the script would send with `drv.send`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/rt.hpp"
#include "ui/element.hpp"
#include "ui/page.hpp"
#include "ui/renderer.hpp"

namespace ui::testing {

namespace internal {
struct DomNode;
}

// A node of the in-memory DOM (a cheap handle).
class Node {
 public:
  explicit Node(std::shared_ptr<internal::DomNode> n) : n_(std::move(n)) {}

  bool is_text() const;
  // Tag name in lower case ("" for text nodes).
  const std::string& tag() const;
  // The SVG namespace for SVG elements, else "".
  const std::string& ns() const;
  // All text below, joined (textContent).
  std::string text() const;
  std::optional<std::string> attr(std::string_view name) const;
  // Every attribute, in the order they were first set.
  std::vector<std::pair<std::string, std::string>> attrs() const;
  bool has_attr(std::string_view name) const { return attr(name).has_value(); }
  bool has_class(std::string_view c) const;
  // The value property (inputs, selects, text areas) and the checked property.
  std::string value() const;
  bool checked() const;
  // Listened event names with their flags ("click" -> 1 for stop propagation).
  std::map<std::string, int> listeners() const;

  std::vector<Node> children() const;  // elements and text nodes
  std::vector<Node> elements() const;  // element children only
  std::optional<Node> parent() const;
  std::uint32_t id() const;
  // Whether the node is still in the page.
  bool attached() const;

  std::optional<Node> query(std::string_view selector) const;
  std::vector<Node> find_all(std::string_view selector) const;
  // Exactly one match below this node, else throws.
  Node find(std::string_view selector) const;

  // The subtree as HTML (escaped; properties shown as attributes), for messages and snapshots.
  std::string html() const;

  const std::shared_ptr<internal::DomNode>& raw() const { return n_; }
  friend bool operator==(const Node& a, const Node& b) { return a.n_ == b.n_; }

 private:
  std::shared_ptr<internal::DomNode> n_;
};

// The in-memory DOM: applies patch lists exactly as the page script does.
class Dom {
 public:
  Dom();
  // Applies one patch list; a malformed list or an unknown node id throws.
  void apply(std::string_view patches_json);
  Node root() const;
  std::optional<Node> node(std::uint32_t id) const;
  // How many operations of each kind the last patch lists applied (reset by `reset_counts`).
  const std::map<std::string, int>& counts() const { return counts_; }
  void reset_counts() { counts_.clear(); }

 private:
  std::shared_ptr<internal::DomNode> root_;
  std::map<std::uint32_t, std::shared_ptr<internal::DomNode>> nodes_;
  std::map<std::string, int> counts_;
};

struct EvalCall {
  std::uint64_t id = 0;
  std::string script;
  bool answered = false;
};

class Harness : public PageChannel {
 public:
  // Renders `root` on a runtime of its own.
  explicit Harness(Element root);
  // Renders `root` on `runtime` (which must outlive the harness).
  Harness(rt::Runtime& runtime, Element root);
  ~Harness() override;
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  rt::Runtime& runtime() { return *runtime_; }
  Dom& dom() { return dom_; }
  Node root() const { return dom_.root(); }

  // ---- Finding -------------------------------------------------------------------------
  Node find(std::string_view selector) const;                  // exactly one, else throws
  std::optional<Node> query(std::string_view selector) const;  // the first, if any
  std::vector<Node> find_all(std::string_view selector) const;
  bool exists(std::string_view selector) const { return query(selector).has_value(); }
  std::size_t count(std::string_view selector) const { return find_all(selector).size(); }
  // The innermost element whose trimmed text is `text` (exactly one, else throws).
  Node by_text(std::string_view text) const;
  // The page as HTML.
  std::string html() const;

  // ---- Acting (each sends what the page script would send, then settles) ---------------
  // Clicks: the event goes to the nearest listening element at or above the node and on up,
  // until one stops propagation. A disabled element ignores clicks, as in a browser.
  void click(std::string_view selector);
  void click(const Node& node);
  // Sets the value and fires "input" with the whole value.
  void type(std::string_view selector, std::string text);
  void type(const Node& node, std::string text);
  // A keystroke the program has not heard of yet: sets the text field's value and gives the
  // "input" message the page sends for it, to be delivered later with `message` (the user typing
  // on while the program is busy).
  std::string type_ahead(const Node& node, std::string text);
  // Sets a select's value (it must have an option with that value) and fires "change".
  void choose(std::string_view selector, std::string value);
  void choose(const Node& node, std::string value);
  // Sets a checkbox and fires "change" with "true" or "false".
  void check(std::string_view selector, bool on);
  void check(const Node& node, bool on);
  // Fires "keydown" with `key` ("Enter", "Escape").
  void press(std::string_view selector, std::string key);
  void press(const Node& node, std::string key);
  // Fires any event with the given data on the node (and its listening ancestors).
  void fire(const Node& node, const Event& event);
  // Opens or closes a details element as the user does (the page changes first; "toggle" is
  // fired when something listens for it).
  void toggle(std::string_view selector);
  void toggle(const Node& node);
  // Delivers a raw message as the page would send it, then settles.
  void message(const std::string& json);

  // ---- Evaluations ---------------------------------------------------------------------
  const std::vector<EvalCall>& evals() const { return evals_; }
  // The most recent evaluation whose script contains `part`; throws when there is none.
  EvalCall last_eval(std::string_view part) const;
  // Decides each answer: the JSON result for a script, or nullopt for "null".
  void set_eval_responder(std::function<std::optional<std::string>(std::string_view script)> f);
  // Answers one evaluation now with a result (JSON) or an error.
  void answer(std::uint64_t eval_id, std::string json);
  void fail_eval(std::uint64_t eval_id, std::string error);
  // A value sent by the script with `drv.send` (JSON).
  void send(std::uint64_t eval_id, std::string json);

  // ---- Time ----------------------------------------------------------------------------
  // Runs ready work (handlers, flushes, tasks, blocking work finishing within a few ms) until
  // nothing is ready; timers that are not yet due stay pending (a task ticking faster than that
  // ends the settling after 200 ms). Throws errors raised meanwhile.
  void settle();
  // Runs the runtime, timers included, for `d` of real time, then settles.
  void advance(std::chrono::milliseconds d);
  // Runs the runtime until `selector` matches (or `pred` holds); throws after `timeout`.
  Node wait_for(std::string_view selector, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Patch lists received so far (JSON), for tests of the renderer itself.
  const std::vector<std::string>& patch_log() const { return patches_; }

  // PageChannel
  void send_patches(std::string json) override;
  void eval(std::uint64_t id, std::string script) override;

 private:
  void deliver(const std::string& message);
  void answer_pending();
  void throw_errors();
  [[noreturn]] void fail(const std::string& what) const;

  std::unique_ptr<rt::Runtime> own_runtime_;
  rt::Runtime* runtime_;
  Dom dom_;
  std::vector<std::string> patches_;
  std::vector<EvalCall> evals_;
  std::function<std::optional<std::string>(std::string_view)> responder_;
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace ui::testing
