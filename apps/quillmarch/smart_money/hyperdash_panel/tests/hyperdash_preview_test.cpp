// The HyperDash projection, cell texts, orders, status lines and the position card.
#include <gtest/gtest.h>

#include <limits>

#include <quillmarch/smart_money/hyperdash_preview.hpp>

namespace hp = quillmarch::smart_money::hyperdash_panel;
namespace schema = quillmarch::smart_money_search::catalog::schema;
using hp::AssetSortKey;
using hp::TraderSortKey;

namespace {

// The number is padded with zeros to 40 characters after "0x", so 7 becomes 39 zeros and a 7. The
// digits are decimal, and a smaller number also sorts first as text, which the by-wallet tie order
// relies on.
std::string preview_wallet(int n) {
  std::string tail = std::to_string(n);
  return "0x" + std::string(40 - tail.size(), '0') + tail;
}

// A scope without a declared label leaves the group's label to be worked out from its group id, as
// "btc" becoming "BTC" shows below.
schema::HyperdashQueryScope scope(std::string id, std::string group, std::optional<std::string> label = {}) {
  schema::HyperdashQueryScope s;
  s.scope_id = std::move(id);
  s.group_id = std::move(group);
  s.declared_label = std::move(label);
  return s;
}

// A record with a trader summary and no market. The summary is what earns the wallet a rank in its
// group, even when the copy score in it is missing.
schema::HyperdashCuratedRecord member(std::string scope, std::string w, std::optional<double> copy = {},
                                      std::optional<std::string> name = {}) {
  schema::HyperdashCuratedRecord r;
  r.scope_id = std::move(scope);
  r.wallet = std::move(w);
  r.display_name = std::move(name);
  schema::HyperdashTraderSummary s;
  s.reported_copy_score = copy;
  s.verified = true;
  r.trader_summary = s;
  return r;
}

// A record with a market and its figures but no trader summary. It puts the wallet in the group
// and adds a coin, yet gives no rank.
schema::HyperdashCuratedRecord top_asset(std::string scope, std::string w, std::string coin, std::optional<double> pnl,
                                         std::optional<double> volume) {
  schema::HyperdashCuratedRecord r;
  r.scope_id = std::move(scope);
  r.wallet = std::move(w);
  r.market = schema::HyperdashMarketRef{coin, std::nullopt};
  r.top_asset_summary = schema::HyperdashTopAssetSummary{pnl, volume};
  return r;
}

// The shared input of the projection, order and summary tests, so a changed record shifts
// expectations in several of them. It holds five scopes in four groups and eight records. The last
// record names a scope that is not listed, so wallet 9 and SOL must not show up among the traders
// or coins.
hp::HyperdashPreview sample() {
  schema::HyperdashCuratedSnapshot s;
  s.source_snapshot_id = "hyperdash-20260101-abcdefghijklmnop";
  s.source_url = "https://hyperdash.info/copytrading";
  s.captured_at_ms = 1'700'000'000'000;
  s.completeness = schema::CompletenessStatus::Complete;
  // Two scopes share the group "copytraders" and must end up as one group. The label " Big Whales
  // · extra" is cut at the dot and trimmed, while " · only" has nothing before the dot and falls
  // back to the group id.
  s.scopes = {scope("ct-members", "copytraders"), scope("ct-assets", "copytraders"),
              scope("x", "whales", " Big Whales  · extra"), scope("y", "dash", " · only"), scope("b", "btc")};
  // The order of the records matters: ranks and the trader list follow the first appearance of a
  // wallet, not its score. Wallet 2 with 7.26 therefore comes before wallet 1 with 9.0.
  s.records = {
      member("ct-members", preview_wallet(2), 7.26, "0x0000…0002"),  // B before A: rank 1
      member("ct-members", preview_wallet(1), 9.0),
      top_asset("ct-assets", preview_wallet(1), "BTC", 10, 100),
      top_asset("ct-assets", preview_wallet(3), "ETH", std::nullopt, 50),  // no summary: no rank
      top_asset("x", preview_wallet(2), "HYPE", 5, std::numeric_limits<double>::infinity()),
      member("x", preview_wallet(2), std::nullopt, "Whale Two"),
      top_asset("b", preview_wallet(1), "ETH", 1, 500),
      top_asset("unlisted", preview_wallet(9), "SOL", 1, 1),
  };
  return hp::project_snapshot("desktop-1-abc", s);
}

}  // namespace

