// The alert book: its records in JSON, a store's copy with its lazy load, and the serialised
// saves of its file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <json_io/record_io.hpp>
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
// Webhook URLs often carry a token: the file is the user's alone.
constexpr unsigned kFileMode = 0600;
// Far more than any real book (an alert with its webhook texts is a few hundred bytes). A
// larger file is set aside as damaged, and no save writes one.
constexpr std::size_t kFileMaxBytes = file_io::kAlertsMaxBytes;
// The most a firing can add to an alert's text: "triggered_at" and "triggered_px" from null to
// the longest integer and float, "fire_count" from 0 to its largest value, "armed" from true to
// false. An add keeps this much room for every alert, so that the engine's saves after
// firings never take the file past its bound.
constexpr std::size_t kFiringGrowthBytes = 48;

constexpr json_io::UnitName kOpNames[] = {{"Above"}, {"Below"}, {"AtOrAbove"}, {"AtOrBelow"}};
constexpr json_io::UnitName kMetricNames[] = {{"Price"}, {"ChangePct"}, {"Funding"}};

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

void write_json(json_io::Writer& w, AlertOp v) { w.string(op_name(v)); }
void write_json(json_io::Writer& w, AlertMetric v) { w.string(metric_name(v)); }

// alerts.json is read and written from these tables, in this key order (an optional member
// without a value is written as null).
JSON_IO_RECORD_IO(Alert);
JSON_IO_DEFINE_RECORD_IO(Alert, "Alert", JSON_IO_IO_FIELD(Alert, id, Required), JSON_IO_IO_FIELD(Alert, coin, Required),
                         JSON_IO_IO_FIELD(Alert, op, Required), JSON_IO_IO_FIELD(Alert, price, Required),
                         JSON_IO_IO_FIELD(Alert, metric, Default), JSON_IO_IO_FIELD(Alert, armed, Required),
                         JSON_IO_IO_FIELD(Alert, triggered_at, Optional),
                         JSON_IO_IO_FIELD(Alert, triggered_px, Optional),
                         JSON_IO_IO_FIELD(Alert, cooldown_secs, Optional),
                         JSON_IO_IO_FIELD(Alert, webhook_url, Optional),
                         JSON_IO_IO_FIELD(Alert, webhook_body, Optional), JSON_IO_IO_FIELD(Alert, fire_count, Default))

JSON_IO_RECORD_IO(AlertBook);
JSON_IO_DEFINE_RECORD_IO(AlertBook, "AlertBook", JSON_IO_IO_FIELD(AlertBook, alerts, Required),
                         JSON_IO_IO_FIELD(AlertBook, next_id, Required))

std::expected<AlertBook, std::string> book_from_json(std::string_view text) {
  auto book = json_io::from_text<AlertBook>(text);
  if (!book) return std::unexpected(book.error().to_string());
  for (auto& a : book->alerts) a.primed = false;
  return std::move(*book);
}

// ---- writing -----------------------------------------------------------------------------

std::string AlertBook::to_json() const {
  std::string out;
  out.reserve(64 + alerts.size() * 320);
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, *this);
  return out;
}

// ---- the store ---------------------------------------------------------------------------

fs::path AlertStore::State::path() const { return file ? *file : config::config_dir() / kFileName; }

AlertBook& AlertStore::State::book_locked() {
  if (!book) book = load();
  return *book;
}

PendingSave AlertStore::State::text_locked() { return PendingSave{++save_seq, book->to_json()}; }

void AlertStore::State::set_blocked(bool on) {
  std::lock_guard lock(save_m);
  blocked = on;
}

bool AlertStore::State::fits(const AlertBook& book, const std::string& text) {
  return text.size() <= kFileMaxBytes && book.alerts.size() <= (kFileMaxBytes - text.size()) / kFiringGrowthBytes;
}

void AlertStore::State::save(const PendingSave& pending) {
  std::lock_guard lock(save_m);
  // A text produced before one already written is older: writing it would undo a change.
  if (pending.seq <= written) return;
  written = pending.seq;
  const fs::path target = path();
  if (blocked) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return;
    blocked = false;  // the user removed the file: saving may go on
  }
  if (!file_io::within_bound(pending.text, kFileMaxBytes)) {
    // The reader would refuse it: the file keeps the last text it can read back.
    log_sink::warn(kTarget, "alerts.json 超过文件上限，本次不写回",
                   {{"error", file_io::over_bound_text(pending.text.size(), kFileMaxBytes)}});
    return;
  }
  // The directory is the shell's to create; a missing one makes the save fail quietly.
  (void)file_io::replace_file(target, pending.text,
                              {.mode = kFileMode, .temp_name = target.filename().string() + ".tmp"});
}

