// The market table panel: start, feed, status, tabs and search, selection, widths, icons.
#include <limits>

#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_columns.hpp>
#include <quillmarch/market_favorites.hpp>
#include <quillmarch/market_table.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::market_table {

namespace {

// Keeps the market table's data and state for the view: it fetches the rows, then follows live
// updates, and turns both into table contents and a status line. Feed, timer and icon callbacks
// hold weak pointers, so they do nothing once the panel is gone, and feed steps also carry a
// generation number that a new start outdates. Tab, search and favourite changes rebuild the
// delegate and then ask the host for a repaint. The delegate is created by ensure_started(), and
// the code checks for it until then.
constexpr std::int64_t kRetryMs = 3000;

// Stops at the maximum, because a count wrapped to 0 would make recompute_status() believe that no
// frame had come.
std::uint64_t saturating_inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }

// Folds the same letters as the delegate does for the names it searches; the two have to agree.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

MarketTablePanel::MarketTablePanel(MarketTableHost& host, MarketTableSources& sources)
    : host_(host), sources_(sources), status_text_(t("m_status_loading")) {}

std::shared_ptr<MarketTablePanel> MarketTablePanel::create(MarketTableHost& host, MarketTableSources& sources) {
  // The object must belong to a shared_ptr before it is used, since the feed and icon calls take
  // weak_from_this().
  return std::shared_ptr<MarketTablePanel>(new MarketTablePanel(host, sources));
}

void MarketTablePanel::ensure_started() {
  if (table_) return;
  // The table comes before the feed: a source may answer inside the call, and replace_rows() drops
  // the rows when there is no table.
  table_ = std::make_unique<MarketDelegate>();
  start_feed();
}

void MarketTablePanel::start_feed() {
  // Each step replaces the stored handle, so a refresh drops whatever is waiting.
  const auto generation = ++feed_generation_;
  std::weak_ptr<MarketTablePanel> weak = weak_from_this();
  auto answered = std::make_shared<bool>(false);
  auto handle = sources_.fetch_perps([weak, generation, answered](RowsAnswer answer) {
    *answered = true;
    auto self = weak.lock();
    // Drops an answer that a refresh has overtaken, such as one of generation 1 when the panel is
    // at 2.
    if (!self || self->feed_generation_ != generation) return;
    // Read now, because the next line moves the answer away.
    const bool good = answer && answer->has_value();
    self->apply_result(std::move(answer));
    if (!good) {
      // A failed fetch is tried again after 3000 ms, as often as it fails. A refresh in between
      // replaces this timer's handle and outdates its generation.
      self->feed_task_ = self->host_.start_timer(kRetryMs, [weak, generation] {
        auto s = weak.lock();
        if (s && s->feed_generation_ == generation) s->start_feed();
      });
      return;
    }
    self->feed_task_ = self->sources_.market_updates(
        [weak, generation](MarketWsUpdate u) {
          auto s = weak.lock();
          if (s && s->feed_generation_ == generation) s->apply_ws_update(u);
        },
        [] {});
  });
  // A source that answered at once has already stored the next step's handle.
  if (!*answered) feed_task_ = std::move(handle);
}

// An empty answer is shown as an error with a fixed text, like a fetch that failed with its own.
void MarketTablePanel::apply_result(RowsAnswer answer) {
  if (answer && answer->has_value()) {
    const auto n = replace_rows(std::move(**answer));
    const std::string ns = std::to_string(n);
    status_text_ = t("m_status_ok", {{"n", ns}});
    status_state_ = 1;
  } else {
    const std::string e = answer ? answer->error() : std::string("channel closed");
    status_text_ = t("m_status_err", {{"e", e}});
    status_state_ = 2;
  }
  host_.repaint();
}

