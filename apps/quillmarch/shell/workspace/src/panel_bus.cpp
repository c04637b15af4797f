/*
 * Keeps one handler list per value type; delivering a type that has no list does nothing.
 */
#include <quillmarch/panel_bus.hpp>

namespace quillmarch::workspace {

Subscription PanelBus::add(std::type_index type, Erased handler) { return by_type_[type].add(std::move(handler)); }

void PanelBus::deliver(std::type_index type, const Sender& sender, const void* value) const {
  auto it = by_type_.find(type);
  if (it == by_type_.end()) return;
  it->second.fire(sender, value);
}

}  // namespace quillmarch::workspace
