/*
 * Turns raw text about markets and wallets into one normal form and refuses what does not fit it.
 * The two normalize functions hold the format rules. The make functions build requests and routers
 * from them, while validate() checks a request that may have been filled in some other way.
 * Failures travel back as user-readable text in std::expected. The router then uses the same
 * address form to match incoming messages, and holds back a wallet's live data until that wallet's
 * snapshot has arrived.
 */
#include <quillmarch/smart_money/signal_engine.hpp>
#include <quillmarch/smart_money/watch_request.hpp>

#include <algorithm>

#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::signal_engine {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::string_view kUnsupported = "市场标识包含不支持的字符";

}  // namespace

std::string wallet_limit_message() { return "一次最多关注 " + std::to_string(kMaxWatchWallets) + " 个地址"; }

std::optional<std::string> normalize_wallet_address(std::string_view text) {
  const std::string_view a = unicode_text::trim(text);
  // 42 is "0x" plus 40 digits. The size is tested first, so a[0] and a[1] exist when they are
  // read.
  if (a.size() != 42 || a[0] != '0' || (a[1] != 'x' && a[1] != 'X')) return std::nullopt;
  if (!std::all_of(a.begin() + 2, a.end(), is_hex)) return std::nullopt;
  return unicode_text::ascii_lower(a);
}

std::expected<std::string, std::string> normalize_market_id(std::string_view text) {
  const std::string_view id = unicode_text::trim(text);
  if (id.empty()) return std::unexpected(std::string("必须选择一个完整市场标识"));
  if (id.size() > kMaxMarketIdBytes) return std::unexpected(std::string(kUnsupported));
  // The range '!' to '~' leaves out spaces, control characters and the bytes of non-ASCII text,
  // whether char is signed or not.
  for (char c : id)
    if (c < '!' || c > '~' || c == '*' || c == '?') return std::unexpected(std::string(kUnsupported));
  if (id.find(':') != std::string_view::npos) {
    // "a:b:c" has two colons and fails on the count; ":BTC" and "xyz:" have one, but an empty
    // side.
    if (id.front() == ':' || id.back() == ':' || std::count(id.begin(), id.end(), ':') != 1)
      return std::unexpected(std::string("命名空间市场必须使用完整的 namespace:market 标识"));
  }
  return std::string(id);
}

std::expected<WatchWallet, std::string> WatchWallet::make(std::string_view address, std::string_view label) {
  auto a = normalize_wallet_address(address);
  if (!a) return std::unexpected(std::string("钱包地址必须是 0x 加 40 位十六进制字符"));
  std::string l(unicode_text::trim(label));
  if (l.empty()) l = short_address(*a);
  return WatchWallet{std::move(*a), std::move(l)};
}

std::expected<WatchRequest, std::string> WatchRequest::make(
    std::string_view market_id, const std::vector<std::pair<std::string, std::string>>& wallets) {
  auto id = normalize_market_id(market_id);
  if (!id) return std::unexpected(std::move(id.error()));
  WatchRequest r;
  r.market_id = std::move(*id);
  for (const auto& [address, label] : wallets) {
    auto w = WatchWallet::make(address, label);
    if (!w) return std::unexpected(std::move(w.error()));
    // Duplicates are skipped before the limit is tested, so a repeated wallet after a full list is
    // no error. The first label wins.
    if (std::ranges::any_of(r.wallets, [&](const WatchWallet& e) { return e.address == w->address; })) continue;
    if (r.wallets.size() >= kMaxWatchWallets) return std::unexpected(wallet_limit_message());
    r.wallets.push_back(std::move(*w));
  }
  if (auto ok = r.validate(); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

std::expected<void, std::string> WatchRequest::validate() const {
  auto id = normalize_market_id(market_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // Normalizing only trims a valid id, so a difference here means surrounding whitespace.
  if (*id != market_id) return std::unexpected(std::string("市场标识首尾不能包含空白"));
  if (wallets.size() > kMaxWatchWallets) return std::unexpected(wallet_limit_message());
  std::vector<std::string> seen;
  for (const WatchWallet& w : wallets) {
    auto a = normalize_wallet_address(w.address);
    if (!a) return std::unexpected("非法钱包地址: " + w.address);
    // Compares normal forms, so two spellings of one address that differ in case count as
    // duplicates.
    if (std::ranges::find(seen, *a) != seen.end()) return std::unexpected(std::string("关注地址不能重复"));
    seen.push_back(std::move(*a));
  }
  return {};
}

std::expected<WalletBatchRouter, std::string> WalletBatchRouter::make(const std::vector<std::string>& addresses) {
  if (addresses.size() > kMaxWatchWallets) return std::unexpected(wallet_limit_message());
  WalletBatchRouter r;
  for (const std::string& text : addresses) {
    auto a = normalize_wallet_address(text);
    if (!a) return std::unexpected("非法钱包地址: " + text);
    if (!r.watched_.insert(std::move(*a)).second) return std::unexpected(std::string("关注地址不能重复"));
  }
  // At the start each watched wallet still owes a snapshot.
  r.awaiting_ = r.watched_;
  return r;
}

WalletRoute WalletBatchRouter::route(std::string_view user, bool is_snapshot) {
  auto a = normalize_wallet_address(user);
  if (!a || !watched_.contains(*a)) return {};
  if (auto it = awaiting_.find(*a); it != awaiting_.end()) {
    if (!is_snapshot) return {WalletRouteKind::AwaitingBaseline, {}};
    // Only the first snapshot ends the wait; later ones are still routed as Baseline by the last
    // return.
    awaiting_.erase(it);
    return {WalletRouteKind::Baseline, std::move(*a)};
  }
  return {is_snapshot ? WalletRouteKind::Baseline : WalletRouteKind::Live, std::move(*a)};
}

}  // namespace quillmarch::smart_money::signal_engine
