/*
 * Renders the widgets inside a one-component page and compares the resulting tags, classes, icon
 * paths and texts exactly. `Drawn` prepares a temporary home and project, mounts `Page`, and
 * receives the workspace through a shared slot that the component fills while it renders, which
 * lets a test read the signals after a click. The drawing function is a plain pointer and cannot
 * capture, so the job status test hands its data over in statics. Store language names are tested
 * here too, without a page.
 */
#include "workspace/steps/widgets.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "ui/testing.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps {
namespace {

using namespace ui::html;

// A workspace on an empty temporary project, and whatever `draw` makes of it.
struct PageProps {
  std::filesystem::path folder;
  // A plain pointer can be compared, which the defaulted equality below needs and `std::function`
  // would not offer. Only lambdas without captures convert to it.
  ui::Element (*draw)(const ws::Ws&);
  // Shared with the `Drawn` that made it, so the workspace created inside the component can be
  // read from outside.
  std::shared_ptr<std::optional<ws::Ws>> made;
  bool operator==(const PageProps&) const = default;
};

ui::Element Page(const PageProps& props) {
  auto settings = ui::use_signal(settings::Settings::defaults());
  // Made through a hook so that a redraw keeps the same workspace instead of making another one on
  // the folder.
  const ws::Ws& ws = ui::use_hook([&] { return ws::make_ws(props.folder, settings); });
  *props.made = ws;
  return div(cls("page"), props.draw(ws));
}

// Member order matters: `h` is built last because its initializer uses `dir` and `made`, and it is
// destroyed first, while the folder and the home still exist.
struct Drawn {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  std::shared_ptr<std::optional<ws::Ws>> made = std::make_shared<std::optional<ws::Ws>>();
  ui::testing::Harness h;
  explicit Drawn(ui::Element (*draw)(const ws::Ws&)) : h(ui::component<Page>(PageProps{dir.path(), draw, made})) {}
  // Usable only after `Page` has rendered: until then the slot is empty, and neither dereference
  // is checked.
  const ws::Ws& ws() const { return **made; }
};

TEST(CheckRow, OnlyAFailingRowThatNamesAStepGetsItsButton) {
  struct Case {
    const char* name;
    ui::Element (*draw)(const ws::Ws&);
    const char* row_class;
    const char* mark;  // the mark icon's first path
    bool button;
  };
  constexpr const char* kCheck = "M20 6L9 17l-5-5";
  constexpr const char* kAlert = "M10.3 3.9L2 18a2 2 0 001.7 3h16.6a2 2 0 001.7-3L13.7 3.9a2 2 0 00-3.4 0z";
  const Case cases[] = {
      {"passing, with a step", [](const ws::Ws& ws) { return check_row(ws, true, "Key", "set", Step::Build); },
       "check-row check-ok", kCheck, false},
      {"failing, no step", [](const ws::Ws& ws) { return check_row(ws, false, "Key", "set"); }, "check-row check-bad",
       kAlert, false},
      {"failing, with a step", [](const ws::Ws& ws) { return check_row(ws, false, "Key", "set", Step::Build); },
       "check-row check-bad", kAlert, true},
  };
  for (const auto& c : cases) {
    // A new page for each case, so no row is affected by the one drawn before it.
    Drawn d(c.draw);
    const auto row = d.h.find(".page > li");
    EXPECT_EQ(row.attr("class"), c.row_class) << c.name;
    EXPECT_EQ(row.find(".check-mark svg.icon").elements().front().attr("d"), c.mark) << c.name;
    EXPECT_EQ(row.find(".check-text > .check-head > .check-label").text(), "Key") << c.name;
    EXPECT_EQ(row.find(".check-text > .check-detail").text(), "set") << c.name;
    EXPECT_EQ(row.query(".check-head > button.check-fix").has_value(), c.button) << c.name;
    if (c.button) {
      EXPECT_EQ(row.find(".check-fix").text(), "Build \u2192") << "the step's own label, both places";
    }
  }
}

TEST(CheckRow, ItsButtonGoesToTheStepAndScrollsToTheTop) {
  Drawn d([](const ws::Ws& ws) {
    return ul(cls("check-list"), check_row(ws, false, "Upload key", "Not set up yet", Step::Accounts));
  });
  const auto fix = d.h.find(".check-fix");
  EXPECT_EQ(fix.text(), "Accounts \u2192");
  EXPECT_EQ(fix.attr("title"), "Go to the Accounts step");
  // A copy taken before the click, to show afterwards that changing the step left the project
  // state alone.
  const auto state_before = d.ws().state.peek();
  d.h.click(".check-fix");
  EXPECT_EQ(d.ws().step.peek(), Step::Accounts);
  // Must stop the test on failure, because `back()` on an empty list is undefined.
  ASSERT_FALSE(d.h.evals().empty());
  EXPECT_EQ(d.h.evals().back().script, "window.scrollTo(0, 0);");
  EXPECT_EQ(d.ws().state.peek(), state_before) << "nothing else changes";
}

// Each child of a status row as "tag.class[icon's first path]text".
std::vector<std::string> shape(const ui::testing::Node& row) {
  std::vector<std::string> out;
  for (const auto& n : row.elements()) {
    // Stays empty for a child without an icon, so its entry runs from the class straight into the
    // text.
    std::string icon;
    if (auto svg = n.query("svg.icon")) icon = "[" + svg->elements().front().attr("d").value_or("") + "]";
    out.push_back(n.tag() + "." + n.attr("class").value_or("") + icon + n.text());
  }
  return out;
}

TEST(JobStatusLine, DrawsEachStateWithItsClassAndIcon) {
  using V = std::vector<std::string>;
  static const std::vector<JobState> states = {
      {JobState::Idle}, {JobState::Running, "Uploading…"}, {JobState::Done, "Uploaded"}, {JobState::Failed, "boom"}};
  // Nothing separates the class from the text, so the running entry reads
  // "publish-runningUploading…" once its two literals are joined. The idle entry ends at its class
  // because the idle text passed below is empty.
  const std::vector<V> expected = {
      {"span.publish-status publish-idle"},
      {"span.spinner spinner-dark",
       "span.publish-status publish-running"
       "Uploading…"},
      {"span.publish-status publish-success[M20 6L9 17l-5-5]Uploaded"},
      {"span.publish-status publish-error[M10.3 3.9L2 18a2 2 0 001.7 3h16.6a2 2 0 001.7-3L13.7 3.9a2 2 0 00-3.4 "
       "0z]boom"},
  };
  // The running spinner is a sibling before the text, not inside it; an empty idle text
  // still draws its span.
  static std::size_t at = 0;
  // The lambda reads the static `at` while rendering, so the index must hold still until the row
  // has been compared.
  for (at = 0; at < states.size(); ++at) {
    Drawn d([](const ws::Ws&) { return div(cls("publish-status-row"), job_status_line(states[at], "")); });
    EXPECT_EQ(shape(d.h.find(".publish-status-row")), expected[at]) << "state " << at;
  }
}

TEST(ReleaseStage, HoldsTitleDescriptionStatusAndButtonInOrder) {
  Drawn d([](const ws::Ws&) {
    return release_stage("1. Upload", "The newest IPA.", JobState{JobState::Idle}, "Not yet",
                         button(cls("btn"), "Upload IPA"));
  });
  const auto stage = d.h.find(".page > div.release-stage");
  std::vector<std::string> parts;
  for (const auto& n : stage.elements()) parts.push_back(n.tag() + ":" + n.attr("class").value_or("") + ":" + n.text());
  // The heading has no class, which leaves two colons in a row in its entry.
  EXPECT_EQ(parts, (std::vector<std::string>{"h3::1. Upload", "p:settings-hint:The newest IPA.",
                                             "div:publish-status-row:Not yet", "button:btn:Upload IPA"}));
}

TEST(LocaleName, NamesTableCodesExactlyAndReturnsOthersUnchanged) {
  struct Case {
    const char* code;
    const char* name;
  };
  // The first entry spells out its type, from which the type of the braced list is deduced. The
  // lookup is exact in case and blanks: "en-us" and " fr-FR" come back as given, just like
  // "de-DE", which is returned unchanged.
  for (auto c : {Case{"zh-Hans", "Chinese (Simplified)"},
                 {"en-US", "English"},
                 {"ar-SA", "Arabic"},
                 {"en-us", "en-us"},
                 {"de-DE", "de-DE"},
                 {" fr-FR", " fr-FR"},
                 {"", ""}})
    EXPECT_EQ(locale_name(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace workspace::steps
