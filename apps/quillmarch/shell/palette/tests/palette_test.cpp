/*
 * Checks skin selection, its storage in the config, and the colours and themes derived from the
 * current skin. Each test runs against a config directory of its own and starts from skin 2,
 * because the index and the widget theme are process-wide and would otherwise carry over.
 * Resetting the config store between steps makes the next read come from disk, which is how the
 * tests tell a stored id from one merely held in memory.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <quillmarch/config.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/palette.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace cfg = quillmarch::config;
namespace skin = quillmarch::skin;
namespace pal = quillmarch::palette;

class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // Comes after the environment change, so that nothing read from an earlier location is kept.
    cfg::detail::reset_store_for_tests();
    skin::set_current_index(2);
  }
  void TearDown() override { cfg::detail::reset_store_for_tests(); }
  void write_config(std::string_view text) {
    fs::create_directories(tmp_ / "quillmarch");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything loads it.
    std::ofstream(tmp_ / "quillmarch" / "config.json") << text;
  }
  testkit::TempDir tmp_;
};

TEST_F(SkinTest, StoredIds) {
  // No config exists yet, so this covers the missing id: the index stays at 2.
  skin::load_persisted();
  EXPECT_EQ(skin::current().id, "binance");
  EXPECT_EQ(skin::current().name, "Black");

  // The after column is the id expected on disk once loading is done. It differs from the stored
  // one just for "binance-light", which is rewritten; "purple" falls back to skin 2 but is left in
  // place.
  struct {
    const char* stored;
    unsigned index;
    const char* after;
  } cases[] = {{"tidal", 0, "tidal"},
               {"tidal-light", 1, "tidal-light"},
               {"binance-light", 1, "tidal-light"},
               {"purple", 2, "purple"},
               {"binance", 2, "binance"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    cfg::detail::reset_store_for_tests();
    // For "tidal" this writes {"version":1,"skin":"tidal"}.
    write_config(std::string(R"({"version":1,"skin":")") + c.stored + "\"}");
    skin::load_persisted();
    EXPECT_EQ(skin::current_index(), c.index);
    // Drops the store again, so that the next line sees what loading wrote and not a cached value.
    cfg::detail::reset_store_for_tests();
    EXPECT_EQ(cfg::skin_id(), c.after);  // as stored on disk
  }
}

TEST_F(SkinTest, SwitchCyclesAndStores) {
  // The fixture starts at 2, so the first switch wraps to 0 and the third returns to 2.
  const char* ids[] = {"tidal", "tidal-light", "binance"};
  for (const char* id : ids) {
    EXPECT_EQ(skin::switch_to_next().id, id);
    cfg::detail::reset_store_for_tests();
    EXPECT_EQ(cfg::skin_id(), id);
  }
  skin::set_current_index(7);  // any value selects a skin, modulo 3
  EXPECT_EQ(skin::current().id, "tidal-light");
}

TEST_F(SkinTest, ColoursAreHslOfTheSkinBytes) {
  skin::set_current_index(1);
  // name() gives the RGB form, so this also shows that the trip through HSL returns the skin's
  // exact bytes.
  EXPECT_EQ(pal::up().name(), "#0a8f6a");
  EXPECT_TRUE(pal::up() == pal::up().toHsl());  // held in the HSL model, not converted
  skin::set_current_index(2);
  EXPECT_EQ(pal::down().name(), "#f6465d");
  EXPECT_EQ(pal::panel_bg().name(), "#171519");
  auto chrome = pal::chrome_palette();
  EXPECT_EQ(chrome.colors[0].name(), "#171519");
  EXPECT_EQ(chrome.colors[8].name(), "#2b2a30");
  ASSERT_TRUE(chrome.chrome_gradient);
  // Skin 2 is the one with a gradient and overrides; skin 0 further down covers their absence.
  EXPECT_EQ(chrome.chrome_gradient->first.name(), "#3e3d43");
  EXPECT_EQ(chrome.chrome_override_3->name(), "#5b5a5f");
  EXPECT_EQ(chrome.font_family, "Binance PLEX");
  EXPECT_EQ(chrome.font_fallbacks, (QStringList{"HarmonyOS Sans SC", "MiSans", "Segoe UI Emoji"}));
  skin::set_current_index(0);
  EXPECT_FALSE(pal::chrome_palette().chrome_override_1.has_value());
  auto canvas = pal::canvas_theme();
  EXPECT_EQ(canvas.colors[0].alpha(), 0);
  EXPECT_EQ(canvas.colors[1].name(), "#131a22");
  // Slots 8 and 11 hold fixed colours, not ones taken from the skin.
  EXPECT_EQ(canvas.colors[8].name(), "#2a99fe");
  EXPECT_EQ(canvas.colors[11].name(), "#595959");
}

TEST_F(SkinTest, Backdrops) {
  skin::set_current_index(0);
  auto b = quillmarch::backdrop::backdrop_bg();
  EXPECT_FALSE(b.flat);
  EXPECT_EQ(b.angle_degrees, 165);
  // The first stop is the tint and the second the window colour, reached at 0.55.
  EXPECT_EQ(b.stops[0].second.name(), "#12262b");
  EXPECT_EQ(b.stops[1].first, 0.55);
  EXPECT_EQ(b.stops[1].second.name(), "#0b141a");
  skin::set_current_index(2);
  b = quillmarch::backdrop::backdrop_bg();
  EXPECT_TRUE(b.flat);
  EXPECT_EQ(b.color.name(), "#171519");
}

TEST_F(SkinTest, WidgetThemeFollowsTheSkinLazily) {
  skin::set_current_index(1);
  EXPECT_TRUE(pal::apply_widget_theme());
  EXPECT_FALSE(pal::kit_theme().dark);
  EXPECT_EQ(pal::kit_theme().background.name(), "#ffffff");
  EXPECT_EQ(pal::kit_theme().mono_font_family, "Cascadia Mono");
  // Skin, dark flag and background all match the call above, so nothing is written.
  EXPECT_FALSE(pal::apply_widget_theme());  // nothing changed
  skin::set_current_index(0);
  EXPECT_TRUE(pal::apply_widget_theme());
  EXPECT_TRUE(pal::kit_theme().dark);
  // The skin index is unchanged here, so it is the background comparison that has to notice this.
  pal::kit_theme().background = QColor(1, 2, 3);  // someone else changed the theme
  EXPECT_TRUE(pal::apply_widget_theme());
  EXPECT_EQ(pal::kit_theme().background.name(), "#131a22");
}

}  // namespace
