/*
 * Counts trades per minute, picks out the large ones and stores the counts as CSV. A trade passes
 * the duplicate check, is counted, joins the window of notionals and is then held against the
 * threshold read from that window. Loading drops the newest stored minute and bars the current one
 * from coverage, since either may have only part of its trades.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include <decimal/decimal.hpp>
#include <quillmarch/chart_tape.hpp>
#include <quillmarch/coverage.hpp>

namespace quillmarch::chart_tape {

void TapeStore::ingest(const footprint_data::FootprintTrade& t) {
  if (!seen_tids.insert(t.tid)) return;
  // The id just inserted goes too: after the 50,001st the set is empty, and an earlier trade sent
  // again would be counted anew.
  if (seen_tids.size() > kSeenTidLimit) seen_tids.clear();
  const std::int64_t m = coverage::minute_key(t.time_ms);
  auto& b = buckets[m];
  ++(t.is_buy ? b.first : b.second);
  // Trades of the cutoff minute are still counted in the buckets, but to_csv writes covered
  // minutes only and so leaves it out.
  if (!cutoff_minute || *cutoff_minute < m) covered.insert(m);
  const double notional = t.price * t.size;
  if (notional > 0 && std::isfinite(notional)) {
    recent_notionals.push_back(notional);  // drops the oldest past kMaxRecentNotionals
    // The trade is already in the window here and helps set its own threshold. After 100 trades of
    // 10, one of 50 meets max(10, 5 x 10) = 50 and is kept, as equality is enough.
    if (const auto threshold = large_threshold(); threshold && notional >= *threshold) {
      large_trades.push_back(LargeTrade{t.time_ms, t.price, notional, t.is_buy});
      while (large_trades.size() > kMaxLargeTrades) large_trades.pop_front();
    }
  }
  trim();
}

void TapeStore::trim() {
  coverage::trim_to_window(buckets);
  coverage::trim_to_window(covered);
}

std::optional<double> TapeStore::large_threshold() const {
  // The values at the ranks a full ascending sort of the usable notionals would put there.
  const std::size_t n = recent_notionals.usable();
  if (n < 50) return std::nullopt;
  // For the notionals 1 to 50, rank 25 holds 26 and the p95 rank, floor(47.5) = 47, holds 48, so
  // the result is max(48, 130) = 130.
  const double median = recent_notionals.usable_at_rank(n / 2);
  const double p95 = recent_notionals.usable_at_rank(
      std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95))));
  return std::max(p95, 5 * median);
}

std::filesystem::path tape_path(std::string_view coin) { return coverage::series_path("tape", coin); }

TapeStore load(std::string_view coin, std::int64_t now_ms) {
  TapeStore s;
  for (const auto& line : coverage::read_lines(tape_path(coin))) {
    const auto f = coverage::split_fields(line);
    if (f.size() < 3) continue;
    const auto key = decimal::parse_i64(f[0]);
    const auto buys = decimal::parse_u32(f[1]);
    const auto sells = decimal::parse_u32(f[2]);
    if (!key || !buys || !sells) continue;
    s.covered.insert(*key);
    if (*buys != 0 || *sells != 0) {
      s.buckets[*key] = {*buys, *sells};
    } else {
      s.buckets.erase(*key);
    }
  }
  // The bucket has to go with the covered key, or later trades of that minute would add to a
  // partial count.
  if (const auto m = coverage::forget_in_progress_minute(s.covered)) s.buckets.erase(*m);
  s.trim();
  s.cutoff_minute = coverage::minute_key(now_ms);
  return s;
}

std::string to_csv(const TapeStore& s) {
  std::string out;
  for (const std::int64_t m : s.covered) {
    out += std::to_string(m);
    const auto it = s.buckets.find(m);
    // A covered minute without a bucket was watched but had no trades, and is written as 0,0.
    const auto [buys, sells] = it == s.buckets.end() ? std::pair<std::uint32_t, std::uint32_t>{} : it->second;
    out += ',';
    out += std::to_string(buys);
    out += ',';
    out += std::to_string(sells);
    out += '\n';
  }
  return out;
}

void save(std::string_view coin, const TapeStore& store) {
  static coverage::SaveSeq seq;  // only orders the saves of one path; failures stay silent
  auto text = std::make_shared<const std::string>(to_csv(store));
  coverage::save_in_background(
      seq, tape_path(coin), [text] { return *text; }, std::nullopt);
}

}  // namespace quillmarch::chart_tape
