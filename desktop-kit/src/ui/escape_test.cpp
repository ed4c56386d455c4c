/*
 * Mounts up to two components that listen for Escape and checks that their listeners stay apart.
 * Key presses are played by sending messages to the recorded install scripts, and two signals show
 * or hide a caller, which sets up or removes its listener.
 */
#include "desktop_kit/ui/escape.hpp"

#include <gtest/gtest.h>

#include "ui/component.hpp"
#include "ui/html.hpp"
#include "ui/testing.hpp"

namespace desktop_kit::ui::escape {
namespace {

using namespace ::ui::html;

struct CallerProps {
  // Points at the test's counter, which has to outlive the harness; props compare by address, not
  // by count.
  int* presses;
  bool operator==(const CallerProps&) const = default;
};

::ui::Element Caller(const CallerProps& props) {
  use_escape([n = props.presses] { ++*n; });
  return div(cls("caller"));
}

struct PairProps {
  ::ui::Signal<bool> first, second;
  int* a;
  int* b;
  bool operator==(const PairProps&) const = default;
};

::ui::Element Pair(const PairProps& props) {
  return div(props.first.get() ? ::ui::component<Caller>(CallerProps{props.a}) : ::ui::none(),
             props.second.get() ? ::ui::component<Caller>(CallerProps{props.b}) : ::ui::none());
}

TEST(UseEscape, EachCallerHasItsOwnNumberedListenerUntilItGoes) {
  ::ui::Signal<bool> first(true), second(true);
  int a = 0, b = 0;
  // The numbering is shared by the whole program, so the names are worked out from its current
  // value and not from 0.
  const std::size_t base = NEXT.load();
  ::ui::testing::Harness h(::ui::component<Pair>(PairProps{first, second, &a, &b}));
  const std::string name_a = "_kitEscape" + std::to_string(base), name_b = "_kitEscape" + std::to_string(base + 1);
  const auto install_a = h.last_eval("window." + name_a + " = (e)");
  const auto install_b = h.last_eval("window." + name_b + " = (e)");
  EXPECT_NE(
      install_a.script.find("if (window." + name_a + ") window.removeEventListener('keydown', window." + name_a + ");"),
      std::string::npos);

  // One press reaches both listeners; any boolean counts.
  h.send(install_a.id, "true");
  h.send(install_b.id, "true");
  h.send(install_a.id, "false");
  // The first caller got `true` and `false`, the second one `true`, hence 2 and 1.
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);

  // The caller that goes removes its listener; its number is not given out again.
  first.set(false);
  h.settle();
  EXPECT_NO_THROW(h.last_eval("if (window." + name_a + ") { window.removeEventListener('keydown', window." + name_a +
                              "); delete window." + name_a + "; }"));
  first.set(true);
  h.settle();
  EXPECT_NO_THROW(h.last_eval("window._kitEscape" + std::to_string(base + 2) + " = (e)"));
  EXPECT_EQ(NEXT.load(), base + 3);

  // A message that is not a boolean ends the listening task.
  h.send(install_b.id, "\"Escape\"");
  h.send(install_b.id, "true");
  // The `true` after the text finds no task listening, so the count stays at 1.
  EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace desktop_kit::ui::escape
