#pragma once
// The tab body last drawn, kept while nothing it reads has changed, so that a repaint with
// nothing new (a live update of another wallet's panel, a toggle of the popover, a hover)
// costs a comparison instead of a selection over the wallet's whole history.
//
// What a body reads: the snapshot, the state's tab, filters, focus, grouping, sort, time range
// and day, the history window and its label, and the language. The snapshot is compared by
// identity: the model never changes a snapshot someone else holds (it copies it first), and the
// cache holds the one it built from, so a changed snapshot is always another object. The window
// and its label are compared by value: with a relative time range they move with the clock,
// and the bodies that read them are built again when they do. The active TWAP and position
// history bodies read the clock itself (elapsed times, open rounds lasting until now), so they
// are built again whenever the time changes. Every other body reads the time only through
// the window.
//
// The fills tab's table is kept apart as well (`FillTableKeeper`): a live fill of the shown
// wallet gives a fresh body, but its table is the kept one with the new fills put in, as long
// as the filters, focus, window and grouping stayed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/fill_table.hpp>

namespace quillmarch::smart_money::positions {

class BodyCache {
 public:
  // The body of the state's tab for these inputs: the kept one when nothing it reads changed,
  // else a fresh build (which is then kept). The body stays valid as long as it is held.
  std::shared_ptr<const TabBody> body(const BodyInputs& in);
  // Drops the kept body, the kept fills table and the snapshot they hold.
  void clear();
  // How many bodies were built (for tests and the benchmark).
  std::uint64_t builds() const { return builds_; }

 private:
  struct Key {
    std::shared_ptr<const SmartMoneySnapshot> snapshot;
    SmartMoneyTab tab = SmartMoneyTab::Positions;
    std::string address;
    std::string note;
    std::optional<std::string> coin_filter;
    std::optional<std::string> linked_coin;
    std::optional<SmartMoneyRoundFocus> round_focus;
    bool round_filter = false;
    bool group_fills_by_order = false;
    std::uint8_t position_sort_column = 0;
    bool position_sort_desc = false;
    PositionsTimeRange time_range = PositionsTimeRange::All;
    std::optional<DateRange> date_calendar;
    std::optional<DayNumber> day_filter;
    TimeBounds window;
    std::string range_label;
    std::string locale;
    std::optional<std::uint64_t> now_ms;  // only for the bodies that read the clock
    friend bool operator==(const Key&, const Key&) = default;
  };
  static Key key_of(const BodyInputs& in);

  std::optional<Key> key_;
  std::shared_ptr<const TabBody> body_;
  FillTableKeeper fills_;  // kept while the fills tab is shown
  std::uint64_t builds_ = 0;
};

// Whether the tab's body reads the clock beyond the history window and its label.
bool body_reads_clock(SmartMoneyTab tab);

}  // namespace quillmarch::smart_money::positions
