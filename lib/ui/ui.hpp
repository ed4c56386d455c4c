#pragma once
// The component framework in one include: reactive signals, components and hooks, markup
// builders, and the renderer that keeps a page in step with the tree.
//
//   #include "ui/ui.hpp"
//   using namespace ui::html;
//
//   struct JobLineProps {
//     std::string label;
//     ui::Signal<std::vector<std::string>> log;
//     ui::Callback<> on_close;
//     bool operator==(const JobLineProps&) const = default;
//   };
//
//   ui::Element JobLine(const JobLineProps& props) {
//     auto open_log = ui::use_signal(false);                                // hook slot 0
//     auto lines = ui::use_memo([log = props.log] { return log.get().size(); }); // hook slot 1
//     ui::use_effect([open_log] {                                           // after the patch
//       if (open_log.get()) ui::eval("window.scrollTo(0, document.body.scrollHeight);");
//     });
//     return section(cls("job", open_log.get() ? "open" : ""),
//                    button(cls("btn"), on_click([=] { open_log.set(!open_log.peek()); }), props.label),
//                    span(std::to_string(lines.get()) + " lines"),
//                    open_log.get() ? div(cls("log"), ui::each(props.log.get(), [](const std::string& l) { return p(l);
//                    }))
//                                   : ui::none(),
//                    button(on_click(props.on_close, ui::stop_propagation), "Close"));
//   }
//
//   // a window host (or ui::testing::Harness) renders it:
//   ui::Renderer renderer(host, ui::component<JobLine>(JobLineProps{"Build", log, [] { ... }}));
//
// Long work: `ui::spawn(task)` binds a task to the current component (cancelled at its next
// suspension when the component goes); `ui::current_scope().spawn(task)` from a longer-lived
// component hands out a scope whose tasks outlive the screen that starts them. Pass coroutine
// lambdas themselves (`ui::spawn([sig]() -> rt::Task<void> {...})`, `ui::use_task(...)`): the
// framework keeps the lambda, and so its captures, alive while the task runs.
//
// Habits: name the props parameter `props` (`p` is the paragraph builder); keep props cheap to
// compare (signals compare by identity, `ui::Callback` always equal); read signals with `get()`
// in the render and with `peek()` in handlers. Tests render through `ui::testing::Harness`
// ("ui/testing.hpp").
#include "ui/component.hpp"
#include "ui/element.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "ui/renderer.hpp"
