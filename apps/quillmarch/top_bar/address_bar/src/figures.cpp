/*
 * Turns raw prices, latencies, request counts, wallet activity and clock input into the texts,
 * tones and sizes the bar draws. The functions keep no state of their own. A price is rounded to
 * its decimals first, and only then is its whole part grouped with commas. The picker functions
 * all rest on the letter group of a symbol, so a symbol without a group reaches none of their
 * lists.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <quillmarch/address_bar.hpp>
#include <self_tick_lot/format.hpp>
#include <ui_clock/ui_clock.hpp>

namespace quillmarch::address_bar {

namespace sm = smart_money::signal_engine;

// Regroups only ASCII digits, with at most one leading plus, that fit in 64 bits; other text comes
// back unchanged. Going through an integer drops the plus and leading zeros, so "+1000" gives
// "1,000" and "007" gives "7".
std::string whole_with_commas(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return std::string(text);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(text);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::string(text);
  const std::string plain = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    out += plain[i];
    // Counts the digits still to come: in 1234567 it is 6 after the 1 and 3 after the 4, which
    // gives 1,234,567. The zero test keeps a comma off the end.
    const std::size_t right = plain.size() - i - 1;
    if (right > 0 && right % 3 == 0) out += ',';
  }
  return out;
}

// The first ASCII letter after the last colon decides, in either case. Digits and signs before it
// are skipped, so "xyz:1000PEPE" is 3 by its P, while "kPEPE" is 2 by its k. Without a letter
// there is no group.
std::optional<std::uint8_t> market_symbol_group(std::string_view symbol) {
  if (auto colon = symbol.rfind(':'); colon != std::string_view::npos) symbol = symbol.substr(colon + 1);
  for (char c : symbol) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') {
      if (c <= 'D') return 0;
      if (c <= 'H') return 1;
      if (c <= 'L') return 2;
      if (c <= 'P') return 3;
      if (c <= 'T') return 4;
      return 5;
    }
  }
  return std::nullopt;
}

// A selection sets the decimals through its size decimals and spot flag; without one, the size of
// the price does, with more decimals for smaller prices.
std::string price_text(std::optional<double> price, const std::optional<market_sel::MarketSel>& selection) {
  if (!price || !std::isfinite(*price) || *price <= 0) return "—";
  const double p = *price;
  std::uint32_t decimals = 0;
  if (selection) {
    decimals = self_tick_lot::display_decimals(selection->sz_decimals, selection->spot, p);
  } else if (p >= 1000) {
    decimals = 0;
  } else if (p >= 100) {
    decimals = 2;
  } else if (p >= 1) {
    // The band is chosen before rounding, so 99.9996 keeps three decimals here and prints as
    // 100.000.
    decimals = 3;
  } else if (p >= 0.01) {
    decimals = 4;
  } else if (p >= 0.0001) {
    decimals = 6;
  } else {
    decimals = 8;
  }
  const std::string fixed = self_tick_lot::format_dp(decimals, p);
  const auto dot = fixed.find('.');
  if (dot == std::string::npos) return whole_with_commas(fixed);
  // The fraction is cut off before grouping and put back after, because whole_with_commas returns
  // text with a point unchanged.
  return whole_with_commas(std::string_view(fixed).substr(0, dot)) + fixed.substr(dot);
}

// No reading shares the Down tone with 250 ms and above.
Figure latency_figure(std::optional<std::uint32_t> latency_ms) {
  if (!latency_ms) return {"—", Tone::Down};
  const auto ms = *latency_ms;
  return {std::to_string(ms) + "ms", ms < 100 ? Tone::Up : ms < 250 ? Tone::Gold : Tone::Down};
}

Figure rate_figure(std::uint32_t used, RateEndpoint endpoint, std::string_view gateway_text,
                   std::string_view config_error_text) {
  switch (endpoint) {
    case RateEndpoint::Gateway: return {std::string(gateway_text), Tone::Muted};
    case RateEndpoint::ConfigError: return {std::string(config_error_text), Tone::Down};
    case RateEndpoint::Official: break;
  }
  // Cross-multiplying keeps the bands exact without floating point, and 64 bits hold the product
  // for every 32-bit count. With a budget of 1200, Gold starts at 840, where both sides are 84000,
  // and Down at 1104.
  const std::uint64_t scaled = std::uint64_t{used} * 100;
  const Tone tone = scaled >= std::uint64_t{kRateBudget} * 92   ? Tone::Down
                    : scaled >= std::uint64_t{kRateBudget} * 70 ? Tone::Gold
                                                                : Tone::Up;
  return {std::to_string(used) + "/" + std::to_string(kRateBudget), tone};
}

namespace {

bool pickable(std::string_view s) { return !s.starts_with('#') && market_symbol_group(s).has_value(); }

}  // namespace

std::vector<std::string> picker_candidates(const std::vector<std::string>& pulse_symbols,
                                           const std::vector<std::string>& perp_symbols, std::string_view pinned) {
  std::vector<std::string> out;
  for (const auto* list : {&pulse_symbols, &perp_symbols}) {
    for (const auto& s : *list) {
      if (pickable(s)) out.push_back(s);
    }
  }
  // unique removes only neighbours and the binary search needs order, so the sort must come first.
  // Byte order puts capitals before small letters.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (pickable(pinned) && !std::ranges::binary_search(out, pinned)) {
    // The search has just shown the symbol to be absent, and inserting at its lower bound keeps
    // the list sorted.
    out.insert(std::ranges::lower_bound(out, pinned), std::string(pinned));
  }
  return out;
}

// Keeps the order of the input, so the caller must pass the symbols already ranked. The limit
// counts accepted symbols: those filtered out take none of the ten places.
std::vector<std::string> picker_top_markets(const std::vector<std::string>& by_volume) {
  std::vector<std::string> out;
  for (const auto& s : by_volume) {
    if (out.size() == 10) break;
    if (pickable(s)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> picker_group_rows(const std::vector<std::string>& candidates, std::uint32_t group) {
  const auto open = std::min<std::uint32_t>(group, 5);
  std::vector<std::string> out;
  for (const auto& s : candidates) {
    // A symbol without a group is an empty optional, which equals no number, so it is left out.
    if (market_symbol_group(s) == open) out.push_back(s);
  }
  return out;
}

// Eight rows give 238 of content in a viewport of 240, so nothing is shown; nine give 268 against
// the cap of 260, so the indicator appears.
ListIndicator picker_list_indicator(std::size_t rows, float scroll_offset) {
  ListIndicator li;
  const float n = static_cast<float>(rows);
  li.viewport = rows == 0 ? 40.0f : std::min(n * 30.0f, 260.0f);
  li.content = std::max(n * 30.0f - 2.0f, 0.0f);
  li.shown = li.content > li.viewport && li.viewport > 8.0f;
  // Past this return the content is longer than the viewport, so the division by c - t below can't
  // be by zero.
  if (!li.shown) return li;
  const float t = li.viewport;
  const float c = li.content;
  li.track = t - 8.0f;
  // The track is scaled by the visible share of the content: for nine rows 252 * 260 / 268, about
  // 244.5. Long lists are raised to 36, and the outer min keeps the thumb inside the track.
  li.thumb_length = std::min(std::max(t * (t - 8.0f) / c, 36.0f), li.track);
  // Offsets are zero at the top and negative further down, hence the sign change; the clamp
  // absorbs overscroll at both ends.
  const float progress = std::clamp(-scroll_offset / (c - t), 0.0f, 1.0f);
  li.thumb_top = (li.track - li.thumb_length) * progress;
  return li;
}

float clock_list_thumb_top(float scroll_offset) { return std::clamp(scroll_offset / -212.0f, 0.0f, 1.0f) * 125.94833f; }

std::string picker_row_text(std::string_view symbol, std::string_view display_name) {
  if (display_name == symbol) return std::string(symbol);
  return std::string(display_name) + " · " + std::string(symbol);
}

// A running mute hides unread items. Its end is exclusive: with both times at 1000 the bell is no
// longer muted.
BellState bell_state(std::optional<std::uint64_t> muted_until, std::uint64_t unread, std::uint64_t now_ms) {
  if (muted_until && now_ms < *muted_until) return BellState::Muted;
  return unread > 0 ? BellState::Unread : BellState::Quiet;
}

// Expansion adds 132 once, not per row: two rows expanded give 116 + 132 = 248. An empty list
// ignores the flag.
float notification_list_height(std::size_t rows, bool expanded) {
  if (rows == 0) return 72.0f;
  const double h = 58.0 * static_cast<double>(rows) + (expanded ? 132.0 : 0.0);
  return static_cast<float>(std::clamp(h, 86.0, 360.0));
}

// Adding the eight hours before the split into day and time lets the date roll over: 16:00 UTC on
// 31 December reads "01-01 00:00".
std::string utc8_text(std::uint64_t unix_ms) {
  using namespace std::chrono;
  // Whole seconds avoid overflow at the far end of u64 milliseconds.
  const auto secs = sys_seconds{seconds{static_cast<std::int64_t>(unix_ms / 1000)}} + hours{8};
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u-%02u %02d:%02d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  return buf;
}

// The pointers lead into service.recent, so they must be used before that container changes or
// goes away.
std::vector<const sm::ObservedActivity*> listed_activity(
    const smart_money::current_wallet_activity_service::CurrentWalletActivityService& service) {
  std::vector<const sm::ObservedActivity*> out;
  for (const auto& a : service.recent) {
    if (sm::is_trade(a.kind)) out.push_back(&a);
  }
  return out;
}

namespace {

std::string fixed(double v, int decimals) {
  // Large enough for the longest double, 309 digits before the point, with the six decimals at
  // most that the summary asks for.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string notification_summary(const sm::ObservedActivity& a) {
  const std::string side(sm::side_label(a.side));
  return std::string(a.is_twap ? "TWAP · " : "") + side + " · " + std::to_string(a.fill_count) + " 笔 · 数量 " +
         fixed(a.size, 6) + " · 均价 " + fixed(a.price, 6) + " · 名义金额 " + fixed(a.notional, 2);
}

std::string notification_event_text(const sm::ObservedActivity& a) {
  static constexpr std::array<std::array<const char*, 2>, 4> kLabels{{
      {"关注地址出现新成交", "关注地址出现新 TWAP 成交"},
      {"关注地址完成一个交易回合", "关注地址完成一个 TWAP 交易回合"},
      {"关注地址新增委托", "关注地址新增 TWAP 委托"},
      {"关注地址取消委托", "关注地址终止 TWAP 委托"},
  }};
  // The numeric value of the kind is the row index, so the enum's order must match the table and a
  // new kind needs a row of its own.
  const auto& row = kLabels[static_cast<std::size_t>(a.kind)];
  if (!a.is_twap) return row[0];
  return std::string(row[1]) + " · TWAP 分片成交";
}

// The title serves both outcomes: the announcement when an offset is stored, the input hint when
// none is.
ClockOffsetOutcome check_clock_offset(std::string_view text, bool zh) {
  auto normal = ui_clock::normalize_fixed_offset(text);
  if (!normal) {
    return {std::nullopt,
            zh ? "请输入 UTC+8 或 UTC-5:30，范围 UTC-14 到 UTC+14" : "Enter UTC+8 or UTC-5:30, from UTC-14 to UTC+14"};
  }
  // Must be built before the return moves the string out of normal.
  std::string title = (zh ? "时区已切换为 " : "Timezone changed to ") + *normal;
  return {std::move(normal), std::move(title)};
}

bool is_zh(std::string_view locale) { return locale.size() >= 2 && locale.starts_with("zh"); }

std::string_view icon_tooltip_label(std::string_view icon, bool zh) {
  struct Row {
    std::string_view icon, en, cn;
  };
  static constexpr std::array<Row, 15> kRows{{
      {"pin", "Pin window", "窗口置顶"},
      {"home", "Home", "首页"},
      {"bell", "Notifications", "通知"},
      {"globe", "Browser", "浏览器"},
      {"image", "Screenshot → AI", "截图 → AI"},
      {"shirt", "Theme", "换肤"},
      {"search", "Search", "搜索"},
      {"file-code", "Web bridge demo", "网页桥测试"},
      {"newspaper", "News", "快讯"},
      {"arrow-left", "Back", "后退"},
      {"refresh-cw", "Refresh", "刷新"},
      {"arrow-right", "Forward", "前进"},
      {"circle-user", "Account", "账号"},
      {"layout-grid", "Layout", "布局"},
      {"pencil-sparkles", "AI assistant", "AI 助手"},
  }};
  for (const auto& r : kRows) {
    if (r.icon == icon) return zh ? r.cn : r.en;
  }
  return zh ? "功能按钮" : "Action";
}

}  // namespace quillmarch::address_bar
