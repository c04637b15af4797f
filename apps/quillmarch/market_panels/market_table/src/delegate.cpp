// The market table's delegate: columns from the stored settings, filter, sort and cells.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <quillmarch/config.hpp>
#include <quillmarch/funding_display.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_columns.hpp>
#include <quillmarch/market_favorites.hpp>
#include <quillmarch/market_table.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::market_table {

namespace {

// A number with `dp` decimals (and an explicit sign when `sign`), rounded from the double's
// exact value with ties to even, as printf does.
std::string fixed(double v, int dp, bool sign) {
  // The largest double prints 309 digits before the point, so 400 bytes hold it together with the
  // two or four decimals used here.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", dp, v);
  // snprintf returns the length it wanted, which may exceed the buffer, so the clamp keeps the
  // string within what was written. A negative result, its error sign, gives an empty string.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

// Bytes outside a-z pass through, so UTF-8 names stay valid. The search text must be folded by the
// same rule or it would not match.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_spot(const MarketRow& row) { return row.kind == market_data::MarketKind::Spot; }

// A sortable column starts as Unsorted, which is not the same as NotSortable: the sort code skips
// the latter when it sets marks and refuses requests for it.
ColumnDef def(std::string_view key, std::string_view title_key, float width, float min_width, Align align,
              bool sortable, bool pinned, bool resizable, bool movable, bool selectable) {
  ColumnDef c;
  c.key = std::string(key);
  c.title = title_key.empty() ? std::string() : t(title_key);
  c.width = width;
  c.min_width = min_width;
  c.align = align;
  c.sort = sortable ? Sort::Unsorted : Sort::NotSortable;
  c.pinned_left = pinned;
  c.resizable = resizable;
  c.movable = movable;
  c.selectable = selectable;
  return c;
}

// A key missing from the order ranks behind all listed ones: with the order {"name", "oi"}, "oi"
// gives 1 and "vlm" gives 2.
std::size_t first_position(const std::vector<std::string>& order, std::string_view key) {
  auto it = std::find(order.begin(), order.end(), key);
  return it == order.end() ? order.size() : static_cast<std::size_t>(it - order.begin());
}

std::string sign_pct(double v, int decimals) {
  if (!std::isfinite(v)) return "—";
  // The comparison also holds for negative zero and replaces it with plain zero, which printf
  // would otherwise print with a minus. Zero thus reads "+0.00%" and 1.5 reads "+1.50%" at two
  // decimals.
  return fixed(v == 0 ? 0.0 : v, decimals, true) + "%";
}

}  // namespace

// ---- free cell helpers ---------------------------------------------------------------------

Tone chg_color(double v) {
  // NaN fails both comparisons and comes out Muted, like zero.
  if (v > 0) return Tone::Up;
  if (v < 0) return Tone::Down;
  return Tone::Muted;
}

Cell num(std::string text, Tone tone) {
  Cell c;
  c.kind = Cell::Kind::Text;
  c.text = std::move(text);
  c.tone = tone;
  c.align = Align::Right;
  c.number_face = true;
  return c;
}

// The cell passed in has already been built, also for a spot row, where it is thrown away.
Cell spot_dash(bool spot, Cell cell) { return spot ? num("—", Tone::Muted) : cell; }

Cell render_fav_cell(const MarketRow& row, bool favourite) {
  Cell c;
  c.kind = Cell::Kind::Fav;
  const std::string uid = row.uid();
  c.id = "fav-" + uid;
  c.text = favourite ? "★" : "☆";
  c.tone = favourite ? Tone::Star : Tone::Muted;
  c.align = Align::Center;
  c.favourite = favourite;
  return c;
}

// A spot row's coin becomes its feed symbol when one is known and stays the row's name otherwise.
MarketSel selection_for_row(const MarketRow& row) {
  MarketSel sel;
  sel.coin = row.name;
  if (is_spot(row))
    if (auto ws = market_data::spot_ws_symbol(row.name)) sel.coin = *ws;
  sel.provider = row.provider;
  sel.sz_decimals = row.sz_decimals;
  sel.spot = is_spot(row);
  return sel;
}

DragMarketSymbol drag_payload(const MarketRow& row) {
  DragMarketSymbol p;
  p.sel = selection_for_row(row);
  // Replaces the coin that a click would select by the subscription key, so a drop may carry
  // another coin string than a selection of the same row.
  p.sel.coin = market_data::market_subscription_key(row);
  p.display_name = row.display_symbol();
  return p;
}

// `search` and `display_upper` must already be in upper case, as just the row's name is folded
// here. Spot rows fail on every tab. On the default tab "abc:XYZ" passes and "XYZ" does not, since
// that tab wants a colon in the name. A search hit in either name is enough.
bool row_passes(const MarketRow& row, MarketTab tab, const std::set<std::string, std::less<>>& favourites,
                std::string_view search, std::string_view display_upper) {
  if (is_spot(row)) return false;
  switch (tab) {
    case MarketTab::All: break;
    case MarketTab::Favorites:
      if (!favourites.contains(row.uid())) return false;
      break;
    default:
      if (row.name.find(':') == std::string::npos) return false;
  }
  if (search.empty()) return true;
  return ascii_upper(row.name).find(search) != std::string::npos || display_upper.find(search) != std::string::npos;
}

ColumnSettings ColumnSettings::stored() {
  return {config::market_visible_columns(), config::market_columns(), config::market_col_widths()};
}

// ---- delegate ----------------------------------------------------------------------------

std::vector<ColumnDef> MarketDelegate::new_columns() {
  constexpr auto L = Align::Left, C = Align::Center, R = Align::Right;
  std::vector<ColumnDef> v;
  // The five flags are sortable, pinned, resizable, movable and selectable: star, index and name
  // are pinned and not movable, while the columns after them are the reverse.
  v.push_back(def("fav", "", 34, 20, C, false, true, false, false, false));
  v.push_back(def("idx", "m_idx", 46, 20, C, false, true, false, false, false));
  v.push_back(def("name", "m_name", 120, 72, L, true, true, true, false, true));
  struct N {
    std::string_view key;
    float width;
  };
  // A key listed here must have a spec, because the result of spec_of is dereferenced at once for
  // its title.
  for (auto [key, w] : {N{"mark", 112}, N{"chgpct", 96}, N{"chgabs", 104}, N{"funding_1h", 118}, N{"funding_apr", 122},
                        N{"oi", 120}, N{"oival", 116}, N{"vlm", 116}, N{"oracle", 112}, N{"lev", 72}})
    v.push_back(def(key, market_columns::spec_of(key)->title_key, w, 20, R, true, false, true, true, true));
  v.push_back(def("type", "m_type", 58, 20, C, true, false, true, true, true));
  v.push_back(def("provider", "m_provider", 92, 56, L, true, false, true, true, true));
  return v;
}

std::vector<ColumnDef> MarketDelegate::configured_columns(const ColumnSettings& s) {
  auto cols = new_columns();
  // Columns missing from the stored order all rank equal, and the stable sort keeps them in their
  // built-in sequence behind the listed ones. An empty order leaves the built-in sequence as it
  // is.
  if (!s.order.empty())
    std::stable_sort(cols.begin(), cols.end(), [&](const ColumnDef& a, const ColumnDef& b) {
      return first_position(s.order, a.key) < first_position(s.order, b.key);
    });
  // Stored widths pass through the same clamp as widths set in the table, so a stored value is not
  // taken as it stands.
  for (auto& c : cols)
    if (auto it = s.widths.find(c.key); it != s.widths.end()) c.width = ui_table::clamp_width(c, it->second);
  return cols;
}

namespace {

// Star and name stay whatever the list says, so hiding every column in the settings still leaves a
// usable table.
std::vector<ColumnDef> keep_shown(std::vector<ColumnDef> cols, const std::vector<std::string>& visible) {
  std::erase_if(cols, [&](const ColumnDef& c) {
    return c.key != "fav" && c.key != "name" && std::find(visible.begin(), visible.end(), c.key) == visible.end();
  });
  return cols;
}

std::optional<std::size_t> index_of(const std::vector<ColumnDef>& cols, std::string_view key) {
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].key == key) return i;
  return std::nullopt;
}

}  // namespace

