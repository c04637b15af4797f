/*
 * Orders funding rows by a key computed from the mode, and turns history entries into numeric
 * points that are sorted by time once unreadable rates are dropped.
 */
#include <algorithm>
#include <cmath>

#include <decimal/decimal.hpp>
#include <quillmarch/funding_data.hpp>

namespace quillmarch::funding_data {

void sort_rows(std::vector<FundingRow>& rows, std::uint8_t mode) {
  if (rows.size() < 2) return;
  // Negating a key makes the ascending sort descending: in mode 0 the rates 0.0001 and 0.0002
  // become -0.0001 and -0.0002, so the larger rate comes first.
  const auto key = [mode](const FundingRow& r) {
    switch (mode) {
      case 0: return -r.funding;
      case 1: return r.funding;
      case 2: return -std::fabs(r.funding);
      default: return -r.oi_value;
    }
  };
  // Ascending by key with NaN last: a strict weak order, so the stable sort is well defined.
  std::stable_sort(rows.begin(), rows.end(), [&](const FundingRow& a, const FundingRow& b) {
    const double ka = key(a), kb = key(b);
    if (std::isnan(ka) || std::isnan(kb)) return !std::isnan(ka) && std::isnan(kb);
    return ka < kb;
  });
}

std::vector<std::pair<std::uint64_t, double>> history_points(
    const std::vector<hl_common::types::FundingHistoryEntry>& entries) {
  std::vector<std::pair<std::uint64_t, double>> out;
  out.reserve(entries.size());
  for (const auto& e : entries)
    if (auto rate = decimal::parse_f64(e.fundingRate)) out.emplace_back(e.time, *rate);
  // Stable, so entries with the same time keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace quillmarch::funding_data