TEST(HyperdashProjection, GroupsRanksMergesAndAggregates) {
  const auto p = sample();
  // Five scopes give four groups, because ct-members and ct-assets are merged by their group id.
  ASSERT_EQ(p.groups.size(), 4u);
  EXPECT_EQ(p.groups[0].label, "Top 100");
  EXPECT_EQ(p.groups[1].label, "Big Whales");
  EXPECT_EQ(p.groups[2].label, "dash");
  EXPECT_EQ(p.groups[3].label, "BTC");
  const auto& ct = p.groups[0].traders;
  ASSERT_EQ(ct.size(), 3u);
  EXPECT_EQ(ct[0].wallet, preview_wallet(2));
  EXPECT_EQ(ct[0].rank, 1u);
  EXPECT_EQ(ct[1].wallet, preview_wallet(1));
  EXPECT_EQ(ct[1].rank, 2u);
  EXPECT_FALSE(ct[2].rank);  // seen only in a top-asset record
  // Wallet 3 has no name in its record, so the shortened address stands in for one.
  EXPECT_EQ(ct[2].display_name, "0x0000…0003");
  EXPECT_TRUE(ct[0].verified);

  // Every wallet once; the address-like name gives way to a proper one from a later group.
  ASSERT_EQ(p.traders.size(), 3u);
  EXPECT_EQ(p.traders[0].display_name, "Whale Two");
  // Wallet 2 also has two member records, but they carry no market and add no coin.
  ASSERT_EQ(p.traders[0].assets.size(), 1u);
  EXPECT_EQ(p.traders[0].assets[0].coin, "HYPE");
  EXPECT_FALSE(p.traders[0].assets[0].reported_volume);  // not finite: absent
  // Trader assets: volume first.
  ASSERT_EQ(p.traders[1].assets.size(), 2u);
  // For wallet 1, ETH has volume 500 and PnL 1, BTC has volume 100 and PnL 10. ETH coming first
  // shows that volume decides here and not PnL.
  EXPECT_EQ(p.traders[1].assets[0].coin, "ETH");
  // Aggregates: PnL first (ETH sums 1 from one trader; the other has none).
  ASSERT_EQ(p.assets.size(), 3u);
  // The summed PnL is 10 for BTC, 5 for HYPE and 1 for ETH. By volume ETH would lead with 550, so
  // this order differs from the one inside a trader.
  EXPECT_EQ(p.assets[0].coin, "BTC");
  EXPECT_EQ(p.assets[1].coin, "HYPE");
  EXPECT_EQ(p.assets[2].coin, "ETH");
  // Wallet 3 reports ETH without a PnL. It still counts as a trader and adds its volume, 50 + 500
  // = 550, while the PnL sum skips it and stays 1.
  EXPECT_EQ(p.assets[2].trader_count, 2u);
  EXPECT_EQ(p.assets[2].reported_pnl, 1.0);
  EXPECT_EQ(p.assets[2].reported_volume, 550.0);
  // The record count takes in the record of the unlisted scope, hence 8. The wallet and coin
  // counts leave it out, hence 3 and 3 and not 4 and 4.
  EXPECT_EQ(p.record_count, 8u);
  EXPECT_EQ(p.wallet_count, 3u);
  EXPECT_EQ(p.coin_count, 3u);
}

