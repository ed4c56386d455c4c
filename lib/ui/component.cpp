/*
 * Runs component render functions, keeps their hook values between renders, and lets coroutines
 * wait for scripts in the page. While ComponentInstance::render runs, a guard makes that instance
 * the current one; each hook call finds it there and takes the next slot by position, so the order
 * of calls is what ties a hook to its value. The current instance is one plain static pointer
 * without a lock, so renders must not overlap on different threads. Scripts are separate: eval
 * picks a page and returns a handle to shared state, on which join and recv sleep until something
 * arrives.
 */
#include "ui/component.hpp"

#include <cxxabi.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <stdexcept>

#include "ui/instance.hpp"
#include "ui/renderer_impl.hpp"

namespace ui {
namespace internal {
namespace {

ComponentInstance*& rendering() {
  static ComponentInstance* current = nullptr;
  return current;
}

// Restores the previous instance instead of null, so a render nested in another hands control back
// correctly, also when it ends by an exception.
struct RenderingGuard {
  ComponentInstance* saved;
  explicit RenderingGuard(ComponentInstance* c) : saved(rendering()) { rendering() = c; }
  ~RenderingGuard() { rendering() = saved; }
};

ComponentInstance& require_rendering(std::string_view hook) {
  auto* c = rendering();
  if (!c) throw std::logic_error(std::string(hook) + " called outside a component's render");
  return *c;
}

}  // namespace

// The namespace stays in the result: "[with auto F = &app::Counter; ...]" gives "app::Counter".
// The view points into `pretty`, which must outlive it.
std::string_view component_name_from(std::string_view pretty) {
  // GCC: "... [with auto F = ns::Name]" or "... [with auto F = &ns::Name; ...]"
  auto at = pretty.find("F = ");
  if (at == std::string_view::npos) return pretty;
  auto rest = pretty.substr(at + 4);
  if (!rest.empty() && rest.front() == '&') rest.remove_prefix(1);
  auto end = rest.find_first_of(";]");
  return rest.substr(0, end);
}

ComponentInstance* rendering_instance() { return rendering(); }

// The name is read through `def` because `d` has been moved from by then; this needs `def` to be
// declared before `owner`.
ComponentInstance::ComponentInstance(std::shared_ptr<const ComponentDef> d, Owner* parent, RendererImpl* r,
                                     std::uint32_t parent_dom_id)
    : Node(NodeKind::component),
      def(std::move(d)),
      owner(std::make_shared<Owner>(parent, std::string(def->name()))),
      renderer(r),
      parent_dom(parent_dom_id) {}

// Also runs after dispose() has been called, so disposing the owner twice must be harmless.
ComponentInstance::~ComponentInstance() { owner->dispose(); }

void ComponentInstance::dispose() {
  owner->dispose();
  slots_.clear();
  Node::dispose();
}

void ComponentInstance::run() { renderer->rerender(*this); }

// Gives nothing when the render function throws or its tree breaks the key rules; the error is
// reported here and the caller decides what stays on screen.
std::optional<Element> ComponentInstance::render() {
  clear_sources();
  next_slot_ = 0;
  std::optional<Element> out;
  try {
    OwnerGuard guard(owner.get(), this);
    RenderingGuard rendering_guard(this);
    out = def->render();
    // Checked inside the try so that a bad list counts as a failed render. The differ's keyed
    // patching relies on keys being unique.
    if (auto err = key_error(*out)) throw std::logic_error(*err);
  } catch (const std::exception& e) {
    report_error("component " + std::string(def->name()) + ": " + e.what());
    out.reset();
  }
  first_render_ = false;
  return out;
}

// A slot must match in both value type and hook name: use_signal of an int followed on the next
// render by use_signal of a string at the same position throws, though the names agree.
HookSlot& ComponentInstance::next_slot(const std::type_info& type, std::string_view hook, bool& fresh) {
  std::size_t index = next_slot_++;
  if (index < slots_.size()) {
    HookSlot& slot = slots_[index];
    if (*slot.type != type || slot.hook != hook)
      throw std::logic_error("hook " + std::to_string(index) + " was " + std::string(slot.hook) +
                             " on the first render and is now " + std::string(hook) +
                             " (hooks must be called in the same order on every render)");
    fresh = false;
    return slot;
  }
  if (!first_render_)
    throw std::logic_error("calls more hooks (" + std::string(hook) +
                           ") than on its first render (a hook inside a condition?)");
  // The value stays null until hook_value fills it, which it does when `fresh` is true. The slot
  // keeps a view of the hook's name, so callers must pass text that outlives it, such as a
  // literal.
  slots_.push_back(HookSlot{&type, hook, nullptr});
  fresh = true;
  return slots_.back();
}

HookSlot& next_hook_slot(const std::type_info& type, std::string_view hook, bool& fresh) {
  return require_rendering(hook).next_slot(type, hook, fresh);
}

void missing_context(std::string_view mangled) {
  auto* c = rendering();
  std::string type_name(mangled);
  int status = 0;
  // The demangler returns a malloc'd buffer, hence the free. If it fails, the message shows the
  // mangled name.
  if (char* readable = abi::__cxa_demangle(type_name.c_str(), nullptr, nullptr, &status)) {
    type_name = readable;
    std::free(readable);
  }
  throw std::logic_error("use_context: nothing above provides " + type_name +
                         (c ? " (asked by component " + std::string(c->def->name()) + ")" : std::string()));
}

namespace {
struct DropHook {
  std::function<void()> f;
};

// Waits until `state` is woken (a result or a sent value arrived); task cancellation ends it.
rt::Task<void> wait_for_news(std::shared_ptr<EvalState> state) {
  // A timer that never expires on its own serves as a wake-up signal: cancelling it resumes the
  // waiter.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  state->waiters.push_back(&timer);
  // The timer lives in this coroutine's frame, so its pointer must leave the list before the frame
  // goes, also on cancellation. Being declared after the timer, this object is destroyed before
  // it.
  struct Unregister {
    EvalState& s;
    boost::asio::steady_timer* t;
    ~Unregister() { std::erase(s.waiters, t); }
  } unregister{*state, &timer};
  // Cancelling the timer is the normal wake-up, so its error code is taken as a value instead of
  // being thrown. Callers check their condition again in a loop, since the news may have been
  // meant for another waiter.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

rt::Task<Result<std::string>> eval_join(std::shared_ptr<EvalState> s) {
  while (!s->result) co_await wait_for_news(s);
  // Copied, not moved, so that join can be called more than once.
  co_return *s->result;
}

// Values queued before the close are still handed out; the error comes once the queue is empty.
// Each value goes to one receiver.
rt::Task<Result<std::string>> eval_recv(std::shared_ptr<EvalState> s) {
  while (s->sent.empty() && !s->closed) co_await wait_for_news(s);
  if (s->sent.empty()) co_return fail(s->result && !*s->result ? s->result->error() : std::string("no page"));
  auto value = std::move(s->sent.front());
  s->sent.pop_front();
  co_return value;
}
}  // namespace

}  // namespace internal

// The bool is only a marker that fills the slot: on later renders the slot exists, so the lambda
// does not run and the new `f` is dropped.
void use_effect(std::function<void()> f) {
  internal::hook_value<bool>("use_effect", [&] {
    effect(std::move(f));
    return true;
  });
}

void use_drop(std::function<void()> f) {
  internal::hook_value<internal::DropHook>("use_drop", [&] {
    on_cleanup(f);
    return internal::DropHook{};
  });
}

// The coroutine holds its own share of the state, so it does not need this handle to stay alive.
rt::Task<Result<std::string>> Eval::join() const { return internal::eval_join(s_); }
rt::Task<Result<std::string>> Eval::recv() const { return internal::eval_recv(s_); }

Eval eval(std::string script) {
  auto* owner = internal::current_owner();
  auto* page = owner ? static_cast<internal::RendererImpl*>(owner->page()) : nullptr;
  if (!page) page = internal::RendererImpl::latest();
  if (!page) {
    auto state = std::make_shared<internal::EvalState>();
    state->result = fail("no page to run the script in");
    // recv waits for `closed`, not for `result`, so both must be set for neither call to hang.
    state->closed = true;
    return Eval(std::move(state));
  }
  return Eval(page->start_eval(std::move(script)));
}

}  // namespace ui
