#pragma once
// Tests that hand-make or alter a local-analysis window give it the figures its rounds make,
// as the builder writes them.
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace catalog_tests {

using quillmarch::smart_money_search::catalog::schema::RoundMetrics;
using quillmarch::smart_money_search::catalog::schema::WalletMarketWindowSummary;

inline void put_metrics(WalletMarketWindowSummary& w, const RoundMetrics& m) {
  w.realized_pnl = m.realized_pnl;
  w.fee = m.fee;
  w.net_pnl = m.net_pnl;
  w.gross_profit = m.gross_profit;
  w.gross_loss = m.gross_loss;
  w.profit_factor = m.profit_factor;
  w.closed_rounds = m.closed_rounds;
  w.wins = m.wins;
  w.losses = m.losses;
  w.win_rate = m.win_rate;
  w.wilson_lower_bound = m.wilson_lower_bound;
  w.max_drawdown = m.max_drawdown;
  w.median_holding_ms = m.median_holding_ms;
}

}  // namespace catalog_tests
