/*
 * Tests the market table at two levels with no network and no real clock. The first tests fill a
 * delegate's rows by hand and check columns, sorting, filtering, cells and the column chooser. The
 * panel tests put a panel between a fake host and fake sources: the test starts it, answers the
 * waiting fetch, then pushes stream updates or fires timers and reads back status, rows and calls.
 * Settings and favourites live outside the objects under test, so the base fixture points them at
 * a temporary directory and resets them around each test.
 */
#include <cstdlib>
#include <map>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_columns.hpp>
#include <quillmarch/market_favorites.hpp>
#include <quillmarch/market_table.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace mt = quillmarch::market_table;
namespace md = quillmarch::market_data;
namespace cfg = quillmarch::config;
using ui_table::Sort;

// Mark and oracle get the same price, and the third argument changes both. Tests that sort by
// price pass their own mark; the others differ by volume alone, which is enough to fix the default
// order.
md::MarketRow table_perp(std::string name, double vlm, double mark = 100) {
  md::MarketRow r;
  r.name = std::move(name);
  r.provider = "vorn";
  r.day_volume = vlm;
  r.mark = mark;
  r.oracle = mark;
  r.max_leverage = 50;
  r.sz_decimals = 2;
  return r;
}

// Differs from a perp row in its kind alone, so when such a row is filtered out, the kind is the
// cause and not a missing price or volume.
md::MarketRow spot(std::string name, double vlm) {
  auto r = table_perp(std::move(name), vlm);
  r.kind = md::MarketKind::Spot;
  return r;
}

// A fresh settings directory and favourite set for each test.
class MarketTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // Comes after the environment variable is set, so that the next read of the settings looks in
    // this test's directory and not in the one used before.
    cfg::detail::reset_store_for_tests();
    quillmarch::market_favorites::detail::reset_for_tests();
    // Titles, status lines and empty states are compared as English text, so the language must not
    // depend on an earlier test.
    quillmarch::set_locale("en");
  }
  void TearDown() override {
    cfg::detail::reset_store_for_tests();
    quillmarch::market_favorites::detail::reset_for_tests();
  }
  // The reset after the write matters: without it, settings already read would hide the new file.
  // Call this before building a delegate whose columns should come from the file.
  void write_config(std::string_view text) {
    testkit::write_file(tmp_.path() / "quillmarch" / "config.json", text);
    cfg::detail::reset_store_for_tests();
  }
  std::string config_text() { return testkit::read_file(tmp_.path() / "quillmarch" / "config.json"); }
  testkit::TempDir tmp_;
};

std::vector<std::string> keys(const mt::MarketDelegate& d) {
  std::vector<std::string> out;
  for (const auto& c : d.columns()) out.push_back(c.key);
  return out;
}

// Reads the rows after filtering and sorting, so one comparison checks both which rows pass and
// their order. The unfiltered list stays available through rows().
std::vector<std::string> shown_names(const mt::MarketDelegate& d) {
  std::vector<std::string> out;
  for (const auto& r : d.shown()) out.push_back(r.name);
  return out;
}

// The default column order. Tests rely on positions in it: "mark" is index 3 and "vlm" is index
// 10, so inserting a column before either means changing those numbers too.
const std::vector<std::string> kAllKeys = {"fav",    "idx",        "name",        "mark", "chgpct",
                                           "chgabs", "funding_1h", "funding_apr", "oi",   "oival",
                                           "vlm",    "oracle",     "lev",         "type", "provider"};

TEST_F(MarketTableTest, DefaultsSortByVolumeWithoutHeaderMark) {
  mt::MarketDelegate d;
  EXPECT_EQ(keys(d), kAllKeys);
  // Filling rows() does not by itself refresh what is shown; rebuild() does. The spot row has the
  // largest volume, 500, so it would come first if it passed the filter. The rest sort as 50, 20,
  // 5.
  d.rows() = {table_perp("A", 5), table_perp("B", 50), spot("PURR/USDC", 500), table_perp("C", 20)};
  d.rebuild();
  EXPECT_EQ(shown_names(d), (std::vector<std::string>{"B", "C", "A"}));  // spot rows never shown
  // A new delegate already sorts by volume, but its header does not say so. The descending mark
  // appears once set_visible has run, here with the keys that stand for no stored choice.
  for (const auto& c : d.columns()) EXPECT_NE(c.sort, Sort::Descending) << c.key;
  d.set_visible(quillmarch::market_columns::visible_keys(std::nullopt));
  EXPECT_EQ(d.columns()[10].sort, Sort::Descending);
}

