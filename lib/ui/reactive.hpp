#pragma once
// The reactive core: signals, memos, effects, and the owners that dispose them.
//
//   ui::Signal<int> count(0);
//   ui::Memo<bool> big([count] { return count.get() > 10; });   // recomputes when count changes
//   ui::effect([big] { log(big.get()); });                      // runs at the next flush, then on change
//   count.set(11);                                              // marks big and the effect; flush runs them
//
// A `Signal` is a shared handle: copies read and write the same value. `get()` subscribes the
// running component, memo or effect; `peek()` does not. `set`, `update` and the `write()` guard
// notify readers; the work they cause (re-renders, effects) runs in one coalesced flush that is
// posted to the runtime's main executor (or run by `ui::flush()`).
//
// Lifetime: every signal, memo, effect and task belongs to the owner that was current when it was
// made (a component, an effect, a `RootScope`). When the owner goes, children go first, then
// cleanups in reverse order. A signal whose owner is gone keeps its last value; writing it does
// nothing. Threading: everything here runs on the one UI thread (the runtime's main executor).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/rt.hpp"

namespace ui {

namespace internal {

// Something an owner disposes when it goes.
class Owned {
 public:
  virtual ~Owned() = default;
  virtual void dispose() = 0;
};

enum class NodeKind : std::uint8_t { signal, memo, effect, component };
enum class NodeState : std::uint8_t { clean, check, dirty };

class Owner;
class Node;
void schedule(Node* node);

// A node of the dependency graph. Edges go both ways (a source knows its readers, a reader its
// sources); a reader's sources are collected afresh on every run, so a condition that stops
// reading a signal also stops subscribing to it.
class Node : public Owned {
 public:
  explicit Node(NodeKind kind) : kind_(kind) {}
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind() const { return kind_; }
  bool disposed() const { return disposed_; }
  NodeState state() const { return state_; }
  void dispose() override;

  // Records this node as a source of the running reader (no-op outside one).
  void track();
  // A value changed: readers become dirty, those past a memo "check"; work is scheduled.
  void notify();
  // Brings a memo up to date: recomputes only when a source changed.
  void refresh();
  // Makes a reader due (a new effect's first run).
  void invalidate() { mark(NodeState::dirty); }

  // For readers: forget sources before a run (their edges are collected again while running).
  void clear_sources();
  // For memos: the result changed, so readers must run again.
  void value_changed();
  // Schedulable readers (effects, components) run here; memos recompute here.
  virtual void run() {}
  // Depth in the owner tree; the flush renders shallower components first.
  virtual std::size_t depth() const { return 0; }
  // Who this node belongs to, for error messages ("component JobDrawer").
  virtual std::string describe() const;

 protected:
  void mark_clean() { state_ = NodeState::clean; }

 private:
  friend class Scheduler;
  friend void schedule(Node* node);
  void mark(NodeState s);
  void unlink_observers();

  NodeKind kind_;
  NodeState state_ = NodeState::clean;
  bool disposed_ = false;
  bool queued_ = false;
  std::vector<Node*> sources_;
  std::vector<Node*> observers_;
};

// Owns signals, memos, effects, tasks, child owners and cleanups; disposes them together.
class Owner : public Owned, public std::enable_shared_from_this<Owner> {
 public:
  explicit Owner(Owner* parent, std::string name = {});
  ~Owner() override;
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Children first (newest first), then cleanups last-in-first-out, then tasks are cancelled.
  void dispose() override;
  // Disposes what this owner holds but keeps it usable (an effect before it runs again).
  void dispose_children();
  bool disposed() const { return disposed_; }

  void adopt(std::shared_ptr<Owned> child);
  void on_cleanup(std::function<void()> f);
  rt::TaskHandle spawn(rt::Task<void> task);
  void forget_task(std::uint64_t id);

  Owner* parent() const { return parent_; }
  std::size_t depth() const { return depth_; }
  // The nearest name up the tree ("JobDrawer"), for messages.
  std::string_view name() const;
  void set_name(std::string name) { name_ = std::move(name); }

