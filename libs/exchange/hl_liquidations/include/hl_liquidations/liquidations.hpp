#pragma once
// Liquidation events as the fills of watched addresses report them, and the bookkeeping the
// liquidation feed needs: trade-id and per-victim de-duplication, a budget for follow-up
// requests, one victim's liquidation across coins, and a ranking of active makers. All of it
// is plain, synchronous and owned by one task.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <hl_wss_trades/trade.hpp>

namespace hl_liquidations {

enum class LiquidationMethod : std::uint8_t { Market, Backstop, Other };

// ASCII case-insensitive address equality.
bool same_address(std::string_view a, std::string_view b) noexcept;
std::string lower_address(std::string_view a);

struct LiquidationEvent {
  std::string coin;
  std::string px;
  std::string sz;
  std::string liquidated_user;
  std::string mark_px;
  double notional = 0;
  std::uint64_t time = 0;
  std::uint64_t tid = 0;
  bool is_short = false;
  bool owner_is_liquidated = false;
  LiquidationMethod method = LiquidationMethod::Other;

  // None when the fill carries no liquidation details.
  static std::optional<LiquidationEvent> from_fill(const hl_common::types::Fill& fill, std::string_view owner);
};

// Remembers trade ids; past its bound it keeps the newer (larger) half.
class TidDedup {
 public:
  TidDedup() : TidDedup(4096) {}
  explicit TidDedup(std::size_t bound) : max_(bound < 16 ? 16 : bound) {}
  // True the first time a tid is seen.
  bool insert(std::uint64_t tid);
  std::size_t size() const noexcept { return ids_.size(); }
  std::size_t bound() const noexcept { return max_; }

 private:
  std::unordered_set<std::uint64_t> ids_;
  std::size_t max_;
};

std::vector<LiquidationEvent> events_from_fills(const std::vector<hl_common::types::Fill>& fills,
                                                std::string_view owner, TidDedup& dedup);

namespace enrich {

// One victim is new again 5 s after it was last seen.
class EpisodeDedup {
 public:
  explicit EpisodeDedup(std::size_t cap = 512) : cap_(cap) {}
  bool is_new(std::string_view user, std::uint64_t time_ms);

 private:
  std::vector<std::pair<std::string, std::uint64_t>> seen_;
  std::size_t cap_;
};

// A fixed one-minute window that restarts lazily.
class EnrichBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EnrichBudget(std::uint32_t max_per_window, Clock::time_point now = Clock::now())
      : window_start_(now), max_(max_per_window) {}
  bool try_take(Clock::time_point now = Clock::now());

 private:
  Clock::time_point window_start_;
  std::uint32_t max_;
  std::uint32_t taken_ = 0;
};

struct VictimEpisode {
  std::string user;
  std::vector<std::pair<std::string, double>> by_coin;  // notional per coin, largest first
  double total_notional = 0;
  std::size_t fills = 0;
};

VictimEpisode episode_from_fills(std::string_view user, const std::vector<hl_common::types::Fill>& fills,
                                 std::uint64_t time_ms, std::uint64_t window_ms);

}  // namespace enrich

namespace scout {

class MakerRanking {
 public:
  void observe(const std::vector<hl_wss_trades::Trade>& trades);
  std::vector<std::string> top(std::size_t n) const;

 private:
  std::map<std::string, std::uint32_t> counts_;
};

}  // namespace scout

// ---- watch sources --------------------------------------------------------------------------

inline constexpr std::string_view kBootstrapCoins[] = {"BTC", "ETH", "SOL",      "HYPE", "DOGE",
                                                       "XRP", "SUI", "FARTCOIN", "PUMP", "ASTER"};
inline constexpr std::string_view kHlpVaultAddress = "0xdfc24b077bc1425ad1dea75bcb6f8158e10df303";
inline constexpr std::string_view kHlpChildFallback[] = {
    "0x010461c14e146ac35fe42271bdc1134ee31c703a", "0x2e3d94f0562703b25c83308a05046ddaf9a8dd14",
    "0x2ed5c4484ea3ff8b57d5f2fb152a40d9f2b68308", "0x31ca8395cf837de08b24da3f660e77761dfb974b",
    "0x469f690213c467c39a23efacfd2816896009d7d8", "0x5e177e5e39c0f4e421f5865a6d8beed8d921cb70",
    "0xb0a55f13d22f66e6d495ac98113841b2326e9540"};

}  // namespace hl_liquidations