TEST_F(MarketTableTest, HidingTheSortColumnFallsBackToVolumeOrNone) {
  mt::MarketDelegate d;
  d.rows() = {table_perp("A", 5), table_perp("B", 50), table_perp("C", 20)};
  // Volume is hidden here, so no sort column is left and the rows keep the order they were given
  // in. set_visible refreshes the shown rows itself, with no rebuild() call. Once "vlm" is back,
  // volume descending applies again.
  d.set_visible({"mark"});
  EXPECT_EQ(d.sort_column(), std::nullopt);
  EXPECT_EQ(shown_names(d), (std::vector<std::string>{"A", "B", "C"}));
  d.set_visible({"mark", "vlm"});
  ASSERT_TRUE(d.sort_column());
  EXPECT_EQ(d.columns()[*d.sort_column()].key, "vlm");
  EXPECT_EQ(d.columns()[*d.sort_column()].sort, Sort::Descending);
  EXPECT_EQ(shown_names(d), (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(MarketTableTest, HeaderClicksCycleAndMarkOneColumn) {
  mt::MarketDelegate d;
  d.rows() = {table_perp("A", 5, 3), table_perp("B", 50, 1), table_perp("C", 20, 2)};
  const std::size_t mark = 3;
  Sort state = d.columns()[mark].sort;
  // Marks are A 3, B 1 and C 2. The first click sorts descending (3, 2, 1), the second ascending
  // (1, 2, 3), and the third drops the sort, which leaves the given order and does not return to
  // volume.
  const std::vector<std::vector<std::string>> expected = {{"A", "C", "B"}, {"B", "C", "A"}, {"A", "B", "C"}};
  for (const auto& want : expected) {
    state = ui_table::next_sort(state);
    d.sort_requested(mark, state);
    EXPECT_EQ(shown_names(d), want);
    // Volume was the default sort, so this checks that a click on another header leaves no second
    // mark behind.
    EXPECT_EQ(d.columns()[10].sort, Sort::Unsorted);
  }
  EXPECT_EQ(d.sort_column(), std::nullopt);
  d.sort_requested(0, Sort::Descending);  // not sortable: ignored
  EXPECT_EQ(d.sort_column(), std::nullopt);
}

TEST_F(MarketTableTest, HeaderMoveKeepsSortAndStoresHeaderForm) {
  write_config(R"({"version":1,"market_visible_columns":["mark","oi","vlm"]})");
  mt::MarketDelegate d;
  // The stored list names three columns, yet the table has five: the star and the name are put in
  // front even when the list leaves them out.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"fav", "name", "mark", "oi", "vlm"}));
  d.sort_requested(3, Sort::Descending);  // oi
  // Moves "oi" from index 3 to index 2, ahead of "mark". The sort must follow the column's key:
  // had it stayed with index 3, it would now point at "mark".
  d.column_moved(3, 2);
  d.column_moved(9, 0);  // outside: ignored
  EXPECT_EQ(keys(d), (std::vector<std::string>{"fav", "name", "oi", "mark", "vlm"}));
  EXPECT_EQ(d.columns()[*d.sort_column()].key, "oi");
  // What gets stored is the full order and not just the shown part: the five shown columns as
  // dragged, then the ten hidden ones in their default order.
  EXPECT_EQ(cfg::market_columns(),
            (std::vector<std::string>{"fav", "name", "oi", "mark", "vlm", "idx", "chgpct", "chgabs", "funding_1h",
                                      "funding_apr", "oival", "oracle", "lev", "type", "provider"}));
  // A new delegate reads the header-drag form back.
  mt::MarketDelegate again;
  EXPECT_EQ(keys(again), (std::vector<std::string>{"fav", "name", "oi", "mark", "vlm"}));
}

// A width beyond f32's range never reaches the table: the settings reader refuses the file.
TEST_F(MarketTableTest, StoredWidthsClampAndMissingOnesTakeTheirDefault) {
  // One case each: a width that is too small, one that is kept, and a key that matches no column.
  // The unknown key has no effect, since widths are read back from the delegate's own columns.
  write_config(R"({"version":1,"market_col_widths":{"provider":5,"name":500,"bogus":7}})");
  mt::MarketDelegate d;
  std::map<std::string, float> w;
  for (const auto& c : d.columns()) w[c.key] = c.width;
  // The stored 5 is raised to 56, while the 500 for the name is taken as it stands.
  EXPECT_EQ(w["provider"], 56);
  EXPECT_EQ(w["name"], 500);
  EXPECT_EQ(w["mark"], 112);  // default width
}

TEST_F(MarketTableTest, CellsOfPerpAndSpotRows) {
  mt::MarketDelegate d;
  auto p = table_perp("BTC", 1e6, 100);
  p.funding = 0.0001;
  p.open_interest = 10;
  auto z = table_perp("ZERO", 1, 100);
  auto s = spot("PURR/USDC", 2e6);
  s.funding = 0.0001;
  // Spot rows never pass the filter: put them in place the way any caller could.
  d.rows() = {p, z};
  // Volume descending puts BTC (1e6) in row 0 and ZERO (1) in row 1; the row numbers below depend
  // on that.
  d.rebuild();
  // Finds a column by key, so the cell checks survive a change of column order. An unknown key
  // gives the column count, one past the last valid index.
  auto col = [&](std::string_view key) {
    for (std::size_t i = 0; i < d.column_count(); ++i)
      if (d.column(i).key == key) return i;
    return d.column_count();
  };
  EXPECT_EQ(d.body_cell(0, col("lev")).text, "50x");
  // The rate is a fraction per hour: 0.0001 x 100 is 0.0100%. Over a year it is 0.0001 x 24 x 365
  // = 0.876, shown as 87.60%.
  EXPECT_EQ(d.body_cell(0, col("funding_1h")).text, "+0.0100%");
  EXPECT_EQ(d.body_cell(0, col("funding_1h")).tone, mt::Tone::Up);  // positive funding up, in the table
  EXPECT_EQ(d.body_cell(0, col("funding_apr")).text, "+87.60%");
  EXPECT_EQ(d.body_cell(0, col("idx")).text, "1");
  EXPECT_EQ(d.body_cell(0, col("name")).id, "market-symbol-drag-BTC");
  EXPECT_EQ(d.body_cell(0, col("fav")).text, "☆");
  // A change of zero keeps its plus sign but takes the muted tone, as it is neither a rise nor a
  // fall.
  EXPECT_EQ(d.body_cell(1, col("chgpct")).text, "+0.00%");
  EXPECT_EQ(d.body_cell(1, col("chgpct")).tone, mt::Tone::Muted);
  EXPECT_EQ(d.body_cell(5, col("mark")).kind, mt::Cell::Kind::Empty);  // beyond the shown rows
  EXPECT_EQ(d.header_cell(col("mark")).text, "Mark");

  // With true the given cell is replaced whole, tone included, so a dash does not keep the colour
  // of the value it stands for. With false the cell passes through.
  EXPECT_EQ(mt::spot_dash(true, mt::num("1", mt::Tone::Up)), mt::num("—", mt::Tone::Muted));
  EXPECT_EQ(mt::spot_dash(false, mt::num("1", mt::Tone::Up)).text, "1");
  // NaN compares false with every number, so a missing change has to end in the muted tone and not
  // in up or down.
  EXPECT_EQ(mt::chg_color(std::nan("")), mt::Tone::Muted);
}

TEST_F(MarketTableTest, RowFilterByTabFavouritesAndSearch) {
  const std::set<std::string, std::less<>> favs = {"ETH"};
  struct Case {
    md::MarketRow row;
    mt::MarketTab tab;
    std::string search;
    std::string display;
    bool passes;
  };
  // The Hip3 tab takes names with a prefix such as "xyz:TSLA" and refuses plain "ETH". The search
  // text is given in upper case and still finds the lower-case "xyz" in a name; it may also match
  // the display name instead. A tab value outside the enum filters like All, while a spot row
  // fails even there.
  const Case cases[] = {
      {spot("PURR/USDC", 1), mt::MarketTab::All, "", "", false},
      {table_perp("BTC", 1), mt::MarketTab::All, "", "", true},
      {table_perp("BTC", 1), mt::MarketTab::Favorites, "", "", false},
      {table_perp("ETH", 1), mt::MarketTab::Favorites, "", "", true},
      {table_perp("ETH", 1), mt::MarketTab::Hip3, "", "", false},
      {table_perp("xyz:TSLA", 1), mt::MarketTab::Hip3, "XYZ", "TSLA", true},
      {table_perp("abc:NVDA", 1), mt::MarketTab::Hip3, "XYZ", "XYZ NVIDIA", true},  // display name matches
      {table_perp("abc:NVDA", 1), mt::MarketTab::Hip3, "XYZ", "NVDA", false},
      {table_perp("abc:NVDA", 1), static_cast<mt::MarketTab>(7), "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name + " " + c.search);
    EXPECT_EQ(mt::row_passes(c.row, c.tab, favs, c.search, c.display), c.passes);
  }
}

TEST_F(MarketTableTest, ColumnChooserRowsAndActions) {
  auto rows = mt::column_chooser_rows(mt::ColumnSettings::stored());
  // The fifteen columns less the star and the name, which the chooser does not offer.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0].title, "#");
  EXPECT_FALSE(rows[0].movable);
  // Row 0, the index column, cannot move, so row 1 is the first movable one and has nowhere to go
  // up to. Row 12 is the last and cannot go down.
  EXPECT_FALSE(rows[1].up_enabled);
  EXPECT_TRUE(rows[1].down_enabled);
  EXPECT_FALSE(rows[12].down_enabled);
  for (const auto& r : rows) EXPECT_TRUE(r.visible) << r.key;

  mt::MarketDelegate d;
  // The dropped column takes the place in front of its target: "vlm" lands at index 3 and "mark"
  // shifts to index 4.
  mt::chooser_drop("vlm", "mark", &d);  // Volume 24h onto Mark
  const auto stored = cfg::market_columns();
  ASSERT_GE(stored.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + 5),
            (std::vector<std::string>{"fav", "idx", "name", "vlm", "mark"}));
  EXPECT_EQ(keys(d)[3], "vlm");  // the table follows at once
  const auto order = cfg::market_columns();
  mt::chooser_toggle("idx", &d);
  EXPECT_EQ(cfg::market_columns(), order);  // a toggle leaves the order alone
  EXPECT_EQ(keys(d)[1], "name");
  // The list is taken once, before the first toggle, so each toggle hides a column that was
  // visible then. "idx" is already hidden and is skipped, since a toggle would bring it back.
  for (const auto& r : mt::column_chooser_rows(mt::ColumnSettings::stored()))
    if (r.visible) mt::chooser_toggle(r.key, &d);
  EXPECT_EQ(keys(d), (std::vector<std::string>{"fav", "name"}));
  // Hiding everything stores an empty list, which differs from having no stored list: the latter
  // shows all columns. The chooser still lists its 13 rows, so columns can be brought back.
  EXPECT_EQ(cfg::market_visible_columns(), std::vector<std::string>{});
  EXPECT_EQ(mt::column_chooser_rows(mt::ColumnSettings::stored()).size(), 13u);
  // Works without a delegate and on a hidden column, because the move acts on the stored order.
  // "mark" goes from index 4 back to index 3, ahead of "vlm".
  mt::chooser_move("mark", -1, nullptr);
  EXPECT_EQ(cfg::market_columns()[3], "mark");
}

// ---- panel -----------------------------------------------------------------------------

struct TableFakeHost : mt::MarketTableHost {
  // Holds its handle weakly, so the timer lives as long as the caller keeps what start_timer
  // returned. Dropping that handle cancels it.
  struct Timer {
    std::int64_t delay;
    std::function<void()> fn;
    std::weak_ptr<void> alive;
  };
  void repaint() override { ++repaints; }
  // Queues the callback without running it, so a test decides when the next frame comes.
  void request_next_frame(std::function<void()> fn) override { frames.push_back(std::move(fn)); }
  mt::TaskHandle start_timer(std::int64_t delay_ms, std::function<void()> fn) override {
    auto h = std::make_shared<int>(0);
    timers.push_back({delay_ms, std::move(fn), h});
    return h;
  }
  void log_stderr(std::string_view line) override { err.emplace_back(line); }
  void log_icon_retry(std::string_view icon) override { retried.emplace_back(icon); }
  // Fires the timers still alive, in order.
  void fire_timers() {
    // The list is moved out before any callback runs, because a callback may start a new timer.
    // That timer then goes into the emptied list and waits for the next call, and the loop does
    // not walk a vector that is growing.
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due)
      if (!t.alive.expired()) t.fn();
  }
  int repaints = 0;
  std::vector<std::function<void()>> frames;
  std::vector<Timer> timers;
  std::vector<std::string> err, retried;
};

struct FakeSources : mt::MarketTableSources {
  mt::TaskHandle fetch_perps(std::function<void(RowsAnswer)> done) override {
    ++fetches;
    auto h = std::make_shared<int>(0);
    // One fetch can wait at a time; a new one replaces the last. The handle is kept weakly, so the
    // panel alone decides whether the fetch is still wanted.
    pending_fetch = {std::move(done), h};
    return h;
  }
  mt::TaskHandle market_updates(std::function<void(md::MarketWsUpdate)> update, std::function<void()>) override {
    auto h = std::make_shared<int>(0);
    updates = {std::move(update), h};
    return h;
  }
  void invalidate_universe() override { ++invalidations; }
  mt::TaskHandle request_icons(const std::vector<std::string>& names, int policy, std::function<void()>) override {
    icon_requests.push_back({names, policy});
    return std::make_shared<int>(0);
  }
  bool logo_loaded(std::string_view icon) override { return loaded_icons.contains(std::string(icon)); }

  // Answers the waiting fetch when its handle is still held.
  bool answer(RowsAnswer a) {
    // An expired handle means the panel gave the fetch up, so the answer is not delivered and the
    // test gets false.
    if (pending_fetch.second.expired()) return false;
    auto fn = std::move(pending_fetch.first);
    // Cleared before the callback runs: a callback that starts another fetch at once would
    // otherwise have its entry wiped out here.
    pending_fetch = {};
    fn(std::move(a));
    return true;
  }
  // Unlike a fetch answer, the callback stays in place, so one subscription can take many updates.
  bool push(md::MarketWsUpdate u) {
    if (updates.second.expired()) return false;
    updates.first(std::move(u));
    return true;
  }
  int fetches = 0, invalidations = 0;
  std::pair<std::function<void(RowsAnswer)>, std::weak_ptr<void>> pending_fetch;
  std::pair<std::function<void(md::MarketWsUpdate)>, std::weak_ptr<void>> updates;
  std::vector<std::pair<std::vector<std::string>, int>> icon_requests;
  std::set<std::string> loaded_icons;
};

// Prices go in as JSON strings, not numbers, so the panel's own conversion is tested too: "102"
// must end up as a mark of 102.
md::MarketWsUpdate fast_update(std::map<std::string, std::string> marks) {
  md::MarketWsUpdate u;
  u.kind = md::UpdateKind::Fast;
  auto m = std::make_shared<md::FastAssetCtxMap>();
  for (const auto& [coin, px] : marks) (*m)[coin].markPx = json_io::JsonValue(boost::json::value(px));
  u.fast = m;
  return u;
}

md::MarketWsUpdate error_update(md::UpdateKind kind, std::string e) {
  md::MarketWsUpdate u;
  u.kind = kind;
  u.error = std::move(e);
  return u;
}

// A successful update with an empty list. It shows that the stream works without changing a row,
// hence "0 updated" in the status.
md::MarketWsUpdate dex_update() {
  md::MarketWsUpdate u;
  u.kind = md::UpdateKind::AllDexs;
  u.dexs = std::make_shared<std::vector<md::DexAssetCtxs>>();
  return u;
}

class MarketTablePanelTest : public MarketTableTest {
 protected:
  void SetUp() override {
    // Must run before the panel is created, so that the panel starts on this test's settings.
    MarketTableTest::SetUp();
    panel = mt::MarketTablePanel::create(host, sources);
    panel->on_market_selected = [this](const md::MarketSel& s) { selections.push_back(s); };
  }
  // The host and sources are declared before the panel that uses them. Members are destroyed in
  // reverse order, so the panel goes first and does not outlive them.
  TableFakeHost host;
  FakeSources sources;
  std::shared_ptr<mt::MarketTablePanel> panel;
  std::vector<md::MarketSel> selections;
};

TEST_F(MarketTablePanelTest, FailedFetchesRetryEveryThreeSecondsThenLoad) {
  EXPECT_EQ(panel->status_text(), "connecting…");
  panel->ensure_started();
  // A second start must not begin a second fetch.
  panel->ensure_started();
  EXPECT_EQ(sources.fetches, 1);
  ASSERT_TRUE(sources.answer(std::unexpected(std::string("boom"))));
  EXPECT_EQ(panel->status_text(), "fetch failed: boom");
  EXPECT_EQ(panel->status_state(), 2);
  ASSERT_EQ(host.timers.size(), 1u);
  EXPECT_EQ(host.timers[0].delay, 3000);
  host.fire_timers();
  // An empty answer stands for a source that ended without a result. It is reported with a text of
  // its own and retried like an error.
  ASSERT_TRUE(sources.answer(std::nullopt));
  EXPECT_EQ(panel->status_text(), "fetch failed: channel closed");
  host.fire_timers();
  EXPECT_EQ(sources.fetches, 3);
  ASSERT_TRUE(sources.answer(md::MarketRows{table_perp("BTC", 2), table_perp("ETH", 1), spot("PURR/USDC", 3)}));
  EXPECT_EQ(panel->status_text(), "3 contracts · just now");  // spot rows counted
  EXPECT_EQ(panel->status_state(), 1);
  EXPECT_EQ(panel->table()->row_count(), 2u);
  EXPECT_TRUE(host.timers.empty());
  // Icons: every name once, policy 0; a new list asks only for new names.
  ASSERT_EQ(sources.icon_requests.size(), 1u);
  // The icon of a spot pair is asked for under its base name with "_spot" added, so "PURR/USDC"
  // becomes "PURR_spot".
  EXPECT_EQ(sources.icon_requests[0].first, (std::vector<std::string>{"BTC", "ETH", "PURR_spot"}));
  panel->replace_rows({table_perp("BTC", 2), table_perp("SOL", 1)});
  ASSERT_EQ(sources.icon_requests.size(), 2u);
  EXPECT_EQ(sources.icon_requests[1].first, (std::vector<std::string>{"SOL"}));
}

TEST_F(MarketTablePanelTest, LiveStatusFollowsBothStreams) {
  panel->ensure_started();
  ASSERT_TRUE(sources.answer(md::MarketRows{table_perp("BTC", 2), table_perp("ETH", 1)}));

  ASSERT_TRUE(sources.push(error_update(md::UpdateKind::AllDexs, "dex down")));
  EXPECT_EQ(panel->status_text(), "fetch failed: dex down");
  ASSERT_TRUE(sources.push(error_update(md::UpdateKind::Fast, "fast down")));
  EXPECT_EQ(panel->status_text(), "fetch failed: fast down");  // the fast error wins
  EXPECT_EQ(panel->status_state(), 2);

  // The fast stream has recovered but the other still has its error, so the status is live with a
  // note. The note goes once dex_update() arrives.
  ASSERT_TRUE(sources.push(fast_update({{"BTC", "101"}})));
  EXPECT_EQ(panel->status_text(), "2 markets · WS live · one stream reconnecting");
  ASSERT_TRUE(sources.push(dex_update()));
  EXPECT_EQ(panel->status_text(), "2 markets · WS live · 0 updated");
  ASSERT_TRUE(sources.push(fast_update({{"BTC", "102"}, {"ETH", "3"}})));
  EXPECT_EQ(panel->status_text(), "2 markets · WS live · 2 updated");
  EXPECT_EQ(panel->table()->rows()[0].mark, 102);

  // A failed metadata refresh goes to the log and leaves the status live. The updated count falls
  // from 2 to 0, as it describes the latest update and not a running total.
  ASSERT_TRUE(sources.push(error_update(md::UpdateKind::Metadata, "meta")));
  EXPECT_EQ(host.err.back(), "[market metadata] periodic refresh: meta");
  EXPECT_EQ(panel->status_text(), "2 markets · WS live · 0 updated");
  EXPECT_EQ(host.err.front(), "[market ws] allDexsAssetCtxs: dex down");
}

TEST_F(MarketTablePanelTest, AllDexsBeforeFastReadsDegraded) {
  panel->ensure_started();
  ASSERT_TRUE(sources.answer(md::MarketRows{table_perp("BTC", 2)}));
  // No error has been reported here: a stream that has not delivered yet counts as reconnecting
  // just like one that failed.
  ASSERT_TRUE(sources.push(dex_update()));
  EXPECT_EQ(panel->status_text(), "1 markets · WS live · one stream reconnecting");
  EXPECT_EQ(panel->status_state(), 1);
}

TEST_F(MarketTablePanelTest, RefreshCancelsAWaitingFetch) {
  panel->ensure_started();
  // The copy holds the handle weakly, so it does not keep the fetch alive and can show that
  // refresh() dropped it.
  auto stale = sources.pending_fetch;
  panel->refresh();
  EXPECT_EQ(sources.invalidations, 1);
  EXPECT_TRUE(stale.second.expired());
  EXPECT_EQ(sources.fetches, 2);
  EXPECT_EQ(panel->status_text(), "connecting…");
  EXPECT_EQ(panel->status_state(), 0);
}

TEST_F(MarketTablePanelTest, SelectionRetriesMissingIconsAndIgnoresOutsideIndices) {
  panel->ensure_started();
  auto eth = table_perp("ETH", 1);
  eth.provider = "vorn";
  eth.sz_decimals = 4;
  ASSERT_TRUE(sources.answer(md::MarketRows{table_perp("BTC", 2), eth}));
  sources.loaded_icons = {"BTC"};
  panel->row_selected(0);
  EXPECT_TRUE(host.retried.empty());
  panel->row_selected(1);
  // Two rows are shown, so index 2 is outside and adds no selection.
  panel->row_selected(2);
  ASSERT_EQ(selections.size(), 2u);
  EXPECT_EQ(selections[1], (md::MarketSel{"ETH", "vorn", 4, false}));
  EXPECT_EQ(host.retried, (std::vector<std::string>{"ETH"}));
  // The retry asks with policy 1, where the request made on loading uses 0.
  EXPECT_EQ(sources.icon_requests.back(), (std::pair<std::vector<std::string>, int>{{"ETH"}, 1}));
}

TEST_F(MarketTablePanelTest, WidthsStoredForShownColumnsOthersKept) {
  write_config(R"({"version":1,"market_visible_columns":["mark"],"market_col_widths":{"oi":77}})");
  panel->ensure_started();
  // Widths go by position to the shown columns: the star 34, the name 150, "mark" 5, which is
  // raised to 20. The panel was made before this file was written, so the visible list must have
  // been read since. The hidden "oi" keeps its 77.
  panel->column_widths_changed({34, 150, 5});
  EXPECT_EQ(cfg::market_col_widths(),
            (std::map<std::string, float>{{"fav", 34}, {"mark", 20}, {"name", 150}, {"oi", 77}}));
}

TEST_F(MarketTablePanelTest, EmptyStatesAndSearch) {
  panel->ensure_started();
  EXPECT_EQ(panel->empty_state(), std::nullopt);  // not loaded yet: the empty table
  ASSERT_TRUE(sources.answer(md::MarketRows{table_perp("BTC", 2)}));
  panel->set_tab(mt::MarketTab::Favorites);
  ASSERT_TRUE(panel->empty_state());
  EXPECT_EQ(panel->empty_state()->title, "No coins starred yet");
  // Blanks alone are no search, so the favourites message stays.
  panel->set_filter("   ");
  EXPECT_EQ(panel->empty_state()->title, "No coins starred yet");
  // The text is trimmed and put in upper case for matching, while the message shows it as typed. A
  // search that finds nothing takes precedence over the message of the tab.
  panel->set_filter(" zz ");
  EXPECT_EQ(panel->table()->search(), "ZZ");
  EXPECT_EQ(panel->empty_state()->title, "No coins match “zz”");
  EXPECT_EQ(panel->empty_state()->hint, "Try another keyword, or clear the search");
  panel->set_filter("");
  panel->toggle_favourite("BTC");
  EXPECT_EQ(panel->table()->row_count(), 1u);
  EXPECT_EQ(cfg::favorites(), std::vector<std::string>{"BTC"});
  panel->set_tab(mt::MarketTab::Hip3);
  EXPECT_EQ(panel->empty_state()->title, "Nothing in this category right now");

  panel->activate_search();
  ASSERT_EQ(host.frames.size(), 1u);
  int focused = 0;
  // Set after activate_search() and still called, so the panel looks the callback up when the
  // frame runs and not when it queues it.
  panel->on_focus_search = [&] { ++focused; };
  host.frames[0]();
  EXPECT_EQ(focused, 1);
  // Losing focus closes the search box when its text is blank.
  panel->set_filter("  ");
  panel->search_blurred();
  EXPECT_FALSE(panel->search_active());
}

}  // namespace
