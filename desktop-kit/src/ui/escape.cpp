#include "desktop_kit/ui/escape.hpp"

#include <fmt/format.h>

#include <string>

#include "ui/component.hpp"

namespace desktop_kit::ui::escape {

std::atomic<std::size_t> NEXT{0};

namespace {

// Installs the page listener and runs the callback for each Escape it reports.
rt::Task<void> listen(std::string name, ::ui::Callback<> on_escape) {
  auto script = fmt::format(
      "if (window.{0}) window.removeEventListener('keydown', window.{0});"
      "window.{0} = (e) => {{ if (e.key === 'Escape') drv.send(true); }};"
      "window.addEventListener('keydown', window.{0});",
      name);
  auto page = ::ui::eval(std::move(script));
  for (;;) {
    auto message = co_await page.recv();
    // Any boolean is a key press; anything else, or a page that is gone, ends the task.
    if (!message || (*message != "true" && *message != "false")) co_return;
    on_escape();
  }
}

}  // namespace

void use_escape(::ui::Callback<> on_escape) {
  const auto& name = ::ui::use_hook([] { return "_kitEscape" + std::to_string(NEXT.fetch_add(1)); });
  // The task keeps the first callback; comparing it with this render's points it at the newest handler.
  auto& current = ::ui::use_hook([&] { return on_escape; });
  (void)(current == on_escape);
  ::ui::use_task([&] { return listen(name, current); });
  ::ui::use_drop([name] {
    ::ui::eval(fmt::format(
        "if (window.{0}) {{ window.removeEventListener('keydown', window.{0}); delete window.{0}; }}", name));
  });
}

}  // namespace desktop_kit::ui::escape
