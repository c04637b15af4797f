// The alert book: its records in JSON, the process-wide copy with its lazy load, and the
// serialised saves of alerts.json.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

#include <file_io/file_io.hpp>
#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <unicode_text/unicode_text.hpp>

#include "store_internal.hpp"

namespace quillmarch::alerts_data {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmarch::alerts_data";
constexpr std::string_view kFileName = "alerts.json";
constexpr std::string_view kTempName = "alerts.json.tmp";
// Webhook URLs often carry a token: the file is the user's alone.
constexpr unsigned kFileMode = 0600;
// Far more than any real book (an alert with its webhook texts is a few hundred bytes); a
// larger file is not read.
constexpr std::size_t kFileMaxBytes = 8u << 20;

constexpr json_io::UnitName kOpNames[] = {{"Above"}, {"Below"}, {"AtOrAbove"}, {"AtOrBelow"}};
constexpr json_io::UnitName kMetricNames[] = {{"Price"}, {"ChangePct"}, {"Funding"}};

fs::path file_path() { return config::config_dir() / kFileName; }

}  // namespace

std::string_view op_name(AlertOp op) { return kOpNames[static_cast<std::size_t>(op)].name; }
std::string_view metric_name(AlertMetric metric) { return kMetricNames[static_cast<std::size_t>(metric)].name; }
std::string_view op_symbol(AlertOp op) {
  switch (op) {
    case AlertOp::Above: return "↗";
    case AlertOp::Below: return "↘";
    case AlertOp::AtOrAbove: return "≥";
    case AlertOp::AtOrBelow: return "≤";
  }
  return "";
}

// ---- reading -----------------------------------------------------------------------------

bool read_json(json_io::Reader& r, AlertOp& v) {
  std::size_t index = 0;
  if (!json_io::read_unit_variant(r, kOpNames, index)) return false;
  v = static_cast<AlertOp>(index);
  return true;
}

bool read_json(json_io::Reader& r, AlertMetric& v) {
  std::size_t index = 0;
  if (!json_io::read_unit_variant(r, kMetricNames, index)) return false;
  v = static_cast<AlertMetric>(index);
  return true;
}

JSON_IO_RECORD(Alert);
JSON_IO_DEFINE_RECORD(Alert, "Alert", JSON_IO_FIELD(Alert, id, Required), JSON_IO_FIELD(Alert, coin, Required),
                      JSON_IO_FIELD(Alert, op, Required), JSON_IO_FIELD(Alert, price, Required),
                      JSON_IO_FIELD(Alert, metric, Default), JSON_IO_FIELD(Alert, armed, Required),
                      JSON_IO_FIELD(Alert, triggered_at, Optional), JSON_IO_FIELD(Alert, triggered_px, Optional),
                      JSON_IO_FIELD(Alert, cooldown_secs, Optional), JSON_IO_FIELD(Alert, webhook_url, Optional),
                      JSON_IO_FIELD(Alert, webhook_body, Optional), JSON_IO_FIELD(Alert, fire_count, Default))

JSON_IO_RECORD(AlertBook);
JSON_IO_DEFINE_RECORD(AlertBook, "AlertBook", JSON_IO_FIELD(AlertBook, alerts, Required),
                      JSON_IO_FIELD(AlertBook, next_id, Required))

std::expected<AlertBook, std::string> book_from_json(std::string_view text) {
  auto book = json_io::from_text<AlertBook>(text);
  if (!book) return std::unexpected(book.error().to_string());
  for (auto& a : book->alerts) a.primed = false;
  return std::move(*book);
}

// ---- writing -----------------------------------------------------------------------------

namespace {

// An optional member is always written: its value, or null when it has none.
template <typename T, typename Arg>
void optional_field(json_io::Writer& w, std::string_view key, const std::optional<T>& v,
                    void (json_io::Writer::*write)(Arg)) {
  w.key(key);
  if (v)
    (w.*write)(*v);
  else
    w.null();
}

}  // namespace

std::string AlertBook::to_json() const {
  std::string out;
  out.reserve(64 + alerts.size() * 320);
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  w.key("alerts");
  w.begin_array();
  for (const auto& a : alerts) {
    w.begin_object();
    w.key("id");
    w.uint(a.id);
    w.key("coin");
    w.string(a.coin);
    w.key("op");
    w.string(op_name(a.op));
    w.key("price");
    w.number(a.price);
    w.key("metric");
    w.string(metric_name(a.metric));
    w.key("armed");
    w.boolean(a.armed);
    optional_field(w, "triggered_at", a.triggered_at, &json_io::Writer::sint);
    optional_field(w, "triggered_px", a.triggered_px, &json_io::Writer::number);
    optional_field(w, "cooldown_secs", a.cooldown_secs, &json_io::Writer::uint);
    optional_field(w, "webhook_url", a.webhook_url, &json_io::Writer::string);
    optional_field(w, "webhook_body", a.webhook_body, &json_io::Writer::string);
    w.key("fire_count");
    w.uint(a.fire_count);
    w.end_object();
  }
  w.end_array();
  w.key("next_id");
  w.uint(next_id);
  w.end_object();
  return out;
}

