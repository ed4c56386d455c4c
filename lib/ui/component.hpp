#pragma once
// Components and hooks.
//
//   struct CounterProps { std::string label; ui::Callback<int> on_done; bool operator==(const CounterProps&) const =
//   default; }; ui::Element Counter(const CounterProps& p) {
//     auto count = ui::use_signal(0);
//     ui::use_effect([count] { ui::eval("document.title = '" + std::to_string(count.get()) + "'"); });
//     return button(on_click([=] { count.set(count.peek() + 1); }), p.label, " ", std::to_string(count.get()));
//   }
//   ... ui::component<Counter>(CounterProps{"Clicks"}) ...
//
// A component is a function `ui::Element Name(const NameProps&)` (or `ui::Element Name()`), called
// through `ui::component<Name>(props)`. It re-renders when a signal it read changes or when its
// parent re-renders it with props that compare unequal (`==`). Hooks are called in the same order
// on every render; a different hook in a slot is an error that names the component.
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/result.hpp"
#include "rt/rt.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace ui {

namespace internal {

// "JobDrawer" from the name the compiler gives the function template argument.
std::string_view component_name_from(std::string_view pretty_function);

template <auto F>
std::string_view component_name() {
  static const std::string_view name = component_name_from(std::source_location::current().function_name());
  return name;
}

template <auto F>
inline constexpr char component_tag = 0;

template <auto F, class P>
class PropsDef final : public ComponentDef {
 public:
  explicit PropsDef(P props) : props_(std::move(props)) {}
  const void* type() const override { return &component_tag<F>; }
  std::string_view name() const override { return component_name<F>(); }
  bool same_props(const ComponentDef& newer) const override {
    return props_ == static_cast<const PropsDef&>(newer).props_;
  }
  Element render() const override { return F(props_); }

 private:
  P props_;
};

template <auto F>
class NoPropsDef final : public ComponentDef {
 public:
  const void* type() const override { return &component_tag<F>; }
  std::string_view name() const override { return component_name<F>(); }
  bool same_props(const ComponentDef&) const override { return true; }
  Element render() const override { return F(); }
};

// One hook slot of the component being rendered. `fresh` is true on the first render.
struct HookSlot {
  const std::type_info* type = nullptr;
  std::string_view hook;
  std::shared_ptr<void> value;
};
HookSlot& next_hook_slot(const std::type_info& type, std::string_view hook, bool& fresh);

template <class T, class Make>
T& hook_value(std::string_view hook, Make&& make) {
  bool fresh = false;
  HookSlot& slot = next_hook_slot(typeid(T), hook, fresh);
  if (fresh) slot.value = std::make_shared<T>(std::forward<Make>(make)());
  return *static_cast<T*>(slot.value.get());
}

[[noreturn]] void missing_context(std::string_view type_name);

}  // namespace internal

// A component with props; `P` must compare with `==` (a defaulted `operator==` does).
template <auto F, class P>
requires std::is_invocable_r_v<Element, decltype(F), const P&> Element component(P props) {
  return Element::component(std::make_shared<internal::PropsDef<F, P>>(std::move(props)));
}
// A component without props.
template <auto F>
requires std::is_invocable_r_v<Element, decltype(F)> Element component() {
  return Element::component(std::make_shared<internal::NoPropsDef<F>>());
}

// ---- Hooks (call in a fixed order at the top of a component) ------------------------------

// A signal made on the first render; `init` is a value or a function that makes it.
template <class T>
requires(!std::is_invocable_v<T&>) Signal<T> use_signal(T init) {
  return internal::hook_value<Signal<T>>("use_signal", [&] { return Signal<T>(std::move(init)); });
}
template <class F>
requires std::is_invocable_v<F&> Signal<std::invoke_result_t<F&>> use_signal(F init) {
  using T = std::invoke_result_t<F&>;
  return internal::hook_value<Signal<T>>("use_signal", [&] { return Signal<T>(init()); });
}

// A memo made on the first render (it keeps that first function).
template <class F>
Memo<std::invoke_result_t<F&>> use_memo(F f) {
  using T = std::invoke_result_t<F&>;
  return internal::hook_value<Memo<T>>("use_memo", [&] { return Memo<T>(std::move(f)); });
}

// An effect made on the first render: runs after the patch is applied, again when what it read
// changes, and is disposed with the component. It keeps that first function.
void use_effect(std::function<void()> f);

// A value made once, on the first render; the same object on every later render.
template <class F>
std::invoke_result_t<F&>& use_hook(F make) {
  return internal::hook_value<std::invoke_result_t<F&>>("use_hook", std::move(make));
}

// Runs `f` when the component goes away (the function from the first render).
void use_drop(std::function<void()> f);

// A task started on the first render from a coroutine lambda (kept alive, captures included),
// bound to the component (cancelled at its next suspension when the component goes).
template <class F>
requires std::is_invocable_r_v<rt::Task<void>, F&> void use_task(F make) {
  internal::hook_value<rt::TaskHandle>("use_task", [&] { return spawn(std::move(make)); });
}

// Makes `value` available to every component below this one, found by its type. The first value
// provided for a type in a component wins; later calls in later renders change nothing.
template <class T>
void provide_context(T value) {
  if (auto* owner = internal::current_owner()) owner->provide(typeid(T), std::make_shared<T>(std::move(value)));
}
// The nearest value of type `T` provided above; none when nobody provided one.
template <class T>
std::optional<T> try_use_context() {
  auto* owner = internal::current_owner();
  if (!owner) return std::nullopt;
  auto found = owner->find_context(typeid(T));
  if (!found) return std::nullopt;
  return *static_cast<T*>(found.get());
}
// As `try_use_context`, and missing context is an error naming the type and the component.
template <class T>
T use_context() {
  if (auto v = try_use_context<T>()) return std::move(*v);
  internal::missing_context(typeid(T).name());
}

// ---- Scripts in the page ----------------------------------------------------------------------

namespace internal {
struct EvalState;
}

// A script running in the page. The script is the body of an async function: `return x` gives
// its result (as JSON), and `drv.send(x)` sends values back to `recv()` while it lives, e.g.
//
//   auto esc = ui::eval("document.addEventListener('keydown', e => { if (e.key === 'Escape') drv.send(true); });");
//   while (co_await esc.recv()) on_close();
//
// Dropping the handle does not stop the script; values it sends after that are dropped.
class Eval {
 public:
  explicit Eval(std::shared_ptr<internal::EvalState> s) : s_(std::move(s)) {}
  // The script's result as JSON text, or its error (also when there is no page).
  rt::Task<Result<std::string>> join() const;
  // The next value the script sent, as JSON text; an error when there is no page.
  rt::Task<Result<std::string>> recv() const;

 private:
  std::shared_ptr<internal::EvalState> s_;
};

// Runs `script` in the page of the current component (else the most recent page). Fire and
// forget by ignoring the handle, or `co_await ui::eval(s).join()` for the result.
Eval eval(std::string script);

}  // namespace ui
