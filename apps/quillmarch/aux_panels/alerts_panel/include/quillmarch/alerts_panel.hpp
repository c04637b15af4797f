#pragma once
// The alerts panel without any UI toolkit: the form that adds price, 24-hour-change and
// funding alerts (its checks in their order and their texts), the toggles, the list of armed
// alerts and of the latest triggered ones, and what each row shows in which colour. It reaches
// its alert store (the program's unless given one) only through snapshot, add_full and remove,
// and keeps a copy that the panel re-reads every 2 s.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/alerts_data.hpp>

namespace quillmarch::alerts_panel {

using alerts_data::Alert;
using alerts_data::AlertMetric;
using alerts_data::AlertOp;

inline constexpr std::size_t kTriggeredShown = 8;

// The colour roles of the panel; At75 is the role's colour at 75 % alpha.
enum class Tone : std::uint8_t { Text, Muted, Gold, Up, Down, UpAt75, DownAt75 };

// The label key of an operator ("al_op_cross_above", ...) and its colour.
std::string_view op_label_key(AlertOp op);
Tone op_tone(AlertOp op);
// "al_metric_price", "al_metric_chgpct", "al_metric_funding".
std::string_view metric_label_key(AlertMetric metric);

// A threshold or fired value as the row shows it: Price with decimals by magnitude (65000.0,
// 2500.50, 1.500, 0.50000, 0.005000), ChangePct "5.00%", Funding "0.0100%".
std::string format_value(AlertMetric metric, double v);

// The armed alerts in book order, and the latest triggered ones (latest first, those without a
// trigger time last, at most 8).
struct Lists {
  std::vector<Alert> armed;
  std::vector<Alert> triggered;
  bool heading = false;  // some alert is not armed
};
Lists split(const std::vector<Alert>& alerts);

// One row: coin, the metric label (not for Price), the operator label, the threshold, the
// trigger ("HH:MM:SS @value", none without a trigger time) and the delete button's alert id.
struct RowView {
  std::string coin;
  std::optional<std::string> metric;
  std::string op;
  Tone op_tone = Tone::Up;
  std::string threshold;
  std::optional<std::string> trigger;
  std::uint64_t id = 0;
};
// `offset_secs`: the local time zone's current offset from UTC.
RowView row_view(const Alert& alert, std::int64_t offset_secs);

// The form's texts as typed (the panel trims them).
struct FormTexts {
  std::string coin, price, webhook, body, cooldown;
};

// The text key of a refused add: "al_bad_price", "al_ids_exhausted", "al_book_too_large".
std::string_view refusal_key(alerts_data::AddRefusal refusal);

// The cooldown field: empty is 60 s; otherwise an unsigned decimal with at most one leading
// "+" that fits 64 bits; below 5 becomes 5. None when refused.
std::optional<std::uint64_t> parse_cooldown(std::string_view trimmed);

class AlertsPanelModel {
 public:
  // Takes the book's snapshot; the status is the text of "al_status". `store` outlives the model.
  explicit AlertsPanelModel(alerts_data::AlertStore& store = alerts_data::alert_store());

  const std::vector<Alert>& alerts() const { return alerts_; }
  const std::string& status() const { return status_; }
  bool repeat() const { return repeat_; }
  AlertMetric metric() const { return metric_; }
  AlertOp op() const { return op_; }

  // The refresh: a fresh snapshot of the book.
  void reload();
  // Checks the form in order (threshold, coin, webhook, body template, cooldown); the first
  // failing check sets its text as the status and adds nothing. Otherwise adds the alert,
  // reloads and reports it. True when an alert was added.
  bool submit(const FormTexts& form);
  // Price -> ChangePct -> Funding -> Price; Above -> Below -> AtOrAbove -> AtOrBelow -> Above.
  void toggle_metric();
  void toggle_op();
  void toggle_repeat() { repeat_ = !repeat_; }
  // Removes the alert from the book and reloads; the status stays.
  void remove(std::uint64_t id);

 private:
  alerts_data::AlertStore& store_;
  std::vector<Alert> alerts_;
  std::string status_;
  bool repeat_ = false;
  AlertMetric metric_ = AlertMetric::Price;
  AlertOp op_ = AlertOp::Above;
};

}  // namespace quillmarch::alerts_panel
