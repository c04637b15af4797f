/*
 * Decides whether a limit order may go out, and words the refusal when it may not. check runs its
 * tests in a fixed order and returns at the first failure, so a draft with several faults reports
 * one. Prices and sizes are parsed only for the decision, while a refusal keeps the text as typed.
 * Reject::message later turns the stored values into the user's text, rounding only there.
 */
#include <charconv>
#include <cmath>

#include <decimal/decimal.hpp>
#include <json_io/read.hpp>
#include <quillmarch/order_gate.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::order_gate {
namespace {

// Correctly rounded fixed decimals of the double's exact value (ties to even).
std::string fixed(double v, int decimals) {
  // The largest double has 309 integer digits, so sign, point and the at most two decimals asked
  // for here still fit.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A positive finite number after trimming, or none. Infinity and not-a-number never parse.
std::optional<double> positive(const std::string& text) {
  auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v) || !(*v > 0.0)) return std::nullopt;
  return v;
}

// Merges the lambdas into one visitor, so std::visit picks the call by the alternative's type; an
// alternative without a matching lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

const char* tif_text(Tif tif) noexcept {
  switch (tif) {
    case Tif::Gtc: return "Gtc";
    case Tif::Alo: return "Alo";
    case Tif::Ioc: return "Ioc";
  }
  return "Gtc";
}

std::string Reject::message(const Reject& reject) {
  return std::visit(Overload{
                        [](const NoWallet&) { return std::string("未配置交易钱包（账户面板导入 agent 私钥）"); },
                        [](const UnsupportedMarket& m) { return "暂不支持该市场下单（仅主 dex 永续）：" + m.coin; },
                        [](const BadPrice& p) { return "价格无效：" + json_io::debug_quoted(p.text); },
                        [](const BadSize& s) { return "数量无效：" + json_io::debug_quoted(s.text); },
                        [](const NotionalTooLarge& n) {
                          return "单笔名义 $" + fixed(n.notional, 2) + " 超过上限 $" + fixed(n.cap, 0);
                        },
                        [](const DeviationTooLarge& d) {
                          return "限价偏离标记价 " + fixed(d.deviation, 1) + "%（上限 " + fixed(d.cap, 0) + "%）";
                        },
                    },
                    reject.why);
}

CheckResult check(const OrderDraft& order, bool has_wallet, std::optional<double> mark) {
  if (!has_wallet) return {Reject{Reject::NoWallet{}}};
  // A colon anywhere or a leading '@' marks the market as unsupported; an empty coin passes.
  if (order.coin.find(':') != std::string::npos || order.coin.starts_with('@'))
    return {Reject{Reject::UnsupportedMarket{order.coin}}};
  const auto px = positive(order.px);
  if (!px) return {Reject{Reject::BadPrice{order.px}}};
  const auto sz = positive(order.sz);
  if (!sz) return {Reject{Reject::BadSize{order.sz}}};
  const double notional = *px * *sz;
  // The cap is inclusive: 100 × 5 = 500 passes, 100 × 5.01 = 501 is refused. A product that
  // overflows to infinity is refused too.
  if (notional > kMaxNotionalUsd) return {Reject{Reject::NotionalTooLarge{notional, kMaxNotionalUsd}}};
  // Without a positive mark there is nothing to divide by, so the deviation test is skipped and
  // the order can still pass.
  if (mark && *mark > 0.0) {
    const double deviation = std::abs((*px - *mark) / *mark * 100.0);
    if (deviation > kMaxDeviationPct) return {Reject{Reject::DeviationTooLarge{deviation, kMaxDeviationPct}}};
  }
  return {notional};
}

}  // namespace quillmarch::order_gate
