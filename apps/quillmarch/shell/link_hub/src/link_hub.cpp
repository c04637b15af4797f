/*
 * Routes a market choice from one panel to the others in its link group and remembers it for
 * panels that join later. Memory is kept per group, per canvas for group 99, and per canvas and
 * group for canvas-only members; broadcasts and seeding fill it, and registration or a group
 * change reads it back. Every path updates the maps first and calls sinks last, through its own
 * shared pointers, because a sink may change the hub.
 */
#include <vector>

#include <quillmarch/link_hub.hpp>

namespace quillmarch::link_hub {

std::optional<MarketSel> LinkHub::group_selection(std::uint64_t canvas, std::uint8_t group) const {
  if (group == kUnlinked) return std::nullopt;
  if (group == kCanvasGroup) {
    auto it = canvas_group_selection_.find(canvas);
    if (it == canvas_group_selection_.end()) return std::nullopt;
    return it->second;
  }
  auto it = global_selection_.find(group);
  if (it == global_selection_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint8_t> LinkHub::group_of(std::uint64_t panel) const {
  auto it = members_.find(panel);
  if (it == members_.end()) return std::nullopt;
  return it->second.group;
}

// Picks the memory that matches the member's reach. A canvas-only panel in group 2 on canvas 100
// looks up {100, 2} and never sees a market sent in group 2 from canvas 200; an ordinary panel
// there does.
std::optional<MarketSel> LinkHub::seed_for(const Member& m) const {
  if (!m.sink || m.group == kUnlinked) return std::nullopt;
  if (m.canvas_only) {
    auto it = canvas_selection_.find({m.canvas, m.group});
    if (it == canvas_selection_.end()) return std::nullopt;
    return it->second;
  }
  return group_selection(m.canvas, m.group);
}

void LinkHub::register_inner(std::uint64_t panel, std::uint64_t canvas, std::uint8_t group,
                             std::shared_ptr<LinkSink> sink, bool canvas_only) {
  Member m{canvas, group, std::move(sink), canvas_only};
  auto seed = seed_for(m);
  // Copied before `m` is moved into the table. The local pointer also keeps the sink alive if
  // deliver unregisters this very panel.
  auto receiver = m.sink;
  members_[panel] = std::move(m);
  if (seed) receiver->deliver(*seed);
}

void LinkHub::unregister(std::uint64_t panel) { members_.erase(panel); }

void LinkHub::set_group(std::uint64_t panel, std::uint8_t group) {
  auto it = members_.find(panel);
  if (it == members_.end()) return;
  it->second.group = group;
  // Computed after the group is changed, so the panel gets the new group's market; moving to group
  // 0 or to a group without one delivers nothing.
  auto seed = seed_for(it->second);
  auto receiver = it->second.sink;
  if (seed) receiver->deliver(*seed);
}

void LinkHub::broadcast(std::uint64_t sender, const MarketSel& sel) {
  auto it = members_.find(sender);
  if (it == members_.end() || it->second.group == kUnlinked) return;
  const std::uint64_t canvas = it->second.canvas;
  const std::uint8_t group = it->second.group;
  if (group == kCanvasGroup)
    canvas_group_selection_[canvas] = sel;
  else
    global_selection_[group] = sel;
  // Recorded for every linked group, so canvas-only panels joining later on this canvas find it.
  canvas_selection_[{canvas, group}] = sel;

  // Collected first, delivered afterwards: a sink that erased members during the walk could
  // invalidate the iterator.
  std::vector<std::shared_ptr<LinkSink>> targets;
  for (const auto& [id, m] : members_) {
    if (id == sender || m.group != group || !m.sink) continue;
    // Canvas-only restricts what a member receives. The sender's own flag is not consulted, so its
    // choice still reaches ordinary members on other canvases.
    if ((group == kCanvasGroup || m.canvas_only) && m.canvas != canvas) continue;
    targets.push_back(m.sink);
  }
  for (const auto& t : targets) t->deliver(sel);
}

void LinkHub::broadcast_group(std::uint64_t canvas, std::uint8_t group, const MarketSel& sel) {
  if (group != kUnlinked && group != kCanvasGroup) return;
  // Group 0 is delivered but not remembered. There is no sender to leave out here, so every
  // matching member with a sink is called.
  if (group == kCanvasGroup) {
    canvas_group_selection_[canvas] = sel;
    canvas_selection_[{canvas, group}] = sel;
  }
  std::vector<std::shared_ptr<LinkSink>> targets;
  for (const auto& [id, m] : members_)
    if (m.canvas == canvas && m.group == group && m.sink) targets.push_back(m.sink);
  for (const auto& t : targets) t->deliver(sel);
}

void LinkHub::seed_canvas_selection(std::uint64_t canvas, std::uint8_t group, const MarketSel& sel) {
  if (group == kUnlinked) return;
  // emplace keeps an existing entry, so a seed never overrides an earlier broadcast or seed, and a
  // repeated call delivers nothing.
  if (!canvas_selection_.emplace(std::pair{canvas, group}, sel).second) return;
  std::vector<std::shared_ptr<LinkSink>> targets;
  for (const auto& [id, m] : members_)
    if (m.canvas_only && m.canvas == canvas && m.group == group && m.sink) targets.push_back(m.sink);
  for (const auto& t : targets) t->deliver(sel);
}

}  // namespace quillmarch::link_hub