TEST(HyperdashFormat, CellTexts) {
  EXPECT_EQ(hp::format_money(std::nullopt), "—");
  // The sign goes before the dollar sign, and the unit is chosen by magnitude, so a loss is scaled
  // like a gain.
  EXPECT_EQ(hp::format_money(-2500), "-$2.50K");
  EXPECT_EQ(hp::format_money(1234567), "$1.23M");
  EXPECT_EQ(hp::format_money(2e12), "$2.00T");
  EXPECT_EQ(hp::format_money(std::numeric_limits<double>::infinity()), "—");
  EXPECT_EQ(hp::format_money(0), "$0");
  // Times are shown eight hours ahead of UTC. The epoch itself reads 08:00, and 22:13:20 UTC on 14
  // November becomes 06:13 on the 15th, with the seconds dropped.
  EXPECT_EQ(hp::format_datetime(0), "1970-01-01 08:00");
  EXPECT_EQ(hp::format_datetime(1'700'000'000'000), "2023-11-15 06:13");
  // The last argument reverses the result for a descending sort. By raw bytes "B" would come
  // before "a", so the first check also proves that letter case is ignored.
  EXPECT_TRUE(hp::compare_text("alpha", "Beta", false) < 0);
  EXPECT_TRUE(hp::compare_text("alpha", "Beta", true) > 0);
  // Case folding has to reach beyond ASCII for these two to be equal.
  EXPECT_TRUE(hp::compare_text("ÄB", "äb", false) == 0);
  // The limit is 22 characters: an id of exactly 22 stays whole, and one of 23 is cut to 22 with
  // the ellipsis added after them.
  EXPECT_EQ(hp::short_id(std::string(22, 'x')), std::string(22, 'x'));
  EXPECT_EQ(hp::short_id(std::string(23, 'x')), std::string(22, 'x') + "…");
  EXPECT_EQ(hp::hover_wallet_label(preview_wallet(7)), "0x0000…0007");
  // The prefix must be a lowercase "0x". The same digits behind "0X" are refused instead of being
  // shortened.
  EXPECT_EQ(hp::hover_wallet_label("0X" + preview_wallet(7).substr(2)), "<invalid-wallet>");
  EXPECT_EQ(hp::style_label("swing"), "波段");
  // Style tags are matched with their letter case, and a tag without a translation is shown as it
  // is.
  EXPECT_EQ(hp::style_label("Swing"), "Swing");

  hp::HyperdashTrader t;
  t.reported_win_rate_percent = 61.37;
  t.reported_copy_score = 7.26;
  // Six coins are more than a row has icons for: four icons are shown and the other two become
  // "+2".
  for (int i = 0; i < 6; ++i) t.assets.push_back({std::nullopt, std::nullopt, "C" + std::to_string(i), ""});
  t.assets[0].reported_pnl = 0;
  // With a coin given, the PnL cell takes the figure of that coin. The trader's own PnL is unset,
  // so "$0" can only come from C0.
  auto cells = hp::trader_cells(0, t, std::string("C0"));
  EXPECT_EQ(cells.win_rate, "61.4%");
  EXPECT_EQ(cells.copy_score, "7.3");
  EXPECT_EQ(cells.pnl, "$0");
  // A PnL of exactly zero is neither gain nor loss, so its tone is muted.
  EXPECT_EQ(cells.pnl_tone, hp::Tone::Muted);
  EXPECT_EQ(cells.style, "—");
  EXPECT_EQ(cells.icon_coins.size(), 4u);
  EXPECT_EQ(cells.more_assets, "+2");
  // An infinite figure is treated like a missing one, so the cell gets a dash and not "inf%".
  t.reported_win_rate_percent = std::numeric_limits<double>::infinity();
  EXPECT_EQ(hp::trader_cells(0, t, std::nullopt).win_rate, "—");
}

TEST(HyperdashOrder, TraderTable) {
  const auto p = sample();
  // Reduces the visible rows to their wallets, so that the checks below compare the order and
  // nothing else.
  auto wallets = [&](const std::optional<std::string>& group, const std::optional<std::string>& coin,
                     const hp::TraderSort& sort) {
    std::vector<std::string> out;
    for (const auto* t : hp::visible_traders(&p, group, coin, sort)) out.push_back(t->wallet);
    return out;
  };
  // Copy score descending; no score last, by wallet.
  EXPECT_EQ(wallets(std::nullopt, std::nullopt, hp::kInitialTraderSort),
            (std::vector<std::string>{preview_wallet(1), preview_wallet(2), preview_wallet(3)}));
  // A click on the column already in use flips its direction. Ascending swaps wallets 2 and 1, but
  // wallet 3 stays last, since a missing score does not take part in the direction.
  auto s = hp::trader_sort_after_click(hp::kInitialTraderSort, TraderSortKey::CopyScore);
  EXPECT_EQ(wallets(std::nullopt, std::nullopt, s),
            (std::vector<std::string>{preview_wallet(2), preview_wallet(1), preview_wallet(3)}));
  s = hp::trader_sort_after_click(s, TraderSortKey::Rank);
  // A click on another column drops the old sort and starts in that column's own direction. The
  // flag in the pair means descending: rank and trader name start with false, the trade count with
  // true.
  EXPECT_EQ(s, (hp::TraderSort{std::pair{false, TraderSortKey::Rank}}));
  EXPECT_EQ(wallets(std::nullopt, std::nullopt, s),
            (std::vector<std::string>{preview_wallet(2), preview_wallet(1), preview_wallet(3)}));
  s = hp::trader_sort_after_click(s, TraderSortKey::Rank);
  // Descending rank is the full reverse of the ascending order. Wallet 3, which has no rank in its
  // group, moves to the front here, unlike a row without a copy score.
  EXPECT_EQ(wallets(std::nullopt, std::nullopt, s),
            (std::vector<std::string>{preview_wallet(3), preview_wallet(1), preview_wallet(2)}));
  // A coin: every trader that reports it, by its PnL there; no PnL last in both directions.
  EXPECT_EQ(wallets(std::nullopt, std::string("ETH"), std::nullopt),
            (std::vector<std::string>{preview_wallet(1), preview_wallet(3)}));
  const hp::TraderSort by_pnl_up = std::pair{false, TraderSortKey::Pnl};
  EXPECT_EQ(wallets(std::nullopt, std::string("ETH"), by_pnl_up),
            (std::vector<std::string>{preview_wallet(1), preview_wallet(3)}));
  EXPECT_EQ(hp::trader_sort_after_click(std::nullopt, TraderSortKey::Trader),
            (hp::TraderSort{std::pair{false, TraderSortKey::Trader}}));
  EXPECT_EQ(hp::trader_sort_after_click(std::nullopt, TraderSortKey::Trades),
            (hp::TraderSort{std::pair{true, TraderSortKey::Trades}}));

  // The first argument says that a coin is selected, which turns the PnL title into the coin's.
  // The ids hold the column's width, or "flex" for the stretching one, and the arrow marks the
  // active sort.
  const auto cells = hp::trader_header_cells(true, hp::kInitialTraderSort);
  EXPECT_EQ(cells[0].id, "hyperdash-sort-38-#");
  EXPECT_EQ(cells[1].id, "hyperdash-sort-flex-交易员 / 地址");
  EXPECT_EQ(cells[2].title, "币种 PnL");
  EXPECT_EQ(cells[5].title, "Copy Score ↓");
  EXPECT_TRUE(cells[5].active);

  // 150 candidates: 120 rows.
  hp::HyperdashPreview big;
  big.groups.push_back({"g", "G", {}});
  for (int i = 0; i < 150; ++i) big.groups[0].traders.push_back({.wallet = preview_wallet(i)});
  // These traders have no scores at all, so the cap of 120 rows is checked on a list of ties.
  EXPECT_EQ(hp::visible_traders(&big, std::nullopt, std::nullopt, hp::kInitialTraderSort).size(), 120u);
  // No preview yet gives an empty list, so a caller can ask before the first load.
  EXPECT_TRUE(hp::visible_traders(nullptr, std::nullopt, std::nullopt, hp::kInitialTraderSort).empty());
}

