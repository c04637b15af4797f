// The notice loop's takes turned into toasts: a staged update, the outcome of a manual update
// check and the price alerts that fired.
#include <charconv>
#include <cmath>

#include <quillmarch/i18n.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <ui_baseui/toast_state.hpp>

namespace quillmarch::top_bar_view {

namespace ab = address_bar;

namespace {

// Fixed decimals through to_chars: the C library's printf would follow the process locale,
// which the window system sets from the environment.
std::string notice_fixed(double v, int decimals, bool sign) {
  // A value too long for the buffer makes to_chars report an error, and the result is an empty
  // string.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  std::string out(buf, end);
  // Only the plus has to be added, as to_chars writes the minus itself: 0.5 with two decimals
  // gives "+0.50", and -0.001 gives "-0.00".
  if (sign && !out.starts_with('-')) out.insert(out.begin(), '+');
  return out;
}

// Smaller prices get more decimals, judged by magnitude: 64250.37 gets one and shows as 64250.4,
// while 0.0123 gets five and shows as 0.01230.
int price_decimals(double v) {
  const double m = std::fabs(v);
  if (m >= 10000) return 1;
  if (m >= 100) return 2;
  if (m >= 1) return 3;
  if (m >= 0.01) return 5;
  return 6;
}

std::string_view condition_sign(ab::FiredAlert::Condition c) {
  switch (c) {
    case ab::FiredAlert::Condition::CrossUp: return "↗";
    case ab::FiredAlert::Condition::CrossDown: return "↘";
    case ab::FiredAlert::Condition::AtLeast: return "≥";
    case ab::FiredAlert::Condition::AtMost: return "≤";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

ui_baseui::ToastSpec toast(ui_baseui::ToastKind kind, std::string title) {
  ui_baseui::ToastSpec toast;
  toast.kind = kind;
  toast.title = std::move(title);
  return toast;
}

}  // namespace

// A missing, infinite or NaN value gives an empty text. A price stands alone, while the other
// metrics carry a label, a sign and a percent sign: a change of 3.456 reads as the label followed
// by "+3.46%".
std::string fired_alert_value_text(const ab::FiredAlert& alert) {
  if (!alert.value || !std::isfinite(*alert.value)) return {};
  const double v = *alert.value;
  switch (alert.metric) {
    case ab::FiredAlert::Metric::Price: return notice_fixed(v, price_decimals(v), false);
    case ab::FiredAlert::Metric::ChangePct: return t("al_metric_chgpct") + " " + notice_fixed(v, 2, true) + "%";
    case ab::FiredAlert::Metric::Funding: return t("al_metric_funding") + " " + notice_fixed(v, 4, true) + "%";
  }
  return {};
}

// Toasts come out in a fixed order: the staged update, the manual check, then the alerts in the
// order the service returned them. With nothing to report the list is empty.
std::vector<ui_baseui::ToastSpec> take_notice_toasts(ab::AddressBarServices& services) {
  using ui_baseui::ToastKind;
  std::vector<ui_baseui::ToastSpec> out;
  if (auto staged = services.take_staged_notice())
    out.push_back(toast(ToastKind::Success, t("upd_ready", {{"v", *staged}})));
  if (auto manual = services.take_manual_result()) {
    switch (manual->kind) {
      case ab::UpdateOutcome::Kind::UpToDate:
        out.push_back(toast(ToastKind::Info, t("upd_uptodate", {{"v", manual->text}})));
        break;
      case ab::UpdateOutcome::Kind::Disabled: out.push_back(toast(ToastKind::Info, t("upd_disabled"))); break;
      case ab::UpdateOutcome::Kind::Failed:
        out.push_back(toast(ToastKind::Warning, t("upd_failed", {{"e", manual->text}})));
        break;
    }
  }
  for (const auto& alert : services.take_triggered_alerts()) {
    // Played once per alert, so three alerts taken together start three cues. An alert without a
    // usable value still gets its toast, with an empty price.
    sound::play(sound::CueKind::Alert, 0);
    const std::string px = fired_alert_value_text(alert);
    out.push_back(
        toast(ToastKind::Success,
              t("al_fired_toast", {{"coin", alert.coin}, {"dir", condition_sign(alert.condition)}, {"px", px}})));
  }
  return out;
}

}  // namespace quillmarch::top_bar_view