// Asks for each icon name once in the panel's life, so a later metadata refresh requests icons for
// new names alone. The row count is returned even when there is no table to take the rows.
std::size_t MarketTablePanel::replace_rows(MarketRows rows) {
  std::vector<std::string> names;
  for (const auto& r : rows) {
    auto name = r.icon_name();
    if (requested_icons_.insert(name).second) names.push_back(std::move(name));
  }
  if (!names.empty()) ensure_logo_listener(names, 0);
  // Counted before the rows are moved into the table.
  const std::size_t n = rows.size();
  if (table_) {
    table_->replace_rows(std::move(rows));
    table_->set_loaded(true);
    table_->rebuild();
  }
  return n;
}

// Live frames patch the full row set, and rebuild() then filters and sorts it again. An update
// with an error is logged and leaves the rows as they are, so old prices stay on screen.
void MarketTablePanel::apply_ws_update(const MarketWsUpdate& u) {
  std::size_t n = table_ ? table_->rows().size() : 0;
  std::size_t updated = 0;
  using market_data::UpdateKind;
  switch (u.kind) {
    case UpdateKind::Metadata:
      if (u.error) {
        host_.log_stderr("[market metadata] periodic refresh: " + *u.error);
      } else if (u.rows) {
        n = updated = replace_rows(*u.rows);
      }
      break;
    case UpdateKind::AllDexs:
      if (u.error) {
        host_.log_stderr("[market ws] allDexsAssetCtxs: " + *u.error);
        all_dex_error_ = *u.error;
      } else if (u.dexs) {
        all_dex_count_ = saturating_inc(all_dex_count_);
        // A good frame clears its own stream's error, so the status recovers without a refresh.
        all_dex_error_.reset();
        if (table_) {
          updated = market_data::apply_all_dexs_ctxs(table_->rows(), *u.dexs);
          table_->rebuild();
          n = table_->rows().size();
        }
      }
      break;
    case UpdateKind::Fast:
      if (u.error) {
        host_.log_stderr("[market ws] fastAssetCtxs: " + *u.error);
        fast_error_ = *u.error;
      } else if (u.fast) {
        fast_count_ = saturating_inc(fast_count_);
        fast_error_.reset();
        if (table_) {
          updated = market_data::apply_fast_asset_ctxs(table_->rows(), *u.fast);
          table_->rebuild();
          n = table_->rows().size();
        }
      }
      break;
  }
  recompute_status(n, updated);
  host_.repaint();
}

// Once a fast frame has come, an error on either stream lowers the status to degraded and not to
// failed. Frames from the other stream alone also count as degraded. With neither frames nor
// errors, the text set by the fetch stays.
void MarketTablePanel::recompute_status(std::size_t n, std::size_t updated) {
  const std::string ns = std::to_string(n);
  if (fast_count_ > 0) {
    status_state_ = 1;
    if (!fast_error_ && !all_dex_error_) {
      const std::string us = std::to_string(updated);
      status_text_ = t("m_status_live", {{"n", ns}, {"updated", us}});
    } else {
      status_text_ = t("m_status_live_degraded", {{"n", ns}});
    }
  } else if (all_dex_count_ > 0) {
    status_state_ = 1;
    status_text_ = t("m_status_live_degraded", {{"n", ns}});
  } else if (fast_error_ || all_dex_error_) {
    status_state_ = 2;
    status_text_ = t("m_status_err", {{"e", fast_error_ ? *fast_error_ : *all_dex_error_}});
  }
}

// The cached universe is dropped before the new fetch, which could otherwise be answered from it.
// The rows on screen stay until the answer arrives.
void MarketTablePanel::refresh() {
  sources_.invalidate_universe();
  status_state_ = 0;
  status_text_ = t("m_status_loading");
  all_dex_count_ = fast_count_ = 0;
  all_dex_error_.reset();
  fast_error_.reset();
  start_feed();
  host_.repaint();
}

void MarketTablePanel::set_tab(MarketTab tab) {
  tab_ = tab;
  if (table_) {
    table_->set_tab(tab);
    table_->rebuild();
  }
  host_.repaint();
}

