/*
 * Turns audit rows into the text, colour and position of each cell, and keeps the rows and status
 * that the view paints. reload() pulls rows from the source and changes the model's state;
 * row_view() and cell_spans() hold no state and are called while painting.
 */
#include <algorithm>
#include <chrono>
#include <ctime>

#include <quillmarch/audit_panel.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::audit_panel {

namespace {

// Rounds towards minus infinity where plain division rounds towards zero. For a time of -1 ms this
// gives second -1 and day -1, so the clock shows 23:59:59 and not a negative time.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string two(std::int64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// The first `n` characters (malformed bytes count one each), "…" when more followed.
std::string cut(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  for (; i < s.size() && count < n; ++count) {
    char32_t cp;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    // A decoded length of 0 still moves on by one byte, so malformed text cannot stall the loop.
    i += len ? len : 1;
  }
  // A text of exactly n characters is returned whole; 41 characters cut at 40 become 40 plus the
  // ellipsis.
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "…";
}

}  // namespace

std::string fmt_ts_with(std::int64_t ts_ms, std::int64_t offset_secs) {
  constexpr std::string_view kNone = "—";
  if (offset_secs < -86399 || offset_secs > 86399) return std::string(kNone);
  const std::int64_t secs = floor_div(ts_ms, 1000) + offset_secs;  // no overflow: |ts_ms / 1000| < 2^54
  const std::int64_t days = floor_div(secs, 86400);
  // The calendar's range: years -262143 to 262142, about ±95.7 million days around 1970.
  if (days < -96'465'293 || days > 95'026'236) return std::string(kNone);
  const std::int64_t in_day = secs - days * 86400;
  return two(in_day / 3600) + ":" + two(in_day / 60 % 60) + ":" + two(in_day % 60);
}

std::int64_t local_offset_at(std::int64_t ts_ms) {
  const std::time_t t = static_cast<std::time_t>(floor_div(ts_ms, 1000));
  std::tm tm{};
  // A time that cannot be converted is shown in UTC.
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

std::array<CellSpan, kColumnCount> cell_spans(int width) {
  std::array<CellSpan, kColumnCount> spans{};
  int x = kSidePadding;
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    // The fixed widths add up to 358, so the error cell starts at x = 366; a row 470 wide leaves
    // it 470 - 8 - 366 = 96. The column of width 0 must stay last, as it takes all the remaining
    // space.
    const int w = kColumns[i].width > 0 ? kColumns[i].width : std::max(0, width - kSidePadding - x);
    spans[i] = {x, w};
    x += w;
  }
  return spans;
}

int min_row_width() {
  int w = 2 * kSidePadding + kErrorMinWidth;
  for (const auto& c : kColumns) w += c.width;
  return w;
}

RowView row_view(const audit::AuditRow& row, std::int64_t offset_secs) {
  RowView v;
  v[Time] = {fmt_ts_with(row.ts_ms, offset_secs), Tone::Muted, true};
  v[Action] = {row.kind, Tone::Text, false};
  v[Market] = {row.coin, Tone::Text, false};
  v[Side] = {row.side, row.side == "B" ? Tone::Up : row.side == "A" ? Tone::Down : Tone::Muted, false};
  v[Price] = {row.price, Tone::Text, true};
  v[Size] = {row.size, Tone::Muted, true};
  // An empty ok means no result yet, which is different from false.
  if (!row.ok)
    v[Result] = {"…", Tone::Gold, false};
  else if (*row.ok)
    v[Result] = {"✓", Tone::Up, false};
  else
    v[Result] = {"✗", Tone::Down, false};
  v[Error] = {row.ok == false ? cut(row.error.value_or(""), kErrorChars) : std::string(), Tone::Down, false};
  return v;
}

AuditPanelModel::AuditPanelModel(Source source, Translate translate)
    : source_(std::move(source)), translate_(std::move(translate)) {}

void AuditPanelModel::reload() {
  auto read = source_(kRowLimit);
  if (!read) {
    status_ = read.error();
    level_ = 2;
    return;
  }
  // Replaced before the status is built, because the status reports the new row count.
  rows_ = std::move(*read);
  status_ = translate_("au_status_ok", std::to_string(rows_.size()));
  level_ = 1;
}

std::expected<std::vector<audit::AuditRow>, std::string> live_rows(std::int64_t limit) {
  return audit::with_audit([limit](audit::Audit& a) { return a.recent_rows(limit); });
}

}  // namespace quillmarch::audit_panel
