/*
 * Scans the computer for build tools, lists what it found by section and runs the repairs offered.
 * An effect starts a numbered scan on the blocking pool, and scan_tools publishes its result only
 * if no newer scan has been started. A fix button leads to on_fix, which acts at once or spawns
 * repair; a repair ends by raising the rescan counter, which runs the effect again. The signals
 * and the scan number live in one Card that handlers and tasks copy, and the copies share the same
 * state.
 */
#include "workspace/steps/prereqs/doctor_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "icons.hpp"
#include "rt/rt.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/steps/build.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::prereqs {

namespace fs = std::filesystem;
using namespace ui::html;
using doctor::DoctorItem;
using doctor::Fix;

namespace {

// Also the order of the sections on screen. An item gets a row when its section equals one of
// these names.
constexpr std::string_view kSections[] = {"Tools", "Android", "iOS"};

// What the newest finished scan found, or why it could not look.
struct Scan {
  std::vector<DoctorItem> items;
  std::optional<std::string> error;
  bool operator==(const Scan&) const = default;
};

// The card's signals, shared by its handlers and tasks.
struct Card {
  // Holds no value until the first scan ends, which is what the card's waiting message depends on.
  ui::Signal<std::optional<Scan>> scan;
  ui::Signal<JobState> fix_state;
  // Only a change of this number matters, not its value: each one asks for another scan.
  ui::Signal<std::uint32_t> rescan;
  std::shared_ptr<std::uint64_t> newest;  // the number of the newest scan started
  ui::Scope scope;                        // the card's: its tasks end with it

  void check_again() const { rescan.set(rescan.peek() + 1); }
};

// Takes its arguments by value, because the task goes on after the effect that started it has
// returned.
rt::Task<void> scan_tools(Card card, internal::DoctorScan scan, std::uint64_t number, fs::path folder,
                          project::PlatformType platform, std::string identity) {
  auto work = [scan, folder, platform, identity] { return scan(folder, platform, identity); };
  Scan found;
  try {
    found.items = co_await rt::blocking(work);
  } catch (const std::exception& e) {
    // A scan that throws leaves the items empty, and the summary shows this text instead of a
    // count.
    found.error = e.what();
  }
  // If scan 1 is slow and scan 2 starts meanwhile, newest is 2, so scan 1 is dropped even when it
  // finishes last.
  if (*card.newest != number) co_return;  // a newer scan was asked for: its list is the one to show
  card.scan.set(std::move(found));
}

// Both an error result and an exception end as Failed, so the state always leaves Running and the
// fix buttons work again.
rt::Task<void> repair(Card card, fs::path folder, Fix fix) {
  auto work = [folder, fix] { return doctor::apply(folder, fix); };
  JobState ended;
  try {
    const auto done = co_await rt::blocking(work);
    ended = done ? JobState{JobState::Done, *done} : JobState{JobState::Failed, done.error()};
  } catch (const std::exception& e) {
    ended = {JobState::Failed, e.what()};
  }
  card.fix_state.set(std::move(ended));
  // Scans after a failed repair as well, since part of the work may have changed what the scan
  // finds.
  card.check_again();
}

// Going to a step and choosing a Java are done right here; every other kind of fix goes to the
// background.
void on_fix(const ws::Ws& ws, const Card& card, const Fix& fix) {
  if (const auto* go = std::get_if<Fix::GoTo>(&fix.kind)) {
    show_step(ws, go->step);
    return;
  }
  if (const auto* java = std::get_if<Fix::UseJava>(&fix.kind)) {
    use_java(ws, java->home);
    card.fix_state.set({JobState::Done, fmt::format("Builds now use Java {}", java->major)});
    // The list on screen was made with the earlier Java, so it is read again.
    card.check_again();
    return;
  }
  // Set before the task starts, so the fix buttons are already disabled while it waits for its
  // turn.
  card.fix_state.set({JobState::Running, fix.label() + "\u2026"});
  card.scope.spawn(repair(card, ws.dir(), fix));
}

ui::Element item_row(const ws::Ws& ws, const Card& card, const DoctorItem& item, bool repairing) {
  ui::Element fix_button = ui::none();
  // The fix is copied into the handler, because a later scan replaces the list that this item
  // belongs to.
  if (item.fix)
    fix_button = button(cls("check-fix"), disabled(repairing),
                        on_click([ws, card, fix = *item.fix] { on_fix(ws, card, fix); }), item.fix->label());
  // A check that cannot pass on this computer is neither good nor something to fix.
  const char* row = item.ok ? "check-row check-ok" : item.fixable_here ? "check-row check-bad" : "check-row check-off";
  return li(cls(row),
            span(cls("check-mark"), item.ok             ? icons::icon_check()
                                    : item.fixable_here ? icons::icon_alert()
                                                        : ui::text("\u2013")),
            div(cls("check-text"), div(cls("check-head"), span(cls("check-label"), item.name), std::move(fix_button)),
                span(cls("check-detail"), item.detail)));
}

// What the user can fix on this computer.
bool to_fix(const DoctorItem& item) { return !item.ok && item.fixable_here; }

// An error takes precedence over the count. Items that cannot be fixed on this computer are not
// counted, so a list whose only failures are of that kind still reads as ready.
ui::Element summary_line(const Scan& scan) {
  if (scan.error)
    return span(cls("publish-status publish-error"), icons::icon_alert(),
                fmt::format("Could not check the build tools: {}", *scan.error));
  const auto failing = std::ranges::count_if(scan.items, to_fix);
  if (failing > 0)
    return span(cls("publish-status publish-error"), icons::icon_alert(),
                fmt::format("{} thing(s) to fix before building", failing));
  return span(cls("publish-status publish-success"), icons::icon_check(), "Build tools ready");
}

}  // namespace