  // Context values by type (the first value provided for a type stays); lookup walks up.
  void provide(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_context(std::type_index type) const;

  // The page this owner renders into, inherited from the parent (set on a renderer's root).
  void* page() const;
  void set_page(void* page) { page_ = page; }

 private:
  Owner* parent_;
  std::size_t depth_;
  std::string name_;
  void* page_ = nullptr;
  bool disposed_ = false;
  std::vector<std::shared_ptr<Owned>> children_;
  std::vector<std::function<void()>> cleanups_;
  std::unordered_map<std::uint64_t, rt::TaskHandle> tasks_;
  std::uint64_t next_task_ = 0;
  std::unordered_map<std::type_index, std::shared_ptr<void>> contexts_;
};

Owner* current_owner();
Node* current_observer();

// Makes `owner` current (and, for readers, `observer`) for the guard's lifetime.
class [[nodiscard]] OwnerGuard {
 public:
  OwnerGuard(Owner* owner, Node* observer);
  ~OwnerGuard();
  OwnerGuard(const OwnerGuard&) = delete;
  OwnerGuard& operator=(const OwnerGuard&) = delete;

 private:
  Owner* saved_owner_;
  Node* saved_observer_;
};

// Adds `owned` to the current owner (the root when there is none) and returns it.
template <class T>
std::shared_ptr<T> own(std::shared_ptr<T> owned) {
  if (auto* o = current_owner()) o->adopt(owned);
  return owned;
}

// Called by the flush after components rendered, before effects run (renderers send patches).
class Committer {
 public:
  virtual ~Committer() = default;
  virtual void commit() = 0;
};
void add_committer(Committer* c);
void remove_committer(Committer* c);
void schedule(Node* node);
// Errors raised inside renders, effects and handlers: logged, and kept for the test harness.
void report_error(std::string message);
std::vector<std::string> take_errors();

// Runs the coroutine lambda `f` with `f` itself kept in this frame: a lambda's captures live in
// the lambda object, which would otherwise be gone after its first suspension.
template <class F>
rt::Task<void> call_kept(F f) {
  co_await f();
}

template <class T>
bool values_equal(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>)
    return a == b;
  else
    return false;
}

}  // namespace internal

// Runs what the writes so far have made due: dirty components re-render (parents first), each
// renderer sends one patch list, then effects run; repeats while effects dirty more. An effect that
// keeps dirtying itself is stopped after 100 rounds with an error naming it.
void flush();

// Runs `f` without subscribing the running reader to what `f` reads.
template <class F>
decltype(auto) untrack(F&& f) {
  internal::OwnerGuard guard(internal::current_owner(), nullptr);
  return std::forward<F>(f)();
}

template <class T>
class Signal;

// A write guard: change the value through it; readers are notified when it ends.
template <class T>
class [[nodiscard]] Write {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  ~Write() {
    if (node_ && !node_->disposed()) node_->notify();
  }
  Write(Write&& o) noexcept : node_(std::exchange(o.node_, nullptr)), value_(o.value_) {}
  Write(const Write&) = delete;
  Write& operator=(const Write&) = delete;
  Write& operator=(Write&&) = delete;

 private:
  friend class Signal<T>;
  Write(std::shared_ptr<internal::Node> node, T* value) : node_(std::move(node)), value_(value) {}
  std::shared_ptr<internal::Node> node_;
  T* value_;
};

// A value shared by handle; readers re-run when it is written. Handles compare equal when they
// refer to the same signal, so a prop holding a signal does not count as a change.
template <class T>
class Signal {
 public:
  // A fresh signal holding `T{}` (owned by the current owner, if any).
  Signal() : Signal(T{}) {}
  explicit Signal(T initial) : s_(internal::own(std::make_shared<State>(std::move(initial)))) {}

  // The value; subscribes the running reader. The reference is valid until the next write.
  const T& get() const {
    s_->track();
    return s_->value;
  }
  const T& operator()() const { return get(); }
  // The value without subscribing.
  const T& peek() const { return s_->value; }

  // Replaces the value and notifies (also when equal). Does nothing once the owner is gone.
  void set(T value) const {
    if (s_->disposed()) return;
    s_->value = std::move(value);
    s_->notify();
  }
  // Changes the value in place, then notifies.
  template <class F>
  void update(F&& f) const {
    if (s_->disposed()) return;
    std::forward<F>(f)(s_->value);
    s_->notify();
  }
  // A guard for several changes; notifies once when it ends. Once the owner is gone the guard
  // points at a scratch copy, so the change is dropped.
  Write<T> write() const {
    if (s_->disposed()) return Write<T>(nullptr, &scratch());
    return Write<T>(s_, &s_->value);
  }
  // False once the owner is gone.
  bool alive() const { return !s_->disposed(); }

  friend bool operator==(const Signal& a, const Signal& b) { return a.s_ == b.s_; }

