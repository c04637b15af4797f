// Older candle history page by page, and the compare overlay's reference series.
#include <algorithm>
#include <limits>

#include <quillmarch/kline_panel.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

using namespace detail;

// Pages candle history backwards and loads a second coin's closes for comparison.
// fetch_more_history requests the span before the oldest known time, and apply_history puts the
// answer in front of the series and moves every stored bar index with it. history_loading blocks a
// second request while one runs, and history_exhausted stops paging. The compare half works apart
// from this: cycle_compare picks a coin and fetch_compare fills its series. Both callbacks carry
// the coin and interval they were made for, so an answer that no longer matches the panel is
// dropped.
void KlinePanel::fetch_more_history() {
  if (history_loading || history_exhausted || candles->empty()) return;
  // Before the first page the oldest candle gives the end; afterwards the start of the last page
  // does, even if that page held no bars.
  const std::int64_t end = oldest_history_ms.value_or(candles->front().open_time_ms);
  if (end == 0) {
    history_exhausted = true;
    return;
  }
  // The page ends one millisecond before the known start: for 60000 it asks up to 59999, so the
  // first candle is not requested again.
  history_loading = true;
  history_task =
      feeds_.fetch_history(coin, interval, sat_add(end, -1),
                           [weak = std::weak_ptr<KlinePanel*>(alive_), c = coin, i = interval](HistoryResult result) {
                             if (auto self = weak.lock()) (*self)->apply_history(c, i, std::move(result));
                           });
}

void KlinePanel::apply_history(std::string_view page_coin, std::string_view page_interval, HistoryResult result) {
  history_loading = false;
  if (page_coin != coin || page_interval != interval) return;
  if (!result) {
    host_.repaint();  // paging is not exhausted: a later scroll tries again
    return;
  }
  // The start is stored for empty pages too, otherwise the next request would cover the same gap
  // again.
  oldest_history_ms = result->start_ms;
  history_exhausted = result->start_ms == 0;
  if (!result->bars.empty()) {
    empty_pages = 0;
    const std::size_t k = kline_data::prepend_history(own_candles(), result->bars);
    if (k > 0) {
      // With 200 bars put in front, first_visible 50 becomes 250 and still names the same candle.
      // The sum saturates, so an index near the maximum cannot wrap round to a small one.
      const auto shift = [k](std::size_t i) {
        return i > std::numeric_limits<std::size_t>::max() - k ? std::numeric_limits<std::size_t>::max() : i + k;
      };
      first_visible = shift(first_visible);
      drag_first_visible = shift(drag_first_visible);
      if (hovered_bar) hovered_bar = shift(*hovered_bar);
      if (replay) replay->cursor = shift(replay->cursor);
      scroll_x += static_cast<float>(k);
      drag_scroll_x += static_cast<float>(k);
    }
    // Must follow the cursor shift, because the replay copy is cut at the cursor.
    rebuild_replay_bars();
    sync_discrete_view();
  } else {
    if (empty_pages < std::numeric_limits<std::uint32_t>::max()) ++empty_pages;
    // Three empty pages in a row end the history, also while a focus waits for an older time:
    // a time before the market existed would otherwise page back to 1970 page by page. The
    // focus then frames the oldest candles.
    history_exhausted = history_exhausted || empty_pages >= 3;
  }
  retry_smart_money_focus();
  host_.repaint();
}

// Steps from off through the references and back to off, leaving out the panel's own coin: on BTC
// the order is ETH, SOL, HYPE, off. A compare coin that is no longer a candidate also leads to
// off.
void KlinePanel::cycle_compare() {
  static constexpr std::string_view kReferences[] = {"BTC", "ETH", "SOL", "HYPE"};
  std::vector<std::string_view> candidates;
  for (auto r : kReferences)
    if (r != coin) candidates.push_back(r);
  std::optional<std::string> next;
  if (!compare_coin) {
    next = std::string(candidates.front());
  } else if (auto it = std::find(candidates.begin(), candidates.end(), *compare_coin); it != candidates.end()) {
    if (++it != candidates.end()) next = std::string(*it);
  }
  compare_coin = std::move(next);
  // An empty series replaces the old one at once, so the previous coin's closes are not shown
  // under the new name while the request runs.
  compare_series = std::make_shared<const std::map<std::int64_t, double>>();
  compare_task.reset();
  if (compare_coin) fetch_compare();
  host_.repaint();
}

void KlinePanel::fetch_compare() {
  if (!compare_coin) return;
  compare_task = feeds_.fetch_history(
      *compare_coin, interval, host_.wall_ms(),
      [weak = std::weak_ptr<KlinePanel*>(alive_), c = *compare_coin, i = interval](HistoryResult result) {
        auto self = weak.lock();
        if (!self || !result) return;
        KlinePanel& p = **self;
        if (p.compare_coin != c || p.interval != i) return;
        auto series = std::make_shared<std::map<std::int64_t, double>>();
        // Keyed by open time, so when two bars share one the later close wins.
        for (const auto& b : result->bars) (*series)[b.open_time_ms] = b.close;
        p.compare_series = std::move(series);
        p.host_.repaint();
      });
}

}  // namespace quillmarch::kline_panel
