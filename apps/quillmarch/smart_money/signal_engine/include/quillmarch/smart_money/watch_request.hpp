#pragma once
// What a local alert watches: one market and up to five wallets, with the normal forms of
// market ids and addresses the whole alert subsystem compares, and the router that sorts the
// messages of one shared multi-wallet fills subscription by wallet. Errors are display texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmarch::smart_money::signal_engine {

inline constexpr std::size_t kMaxWatchWallets = 5;
inline constexpr std::size_t kMaxMarketIdBytes = 128;

// "一次最多关注 5 个地址"
std::string wallet_limit_message();

// Trimmed, 42 bytes, "0x"/"0X" and 40 hexadecimal digits; the whole text in lower case.
std::optional<std::string> normalize_wallet_address(std::string_view text);
// Trimmed; printable ASCII without "*" and "?", at most 128 bytes, at most one inner ":".
[[nodiscard]] std::expected<std::string, std::string> normalize_market_id(std::string_view text);

struct WatchWallet {
  std::string address;
  std::string label;
  // A blank label becomes the shortened address.
  [[nodiscard]] static std::expected<WatchWallet, std::string> make(std::string_view address, std::string_view label);
  friend bool operator==(const WatchWallet&, const WatchWallet&) = default;
};

struct WatchRequest {
  std::string market_id;
  std::vector<WatchWallet> wallets;
  // Repeated addresses are skipped; a sixth distinct wallet is an error.
  [[nodiscard]] static std::expected<WatchRequest, std::string> make(
      std::string_view market_id, const std::vector<std::pair<std::string, std::string>>& wallets);
  [[nodiscard]] std::expected<void, std::string> validate() const;
  friend bool operator==(const WatchRequest&, const WatchRequest&) = default;
};

enum class WalletRouteKind : std::uint8_t { Baseline, Live, AwaitingBaseline, Ignored };
struct WalletRoute {
  WalletRouteKind kind = WalletRouteKind::Ignored;
  std::string address;  // Baseline and Live
};

class WalletBatchRouter {
 public:
  [[nodiscard]] static std::expected<WalletBatchRouter, std::string> make(const std::vector<std::string>& addresses);
  WalletRoute route(std::string_view user, bool is_snapshot);
  // Sorted ascending.
  std::vector<std::string> addresses() const { return {watched_.begin(), watched_.end()}; }
  std::size_t awaiting() const { return awaiting_.size(); }
  // Every wallet waits for its snapshot again.
  void reset() { awaiting_ = watched_; }

 private:
  std::set<std::string> watched_;
  std::set<std::string> awaiting_;
};

}  // namespace quillmarch::smart_money::signal_engine
