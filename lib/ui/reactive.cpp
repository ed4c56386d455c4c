/*
 * Tracks which readers depend on which values and reruns them in batches. A write marks direct
 * readers dirty and readers behind a memo check, queues the effects and components among them, and
 * posts one flush. The flush renders components, lets committers send their patches, then runs
 * effects, and repeats while work remains. Owners hold what was made under them and tear it down
 * together; the global current owner and observer, swapped by OwnerGuard, decide who owns new
 * things and who subscribes. Edges and queues are raw pointers, so a node removes itself from them
 * before it dies.
 */
#include "ui/reactive.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "logs/logs.hpp"

namespace ui {
namespace internal {
namespace {

// An effect that dirties itself forever would otherwise hang the window.
constexpr int max_flush_rounds = 100;

// The graph's state. Everything reactive runs on the one UI thread, so plain globals suffice.
struct Graph {
  Owner* owner = nullptr;
  Node* observer = nullptr;
  std::vector<Node*> components;
  std::vector<Node*> effects;
  std::vector<Committer*> committers;
  std::vector<std::string> errors;
  // The nodes the flush is running now; a node destroyed meanwhile (a child component its parent
  // removed) blanks its entry.
  std::vector<Node*>* batch = nullptr;
  bool flush_posted = false;
  bool flushing = false;
};

Graph& graph() {
  static Graph g;
  return g;
}

void erase_one(std::vector<Node*>& v, Node* n) {
  auto it = std::find(v.begin(), v.end(), n);
  if (it != v.end()) v.erase(it);
}

// Resets the "flush posted" mark when the posted function is gone, run or discarded with its
// runtime, so a later write posts again.
struct PostedMark {
  PostedMark() { graph().flush_posted = true; }
  ~PostedMark() { graph().flush_posted = false; }
};

void post_flush() {
  auto& g = graph();
  // During a flush nothing is posted: the flush loop looks at the queues again before it ends.
  if (g.flush_posted || g.flushing) return;
  rt::Runtime* runtime = nullptr;
  try {
    runtime = &rt::Runtime::current();
  } catch (const std::logic_error&) {
    return;  // no runtime: the caller flushes by hand (plain unit tests)
  }
  auto mark = std::make_shared<PostedMark>();
  runtime->post([mark] { flush(); });
}

// An error is reported and swallowed, so one failing node does not stop the rest of the batch.
void run_guarded(Node* n) {
  try {
    n->run();
  } catch (const std::exception& e) {
    report_error(n->describe() + ": " + e.what());
  } catch (...) {
    report_error(n->describe() + ": unknown error");
  }
}

std::string queued_names(const std::vector<Node*>& nodes) {
  std::string out;
  for (auto* n : nodes) {
    if (!out.empty()) out += ", ";
    out += n->describe();
  }
  return out;
}

}  // namespace

// ---- Node ------------------------------------------------------------------------------

Node::~Node() {
  clear_sources();
  unlink_observers();
  auto& g = graph();
  if (queued_) {
    erase_one(g.components, this);
    erase_one(g.effects, this);
  }
  // Entries of the running batch have queued_ already cleared, so this is done apart from the
  // check above. Blanking in place keeps run_batch's loop valid where erasing would not.
  if (g.batch) std::replace(g.batch->begin(), g.batch->end(), static_cast<Node*>(this), static_cast<Node*>(nullptr));
}

// A disposed node may live on through shared handles; cutting its edges on both sides stops it
// from notifying or being marked. It may stay queued, and run_due skips it.
void Node::dispose() {
  if (disposed_) return;
  disposed_ = true;
  clear_sources();
  unlink_observers();
}

void Node::track() {
  Node* reader = graph().observer;
  if (!reader || reader == this || disposed_ || reader->disposed_) return;
  auto& src = reader->sources_;
  // One edge per source is enough, and clear_sources relies on it, since it erases one entry.
  if (std::find(src.rbegin(), src.rend(), this) != src.rend()) return;
  src.push_back(this);
  observers_.push_back(reader);
}

void Node::notify() {
  // Copy: marking never edits the lists, but a reader may be destroyed by what runs later.
  for (Node* reader : observers_) reader->mark(NodeState::dirty);
  post_flush();
}

void Node::value_changed() {
  std::vector<Node*> readers = observers_;
  for (Node* reader : readers) reader->mark(NodeState::dirty);
}

void Node::mark(NodeState s) {
  // States only rise here (clean, check, dirty). A node already this stale has passed the mark on
  // before, so the walk stops.
  if (disposed_ || state_ >= s) return;
  state_ = s;
  if (kind_ == NodeKind::memo) {
    // Only check: the memo may recompute to an equal value, and then its readers need not run.
    for (Node* reader : observers_) reader->mark(NodeState::check);
  } else if (kind_ == NodeKind::effect || kind_ == NodeKind::component) {
    schedule(this);
  }
}

void Node::refresh() {
  if (disposed_) return;
  if (state_ == NodeState::check) {
    std::vector<Node*> sources = sources_;
    for (Node* s : sources) {
      // A source memo whose result changed marks this node dirty through value_changed. Signals
      // need no look: their writes mark dirty directly.
      if (s->kind_ == NodeKind::memo) s->refresh();
      if (state_ == NodeState::dirty) break;
    }
  }
  if (state_ == NodeState::dirty) {
    state_ = NodeState::clean;
    run();
  }
  state_ = NodeState::clean;
}

void Node::clear_sources() {
  for (Node* s : sources_) erase_one(s->observers_, this);
  sources_.clear();
}

void Node::unlink_observers() {
  for (Node* r : observers_) erase_one(r->sources_, this);
  observers_.clear();
}

std::string Node::describe() const {
  switch (kind_) {
    case NodeKind::signal:
      return "signal";
    case NodeKind::memo:
      return "memo";
    case NodeKind::effect:
      return "effect";
    case NodeKind::component:
      return "component";
  }
  return "node";
}

// ---- Owner -------------------------------------------------------------------------------

Owner::Owner(Owner* parent, std::string name)
    : parent_(parent), depth_(parent ? parent->depth_ + 1 : 0), name_(std::move(name)) {}

Owner::~Owner() { dispose(); }

void Owner::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Runs before the lines below because cleanups may still look up contexts and the owner's name
  // through parent_.
  dispose_children();
  contexts_.clear();
  parent_ = nullptr;
}

void Owner::dispose_children() {
  // Each list is moved out before it is walked, so a callback that reaches this owner again (a
  // task forgetting itself, a cleanup registering another) does not change the list under the
  // loop. Tasks are cancelled first, then children go, then cleanups run.
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto& [id, handle] : tasks) handle.cancel();
  auto children = std::move(children_);
  children_.clear();
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->dispose();
  auto cleanups = std::move(cleanups_);
  cleanups_.clear();
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
    try {
      (*it)();
    } catch (const std::exception& e) {
      report_error(std::string(name()) + ": cleanup failed: " + e.what());
    }
  }
}

