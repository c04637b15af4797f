#pragma once
// The market table's model: the delegate that builds its columns from the stored settings,
// filters and sorts the rows and describes every cell as plain values, and the panel that
// loads the markets, applies live updates and keeps the status, tab, search and icon state.
// The panel reaches the outside world only through an injected host and sources, so it runs
// without a UI toolkit, network or threads; the Qt widget (market_table_view.hpp) owns one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/market_data.hpp>
#include <quillmarch/market_drag.hpp>
#include <ui_table/columns.hpp>

namespace quillmarch::market_table {

using market_data::MarketRow;
using market_data::MarketRows;
using market_data::MarketWsUpdate;
using orderbook_data::MarketSel;
using ui_table::Align;
using ui_table::ColumnDef;
using ui_table::Sort;

// 0 all perpetuals, 1 favourites, 2 (and above) HIP-3 perpetuals.
enum class MarketTab : std::uint8_t { All = 0, Favorites = 1, Hip3 = 2 };

// A colour of the current skin, resolved by the view at paint time.
enum class Tone : std::uint8_t { Default, Text, Muted, Up, Down, Gold, Star };

// One header or body cell as values. The view draws `text` in `tone`, in the number face
// when `number_face`, at `scale` of the base text size; Fav and Symbol cells carry the row's
// unique id and icon name for their own drawing.
struct Cell {
  enum class Kind : std::uint8_t { Empty, Text, Fav, Symbol };
  Kind kind = Kind::Empty;
  std::string text;
  Tone tone = Tone::Default;
  Align align = Align::Left;
  bool number_face = false;
  float scale = 1.0f;
  std::string id;          // element id: "fav-<uid>", "market-symbol-drag-<uid>"
  std::string icon_name;   // Symbol
  bool favourite = false;  // Fav
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Up above 0, Down below 0, Muted for zero and NaN.
Tone chg_color(double v);
// A right-aligned number cell in the number face.
Cell num(std::string text, Tone tone);
// The cell on a perpetual row; "—" in muted on a spot row.
Cell spot_dash(bool spot, Cell cell);
Cell render_fav_cell(const MarketRow& row, bool favourite);

// The selection a row stands for (spot rows by their WebSocket symbol when known).
MarketSel selection_for_row(const MarketRow& row);
// The drag payload of a row's symbol cell.
DragMarketSymbol drag_payload(const MarketRow& row);

// The panel's row filter. `search` is already trimmed and upper-cased; `display_upper` is the
// row's upper-cased display name, resolved by the caller once per rebuild.
bool row_passes(const MarketRow& row, MarketTab tab, const std::set<std::string, std::less<>>& favourites,
                std::string_view search, std::string_view display_upper);

// Stored column settings as the delegate reads them.
struct ColumnSettings {
  std::optional<std::vector<std::string>> visible;
  std::vector<std::string> order;
  std::map<std::string, float> widths;
  static ColumnSettings stored();  // from the settings file
};

class MarketDelegate {
 public:
  // Built from the stored settings; sorts by "vlm" descending when it is shown, with no
  // header mark until `set_visible` or a header click.
  MarketDelegate();
  explicit MarketDelegate(const ColumnSettings& settings);

  static std::vector<ColumnDef> new_columns();
  static std::vector<ColumnDef> configured_columns(const ColumnSettings& settings);

  // Takes over the stored order and widths and the given visible column keys.
  void set_visible(const std::vector<std::string>& visible_keys);
  void rebuild();
  // Looks every shown column's title up again in the current locale, after a language switch;
  // order, widths and sort marks stay.
  void retitle();

  // Kit callbacks.
  std::size_t column_count() const { return columns_.size(); }
  std::size_t row_count() const { return shown_.size(); }
  const ColumnDef& column(std::size_t i) const { return columns_.at(i); }
  const std::vector<ColumnDef>& columns() const { return columns_; }
  // After a header drag; stores the header-drag order form. Indices outside are ignored.
  void column_moved(std::size_t from, std::size_t to);
  // After a header click, with the kit's new state for that column.
  void sort_requested(std::size_t column, Sort state);
  Cell header_cell(std::size_t column) const;
  Cell body_cell(std::size_t row, std::size_t column) const;
  // Widths reported by the kit after a resize, one per shown column in shown order.
  void set_widths(const std::vector<float>& widths);

  // Panel-side state. `replace_rows` takes a new market list (and forgets the display names
  // resolved for the search); `rows()` is for live values applied in place.
  void replace_rows(MarketRows rows);
  MarketRows& rows() { return rows_; }
  const MarketRows& rows() const { return rows_; }
  const MarketRows& shown() const { return shown_; }
  void set_search(std::string upper) { search_ = std::move(upper); }
  const std::string& search() const { return search_; }
  void set_tab(MarketTab tab) { tab_ = tab; }
  MarketTab tab() const { return tab_; }
  void set_loaded(bool loaded) { loaded_ = loaded; }
  bool loaded() const { return loaded_; }
  std::optional<std::size_t> sort_column() const { return sort_column_; }
  Sort sort_direction() const { return sort_dir_; }

