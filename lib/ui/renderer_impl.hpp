#pragma once
// The renderer's insides, shared with the component hooks (eval) and the instances (re-render).
// Internal to the framework.
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ui/diff.hpp"
#include "ui/element.hpp"
#include "ui/page.hpp"
#include "ui/patch.hpp"
#include "ui/reactive.hpp"

namespace ui::internal {

// One script in the page: its result when it has ended, and the values it sent.
struct EvalState {
  std::optional<Result<std::string>> result;
  std::deque<std::string> sent;
  bool closed = false;  // no page: nothing more will arrive
  std::vector<boost::asio::steady_timer*> waiters;

  // Wakes every coroutine waiting in `join` or `recv`.
  void wake();
};

class RendererImpl final : public Committer {
 public:
  RendererImpl(PageChannel& page, Element root);
  ~RendererImpl() override;

  void receive(std::string_view message);
  // Sends what the renders of this flush wrote.
  void commit() override;
  void rerender(ComponentInstance& c) { differ_.rerender(c); }
  std::shared_ptr<EvalState> start_eval(std::string script);

  // The most recently made renderer that still lives (for evals outside any component).
  static RendererImpl* latest();

 private:
  void dispatch_event(std::uint32_t id, const Event& event);

  PageChannel& page_;
  PatchWriter patches_;
  Differ differ_;
  std::shared_ptr<Owner> root_owner_;
  Element root_;
  std::unordered_map<std::uint64_t, std::weak_ptr<EvalState>> evals_;
  std::uint64_t next_eval_ = 0;
};

}  // namespace ui::internal
