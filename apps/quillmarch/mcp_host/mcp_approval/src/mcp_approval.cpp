/*
 * Keeps the queue of waiting requests, builds the card's text from the front one and decides what
 * a click does to it. A click goes through the model, which fetches the front request afresh,
 * compares it with the proposal that was drawn, and on success answers the request's responder,
 * removes it and notifies the listeners. The store's push and remove don't notify by themselves,
 * so whoever uses them directly must call changed() afterwards.
 */
#include <algorithm>

#include <quillmarch/mcp_approval.hpp>

namespace quillmarch::mcp_approval {

namespace q = vorn_mcp::modules::quillmarch;

// On a duplicate the earlier request stays, with its place in the queue and its own responder; the
// new one is discarded.
void ApprovalOverlayStore::push(HostApprovalRequest request) {
  for (const auto& r : queue_)
    if (r.proposal_id == request.proposal_id) return;
  queue_.push_back(std::move(request));
}

// The result is a copy, so it stays valid after remove(). The pruning covers the whole queue and
// isn't announced to listeners; size() can count cancelled requests until this runs.
std::optional<HostApprovalRequest> ApprovalOverlayStore::current() {
  std::erase_if(queue_, [](const HostApprovalRequest& r) { return r.cancel_token.is_tripped(); });
  if (queue_.empty()) return std::nullopt;
  return queue_.front();
}

void ApprovalOverlayStore::remove(std::string_view proposal_id) {
  std::erase_if(queue_, [&](const HostApprovalRequest& r) { return r.proposal_id == proposal_id; });
}

std::uint64_t ApprovalOverlayStore::listen(std::function<void()> on_change) {
  // Ids start at 1 and aren't reused, so the 0 a view holds before registering matches no
  // listener.
  const auto id = ++next_listener_;
  listeners_.emplace(id, std::move(on_change));
  return id;
}

void ApprovalOverlayStore::unlisten(std::uint64_t id) { listeners_.erase(id); }

void ApprovalOverlayStore::changed() {
  // A listener may add or remove listeners while it runs, so the loop walks a copy. The contains()
  // check skips one that was removed earlier in the same pass; one added during the pass waits for
  // the next.
  auto copy = listeners_;
  for (auto& [id, f] : copy)
    if (listeners_.contains(id) && f) f();
}

CardView card_view(const HostApprovalRequest& r, bool armed) {
  CardView v;
  v.proposal_id = r.proposal_id;
  v.title = "MCP order proposal";
  v.id_text = "#" + r.proposal_id.substr(0, 8);
  const bool buy = r.order.side == q::OrderSide::Buy;
  v.order = std::string(buy ? "BUY" : "SELL") + " " + r.order.size + " " + r.order.coin + " @ " + r.order.price;
  v.order_tone = buy ? Tone::Up : Tone::Down;
  v.terms = "Notional $" + r.notional + " · " + std::string(q::display_text(r.order.tif)) + " · reduce-only " +
            (r.order.reduce_only ? "true" : "false");
  if (r.similar_recent) v.warning = "A similar recent order was detected";
  if (!r.mainnet) {
    v.network_note = "Testnet order: approval executes once after authoritative recheck";
    v.network_tone = Tone::Muted;
  } else {
    v.network_note = armed ? "Mainnet: click Confirm mainnet order to execute once"
                           : "Mainnet order: approval requires a second explicit click";
    v.network_tone = Tone::Gold;
  }
  // Armed has no meaning off mainnet, so a testnet card keeps the plain border and the "Approve"
  // label whatever the caller passes.
  v.armed = r.mainnet && armed;
  v.approve_label = v.armed ? "Confirm mainnet order" : "Approve";
  return v;
}

ApprovalOverlayModel::ApprovalOverlayModel(std::shared_ptr<ApprovalOverlayStore> store, Clock clock)
    : store_(std::move(store)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::optional<CardView> ApprovalOverlayModel::view() {
  auto cur = store_->current();
  if (!cur) return std::nullopt;
  // The time is noted only when the id changes. Repeated redraws of the same card therefore don't
  // restart the click guard.
  if (cur->proposal_id != shown_id_) {
    shown_id_ = cur->proposal_id;
    shown_at_ = clock_();
  }
  // The confirmation belongs to one proposal and one responder generation; if either differs, the
  // card falls back to unarmed.
  const bool armed = armed_ && armed_->first == cur->proposal_id && armed_->second == cur->responder->generation();
  return card_view(*cur, armed);
}

// Example for mainnet: the card is first shown at 0 ms, a click at 499 is ignored, one at 500
// arms, one at 999 is ignored and one at 1000 approves. On testnet the click at 500 approves at
// once.
ClickResult ApprovalOverlayModel::approve(std::string_view shown_proposal) {
  auto cur = store_->current();
  if (!cur) {
    armed_.reset();
    return ClickResult::NoRequest;
  }
  if (cur->proposal_id != shown_proposal) return ClickResult::Ignored;
  const auto now = clock_();
  if (cur->proposal_id != shown_id_) {
    // A request the card has not shown yet: this click was aimed at something else.
    shown_id_ = cur->proposal_id;
    shown_at_ = now;
    return ClickResult::Ignored;
  }
  if (now - shown_at_ < kClickGuard) return ClickResult::Ignored;
  const std::uint64_t generation = cur->responder->generation();
  if (!cur->mainnet) return resolve(shown_proposal, HostApprovalDecision::approve(false));
  if (armed_ && armed_->first == cur->proposal_id && armed_->second == generation) {
    if (now - armed_at_ < kClickGuard) return ClickResult::Ignored;
    return resolve(shown_proposal, HostApprovalDecision::approve(true));
  }
  armed_ = std::pair{cur->proposal_id, generation};
  armed_at_ = now;
  return ClickResult::Armed;
}

// Declining has neither the time guard nor a second click, since it can't place an order.
ClickResult ApprovalOverlayModel::decline(std::string_view shown_proposal) {
  return resolve(shown_proposal, HostApprovalDecision::decline(std::string(kDeclineReason)));
}

ClickResult ApprovalOverlayModel::resolve(std::string_view shown_proposal, HostApprovalDecision decision) {
  auto cur = store_->current();
  if (!cur) {
    armed_.reset();
    return ClickResult::NoRequest;
  }
  // The card changed between its drawing and the click: the trader never saw this request.
  if (cur->proposal_id != shown_proposal) return ClickResult::Ignored;
  // The result does not matter: a stale or already-settled request simply goes.
  (void)cur->responder->resolve(cur->responder->generation(), std::move(decision));
  // Removal comes before changed() so that listeners redraw with the next request.
  // `shown_proposal` must not be read after changed(), because the card passes a view of its own
  // `drawn_id_`, which a listener rewrites.
  store_->remove(cur->proposal_id);
  armed_.reset();
  store_->changed();
  return ClickResult::Resolved;
}

}  // namespace quillmarch::mcp_approval