void Owner::adopt(std::shared_ptr<Owned> child) {
  if (disposed_) {
    child->dispose();
    return;
  }
  children_.push_back(std::move(child));
}

void Owner::on_cleanup(std::function<void()> f) {
  if (disposed_) {
    f();
    return;
  }
  cleanups_.push_back(std::move(f));
}

namespace {
// Forgets the task in its owner when the task ends, so long-lived scopes do not pile up handles.
rt::Task<void> tracked(rt::Task<void> task, std::weak_ptr<Owner> owner, std::uint64_t id) {
  // A destructor does it so that the entry goes however the coroutine ends: return, exception or
  // destroyed frame. The weak pointer keeps a long task from holding its owner alive.
  struct Forget {
    std::weak_ptr<Owner> owner;
    std::uint64_t id;
    ~Forget() {
      if (auto o = owner.lock()) o->forget_task(id);
    }
  } forget{std::move(owner), id};
  co_await std::move(task);
}
}  // namespace

rt::TaskHandle Owner::spawn(rt::Task<void> task) {
  if (disposed_) return {};
  auto id = ++next_task_;
  // The entry is made first: started from the executor's own thread, a task that never
  // suspends has already ended (and forgotten its entry) when rt::spawn returns, and a
  // handle kept for it would later be cancelled after its coroutine is gone.
  tasks_.emplace(id, rt::TaskHandle());
  auto handle = rt::spawn(tracked(std::move(task), weak_from_this(), id));
  // find, not operator[], which would bring back the entry of a task that has already ended.
  if (auto it = tasks_.find(id); it != tasks_.end()) it->second = handle;
  return handle;
}

