// Price-aligned profiles of the main pane: volume profile, TPO letters and the book's depth.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <quillmarch/kline_depth.hpp>
#include <quillmarch/kline_tpo.hpp>
#include <saturating/saturating.hpp>

#include "layers.hpp"

namespace quillmarch::kline_render {
namespace {

void paint_volume_profile(const Frame& f) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  // Written as a negation so that NaN bounds also return.
  if (!(g.bottom_price < g.top_price)) return;
  // About one bin per 4 pixels of height, kept between 10 and 500: a height of 400 gives 100 bins.
  const std::size_t n = std::clamp<std::size_t>(saturating::cast<std::size_t>(std::floor(g.main_h * 0.25)), 10, 500);
  const double size = g.span / static_cast<double>(n);
  std::vector<double> bins(n, 0.0);
  const auto bin_of = [&](double v) {
    // A price exactly at the top gives a quotient of n, one past the last bin, hence the min.
    return std::min(saturating::cast<std::size_t>(std::floor((v - g.bottom_price) / size)), n - 1);
  };
#if defined(__SSE2__)
  const __m128d bottom = _mm_set1_pd(g.bottom_price), step = _mm_set1_pd(size);
  const __m128d last = _mm_set1_pd(static_cast<double>(n));
#endif
  // Each bar's bins and share first, then the shares added: the divisions of one bar need not
  // wait for the adding of the one before (whose bin count the processor cannot foresee).
  struct Spread {
    std::size_t lo, hi;
    double share;
  };
  // Kept between calls on the same thread to reuse its capacity, so it must be cleared before each
  // fill.
  thread_local std::vector<Spread> spreads;
  spreads.clear();
  for (const auto& b : f.in.bars) {
    if (!(b.volume > 0)) continue;
    const double hi = std::min(b.high, g.top_price), lo = std::max(b.low, g.bottom_price);
    // Skips bars wholly outside the price range, and also those whose high equals their low.
    if (!(hi > lo)) continue;
#if defined(__SSE2__)
    // Both ends' quotients in one division. lo and hi lie at or above the bottom, so each
    // quotient is at least 0; up to n (as they are but for a vanishing bin size), floor() is
    // truncation and the saturating conversion the plain one.
    std::size_t b_lo, b_hi;
    // lo goes in the lower lane and hi in the upper, which is why the shuffle below is needed to
    // read b_hi.
    const __m128d q = _mm_div_pd(_mm_sub_pd(_mm_setr_pd(lo, hi), bottom), step);
    // The mask is 3 only when both lanes pass. A NaN quotient fails the comparison and goes to
    // bin_of.
    if (_mm_movemask_pd(_mm_cmple_pd(q, last)) == 3) [[likely]] {
      const __m128i whole = _mm_cvttpd_epi32(q);
      b_lo = std::min(static_cast<std::size_t>(_mm_cvtsi128_si32(whole)), n - 1);
      b_hi = std::min(static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1))), n - 1);
    } else {
      b_lo = bin_of(lo), b_hi = bin_of(hi);
    }
#else
    const std::size_t b_lo = bin_of(lo), b_hi = bin_of(hi);
