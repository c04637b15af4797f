// The column chooser: its rows from the stored settings and its actions.
#include <algorithm>

#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_columns.hpp>
#include <quillmarch/market_table.hpp>

namespace quillmarch::market_table {

// Turns the stored column settings into rows for the column chooser, and writes the user's toggle,
// move or drop back to those settings. Each action stores its result first and then, when a table
// is given, has the delegate rebuild its columns, so a null table still changes the settings.
// Order changes go through the stored visible list, which makes the delegate read the new order
// back.
std::vector<ChooserRow> column_chooser_rows(const ColumnSettings& settings) {
  const auto visible = market_columns::visible_keys(settings.visible);
  const auto specs = market_columns::ordered_specs(settings.order);
  const std::size_t last = specs.empty() ? 0 : specs.size() - 1;
  std::vector<ChooserRow> rows;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    ChooserRow r;
    r.key = std::string(specs[i].key);
    r.title = t(specs[i].title_key);
    r.position = i;
    r.visible = std::find(visible.begin(), visible.end(), r.key) != visible.end();
    r.movable = r.key != "idx";
    // Nothing can move into position 0: with four specs, a movable row at position 1 can go down
    // but not up, and one at position 3 can go up but not down.
    r.up_enabled = r.movable && i > 1;
    r.down_enabled = r.movable && i < last;
    rows.push_back(std::move(r));
  }
  return rows;
}

void refresh_market_columns_from_config(MarketDelegate* table) {
  if (table) table->set_visible(market_columns::visible_keys(config::market_visible_columns()));
}

void chooser_toggle(std::string_view key, MarketDelegate* table) {
  const auto visible = market_columns::visible_keys(config::market_visible_columns());
  const auto next = market_columns::toggled(visible, key);
  config::set_market_visible_columns(next);
  if (table) table->set_visible(next);
}

void chooser_move(std::string_view key, std::int64_t step, MarketDelegate* table) {
  config::set_market_columns(market_columns::moved(config::market_columns(), key, step));
  refresh_market_columns_from_config(table);
}

void chooser_drop(std::string_view dragged, std::string_view target, MarketDelegate* table) {
  config::set_market_columns(market_columns::dropped(config::market_columns(), dragged, target));
  refresh_market_columns_from_config(table);
}

}  // namespace quillmarch::market_table
