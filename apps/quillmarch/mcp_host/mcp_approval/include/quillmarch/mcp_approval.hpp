#pragma once
// The trader's approval card for AI order proposals, without any UI toolkit: the queue of
// waiting requests (oldest first, each proposal once), the card's texts and colours, and the
// clicks. A mainnet order needs two clicks: the first arms the confirmation, the second
// approves. Main thread only.
//
// A card that appears under a moving pointer, a double-click, or a key press meant for
// something else must not approve an order the trader has not seen: an approve click within
// 500 ms of the current request first being shown, or of arming a mainnet confirmation, is
// ignored.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/mcp_host_execution.hpp>

namespace quillmarch::mcp_approval {

using mcp_host::HostApprovalDecision;
using mcp_host::HostApprovalRequest;

inline constexpr std::chrono::milliseconds kClickGuard{500};
inline constexpr std::string_view kDeclineReason = "declined in Quillmarch's native approval overlay";

// The waiting requests, oldest first; shared by every overlay of the process.
class ApprovalOverlayStore {
 public:
  // Appends unless a request of the same proposal is queued already.
  void push(HostApprovalRequest request);
  // Drops every request whose proposal was cancelled, then the oldest remaining one.
  std::optional<HostApprovalRequest> current();
  void remove(std::string_view proposal_id);
  std::size_t size() const { return queue_.size(); }

  // Called (on the main thread) whenever the queue changed; every overlay view listens.
  std::uint64_t listen(std::function<void()> on_change);
  void unlisten(std::uint64_t id);
  void changed();

 private:
  std::deque<HostApprovalRequest> queue_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_listener_ = 0;
};

enum class Tone : std::uint8_t { Text, Muted, Up, Down, Gold };

// What the card shows, line by line.
struct CardView {
  std::string proposal_id;
  std::string title;    // "MCP order proposal" (text)
  std::string id_text;  // "#" + the first 8 characters of the id (muted)
  std::string order;    // bold
  Tone order_tone = Tone::Up;
  std::string terms;                   // muted
  std::optional<std::string> warning;  // down
  std::string network_note;
  Tone network_tone = Tone::Muted;
  std::string approve_label;
  bool armed = false;  // gold border
};

CardView card_view(const HostApprovalRequest& request, bool armed);

enum class ClickResult : std::uint8_t { NoRequest, Ignored, Armed, Resolved };

// One overlay's state: the armed confirmation and when the current request was first shown.
class ApprovalOverlayModel {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ApprovalOverlayModel(std::shared_ptr<ApprovalOverlayStore> store, Clock clock = {});

  // The card of the current request, or none; notes the moment a request is first shown.
  std::optional<CardView> view();
  // The clicks name the proposal of the card they were made on (its `proposal_id` as drawn);
  // one made on a card that no longer shows the current request does nothing (Ignored).
  ClickResult approve(std::string_view shown_proposal);
  ClickResult decline(std::string_view shown_proposal);
  ClickResult resolve(std::string_view shown_proposal, HostApprovalDecision decision);

  ApprovalOverlayStore& store() { return *store_; }

 private:
  std::shared_ptr<ApprovalOverlayStore> store_;
  Clock clock_;
  std::optional<std::pair<std::string, std::uint64_t>> armed_;
  std::chrono::steady_clock::time_point armed_at_{};
  std::string shown_id_;
  std::chrono::steady_clock::time_point shown_at_{};
};

}  // namespace quillmarch::mcp_approval