#endif
    // Both end bins count, so a volume of 90 over bins 4 to 6 adds 30 to each. A bar cut by the
    // price range still puts its whole volume into the bins in view.
    spreads.push_back({b_lo, b_hi, b.volume / static_cast<double>(b_hi - b_lo + 1)});
  }
  for (const auto& [b_lo, b_hi, share] : spreads) {
    std::size_t k = b_lo;
#if defined(__SSE2__)
    // Each bin gets its own sum, bar by bar as one at a time: two bins a step.
    const __m128d add = _mm_set1_pd(share);
    // Runs while a full pair is left, and the plain loop takes an odd last bin: for 4 to 6 it adds
    // to 4 and 5 here, then to 6 below.
    for (; k + 1 <= b_hi; k += 2) _mm_storeu_pd(&bins[k], _mm_add_pd(_mm_loadu_pd(&bins[k]), add));
#endif
    for (; k <= b_hi; ++k) bins[k] += share;
  }
  const auto max_it = std::max_element(bins.begin(), bins.end());  // the first (lowest) of equals
  const double vmax = *max_it;
  if (!(vmax > 0)) return;
  const std::size_t poc = static_cast<std::size_t>(max_it - bins.begin());
  double total = 0;
  for (const double v : bins) total += v;
  const double target = 0.7 * total;
  double acc = bins[poc];
  std::size_t lo = poc, hi = poc;
  // Widens from the peak bin to its larger neighbour until 70% of the volume is held; a tie goes
  // down. With bins 1, 5, 10, 5, 2 the target is 16.1: 10 takes the lower 5, then the upper 5, and
  // stops at 20 with lo = 1 and hi = 3. The edge tests come first so that neither neighbour is
  // read out of bounds.
  while (acc < target) {
    if (lo == 0 && hi == n - 1) break;
    if (hi == n - 1) {
      acc += bins[--lo];
    } else if (lo == 0 || bins[lo - 1] < bins[hi + 1]) {
      acc += bins[++hi];
    } else {
      acc += bins[--lo];
    }
  }
  const float rh = g.main_h / static_cast<float>(n);
  const float maxw = std::max(g.plot_w * 0.22f, 40.f);
  std::vector<float> widths(n, 0);
  for (std::size_t b = 0; b < n; ++b) {
    if (bins[b] <= 0) continue;
    // At least 1 pixel, so a bin with very little volume stays visible.
    const float w = std::max(static_cast<float>(bins[b] / vmax) * maxw, 1.f);
    widths[b] = w;
    const bool key = b == poc || b == lo || b == hi;
    // Bin 0 is the lowest price while y grows downwards, so the index is flipped.
    f.sink.rect({g.plot_right - w, g.main_top + static_cast<float>(n - 1 - b) * rh, w, rh},
                at(key ? c.text : c.muted, 0.5f));
  }
  std::vector<bool> labelled(n, false);
  const auto label = [&](std::size_t b, const char* text) {
    if (labelled[b]) return;
    labelled[b] = true;
    const float y = g.main_top + (static_cast<float>(n - 1 - b) + 0.5f) * rh - 5;
    paint_label_right(f.sink, text, at(c.text, 0.8f), g.plot_right - widths[b] - 3, y, 9);
  };
  // The order sets the priority: when bins coincide, the first label wins and the later ones are
  // dropped.
  label(poc, "vPOC");
  label(hi, "VAH");
  label(lo, "VAL");
}

char tpo_letter(std::uint32_t p) {
  // Repeats after 52 periods: 0 is A, 25 is Z, 26 is a, 51 is z, and 52 is A again.
  const std::uint32_t k = p % 52;
  return k < 26 ? static_cast<char>('A' + k) : static_cast<char>('a' + (k - 26));
}