TEST(HyperdashOrder, CoinList) {
  const auto p = sample();
  auto coins = [&](const hp::HyperdashTrader* trader, const hp::AssetSort& sort) {
    std::vector<std::string> out;
    for (const auto& a : hp::visible_assets(&p, trader, sort)) out.push_back(a.coin);
    return out;
  };
  // Without a sort the projection's own order stays: PnL 10, 5 and 1.
  EXPECT_EQ(coins(nullptr, std::nullopt), (std::vector<std::string>{"BTC", "HYPE", "ETH"}));
  auto s = hp::asset_sort_after_click(std::nullopt, AssetSortKey::Coin);
  EXPECT_EQ(coins(nullptr, s), (std::vector<std::string>{"BTC", "ETH", "HYPE"}));
  s = hp::asset_sort_after_click(std::nullopt, AssetSortKey::Traders);
  EXPECT_EQ(s, (hp::AssetSort{std::pair{true, AssetSortKey::Traders}}));
  // ETH has two traders and leads. BTC and HYPE have one each, and the tie leaves BTC first.
  EXPECT_EQ(coins(nullptr, s), (std::vector<std::string>{"ETH", "BTC", "HYPE"}));
  EXPECT_EQ(hp::asset_header_cells(hp::asset_sort_after_click(s, AssetSortKey::Traders))[1].title, "人数 ↑");
  // A selected trader: its own assets with the global trader counts.
  const auto* t = hp::selected_trader_record(&p, preview_wallet(1));
  ASSERT_TRUE(t);
  const auto rows = hp::visible_assets(&p, t, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].coin, "ETH");
  // Wallet 1 is one trader, but the count shown is that of the aggregate, so the 2 includes wallet
  // 3.
  EXPECT_EQ(rows[0].trader_count, 2u);
  EXPECT_EQ(rows[0].reported_pnl, 1.0);

  hp::HyperdashPreview big;
  for (int i = 0; i < 161; ++i) big.assets.push_back({std::nullopt, std::nullopt, "C" + std::to_string(i), "c", 1});
  // The coin list has its own cap of 160, checked with one row more than fits.
  EXPECT_EQ(hp::visible_assets(&big, nullptr, std::nullopt).size(), 160u);
}

