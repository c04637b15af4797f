#include <quillmarch/panel_bus.hpp>

namespace quillmarch::workspace {

Subscription PanelBus::add(std::type_index type, Erased handler) {
  const std::uint64_t id = ++handlers_->next;
  handlers_->by_type[type].emplace(id, std::move(handler));
  return Subscription([weak = std::weak_ptr<Handlers>(handlers_), type, id] {
    if (auto h = weak.lock()) {
      auto it = h->by_type.find(type);
      if (it == h->by_type.end()) return;
      it->second.erase(id);
      if (it->second.empty()) h->by_type.erase(it);
    }
  });
}

void PanelBus::deliver(std::type_index type, const Sender& sender, const void* value) const {
  // The list as it stands now: handlers added meanwhile wait for the next value, ended ones
  // are skipped. The handlers stay alive while one of them runs (it may drop the bus's owner).
  const std::shared_ptr<Handlers> keep = handlers_;
  auto it = keep->by_type.find(type);
  if (it == keep->by_type.end()) return;
  std::vector<std::uint64_t> ids;
  ids.reserve(it->second.size());
  for (const auto& [id, h] : it->second) ids.push_back(id);
  for (const std::uint64_t id : ids) {
    auto now = keep->by_type.find(type);
    if (now == keep->by_type.end()) return;
    auto h = now->second.find(id);
    if (h == now->second.end()) continue;
    const Erased handler = h->second;  // the handler may end its own subscription
    handler(sender, value);
  }
}

}  // namespace quillmarch::workspace