// Keeps the text as typed for the search box and gives the table a trimmed upper-case form: " btc
// " is stored as it is and searched as "BTC".
void MarketTablePanel::set_filter(std::string_view text) {
  search_value_ = std::string(text);
  if (table_) {
    table_->set_search(upper_ascii(unicode_text::trim(text)));
    table_->rebuild();
  }
  host_.repaint();
}

void MarketTablePanel::activate_search() {
  if (search_active_) return;
  search_active_ = true;
  if (table_) {
    std::weak_ptr<MarketTablePanel> weak = weak_from_this();
    host_.request_next_frame([weak] {
      if (auto s = weak.lock(); s && s->on_focus_search) s->on_focus_search();
    });
  }
  host_.repaint();
}

// The box stays open while it holds text, so an active filter remains visible; blanks alone count
// as empty.
void MarketTablePanel::search_blurred() {
  if (!unicode_text::trim(search_value_).empty()) return;
  search_active_ = false;
  host_.repaint();
}

void MarketTablePanel::row_selected(std::size_t i) {
  if (!table_ || i >= table_->shown().size()) return;
  const auto& row = table_->shown()[i];
  const auto sel = selection_for_row(row);
  const auto icon = row.icon_name();
  // Selecting a coin without an icon asks for it again, past the once-per-name rule of
  // replace_rows().
  if (!sources_.logo_loaded(icon)) retry_logo(icon);
  if (on_market_selected) on_market_selected(sel);
}

void MarketTablePanel::column_widths_changed(const std::vector<float>& widths) {
  if (!table_) return;
  table_->set_widths(widths);
  auto stored = config::market_col_widths();
  const auto& cols = table_->columns();
  // Stores the clamped width from the column, not the raw one, and writes into the existing map so
  // that hidden columns keep their widths.
  for (std::size_t i = 0; i < widths.size() && i < cols.size(); ++i) stored[cols[i].key] = cols[i].width;
  config::set_market_col_widths(stored);
}

void MarketTablePanel::toggle_favourite(std::string_view uid) {
  market_favorites::toggle(uid);
  // A changed favourite can add or remove a row on the favourites tab, so the filter has to run
  // again.
  if (table_) table_->rebuild();
  host_.repaint();
}

void MarketTablePanel::retry_logo(std::string_view icon_name) {
  host_.log_icon_retry(icon_name);
  ensure_logo_listener({std::string(icon_name)}, 1);
}

void MarketTablePanel::ensure_logo_listener(const std::vector<std::string>& names, int policy) {
  std::weak_ptr<MarketTablePanel> weak = weak_from_this();
  auto handle = sources_.request_icons(names, policy, [weak] {
    if (auto s = weak.lock()) s->host_.repaint();
  });
  // Only the first listener is kept; later requests still start their downloads.
  if (!icon_listener_started_) {
    icon_listener_started_ = true;
    icon_listener_ = std::move(handle);
  }
}

// Gives nothing until rows have loaded, so loading is not taken for an empty market. A search is
// checked before the tab: an empty favourites tab with a search text reports the search. The
// message quotes the text as typed, not its upper-case form.
std::optional<MarketTablePanel::EmptyState> MarketTablePanel::empty_state() const {
  if (!table_ || !table_->loaded() || table_->row_count() > 0) return std::nullopt;
  if (!unicode_text::trim(table_->search()).empty()) {
    const std::string q(unicode_text::trim(search_value_));
    return EmptyState{t("m_empty_filter", {{"q", q}}), t("m_empty_filter_hint")};
  }
  if (table_->tab() != MarketTab::Favorites) return EmptyState{t("m_empty_none"), std::nullopt};
  return EmptyState{t("m_empty_fav"), t("m_empty_fav_hint")};
}

}  // namespace quillmarch::market_table