// ---- the process-wide book ---------------------------------------------------------------

namespace detail {

Store& store() {
  static auto* s = new Store();
  return *s;
}

AlertBook& book_locked(Store& s) {
  if (!s.book) s.book = load();
  return *s.book;
}

PendingSave text_locked(Store& s) { return PendingSave{++s.save_seq, s.book->to_json()}; }

namespace {

struct Saver {
  std::mutex m;
  std::uint64_t written = 0;  // the sequence number of the newest text written or skipped
  bool blocked = false;       // a damaged file that could not be set aside stays as it is
};

Saver& saver() {
  static auto* s = new Saver();
  return *s;
}

void write_file(const std::string& text) {
  // The directory is the shell's to create; a missing one makes the save fail quietly.
  (void)file_io::replace_file(file_path(), text, {.mode = kFileMode, .temp_name = std::string(kTempName)});
}

}  // namespace

void set_blocked(bool on) {
  auto& s = saver();
  std::lock_guard lock(s.m);
  s.blocked = on;
}

void save(const PendingSave& pending) {
  auto& s = saver();
  std::lock_guard lock(s.m);
  // A text produced before one already written is older: writing it would undo a change.
  if (pending.seq <= s.written) return;
  s.written = pending.seq;
  if (s.blocked) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file_path(), ec))) return;
    s.blocked = false;  // the user removed the file: saving may go on
  }
  write_file(pending.text);
}

void reset() {
  auto& s = saver();
  std::lock_guard lock(s.m);
  s.written = 0;
  s.blocked = false;
}

}  // namespace detail

AlertBook load() {
  const fs::path path = file_path();
  std::string text;
  std::string why;
  if (layout_prefs::read_text_file(path, kFileMaxBytes, text, why) != layout_prefs::ReadOutcome::Ok) return {};
  auto book = book_from_json(text);
  if (book) return std::move(*book);
  if (auto moved = layout_prefs::move_aside_bad(path, kFileMode)) {
    log_sink::warn(kTarget, "alerts.json 损坏，改名 .bad 保留现场后重建", {{"error", book.error()}});
  } else {
    // Replacing it would lose the only copy of the user's alerts: the run keeps its book in
    // memory and leaves the file alone.
    log_sink::warn(kTarget, "alerts.json 损坏，改名 .bad 失败，本次运行不写回",
                   {{"error", book.error()}, {"rename_error", moved.error()}});
    detail::set_blocked(true);
  }
  return {};
}

void save_json(const std::string& text) {
  detail::PendingSave pending;
  {
    auto& s = detail::store();
    std::lock_guard lock(s.m);
    pending.seq = ++s.save_seq;
  }
  pending.text = text;
  detail::save(pending);
}

std::vector<Alert> snapshot() {
  auto& s = detail::store();
  std::lock_guard lock(s.m);
  return detail::book_locked(s).alerts;
}

std::expected<std::uint64_t, AddRefusal> add_full(std::string coin, AlertOp op, double price, AlertMetric metric,
                                                  std::optional<std::uint64_t> cooldown_secs,
                                                  std::optional<std::string> webhook_url,
                                                  std::optional<std::string> webhook_body) {
  if (!std::isfinite(price)) return std::unexpected(AddRefusal::PriceNotFinite);
  auto blank = [](const std::optional<std::string>& t) { return !t || unicode_text::trim(*t).empty(); };
  detail::PendingSave pending;
  std::uint64_t id = 0;
  {
    auto& s = detail::store();
    std::lock_guard lock(s.m);
    AlertBook& book = detail::book_locked(s);
    std::uint64_t top = book.next_id;
    for (const auto& a : book.alerts) top = std::max(top, a.id);
    // One more than the largest would wrap to 0 and hand out an id again (two alerts that one
    // removal would both drop).
    if (top == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(AddRefusal::IdsExhausted);
    id = top + 1;
    book.next_id = id;
    Alert a;
    a.id = id;
    a.coin = std::move(coin);
    a.op = op;
    a.price = price;
    a.metric = metric;
    if (cooldown_secs) a.cooldown_secs = std::max<std::uint64_t>(*cooldown_secs, 5);
    if (!blank(webhook_url)) a.webhook_url = std::move(webhook_url);
    if (!blank(webhook_body)) a.webhook_body = std::move(webhook_body);
    book.alerts.push_back(std::move(a));
    pending = detail::text_locked(s);
  }
  detail::save(pending);
  return id;
}

void remove(std::uint64_t id) {
  detail::PendingSave pending;
  {
    auto& s = detail::store();
    std::lock_guard lock(s.m);
    AlertBook& book = detail::book_locked(s);
    std::erase_if(book.alerts, [id](const Alert& a) { return a.id == id; });
    pending = detail::text_locked(s);
  }
  detail::save(pending);
}

}  // namespace quillmarch::alerts_data
