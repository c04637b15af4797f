// The panel's life: construction with its feeds and stores, the final save, the series it
// owns and what it reports to the MCP gateway.
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_panel.hpp>
#include <quillmarch/layout.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

KlinePanel::KlinePanel(ChartHost& host, ChartFeeds& feeds, ChartStores& stores, std::string coin_,
                       std::string interval_)
    : coin(std::move(coin_)),
      interval(std::move(interval_)),
      host_(host),
      feeds_(feeds),
      stores_(stores),
      alive_(std::make_shared<KlinePanel*>(this)) {
  interval_ms = static_cast<std::int64_t>(kline_data::interval_ms(interval));
  market.coin = coin;
  status = t("kline_status_loading");
  for (const auto& p : layout::default_panes())
    if (auto kind = kline_layout::parse_str(p.kind)) panes.push_back({*kind, p.ratio, p.expanded});
  mark_price = feeds_.mark_price(coin);
  drawings = stores_.load_drawings(coin);
  series_coin = coin;
  oi_coin = coin;
  load_stores(host_.wall_ms());

  feeds_.ensure_registry_feed();
  start_stream();
  start_book_stream();
  start_market_registry_watch();
  start_cvd_stream();
  start_oi_stream();
  oi_timer = host_.start_timer(kOiTimerMs, weakly([](KlinePanel& p) { p.oi_tick(); }));
  start_ray_streams();
  store_timer = host_.start_timer(kStoreTimerMs, weakly([](KlinePanel& p) { p.store_tick(); }));
}

KlinePanel::~KlinePanel() {
  // Saves run in the background and copy what they write, so the stores can go with the panel.
  stores_.save_cvd(series_coin, cvd);
  stores_.save_tape(series_coin, tape);
  stores_.save_liquidity(series_coin, liquidity);
  stores_.save_oi(oi_coin, oi);
}

void KlinePanel::load_stores(std::int64_t now) {
  ++flow_revisions.cvd;
  ++flow_revisions.tape;
  ++flow_revisions.liquidity;
  ++flow_revisions.oi;
  cvd = stores_.load_cvd(series_coin, now);
  tape = stores_.load_tape(series_coin, now);
  liquidity = stores_.load_liquidity(series_coin);
  oi = stores_.load_oi(oi_coin);
}

std::vector<KlineBar>& KlinePanel::own_candles() {
  if (candles.get() != owned_ || candles.use_count() != 1) {
    auto copy = std::make_shared<std::vector<KlineBar>>(*candles);
    owned_ = copy.get();
    candles = std::move(copy);
  }
  ++series_revision;
  // The list was made non-const by the panel and no one else holds it.
  return const_cast<std::vector<KlineBar>&>(*candles);
}

std::uint32_t KlinePanel::price_decimals() const {
  const std::uint32_t max = market.spot ? 8 : 6;
  return market.sz_decimals < max ? max - market.sz_decimals : 0;
}

vorn_mcp::ui_control::UiPanelRuntimeState KlinePanel::mcp_runtime_state() const {
  vorn_mcp::ui_control::UiPanelRuntimeState s;
  using vorn_mcp::ui_control::UiRuntimePhase;
  switch (stream_state) {
    case kStreamConnecting: s.phase = UiRuntimePhase::Loading; break;
    case kStreamLive: s.phase = UiRuntimePhase::Ready; break;
    default: s.phase = UiRuntimePhase::Error; break;
  }
  s.status = status;
  s.coin = coin;
  s.interval = interval;
  s.address = smart_money_address;
  s.item_count = candles->size();
  return s;
}

}  // namespace quillmarch::kline_panel
