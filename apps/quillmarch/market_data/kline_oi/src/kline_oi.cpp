#include <cmath>
#include <memory>

#include <decimal/decimal.hpp>
#include <quillmarch/kline_oi.hpp>

namespace quillmarch::kline_oi {

namespace {

bool usable(double v) { return std::isfinite(v) && v >= 0; }  // -0 counts as 0

}  // namespace

void OiStore::ingest(std::int64_t t_ms, double v) {
  if (!usable(v)) return;
  v += 0.0;  // negative zero is stored (and written) as zero
  last_value = v;
  buckets[coverage::minute_key(t_ms)] = v;
  dirty = true;
  coverage::trim_to_window(buckets);
}

void OiStore::heartbeat(std::int64_t t_ms) {
  if (!last_value) return;
  const auto [it, inserted] = buckets.insert_or_assign(coverage::minute_key(t_ms), *last_value);
  if (!inserted) return;
  dirty = true;
  coverage::trim_to_window(buckets);
}

std::string OiSnapshot::to_csv() const {
  std::string out;
  out.reserve(buckets.size() * 24);
  for (const auto& [key, value] : buckets) {
    out += std::to_string(key);
    out += ',';
    coverage::append_number(out, value);
    out += '\n';
  }
  return out;
}

std::filesystem::path oi_path(std::string_view coin) { return coverage::series_path("oi", coin); }

OiStore load(std::string_view coin) {
  OiStore s;
  for (const auto& line : coverage::read_lines(oi_path(coin))) {
    const auto kv = coverage::split_first(line);
    if (!kv) continue;
    const auto key = decimal::parse_i64(kv->first);
    const auto value = decimal::parse_f64(kv->second);
    if (!key || !value || !usable(*value)) continue;
    s.buckets[*key] = *value + 0.0;
  }
  if (!s.buckets.empty()) s.last_value = s.buckets.rbegin()->second;
  coverage::trim_to_window(s.buckets);
  return s;
}

coverage::SaveSeq& save_seq() {
  static coverage::SaveSeq seq;
  return seq;
}

void save(std::string_view coin, OiStore& store) {
  if (!store.dirty) return;
  store.dirty = false;
  auto snapshot = std::make_shared<OiSnapshot>(OiSnapshot{store.buckets});
  coverage::save_in_background(
      save_seq(), oi_path(coin), [snapshot] { return snapshot->to_csv(); },
      coverage::SaveLog{"oi", "OI 目录建不了，本次不落盘", "OI 落盘失败"});
}

}  // namespace quillmarch::kline_oi
