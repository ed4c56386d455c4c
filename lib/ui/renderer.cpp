/*
 * Mounts an element tree into a page, then turns incoming messages into handler calls and script
 * results and sends the resulting patches out. `receive` parses a message, acts on it and flushes;
 * renders write into one patch list, which `commit` sends as a batch. Scripts are tracked by id
 * through weak pointers, so a caller that drops its state just stops being served. Living
 * renderers are also kept in a process-wide list, from which `latest` picks the newest.
 */
#include "ui/renderer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ui/renderer_impl.hpp"

namespace ui {
namespace internal {
namespace {

// Oldest first: the constructor appends and the destructor erases. The pointers are raw and there
// is no lock, so this relies on use from one thread.
std::vector<RendererImpl*>& live_renderers() {
  static std::vector<RendererImpl*> v;
  return v;
}

// Strings come out bare and null as empty; other values become their JSON text, so 5 gives "5" and
// true gives "true".
std::string as_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

Event event_from(std::string name, const nlohmann::json& data) {
  Event e;
  e.name = std::move(name);
  // Fields that are missing or, for `checked` and the numbers, of the wrong type keep the defaults
  // of Event, so a partial message still gives a usable event.
  if (!data.is_object()) return e;
  if (auto it = data.find("value"); it != data.end()) e.value = as_text(*it);
  if (auto it = data.find("checked"); it != data.end() && it->is_boolean()) e.checked = it->get<bool>();
  if (auto it = data.find("key"); it != data.end()) e.key = as_text(*it);
  auto number = [&](const char* name, double& out) {
    if (auto it = data.find(name); it != data.end() && it->is_number()) out = it->get<double>();
  };
  number("scrollTop", e.scroll_top);
  number("clientHeight", e.client_height);
  number("scrollHeight", e.scroll_height);
  return e;
}

}  // namespace

void EvalState::wake() {
  // Emptying the list before cancelling lets a woken coroutine register again without this pass
  // touching its new entry. Cancelling a timer ends its wait early, which is the wake-up.
  auto ws = std::exchange(waiters, {});
  for (auto* t : ws) t->cancel();
}

RendererImpl::RendererImpl(PageChannel& page, Element root)
    : page_(page),
      differ_(patches_, this),
      root_owner_(std::make_shared<Owner>(nullptr, "root")),
      root_(std::move(root)) {
  root_owner_->set_page(this);
  live_renderers().push_back(this);
  add_committer(this);
  if (auto err = key_error(root_)) {
    report_error("root: " + *err);
    root_ = Element();
  }
  {
    // The guard lives only for this block, so the root owner is current while mounting but no
    // longer during the flush.
    OwnerGuard guard(root_owner_.get(), nullptr);
    differ_.mount(root_, mount_id, 0, root_owner_.get());
  }
  // Sent before the flush, so the first effects find the tree already in the page.
  commit();
  flush();  // the first effects
}

RendererImpl::~RendererImpl() {
  // Leaving both lists first keeps a later flush or `latest()` from reaching a renderer that is
  // being taken apart.
  remove_committer(this);
  auto& live = live_renderers();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  differ_.unmount(root_, false);
  root_owner_->dispose();
  for (auto& [id, weak] : evals_) {
    if (auto s = weak.lock()) {
      // A script that already ended keeps its result; one still running gets an error. Waking
      // comes last so that waiters see both fields set.
      if (!s->result) s->result = fail("the page is gone");
      s->closed = true;
      s->wake();
    }
  }
}

RendererImpl* RendererImpl::latest() {
  auto& live = live_renderers();
  return live.empty() ? nullptr : live.back();
}

void RendererImpl::commit() {
  if (patches_.empty()) return;
  page_.send_patches(patches_.take());
}

std::shared_ptr<EvalState> RendererImpl::start_eval(std::string script) {
  auto state = std::make_shared<EvalState>();
  auto id = ++next_eval_;
  // Sweeps on ids 64, 128 and so on. Without it, scripts that are dropped and never answered would
  // pile up in the map.
  if (id % 64 == 0) std::erase_if(evals_, [](const auto& e) { return e.second.expired(); });
  evals_.emplace(id, state);
  // Patches written so far go first, so the script sees the page as it is now.
  commit();
  page_.eval(id, std::move(script));
  return state;
}

void RendererImpl::dispatch_event(std::uint32_t id, const Event& event) {
  const Handlers* h = differ_.handlers(id);
  if (!h) return;  // the node is gone, or no longer listens
  // Copies: a handler may re-render synchronously (ui::flush) and replace these.
  std::vector<std::function<void(const Event&)>> calls;
  for (const auto& l : h->listeners)
    if (l.event == event.name) calls.push_back(l.handler);
  // Holding the owner for the whole loop keeps the guard's pointer valid even if a handler removes
  // its own component. Handlers without an owner still run.
  auto owner = h->owner.lock();
  if (owner && owner->disposed()) return;
  OwnerGuard guard(owner.get(), nullptr);
  for (auto& call : calls) {
    // Caught per call, so one failing handler is reported and the remaining ones still run.
    try {
      call(event);
    } catch (const std::exception& e) {
      report_error(std::string(owner ? owner->name() : "root") + ": " + event.name + " handler failed: " + e.what());
    }
  }
}

void RendererImpl::receive(std::string_view message) {
  // With exceptions turned off, text that does not parse yields a discarded value, which is not an
  // object and leaves at the next line.
  auto msg = nlohmann::json::parse(message, nullptr, false);
  if (!msg.is_object()) return;
  if (auto ev = msg.find("event"); ev != msg.end() && ev->is_string()) {
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_unsigned()) return;
    auto data = msg.find("data");
    const auto event = event_from(ev->get<std::string>(), data == msg.end() ? nlohmann::json() : *data);
    // `target` is the control the event came from, while `id` is the listening node. The differ
    // hears the reported value before the handlers run and cause renders.
    if (data != msg.end() && data->is_object())
      if (auto target = data->find("target"); target != data->end() && target->is_number_unsigned())
        differ_.reported(target->get<std::uint32_t>(), event);
    dispatch_event(id->get<std::uint32_t>(), event);
  } else if (auto e = msg.find("eval"); e != msg.end() && e->is_number_unsigned()) {
    auto it = evals_.find(e->get<std::uint64_t>());
    if (it == evals_.end()) return;
    if (auto s = it->second.lock()) {
      if (msg.value("ok", false))
        s->result = msg.contains("value") ? msg["value"].dump() : std::string("null");
      else
        s->result = fail(msg.contains("error") ? as_text(msg["error"]) : std::string("the script failed"));
      s->wake();
    } else {
      evals_.erase(it);
    }
  } else if (auto s = msg.find("send"); s != msg.end() && s->is_number_unsigned()) {
    auto it = evals_.find(s->get<std::uint64_t>());
    if (it == evals_.end()) return;
    if (auto st = it->second.lock()) {
      // A script can send many values, so they queue in order and the map entry stays for the next
      // one.
      st->sent.push_back(msg.contains("value") ? msg["value"].dump() : std::string("null"));
      st->wake();
    } else {
      evals_.erase(it);
    }
  }
  // The renders caused by the handlers happen in this flush, so the differ is told that the event
  // is over only afterwards.
  flush();
  differ_.event_done();
}

}  // namespace internal

Renderer::Renderer(PageChannel& page, Element root)
    : impl_(std::make_unique<internal::RendererImpl>(page, std::move(root))) {}

Renderer::~Renderer() = default;

void Renderer::receive(std::string_view message) { impl_->receive(message); }

}  // namespace ui
