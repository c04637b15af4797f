#pragma once
// The fills and funding tables of the positions panel: which fills the fills tab keeps, their
// counts and sums, the rows one per fill or one per order, and the row looks of both tables
// (cells, direction label and colour, short hash), and the fills table kept between repaints.
// No widget here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/chunked_rows.hpp>
#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

using data::FundingLedgerRow;

// One row of the fills table: a fill, or an order made by grouping its fills. The texts view
// the texts of the snapshot's fills (a grouped order's `dir` is always one of its fills'
// direction texts or empty), so a row must not outlive the snapshot it was made from.
struct FillTableRow {
  std::string_view coin;
  std::string_view side;   // of the latest fill
  std::string_view dir;    // for an order, its fills' direction hints merged
  std::uint64_t time = 0;  // of the latest fill
  double px = 0;           // for an order, size-weighted
  double sz = 0;
  double start_position = 0;  // for an order, the extreme start by side
  double closed_pnl = 0;
  double fee = 0;
  std::uint64_t oid = 0;
  std::uint64_t tid = 0;  // of the latest fill
  bool crossed = false;
  double end_position = 0;
  std::uint64_t fill_count = 1;
  bool is_order_row = false;
  friend bool operator==(const FillTableRow&, const FillTableRow&) = default;
};

// +size for side "B", -size for any other side.
double signed_size(std::string_view side, double sz);
// The row of one fill (not an order row).
FillTableRow fill_table_row(const CompactFill& fill);
// Folds one more fill of the same order into an order row: size-weighted price (kept when the
// sizes add up to within the f64 epsilon of zero), sums, the extreme positions by the row's
// side as it was, the merged direction hint, and the latest (time, tid) with its side.
void merge_into_order_row(FillTableRow& row, const CompactFill& fill);

// The fills tab's table: with a round focus exactly the fills it matches (coin, then its order
// ids, else its span), else the coin filter and the window; the counts and sums over the kept
// fills; and the rows, newest first (equal times keep fill-map order, or for grouped rows
// ascending (coin bytes, oid) order).
struct FillTableTotals {
  std::uint64_t fill_count = 0;   // N
  std::uint64_t order_count = 0;  // distinct (coin, oid) pairs
  double traded_value = -0.0;     // sum of px x sz
  double fees = -0.0;
  double realized = -0.0;
  friend bool operator==(const FillTableTotals&, const FillTableTotals&) = default;
};
// `Fills` and `Orders`: the lists holding the rows (one array each, or shared chunks).
template <class Fills, class Orders>
struct FillTableOf : FillTableTotals {
  bool grouped = false;
  // Ungrouped: the fills in row order, viewed in place. Grouped: the order rows.
  Fills fills;
  Orders orders;

  [[nodiscard]] std::size_t size() const { return grouped ? orders.size() : fills.size(); }
  [[nodiscard]] FillTableRow row(std::size_t index) const {
    return grouped ? orders[index] : fill_table_row(*fills[index]);
  }
};
using FillTable = FillTableOf<std::vector<const CompactFill*>, std::vector<FillTableRow>>;
FillTable fill_table(const SmartMoneySnapshot& snapshot, const std::optional<SmartMoneyRoundFocus>& focus,
                     const std::optional<std::string>& coin_filter, const TimeBounds& window, bool group_by_order);

// ---- the table kept from one repaint to the next ----------------------------------------------

// The same table with its rows in shared chunks, so that the table after a live fill shares
// every chunk the fill left alone with the table before it.
using KeptFillTable = FillTableOf<data::ChunkedRows<const CompactFill*>, data::ChunkedRows<FillTableRow>>;

