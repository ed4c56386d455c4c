// The page script, run under Node.js against a small fake DOM (testdata/fake_dom.js).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testsupport/testsupport.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace ui {
namespace {

using namespace ui::html;

const std::string source_dir = DRV_SOURCE_DIR;

struct Run {
  int status;
  std::string out;
};

Run run_node(const std::string& args) {
  // Stderr joins stdout, so a Node.js error ends up in `out` and in the failed test's message.
  std::string cmd =
      "node " + source_dir + "/lib/ui/testdata/page_test.js " + source_dir + "/resources/page.js " + args + " 2>&1";
  // Status -1 stands when popen fails; otherwise it is pclose's wait status, which is 0 for a
  // clean exit.
  Run r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

TEST(PageScript, AppliesPatchesDelegatesEventsAndEvaluatesScripts) {
  auto r = run_node("");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

// The same canonical form as page_test.js prints.
std::string canonical(const testing::Node& n) {
  if (n.is_text()) {
    std::string out;
    for (char c : n.text()) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else
        out += c;
    }
    return out;
  }
  auto attrs = n.attrs();
  // Sorted because the two trees may have had their attributes set in a different order.
  std::sort(attrs.begin(), attrs.end());
  std::string out = "<" + n.tag();
  if (n.ns() == svg_namespace) out += " (svg)";
  for (const auto& [k, v] : attrs) out += " " + k + "=\"" + v + "\"";
  out += ">";
  for (const auto& c : n.children()) out += canonical(c);
  return out + "</" + n.tag() + ">";
}

// Signals compare by handle, so writing one leaves the Scene prop equal; Busy re-renders because
// it called get() on them.
struct Scene {
  Signal<std::vector<std::string>> items;
  Signal<bool> flag;
  bool operator==(const Scene&) const = default;
};

// The text holds `&`, `<` and `>`, so it goes through each escape in canonical().
Element Row(const std::string& name) { return li(cls("row"), strong(name), " & <tail>"); }

Element Busy(const Scene& s) {
  return section(cls(s.flag.get() ? "on" : "off"), s.flag.get() ? fragment(em("a"), em("b")) : none(),
                 ul(each(s.items.get(), [](const std::string& i) { return component<Row>(i).with_key(i); })),
                 svg::svg(svg::view_box("0 0 24 24"), svg::path(svg::d("M1 1"))), details(open(s.flag.get()), "more"));
}

TEST(PageScript, BuildsTheSameTreeAsTheTestDom) {
  Scene s{Signal<std::vector<std::string>>({"a", "b", "c", "d"}), Signal<bool>(false)};
  testing::Harness h(component<Busy>(s));
  // The first step moves d to the front, drops b and inserts x between a and c; the next ones
  // shrink the list to one row, empty it, and fill it again.
  for (auto step : {std::vector<std::string>{"d", "a", "x", "c"}, {"c"}, {}, {"q", "r", "c", "s"}}) {
    s.items.set(step);
    s.flag.set(!s.flag.peek());
    h.settle();
  }
  testsupport::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Node.js reads it.
  std::ofstream(dir / "patches.json") << nlohmann::json(h.patch_log()).dump();
  auto r = run_node((dir / "patches.json").string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, canonical(h.root()));
}

}  // namespace
}  // namespace ui