 private:
  std::optional<std::size_t> sort_column_;
  std::vector<ColumnDef> columns_;
  MarketRows rows_;
  MarketRows shown_;
  // Upper-cased display names by coin, resolved once per market list for the search.
  std::map<std::string, std::string, std::less<>> display_upper_;
  std::string search_;
  bool loaded_ = false;
  Sort sort_dir_ = Sort::Descending;
  MarketTab tab_ = MarketTab::All;
};

// ---- panel -------------------------------------------------------------------------------

// A pending request or a running timer; dropping it cancels it (its callback never runs).
using TaskHandle = std::shared_ptr<void>;

// The UI thread's services. Callbacks run later on the UI thread.
class MarketTableHost {
 public:
  virtual ~MarketTableHost() = default;
  virtual void repaint() = 0;
  // Runs `fn` once at the start of the next frame.
  virtual void request_next_frame(std::function<void()> fn) = 0;
  // Runs `fn` once after `delay_ms` unless the handle is dropped first.
  virtual TaskHandle start_timer(std::int64_t delay_ms, std::function<void()> fn) = 0;
  // A line for standard error.
  virtual void log_stderr(std::string_view line) = 0;
  // The information event of a retried icon.
  virtual void log_icon_retry(std::string_view icon) = 0;
};

// The market feeds. Answers arrive on the UI thread unless the handle was dropped first.
class MarketTableSources {
 public:
  virtual ~MarketTableSources() = default;
  // The whole market list; nothing when the channel closed without an answer.
  using RowsAnswer = std::optional<std::expected<MarketRows, std::string>>;
  virtual TaskHandle fetch_perps(std::function<void(RowsAnswer)> done) = 0;
  // Live updates until the stream closes (`closed` then runs).
  virtual TaskHandle market_updates(std::function<void(MarketWsUpdate)> update, std::function<void()> closed) = 0;
  virtual void invalidate_universe() = 0;
  // Starts loading icons; `changed` runs on every icon signal until the handle is dropped or
  // the signal channel ends. Only the first listener of a panel is kept.
  virtual TaskHandle request_icons(const std::vector<std::string>& names, int policy,
                                   std::function<void()> changed) = 0;
  virtual bool logo_loaded(std::string_view icon_name) = 0;
};

class MarketTablePanel : public std::enable_shared_from_this<MarketTablePanel> {
 public:
  static std::shared_ptr<MarketTablePanel> create(MarketTableHost& host, MarketTableSources& sources);

  // The first render's step: table, search and feed. Later calls do nothing.
  void ensure_started();
  bool started() const { return table_ != nullptr; }

  void set_tab(MarketTab tab);
  // The search input's whole value.
  void set_filter(std::string_view text);
  void activate_search();
  void search_blurred();
  void refresh();

  using RowsAnswer = MarketTableSources::RowsAnswer;
  void apply_result(RowsAnswer answer);
  std::size_t replace_rows(MarketRows rows);
  void apply_ws_update(const MarketWsUpdate& update);
  void retry_logo(std::string_view icon_name);

  // Table events.
  void row_selected(std::size_t shown_index);
  void column_widths_changed(const std::vector<float>& widths);
  void toggle_favourite(std::string_view uid);

  // What the view reads.
  MarketDelegate* table() { return table_.get(); }
  const MarketDelegate* table() const { return table_.get(); }
  const std::string& status_text() const { return status_text_; }
  std::uint8_t status_state() const { return status_state_; }
  MarketTab tab() const { return tab_; }
  bool search_active() const { return search_active_; }
  const std::string& search_value() const { return search_value_; }
  std::uint64_t all_dex_count() const { return all_dex_count_; }
  std::uint64_t fast_count() const { return fast_count_; }
  const std::set<std::string>& requested_icons() const { return requested_icons_; }

  // A picked row's selection; the workspace forwards it to the link group.
  std::function<void(const MarketSel&)> on_market_selected;
  // Asked to give the search input the keyboard focus.
  std::function<void()> on_focus_search;

  // The empty state the body shows instead of the table, if any: title and optional hint.
  struct EmptyState {
    std::string title;
    std::optional<std::string> hint;
  };
  std::optional<EmptyState> empty_state() const;

 private:
  MarketTablePanel(MarketTableHost& host, MarketTableSources& sources);
  void start_feed();
  void ensure_logo_listener(const std::vector<std::string>& names, int policy);
  void recompute_status(std::size_t n, std::size_t updated);

  MarketTableHost& host_;
  MarketTableSources& sources_;
  std::string status_text_;
  TaskHandle icon_listener_;
  bool icon_listener_started_ = false;
  std::optional<std::string> all_dex_error_;
  std::optional<std::string> fast_error_;
  TaskHandle feed_task_;
  std::uint64_t feed_generation_ = 0;
  std::set<std::string> requested_icons_;
  std::unique_ptr<MarketDelegate> table_;
  std::string search_value_;
  std::uint64_t all_dex_count_ = 0;
  std::uint64_t fast_count_ = 0;
  bool search_active_ = false;
  std::uint8_t status_state_ = 0;
  MarketTab tab_ = MarketTab::All;
};

// ---- column chooser ------------------------------------------------------------------------

// One row of the column chooser, in the stored order ("idx" first).
struct ChooserRow {
  std::string key;
  std::string title;
  std::size_t position = 0;
  bool visible = false;
  bool movable = false;  // false for "idx"
  bool up_enabled = false;
  bool down_enabled = false;
  friend bool operator==(const ChooserRow&, const ChooserRow&) = default;
};
// The 13 rows from the stored settings, rebuilt on every draw.
std::vector<ChooserRow> column_chooser_rows(const ColumnSettings& settings);
// The chooser's actions: each stores its setting, then the table (when given) takes over the
// stored columns. A toggle leaves the stored order alone; a move or drop the visible list.
void chooser_toggle(std::string_view key, MarketDelegate* table);
void chooser_move(std::string_view key, std::int64_t step, MarketDelegate* table);
void chooser_drop(std::string_view dragged, std::string_view target, MarketDelegate* table);
void refresh_market_columns_from_config(MarketDelegate* table);

}  // namespace quillmarch::market_table
