// Rows of the report datasets, fill aggregation, key figures, the report folder and file URLs.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <decimal/decimal.hpp>
#include <fs_private/fs_private.hpp>
#include <quillmarch/report_host.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::report_host {

namespace bj = boost::json;
using rep::doc::AggBy;

namespace {

// A decimal text as a number; a text that does not read counts as 0.
double num(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)).value_or(0.0); }

// A number that is not finite is written as null.
bj::value jnum(double v) { return std::isfinite(v) ? bj::value(v) : bj::value(nullptr); }

// std::round takes halves away from zero. For 1.23456 and 2 places, 123.456 becomes 123 and the
// result is 1.23. A NaN passes through and is turned into null by jnum.
double round_to(double v, int places) {
  const double f = std::pow(10.0, places);
  return std::round(v * f) / f;
}

bool is_buy(std::string_view side) { return side == "B" || side == "b"; }

constexpr std::string_view kWeekdays[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// A null, such as jnum writes for a NaN, or a text gives no value, so the sums skip it and the
// sort puts it last.
std::optional<double> number_of(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::int64: return static_cast<double>(v.get_int64());
    case bj::kind::uint64: return static_cast<double>(v.get_uint64());
    case bj::kind::double_: return v.get_double();
    default: return std::nullopt;
  }
}

// Stable sort by a numeric key, largest first; rows without it go last.
void sort_desc_by(rep::Rows& rows, std::string_view key) {
  std::vector<bj::value> v(rows.begin(), rows.end());
  std::stable_sort(v.begin(), v.end(), [key](const bj::value& a, const bj::value& b) {
    const auto* ka = a.as_object().if_contains(key);
    const auto* kb = b.as_object().if_contains(key);
    const auto na = ka ? number_of(*ka) : std::nullopt;
    const auto nb = kb ? number_of(*kb) : std::nullopt;
    // When a key is missing, the row that has one goes first, and two rows without it count as
    // equal, which keeps the ordering valid for the sort. A NaN would break it, but the columns
    // sorted here are written through jnum and hold null instead.
    if (!na || !nb) return na.has_value() && !nb.has_value();
    return *na > *nb;
  });
  rows = rep::Rows(v.begin(), v.end());
}

}  // namespace