MarketDelegate::MarketDelegate() : MarketDelegate(ColumnSettings::stored()) {}

// Starts on day volume, largest first. When that column is hidden, sort_column_ is empty and the
// rows keep the order they arrived in.
MarketDelegate::MarketDelegate(const ColumnSettings& s) {
  columns_ = keep_shown(configured_columns(s), market_columns::visible_keys(s.visible));
  sort_column_ = index_of(columns_, "vlm");
  sort_dir_ = Sort::Descending;
}

// Carries the sort over by key, because indexes shift as columns come and go: hiding a column left
// of "vlm" moves it by one, and the sort follows. If the sorted column is gone, or nothing was
// sorted, the sort falls back to volume, descending. Order and widths are read afresh from the
// settings, so callers must store those first.
void MarketDelegate::set_visible(const std::vector<std::string>& visible_keys) {
  std::optional<std::string> remembered;
  if (sort_column_ && *sort_column_ < columns_.size()) remembered = columns_[*sort_column_].key;
  auto cols = keep_shown(configured_columns(ColumnSettings::stored()), visible_keys);
  std::optional<std::size_t> kept = remembered ? index_of(cols, *remembered) : std::nullopt;
  if (kept) {
    sort_column_ = kept;
  } else {
    sort_column_ = index_of(cols, "vlm");
    sort_dir_ = Sort::Descending;
  }
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].sort == Sort::NotSortable) continue;
    // The new columns come without sort marks, so the mark in the header has to be set again to
    // agree with sort_column_.
    cols[i].sort = sort_column_ == i ? sort_dir_ : Sort::Unsorted;
  }
  columns_ = std::move(cols);
  // Needs the new columns_ in place, since sort_column_ is now an index into them.
  rebuild();
}

