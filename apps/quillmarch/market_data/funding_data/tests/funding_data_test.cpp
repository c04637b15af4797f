/*
 * Checks each sort mode against a small table of rows with deliberate ties, and checks which
 * history entries survive parsing and in what order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/funding_data.hpp>

namespace {

namespace fd = quillmarch::funding_data;

std::string order(const std::vector<fd::FundingRow>& rows) {
  std::string s;
  for (const auto& r : rows) s += r.coin + " ";
  return s;
}

TEST(FundingRows, FourOrdersStableForTies) {
  const std::vector<fd::FundingRow> base = {{"a", "", 0.0001, 0, 5, 0, 0},
                                            {"b", "", -0.0003, 0, 9, 0, 0},
                                            {"c", "", 0.0002, 0, 1, 0, 0},
                                            {"d", "", 0.0001, 0, 9, 0, 0}};
  // In mode 2 the sizes are b 0.0003, c 0.0002 and 0.0001 for both a and d, which keep their base
  // order. Mode 7 takes the default branch, as 3 does.
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {0, "c a d b "}, {1, "b a d c "}, {2, "b c a d "}, {3, "b d a c "}, {7, "b d a c "}};
  for (const auto& [mode, want] : cases) {
    auto rows = base;
    fd::sort_rows(rows, mode);
    EXPECT_EQ(order(rows), want) << int(mode);
  }
}

TEST(FundingHistory, UnreadableRatesDropAndPointsComeOldestFirst) {
  std::vector<hl_common::types::FundingHistoryEntry> entries(4);
  entries[0] = {"BTC", "0.0003", "0", 300};
  // The leading space alone makes this rate unreadable, since nothing trims it; the empty rate
  // below drops out too.
  entries[1] = {"BTC", " 0.0002", "0", 200};
  entries[2] = {"BTC", "", "0", 150};
  entries[3] = {"BTC", "-0.0001", "0", 100};
  const auto pts = fd::history_points(entries);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0], (std::pair<std::uint64_t, double>{100, -0.0001}));
  EXPECT_EQ(pts[1], (std::pair<std::uint64_t, double>{300, 0.0003}));
}

}  // namespace