ui::Element internal::DoctorPanel(const DoctorPanelProps& props) {
  auto ws = ui::use_context<ws::Ws>();
  // Made once, when the card is first shown; later renders get the same signals and the same scan
  // counter.
  const Card& card = ui::use_hook([] {
    return Card{ui::Signal<std::optional<Scan>>(), ui::Signal<JobState>(), ui::Signal<std::uint32_t>(0),
                std::make_shared<std::uint64_t>(0), ui::current_scope()};
  });
  // A scan when the card is first shown and at each rescan, with the project's platform
  // and the signing identity as they are at that moment.
  ui::use_effect([ws, card, scan = props.scan] {
    // The value is not used: reading it here makes the effect run again when check_again changes
    // it.
    card.rescan.get();
    // Read with get, so opening another folder also starts a scan.
    const fs::path folder = ws.folder.get();
    // The number is raised before the task starts, which makes every earlier scan outdated at
    // once. The platform and the identity are only peeked at, so editing them does not start a
    // scan.
    card.scope.spawn(scan_tools(card, scan, ++*card.newest, folder, ws.state.peek().platform_type,
                                ws.settings.peek().apple_identity));
  });

  const auto& scan = card.scan.get();
  // True only before the first result. During a later scan the previous list stays on screen until
  // the new one replaces it.
  if (!scan)
    return div(cls("card build-status-card"),
               div(cls("publish-status-row"), job_status_line({JobState::Running, "Checking build tools\u2026"}, "")));

  const JobState fix_state = card.fix_state.get();
  // One repair at a time: while it runs, the fix buttons of all rows are disabled.
  const bool repairing = fix_state.kind == JobState::Running;
  std::vector<ui::Element> sections;
  for (auto section : kSections) {
    std::vector<ui::Element> rows;
    for (const auto& item : scan->items)
      if (item.section == section) rows.push_back(item_row(ws, card, item, repairing));
    // A section without items gets no heading either.
    if (rows.empty()) continue;
    sections.push_back(div(ui::key(std::string(section)), cls("export-section-label"), section));
    sections.push_back(ul(ui::key(std::string(section) + "-list"), cls("check-list"), std::move(rows)));
  }
  // Opens the card when there is an error or something to fix; with all in order it stays folded
  // to its summary line.
  const bool unfold = scan->error || std::ranges::any_of(scan->items, to_fix);
  return details(
      cls("card doctor"), open(unfold), summary(summary_line(*scan)), std::move(sections),
      div(cls("install-actions"), button(cls("btn btn-sm"), on_click([card] { card.check_again(); }), "Check again")),
      div(cls("publish-status-row"), job_status_line(fix_state, "")));
}

// The scan function is passed in as a prop, so the panel itself does not depend on the real tool
// check.
ui::Element DoctorCard() { return ui::component<internal::DoctorPanel>(internal::DoctorPanelProps{&doctor::run}); }

}  // namespace workspace::steps::prereqs
