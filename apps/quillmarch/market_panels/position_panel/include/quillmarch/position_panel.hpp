#pragma once
// The observed-positions panel's model: the open positions of wallets seen as counterparties in
// the public trades, as the background position index reports them, largest value first, with
// a value floor and a coin filter that follows the linked market. Its texts are fixed Chinese
// texts in every language. A Qt panel owns one and paints the rows it builds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/position_index.hpp>

namespace quillmarch::position_panel {

using orderbook_data::MarketSel;
using position_index::IndexMsg;
using position_index::ObservedPosition;
using TaskHandle = std::shared_ptr<void>;

inline constexpr double kMinNotionalSteps[] = {0, 10'000, 100'000, 1'000'000};
inline constexpr std::size_t kMaxRows = 300;

class PosHost {
 public:
  virtual ~PosHost() = default;
  virtual void repaint() = 0;
};

// The index's messages. Every wake-up hands all messages waiting at that moment to `sink` on the
// UI thread, until the handle is dropped.
class PosSource {
 public:
  virtual ~PosSource() = default;
  using Sink = std::function<void(std::vector<IndexMsg>)>;
  virtual TaskHandle index(Sink sink) = 0;
};

// position_index::stream_index on the main network, drained on the UI thread through `post`.
std::shared_ptr<PosSource> live_source(std::function<void(std::function<void()>)> post);

struct RowView {
  std::string coin;
  std::string side;  // 多 / 空
  bool is_long = false;
  std::string value;                  // 1.23亿, 5.68万, 1234.50
  std::string leverage;               // 10x
  std::optional<std::string> liq_px;  // none: drawn as "—"
  std::string address;                // 0x1234…abcd
  friend bool operator==(const RowView&, const RowView&) = default;
};

class PositionPanel : public std::enable_shared_from_this<PositionPanel> {
 public:
  static std::shared_ptr<PositionPanel> create(std::shared_ptr<PosHost> host, std::shared_ptr<PosSource> source);

  void apply_batch(std::vector<IndexMsg> msgs);
  void apply(const IndexMsg& msg);
  void deliver(const MarketSel& sel);
  void floor_click();
  void coin_click();

  // ---- what the view reads --------------------------------------------------------------
  // The listed positions: at or above the floor, of the filter coin, largest value first, at
  // most 300.
  std::vector<const ObservedPosition*> list() const;
  std::string status_text() const;
  bool has_data() const { return has_data_; }
  bool pass_running() const { return total_ > 0 && done_ < total_; }
  std::string floor_label() const;
  std::string coin_label() const;
  bool coin_filter_on() const { return coin_filter_.has_value(); }
  // The body's first line when nothing is listed.
  std::string empty_text() const { return pass_running() ? "正在查观察到的地址…" : "还没观察到持仓"; }
  std::size_t address_count() const { return by_address_.size(); }
  std::size_t floor_level() const { return floor_level_; }

 private:
  PositionPanel(std::shared_ptr<PosHost> host, std::shared_ptr<PosSource> source);

  std::shared_ptr<PosHost> host_;
  std::shared_ptr<PosSource> source_;
  std::optional<std::string> coin_filter_;
  std::optional<std::string> coin_;
  std::optional<std::uint32_t> yielding_;
  TaskHandle task_;
  std::map<std::string, std::vector<ObservedPosition>> by_address_;
  std::size_t floor_level_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t holders_ = 0;
  std::uint32_t pass_ = 0;
  bool has_data_ = false;
};

// ≥1亿: two decimals and 亿; ≥1万: two decimals and 万; below: two decimals.
std::string value_text(double notional);
// Decimals by magnitude: 1 from 10000, 2 from 100, 3 from 1, 5 from 0.01, 6 below.
std::string liq_px_text(double px);
RowView build_row(const ObservedPosition& p);

}  // namespace quillmarch::position_panel
