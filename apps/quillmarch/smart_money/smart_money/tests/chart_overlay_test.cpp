#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/chart_overlay.hpp>

namespace sm = quillmarch::smart_money;
namespace ko = quillmarch::kline_overlay;

TEST(SmartMoneyChartOverlay, FillsTheChartsRecords) {
  sm::data::RoundTrip r;
  r.coin = "BTC";
  r.opened_at_ms = 1000;
  r.closed_at_ms = 2000;
  r.size = 3;
  r.entry_px = 100;
  r.exit_px = 110;
  r.pnl = 30;
  r.fees = 1;
  r.order_ids = {7, 8};
  r.partial = true;
  r.is_long = true;
  sm::data::SmartOrder o;
  o.time = 1500;
  o.coin = "BTC";
  o.oid = 7;
  o.side = "B";
  o.action = "Open Long";
  o.direction = "开多";
  o.px = 100;
  o.sz = 3;
  o.start_position = 0;
  o.end_position = 3;
  const sm::SmartMoneyRoundFocus focus{1000, 2000, "0xabc", "whale", "BTC", {7, 8}};
  using Orders = std::vector<sm::data::SmartOrder>;
  const sm::SmartMoneyChartOverlay overlay{"0xabc",
                                           "whale",
                                           std::make_shared<const std::vector<sm::data::RoundTrip>>(1, r),
                                           {{"BTC", std::make_shared<const Orders>(1, o)}, {"ETH", nullptr}},
                                           focus};

  ko::Overlay expected;
  expected.wallet = "0xabc";
  expected.note = "whale";
  expected.rounds = {{"BTC", 1000, 2000, 100, 110, 30, {7, 8}, false, true, false, true}};
  expected.orders_by_coin = {{"BTC", {{1500, "BTC", 7, "B", "开多", 100, 3, 0}}}, {"ETH", {}}};
  expected.focus = ko::RoundFocus{1000, 2000, "0xabc", "whale", "BTC", {7, 8}};
  EXPECT_EQ(sm::chart_overlay(overlay), expected);
  EXPECT_EQ(sm::chart_focus(sm::SmartMoneyOrderFocus{"0xabc", "whale", "BTC", 1500, 7}),
            (ko::OrderFocus{"0xabc", "whale", "BTC", 1500, 7}));
  EXPECT_TRUE(sm::chart_overlay(sm::SmartMoneyChartOverlay{}).rounds.empty());
}

namespace {

// A wallet whose rounds and orders change the ways a live update, a reload and a snapshot
// changed in place change them.
struct OverlayStream {
  std::mt19937 rng{7};
  std::shared_ptr<std::vector<sm::data::RoundTrip>> rounds = std::make_shared<std::vector<sm::data::RoundTrip>>();
  std::map<std::string, std::shared_ptr<std::vector<sm::data::SmartOrder>>> orders;
  std::uint64_t next = 1;

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  std::string coin() { return "C" + std::to_string(pick(6)); }
  sm::data::RoundTrip round() {
    sm::data::RoundTrip r;
    r.coin = coin();
    r.opened_at_ms = next;
    if (pick(3)) r.closed_at_ms = next + 5;
    r.entry_px = 100 + static_cast<double>(pick(50));
    if (pick(2)) r.exit_px = r.entry_px + 1;
    if (pick(2)) r.pnl = static_cast<double>(pick(9)) - 4;
    r.order_ids = {next, next + 1};
    r.is_open = !r.closed_at_ms;
    r.partial = pick(5) == 0;
    r.twap_summary = pick(7) == 0;
    r.is_long = pick(2) == 0;
    ++next;
    return r;
  }
  sm::data::SmartOrder order(const std::string& c) {
    sm::data::SmartOrder o;
    o.time = next;
    o.coin = c;
    o.oid = next++;
    o.side = pick(2) ? "B" : "A";
    o.direction = pick(2) ? "开多" : "平空";
    o.px = 100 + static_cast<double>(pick(20));
    o.sz = 1 + static_cast<double>(pick(3));
    o.start_position = static_cast<double>(pick(5));
    return o;
  }
  // Changes the lists in place (as a snapshot no one else holds is changed) or makes new ones.
  void step() {
    const bool in_place = pick(3) == 0;
    if (!in_place) rounds = std::make_shared<std::vector<sm::data::RoundTrip>>(*rounds);
    auto& rs = *rounds;
    switch (pick(8)) {
      case 0:
      case 1: rs.insert(rs.begin(), round()); break;  // a new round, newest first
      case 2:
        if (!rs.empty()) rs[pick(rs.size())].pnl = static_cast<double>(next++);  // an old round changed
        break;
      case 3:
        if (!rs.empty()) rs.erase(rs.begin() + static_cast<std::ptrdiff_t>(pick(rs.size())));
        break;
      case 4: {
        const std::string c = coin();
        auto& list = orders[c];
        if (!list || !in_place)
          list =
              std::make_shared<std::vector<sm::data::SmartOrder>>(list ? *list : std::vector<sm::data::SmartOrder>{});
        if (!list->empty() && pick(2))
          (*list)[pick(list->size())].sz += 1;
        else
          list->push_back(order(c));
        break;
      }
      case 5:
        if (!orders.empty()) orders.erase(std::next(orders.begin(), static_cast<std::ptrdiff_t>(pick(orders.size()))));
        break;
      case 6: orders[coin()] = nullptr; break;
      default:  // a reload: another history, up to three chunks long
        rs.clear();
        for (std::size_t n = pick(700); n > 0; --n) rs.push_back(round());
    }
  }
  sm::SmartMoneyChartOverlay overlay() const {
    sm::SmartMoneyChartOverlay o{"0xabc", "whale", rounds, {}, std::nullopt};
    for (const auto& [c, list] : orders) o.orders_by_coin.emplace(c, list);
    return o;
  }
};

}  // namespace