void Owner::forget_task(std::uint64_t id) { tasks_.erase(id); }

std::string_view Owner::name() const {
  for (const Owner* o = this; o; o = o->parent_)
    if (!o->name_.empty()) return o->name_;
  return "root";
}

void Owner::provide(std::type_index type, std::shared_ptr<void> value) {
  if (disposed_) return;
  contexts_.emplace(type, std::move(value));
}

std::shared_ptr<void> Owner::find_context(std::type_index type) const {
  for (const Owner* o = this; o; o = o->parent_) {
    auto it = o->contexts_.find(type);
    if (it != o->contexts_.end()) return it->second;
  }
  return nullptr;
}

void* Owner::page() const {
  for (const Owner* o = this; o; o = o->parent_)
    if (o->page_) return o->page_;
  return nullptr;
}

// ---- Current owner and observer ----------------------------------------------------------

Owner* current_owner() { return graph().owner; }
Node* current_observer() { return graph().observer; }

OwnerGuard::OwnerGuard(Owner* owner, Node* observer) : saved_owner_(graph().owner), saved_observer_(graph().observer) {
  graph().owner = owner;
  graph().observer = observer;
}

OwnerGuard::~OwnerGuard() {
  graph().owner = saved_owner_;
  graph().observer = saved_observer_;
}

// ---- Scheduler ---------------------------------------------------------------------------

void schedule(Node* node) {
  if (node->queued_) return;
  node->queued_ = true;
  (node->kind() == NodeKind::component ? graph().components : graph().effects).push_back(node);
  post_flush();
}

void add_committer(Committer* c) { graph().committers.push_back(c); }

void remove_committer(Committer* c) {
  auto& v = graph().committers;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
}

void report_error(std::string message) {
  logs::error("ui: {}", message);
  graph().errors.push_back(std::move(message));
}

std::vector<std::string> take_errors() { return std::exchange(graph().errors, {}); }

class Scheduler {
 public:
  // Renders queued components, shallowest first; a parent's render may already have rendered a
  // child (then it is clean) or removed it (then it is disposed), so both are skipped.
  static void render_components() {
    auto& g = graph();
    // A render can queue more components, so the queue is drained before patches are sent.
    while (!g.components.empty()) {
      auto batch = std::exchange(g.components, {});
      std::stable_sort(batch.begin(), batch.end(), [](Node* a, Node* b) { return a->depth() < b->depth(); });
      run_batch(batch);
    }
  }

  static void run_effects() {
    // One batch only: components dirtied by these effects render and commit before the next
    // effects run.
    auto batch = std::exchange(graph().effects, {});
    run_batch(batch);
  }

  // Gives up on everything queued: an effect that keeps dirtying itself.
  static void drop_queues() {
    auto& g = graph();
    report_error("an effect keeps changing what it reads; stopped after " + std::to_string(max_flush_rounds) +
                 " rounds (" + queued_names(g.effects.empty() ? g.components : g.effects) + ")");
    for (auto* list : {&g.components, &g.effects}) {
      for (Node* n : *list) {
        // Both fields are reset, or mark() and schedule() would ignore the node on the next write.
        n->queued_ = false;
        n->state_ = NodeState::clean;
      }
      list->clear();
    }
  }

 private:
  static void run_batch(std::vector<Node*>& batch) {
    // Cleared before anything runs, so a write made by a node in this batch can queue a node
    // again.
    for (Node* n : batch) n->queued_ = false;
    graph().batch = &batch;
    for (Node* n : batch)
      if (n) run_due(n);
    graph().batch = nullptr;
  }