// The fills tab's table, kept between repaints so that a live fill costs what it changed.
//
// Why it exists: built whole, the table walks, sums and orders the wallet's every fill. On a
// followed wallet that was done on the UI thread after every live fill, and it grew with the
// history: 1.0 to 1.6 ms a repaint with 10,000 fills loaded and 10,000 fed, 3.4 to 4.6 ms with
// 50,000 and 2,000 (`us_repaint` of bench/smart_money_live_fills_bench.cpp), against 35 to 50
// and 65 to 95 us with the table kept. What it costs: the kept table holds its order pairs'
// index (22 to 43 bytes an order) for the next fills. A live update keeps the fills the table was made from (the same
// shared fill under every identity) and adds fills with higher identities; the table is then the kept one with only the
// new fills counted in and their rows put in place: the sums go on in fill-map order as a whole build adds them, so
// they are the same to the bit, and the rows land where the whole build's order puts them (an order row that gains a
// fill is taken out and put back where its new latest fill puts it). A window that moved (a relative range such as the
// last day, whose window moves with the clock on every repaint) keeps the table when it keeps exactly the fills the
// window before kept: every kept fill inside it, and every fill of the shown coins the window turned away (the latest
// before it, the earliest after it) still outside (`BM_FillsTabRepaintLastDay`: 0.69-1.14 ms a repaint built whole at
// 10,000 fills against 28-40 us kept, 3.9-5.4 ms at 50,000 against 47-72 us). Anything else (other fills, a fill
// replaced, other inputs, a great many new fills at once) builds the table whole.
class FillTableKeeper {
 public:
  FillTableKeeper();
  ~FillTableKeeper();
  FillTableKeeper(const FillTableKeeper&) = delete;
  FillTableKeeper& operator=(const FillTableKeeper&) = delete;

  // The table `fill_table` gives for these inputs. Its rows point into the snapshot's fills:
  // whoever reads them holds the snapshot.
  std::shared_ptr<const KeptFillTable> table(const std::shared_ptr<const SmartMoneySnapshot>& snapshot,
                                             const std::optional<SmartMoneyRoundFocus>& focus,
                                             const std::optional<std::string>& coin_filter, const TimeBounds& window,
                                             bool group_by_order);
  // Drops the kept table and the snapshot it was made from.
  void clear();
  // How many tables were built whole (for tests).
  [[nodiscard]] std::uint64_t whole_builds() const { return whole_builds_; }

 private:
  struct Index;
  std::shared_ptr<const SmartMoneySnapshot> snapshot_;
  std::optional<SmartMoneyRoundFocus> focus_;
  std::optional<std::string> coin_filter_;
  TimeBounds window_;
  bool grouped_ = false;
  std::shared_ptr<const KeptFillTable> table_;
  std::unique_ptr<Index> index_;  // what counting more fills in needs
  std::uint64_t whole_builds_ = 0;
};

// ---- fill rows ------------------------------------------------------------------------------

// In a language beginning with "zh": "买入现货" / "卖出现货" for a spot coin bought / sold,
// else `classify` of the direction and the positions around the fill; in any other language
// the direction text as stored.
std::string fill_direction_label(const FillTableRow& row, std::string_view locale);
// Up for a direction with "Long" or "多" or a side "B"; down for "Short" or "空" or a side "A";
// the text colour otherwise (tested in that order).
Tone fill_direction_tone(std::string_view dir, std::string_view side);

// The header: "TID" (or "成交笔数" when grouping) ... "订单号" flexible.
std::vector<Cell> fill_header(bool group_by_order);
// Row "sm-fill-order-row", clickable; `selected` when the coin filter is the row's coin.
RowLook fill_order_row(const FillTableRow& row, bool selected, std::string_view locale);

// ---- funding rows ---------------------------------------------------------------------------

// The funding tab's rows: the ledger rows inside the window (no coin filter), in list order;
// whether any of them has a hash that is not blank; the sum of the amounts they have.
struct FundingTable {
  std::vector<std::size_t> rows;  // indices into the snapshot's `ledger_rows`
  bool has_hash = false;
  double total = -0.0;
};
FundingTable funding_table(const SmartMoneySnapshot& snapshot, const TimeBounds& window);

// A hash of more than 10 bytes as its first 6 characters, "…" and its last 4; shorter ones
// whole. Characters are code points (a malformed byte counts as one); a text of fewer than
// ten characters is shown whole, as the two ends would repeat characters.
std::string short_hash(std::string_view hash);

// "详情" is fixed at 420 px with the hash column, else the flexible last column.
std::vector<Cell> funding_header(bool show_hash);
// Row "sm-funding-row", not clickable.
RowLook funding_row(const FundingLedgerRow& row, bool show_hash);

}  // namespace quillmarch::smart_money::positions