// Copies titles alone, so order, widths, visibility and sort survive a change of language.
void MarketDelegate::retitle() {
  const auto fresh = new_columns();
  for (auto& c : columns_)
    if (auto i = index_of(fresh, c.key)) c.title = fresh[*i].title;
}

// Leaves shown_ untouched, so the caller has to run rebuild() afterwards. The cached upper-case
// names go with the rows they were made for.
void MarketDelegate::replace_rows(MarketRows rows) {
  rows_ = std::move(rows);
  display_upper_.clear();
}

// Copies the passing rows into shown_ and sorts them there, leaving rows_ in arrival order. It has
// to run after a change to rows, tab, search, favourites or sort.
void MarketDelegate::rebuild() {
  const auto favourites = market_favorites::snapshot();
  shown_.clear();
  static const std::string kNone;
  for (const auto& row : rows_) {
    const std::string* display_upper = &kNone;
    // Display names are looked up during a search alone, and once per coin until the rows are
    // replaced, so live price updates do not repeat the lookup.
    if (!search_.empty() && row.kind == market_data::MarketKind::Perp) {
      auto it = display_upper_.find(row.name);
      if (it == display_upper_.end())
        it = display_upper_.emplace(row.name, ascii_upper(market_data::market_display_name(row.name))).first;
      display_upper = &it->second;
    }
    if (row_passes(row, tab_, favourites, search_, *display_upper)) shown_.push_back(row);
  }
  if (sort_column_ && *sort_column_ < columns_.size() && sort_dir_ != Sort::Unsorted)
    market_data::sort_rows(shown_, columns_[*sort_column_].key, sort_dir_ == Sort::Descending);
}

// `to` counts positions after the removal: moving 0 to 2 in A B C D gives B C A D. An index
// outside the columns is ignored, and the sort follows its column by key.
void MarketDelegate::column_moved(std::size_t from, std::size_t to) {
  if (std::max(from, to) >= columns_.size()) return;
  std::optional<std::string> remembered;
  if (sort_column_ && *sort_column_ < columns_.size()) remembered = columns_[*sort_column_].key;
  auto moved = std::move(columns_[from]);
  columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(from));
  columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  if (remembered) sort_column_ = index_of(columns_, *remembered);
  std::vector<std::string> order;
  for (const auto& c : columns_) order.push_back(c.key);
  // Hidden columns are appended, so the stored order still names every column and a hidden one has
  // a place when it returns.
  for (const auto& c : new_columns())
    if (!index_of(columns_, c.key)) order.push_back(c.key);
  config::set_market_columns(order);
}