  static void run_due(Node* n) {
    // A node turned dirty by the check below is also queued again while it runs here; the next
    // round normally finds it clean and drops it.
    if (n->disposed_ || n->state_ == NodeState::clean) return;
    if (n->state_ == NodeState::check) {
      // With a memo `n > 10` read by an effect, n going from 11 to 12 marks the effect check; the
      // memo recomputes to true again and the effect is left alone. From 3 to 11 the memo calls
      // value_changed, the effect turns dirty and runs.
      std::vector<Node*> sources = n->sources_;
      for (Node* s : sources) {
        if (s->kind_ == NodeKind::memo) s->refresh();
        if (n->state_ == NodeState::dirty) break;
      }
    }
    bool due = n->state_ == NodeState::dirty;
    // Set before the run, so that a node writing what it reads becomes dirty again and gets
    // another round.
    n->state_ = NodeState::clean;
    if (due) run_guarded(n);
  }
};

}  // namespace internal

void flush() {
  auto& g = internal::graph();
  if (g.flushing) return;
  g.flushing = true;
  // A flush called by hand inside a scope must not lend its owner or observer to what runs here.
  internal::OwnerGuard guard(nullptr, nullptr);
  for (int round = 0; !g.components.empty() || !g.effects.empty(); ++round) {
    // Rounds 0 to 99 run; work still queued at round 100 is dropped.
    if (round == internal::max_flush_rounds) {
      internal::Scheduler::drop_queues();
      break;
    }
    internal::Scheduler::render_components();
    auto committers = g.committers;
    for (auto* c : committers) c->commit();
    internal::Scheduler::run_effects();
  }
  g.flushing = false;
}

// ---- Effects, cleanups, scopes -------------------------------------------------------------

namespace {
class EffectNode final : public internal::Node {
 public:
  explicit EffectNode(std::function<void()> f)
      : internal::Node(internal::NodeKind::effect),
        f_(std::move(f)),
        owner_(std::make_shared<internal::Owner>(internal::current_owner())) {}

  void run() override {
    owner_->dispose_children();
    clear_sources();
    internal::OwnerGuard guard(owner_.get(), this);
    f_();
  }
  void dispose() override {
    owner_->dispose();
    internal::Node::dispose();
  }
  std::size_t depth() const override { return owner_->depth(); }
  std::string describe() const override { return "effect in " + std::string(owner_->name()); }

 private:
  std::function<void()> f_;
  std::shared_ptr<internal::Owner> owner_;
};
}  // namespace

void effect(std::function<void()> f) {
  // The owner keeps the node alive. With no current owner the node dies on return and its
  // destructor takes it off the queue.
  auto node = internal::own(std::make_shared<EffectNode>(std::move(f)));
  node->invalidate();
}

void on_cleanup(std::function<void()> f) {
  if (auto* o = internal::current_owner()) o->on_cleanup(std::move(f));
}

bool Scope::alive() const {
  auto o = owner_.lock();
  return o && !o->disposed();
}

rt::TaskHandle Scope::spawn(rt::Task<void> task) const {
  auto o = owner_.lock();
  if (!o || o->disposed()) return {};
  return o->spawn(std::move(task));
}

void Scope::run(const std::function<void()>& f) const {
  auto o = owner_.lock();
  if (!o || o->disposed()) return;
  // No observer: reading a signal in `f` subscribes nobody.
  internal::OwnerGuard guard(o.get(), nullptr);
  f();
}

Scope current_scope() {
  auto* o = internal::current_owner();
  return o ? Scope(o->weak_from_this()) : Scope();
}

RootScope::RootScope(std::string name) : owner_(std::make_shared<internal::Owner>(nullptr, std::move(name))) {}

RootScope::~RootScope() { owner_->dispose(); }

rt::TaskHandle spawn(rt::Task<void> task) {
  if (auto* o = internal::current_owner()) return o->spawn(std::move(task));
  // Without an owner the task is bound to nothing and no scope cancels it.
  return rt::spawn(std::move(task));
}

}  // namespace ui
