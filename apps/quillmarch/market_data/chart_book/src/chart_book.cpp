/*
 * Sums bid and ask notional per minute for a coin and moves the sums to and from a four-field CSV
 * file. Two containers share the minute keys: one records that a minute was watched, the other
 * what was seen in it. A watched minute without samples is written as a row of zeros and read back
 * as covered with no bucket, so the difference survives a round trip.
 */
#include <cmath>
#include <memory>

#include <decimal/decimal.hpp>
#include <quillmarch/chart_book.hpp>
#include <quillmarch/coverage.hpp>

namespace quillmarch::chart_book {

void LiquidityStore::ingest(std::int64_t t, double bid, double ask) {
  if (!std::isfinite(bid) || !std::isfinite(ask)) return;
  const std::int64_t m = coverage::minute_key(t);
  LiqBucket& b = buckets[m];
  b.bid_notional += bid;
  b.ask_notional += ask;
  ++b.samples;
  covered.insert(m);
  trim();
}

void LiquidityStore::trim() {
  // Each container is cut by its own count, so with gaps in the buckets an old bucket can outlast
  // its covered key; to_csv walks the covered keys and leaves it out.
  coverage::trim_to_window(buckets);
  coverage::trim_to_window(covered);
}

std::filesystem::path liq_path(std::string_view coin) { return coverage::series_path("liq", coin); }

LiquidityStore load(std::string_view coin) {
  LiquidityStore s;
  for (const auto& line : coverage::read_lines(liq_path(coin))) {
    const auto f = coverage::split_fields(line);
    // Spare fields are ignored, while one unreadable field drops the whole line, its minute
    // included.
    if (f.size() < 4) continue;
    const auto key = decimal::parse_i64(f[0]);
    const auto bid = decimal::parse_f64(f[1]);
    const auto ask = decimal::parse_f64(f[2]);
    const auto samples = decimal::parse_u32(f[3]);
    if (!key || !bid || !ask || !samples || !std::isfinite(*bid) || !std::isfinite(*ask)) continue;
    s.covered.insert(*key);
    if (*samples != 0) {
      s.buckets[*key] = LiqBucket{*bid, *ask, *samples};
    } else {
      // The last line for a minute wins, so a zero row also removes the bucket an earlier line
      // made.
      s.buckets.erase(*key);
    }
  }
  s.trim();
  return s;
}

std::string to_csv(const LiquidityStore& s) {
  std::string out;
  for (const std::int64_t m : s.covered) {
    out += std::to_string(m);
    const auto it = s.buckets.find(m);
    if (it == s.buckets.end()) {
      out += ",0,0,0\n";
      continue;
    }
    out += ',';
    coverage::append_number(out, it->second.bid_notional);
    out += ',';
    coverage::append_number(out, it->second.ask_notional);
    out += ',';
    out += std::to_string(it->second.samples);
    out += '\n';
  }
  return out;
}

void save(std::string_view coin, const LiquidityStore& store) {
  static coverage::SaveSeq seq;  // only orders the saves of one path; failures stay silent
  // Formatted before the job is queued, so the caller may change the store as soon as this
  // returns.
  auto text = std::make_shared<const std::string>(to_csv(store));
  coverage::save_in_background(
      seq, liq_path(coin), [text] { return *text; }, std::nullopt);
}

}  // namespace quillmarch::chart_book
