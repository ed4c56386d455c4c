#pragma once
// A mounted component: its owner (signals, effects, tasks, context), hook slots, and the tree it
// rendered last. A reader in the reactive graph: a change to what its render read queues it.
// Internal to the framework.
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/component.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace ui::internal {

class RendererImpl;

class ComponentInstance final : public Node {
 public:
  ComponentInstance(std::shared_ptr<const ComponentDef> def, Owner* parent, RendererImpl* renderer,
                    std::uint32_t parent_dom);
  ~ComponentInstance() override;

  // Calls the component with its owner and hook slots current. On an error (an exception, a
  // hook out of order, bad keys) it reports it and returns nullopt.
  std::optional<Element> render();
  HookSlot& next_slot(const std::type_info& type, std::string_view hook, bool& fresh);

  // Re-renders (queued by the scheduler) through the renderer.
  void run() override;
  void dispose() override;
  std::size_t depth() const override { return owner->depth(); }
  std::string describe() const override { return "component " + std::string(def->name()); }
  // Rendered by its parent: no longer due.
  void rendered_now() { mark_clean(); }

  std::shared_ptr<const ComponentDef> def;
  std::shared_ptr<Owner> owner;
  RendererImpl* renderer;
  std::uint32_t parent_dom;
  std::uint32_t marker = 0;  // empty text node after its nodes: where its own appends go
  Element rendered;

 private:
  std::vector<HookSlot> slots_;
  std::size_t next_slot_ = 0;
  bool first_render_ = true;
};

// The instance whose render is running, if any.
ComponentInstance* rendering_instance();

}  // namespace ui::internal