void paint_tpo(const Frame& f) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::uint32_t rows =
      std::clamp<std::uint32_t>(saturating::cast<std::uint32_t>(std::floor(g.main_h / 9)), 8, 120);
  const auto prof = kline_tpo::compute(f.in.bars, rows, g.bottom_price, g.top_price);
  if (!prof) return;
  const float rh = g.main_h / static_cast<float>(rows);
  const auto row_top = [&](std::size_t i) { return g.main_top + static_cast<float>(rows - 1 - i) * rh; };
  // Letters stand 6 pixels apart within 30% of the plot, so a plot 600 wide shows up to 30 per
  // row. Longer rows get a "›" in the next column.
  const std::size_t cap = std::max<std::size_t>(saturating::cast<std::size_t>(std::floor(g.plot_w * 0.3f / 6)), 1);
  // The bound on i also keeps rows - 1 - i in row_top from wrapping round, as it is unsigned.
  for (std::size_t i = 0; i < prof->letters.size() && i < rows; ++i) {
    const auto& letters = prof->letters[i];
    if (letters.empty()) continue;
    // The peak row is tested first because it would otherwise take the value area's colour.
    const Colour col = i == prof->poc                                              ? at(c.text, 0.95f)
                       : (i >= prof->value_area_low && i <= prof->value_area_high) ? at(c.accent, 0.75f)
                                                                                   : at(c.accent, 0.32f);
    for (std::size_t k = 0; k < letters.size() && k < cap; ++k) {
      const char s[2] = {tpo_letter(letters[k]), 0};
      paint_label(f.sink, s, col, g.plot_left + 6 * static_cast<float>(k), row_top(i), 8);
    }
    if (letters.size() > cap)
      paint_label(f.sink, "›", at(c.muted, 0.6f), g.plot_left + static_cast<float>(cap) * 6, row_top(i), 8);
  }
  for (std::size_t i = 0; i < prof->counts.size() && i < rows; ++i)
    if (prof->counts[i] == 1)
      f.sink.rect({g.plot_left - 5, row_top(i) + 1, 3, std::max(rh - 2, 1.f)}, at(c.gold, 0.8f));
  if (prof->initial_balance) {
    const auto [low, high] = *prof->initial_balance;
    // The mark covers whole rows, from the top of the high row to the bottom of the low one, so
    // equal rows still give one row's height.
    const float top = row_top(high), bottom = row_top(low) + rh;
    f.sink.rect({g.plot_left - 10, top, 2, bottom - top}, at(c.text, 0.55f));
    paint_label(f.sink, "IB", at(c.text, 0.7f), g.plot_left - 10, top - 10, 8);
  }
  std::vector<bool> labelled(rows, false);
  const float lx = g.plot_left + static_cast<float>(cap) * 6 + 10;
  const auto label = [&](std::size_t i, const char* text) {
    // The range test must come before labelled is indexed.
    if (i >= rows || labelled[i]) return;
    labelled[i] = true;
    paint_label(f.sink, text, at(c.text, 0.8f), lx, row_top(i) + rh / 2 - 5, 9);
  };
  label(prof->poc, "tPOC");
  label(prof->value_area_high, "tVAH");
  label(prof->value_area_low, "tVAL");
}

}  // namespace

void paint_profiles(const Frame& f) {
  if (f.in.show_vp) paint_volume_profile(f);
  if (f.in.show_tpo) paint_tpo(f);
}

void paint_depth_overlay(const Frame& f) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  // The span is a divisor below, so a vanishing one is refused. A book with one side empty is
  // still drawn.
  if (!(g.span > 1e-9) || (f.in.book_bids.empty() && f.in.book_asks.empty())) return;
  const double tick = std::pow(10.0, -static_cast<double>(f.in.price_decimals));
  if (!(tick > 0)) return;
  const double ppt = tick / g.span * g.main_h;
  // Merges k ticks per bucket so that buckets are at least 4 pixels apart, leaving room for bars 3
  // high. At 0.3 pixels a tick, 4 / 0.3 rounds up to 14 ticks, or 4.2 pixels. A ppt of zero would
  // break the division and takes 1 instead.
  const std::int64_t k = ppt >= 4   ? 1
                         : ppt <= 0 ? 1
                                    : std::max<std::int64_t>(saturating::cast<std::int64_t>(std::ceil(4 / ppt)), 1);
  const auto bids = kline_depth::bucket_levels(f.in.book_bids, k, tick, g.bottom_price, g.top_price);
  const auto asks = kline_depth::bucket_levels(f.in.book_asks, k, tick, g.bottom_price, g.top_price);
  if (bids.empty() && asks.empty()) return;
  // One maximum serves both sides, so bid and ask lengths can be compared.
  const double nmax = kline_depth::max_notional(bids, asks);
  if (!(nmax > 0)) return;
  const float maxlen = std::max(g.plot_w * 0.05f, 40.f);
  const auto side = [&](const std::vector<kline_depth::DepthBucket>& buckets, Colour col) {
    const kline_depth::DepthBucket* top = nullptr;
    float top_len = 0;
    for (const auto& b : buckets) {
      const float len = std::max(static_cast<float>(b.notional * maxlen / nmax), 1.f);
      f.sink.rect({g.plot_right - len, g.y_of(b.price) - 1.5f, len, 3}, at(col, 0.4f));
      // Only the largest bucket of a side is labelled; among equals the >= lets the last one win.
      if (!top || b.notional >= top->notional) {
        top = &b;
        top_len = len;
      }
    }
    if (top) paint_depth_label(f.sink, col, top->notional, top->size, g.plot_right - top_len, g.y_of(top->price));
  };
  side(bids, c.up);
  side(asks, c.down);
}

}  // namespace quillmarch::kline_render
