#include <quillmarch/smart_money/positions/body.hpp>

#include <memory>
#include <utility>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/position_rows.hpp>

namespace quillmarch::smart_money::positions {

namespace {

constexpr float kPositionsMinWidthPx = 895;
constexpr float kAssetsMinWidthPx = 590;  // the account table's columns side by side

// Bodies are drawn only with a snapshot; a missing one reads as an empty wallet.
std::shared_ptr<const SmartMoneySnapshot> positions_snapshot(const BodyInputs& in) {
  if (in.snapshot) return in.snapshot;
  return std::make_shared<const SmartMoneySnapshot>();
}

}  // namespace

TabBody positions_body(const BodyInputs& in) {
  const auto snapshot = positions_snapshot(in);
  const PositionsPanelState& state = *in.state;

  // A stable sort keeps what the coin filter leaves in the same order as filtering first.
  std::vector<const PositionSnapshot*> kept;
  for (const PositionSnapshot* p : sorted_positions(*snapshot, state.position_sort_column, state.position_sort_desc))
    if (!state.coin_filter || p->coin == *state.coin_filter) kept.push_back(p);
  const auto rows = std::make_shared<const std::vector<const PositionSnapshot*>>(std::move(kept));

  std::string summary = "暂无持仓";
  if (!rows->empty()) {
    double value = 0;
    double unrealized = 0;
    double funding = 0;
    for (const PositionSnapshot* p : *rows) {
      value += p->position_value;
      unrealized += p->unrealized_pnl;
      if (const auto f = estimated_funding(*p)) funding += *f;
    }
    summary = std::to_string(rows->size()) + "个 · 价值 " + fmt_usd_prec(value) + " · 未实现 " + fmt_usd(unrealized) +
              " · 预估资金费 " + fmt_usd_prec(funding);
  }

  TabBody body{SmartMoneyTab::Positions, kPositionsMinWidthPx};
  body.summary_note = summary_note(std::move(summary));

  BodyTable table;
  table.header = position_header_cells(state.position_sort_column, state.position_sort_desc);
  table.list_name = "positions";
  table.list_id = "sm-positions-list";
  table.row_count = rows->size();
  // The rows point into the snapshot, so the builders hold it as long as they live.
  table.row = [snapshot, rows, filter = state.coin_filter](std::size_t i) {
    const PositionSnapshot& p = *(*rows)[i];
    return position_row(p, filter && p.coin == *filter);
  };
  table.action = [snapshot, rows](std::size_t i) -> RowAction { return ShowPositionCoin{(*rows)[i]->coin}; };
  body.tables.push_back(std::move(table));
  return body;
}

TabBody assets_body(const BodyInputs& in) {
  const auto snapshot = positions_snapshot(in);
  const std::size_t items = snapshot->asset_summaries.size();
  const std::size_t balances = snapshot->spot_assets.size();

  TabBody body{SmartMoneyTab::Assets, kAssetsMinWidthPx};
  body.summary_note = summary_note("Perp " + std::to_string(items) + "项 + Spot " + std::to_string(balances) + "个");

  BodyTable account;
  account.header = {header_cell("账户项", 120), header_cell("数值", 110), flexible_header_cell("说明", 360)};
  account.row_count = items;
  account.row = [snapshot](std::size_t i) { return asset_summary_row(snapshot->asset_summaries[i]); };
  body.tables.push_back(std::move(account));

  BodyTable spot;
  std::string title = "Spot 余额";
  title += kTitleEndsSeparator;
  title += std::to_string(balances) + "个";
  spot.title = NoteLook{std::move(title), kExtraSmallPx, Tone::Text};
  spot.header = {header_cell("Spot 币种", 110), header_cell("总额", 110), header_cell("可用", 110),
                 header_cell("冻结", 110), flexible_header_cell("成本额", 110)};
  spot.row_count = balances;
  spot.row = [snapshot](std::size_t i) { return spot_asset_row(snapshot->spot_assets[i]); };
  // The note closes the body only when the wallet has nothing at all to show.
  if (items == 0 && balances == 0) spot.empty = empty_note("当前账户暂无资产");
  body.tables.push_back(std::move(spot));
  return body;
}

}  // namespace quillmarch::smart_money::positions