 private:
  struct State : internal::Node {
    explicit State(T v) : internal::Node(internal::NodeKind::signal), value(std::move(v)) {}
    T value;
  };
  T& scratch() const {
    static thread_local T dropped{};
    dropped = s_->value;
    return dropped;
  }
  std::shared_ptr<State> s_;
};

// A derived value: recomputed when what it read changes, and notifying its readers only when the
// result compares unequal (`==`). It keeps the function it was made with.
template <class T>
class Memo {
 public:
  template <class F>
  requires std::is_invocable_r_v<T, F&>
  explicit Memo(F f) : s_(internal::own(std::make_shared<State>(std::function<T()>(std::move(f))))) { s_->run(); }

  const T& get() const {
    s_->refresh();
    s_->track();
    return *s_->value;
  }
  const T& operator()() const { return get(); }
  const T& peek() const {
    s_->refresh();
    return *s_->value;
  }
  friend bool operator==(const Memo& a, const Memo& b) { return a.s_ == b.s_; }

 private:
  struct State : internal::Node {
    explicit State(std::function<T()> f) : internal::Node(internal::NodeKind::memo), compute(std::move(f)) {
      owner = std::make_shared<internal::Owner>(internal::current_owner());
    }
    void run() override {
      owner->dispose_children();
      clear_sources();
      internal::OwnerGuard guard(owner.get(), this);
      T next = compute();
      if (value && internal::values_equal(*value, next)) return;
      value = std::move(next);
      value_changed();
    }
    void dispose() override {
      owner->dispose();
      internal::Node::dispose();
    }
    std::function<T()> compute;
    std::shared_ptr<internal::Owner> owner;
    std::optional<T> value;
  };
  std::shared_ptr<State> s_;
};

template <class F>
Memo(F) -> Memo<std::invoke_result_t<F&>>;

// Runs `f` at the next flush (after patches are applied) and again whenever what it read changes.
// What `f` creates belongs to the effect and is disposed before each re-run.
void effect(std::function<void()> f);
// Registers `f` to run when the current owner goes.
void on_cleanup(std::function<void()> f);

// A weak handle on an owner (usually a component's scope), for work that must outlive the
// component that starts it: a screen hands out its project view's scope, and jobs spawned there
// run until the project view goes. Every operation on a scope that is gone does nothing.
class Scope {
 public:
  Scope() = default;
  explicit Scope(std::weak_ptr<internal::Owner> owner) : owner_(std::move(owner)) {}

  bool alive() const;
  // Starts `task` bound to this scope: cancelled at its next suspension when the scope goes.
  // A scope that is gone drops the task without starting it and returns an empty handle.
  rt::TaskHandle spawn(rt::Task<void> task) const;
  // As above with a coroutine lambda, kept alive (captures included) while its task runs.
  template <class F>
  requires std::is_invocable_r_v<rt::Task<void>, F&> rt::TaskHandle spawn(F f) const {
    return spawn(internal::call_kept(std::move(f)));
  }
  // Runs `f` with this scope as the owner (signals and effects made by `f` belong to it).
  void run(const std::function<void()>& f) const;

  friend bool operator==(const Scope& a, const Scope& b) {
    return !a.owner_.owner_before(b.owner_) && !b.owner_.owner_before(a.owner_);
  }

 private:
  std::weak_ptr<internal::Owner> owner_;
};

// The current owner as a scope (a component's, during its render, handlers and effects).
Scope current_scope();

// An owner that is nobody's child: for the tool server, tests and other code outside a window.
// Disposes everything made under it when it is destroyed.
class RootScope {
 public:
  explicit RootScope(std::string name = "root");
  ~RootScope();
  RootScope(const RootScope&) = delete;
  RootScope& operator=(const RootScope&) = delete;

  Scope scope() const { return Scope(owner_); }
  // Makes this root the current owner until the guard ends.
  internal::OwnerGuard enter() const { return internal::OwnerGuard(owner_.get(), nullptr); }
  // Runs `f` with this root as the owner.
  template <class F>
  decltype(auto) run(F&& f) const {
    internal::OwnerGuard guard(owner_.get(), nullptr);
    return std::forward<F>(f)();
  }

 private:
  std::shared_ptr<internal::Owner> owner_;
};

// Starts `task` bound to the current owner (cancelled at its next suspension when the owner goes).
rt::TaskHandle spawn(rt::Task<void> task);
// As above with a coroutine lambda, kept alive (captures included) while its task runs:
//   ui::spawn([log]() -> rt::Task<void> { co_await rt::sleep(1s); log.set({}); });
template <class F>
requires std::is_invocable_r_v<rt::Task<void>, F&> rt::TaskHandle spawn(F f) {
  return spawn(internal::call_kept(std::move(f)));
}

}  // namespace ui
