/*
 * Follows favourites from a settings file in a temporary directory through toggles and back from
 * disk. Both the config store and the favourites set cache what they read, so both are reset
 * whenever the file must be read afresh.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <quillmarch/config.hpp>
#include <quillmarch/market_favorites.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fav = quillmarch::market_favorites;
namespace cfg = quillmarch::config;

TEST(MarketFavorites, ToggleStoresSortedUniqueList) {
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cfg::detail::reset_store_for_tests();
  fav::detail::reset_for_tests();
  const auto file = tmp.path() / "quillmarch" / "config.json";
  testkit::write_file(file, R"({"version":1,"favorites":["SOL","BTC"]})");

  EXPECT_TRUE(fav::contains("SOL"));
  fav::toggle("ETH");
  fav::toggle("spot:PURR/USDC");
  // SOL came from the file, so this toggle removes it.
  fav::toggle("SOL");
  EXPECT_EQ(cfg::favorites(), (std::vector<std::string>{"BTC", "ETH", "spot:PURR/USDC"}));
  EXPECT_NE(testkit::read_file(file).find(R"("favorites": [
    "BTC",
    "ETH",
    "spot:PURR/USDC"
  ])"),
            std::string::npos)
      << testkit::read_file(file);

  // A restart reads the stored set back.
  cfg::detail::reset_store_for_tests();
  fav::detail::reset_for_tests();
  EXPECT_EQ(fav::snapshot().size(), 3u);
  EXPECT_FALSE(fav::contains("SOL"));
  // Drops what was read from this directory, so that later tests start by reading their own
  // settings.
  cfg::detail::reset_store_for_tests();
  fav::detail::reset_for_tests();
}

}  // namespace
