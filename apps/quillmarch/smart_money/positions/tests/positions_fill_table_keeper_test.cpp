// The fill map's own answer to "is this the older map with entries appended", which the
// fills table kept between repaints relies on.
#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <quillmarch/smart_money.hpp>

namespace {

namespace data = quillmarch::smart_money::data;
using data::CompactFill;
using data::FillMap;

// ---- the fill map's appended check ----------------------------------------------------------

CompactFill kept_fill(std::uint64_t tid) {
  CompactFill f;
  f.coin = "BTC";
  f.tid = tid;
  f.px = static_cast<double>(tid);
  return f;
}

FillMap kept_map(std::uint64_t n) {
  FillMap m;
  for (std::uint64_t i = 1; i <= n; ++i) m.emplace(i * 10, kept_fill(i));
  return m;
}

TEST(PositionsFillTableKeeper, TheFillMapTellsAnAppendFromAnyOtherChange) {
  constexpr std::uint64_t kFull = FillMap::kChunk;
  struct Case {
    const char* name;
    std::uint64_t held;
    void (*change)(FillMap&);
    bool appended;
    std::optional<std::uint64_t> first_new;  // identity of the first appended entry
  };
  const Case cases[] = {
      {"unchanged", 300, [](FillMap&) {}, true, std::nullopt},
      {"empty before", 0, [](FillMap& m) { m.emplace(5, kept_fill(5)); }, true, 5},
      {"into the last chunk", 300, [](FillMap& m) { m.emplace(3005, kept_fill(1)); }, true, 3005},
      {"after a full chunk", kFull, [](FillMap& m) { m.emplace(kFull * 10 + 1, kept_fill(1)); }, true, kFull * 10 + 1},
      {"several", 300,
       [](FillMap& m) {
         for (std::uint64_t i = 0; i < 200; ++i) m.emplace(4000 + i, kept_fill(i));
       },
       true, 4000},
      {"below the highest", 300, [](FillMap& m) { m.emplace(2995, kept_fill(1)); }, false, std::nullopt},
      {"in an early chunk", 300, [](FillMap& m) { m.emplace(15, kept_fill(1)); }, false, std::nullopt},
      {"last replaced", 300, [](FillMap& m) { m.insert_or_assign(3000, kept_fill(300)); }, false, std::nullopt},
      {"early replaced", 300, [](FillMap& m) { m.insert_or_assign(10, kept_fill(1)); }, false, std::nullopt},
      {"last dropped", 300, [](FillMap& m) { m.erase(3000); }, false, std::nullopt},
      {"dropped and appended", 300,
       [](FillMap& m) {
         m.erase(3000);
         m.emplace(3001, kept_fill(1));
       },
       false, std::nullopt},
      {"made again", 300,
       [](FillMap& m) {
         FillMap again;
         for (const auto& [id, f] : m) again.emplace(id, f);
         m = std::move(again);
       },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    const FillMap older = kept_map(c.held);
    FillMap newer = older;
    c.change(newer);
    const auto [appended, from] = newer.appended_to(older);
    EXPECT_EQ(appended, c.appended) << c.name;
    if (!appended) continue;
    if (c.first_new)
      ASSERT_TRUE(from != newer.end() && (*from).first == *c.first_new) << c.name;
    else
      EXPECT_TRUE(from == newer.end()) << c.name;
  }
}

}  // namespace
