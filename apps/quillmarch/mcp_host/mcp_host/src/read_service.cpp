/*
 * Answers read requests about markets, candles, order books, account positions and the workspace
 * context kept per principal. Fetches go through the callables in ReadSources, which live() fills
 * with the real services. A read that has to wait gives its reply and the cancellation token to a
 * Race, hangs the receiver, timer or call handle on it with keep, and reports through finish.
 * Candles and order books take two such steps: resolve_coin turns the typed coin into a canonical
 * key, then a second race fetches the data. Workspace contexts live in a map behind a
 * reader-writer lock and need no fetch.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/asio/steady_timer.hpp>

#include <hl_clearinghouse_state/clearinghouse_state.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/mcp_host.hpp>
#include <unicode_text/unicode_text.hpp>

#include "race.hpp"

namespace quillmarch::mcp_host {

namespace asio = boost::asio;
using detail::Race;
using hl_common::Network;

namespace {

QuillmarchProviderError err(Kind kind, std::string message) {
  return QuillmarchProviderError::make(kind, std::move(message));
}

// Accepts 1 to 256 bytes without control characters. The limit counts bytes, so an id with
// multi-byte characters reaches it with fewer than 256 characters.
bool valid_principal(std::string_view id) { return !id.empty() && id.size() <= 256 && !unicode_text::has_control(id); }

// A clock set before 1970 gives a negative count, which would turn into a huge number when made
// unsigned, so it is reported as 0.
std::uint64_t system_now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Moves the receiver into shared ownership, so that a race can hold it after the method that
// started the receive has returned.
template <class T>
std::shared_ptr<channel::Receiver<T>> hold(channel::Receiver<T> rx) {
  return std::make_shared<channel::Receiver<T>>(std::move(rx));
}

// coin gets the display symbol while name keeps the row's own name, the one get_market_snapshot
// compares with the resolved key. Every kind other than Spot is reported as Perp.
q::MarketSnapshot snapshot_of(const market_data::MarketRow& row) {
  q::MarketSnapshot s;
  s.coin = row.display_symbol();
  s.name = row.name;
  s.kind = row.kind == market_data::MarketKind::Spot ? q::MarketKind::Spot : q::MarketKind::Perp;
  s.provider = row.provider;
  s.mark = fmt_decimal(row.mark);
  s.oracle = fmt_decimal(row.oracle);
  s.funding_rate_hourly = fmt_decimal(row.funding);
  s.open_interest = fmt_decimal(row.open_interest);
  s.volume_24h = fmt_decimal(row.day_volume);
  s.change_24h_abs = fmt_decimal(row.change_abs);
  s.change_24h_pct = fmt_decimal(row.change_pct);
  s.max_leverage = row.max_leverage;
  s.size_decimals = row.sz_decimals;
  return s;
}

// Copies at most depth levels in the order they came. Depth 0 gives an empty list and a depth
// beyond the side gives the whole side. Price and size pass through without going through
// fmt_decimal.
std::vector<q::OrderbookLevel> levels(const std::vector<hl_wss_l2book::WsLevel>& side, std::uint64_t depth) {
  std::vector<q::OrderbookLevel> out;
  for (std::size_t i = 0; i < side.size() && i < depth; ++i) out.push_back({side[i].px, side[i].sz});
  return out;
}

}  // namespace

// Prints eight fixed decimals, then cuts trailing zeros and after them the point: 99.5 goes from
// 99.50000000 to 99.5, and 100 from 100.00000000 over "100." to 100. The zero loop stops at the
// point, so the zeros of the whole part survive. NaN and infinity become "0", which a reader
// cannot tell from a real zero.
std::string fmt_decimal(double x) {
  if (!std::isfinite(x)) return "0";
  // The largest double has 309 digits before the point; with sign, point and eight decimals that
  // makes 319 characters, so the conversion cannot run out of room and r.ec needs no check.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 8);
  std::string s(buf, r.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() ? "0" : s;
}

// ---- workspace contexts ------------------------------------------------------------------

PrincipalWorkspaceContextStore::PrincipalWorkspaceContextStore() : state_(std::make_shared<State>()) {}

// Replaces whatever context the principal had. The method can be const because only the shared
// state behind state_ changes, not the pointer itself.
std::expected<void, QuillmarchProviderError> PrincipalWorkspaceContextStore::publish(
    std::string_view principal_id, q::WorkspaceContext context) const {
  if (!valid_principal(principal_id)) return std::unexpected(QuillmarchProviderError::internal());
  // The stored version is set here whatever the caller filled in.
  context.schema_version = 1;
  std::unique_lock g(state_->lock);
  state_->contexts.insert_or_assign(std::string(principal_id), std::move(context));
  return {};
}

// Removing a principal that has no context succeeds as well, so the call can be repeated.
std::expected<void, QuillmarchProviderError> PrincipalWorkspaceContextStore::remove(
    std::string_view principal_id) const {
  if (!valid_principal(principal_id)) return std::unexpected(QuillmarchProviderError::internal());
  std::unique_lock g(state_->lock);
  if (auto it = state_->contexts.find(principal_id); it != state_->contexts.end()) state_->contexts.erase(it);
  return {};
}

// Readers share the lock and get a copy made while it is held, so a later publish does not change
// what they received. An unknown principal gets a default context; only a malformed id is an
// error.
std::expected<q::WorkspaceContext, QuillmarchProviderError> PrincipalWorkspaceContextStore::get(
    std::string_view principal_id) const {
  if (!valid_principal(principal_id)) return std::unexpected(QuillmarchProviderError::internal());
  std::shared_lock g(state_->lock);
  if (auto it = state_->contexts.find(principal_id); it != state_->contexts.end()) return it->second;
  return q::WorkspaceContext{};
}

// ---- sources --------------------------------------------------------------------------------

ReadSources ReadSources::live() {
  ReadSources s;
  s.fetch_perps = [](Network n) { return market_data::fetch_perps(n); };
  s.resolve_alias = [](std::string_view t) { return market_data::resolve_perp_market_alias(t); };
  s.fetch_history = [](Network n, std::string coin, std::string interval, std::int64_t end_ms) {
    return kline_data::fetch_history(n, std::move(coin), std::move(interval), end_ms);
  };
  s.stream_book = [](Network n, std::string coin) {
    return orderbook_data::stream_l2book_with_options(n, std::move(coin), std::nullopt);
  };
  s.account_address = [] { return account_data::account_address::address(); };
  // done receives either the state or the error as display text. The handle of the running call
  // goes back as a Keep, so the caller decides how long it lives.
  s.clearinghouse = [](Network n, std::string address, ClearinghouseDone done) -> Keep {
    auto handle = hl_clearinghouse_state::clearinghouse_state(n, address).start([done = std::move(done)](auto r) {
      if (r)
        done(std::move(*r));
      else
        done(std::unexpected(r.error().display()));
    });
    return std::make_shared<hl_common::CallHandle>(std::move(handle));
  };
  s.now_ms = &system_now_ms;
  return s;
}

// ---- reads ----------------------------------------------------------------------------------

QuillmarchReadService::QuillmarchReadService(asio::io_context& io, PrincipalWorkspaceContextStore store,
                                             Network network, ReadSources sources)
    : io_(&io),
      store_(std::move(store)),
      network_(network),
      sources_(std::make_shared<const ReadSources>(std::move(sources))) {}

// Looks the coin up in up to three places: the alias lookup at hand, the rows of a fresh fetch,
// and the alias lookup once more. For a blank coin, a coin known at once or a cancelled token the
// reply runs before this method returns, so callers must not count on it coming later.
void QuillmarchReadService::resolve_coin(std::string coin, mcp::CancellationToken token,
                                         q::HostReply<std::string> reply) const {
  const std::string typed(unicode_text::trim(coin));
  if (typed.empty()) {
    reply(std::unexpected(err(Kind::InvalidArgument, "market coin must not be empty")));
    return;
  }
  // Separates three results: nullopt means the lookup has no answer and the next one should be
  // tried, an error ends the search as InvalidArgument, and a value is the canonical key.
  auto settled =
      [](const market_data::AliasResult& r) -> std::optional<std::expected<std::string, QuillmarchProviderError>> {
    if (!r) return std::nullopt;
    if (!*r) return std::unexpected(err(Kind::InvalidArgument, r->error()));
    return **r;
  };
  if (auto known = settled(sources_->resolve_alias(typed))) {
    reply(std::move(*known));
    return;
  }
  // Checked before the race so that a cancelled request starts no fetch. A coin the first lookup
  // knew has been answered by then, cancelled or not.
  if (token.is_cancelled()) {
    reply(std::unexpected(detail::cancelled_error()));
    return;
  }
  auto race = Race<std::string>::start(*io_, std::move(reply), token);
  auto rx = hold(sources_->fetch_perps(network_));
  // The callback below captures the race but not rx, so this hold is what keeps the receiver alive
  // once the method returns.
  race->keep(rx);
  rx->async_recv([race, typed, sources = sources_, settled](std::optional<market_data::RowsResult> got) {
    // Failure comes in two layers: an empty optional means the channel closed without a result, an
    // error inside it is the fetch's own.
    if (!got) return race->finish(std::unexpected(err(Kind::Unavailable, "market universe worker stopped")));
    if (!*got) return race->finish(std::unexpected(err(Kind::Unavailable, "market universe failed: " + got->error())));
    if (auto in_rows = settled(market_data::resolve_perp_market_alias_in_rows(**got, typed)))
      return race->finish(std::move(*in_rows));
    // Asked again because the lookup's answer can have changed while the fetch was running.
    if (auto refreshed = settled(sources->resolve_alias(typed))) return race->finish(std::move(*refreshed));
    race->finish(std::unexpected(err(
        Kind::InvalidArgument,
        "market " + typed +
            " could not be resolved to a canonical perpetual key, so no market-data request was sent. For HIP-3 use "
            "the exact case-sensitive raw key (for example xyz:SKHY); changing 1h/1d intervals will not help")));
  });
}

// Resolves the coin against the rows it has just fetched instead of calling resolve_coin, so the
// key and the figures come from one fetch and no second one is needed.
void QuillmarchReadService::get_market_snapshot(std::string coin, mcp::CancellationToken token,
                                                q::HostReply<q::MarketSnapshot> reply) const {
  auto race = Race<q::MarketSnapshot>::start(*io_, std::move(reply), token);
  if (race->done()) return;
  auto rx = hold(sources_->fetch_perps(network_));
  race->keep(rx);
  rx->async_recv([race, coin = std::move(coin)](std::optional<market_data::RowsResult> got) {
    if (!got) return race->finish(std::unexpected(err(Kind::Unavailable, "market snapshot worker stopped")));
    if (!*got) return race->finish(std::unexpected(err(Kind::Unavailable, "market snapshot failed: " + got->error())));
    const auto& rows = **got;
    const auto key = market_data::resolve_perp_market_alias_in_rows(rows, coin);
    if (key && !*key) return race->finish(std::unexpected(err(Kind::InvalidArgument, key->error())));
    // A key that resolves but matches no row drops out of the loop and ends with the same error as
    // a coin that did not resolve.
    if (key) {
      for (const auto& row : rows)
        if (row.name == **key) return race->finish(snapshot_of(row));
    }
    race->finish(std::unexpected(
        err(Kind::InvalidArgument, "market " + coin +
                                       " is not in Quillmarch's current perpetual universe; for HIP-3 markets use the "
                                       "exact raw key, for example xyz:SKHY")));
  });
}

void QuillmarchReadService::get_klines(q::GetKlinesInput input, mcp::CancellationToken token,
                                       q::HostReply<q::KlinesSnapshot> reply) const {
  // The continuation may run after the caller's service object is gone, so it works on a copy,
  // which shares the sources through their shared_ptr.
  auto self = *this;
  resolve_coin(
      input.coin, token,
      [self, input, token, reply = std::move(reply)](std::expected<std::string, QuillmarchProviderError> key) mutable {
        if (!key) return reply(std::unexpected(std::move(key.error())));
        const std::uint64_t now = self.sources_->now_ms();
        // Clamped before the cast, because a value above the signed maximum would otherwise come
        // out negative.
        const auto end_ms = static_cast<std::int64_t>(
            std::min<std::uint64_t>(now, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        auto race = Race<q::KlinesSnapshot>::start(*self.io_, std::move(reply), token);
        if (race->done()) return;
        auto rx = hold(self.sources_->fetch_history(self.network_, *key, input.interval, end_ms));
        race->keep(rx);
        rx->async_recv([race, key = *key, input](std::optional<kline_data::BarsResult> got) {
          if (!got) return race->finish(std::unexpected(err(Kind::Unavailable, "kline snapshot worker stopped")));
          if (!*got)
            return race->finish(std::unexpected(
                err(Kind::Unavailable, "kline snapshot failed for canonical market " + key + " at interval " +
                                           input.interval + ": " + got->error() +
                                           ". Changing interval does not fix a market-key or upstream HTTP "
                                           "failure; do not retry this market with 1h/1d variants")));
          const auto& bars = **got;
          // Keeps the last bars, not the first: with 5 bars and a limit of 3, keep is 3 and the
          // loop runs over indexes 2, 3 and 4. With fewer bars than the limit it starts at 0, and
          // the subtraction cannot wrap because keep never exceeds the size.
          const std::size_t keep = std::min<std::size_t>(bars.size(), input.limit);
          q::KlinesSnapshot out;
          out.coin = key;
          out.interval = input.interval;
          for (std::size_t i = bars.size() - keep; i < bars.size(); ++i) {
            const auto& b = bars[i];
            // A negative open time becomes 0 instead of wrapping when made unsigned.
            out.bars.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(b.open_time_ms, 0)),
                                fmt_decimal(b.open), fmt_decimal(b.high), fmt_decimal(b.low), fmt_decimal(b.close),
                                fmt_decimal(b.volume)});
          }
          out.count = out.bars.size();
          race->finish(std::move(out));
        });
      });
}

namespace {

// Takes book items until the first real book; error items are skipped.
void next_book(std::shared_ptr<Race<q::OrderbookSnapshot>> race,
               std::shared_ptr<channel::Receiver<orderbook_data::BookMsg>> rx, std::uint64_t depth) {
  // Each receive handles one message and starts the next itself. The callback holds rx, so the
  // receiver lives as long as the chain goes on.
  rx->async_recv([race, rx, depth](std::optional<orderbook_data::BookMsg> got) {
    if (!got) return race->finish(std::unexpected(err(Kind::Unavailable, "order-book stream closed")));
    const auto* book = std::get_if<hl_wss_l2book::WsBook>(&got->second);
    if (book == nullptr) {
      // Without this check a stream that sends only errors would be read on after the timeout or a
      // cancellation has already answered.
      if (!race->done()) next_book(race, rx, depth);
      return;
    }
    q::OrderbookSnapshot out;
    out.coin = book->coin;
    // This is the depth asked for, not the number of levels found; a thin book can return fewer.
    out.depth = depth;
    // Index 0 holds the bids and index 1 the asks. A book with fewer sides leaves the other list
    // empty rather than failing.
    if (!book->levels.empty()) out.bids = levels(book->levels[0], depth);
    if (book->levels.size() > 1) out.asks = levels(book->levels[1], depth);
    race->finish(std::move(out));
  });
}

}  // namespace

void QuillmarchReadService::get_orderbook(q::GetOrderbookInput input, mcp::CancellationToken token,
                                          q::HostReply<q::OrderbookSnapshot> reply) const {
  auto self = *this;
  resolve_coin(
      input.coin, token,
      [self, input, token, reply = std::move(reply)](std::expected<std::string, QuillmarchProviderError> key) mutable {
        if (!key) return reply(std::unexpected(std::move(key.error())));
        auto race = Race<q::OrderbookSnapshot>::start(*self.io_, std::move(reply), token);
        if (race->done()) return;
        auto timer = std::make_shared<asio::steady_timer>(*self.io_, self.sources_->book_wait);
        // The handler holds the race weakly, so a pending timer does not prolong it. A cancelled
        // wait arrives with ec set and must not be reported as a timeout.
        timer->async_wait([w = std::weak_ptr(race)](const boost::system::error_code& ec) {
          if (ec) return;
          if (auto r = w.lock())
            r->finish(std::unexpected(err(Kind::Timeout, "timed out waiting for an order-book frame")));
        });
        // This Keep frees nothing itself: its deleter cancels the timer when the last holder lets
        // go. The copy of timer inside the deleter also keeps the timer alive after this callback
        // returns.
        race->keep(Keep(timer.get(), [timer](void*) mutable { timer->cancel(); }));
        auto rx = hold(self.sources_->stream_book(self.network_, *key));
        race->keep(rx);
        next_book(race, rx, input.depth);
      });
}

void QuillmarchReadService::get_positions(mcp::CancellationToken token,
                                          q::HostReply<q::PositionsSnapshot> reply) const {
  const auto address = sources_->account_address();
  // Having no usable address is a normal state and gives a default snapshot, not an error. The
  // reply is posted so that it does not run inside this call.
  if (!address || !account_data::valid_address(*address)) {
    asio::post(*io_, [reply = std::move(reply)]() mutable { reply(q::PositionsSnapshot{}); });
    return;
  }
  auto race = Race<q::PositionsSnapshot>::start(*io_, std::move(reply), token);
  if (race->done()) return;
  auto keep = sources_->clearinghouse(
      network_, *address,
      [race, masked = account_data::short_address(*address)](
          std::expected<hl_common::types::ClearinghouseState, std::string> state) {
        if (!state)
          return race->finish(std::unexpected(err(Kind::Unavailable, "positions snapshot failed: " + state.error())));
        std::vector<account_data::DexState> states{std::move(*state)};
        q::PositionsSnapshot out;
        out.account_configured = true;
        out.account = masked;
        for (const auto& row : account_data::map_positions(states)) {
          q::PositionSnapshot p;
          p.coin = row.coin;
          p.provider = row.dex;
          p.long_ = row.is_long;
          p.size = row.size;
          p.entry = row.entry_px;
          p.position_value = row.position_value;
          p.unrealized_pnl = row.unrealized_pnl;
          p.roe_pct = fmt_decimal(row.roe_pct);
          p.leverage = row.leverage;
          p.isolated = row.is_isolated;
          p.liquidation_price = row.liquidation_px;
          p.margin_used = row.margin_used;
          out.positions.push_back(std::move(p));
        }
        race->finish(std::move(out));
      });
  // The handle exists only once the call has begun, so it is kept last, whereas receivers are kept
  // before their receive starts.
  race->keep(std::move(keep));
}

void QuillmarchReadService::get_workspace_context(std::string principal_id, mcp::CancellationToken token,
                                                  q::HostReply<q::WorkspaceContext> reply) const {
  // The store is read now, on the calling thread, and only the reply is posted; a context
  // published in between does not show up in it.
  std::expected<q::WorkspaceContext, QuillmarchProviderError> r =
      token.is_cancelled() ? std::unexpected(detail::cancelled_error()) : store_.get(principal_id);
  asio::post(*io_, [reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
}

}  // namespace quillmarch::mcp_host