// The time is shifted by 28,800 seconds before it is split, so the date changes at 16:00 UTC. Time
// 0 gives day 0 and hour 8.
Utc8 utc8_of(std::uint64_t time_ms) {
  const std::uint64_t secs = time_ms / 1000 + 28'800;
  const std::int64_t days = static_cast<std::int64_t>(secs / 86'400);
  // Days since 1970-01-01 to a proleptic Gregorian date.
  const std::int64_t z = days + 719'468;
  // The count now starts at 1 March of year 0, which puts the leap day at the end of a counted
  // year. For day 0, z is 719,468: era 4, doe 135,080, yoe 369, doy 306 and mp 10. That is 1
  // January, and the year is 369 + 1600 + 1 = 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February. They belong to the
  // next calendar year, hence the 1 added to y.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  Utc8 out;
  out.date = buf;
  // Day 0 was a Thursday, index 3 in a table that starts on Monday. For 2025-01-06 the day is
  // 20,094, and 20,097 % 7 = 0, a Monday.
  out.weekday = static_cast<int>((days + 3) % 7);
  out.weekday_name = std::string(kWeekdays[out.weekday]);
  out.hour = static_cast<int>((secs % 86'400) / 3'600);
  return out;
}

bj::object perp_row(const market_data::MarketRow& r) {
  bj::object o;
  o["coin"] = r.name;
  o["mark"] = jnum(r.mark);
  o["change24"] = jnum(round_to(r.change_pct, 2));
  o["volume24"] = jnum(std::round(r.day_volume));
  // Open interest is turned into a value with the mark price: 2.5 units at 100 give 250. Funding
  // becomes a percentage: 0.0000125 is written as 0.00125.
  o["openInterest"] = jnum(std::round(r.open_interest * r.mark));
  o["fundingRate"] = jnum(round_to(r.funding * 100.0, 5));
  return o;
}

bj::object candle_row(const kline_data::KlineBar& b, std::string_view coin) {
  bj::object o;
  o["time"] = b.open_time_ms;
  o["coin"] = coin;
  o["open"] = jnum(b.open);
  o["high"] = jnum(b.high);
  o["low"] = jnum(b.low);
  o["close"] = jnum(b.close);
  o["volume"] = jnum(round_to(b.volume, 4));
  return o;
}

bj::object position_row(const account_data::PositionRow& r) {
  // The direction comes from is_long, so a short position with the size text "2.5" becomes -2.5.
  // side and long are then derived from the signed number.
  const double size = num(r.size) * (r.is_long ? 1.0 : -1.0);
  bj::object o;
  o["coin"] = r.coin;
  o["provider"] = r.dex;
  o["side"] = size > 0 ? "long" : "short";
  o["long"] = size > 0;
  o["size"] = jnum(size);
  // A missing price stays null, so it cannot be mistaken for a price of 0.
  o["entryPx"] = r.entry_px ? jnum(num(*r.entry_px)) : bj::value(nullptr);
  o["positionValue"] = jnum(num(r.position_value));
  o["unrealizedPnl"] = jnum(num(r.unrealized_pnl));
  o["roePct"] = jnum(r.roe_pct);
  o["leverage"] = r.leverage;
  o["marginMode"] = r.is_isolated ? "isolated" : "cross";
  o["liquidationPx"] = r.liquidation_px ? jnum(num(*r.liquidation_px)) : bj::value(nullptr);
  o["marginUsed"] = jnum(num(r.margin_used));
  return o;
}

bj::object fill_row(const Fill& f) {
  const Utc8 t = utc8_of(f.time);
  const double px = num(f.px), sz = num(f.sz), start = num(f.startPosition);
  // A side other than B or b counts as a sell. Selling 0.5 from a start position of 2 gives
  // signedSz -0.5 and endPosition 1.5.
  const double signed_sz = is_buy(f.side) ? sz : -sz;
  bj::object o;
  o["time"] = f.time;
  o["date"] = t.date;
  o["weekday"] = t.weekday_name;
  o["hour"] = t.hour;
  o["coin"] = f.coin;
  o["side"] = f.side;
  o["dir"] = f.dir;
  o["px"] = jnum(px);
  o["sz"] = jnum(sz);
  o["signedSz"] = jnum(signed_sz);
  o["notional"] = jnum(px * sz);
  o["startPosition"] = jnum(start);
  o["endPosition"] = jnum(start + signed_sz);
  o["closedPnl"] = jnum(num(f.closedPnl));
  o["fee"] = jnum(num(f.fee));
  o["oid"] = f.oid;
  o["tid"] = f.tid;
  o["crossed"] = f.crossed;
  return o;
}

// Sorts before cutting, so the limit keeps the markets with the largest volume. No limit means 30
// rows, 0 gives an empty list, and a limit above the number of markets keeps them all.
rep::Rows perps_rows(const market_data::MarketRows& markets, std::optional<std::uint32_t> limit) {
  rep::Rows rows;
  rows.reserve(markets.size());
  for (const auto& m : markets) rows.push_back(perp_row(m));
  sort_desc_by(rows, "volume24");
  const std::size_t keep = std::min<std::size_t>(rows.size(), limit.value_or(30));
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end());
  return rows;
}

// An absent or blank coin keeps every fill. Otherwise the wanted text must equal the whole coin
// name or the part after its last colon, ignoring ASCII case: btc matches BTC and xyz:BTC, but not
// WBTC or BTC/USDC.
std::vector<Fill> filter_coin(std::vector<Fill> fills, const std::optional<std::string>& coin) {
  if (!coin) return fills;
  const std::string want(unicode_text::trim(*coin));
  if (want.empty()) return fills;
  auto same = [&](std::string_view a) {
    return a.size() == want.size() && std::equal(a.begin(), a.end(), want.begin(), [](char x, char y) {
             auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return low(x) == low(y);
           });
  };
  std::erase_if(fills, [&](const Fill& f) {
    const std::string_view c = f.coin;
    const auto colon = c.rfind(':');
    return !same(c) && !(colon != std::string_view::npos && same(c.substr(colon + 1)));
  });
  return fills;
}

namespace {

struct FillAggregate {
  std::string key;  // the group key whose byte order orders the rows
  std::string label;
  std::optional<std::string> date, coin, weekday;
  std::optional<int> hour;
  std::uint64_t first = 0, last = 0, count = 0;
  std::vector<std::uint64_t> orders;  // counted once sorted at the end
  double buy_sz = 0, sell_sz = 0, buy_notional = 0, sell_notional = 0, pnl = 0, fee = 0;
  std::uint64_t taker = 0, maker = 0;

  bj::object into_row(AggBy by) {
    // std::unique drops only equal neighbours, so the ids are sorted first: 1, 2, 1 becomes 1, 1,
    // 2 and counts as 2 orders.
    std::sort(orders.begin(), orders.end());
    const auto distinct = static_cast<std::uint64_t>(std::unique(orders.begin(), orders.end()) - orders.begin());
    bj::object o;
    o["group"] = label;
    // Only the fields of the chosen grouping are set, so the columns of the row depend on it.
    if (date) o["date"] = *date;
    if (coin) o["coin"] = *coin;
    if (weekday) o["weekday"] = *weekday;
    if (hour) o["hour"] = *hour;
    if (by == AggBy::WeekdayHour) o["weekdayHour"] = label;
    o["firstTime"] = first;
    o["lastTime"] = last;
    o["trades"] = count;
    o["orderCount"] = distinct;
    o["buySz"] = jnum(buy_sz);
    o["sellSz"] = jnum(sell_sz);
    o["netSz"] = jnum(buy_sz - sell_sz);
    o["buyNotional"] = jnum(buy_notional);
    o["sellNotional"] = jnum(sell_notional);
    const double notional = buy_notional + sell_notional;
    o["notional"] = jnum(notional);
    const double size = buy_sz + sell_sz;
    // The average is weighted by size: 1 at 10 and 2 at 20 give 50 / 3. With no size the result is
    // 0, which avoids a division by zero.
    o["avgPx"] = jnum(size > 0 ? notional / size : 0.0);
    o["buyAvgPx"] = jnum(buy_sz > 0 ? buy_notional / buy_sz : 0.0);
    o["sellAvgPx"] = jnum(sell_sz > 0 ? sell_notional / sell_sz : 0.0);
    o["closedPnl"] = jnum(pnl);
    o["fee"] = jnum(fee);
    o["takerTrades"] = taker;
    o["makerTrades"] = maker;
    return o;
  }
};

}  // namespace

rep::Rows aggregate_fills(std::span<const Fill> fills, AggBy by) {
  // Groups are found by a cheap key (the UTC+8 day, the weekday-hour slot, the coin); their
  // texts are made once, when a group is new.
  std::vector<FillAggregate> groups;
  std::unordered_map<std::int64_t, std::size_t> by_number;
  // The keys are views of the coin texts inside fills, which stay in place for the whole call.
  // Views of the texts in groups could dangle when that vector grows.
  std::unordered_map<std::string_view, std::size_t> by_coin;
  for (const auto& f : fills) {
    const std::uint64_t secs = f.time / 1000 + 28'800;
    const auto day = static_cast<std::int64_t>(secs / 86'400);
    const int hour = static_cast<int>((secs % 86'400) / 3'600);
    const int weekday = static_cast<int>((day + 3) % 7);
    std::size_t index = 0;
    bool fresh = false;
    if (by == AggBy::Coin) {
      // The stored index is the place the next group will take, so exactly one group must be
      // pushed for each new key before the next fill is handled.
      auto [it, added] = by_coin.try_emplace(f.coin, groups.size());
      index = it->second;
      fresh = added;
    } else {
      // Monday 09 gives 9 and Sunday 23 gives 6 * 24 + 23 = 167, so each weekday and hour has its
      // own number, whichever week the fill is from.
      const std::int64_t number = by == AggBy::Date ? day : weekday * 24 + hour;
      auto [it, added] = by_number.try_emplace(number, groups.size());
      index = it->second;
      fresh = added;
    }
    if (fresh) {
      FillAggregate g;
      g.first = g.last = f.time;
      switch (by) {
        case AggBy::Date: {
          const Utc8 t = utc8_of(f.time);
          g.key = g.label = t.date;
          g.date = t.date;
          break;
        }
        case AggBy::Coin:
          g.key = g.label = f.coin;
          g.coin = f.coin;
          break;
        case AggBy::WeekdayHour:
          // A one-digit weekday and a two-digit hour make byte order the order of the week, Monday
          // first. Without the padding, 0-10 would sort before 0-9.
          g.key = std::to_string(weekday) + "-" + two(hour);
          g.label = std::string(kWeekdays[weekday]) + " " + two(hour) + ":00";
          g.weekday = std::string(kWeekdays[weekday]);
          g.hour = hour;
          break;
      }
      groups.push_back(std::move(g));
    }
    // Taken only after the push_back above, which may move the elements of the vector.
    FillAggregate& g = groups[index];
    g.first = std::min(g.first, f.time);
    g.last = std::max(g.last, f.time);
    ++g.count;
    // Skips only a repeat of the last id, which keeps the list short; repeats further apart are
    // removed in into_row.
    if (g.orders.empty() || g.orders.back() != f.oid) g.orders.push_back(f.oid);
    const double px = num(f.px), sz = num(f.sz);
    if (is_buy(f.side)) {
      g.buy_sz += sz;
      g.buy_notional += px * sz;
    } else {
      g.sell_sz += sz;
      g.sell_notional += px * sz;
    }
    g.pnl += num(f.closedPnl);
    g.fee += num(f.fee);
    ++(f.crossed ? g.taker : g.maker);
  }
  // Group keys are unique, so the result does not depend on the order of the fills' groups. For
  // coins this order also settles equal notionals, because the sort that follows is stable.
  std::sort(groups.begin(), groups.end(), [](const FillAggregate& a, const FillAggregate& b) { return a.key < b.key; });
  rep::Rows rows;
  rows.reserve(groups.size());
  for (auto& g : groups) rows.push_back(g.into_row(by));
  if (by == AggBy::Coin) sort_desc_by(rows, "notional");
  return rows;
}

std::optional<rep::MetricValue> metric(std::string_view id, const rep::Datasets& datasets) {
  const auto it = datasets.find("fills");
  if (it == datasets.end()) return std::nullopt;
  const rep::Rows& rows = it->second;
  auto sum_of = [&](std::string_view key) {
    double s = -0.0;  // an empty sum keeps its sign: "+0" for no profit at all
    for (const auto& r : rows)
      if (const auto* o = r.if_object())
        if (const auto* v = o->if_contains(key))
          if (auto n = number_of(*v)) s += *n;
    return s;
  };
  auto whole = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", std::fabs(v));
    return std::string(buf);
  };
  if (id == "net_pnl") {
    const double s = sum_of("closedPnl");
    // A sum of -0.0 is not below 0, so it takes the plus sign. The digits come from the absolute
    // value, rounded to a whole number: -5.6 is shown as 6 after the minus sign.
    const bool up = !(s < 0);
    return rep::MetricValue{(up ? "+" : "\u2212") + whole(s), up ? "pos" : "neg"};
  }
  if (id == "win_rate") {
    if (rows.empty()) return std::nullopt;
    std::size_t wins = 0;
    for (const auto& r : rows)
      if (const auto* o = r.if_object())
        if (const auto* v = o->if_contains("closedPnl"))
          if (auto n = number_of(*v); n && *n > 0) ++wins;
    char buf[64];
    // The share is taken over all rows, including those without a numeric profit: 1 win in 4 rows
    // gives 25.0. The empty list was answered above, so the divisor is not 0.
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(wins) / static_cast<double>(rows.size()) * 100.0);
    return rep::MetricValue{buf, "neutral"};
  }
  if (id == "fee_total") return rep::MetricValue{"\u2212" + whole(sum_of("fee")), "neg"};
  if (id == "trade_count") return rep::MetricValue{std::to_string(rows.size()), "neutral"};
  return std::nullopt;
}

std::string file_url(const std::filesystem::path& path) {
  std::string url = "file:///";
  for (char c : path.string()) {
    switch (c) {
      case ' ': url += "%20"; break;
      case '"': url += "%22"; break;
      case '#': url += "%23"; break;
      // The percent sign is escaped too, otherwise a file name that contains %20 would be read
      // back as a space.
      case '%': url += "%25"; break;
      case '?': url += "%3F"; break;
      case '\\': url += '/'; break;
      default: url += c;
    }
  }
  // A path that begins with a slash makes four in a row, and the one at index 7 is dropped. A path
  // that begins with a drive letter has three already.
  if (url.starts_with("file:////")) url.erase(7, 1);
  return url;
}

std::expected<std::filesystem::path, std::string> report_dir() {
  // This branch only names the folder; nothing is created or checked, unlike on the way below.
  if (const char* local = std::getenv("LOCALAPPDATA")) return std::filesystem::path(local) / "quillmarch" / "reports";
  // The shared temporary directory is anyone's: the folder there is this user's own.
  auto base = fs_private::per_user_private_dir("quillmarch");
  if (!base) return std::unexpected(base.error().text());
  const auto dir = *base / "reports";
  struct stat st {};
  // lstat describes the entry itself, so a symbolic link fails the S_ISDIR check below even when
  // it points to a directory.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(fs_private::IoError::last().text());
    // EEXIST is accepted because another process may create the folder between the lstat and the
    // mkdir. The second lstat then describes whatever is there, and the checks below run on that.
    if (::mkdir(dir.c_str(), fs_private::kPrivateDirMode) != 0 && errno != EEXIST)
      return std::unexpected(fs_private::IoError::last().text());
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fs_private::IoError::last().text());
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fs_private::display(dir) + " is not a directory");
  if (st.st_uid != ::geteuid()) return std::unexpected(fs_private::display(dir) + " is not owned by this user");
  // Comes after the type and owner checks, so the mode is changed only on a directory that belongs
  // to this user.
  if (auto p = fs_private::set_private_dir_permissions(dir); !p) return std::unexpected(p.error().text());
  return dir;
}

}  // namespace quillmarch::report_host
