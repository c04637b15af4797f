/*
 * Keeps the last built tab body and returns that same object while its key, made of the inputs the
 * bodies depend on, compares equal. There is one slot, so switching tabs builds again.
 */
#include <quillmarch/smart_money/positions/body_cache.hpp>

#include <utility>

namespace quillmarch::smart_money::positions {

bool body_reads_clock(SmartMoneyTab tab) { return tab == SmartMoneyTab::Twap || tab == SmartMoneyTab::PositionHistory; }

BodyCache::Key BodyCache::key_of(const BodyInputs& in) {
  const PositionsPanelState& st = *in.state;
  Key k;
  k.snapshot = in.snapshot;
  k.tab = st.tab;
  k.address = st.address;
  k.note = st.note;
  k.coin_filter = st.coin_filter;
  k.linked_coin = st.linked_coin;
  k.round_focus = st.round_focus;
  k.round_filter = st.round_filter;
  k.group_fills_by_order = st.group_fills_by_order;
  k.position_sort_column = st.position_sort_column;
  k.position_sort_desc = st.position_sort_desc;
  k.time_range = st.time_range;
  k.date_calendar = st.date_calendar;
  k.day_filter = st.day_filter;
  k.window = in.window;
  k.range_label = in.range_label;
  k.locale = in.locale;
  // Other tabs leave the time out, since a clock in their key would force a rebuild each time it
  // moved.
  if (body_reads_clock(st.tab)) k.now_ms = in.now_ms;
  return k;
}

std::shared_ptr<const TabBody> BodyCache::body(const BodyInputs& in) {
  Key k = key_of(in);
  if (body_ && key_ == k) return body_;
  if (k.tab == SmartMoneyTab::Fills) {
    body_ = std::make_shared<const TabBody>(fills_body(in, fills_));
  } else {
    // Only the fills tab reuses the keeper.
    fills_.clear();  // holds a snapshot no longer shown
    body_ = std::make_shared<const TabBody>(tab_body(in));
  }
  // Stored after the build, so a builder that throws leaves the former key and body paired.
  key_ = std::move(k);
  ++builds_;
  return body_;
}

void BodyCache::clear() {
  key_.reset();
  body_.reset();
  fills_.clear();
}

}  // namespace quillmarch::smart_money::positions
