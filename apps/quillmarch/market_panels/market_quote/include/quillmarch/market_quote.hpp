#pragma once
// The quote card's model: one perpetual market's context polled every 5 s, its 24-hour high
// and low every 60 s, its icon and its annotation (builder-deployed perpetuals, looked up once
// per process), and the values its view draws. The card reaches the outside world only through
// an injected host and sources; the Qt widget (market_quote_view.hpp) owns one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/config.hpp>
#include <quillmarch/market_quote_data.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::market_quote {

using market_quote_data::AnnotationAnswer;
using market_quote_data::HighLowAnswer;
using market_quote_data::QuoteAnswer;
using market_quote_data::QuoteSnapshot;
using orderbook_data::MarketSel;

// A pending request, a running timer or a listener; dropping it cancels it.
using TaskHandle = std::shared_ptr<void>;

inline constexpr std::int64_t kQuotePollMs = 5000;
inline constexpr std::int64_t kCandlePollMs = 60000;

class QuoteHost {
 public:
  virtual ~QuoteHost() = default;
  virtual void repaint() = 0;
  // Runs `fn` once after `delay_ms` unless the handle is dropped first.
  virtual TaskHandle start_timer(std::int64_t delay_ms, std::function<void()> fn) = 0;
};

// Answers arrive on the UI thread unless the handle was dropped first; nothing means the
// answer channel closed without an answer.
class QuoteSources {
 public:
  virtual ~QuoteSources() = default;
  virtual TaskHandle fetch_quote(const std::string& coin, std::function<void(std::optional<QuoteAnswer>)> done) = 0;
  virtual TaskHandle fetch_high_low(const std::string& coin,
                                    std::function<void(std::optional<HighLowAnswer>)> done) = 0;
  virtual TaskHandle fetch_annotation(const std::string& coin,
                                      std::function<void(std::optional<AnnotationAnswer>)> done) = 0;
  // Starts loading the coin's icon; `changed` runs on each icon signal until the handle is
  // dropped or the signal channel fails.
  virtual TaskHandle watch_logo(const std::string& coin, std::function<void()> changed) = 0;
};

class QuotePanel : public std::enable_shared_from_this<QuotePanel> {
 public:
  // A card on "BTC" with its polls, icon task and annotation lookup started.
  static std::shared_ptr<QuotePanel> create(QuoteHost& host, QuoteSources& sources);

  void set_market(const MarketSel& sel);
  void refresh();
  void restart_polls();
  void refresh_logo();
  void refresh_annotation();
  void apply_ctx(std::optional<QuoteAnswer> answer);
  void apply_candle(std::optional<HighLowAnswer> answer);

  const std::string& coin() const { return coin_; }
  const std::string& status() const { return status_; }
  const std::optional<std::string>& provider() const { return provider_; }
  const std::optional<QuoteSnapshot>& snapshot() const { return snapshot_; }
  const std::optional<std::pair<std::string, std::string>>& pending_high_low() const { return pending_high_low_; }
  const std::optional<std::string>& annotation() const { return annotation_; }
  std::uint8_t load_state() const { return load_state_; }

 private:
  QuotePanel(QuoteHost& host, QuoteSources& sources);
  void quote_step(std::string coin, std::uint64_t gen);
  void candle_step(std::string coin, std::uint64_t gen);

  QuoteHost& host_;
  QuoteSources& sources_;
  std::string coin_ = "BTC";
  std::string status_;
  std::optional<std::string> provider_;
  std::optional<QuoteSnapshot> snapshot_;
  std::optional<std::pair<std::string, std::string>> pending_high_low_;
  std::optional<std::string> annotation_;
  TaskHandle quote_task_, candle_task_, logo_task_, annotation_task_;
  std::uint64_t poll_gen_ = 0;
  std::uint8_t load_state_ = 0;
};

// The process-wide annotation cache: an entry without text means "asked, none".
std::optional<std::optional<std::string>> cached_annotation(std::string_view coin);
namespace detail {
void clear_annotation_cache_for_tests();
}

// ---- view values ---------------------------------------------------------------------------

enum class Tone : std::uint8_t { Text, Muted, Up, Down, Gold };

// v ≥ 1e8: "x.xx亿"; v ≥ 1e4: "x.xx万"; else two decimals. The same in every language.
std::string compact_number(double v);
// The change with a sign and 5/3/2 decimals by size, two spaces, the signed percentage.
std::string change_line(double change, double change_pct);
Tone sign_tone(double v);

struct GridCell {
  std::string label;
  std::string value;
  Tone tone = Tone::Text;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};
// The eleven cells of the day grid; every value "—" in muted without a snapshot.
std::vector<GridCell> grid_cells(const std::optional<QuoteSnapshot>& snapshot);

struct CardView {
  std::string name;                 // coin after its last ':'
  std::optional<std::string> chip;  // the snapshot's label
  std::string pill;                 // Loading / Live / Offline
  Tone pill_tone = Tone::Muted;
  std::string mark = "—";
  Tone change_tone = Tone::Muted;
  std::string change;     // empty without a snapshot
  std::string reference;  // empty without a snapshot
  std::string funding_label;
  std::string funding_value = "—";
  Tone funding_tone = Tone::Muted;
  std::vector<GridCell> grid;
  std::optional<std::string> description;
};
// `builtin` is the built-in description of the coin for the locale, if any.
CardView card_view(const QuotePanel& card, funding_display::FundingDisplayMode mode,
                   const std::optional<std::string>& builtin);

}  // namespace quillmarch::market_quote