AlertBook AlertStore::State::load() {
  const fs::path file_path = path();
  std::string text;
  std::string why;
  std::string damage;
  switch (layout_prefs::read_text_file(file_path, kFileMaxBytes, text, why)) {
    case layout_prefs::ReadOutcome::Missing:
    case layout_prefs::ReadOutcome::Unreadable: return {};
    // Larger than any file a save writes: an older build's or a hand-made book, which the
    // next save would replace with an empty one unless it is kept as damaged.
    case layout_prefs::ReadOutcome::TooLarge: damage = why; break;
    case layout_prefs::ReadOutcome::Ok: {
      auto read = book_from_json(text);
      if (read) return std::move(*read);
      damage = std::move(read.error());
      break;
    }
  }
  if (auto moved = layout_prefs::move_aside_bad(file_path, kFileMode)) {
    log_sink::warn(kTarget, "alerts.json 损坏，改名 .bad 保留现场后重建", {{"error", damage}});
  } else {
    // Replacing it would lose the only copy of the user's alerts: the run keeps its book in
    // memory and leaves the file alone.
    log_sink::warn(kTarget, "alerts.json 损坏，改名 .bad 失败，本次运行不写回",
                   {{"error", damage}, {"rename_error", moved.error()}});
    set_blocked(true);
  }
  return {};
}

AlertStore::AlertStore() : state_(std::make_unique<State>()) {}

AlertStore::AlertStore(fs::path file) : state_(std::make_unique<State>()) { state_->file = std::move(file); }

AlertStore::~AlertStore() = default;

AlertStore& alert_store() {
  // Never destroyed: the engine and the panels may use it until the process ends.
  static auto* s = new AlertStore();
  return *s;
}

AlertBook AlertStore::load() { return state_->load(); }

void AlertStore::save_json(const std::string& text) {
  PendingSave pending;
  {
    std::lock_guard lock(state_->m);
    pending.seq = ++state_->save_seq;
  }
  pending.text = text;
  state_->save(pending);
}

std::vector<Alert> AlertStore::snapshot() {
  std::lock_guard lock(state_->m);
  return state_->book_locked().alerts;
}

std::expected<std::uint64_t, AddRefusal> AlertStore::add_full(std::string coin, AlertOp op, double price,
                                                              AlertMetric metric,
                                                              std::optional<std::uint64_t> cooldown_secs,
                                                              std::optional<std::string> webhook_url,
                                                              std::optional<std::string> webhook_body) {
  if (!std::isfinite(price)) return std::unexpected(AddRefusal::PriceNotFinite);
  auto blank = [](const std::optional<std::string>& t) { return !t || unicode_text::trim(*t).empty(); };
  PendingSave pending;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->m);
    AlertBook& book = state_->book_locked();
    std::uint64_t top = book.next_id;
    for (const auto& a : book.alerts) top = std::max(top, a.id);
    // One more than the largest would wrap to 0 and hand out an id again (two alerts that one
    // removal would both drop).
    if (top == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(AddRefusal::IdsExhausted);
    id = top + 1;
    const std::uint64_t next_id_before = book.next_id;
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
    std::string text = book.to_json();
    if (!State::fits(book, text)) {
      // The reader would refuse the file this writes: the book stays as it was.
      book.alerts.pop_back();
      book.next_id = next_id_before;
      return std::unexpected(AddRefusal::FileTooLarge);
    }
    pending = PendingSave{++state_->save_seq, std::move(text)};
  }
  state_->save(pending);
  return id;
}

void AlertStore::remove(std::uint64_t id) {
  PendingSave pending;
  {
    std::lock_guard lock(state_->m);
    AlertBook& book = state_->book_locked();
    std::erase_if(book.alerts, [id](const Alert& a) { return a.id == id; });
    pending = state_->text_locked();
  }
  state_->save(pending);
}

}  // namespace quillmarch::alerts_data
