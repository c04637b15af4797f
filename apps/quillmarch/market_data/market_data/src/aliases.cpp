/*
 * Turns a typed market name into one exact perpetual key and orders market rows for a table. Both
 * alias entry points, one over the registry and one over given rows, gather key and display pairs
 * and leave the decision to a shared resolver that tries an exact match before a loose one.
 * Sorting picks a text, kind or number key, sorts ascending and then reverses if asked; numeric
 * keys go through a helper that copes with NaN.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <quillmarch/market_data.hpp>
#include <unicode_text/unicode_text.hpp>

#include "registry_internal.hpp"

namespace quillmarch::market_data {

namespace {

// Folds only A to Z; other bytes must be equal, so accented letters in UTF-8 match only in the
// same case.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "xyz:SKHX" gives "SKHX"; a key without a colon is returned whole. The view points into the key,
// which must outlive it.
std::string_view after_last_colon(std::string_view key) {
  const auto colon = key.rfind(':');
  return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

// std::unique removes only adjacent repeats, so the sort has to come first; it also gives the
// candidates in the error text a fixed order.
void sort_unique(std::vector<std::string>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Sorts by number, stably. NaN never compares less nor greater, so no value moves past a NaN
// and a NaN keeps its place: each run between NaNs is sorted on its own. This is what an
// insertion sort with "less" would give, in n log n and with a strict weak order per run
// (std::stable_sort over the whole list with NaN inside would be undefined).
void sort_by_number(std::vector<std::pair<double, MarketRow>>& v) {
  const auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::size_t start = 0;
  // Runs one step past the last element so that the final run is sorted too: 3, 1, NaN, 2, 0
  // becomes 1, 3, NaN, 0, 2.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || std::isnan(v[i].first)) {
      std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(start), v.begin() + static_cast<std::ptrdiff_t>(i),
                       less);
      start = i + 1;
    }
  }
}

}  // namespace

AliasResult resolve_perp_alias_pairs(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::string_view typed) {
  const auto text = unicode_text::trim(typed);
  if (text.empty()) return std::nullopt;
  // The exact pass lets a full key win over its lookalikes. With keys BTC and xyz:BTC, typing
  // "BTC" returns BTC at once, while "btc" matches both loosely and gives the ambiguity error.
  std::vector<std::string> exact;
  for (const auto& [key, display] : pairs)
    if (key == text) exact.push_back(key);
  sort_unique(exact);
  if (exact.size() == 1) return AliasResult(std::in_place, exact.front());
  std::vector<std::string> loose;
  for (const auto& [key, display] : pairs)
    if (ascii_iequal(key, text) || ascii_iequal(after_last_colon(key), text) || ascii_iequal(display, text))
      loose.push_back(key);
  // Repeated keys must collapse before counting, or one market listed twice would be reported as
  // ambiguous.
  sort_unique(loose);
  if (loose.empty()) return std::nullopt;
  if (loose.size() == 1) return AliasResult(std::in_place, loose.front());
  std::string msg = "market " + std::string(text) + " is ambiguous; use one of these exact case-sensitive raw keys: ";
  for (std::size_t i = 0; i < loose.size(); ++i) msg += (i ? ", " : "") + loose[i];
  return AliasResult(std::in_place, std::unexpect, std::move(msg));
}

AliasResult resolve_perp_market_alias(std::string_view typed) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for_each_perp_alias([&](const std::string& key, const std::string& display) { pairs.emplace_back(key, display); });
  return resolve_perp_alias_pairs(pairs, typed);
}

AliasResult resolve_perp_market_alias_in_rows(const MarketRows& rows, std::string_view typed) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Keys come from the rows, but display_symbol takes a perpetual's label from the registry, so
  // renamed markets are found by their display name here too.
  for (const auto& row : rows)
    if (row.kind == MarketKind::Perp) pairs.emplace_back(row.name, row.display_symbol());
  return resolve_perp_alias_pairs(pairs, typed);
}

// Whether a value comes back depends on the key alone, never on the row; sort_rows relies on this
// to test a key.
std::optional<double> sort_rows_metric(const MarketRow& row, std::string_view key) {
  if (key == "mark") return row.mark;
  if (key == "oracle") return row.oracle;
  if (key == "chgpct") return row.change_pct;
  if (key == "chgabs") return row.change_abs;
  // Both funding columns share the hourly rate, since scaling it to a year would not change the
  // order.
  if (key == "funding_1h" || key == "funding_apr") return row.funding;
  if (key == "oi") return row.open_interest;
  if (key == "oival") return row.mark * row.open_interest;
  if (key == "vlm") return row.day_volume;
  if (key == "lev") return static_cast<double>(row.max_leverage);
  return std::nullopt;
}

void sort_rows(MarketRows& rows, std::string_view key, bool descending) {
  if (key == "name") {
    // The label is computed once per row, which saves lookups and keeps comparisons consistent if
    // a display name changes in the registry during the sort.
    std::vector<std::pair<std::string, MarketRow>> keyed;
    keyed.reserve(rows.size());
    for (auto& r : rows) keyed.emplace_back(r.display_symbol(), std::move(r));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].second);
  } else if (key == "provider") {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MarketRow& a, const MarketRow& b) { return a.provider < b.provider; });
  } else if (key == "type") {
    // Perpetuals come before spot pairs, following the enum values 0 and 1.
    std::stable_sort(rows.begin(), rows.end(), [](const MarketRow& a, const MarketRow& b) { return a.kind < b.kind; });
  } else {
    // Probing with a default row must come before the moves below, which empty the rows. Past this
    // check the metric always has a value, so the 0.0 fallback is not reached.
    if (!sort_rows_metric(MarketRow{}, key)) return;  // unknown key: untouched, flag ignored
    std::vector<std::pair<double, MarketRow>> keyed;
    keyed.reserve(rows.size());
    for (auto& r : rows) keyed.emplace_back(sort_rows_metric(r, key).value_or(0.0), std::move(r));
    sort_by_number(keyed);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].second);
  }
  if (descending) std::reverse(rows.begin(), rows.end());
}

}  // namespace quillmarch::market_data
