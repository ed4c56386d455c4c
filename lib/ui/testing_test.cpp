/*
 * Exercises the test harness itself on small pages rendered in memory. One static page with known
 * match counts serves the selector, failure and disabled-button tests, while a component with a
 * timed task serves the settling test. Each test builds its own Harness, so clicks, typed values
 * and timers don't carry over between tests.
 */
#include "ui/testing.hpp"

#include <gtest/gtest.h>

#include "ui/ui.hpp"

namespace ui::testing {
namespace {

using namespace ui::html;

// The tests count on this exact markup, so adding an element changes expected counts. "Build" is
// both a heading and a button on purpose, which makes a bare text lookup ambiguous.
Element Page() {
  return div(cls("page"),
             section(id("main"), cls("card wide"), h2("Build"), p(cls("hint"), "iOS ", strong("ready")),
                     button(cls("btn btn-primary"), data("step", "build"), on_click([] {}), "Build"),
                     button(cls("btn"), disabled(true), on_click([] {}), "Upload")),
             section(cls("card"), h2("Store text"), label(for_("desc"), "Description"),
                     textarea(id("desc"), value("Hello"), on_input([](std::string) {})),
                     select(value("b"), on_change([](std::string) {}), option(attr("value", "a"), "A"), option("b"))));
}

TEST(Harness, SelectorsFindByTagClassIdAttributeTextAndNesting) {
  Harness h(component<Page>());
  struct Case {
    const char* selector;
    std::size_t count;
  };
  // The `*` count leaves out the harness's own `#app` root: 1 page div, 6 elements in the first
  // section and 7 in the second make 14.
  for (auto c : {Case{"section", 2}, Case{".card", 2}, Case{".card.wide", 1}, Case{"#main h2", 1},
                 Case{"section > h2", 2}, Case{".page > h2", 0}, Case{".page h2", 2}, Case{"button[disabled]", 1},
                 Case{"[data-step=build]", 1}, Case{"[data-step='build']", 1}, Case{"button:text(Build)", 1},
                 Case{"h2:text(Store text)", 1}, Case{"p:text(iOS ready)", 1}, Case{"*", 14},
                 Case{"textarea[value=Hello]", 1}, Case{"select[value=b]", 1}, Case{"option", 2}}) {
    EXPECT_EQ(h.count(c.selector), c.count) << c.selector;
  }
  EXPECT_EQ(h.find("#main").find("strong").text(), "ready");
  // The paragraph's joined text is "iOS ready", so only the strong element matches exactly.
  EXPECT_EQ(h.by_text("ready").tag(), "strong");
  EXPECT_EQ(h.by_text("Upload").tag(), "button");
  EXPECT_EQ(h.find("select").value(), "b") << "an option without a value attribute has its text as value";
  EXPECT_THROW(h.find("[broken"), std::runtime_error);
}

TEST(Harness, FailuresExplainThemselvesWithThePage) {
  Harness h(component<Page>());
  struct Case {
    std::function<void()> act;
    const char* says;
  };
  for (auto& c : std::vector<Case>{
           {[&] { h.find("section"); }, "2 matches, wanted exactly one"},
           {[&] { h.find(".missing"); }, "0 matches"},
           {[&] { h.click("h2:text(Build)"); }, "nothing listens for \"click\""},
           {[&] { h.type("button.btn-primary", "x"); }, "not a text field"},
           {[&] { h.choose("select", "c"); }, "no option with value \"c\""},
           {[&] { h.wait_for(".never", std::chrono::milliseconds(30)); }, "no match after 30 ms"},
           {[&] { h.last_eval("nothing"); }, "no evaluated script"},
       }) {
    try {
      c.act();
      // Reached only when the action did not throw; without it a missing error would pass
      // unnoticed.
      ADD_FAILURE() << "no error for: " << c.says;
    } catch (const std::runtime_error& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
      EXPECT_NE(msg.find("<section"), std::string::npos) << "the message shows the page: " << msg;
    }
  }
}

TEST(Harness, ClicksOnDisabledControlsDoNothing) {
  Harness h(component<Page>());
  // The button does have a click handler, so the disabled state alone makes this a no-op; an
  // element with no listener would throw.
  EXPECT_NO_THROW(h.click("button[disabled]"));
}

Element Ticker(const Signal<int>& n) {
  // The task captures its own copy of the signal, which still refers to the state the render
  // reads.
  use_task([n]() -> rt::Task<void> {
    co_await rt::sleep(std::chrono::milliseconds(40));
    n.set(1);
    co_await rt::sleep(std::chrono::seconds(3600));
    n.set(2);
  });
  return span(std::to_string(n.get()));
}

TEST(Harness, SettleLeavesFarTimersPendingAndAdvanceRunsThem) {
  Signal<int> n(0);
  Harness h(component<Ticker>(n));
  EXPECT_EQ(h.find("span").text(), "0");
  // 60 ms passes the 40 ms sleep but not the hour-long one, so `n` stops at 1.
  h.advance(std::chrono::milliseconds(60));
  EXPECT_EQ(h.find("span").text(), "1");
  h.settle();  // returns although an hour-long timer is pending
  EXPECT_EQ(n.peek(), 1);
}

TEST(Harness, HtmlShowsTheTreeWithPropertiesAndEscapedText) {
  Harness h(div(p("a < b"), input(value("v")), input(type("checkbox"), checked(true))));
  // A leading dot marks properties, as in `.value`, while plain attributes such as `type` have
  // none.
  EXPECT_EQ(h.html(),
            "<div id=\"app\">\n  <div>\n    <p>a &lt; b</p>\n    <input .value=\"v\"></input>\n"
            "    <input type=\"checkbox\" .checked></input>\n  </div>\n</div>");
}

}  // namespace
}  // namespace ui::testing