// The converter makes again only what changed; whatever the stream does (lists changed in
// place, old rounds changed, coins gone, the chart letting go of its records), what it gives
// is what converting the whole overlay gives.
TEST(SmartMoneyChartOverlay, ConvertingOnlyWhatChangedGivesTheWholeConversion) {
  OverlayStream stream;
  sm::ChartOverlayConverter convert;
  ko::Overlay held;
  for (int i = 0; i < 600; ++i) {
    stream.step();
    const auto overlay = stream.overlay();
    ko::Overlay got = convert(overlay);
    const ko::Overlay whole = sm::chart_overlay(overlay);
    ASSERT_EQ(got, whole) << "step " << i;
    const std::vector<ko::Round> flat(got.rounds.begin(), got.rounds.end());
    ASSERT_EQ(flat.size(), got.rounds.size());
    ASSERT_TRUE(std::equal(flat.begin(), flat.end(), whole.rounds.begin(), whole.rounds.end())) << "step " << i;
    if (i % 97 == 0)
      held = {};  // the chart went: nothing is left to give again
    else
      held = std::move(got);
  }
}

TEST(SmartMoneyChartOverlay, AnUpdateSharesTheListsItDidNotChange) {
  OverlayStream stream;
  for (int i = 0; i < 600; ++i) stream.rounds->push_back(stream.round());
  for (const char* c : {"BTC", "ETH"}) {
    auto& list = stream.orders[c];
    list = std::make_shared<std::vector<sm::data::SmartOrder>>();
    for (int i = 0; i < 5; ++i) list->push_back(stream.order(c));
  }
  sm::ChartOverlayConverter convert;
  const ko::Overlay before = convert(stream.overlay());
  ASSERT_EQ(before.rounds.chunks().size(), 3u);

  // A new round and a new BTC order, in new lists (as a copied snapshot holds them).
  stream.rounds = std::make_shared<std::vector<sm::data::RoundTrip>>(*stream.rounds);
  stream.rounds->insert(stream.rounds->begin(), stream.round());
  stream.orders["BTC"] = std::make_shared<std::vector<sm::data::SmartOrder>>(*stream.orders["BTC"]);
  stream.orders["BTC"]->push_back(stream.order("BTC"));
  const ko::Overlay after = convert(stream.overlay());
  EXPECT_EQ(after, sm::chart_overlay(stream.overlay()));
  EXPECT_EQ(after.orders_by_coin.at("ETH").shared(), before.orders_by_coin.at("ETH").shared());
  EXPECT_NE(after.orders_by_coin.at("BTC").shared(), before.orders_by_coin.at("BTC").shared());
  ASSERT_EQ(after.rounds.chunks().size(), 3u);
  EXPECT_EQ(after.rounds.chunks()[2], before.rounds.chunks()[2]);  // the oldest rounds
  EXPECT_EQ(after.rounds.chunks()[1], before.rounds.chunks()[1]);
  EXPECT_NE(after.rounds.chunks()[0], before.rounds.chunks()[0]);
}
