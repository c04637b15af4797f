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
  const sm::SmartMoneyChartOverlay overlay{"0xabc", "whale", std::vector<sm::data::RoundTrip>(1, r),
                                           std::map<std::string, Orders>{{"BTC", Orders(1, o)}, {"ETH", {}}}, focus};

  ko::Overlay expected;
  expected.wallet = "0xabc";
  expected.note = "whale";
  expected.rounds = std::vector<ko::Round>{r};
  expected.orders_by_coin = std::map<std::string, std::vector<ko::Order>>{{"BTC", {o}}, {"ETH", {}}};
  expected.focus = ko::RoundFocus{1000, 2000, "0xabc", "whale", "BTC", {7, 8}};
  EXPECT_EQ(sm::chart_overlay(overlay), expected);
  EXPECT_EQ(sm::chart_focus(sm::SmartMoneyOrderFocus{"0xabc", "whale", "BTC", 1500, 7}),
            (ko::OrderFocus{"0xabc", "whale", "BTC", 1500, 7}));
  EXPECT_TRUE(sm::chart_overlay(sm::SmartMoneyChartOverlay{}).rounds.empty());
}

namespace {

// A wallet's rounds and orders as a snapshot holds them (shared lists), changed the ways a live
// update, a reload and a copied snapshot change them.
struct ChartListsStream {
  std::mt19937 rng{7};
  sm::data::ChunkedRows<sm::data::RoundTrip> rounds;
  std::map<std::string, sm::data::SharedRows<sm::data::SmartOrder>> orders;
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
    if (pick(2)) r.fees = 0.5;
    r.order_ids = {next, next + 1};
    r.order_count = 2;
    r.is_open = !r.closed_at_ms;
    r.partial = pick(5) == 0;
    r.twap_summary = pick(7) == 0;
    r.is_long = pick(2) == 0;
    ++next;
    return r;
  }
  // One coin's long list as live fills change it, from some place near its end on, with a
  // stream of its own: the other lists' stream stays as it was.
  std::mt19937 long_rng{23};
  void step_long_list() {
    const auto pick_long = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(long_rng);
    };
    if (pick_long(3)) return;
    auto& list = long_orders;
    if (list.size() > 600) list.clear();  // a reload
    const std::size_t at = list.size() - std::min(list.size(), pick_long(80));
    const std::size_t more = pick_long(3) == 0 ? pick_long(200) : 1;
    const bool merged = at < list.size() && pick_long(2);
    list.change_from(at, [&](std::vector<sm::data::SmartOrder>& rest, std::size_t from) {
      if (merged) rest[at - from].sz += 1;
      for (std::size_t n = 0; n < more; ++n) {
        sm::data::SmartOrder o;
        o.time = o.oid = 1'000'000 + long_next++;
        o.coin = "L";
        o.sz = static_cast<double>(pick_long(5));
        rest.push_back(o);
      }
    });
  }
  std::uint64_t long_next = 0;
  sm::data::SharedRows<sm::data::SmartOrder> long_orders;
  sm::data::SmartOrder order(const std::string& c) {
    sm::data::SmartOrder o;
    o.time = next;
    o.coin = c;
    o.oid = next++;
    o.side = pick(2) ? "B" : "A";
    o.action = pick(2) ? "Open Long" : "Close Short";
    o.direction = pick(2) ? "开多" : "平空";
    o.px = 100 + static_cast<double>(pick(20));
    o.sz = 1 + static_cast<double>(pick(3));
    o.start_position = static_cast<double>(pick(5));
    o.pnl = static_cast<double>(pick(7));
    o.taker = static_cast<std::uint32_t>(pick(3));
    return o;
  }
  void step() {
    switch (pick(10)) {
      case 0:
      case 1: rounds.insert(rounds.begin(), round()); break;  // a new round, newest first
      case 2:
        if (!rounds.empty()) rounds.edit()[pick(rounds.size())].pnl = static_cast<double>(next++);
        break;
      case 3:
        if (!rounds.empty()) rounds.erase(rounds.begin() + static_cast<std::ptrdiff_t>(pick(rounds.size())));
        break;
      case 4: {
        const std::string c = coin();
        auto& list = orders[c];
        if (!list.empty() && pick(2))
          list.edit()[pick(list.size())].sz += 1;
        else
          list.push_back(order(c));
        break;
      }
      case 5:
        if (!orders.empty()) orders.erase(std::next(orders.begin(), static_cast<std::ptrdiff_t>(pick(orders.size()))));
        break;
      case 6: orders[coin()].clear(); break;
      case 7: {  // the list as an update leaves it: chunks, some shared with the list before
        std::vector<sm::data::ChunkedRows<sm::data::RoundTrip>::Chunk> chunks(rounds.chunks().begin(),
                                                                              rounds.chunks().end());
        std::vector<sm::data::RoundTrip> flat(rounds.begin(), rounds.end());
        if (flat.size() > 2) {
          const std::size_t cut = 1 + pick(flat.size() - 1);
          chunks = {std::make_shared<std::vector<sm::data::RoundTrip>>(flat.begin(), flat.begin() + cut),
                    std::make_shared<std::vector<sm::data::RoundTrip>>(flat.begin() + cut, flat.end())};
        }
        chunks.push_back(std::make_shared<std::vector<sm::data::RoundTrip>>(1, round()));
        rounds = sm::data::ChunkedRows<sm::data::RoundTrip>::of_chunks(std::move(chunks));
        break;
      }
      case 8: {  // as a live update makes it: a new front before the list's chunks from near its front on
        std::vector<sm::data::ChunkedRows<sm::data::RoundTrip>::Chunk> front;
        for (std::size_t n = 1 + pick(pick(2) == 0 ? 30 : 2); n > 0; --n) {
          auto c = std::make_shared<std::vector<sm::data::RoundTrip>>();
          for (std::size_t k = 1 + pick(3); k > 0; --k) c->push_back(round());
          front.push_back(std::move(c));
        }
        rounds = sm::data::ChunkedRows<sm::data::RoundTrip>::with_front(
            std::move(front), rounds, pick(std::min<std::size_t>(3, rounds.chunks().size() + 1)));
        break;
      }
      default: {  // a reload: another history
        std::vector<sm::data::RoundTrip> fresh;
        for (std::size_t n = pick(700); n > 0; --n) fresh.push_back(round());
        rounds = std::move(fresh);
      }
    }
  }
  sm::SmartMoneyChartOverlay overlay() const {
    sm::SmartMoneyChartOverlay o{"0xabc", "whale", rounds.list(), {}, std::nullopt};
    for (const auto& [c, list] : orders) o.orders_by_coin.emplace(c, list.list());
    o.orders_by_coin.emplace("L", long_orders.list());
    return o;
  }
};

}  // namespace

