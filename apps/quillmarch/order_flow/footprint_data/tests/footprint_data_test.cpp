#include <gtest/gtest.h>

#include <quillmarch/footprint_data.hpp>

namespace {

using quillmarch::footprint_data::FootprintTrade;
using quillmarch::footprint_data::normalize;

hl_wss_trades::Trade trade(std::string side, std::string px, std::string sz) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.side = std::move(side);
  t.px = std::move(px);
  t.sz = std::move(sz);
  t.time = 1'700'000'000'000;
  t.tid = 42;
  return t;
}

TEST(FootprintNormalize, KeepsPositiveFiniteNumbersAndReadsTheTakerSide) {
  EXPECT_EQ(normalize(trade("B", " 100.5 ", "+0.25")), (FootprintTrade{42, 1'700'000'000'000, 100.5, 0.25, true}));
  EXPECT_FALSE(normalize(trade("A", "100", "1"))->is_buy);
  EXPECT_FALSE(normalize(trade("b", "100", "1"))->is_buy);  // only "B" is a buy
  EXPECT_TRUE(normalize(trade("A", "4.9e-324", "1")));      // subnormal but positive
  for (const auto& [px, sz] : std::vector<std::pair<std::string, std::string>>{
           {"0", "1"}, {"100", "-1"}, {"inf", "1"}, {"nan", "1"}, {"", "1"}, {"1e400", "1"}, {"100", "1 2"}}) {
    EXPECT_FALSE(normalize(trade("B", px, sz))) << px << " " << sz;
  }
}

}  // namespace
