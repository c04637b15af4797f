#pragma once
// The manual order gate: admits small limit orders on the main perpetual venue, or refuses them
// with a fixed message. Pure: no state, no input or output, callable from any thread.
#include <optional>
#include <string>
#include <variant>

namespace quillmarch::order_gate {

enum class Tif { Gtc, Alo, Ioc };

// The wire text of a time in force: "Gtc", "Alo", "Ioc".
const char* tif_text(Tif tif) noexcept;

// One limit order as entered. Price and size stay the typed texts up to the wire.
struct OrderDraft {
  std::string coin;
  std::string px;
  std::string sz;
  bool is_buy = true;
  bool reduce_only = false;
  Tif tif = Tif::Gtc;
};

inline constexpr double kMaxNotionalUsd = 500.0;
inline constexpr double kMaxDeviationPct = 20.0;

struct Reject {
  struct NoWallet {};
  struct UnsupportedMarket {
    std::string coin;
  };
  struct BadPrice {
    std::string text;
  };
  struct BadSize {
    std::string text;
  };
  struct NotionalTooLarge {
    double notional;
    double cap;
  };
  struct DeviationTooLarge {
    double deviation;
    double cap;
  };
  std::variant<NoWallet, UnsupportedMarket, BadPrice, BadSize, NotionalTooLarge, DeviationTooLarge> why;

  // The user message of the rejection.
  static std::string message(const Reject& reject);
};

// The admitted order's notional (price times size), or why it is refused.
struct CheckResult {
  std::variant<double, Reject> value;
  bool ok() const noexcept { return value.index() == 0; }
  double notional() const { return std::get<0>(value); }
  const Reject& reject() const { return std::get<1>(value); }
};

CheckResult check(const OrderDraft& order, bool has_wallet, std::optional<double> mark);

}  // namespace quillmarch::order_gate
