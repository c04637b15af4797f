/*
 * Turns alerts into the texts and colour roles of the panel's rows, and typed form texts into new
 * alerts. The free functions keep no state; the model holds the toggles, the status text and a
 * copy of the book. Each change goes to the store first and is followed by `reload`, so the copy
 * is replaced from the store and never edited in place. Labels and messages are looked up by text
 * key through `quillmarch::t`, and the key functions choose which one.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QString>

#include <decimal/decimal.hpp>
#include <quillmarch/alerts_panel.hpp>
#include <quillmarch/audit_panel.hpp>
#include <quillmarch/i18n.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::alerts_panel {

namespace {

// The largest double has 309 digits before the point, so with a sign, the point and six decimals
// it fits the 400 bytes. `snprintf` returns the length it wanted, not the length it wrote, hence
// the `min`.
std::string fixed(double v, int decimals) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

std::string trimmed(const std::string& s) { return std::string(unicode_text::trim(s)); }

}  // namespace

std::string_view op_label_key(AlertOp op) {
  switch (op) {
    case AlertOp::Above: return "al_op_cross_above";
    case AlertOp::Below: return "al_op_cross_below";
    case AlertOp::AtOrAbove: return "al_op_at_or_above";
    case AlertOp::AtOrBelow: return "al_op_at_or_below";
  }
  // Reached only by a value that no case names; it yields an empty key.
  return "";
}

Tone op_tone(AlertOp op) {
  switch (op) {
    case AlertOp::Above: return Tone::Up;
    case AlertOp::Below: return Tone::Down;
    case AlertOp::AtOrAbove: return Tone::UpAt75;
    case AlertOp::AtOrBelow: return Tone::DownAt75;
  }
  return Tone::Text;
}

std::string_view refusal_key(alerts_data::AddRefusal refusal) {
  switch (refusal) {
    case alerts_data::AddRefusal::PriceNotFinite: return "al_bad_price";
    case alerts_data::AddRefusal::IdsExhausted: return "al_ids_exhausted";
    case alerts_data::AddRefusal::FileTooLarge: return "al_book_too_large";
  }
  // An unlisted refusal falls back to the bad-price text, so a refused add still has a message.
  return "al_bad_price";
}

std::string_view metric_label_key(AlertMetric metric) {
  switch (metric) {
    case AlertMetric::Price: return "al_metric_price";
    case AlertMetric::ChangePct: return "al_metric_chgpct";
    case AlertMetric::Funding: return "al_metric_funding";
  }
  return "";
}

std::string format_value(AlertMetric metric, double v) {
  switch (metric) {
    case AlertMetric::ChangePct: return fixed(v, 2) + "%";
    case AlertMetric::Funding: return fixed(v, 4) + "%";
    case AlertMetric::Price: break;
  }
  const double a = std::fabs(v);
  // The step is chosen before rounding and ignores the sign: 9999.5 gets two decimals (9999.50),
  // and 99.9996 gets three and shows as 100.000.
  const int decimals = a >= 10000 ? 1 : a >= 100 ? 2 : a >= 1 ? 3 : a >= 0.01 ? 5 : 6;
  return fixed(v, decimals);
}

Lists split(const std::vector<Alert>& alerts) {
  Lists out;
  for (const auto& a : alerts) (a.armed ? out.armed : out.triggered).push_back(a);
  // Taken before the list is cut. The sort is stable, so alerts with equal times, or with none,
  // keep their book order; the cut must come after it or newer alerts could be lost.
  out.heading = !out.triggered.empty();
  std::stable_sort(out.triggered.begin(), out.triggered.end(), [](const Alert& x, const Alert& y) {
    if (x.triggered_at && y.triggered_at) return *x.triggered_at > *y.triggered_at;
    return x.triggered_at.has_value() && !y.triggered_at.has_value();
  });
  if (out.triggered.size() > kTriggeredShown) out.triggered.resize(kTriggeredShown);
  return out;
}

RowView row_view(const Alert& alert, std::int64_t offset_secs) {
  RowView r;
  r.coin = alert.coin;
  if (alert.metric != AlertMetric::Price) r.metric = quillmarch::t(metric_label_key(alert.metric));
  r.op = quillmarch::t(op_label_key(alert.op));
  r.op_tone = op_tone(alert.op);
  r.threshold = format_value(alert.metric, alert.price);
  if (alert.triggered_at) {
    // A time before the epoch is shown as the epoch itself. The fired value below uses the alert's
    // own metric, so it reads in the same unit as the threshold.
    std::string text = audit_panel::fmt_ts_with(std::max<std::int64_t>(*alert.triggered_at, 0), offset_secs);
    text += " @";
    if (alert.triggered_px) text += format_value(alert.metric, *alert.triggered_px);
    r.trigger = std::move(text);
  }
  r.id = alert.id;
  return r;
}

std::optional<std::uint64_t> parse_cooldown(std::string_view text) {
  if (text.empty()) return 60;
  if (text.front() == '-') return std::nullopt;  // "-0" too: a sign other than "+" is refused
  const auto v = decimal::parse_u64(text);
  if (!v) return std::nullopt;
  // Raised, not refused: "3" and "0" both give 5.
  return std::max<std::uint64_t>(*v, 5);
}

AlertsPanelModel::AlertsPanelModel(alerts_data::AlertStore& store)
    : store_(store), alerts_(store.snapshot()), status_(quillmarch::t("al_status")) {}

void AlertsPanelModel::reload() { alerts_ = store_.snapshot(); }

bool AlertsPanelModel::submit(const FormTexts& form) {
  const std::string coin = QString::fromStdString(trimmed(form.coin)).toUpper().toStdString();
  const auto price = decimal::parse_f64(unicode_text::trim(form.price));
  // Only a Price threshold must be above zero; -5 is a valid 24-hour change and 0 a valid funding
  // level. The finite check applies to all metrics.
  if (!price || !std::isfinite(*price) || (metric_ == AlertMetric::Price && !(*price > 0))) {
    status_ = quillmarch::t("al_bad_price");
    return false;
  }
  if (coin.empty()) {
    status_ = quillmarch::t("al_bad_coin");
    return false;
  }
  const std::string url = trimmed(form.webhook);
  if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://")) {
    status_ = quillmarch::t("al_bad_webhook");
    return false;
  }
  const std::string body = trimmed(form.body);
  // A template without a URL would never be sent, so it is refused here, not dropped silently.
  if (!body.empty() && url.empty()) {
    status_ = quillmarch::t("al_body_without_url");
    return false;
  }
  // The cooldown text is read only while repeat is on, so a bad text left in the field can't block
  // a one-time alert. The empty value also selects the message at the end.
  std::optional<std::uint64_t> cooldown;
  if (repeat_) {
    cooldown = parse_cooldown(unicode_text::trim(form.cooldown));
    if (!cooldown) {
      status_ = quillmarch::t("al_bad_cooldown");
      return false;
    }
  }
  const auto added = store_.add_full(coin, op_, *price, metric_, cooldown,
                                     url.empty() ? std::nullopt : std::optional<std::string>(url),
                                     body.empty() ? std::nullopt : std::optional<std::string>(body));
  // Runs before the result is looked at, so the list is fresh after a refusal by the store too.
  reload();
  if (!added) {
    status_ = quillmarch::t(refusal_key(added.error()));
    return false;
  }
  // Reports the cooldown in force, not the typed one: "3" is announced as 5 seconds.
  status_ = cooldown ? quillmarch::t("al_added_cd", {{"coin", coin}, {"secs", std::to_string(*cooldown)}})
                     : quillmarch::t("al_added", {{"coin", coin}});
  return true;
}

// Steps through the enumerators by number, so they must run from 0 without gaps in the order of
// the cycle; a further metric needs the 3 raised, and a further operator the 4 below.
void AlertsPanelModel::toggle_metric() { metric_ = static_cast<AlertMetric>((static_cast<int>(metric_) + 1) % 3); }

void AlertsPanelModel::toggle_op() { op_ = static_cast<AlertOp>((static_cast<int>(op_) + 1) % 4); }

// Reloading at once takes the row out of the copy without waiting for the next periodic refresh.
void AlertsPanelModel::remove(std::uint64_t id) {
  store_.remove(id);
  reload();
}

}  // namespace quillmarch::alerts_panel