TEST(HyperdashFormat, SummaryAndStatusLines) {
  const auto p = sample();
  EXPECT_EQ(hp::summary_line(nullptr, false), "等待可用快照");
  EXPECT_EQ(hp::summary_line(nullptr, true), "正在读取文件快照…");
  EXPECT_EQ(hp::summary_line(&p, false),
            "公开页面接口 · 已完整采集声明范围 · 3 地址 · 3 币种 · 8 条记录 · https://hyperdash.info/copytrading");
  std::optional<std::string> none, err = "boom", warn = "partial";
  // The inputs hold pointers, so the optionals above must outlive them. The steps below switch on
  // one more input without clearing the earlier ones, which makes each check a check of
  // precedence: warning over loading, and error over warning.
  hp::StatusInputs in{nullptr, &none, &none, &none, false, false};
  EXPECT_EQ(hp::status_line(in).text, "尚无 Hyperdash 快照");
  in.loading = true;
  EXPECT_EQ(hp::status_line(in).kind, 1);
  in.position_warning = &warn;
  EXPECT_EQ(hp::status_line(in).text, "partial");
  in.position_error = &err;
  EXPECT_EQ(hp::status_line(in).text, "实时仓位读取失败：boom");
  in = {&p, &none, &none, &none, false, false};
  // The source id is cut after 22 characters, the limit of short_id, while the shorter catalog id
  // stays whole.
  EXPECT_EQ(hp::status_line(in).text,
            "目录 desktop-1-abc · 来源快照 hyperdash-20260101-abc… · 采集于 2023-11-15 06:13");
  EXPECT_EQ(hp::status_line(in).kind, 2);
}

TEST(HyperdashCard, RowsOrderAndStates) {
  std::vector<hp::CurrentPositionPreview> rows;
  // The fields are the mark price, the coin, the signed size, the entry price, the position value
  // and the unrealized PnL, which grows here from 0 to 9.
  for (int i = 0; i < 10; ++i) rows.push_back({std::nullopt, "C" + std::to_string(i), 1.0, 1, 1, double(i)});
  // A NaN compares false with everything and would upset a plain comparison sort. The row has to
  // end up last instead.
  rows[0].unrealized_pnl = std::numeric_limits<double>::quiet_NaN();
  rows[1] = {2.0, "B", -0.25, 3, -50, -9};  // |PnL| 9 ties C9; |value| 50 wins
  hp::sort_position_rows(rows);
  EXPECT_EQ(rows[0].coin, "B");
  EXPECT_EQ(rows[1].coin, "C9");
  EXPECT_EQ(rows.back().coin, "C0");

  auto b = hp::current_position_table_row(0, rows[0]);
  EXPECT_EQ(b.id, "hyperdash-position-tooltip-row-0");
  // The sign of the size chooses the side, negative being short, and the amount is then shown
  // without it. The value of -50 loses its sign in the same way.
  EXPECT_EQ(b.side, "空 0.25");
  EXPECT_EQ(b.side_tone, hp::Tone::Down);
  EXPECT_EQ(b.value, "$50");
  EXPECT_EQ(b.mark, "2.0000");
  EXPECT_EQ(b.entry, "3.0000");
  auto c = hp::current_position_table_row(1, {std::nullopt, "X", 1234.5, 1, 1, 0});
  EXPECT_EQ(c.side, "多 1234.5");
  // A missing mark price gives a dash and must not be taken for zero.
  EXPECT_EQ(c.mark, "—");
  EXPECT_EQ(c.pnl_tone, hp::Tone::Muted);

  std::optional<std::string> w = "0xabc", none, err = "down";
  // The card belongs to one wallet and the loaded positions to another field, and the two are
  // compared. The rows are held by pointer, so the resize below changes what the card sees.
  hp::CardInputs in{"0xabc", &w, false, &none, &none, &rows};
  auto v = hp::card_view(in);
  EXPECT_EQ(v.badge, "实时仓位");
  // Ten rows give eight on the card and a line that counts the other two. With exactly eight the
  // line must vanish.
  EXPECT_EQ(v.rows.size(), 8u);
  EXPECT_EQ(v.more, "另有 2 个仓位未在悬浮卡片中展开");
  rows.resize(8);
  EXPECT_EQ(hp::card_view(in).more, "");
  std::vector<hp::CurrentPositionPreview> empty;
  // From here the inputs pile up again, so the order of states is checked: an error hides the
  // empty result, loading hides the error, and a card for a different wallet waits whatever else
  // is set.
  in.rows = &empty;
  EXPECT_EQ(hp::card_view(in).title, "当前没有未平仓合约仓位");
  in.position_error = &err;
  EXPECT_EQ(hp::card_view(in).body, "down；移开后重新悬停可重试");
  in.position_loading = true;
  EXPECT_EQ(hp::card_view(in).badge, "读取中");
  in.card_wallet = "0xother";
  EXPECT_EQ(hp::card_view(in).state, hp::CardState::Waiting);
}
