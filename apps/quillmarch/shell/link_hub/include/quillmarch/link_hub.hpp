#pragma once
// Link groups. Group 0 is unlinked, 99 links the panels of one canvas, every other group
// (1 to 3 in use) links panels across all canvases and windows. The hub remembers the last
// market of each group so that panels joining it start there. Main thread only; sinks are
// always called after the hub's tables are settled, so a sink may call back into the hub.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <quillmarch/market_sel.hpp>

namespace quillmarch::link_hub {

using market_sel::MarketSel;

inline constexpr std::uint8_t kUnlinked = 0;
inline constexpr std::uint8_t kCanvasGroup = 99;

// A receiving panel (through a weak handle: a gone panel ignores the call).
class LinkSink {
 public:
  virtual ~LinkSink() = default;
  virtual void deliver(const MarketSel& sel) = 0;
};

class LinkHub {
 public:
  // Makes the panel a member (replacing an earlier one with the same id) and seeds its sink
  // with the group's remembered market.
  void register_inner(std::uint64_t panel, std::uint64_t canvas, std::uint8_t group, std::shared_ptr<LinkSink> sink,
                      bool canvas_only);
  void unregister(std::uint64_t panel);
  void set_group(std::uint64_t panel, std::uint8_t group);
  void broadcast(std::uint64_t sender, const MarketSel& sel);
  // Groups 0 and 99 of one canvas only; other groups are ignored.
  void broadcast_group(std::uint64_t canvas, std::uint8_t group, const MarketSel& sel);
  void seed_canvas_selection(std::uint64_t canvas, std::uint8_t group, const MarketSel& sel);

  // The group's remembered market as a panel of `canvas` in `group` sees it; none for 0.
  std::optional<MarketSel> group_selection(std::uint64_t canvas, std::uint8_t group) const;
  std::optional<std::uint8_t> group_of(std::uint64_t panel) const;

 private:
  struct Member {
    std::uint64_t canvas = 0;
    std::uint8_t group = 0;
    std::shared_ptr<LinkSink> sink;
    bool canvas_only = false;
  };
  std::optional<MarketSel> seed_for(const Member& m) const;

  std::map<std::uint64_t, Member> members_;
  std::map<std::uint8_t, MarketSel> global_selection_;
  std::map<std::uint64_t, MarketSel> canvas_group_selection_;  // group 99, by canvas
  std::map<std::pair<std::uint64_t, std::uint8_t>, MarketSel> canvas_selection_;
};

}  // namespace quillmarch::link_hub
