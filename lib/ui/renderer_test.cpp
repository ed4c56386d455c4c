/*
 * Renders component trees through a Harness and checks the page it holds, the patch lists it
 * logged, and the handlers and tasks that ran. A typical test shares signals with its component
 * through props or context, changes them directly or by a simulated event, and then looks at the
 * page. Direct writes need `settle()` or a wait before the result shows, while simulated events
 * can be checked right after the call. Patch counts matter as much as the final text, because a
 * tree rebuilt from nothing would show the same text.
 */
#include "ui/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace ui {
namespace {

using namespace ui::html;
using testing::Harness;

// The operations of a patch list by name, in order.
std::vector<std::string> ops(const std::string& patch_json) {
  // Each operation is an array that starts with its name, so ["set_text", 5, "2"] gives
  // "set_text".
  std::vector<std::string> out;
  for (const auto& op : nlohmann::json::parse(patch_json)) out.push_back(op.at(0).get<std::string>());
  return out;
}

int count_ops(const std::string& patch_json, std::string_view name) {
  int n = 0;
  // Adds 1 for each exact match, so counting "attr" leaves "remove_attr" out.
  for (const auto& o : ops(patch_json)) n += o == name;
  return n;
}

// ---- Rendering and updates ------------------------------------------------------------------

Element Counter() {
  auto count = use_signal(0);
  // The handler only needs the current number and peeks; the `get` in the span is what subscribes
  // the component to `count`.
  return div(cls("counter"), button(on_click([count] { count.set(count.peek() + 1); }), "Add"),
             span(cls("value"), std::to_string(count.get())));
}

TEST(Renderer, ClickReRendersAndPatchesOnlyWhatChanged) {
  Harness h(component<Counter>());
  EXPECT_EQ(h.find(".value").text(), "0");
  auto span_id = h.find(".value").id();
  h.click("button");
  h.click(h.by_text("Add"));
  EXPECT_EQ(h.find(".value").text(), "2");
  EXPECT_EQ(h.find(".value").id(), span_id) << "the span is kept, only its text changes";
  // Going from 1 to 2 costs one operation. The button's handler is a new lambda on each render,
  // yet it adds nothing to the patch list.
  EXPECT_EQ(ops(h.patch_log().back()), (std::vector<std::string>{"set_text"}));
}

TEST(Renderer, TextIsNeverMarkup) {
  Harness h(div(p("<b>bold</b> & \"quoted\""), attr("title", "<i>")));
  EXPECT_EQ(h.find("p").text(), "<b>bold</b> & \"quoted\"");
  EXPECT_FALSE(h.exists("b"));
  EXPECT_EQ(h.find("div").attr("title"), "<i>");
}

TEST(Renderer, InvalidUtf8InTextReachesThePageRepaired) {
  // The bytes FF and FE cannot occur in UTF-8, and patch lists are JSON, which has to be valid
  // Unicode. Each bad byte becomes its own U+FFFD (EF BF BD), so two bytes give two marks.
  Harness h(p(std::string("ok \xff\xfe end")));
  EXPECT_EQ(h.find("p").text(), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

Element Namespaces() {
  return div(svg::svg(cls("icon"), svg::view_box("0 0 24 24"), aria("hidden", "true"), svg::path(svg::d("M20 6L9 17"))),
             span("x"));
}

TEST(Renderer, SvgElementsUseTheirNamespace) {
  Harness h(component<Namespaces>());
  EXPECT_EQ(h.find("svg").ns(), svg_namespace);
  EXPECT_EQ(h.find("svg > path").ns(), svg_namespace);
  // SVG attribute names are case-sensitive, so the capital B has to survive.
  EXPECT_EQ(h.find("svg").attr("viewBox"), "0 0 24 24");
  // The span follows the svg, which shows that the namespace does not leak to later siblings.
  EXPECT_EQ(h.find("span").ns(), "");
}

// ---- Attributes and properties --------------------------------------------------------------

struct FormState {
  Signal<bool> busy{false};
  Signal<bool> open{true};
  Signal<std::string> lang{"de-DE"};
  Signal<bool> agree{false};
  // Shown inside the details element so that a test can force a render without touching `open`.
  Signal<std::string> tick{""};
  bool operator==(const FormState&) const = default;
};

Element Form() {
  // One component reads all five signals, so a write to one of them renders the whole form again;
  // the attribute tests build on that. `on_change` hands over a string even for the checkbox,
  // hence the comparison with "true".
  auto s = use_context<FormState>();
  return div(
      button(cls("go"), disabled(s.busy.get()), "Go"), details(open(s.open.get()), summary("More"), s.tick.get()),
      select(value(s.lang.get()), on_change([s](std::string v) { s.lang.set(v); }),
             option(attr("value", "en-US"), "English"), option(attr("value", "de-DE"), "German")),
      input(type("checkbox"), checked(s.agree.get()), on_change([s](std::string v) { s.agree.set(v == "true"); })));
}

Element FormHost(const FormState& s) {
  // The context has to be provided before the child renders, since Form looks it up by type. The
  // test holds the same signals and drives the form from outside.
  provide_context(s);
  return component<Form>();
}

TEST(Renderer, BooleanAttributesAndProperties) {
  FormState s;
  Harness h(component<FormHost>(s));
  EXPECT_FALSE(h.find("button.go").has_attr("disabled"));
  s.busy.set(true);
  h.settle();
  // HTML reads mere presence as on: true gives an attribute with an empty value, and false gives
  // no attribute at all.
  EXPECT_EQ(h.find("button.go").attr("disabled"), "");
  h.click("button.go");  // disabled: nothing happens, nothing throws

  // A select's value is set after its options exist, so the page keeps it.
  EXPECT_EQ(h.find("select").value(), "de-DE");
  h.choose("select", "en-US");
  EXPECT_EQ(s.lang.peek(), "en-US");
  // No option has this value, so the harness refuses the choice instead of sending a change.
  EXPECT_THROW(h.choose("select", "fr-FR"), std::runtime_error);

  h.check("input[type=checkbox]", true);
  EXPECT_TRUE(s.agree.peek());
  EXPECT_TRUE(h.find("input").checked());
  h.check("input[type=checkbox]", false);
  EXPECT_FALSE(s.agree.peek());
}

TEST(Renderer, AttributesArePatchedOnlyWhenTheirValueChanged) {
  FormState s;
  Harness h(component<FormHost>(s));
  EXPECT_TRUE(h.find("details").has_attr("open"));
  // The user closes the details element; a re-render that still says "open" must not reopen it.
  h.toggle("details");
  s.tick.set("again");
  h.settle();
  EXPECT_FALSE(h.find("details").has_attr("open"));
  // A render is compared with the previous render, not with the page. `open` was true and is true
  // again, so nothing is sent and the user's toggle stands.
  EXPECT_EQ(count_ops(h.patch_log().back(), "attr"), 0) << h.patch_log().back();
  // Now the rendered value itself goes from true to false, so a `remove_attr` is sent although the
  // page has already lost the attribute.
  s.open.set(false);
  h.settle();
  EXPECT_EQ(ops(h.patch_log().back()), (std::vector<std::string>{"remove_attr"}));
}

// ---- Form controls while the user types on ---------------------------------------------------

// A field stored as typed, one stored upper-cased (a country code), and one whose entry is only
// kept when the field is left, clamped (a number of steps).
struct Fields {
  Signal<std::string> text{""};
  Signal<std::string> code{""};
  Signal<int> steps{28};
  Signal<int> other{0};
  bool operator==(const Fields&) const = default;
};

std::string upper(std::string s) {
  // `std::toupper` needs a value that fits an unsigned char, and a plain char may be negative, so
  // it is cast first. This works byte by byte, which is enough for ASCII codes.
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Element FieldsForm() {
  auto s = use_context<Fields>();
  // Read only to subscribe: writing `other` renders the form again without changing a field's
  // stored value.
  s.other.get();
  // While the user types, only 10 to 50 is stored. The "2" on the way to "28" is skipped, not
  // clamped to 10 in the middle of the entry. Text without digits gives 0 and is skipped as well.
  auto typed_steps = [s](const std::string& v) {
    if (int n = std::atoi(v.c_str()); n >= 10 && n <= 50) s.steps.set(n);
  };
  // Leaving the field settles the entry: "2" becomes 10, "999" becomes 50, and text without digits
  // becomes 0 and then 10.
  auto left_steps = [s](const Event& e) { s.steps.set(std::clamp(std::atoi(e.value.c_str()), 10, 50)); };
  return div(input(cls("text"), value(s.text.get()), on_input([s](std::string v) { s.text.set(std::move(v)); })),
             input(cls("code"), value(s.code.get()), on_input([s](std::string v) { s.code.set(upper(v)); })),
             input(cls("steps"), value(std::to_string(s.steps.get())), on_input(typed_steps), on("blur", left_steps)));
}

Element FieldsHost(const Fields& s) {
  provide_context(s);
  return component<FieldsForm>();
}

// Counts `prop` operations for any node and property in the patch lists from index `from` on, so
// callers note the size of the log first.
int value_writes(const Harness& h, std::size_t from) {
  int n = 0;
  for (std::size_t i = from; i < h.patch_log().size(); ++i)
    for (const auto& op : nlohmann::json::parse(h.patch_log()[i])) n += op.at(0) == "prop";
  return n;
}

TEST(Renderer, KeystrokesTypedWhileTheProgramAnswersOlderOnesAreKept) {
  Fields s;
  Harness h(component<FieldsHost>(s));
  const auto field = h.find("input.text");
  const std::string sentence = "the quick brown fox";
  std::vector<std::string> pending;
  // `type_ahead` changes the field at once and hands back its message undelivered. After this loop
  // the field holds the whole sentence while 19 messages, "t", "th" and so on, still wait.
  for (std::size_t i = 1; i <= sentence.size(); ++i) pending.push_back(h.type_ahead(field, sentence.substr(0, i)));
  // Taken after the typing, so that only the answers to the keystrokes are counted.
  const auto before = h.patch_log().size();
  for (const auto& m : pending) {
    h.message(m);  // each stored keystroke renders again while the page holds the whole sentence
    ASSERT_EQ(field.value(), sentence);
  }
  EXPECT_EQ(s.text.peek(), sentence);
  EXPECT_EQ(value_writes(h, before), 0) << "the program never echoes what the control reported";

  // What the program changes on its own reaches the field.
  s.text.set("reset");
  h.settle();
  EXPECT_EQ(field.value(), "reset");
}

TEST(Renderer, ATransformedEntryIsShownOnceTheProgramHasHeardTheNewestKeystroke) {
  Fields s;
  Harness h(component<FieldsHost>(s));
  const auto code = h.find("input.code");
  auto c = h.type_ahead(code, "c");
  auto ch = h.type_ahead(code, "ch");
  h.message(c);  // "C" is stored, but the field holds "ch" by now: the older answer must not undo the "h"
  EXPECT_EQ(code.value(), "ch");
  EXPECT_EQ(s.code.peek(), "C");
  // The program has now heard exactly what the field holds, "ch", so the stored "CH" may replace
  // it.
  h.message(ch);
  EXPECT_EQ(code.value(), "CH");
  EXPECT_EQ(s.code.peek(), "CH");

  // Typed one at a time, each keystroke shows upper-cased at once.
  h.type(code, "CHx");
  EXPECT_EQ(code.value(), "CHX");
}

TEST(Renderer, AnEntryTheProgramRefusesShowsWhatIsStoredOnceAnswered) {
  Fields s;
  Harness h(component<FieldsHost>(s));
  const auto steps = h.find("input.steps");
  h.message(h.type_ahead(steps, "2"));  // not kept while typing: the entry stays as typed
  s.other.set(1);                       // an unrelated render keeps it too
  h.settle();
  EXPECT_EQ(steps.value(), "2");
  // The values are name, value, checked and key. The stored number goes from 28 to 10, so an
  // ordinary render brings the new text to the field.
  h.fire(steps, Event{"blur", "2", false, ""});  // left: 10 is stored and shown
  EXPECT_EQ(s.steps.peek(), 10);
  EXPECT_EQ(steps.value(), "10");
  // 999 is out of range and is not stored while typing; the number stays 10 until the blur clamps
  // it to 50.
  h.message(h.type_ahead(steps, "999"));
  h.fire(steps, Event{"blur", "999", false, ""});
  EXPECT_EQ(steps.value(), "50");
  h.message(h.type_ahead(steps, "5000"));
  h.fire(steps,
         Event{"blur", "5000", false, ""});  // 50 again: the stored value did not change, the field still shows it
  EXPECT_EQ(s.steps.peek(), 50);
  EXPECT_EQ(steps.value(), "50");
}

// ---- Components and props -------------------------------------------------------------------

int child_renders = 0;

// The child is rendered again only when these compare unequal. A Callback has to count as equal
// even when it wraps a new lambda, or each parent render would render the child too.
struct ChildProps {
  std::string label;
  Callback<> on_press;
  bool operator==(const ChildProps&) const = default;
};

Element Child(const ChildProps& p) {
  ++child_renders;
  return button(cls("child"), on_click(p.on_press), p.label);
}

struct ParentState {
  Signal<int> other{0};
  Signal<std::string> label{"A"};
  // A plain pointer to the test's signal, which therefore has to outlive the tree whose handler
  // writes through it.
  Signal<std::vector<std::string>>* pressed = nullptr;
  bool operator==(const ParentState&) const = default;
};

Element Parent(const ParentState& s) {
  int other = s.other.get();  // changes the handler, not the props
  auto* pressed = s.pressed;
  return div(span(std::to_string(other)),
             component<Child>(
                 ChildProps{s.label.get(), [pressed, other] { pressed->write()->push_back(std::to_string(other)); }}));
}

TEST(Renderer, ChildReRendersOnlyWhenPropsChangeAndCallsTheNewestHandler) {
  Signal<std::vector<std::string>> pressed;
  ParentState s{.pressed = &pressed};
  // The counter is global, so it is reset here; a repeated run in the same process would otherwise
  // start above zero.
  child_renders = 0;
  Harness h(component<Parent>(s));
  EXPECT_EQ(child_renders, 1);
  s.other.set(5);
  h.settle();
  EXPECT_EQ(h.find("span").text(), "5");
  EXPECT_EQ(child_renders, 1) << "equal props: the child is not rendered again";
  // The child still holds the callback from its only render, when `other` was 0. Logging "5" shows
  // that this callback was pointed at the parent's new handler.
  h.click(".child");
  EXPECT_EQ(pressed.peek(), (std::vector<std::string>{"5"})) << "the callback calls the newest handler";
  s.label.set("B");
  h.settle();
  EXPECT_EQ(child_renders, 2);
  EXPECT_EQ(h.find(".child").text(), "B");
}

int removed_child_renders = 0;

Element Removable(const Signal<int>& n) {
  ++removed_child_renders;
  return span(std::to_string(n.get()));
}

Element Remover(const Signal<int>& n) {
  // This component and Removable both read `n`, so one write makes both due for a render, and the
  // order between them decides the test.
  if (n.get() > 0) return p("gone");
  return div(component<Removable>(n));
}

TEST(Renderer, ParentRendersFirstSoAChildItRemovesNeverRenders) {
  Signal<int> n(0);
  removed_child_renders = 0;
  Harness h(component<Remover>(n));
  EXPECT_EQ(removed_child_renders, 1);
  n.set(1);  // both read n; the parent removes the child
  h.settle();
  // Had the child gone first, the count would be 2, with a render spent on a component about to be
  // removed.
  EXPECT_EQ(removed_child_renders, 1);
  EXPECT_EQ(h.find("p").text(), "gone");
}

// ---- Fragments, nothing, and lists ------------------------------------------------------------

struct ShapeProps {
  Signal<int> shape;
  bool operator==(const ShapeProps&) const = default;
};

// Shapes 0 and 2 both show nothing, one through `none()` and the other through a fragment without
// children. Shape 1 gives two siblings and 3 gives one.
Element Shape(const ShapeProps& p) {
  switch (p.shape.get()) {
    case 0:
      return none();
    case 1:
      return fragment(em("a"), em("b"));
    case 2:
      return fragment();
    default:
      return strong("one");
  }
}

TEST(Renderer, NothingFragmentsAndElementsKeepTheirPlaceAmongSiblings) {
  ShapeProps props{Signal<int>(0)};
  // There are siblings on both sides because content that appears later has to be placed before
  // "last"; simply appending it would go unnoticed without that neighbour.
  Harness h(div(b("first"), component<Shape>(props), em("last")));
  auto tags = [&] {
    std::string out;
    for (auto& n : h.find("div").elements()) out += n.tag() + "(" + n.text() + ") ";
    return out;
  };
  EXPECT_EQ(tags(), "b(first) em(last) ");
  // Each step starts from the shape the one before left behind, so the list walks through the
  // changes 0 to 1, 1 to 2, 2 to 3, 3 to 1, 1 to 0 and 0 to 1.
  for (auto [shape, want] : {std::pair{1, "b(first) em(a) em(b) em(last) "},
                             {2, "b(first) em(last) "},
                             {3, "b(first) strong(one) em(last) "},
                             {1, "b(first) em(a) em(b) em(last) "},
                             {0, "b(first) em(last) "},
                             {1, "b(first) em(a) em(b) em(last) "}}) {
    props.shape.set(shape);
    h.settle();
    EXPECT_EQ(tags(), want) << "shape " << shape;
  }
}

struct ListProps {
  Signal<std::vector<std::string>> items;
  bool operator==(const ListProps&) const = default;
};

Element KeyedList(const ListProps& p) {
  // The text doubles as the key, so a repeated item is also a repeated key; the duplicate-key test
  // uses that.
  return ul(each(p.items.get(), [](const std::string& s) { return li(key(s), s); }));
}

TEST(Renderer, KeyedListsKeepNodesAndMoveOnlyWhatMustMove) {
  struct Case {
    const char* name;
    std::vector<std::string> from, to;
    int moves;
  };
  // `moves` counts old nodes that are inserted again; the longest sequence already in the right
  // order can stay. Swapping the ends of a b c d e keeps b c d and moves 2. Reversing four items
  // keeps one and moves 3. For x c a, only c or a has to move, as x is new and not counted.
  for (const auto& c : {
           Case{"swap ends", {"a", "b", "c", "d", "e"}, {"e", "b", "c", "d", "a"}, 2},
           Case{"move one to front", {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, 1},
           Case{"reverse", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 3},
           Case{"insert in middle", {"a", "c"}, {"a", "b", "c"}, 0},
           Case{"remove and add", {"a", "b", "c"}, {"x", "c", "a"}, 1},
           Case{"to empty", {"a", "b"}, {}, 0},
           Case{"from empty", {}, {"a", "b"}, 0},
       }) {
    ListProps props{Signal<std::vector<std::string>>(c.from)};
    Harness h(component<KeyedList>(props));
    // Ids are noted by text before the change, so the loop below can tell a kept node from one
    // recreated with the same text.
    std::map<std::string, std::uint32_t> ids;
    std::set<std::uint32_t> old_ids;
    for (auto& li : h.find_all("li")) {
      ids[li.text()] = li.id();
      old_ids.insert(li.id());
    }
    props.items.set(c.to);
    h.settle();
    std::vector<std::string> texts;
    for (auto& li : h.find_all("li")) {
      texts.push_back(li.text());
      if (ids.contains(li.text())) {
        EXPECT_EQ(li.id(), ids[li.text()]) << c.name << ": " << li.text() << " was recreated";
      }
    }
    EXPECT_EQ(texts, c.to) << c.name;
    int moves = 0;
    // In an insert, item 2 is the id of the inserted node; if that node was there before, this is
    // a move. The name is tested first because other operations, such as `remove`, have no id at
    // that place.
    for (const auto& op : nlohmann::json::parse(h.patch_log().back()))
      moves += op[0] == "insert" && old_ids.contains(op[2].get<std::uint32_t>());
    EXPECT_EQ(moves, c.moves) << c.name << ": " << h.patch_log().back();
  }
}

TEST(Renderer, DuplicateOrMissingKeysAreAnError) {
  for (auto items : {std::vector<std::string>{"a", "b", "a"}}) {
    ListProps props{Signal<std::vector<std::string>>(items)};
    try {
      // Errors of the first render come out of the harness constructor as an exception, so
      // constructing it is the whole test.
      Harness h(component<KeyedList>(props));
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("duplicate key \"a\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("KeyedList"), std::string::npos) << e.what();
    }
  }
  try {
    // No component is involved here: the key check also covers an element passed straight to the
    // renderer.
    Harness h(ul(li(key("a")), li("no key")));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("mixes children with and without keys"), std::string::npos) << e.what();
  }
}

struct LogProps {
  Signal<std::vector<std::string>> lines;
  bool operator==(const LogProps&) const = default;
};

Element Log(const LogProps& props) {
  // The lines have no keys, so old and new ones are matched by position: the first 10000 meet
  // their equals and only the tail is new.
  return div(cls("log"), each(props.lines.get(), [](const std::string& l) { return p(cls("log-line"), l); }));
}

TEST(Renderer, AppendingToALongListPatchesOnlyTheNewLines) {
  LogProps props{Signal<std::vector<std::string>>(std::vector<std::string>(10000, "line"))};
  Harness h(component<Log>(props));
  EXPECT_EQ(h.count("p"), 10000u);
  props.lines.update([](auto& v) {
    for (int i = 0; i < 100; ++i) v.push_back("new " + std::to_string(i));
  });
  h.settle();
  const auto& last = h.patch_log().back();
  EXPECT_EQ(count_ops(last, "element"), 100);
  EXPECT_EQ(count_ops(last, "insert"), 200);
  // 100 lines at 5 operations each make 500, which leaves no operation for the 10000 old lines.
  EXPECT_EQ(ops(last).size(), 500u) << "per line: element, attr, text, insert the text, insert the line";
  EXPECT_EQ(h.find_all("p").back().text(), "new 99");
}

// ---- Events ------------------------------------------------------------------------------------

Element Events(const Signal<std::vector<std::string>>& log) {
  // The component writes the log but does not read it, so logging an event does not render it
  // again.
  auto add = [log](std::string s) { log.write()->push_back(std::move(s)); };
  return div(on_click([add] { add("outer"); }),
             div(cls("inner"), on_click([add] { add("inner"); }), button(cls("plain"), "plain")),
             button(cls("stop"), on_click([add] { add("stop"); }, stop_propagation), "stop"),
             input(cls("name"), on_input([add](std::string v) { add("input " + v); }),
                   on_keydown([add](std::string k) { add("key " + k); })),
             on("custom", [add](const Event& e) { add("custom " + e.value); }));
}

TEST(Renderer, EventsBubbleToListenersUntilOneStopsThem) {
  Signal<std::vector<std::string>> log;
  Harness h(component<Events>(log));
  // The plain button has no listener of its own, so its click climbs to "inner" and then "outer".
  // The click on the stop button ends at that button, and "outer" is not logged a second time.
  h.click(".plain");
  h.click(".stop");
  h.type(".name", "Dra");
  h.press(".name", "Enter");
  // Fired at the input but heard by the outer div, so events with custom names bubble too.
  h.fire(h.find(".name"), Event{.name = "custom", .value = "v", .checked = false, .key = ""});
  EXPECT_EQ(log.peek(), (std::vector<std::string>{"inner", "outer", "stop", "input Dra", "key Enter", "custom v"}));
  EXPECT_THROW(h.press(h.find(".stop"), "x"), std::runtime_error) << "nothing listens for keydown there";
}

TEST(Renderer, EventsForNodesThatAreGoneAreIgnored) {
  Signal<std::vector<std::string>> log;
  Harness h(component<Events>(log));
  // Three messages that have to be dropped quietly: a node id that does not exist, text that is
  // not JSON, and an event without an id.
  h.message(R"({"event":"click","id":99999,"data":{}})");
  h.message("not json");
  h.message(R"({"event":"click"})");
  EXPECT_TRUE(log.peek().empty());
}

// ---- Hooks -------------------------------------------------------------------------------------

Element HookOrder(const Signal<bool>& flip) {
  // Stored hook state is matched by the order of calls. Both branches call exactly one hook, so a
  // check on the number of hooks would pass; the kinds have to be compared.
  if (flip.get()) {
    auto a = use_memo([] { return 1; });
    (void)a;
  } else {
    auto a = use_signal(1);
    (void)a;
  }
  return span("x");
}

TEST(Renderer, HooksOutOfOrderAreAnErrorNamingTheComponent) {
  Signal<bool> flip(false);
  Harness h(component<HookOrder>(flip));
  flip.set(true);
  try {
    // `flip.set` only queues the render, so the error surfaces here.
    h.settle();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("HookOrder"), std::string::npos) << msg;
    EXPECT_NE(msg.find("was use_signal"), std::string::npos) << msg;
  }
}

Element NeedsContext() {
  auto v = use_context<std::string>();
  return span(v);
}

Element Provider() {
  // Lookup goes by type, so the value is made a std::string to match `use_context<std::string>` in
  // the child.
  provide_context(std::string("from above"));
  return div(component<NeedsContext>());
}

TEST(Renderer, ContextIsFoundByTypeAndItsAbsenceNamesTheComponent) {
  Harness ok(component<Provider>());
  EXPECT_EQ(ok.find("span").text(), "from above");
  try {
    // The same component without a provider above it: the lookup fails during the first render.
    Harness missing(component<NeedsContext>());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NeedsContext"), std::string::npos) << e.what();
  }
}

struct Probe {
  std::vector<std::string>* log;
  bool operator==(const Probe&) const = default;
};

Element Effects(const Probe& p) {
  auto n = use_signal(0);
  auto doubled = use_memo([n] { return n.get() * 2; });
  auto* log = p.log;
  // The component body reads neither `n` nor `doubled`, so a click re-runs the memo and this
  // effect without rendering the component again.
  use_effect([log, doubled] { log->push_back("effect " + std::to_string(doubled.get())); });
  use_drop([log] { log->push_back("dropped"); });
  auto& made = use_hook([log] {
    log->push_back("hook made");
    return 42;
  });
  return button(on_click([n] { n.set(n.peek() + 1); }), std::to_string(made));
}

Element MaybeEffects(const std::pair<Signal<bool>, Probe>& p) {
  return p.first.get() ? component<Effects>(p.second) : none();
}

TEST(Renderer, EffectsRunAfterThePatchAndDropHooksWhenTheComponentGoes) {
  std::vector<std::string> log;
  Signal<bool> show(true);
  Harness h(component<MaybeEffects>(std::pair{show, Probe{&log}}));
  // "hook made" comes first although `use_effect` is called earlier in the body: the hook runs
  // during the render, while the effect waits for the flush after it.
  EXPECT_EQ(log, (std::vector<std::string>{"hook made", "effect 0"}));
  h.click("button");
  h.click("button");
  // `n` goes 0, 1, 2, and the effect reports the doubled values 0, 2, 4.
  EXPECT_EQ(log, (std::vector<std::string>{"hook made", "effect 0", "effect 2", "effect 4"}));
  show.set(false);
  h.settle();
  EXPECT_EQ(log.back(), "dropped");
  EXPECT_FALSE(h.exists("button"));
}

// Non-null only while a test wants its effects recorded; ShowsNumber skips the record otherwise.
Harness* watched_page = nullptr;
std::vector<std::string> seen_in_page;

Element ShowsNumber(const Signal<int>& n) {
  use_effect([n] {
    int v = n.get();
    // Pairs the value of the signal with the text in the page. An effect that ran before the patch
    // was applied would record "1:0" instead of "1:1".
    if (watched_page) seen_in_page.push_back(std::to_string(v) + ":" + watched_page->find("span").text());
  });
  return span(std::to_string(n.get()));
}

TEST(Renderer, EffectsSeeThePageAlreadyPatched) {
  Signal<int> n(0);
  seen_in_page.clear();
  Harness h(component<ShowsNumber>(n));
  // The first effect runs inside the constructor, before the pointer is set, so the value 0 leaves
  // no record.
  watched_page = &h;
  n.set(1);
  h.settle();
  n.set(2);
  h.settle();
  // Cleared while `h` still exists, so no later effect can follow the pointer to a destroyed
  // harness.
  watched_page = nullptr;
  EXPECT_EQ(seen_in_page, (std::vector<std::string>{"1:1", "2:2"}));
}

// ---- Tasks --------------------------------------------------------------------------------------

struct TaskProps {
  Signal<std::string> status;
  Signal<int> ticks;
  Signal<bool> show;
  bool operator==(const TaskProps&) const = default;
};

// Starts its work and hides itself in the same click, so the work is still running when it goes.
Element Worker(const TaskProps& props) {
  // The loop has no end of its own; it stops only by being cancelled together with the component.
  use_task([props]() -> rt::Task<void> {
    for (;;) {
      co_await rt::sleep(std::chrono::milliseconds(2));
      props.ticks.set(props.ticks.peek() + 1);
    }
  });
  return div(button(cls("wait"), on_click([props] {
                      // Spawned while the handler runs under its component, so the task belongs to
                      // Worker and goes with it once `show` turns false below.
                      ui::spawn([props]() -> rt::Task<void> {
                        co_await rt::sleep(std::chrono::milliseconds(30));
                        props.status.set("slept");
                      });
                      props.show.set(false);
                    }),
                    "Wait"),
             button(cls("block"), on_click([props] {
                      ui::spawn([props]() -> rt::Task<void> {
                        // A sleeping thread cannot be cut short, so the work itself runs to its
                        // end. The cancelled coroutine around it does not get as far as setting
                        // `status`.
                        auto v = co_await rt::blocking([] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(30));
                          return std::string("computed");
                        });
                        props.status.set(v);
                      });
                      props.show.set(false);
                    }),
                    "Block"));
}

Element WorkerHost(const TaskProps& props) { return props.show.get() ? component<Worker>(props) : none(); }

TEST(Renderer, TasksOfAComponentAreCancelledWhenItGoes) {
  TaskProps props{Signal<std::string>(""), Signal<int>(0), Signal<bool>(true)};
  Harness h(component<WorkerHost>(props));
  // Waiting for two ticks proves that the loop is running before its cancellation is tested.
  h.wait_until([&] { return props.ticks.peek() >= 2; });
  h.click(".wait");
  int ticks = props.ticks.peek();
  // 80 ms is well beyond the 2 ms tick and the 30 ms sleep, so a task that survived would have
  // left a trace by now.
  h.advance(std::chrono::milliseconds(80));
  EXPECT_EQ(props.ticks.peek(), ticks) << "the loop was cancelled";
  EXPECT_EQ(props.status.peek(), "") << "the sleeping task was cancelled";
}

TEST(Renderer, BlockingWorkOfAGoneComponentRunsToItsEndAndItsResultIsDropped) {
  TaskProps props{Signal<std::string>(""), Signal<int>(0), Signal<bool>(true)};
  Harness h(component<WorkerHost>(props));
  h.click(".block");
  // Longer than the 30 ms of blocking work, so a result that was wrongly delivered would already
  // show in `status`.
  h.advance(std::chrono::milliseconds(80));
  EXPECT_EQ(props.status.peek(), "");
}

struct JobsProps {
  Signal<std::string> status;
  Signal<bool> show_screen;
  bool operator==(const JobsProps&) const = default;
};

Element Screen(const std::pair<Scope, JobsProps>& p) {
  return button(on_click([p] {
                  auto status = p.second.status;
                  // Spawned on the scope from the props, not through `ui::spawn`, which would tie
                  // the job to this component; the same click removes the component.
                  p.first.spawn([status]() -> rt::Task<void> {
                    co_await rt::sleep(std::chrono::milliseconds(20));
                    status.set("finished");
                  });
                  p.second.show_screen.set(false);
                }),
                "Run job");
}

Element ProjectView(const JobsProps& p) {
  // Taken during the render, this is the scope of ProjectView itself, which stays while Screen
  // goes.
  auto scope = current_scope();
  return div(p.show_screen.get() ? component<Screen>(std::pair{scope, p}) : none(), span(p.status.get()));
}

TEST(Renderer, TasksOnAnOuterScopeOutliveTheScreenThatStartedThem) {
  JobsProps props{Signal<std::string>("idle"), Signal<bool>(true)};
  Harness h(component<ProjectView>(props));
  h.click("button");
  EXPECT_FALSE(h.exists("button"));
  // The write after 20 ms renders ProjectView again, which shows that the job outlived the button
  // that started it.
  h.wait_for("span:text(finished)");
}

// ---- Evaluations ------------------------------------------------------------------------------

rt::Task<void> title_then_escape(Signal<std::string> out) {
  // `out` is a by-value parameter, so it lives in the coroutine frame across the waits. The result
  // arrives as JSON text, which is why a title keeps its quotes.
  auto r = co_await eval("return document.title;").join();
  out.set(r ? *r : "error: " + r.error());
  // This script registers a listener and ends without returning a value; what it sends later
  // arrives through `recv`, one value at a time.
  auto esc = eval("document.addEventListener('keydown', e => { if (e.key === 'Escape') drv.send(e.key); });");
  while (auto v = co_await esc.recv()) out.set("got " + *v);
}

Element Evaluator(const Signal<std::string>& out) {
  return div(button(on_click([out] { ui::spawn(title_then_escape(out)); }), "Go"), span(out.get()));
}

TEST(Renderer, EvalResultsAndValuesSentBackReachTheComponent) {
  Signal<std::string> out("");
  Harness h(component<Evaluator>(out));
  // Only the title script gets an automatic answer. The empty optional leaves the second one
  // unanswered, and the test feeds it by hand with `send`.
  h.set_eval_responder([](std::string_view script) -> std::optional<std::string> {
    if (script.find("title") != std::string_view::npos) return "\"Dravenholt\"";
    return std::nullopt;
  });
  h.click("button");
  EXPECT_EQ(h.find("span").text(), "\"Dravenholt\"");
  auto esc = h.last_eval("Escape");
  h.send(esc.id, "\"Escape\"");
  EXPECT_EQ(h.find("span").text(), "got \"Escape\"");
  // A number has no quotes in JSON, so it is shown as a bare 1.
  h.send(esc.id, "1");
  EXPECT_EQ(h.find("span").text(), "got 1");
  EXPECT_EQ(h.evals().size(), 2u);
}

TEST(Renderer, EvalWithoutAPageFailsAsAValue) {
  rt::Runtime runtime;
  // The two layers answer different questions: the optional tells whether the coroutine got to its
  // end, the Result whether the script succeeded.
  std::optional<Result<std::string>> r;
  // No harness exists in this test, so there is no page for the script. The failure has to come
  // back as a value from `join`, not as an exception or an endless wait.
  rt::spawn([](std::optional<Result<std::string>>* r) -> rt::Task<void> { *r = co_await eval("return 1").join(); }(&r));
  runtime.run_until_idle();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace ui