// The chart reads the overlay's own arrays: whatever the stream does to the lists it was made
// of (changed in place while no one else holds them, copied while the chart does), every round
// and order the chart reads equals the plain copy made when it was sent, and a record the chart
// holds never changes later.
TEST(SmartMoneyChartOverlay, TheChartReadsTheSentListsAndTheyNeverChange) {
  ChartListsStream stream;
  const sm::ChartOverlayConverter convert;
  struct Held {
    ko::Overlay chart;
    ko::Overlay plain;
  };
  std::vector<Held> held;
  std::size_t long_lists = 0;        // lists with chunks behind their newest few, shared by the next list
  std::size_t long_order_lists = 0;  // order lists of several chunks
  for (int i = 0; i < 600; ++i) {
    stream.step();
    stream.step_long_list();
    long_lists += stream.rounds.chunks().size() > 16;
    long_order_lists += stream.long_orders.size() > 150;
    const auto overlay = stream.overlay();
    ko::Overlay got = convert(overlay);
    const ko::Overlay plain = sm::chart_overlay(overlay);
    ASSERT_EQ(got, plain) << "step " << i;
    const std::vector<ko::Round> flat(got.rounds.begin(), got.rounds.end());
    ASSERT_TRUE(std::equal(flat.begin(), flat.end(), plain.rounds.begin(), plain.rounds.end())) << "step " << i;
    // No record of the chart's own: the lists are the snapshot's arrays.
    if (!stream.rounds.empty()) {
      ASSERT_TRUE(got.rounds.same_as(stream.rounds.list())) << "step " << i;
    }
    for (const auto& [c, list] : stream.orders)
      if (!list.empty()) {
        ASSERT_TRUE(got.orders_by_coin.at(c).same_as(list.list())) << "step " << i;
      }
    ASSERT_TRUE(got.orders_by_coin.at("L").same_as(stream.long_orders.list())) << "step " << i;
    if (i % 97 == 0) held.clear();  // the charts went
    held.push_back({std::move(got), plain});
    if (held.size() > 8) held.erase(held.begin());
    for (const auto& h : held) {
      ASSERT_EQ(h.chart, h.plain) << "step " << i;
      for (const auto& [c, list] : h.chart.orders_by_coin)
        ASSERT_TRUE(std::equal(list.begin(), list.end(), h.plain.orders_by_coin.at(c).begin(),
                               h.plain.orders_by_coin.at(c).end()))
            << "step " << i;
    }
  }
  EXPECT_GT(long_lists, 20u);
  EXPECT_GT(long_order_lists, 20u);
}
