// The frame's controls that only change the view state: the date range picker's clicks and
// the lists' scroll positions.
#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

namespace quillmarch::smart_money::positions {

DayNumber PositionsModel::today() const { return day_of_ms(host_->wall_ms()); }
std::uint64_t PositionsModel::wall_ms() const { return host_->wall_ms(); }

void PositionsModel::ensure_date_range_picker() { positions::ensure_date_range_picker(state_); }

void PositionsModel::toggle_date_calendar() {
  positions::toggle_date_calendar(state_, today());
  notify();
}

void PositionsModel::move_date_calendar(std::int64_t months) {
  // Listeners are told only when the free function returns true, as in
  // close_calendar_on_outside_release; the toggle, jump, select and clear actions notify on every
  // call.
  if (positions::move_date_calendar(state_, months, today())) notify();
}

void PositionsModel::jump_date_calendar_to_today() {
  positions::jump_date_calendar_to_today(state_, today());
  notify();
}

void PositionsModel::select_calendar_day(DayNumber day) {
  positions::select_calendar_day(state_, day);
  notify();
}

void PositionsModel::select_calendar_preset(DayNumber start, DayNumber end) {
  positions::select_calendar_preset(state_, start, end);
  notify();
}

void PositionsModel::clear_calendar_range() {
  positions::clear_calendar_range(state_);
  notify();
}

void PositionsModel::close_calendar_on_outside_release() {
  if (positions::close_calendar_on_outside_release(state_)) notify();
}

void PositionsModel::set_list_offset(SmartMoneyTab tab, double offset_px) {
  const auto i = static_cast<std::size_t>(tab);
  // A tab value past the end of scroll_handles is dropped instead of indexing out of bounds. The
  // offset is stored without notify(), so scrolling by itself reports no change.
  if (i < state_.scroll_handles.size()) state_.scroll_handles[i].offset_px = offset_px;
}

void PositionsModel::set_account_switch_enabled(bool enabled) {
  if (state_.account_switch_enabled == enabled) return;
  state_.account_switch_enabled = enabled;
  // Switching off also closes the popover, so that it cannot stay open for a control that is
  // disabled.
  if (!enabled) state_.account_popover_open = false;
  notify();
}

std::function<TaskHandle(std::uint64_t, std::function<void()>)> PositionsModel::hold_timer() {
  // The returned callable holds a weak pointer, so a copy kept elsewhere does not prolong the
  // model's life. Once the model is gone it returns a null handle and drops fn without running it.
  std::weak_ptr<PositionsModel> weak = weak_from_this();
  return [weak](std::uint64_t delay_ms, std::function<void()> fn) -> TaskHandle {
    const auto self = weak.lock();
    if (!self) return nullptr;
    return self->host_->start_timer(delay_ms, std::move(fn));
  };
}

}  // namespace quillmarch::smart_money::positions
