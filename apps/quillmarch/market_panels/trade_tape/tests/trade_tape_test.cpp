/*
 * Checks amount parsing and formatting, tier lookup, level validation, and how the level sets move
 * between typed text, memory and config.json. The plain tests call pure functions, while those on
 * the fixture get a temporary settings directory and both sets at their defaults. The sets are
 * process-wide, so the fixture resets them before and after a test, or levels set in one test
 * would show up in the next.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/trade_tape.hpp>
#include <testkit/temp_dir.hpp>

namespace tt = quillmarch::trade_tape;
namespace cfg = quillmarch::config;

namespace {

// A private settings directory per test, both tier sets at their defaults, English texts.
class TierTest : public ::testing::Test {
 protected:
  // LOCALAPPDATA is set before the store is reset, so a store that starts afresh finds the
  // temporary directory.
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    cfg::detail::reset_store_for_tests();
    tt::detail::reset_for_tests();
    quillmarch::set_locale("en");
  }
  void TearDown() override {
    tt::detail::reset_for_tests();
    cfg::detail::reset_store_for_tests();
  }
  std::filesystem::path config_file() const { return cfg::config_dir() / "config.json"; }
  boost::json::value saved() const { return boost::json::parse(testkit::read_file(config_file())); }
  // A saved set as numbers, whichever JSON number kind the writer chose.
  tt::Levels saved_levels(const char* key) const {
    // The document needs a name of its own, because a refers into it.
    const boost::json::value doc = saved();
    const auto& a = doc.at(key).as_array();
    EXPECT_EQ(a.size(), 4u);
    tt::Levels out{};
    // The size check above does not stop the test, so the loop also bounds itself by the array's
    // real size.
    for (std::size_t i = 0; i < 4 && i < a.size(); ++i) out[i] = a[i].to_number<double>();
    return out;
  }
  void write_config(std::string_view text) {
    std::filesystem::create_directories(cfg::config_dir());
    testkit::write_file(config_file(), text);
    // The reset comes after the write so that the next load works from the new text and not from
    // earlier state.
    cfg::detail::reset_store_for_tests();
  }
  testkit::TempDir tmp_;
};

}  // namespace

TEST(TradeTapeAmounts, ParseAmountForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // The wanted value is the bare number, not a usable level: -5k and 1e308k parse, and
  // validate_levels turns them down later. In 5kk only the last k counts as a unit, and 1e999 is
  // not finite even before a unit applies.
  const Case cases[] = {
      {"100k", 100'000},
      {"2.5M", 2'500'000},
      {"250000", 250'000},
      {"  $1,000,000 ", 1'000'000},
      {"1_000", 1'000},
      {"100 k", 100'000},
      {"1e6", 1'000'000},
      {"1.5b", 1'500'000'000},
      {"$$5", 5},
      {"-5k", -5'000},
      {"1e308k", inf},
      {"+2K", 2'000},
      {"k", std::nullopt},
      {"5kk", std::nullopt},
      {"10%", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tt::parse_amount(c.text), c.want);
  }
}

TEST(TradeTapeAmounts, FormatsReadBackExactly) {
  struct Case {
    double value;
    const char* want;
  };
  // 1234567 needs all six decimals in M and keeps them. 1000.0000001 would become 1K, which reads
  // back as 1000, so the plain form is used, and that rounds to 1000 as well.
  const Case cases[] = {
      {100'000, "100K"},       {1'500, "1.5K"}, {2'500'000, "2.5M"},      {10'000'000, "10M"},
      {1'000'000'000, "1B"},   {500, "500"},    {1'234'567, "1.234567M"}, {1'234'567'890, "1234.56789M"},
      {0.1234567, "0.123457"}, {0, "0"},        {1'000.0000001, "1000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tt::fmt_amount(c.value), c.want);
  }
  EXPECT_EQ(tt::trim_num(2.5), "2.5");
  EXPECT_EQ(tt::trim_num(100), "100");
  EXPECT_EQ(tt::join_levels(tt::kTapeDefaults), "100K / 250K / 1M / 10M");
  EXPECT_EQ(tt::join_levels(tt::kLiqDefaults), "50K / 100K / 500K / 2.5M");
}

TEST(TradeTapeAmounts, TierOfAmount) {
  const tt::Levels l = tt::kTapeDefaults;
  EXPECT_EQ(tt::tier_of(99'999, l), 0);
  EXPECT_EQ(tt::tier_of(100'000, l), 1);  // equal reaches the level
  EXPECT_EQ(tt::tier_of(300'000, l), 2);
  EXPECT_EQ(tt::tier_of(1'000'000, l), 3);
  EXPECT_EQ(tt::tier_of(12'000'000, l), 4);
  EXPECT_EQ(tt::tier_of(std::nan(""), l), 0);
}

TEST_F(TierTest, ValidationOrderAndTexts) {
  const std::string positive = quillmarch::t("snd_err_positive");
  const std::string ascending = quillmarch::t("snd_err_ascending");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(tt::validate_levels({100'000, 100'000, 1e6, 1e7}).error(), ascending);
  EXPECT_EQ(tt::validate_levels({0, 1, 2, 3}).error(), positive);
  EXPECT_EQ(tt::validate_levels({3, 2, 1, 0}).error(), positive);  // positivity is tested first
  EXPECT_EQ(tt::validate_levels({1, 2, 3, inf}).error(), positive);
  EXPECT_EQ(tt::validate_levels({1, std::nan(""), 3, 4}).error(), positive);
  EXPECT_TRUE(tt::validate_levels(tt::kTapeDefaults));
  EXPECT_TRUE(tt::validate_levels(tt::kLiqDefaults));
}

TEST_F(TierTest, ParseLevelsStopsAtFirstBadText) {
  // Tier 2 is reported with its text trimmed; the empty third text would fail as well but is never
  // reached.
  const auto r = tt::parse_levels({"100k", " abc ", "", "1M"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tier 2 makes no sense: \"abc\" (try 100k / 2.5M / 250000)");
  const auto bad_order = tt::parse_levels({"100k", "50k", "1M", "10M"});
  EXPECT_EQ(bad_order.error(), quillmarch::t("snd_err_ascending"));
  // 1e308k parses to infinity, so the complaint comes from validation and not from parsing.
  const auto overflow = tt::parse_levels({"1k", "2k", "3k", "1e308k"});
  EXPECT_EQ(overflow.error(), quillmarch::t("snd_err_positive"));
}

TEST_F(TierTest, ApplyStoresSavesAndReportsAsTyped) {
  // The lower-case 1m comes back as 1M, since the message is built from the parsed numbers and not
  // from the texts.
  const std::string msg = tt::apply_texts(tt::TierSet::Trade, {"50k", "100k", "1m", "5M"});
  EXPECT_EQ(msg, "Tiers applied: 50K / 100K / 1M / 5M");
  EXPECT_EQ(tt::tape_levels(), (tt::Levels{50'000, 100'000, 1'000'000, 5'000'000}));
  EXPECT_EQ(tt::liq_levels(), tt::kLiqDefaults);
  const auto doc = saved();
  EXPECT_EQ(saved_levels("tape_levels"), (tt::Levels{50'000, 100'000, 1'000'000, 5'000'000}));
  // Applying the trade tiers must not write the other set, even though that one holds its
  // defaults.
  EXPECT_FALSE(doc.as_object().contains("liq_levels"));
}

TEST_F(TierTest, FailedApplyChangesNothing) {
  // A first good apply puts known levels in memory and on disk, which the three failures below
  // must leave alone.
  ASSERT_EQ(tt::apply_texts(tt::TierSet::Liquidation, {"1k", "2k", "3k", "4k"}), "Tiers applied: 1K / 2K / 3K / 4K");
  const std::string before = testkit::read_file(config_file());
  EXPECT_EQ(tt::apply_texts(tt::TierSet::Liquidation, {"1k", "2k", "", "4k"}),
            "Tier 3 makes no sense: \"\" (try 100k / 2.5M / 250000)");
  EXPECT_EQ(tt::apply_texts(tt::TierSet::Liquidation, {"100k", "50k", "1M", "10M"}),
            quillmarch::t("snd_err_ascending"));
  EXPECT_EQ(tt::set_liq_levels({0, 1, 2, 3}).error(), quillmarch::t("snd_err_positive"));
  EXPECT_EQ(tt::liq_levels(), (tt::Levels{1'000, 2'000, 3'000, 4'000}));
  EXPECT_EQ(testkit::read_file(config_file()), before);
}

TEST_F(TierTest, ResetStoresAndSavesDefaults) {
  ASSERT_TRUE(tt::set_liq_levels({1, 2, 3, 4}));
  EXPECT_EQ(tt::reset_to_defaults(tt::TierSet::Liquidation), "Reset to defaults: 50K / 100K / 500K / 2.5M");
  EXPECT_EQ(tt::liq_levels(), tt::kLiqDefaults);
  EXPECT_EQ(saved_levels("liq_levels"), tt::kLiqDefaults);
  EXPECT_EQ(tt::input_texts(tt::kTapeDefaults), (std::array<std::string, 4>{"100K", "250K", "1M", "10M"}));
}

TEST_F(TierTest, StartupLoadTakesValidSetsOnly) {
  struct Case {
    const char* doc;
    tt::Levels tape;
    tt::Levels liq;
  };
  // In the third document one set is positive but descending and the other starts at zero, so the
  // two are turned down for different reasons.
  const Case cases[] = {
      {R"({"version":1,"tape_levels":[1,2,3,4],"liq_levels":[5,6,7,8]})", {1, 2, 3, 4}, {5, 6, 7, 8}},
      {R"({"version":1,"tape_levels":[1,2,3,4,5]})", tt::kTapeDefaults, tt::kLiqDefaults},  // wrong shape
      {R"({"version":1,"tape_levels":[4,3,2,1],"liq_levels":[0,1,2,3]})", tt::kTapeDefaults, tt::kLiqDefaults},
      {R"({"version":1})", tt::kTapeDefaults, tt::kLiqDefaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // Startup loading leaves a set alone when the document has no valid one, so without this reset
    // the 1, 2, 3, 4 of the first case would still be in force in the second.
    tt::detail::reset_for_tests();
    write_config(c.doc);
    tt::init_from_config();
    EXPECT_EQ(tt::tape_levels(), c.tape);
    EXPECT_EQ(tt::liq_levels(), c.liq);
  }
  // An invalid stored set stays in the file.
  tt::detail::reset_for_tests();
  write_config(cases[2].doc);
  tt::init_from_config();
  EXPECT_EQ(tt::tape_levels(), tt::kTapeDefaults);
  EXPECT_EQ(testkit::read_file(config_file()), cases[2].doc);
}
