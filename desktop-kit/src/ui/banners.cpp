/*
 * Draws the update and notice banners from five signals and runs the loops that fill them.
 * `update_loop` offers a version; a click on "Install & restart" spawns `install_task`, which
 * posts `run_install` to the blocking pool and copies the stages from a shared `Channel` into the
 * signals, so the pool thread does not touch them. Success ends the process, failure puts the
 * error in the banner. Handlers and loops outlive a render, so they hold copies and read the props
 * through `Latest`, which every render refreshes.
 */
#include "desktop_kit/ui/banners.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "desktop_kit/app.hpp"
#include "desktop_kit/browser.hpp"
#include "desktop_kit/notice.hpp"
#include "desktop_kit/telemetry.hpp"
#include "ui/html.hpp"

namespace desktop_kit::ui::banners {

using namespace ::ui::html;
using self_update::Stage;
using update_check::UpdateInfo;

namespace {

// Read without a lock, in `run_install` even from a pool thread, so the hooks must be set before
// the strip runs.
testing::Hooks& hooks() {
  static testing::Hooks h;
  return h;
}

void end_process(int code) {
  // A hook may return, unlike the real end below, so the caller has to stop by itself afterwards.
  if (hooks().exit) return hooks().exit(code);
  // At once: the swap script waits for this process to be gone, and static
  // destructors must not race the window's own thread.
  std::fflush(nullptr);
  std::_Exit(code);
}

// The strip's reactive state, in the order it is created.
struct State {
  ::ui::Signal<std::optional<UpdateInfo>> update;
  ::ui::Signal<bool> can_install;
  ::ui::Signal<std::optional<Stage>> stage;
  ::ui::Signal<std::optional<std::string>> install_error;
  ::ui::Signal<std::optional<notice::Notice>> notice;
};

// The holder's newest properties, for the loops and the handlers.
using Latest = std::shared_ptr<BannersProps>;

// A callback takes the event instead of the statistics, even when `record_usage` is set; without
// either, the event is dropped.
void announce(const BannersProps& props, bool found, const std::string& version) {
  const auto& callback = found ? props.on_update_found : props.on_update_clicked;
  if (callback)
    callback(version);
  else if (props.record_usage)
    telemetry::record(found ? telemetry::Event::update_found(version) : telemetry::Event::update_clicked(version));
}

rt::Task<void> update_loop(State s, Latest latest) {
  const testing::Hooks h = hooks();
  co_await rt::sleep(h.update_delay);
  std::optional<std::string> offered;
  for (;;) {
    auto info = co_await update_check::check();
    // The last version offered is remembered, so a banner the user closed does not come back at
    // the next check: after 0.1.69, another 0.1.69 is passed over and 0.1.70 is announced. A check
    // without a result leaves the banner as it is.
    if (info && offered != info->version) {
      offered = info->version;
      announce(*latest, true, info->version);
      // Named, with pointers into this frame: GCC 12 destroys a closure twice inside a co_await.
      auto ask = [installable = &h.installable, found = &*info] { return (*installable)(*found); };
      const bool can = co_await rt::blocking(ask);
      // Set before `update`, so a banner drawn for the new version already has the right button.
      s.can_install.set(can);
      s.update.set(std::move(info));
    }
    // A clock set back counts as a day gone by.
    const auto ended = std::chrono::system_clock::now();
    // The wall clock ends the wait, not a count of sleeps: with the default hooks the loop wakes
    // hourly and checks again once 24 hours have passed, even if the machine was suspended for
    // part of them.
    for (;;) {
      co_await rt::sleep(h.update_poll);
      const auto now = std::chrono::system_clock::now();
      if (now < ended || now - ended >= h.update_every) break;
    }
  }
}

rt::Task<void> notice_loop(::ui::Signal<std::optional<notice::Notice>> notice) {
  co_await rt::sleep(hooks().notice_delay);
  auto found = co_await notice::fetch();
  notice.set(std::move(found));
}

rt::Task<void> statistics_loop(bool record_usage) {
  if (!record_usage) co_return;
  co_await telemetry::start();
  co_await telemetry::flush_forever();
}

// What the blocking installation hands to its task: the latest stage, then the end.
struct Channel {
  // Guards the fields below. Once `done` is true the pool writes nothing more, so the task may
  // then read `installed` and `error` without it.
  std::mutex lock;
  Stage stage = Stage::downloading(0);
  bool done = false;
  bool installed = false;
  std::string error;
};

void run_install(const UpdateInfo& info, const std::shared_ptr<Channel>& channel) {
  bool installed = false;
  std::string error;
  // Each outcome of the installation has to reach `done` below; an exception that escaped would
  // leave `install_task` polling forever.
  try {
    auto put = [channel](Stage stage) {
      std::lock_guard guard(channel->lock);
      channel->stage = stage;
    };
    auto result = hooks().install(info, put);
    installed = result.has_value();
    if (!result) error = result.error();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "the installation stopped unexpectedly";
  }
  // Taken only now: `put` locks the same mutex during the installation and would deadlock if it
  // were already held.
  std::lock_guard guard(channel->lock);
  channel->done = true;
  channel->installed = installed;
  channel->error = std::move(error);
}

rt::Task<void> install_task(UpdateInfo info, State s) {
  // Shared, because the work on the pool can outlive this task and still writes to the channel.
  auto channel = std::make_shared<Channel>();
  boost::asio::post(rt::Runtime::current().pool(), [info, channel] { run_install(info, channel); });
  for (;;) {
    Stage stage;
    {
      // The lock ends with this block, before the sleep; held across the wait, it would block
      // `put` on the pool thread. A stage that comes and goes between two polls is not shown.
      std::lock_guard guard(channel->lock);
      if (channel->done) break;
      stage = channel->stage;
    }
    s.stage.set(stage);
    co_await rt::sleep(hooks().stage_poll);
  }
  if (channel->installed) {
    end_process(0);
    co_return;
  }
  // The error goes first: `message` prefers the stage, so the error stays hidden until the stage
  // is cleared, and no render falls back to the plain offer between the two.
  s.install_error.set(channel->error);
  s.stage.set(std::nullopt);
}

::ui::Element style_element(const char* css) {
  ::ui::Element style = ::ui::Element::tag("style");
  style.children.push_back(::ui::text(css));
  return style;
}

// The message's leading and trailing text around the version.
std::pair<std::string, std::string> message(const std::optional<Stage>& stage, const std::optional<std::string>& error,
                                            const std::string& name, std::string_view running) {
  if (stage) {
    switch (stage->kind) {
      case Stage::Kind::Downloading:
        // Counted in millions of bytes, not in powers of two: 12345678 bytes read "12.3 MB".
        return {"Downloading " + name + " ", fmt::format("\u2026 {:.1f} MB", double(stage->bytes) / 1'000'000.0)};
      case Stage::Kind::Checking:
        return {"Checking the download of " + name + " ", "\u2026"};
      case Stage::Kind::Installing:
        return {"Installing " + name + " ", ": it restarts in a moment."};
    }
  }
  if (error) return {"Couldn't install " + name + " ", ": " + *error + "."};
  return {name + " ", " is available (you have " + std::string(running) + ")."};
}

::ui::Element update_banner(const State& s, const Latest& latest) {
  const auto& update = s.update.get();
  if (!update) return ::ui::none();
  const std::string name(app::name());
  const auto& stage = s.stage.get();
  auto [lead, trail] = message(stage, s.install_error.get(), name, app::version());
  auto text = span(cls("kit-banner-text"), std::move(lead), strong(update->version), std::move(trail));
  // While a stage is set there are no buttons, so a second installation cannot be started from the
  // banner and the progress cannot be closed.
  if (stage) return div(cls("kit-banner"), role("status"), std::move(text));

  const UpdateInfo info = *update;
  auto action = s.can_install.get()
                    ? button(cls("kit-banner-link"),
                             title("Download " + info.version +
                                   ", check it, install it in place of this version and restart " + name),
                             on_click([s, latest, info] {
                               announce(*latest, false, info.version);
                               s.install_error.set(std::nullopt);
                               // Set here rather than left to the task's first poll, so the button
                               // goes at once.
                               s.stage.set(Stage::downloading(0));
                               ::ui::spawn(install_task(info, s));
                             }),
                             "Install & restart")
                    : button(cls("kit-banner-link"), on_click([latest, info] {
                               announce(*latest, false, info.version);
                               browser::open(info.url);
                             }),
                             "Download");
  return div(cls("kit-banner"), role("status"), std::move(text), std::move(action),
             button(cls("kit-banner-close"), title("Hide until the next launch"), aria_label("Hide the update notice"),
                    on_click([update = s.update] { update.set(std::nullopt); }), "\u00D7"));
}

::ui::Element notice_banner(const State& s) {
  const auto& shown = s.notice.get();
  if (!shown) return ::ui::none();
  const notice::Notice n = *shown;
  auto link = n.url ? button(cls("kit-banner-link"), on_click([url = *n.url] { browser::open(url); }),
                             n.link_text.value_or("Open"))
                    : ::ui::none();
  return div(cls("kit-banner kit-notice"), role("status"), span(cls("kit-banner-text"), n.text), std::move(link),
             button(cls("kit-banner-close"), title("Don't show this message again"), aria_label("Dismiss the message"),
                    on_click([notice = s.notice, id = n.id] {
                      // The name before `::` is looked up among namespaces and types only, so the
                      // captured signal `notice` does not hide the namespace.
                      notice::dismiss(id);
                      notice.set(std::nullopt);
                    }),
                    "\u00D7"));
}

}  // namespace

// The strip spans the page's width but lets clicks through (`pointer-events:none`); each banner
// takes them back for itself, so an empty strip does not cover the page's controls.
const char* banner_stylesheet() {
  return R"css(/* The banners sit under the header in the app's accent colour and float over the top of the page
   rather than push it down, so that an app's full-height layout keeps the height it was laid out for. */
.kit-banners{position:fixed;top:var(--kit-header-h,44px);left:0;right:0;z-index:999;display:flex;flex-direction:column;pointer-events:none}
.kit-banner{display:flex;align-items:center;gap:14px;padding:8px 16px;background:var(--kit-accent,#6ea8fe);color:#fff;font:13px/1.4 -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif;box-shadow:0 2px 6px rgba(0,0,0,0.25);pointer-events:auto}
.kit-banner+.kit-banner{border-top:1px solid rgba(255,255,255,0.25)}
.kit-banner-text{flex:1;min-width:0}
.kit-banner-text strong{font-weight:700}
.kit-banner-link{flex-shrink:0;padding:4px 10px;margin:0;border:1px solid rgba(255,255,255,0.45);border-radius:5px;background:transparent;color:#fff;font:inherit;font-weight:600;white-space:nowrap;cursor:pointer}
.kit-banner-link:hover{background:rgba(255,255,255,0.15)}
.kit-banner-close{flex-shrink:0;padding:0 4px;margin:0;border:none;background:transparent;color:#fff;font-size:20px;line-height:1;opacity:0.7;cursor:pointer}
.kit-banner-close:hover{opacity:1}
)css";
}

::ui::Element Banners(const BannersProps& props) {
  // Braces evaluate left to right, so the signals are created in the same order at every render.
  // The error's first value is given as a function, so that `last_failure` is not called again at
  // later renders.
  const State s{::ui::use_signal(std::optional<UpdateInfo>()), ::ui::use_signal(false),
                ::ui::use_signal(std::optional<Stage>()), ::ui::use_signal([] { return self_update::last_failure(); }),
                ::ui::use_signal(std::optional<notice::Notice>())};
  const Latest& latest = ::ui::use_hook([&] { return std::make_shared<BannersProps>(props); });
  *latest = props;
  ::ui::use_task([s, latest] { return update_loop(s, latest); });
  ::ui::use_task([notice = s.notice] { return notice_loop(notice); });
  ::ui::use_task([record = props.record_usage] { return statistics_loop(record); });

  return ::ui::fragment(style_element(banner_stylesheet()),
                        div(cls("kit-banners"), update_banner(s, latest), notice_banner(s)),
                        props.children ? *props.children : ::ui::none());
}

namespace testing {
void set_hooks(Hooks h) { hooks() = std::move(h); }
}  // namespace testing

}  // namespace desktop_kit::ui::banners