// Unsorted empties sort_column_, and rebuild() then leaves the rows in arrival order. At most one
// column carries a mark after this.
void MarketDelegate::sort_requested(std::size_t column, Sort state) {
  if (column >= columns_.size() || columns_[column].sort == Sort::NotSortable) return;
  sort_column_ = state == Sort::Unsorted ? std::nullopt : std::optional<std::size_t>(column);
  sort_dir_ = state;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].sort == Sort::NotSortable) continue;
    columns_[i].sort = i == column ? state : Sort::Unsorted;
  }
  rebuild();
}

// Matches widths by position and ignores surplus ones. Storing them is left to the panel.
void MarketDelegate::set_widths(const std::vector<float>& widths) {
  for (std::size_t i = 0; i < widths.size() && i < columns_.size(); ++i)
    columns_[i].width = ui_table::clamp_width(columns_[i], widths[i]);
}

Cell MarketDelegate::header_cell(std::size_t column) const {
  Cell c;
  if (column >= columns_.size()) return c;
  c.kind = Cell::Kind::Text;
  c.text = columns_[column].title;
  c.tone = Tone::Muted;
  c.align = columns_[column].align;
  c.scale = 0.75f;
  return c;
}

Cell MarketDelegate::body_cell(std::size_t row_index, std::size_t column) const {
  if (row_index >= shown_.size() || column >= columns_.size()) return {};
  const MarketRow& row = shown_[row_index];
  const std::string& key = columns_[column].key;
  const bool spot = is_spot(row);
  // Mark, absolute change and oracle price share these decimals, so the prices of a row agree in
  // precision.
  const std::uint32_t dp = self_tick_lot::display_decimals(row.sz_decimals, spot, row.mark);
  if (key == "fav") return render_fav_cell(row, market_favorites::contains(row.uid()));
  if (key == "idx") {
    Cell c;
    c.kind = Cell::Kind::Text;
    c.text = std::to_string(row_index + 1);
    c.tone = Tone::Muted;
    c.align = Align::Center;
    return c;
  }
  if (key == "name") {
    Cell c;
    c.kind = Cell::Kind::Symbol;
    c.text = row.display_symbol();
    c.tone = Tone::Text;
    c.id = "market-symbol-drag-" + row.uid();
    c.icon_name = row.icon_name();
    return c;
  }
  if (key == "mark") return num(self_tick_lot::format_size(dp, row.mark), Tone::Text);
  if (key == "chgpct") return num(sign_pct(row.change_pct, 2), chg_color(row.change_pct));
  if (key == "chgabs") return num(self_tick_lot::format_dp_signed(dp, row.change_abs), chg_color(row.change_abs));
  // Funding is held as a fraction: 0.0001 becomes 0.01 and shows as "+0.0100%".
  if (key == "funding_1h") return spot_dash(spot, num(sign_pct(row.funding * 100, 4), chg_color(row.funding)));
  if (key == "funding_apr")
    return spot_dash(spot,
                     num(funding_display::format_rate(funding_display::FundingDisplayMode::Annualized, row.funding),
                         chg_color(row.funding)));
  if (key == "oi") return spot_dash(spot, num(self_tick_lot::format_compact(row.open_interest), Tone::Muted));
  // The value is computed from the current mark, so it moves with the price even while the open
  // interest stands still: 2 × 1500 gives 3000.
  if (key == "oival")
    return spot_dash(spot, num(self_tick_lot::format_compact(row.mark * row.open_interest), Tone::Muted));
  if (key == "vlm") return num(self_tick_lot::format_compact(row.day_volume), Tone::Muted);
  if (key == "oracle") return spot_dash(spot, num(self_tick_lot::format_size(dp, row.oracle), Tone::Muted));
  if (key == "lev") return spot_dash(spot, num(std::to_string(row.max_leverage) + "x", Tone::Muted));
  if (key == "type") {
    Cell c;
    c.kind = Cell::Kind::Text;
    c.text = t(spot ? "m_type_spot" : "m_type_perp");
    c.tone = Tone::Muted;
    c.align = Align::Center;
    c.scale = 0.75f;
    return c;
  }
  if (key == "provider") {
    Cell c;
    c.kind = Cell::Kind::Text;
    c.text = row.provider;
    c.tone = Tone::Muted;
    c.scale = 0.75f;
    return c;
  }
  // A column whose key has no branch above shows a dash instead of failing.
  return num("—", Tone::Default);
}

}  // namespace quillmarch::market_table
