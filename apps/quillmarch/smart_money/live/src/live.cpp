/*
 * Keeps live sessions, one for each wallet address and dex set, and fans each update out to the
 * session's subscribers. `subscribe` either joins a running session, replaying its current state,
 * or records a new one and hands it to a starter. The started task then calls `publish` with the
 * session's key and id until it gets false, which means the session is over. The map of sessions
 * is shared under one mutex, and the helpers before it build keys, dex lists and subscription
 * messages.
 */
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/live/session.hpp>

#include <algorithm>
#include <chrono>

#include <boost/json.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::live {
namespace {

// Works on A to Z alone and ignores the locale, so the bytes of non-ASCII UTF-8 text pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// `std::unique` drops equal neighbours only, so the sort has to come first.
void sort_unique(std::vector<std::string>& v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::uint64_t system_now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before the epoch gives a negative count, which would wrap to a huge value in the
  // unsigned cast.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// Order and repeats in `dexes` don't matter, nor does the case of the address: "0xAB" with {b, a,
// b} gives "0xab|a,b", and with no dexes "0xab|". The case of the dex names is kept, so names
// differing in case make different sessions.
std::string session_key(std::string_view address, std::vector<std::string> dexes) {
  sort_unique(dexes);
  std::string key = ascii_lowered(address);
  key += '|';
  for (std::size_t i = 0; i < dexes.size(); ++i) {
    if (i) key += ',';
    key += dexes[i];
  }
  return key;
}

// The part before the first colon, trimmed and lowercased: "XYZ:ABC" gives "xyz". No colon, or
// nothing but blanks before it, gives no value.
std::optional<std::string> non_default_dex_for_coin(std::string_view coin) {
  const auto colon = coin.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto venue = unicode_text::trim(coin.substr(0, colon));
  if (venue.empty()) return std::nullopt;
  return ascii_lowered(venue);
}

std::string coin_with_dex(std::string_view coin, std::string_view dex) {
  return data::coin_with_dex(coin, dex.empty() ? std::nullopt : std::optional<std::string_view>(dex));
}

std::vector<std::string> wallet_dexes(const data::SmartMoneySnapshot& snapshot) {
  std::vector<std::string> out;
  auto add = [&](std::string_view coin) {
    if (auto d = non_default_dex_for_coin(coin)) out.push_back(std::move(*d));
  };
  for (const auto& row : snapshot.twap_history) add(row.state.coin);
  for (const auto& o : snapshot.open_orders) add(o.coin);
  for (const auto& [coin, _] : snapshot.positions) add(coin);
  for (const auto& [_, twap] : snapshot.active_twaps) {
    // A venue named on the TWAP itself wins; the coin's prefix is the fallback for a blank one.
    const auto venue = unicode_text::trim(twap.venue);
    if (!venue.empty())
      out.push_back(ascii_lowered(venue));
    else
      add(twap.state.coin);
  }
  sort_unique(out);
  return out;
}

json_io::JsonValue subscription_message(std::string_view type, std::optional<std::string_view> user,
                                        std::optional<std::string_view> dex) {
  boost::json::object sub;
  sub["type"] = type;
  // An absent user or dex leaves its field out of the message altogether, rather than sending null
  // or an empty string.
  if (user) sub["user"] = *user;
  if (dex) sub["dex"] = *dex;
  boost::json::object msg;
  msg["method"] = "subscribe";
  msg["subscription"] = std::move(sub);
  return json_io::JsonValue(boost::json::value(std::move(msg)));
}

std::vector<json_io::JsonValue> wallet_bundle_subscriptions(std::string_view user,
                                                            const std::vector<std::string>& dexes) {
  static constexpr std::pair<std::string_view, bool> kBase[] = {
      {"userFills", true},
      {"userTwapSliceFills", true},
      {"userTwapHistory", true},
      {"orderUpdates", true},
      {"allDexsClearinghouseState", true},
      {"userFundings", true},
      {"userNonFundingLedgerUpdates", true},
      {"allDexsAssetCtxs", false},
      {"twapStates", true},
      {"openOrders", true},
  };
  std::vector<json_io::JsonValue> out;
  // Room for the most there can be: the ten base messages and two for each dex, so two dexes
  // reserve 14. Blank dexes are skipped and leave some unused.
  out.reserve(std::size(kBase) + 2 * dexes.size());
  for (const auto& [type, with_user] : kBase)
    out.push_back(subscription_message(type, with_user ? std::optional(user) : std::nullopt, std::nullopt));
  for (const auto& dex : dexes) {
    // The base list already asks for these two types without a dex, so a blank name would add
    // nothing new.
    if (unicode_text::trim(dex).empty()) continue;
    out.push_back(subscription_message("twapStates", user, dex));
    out.push_back(subscription_message("openOrders", user, dex));
  }
  return out;
}

// Stops at the first send that fails and returns false, so the later streams are not told.
bool send_activity_stream_state(const UpdateSender& tx, bool connected, std::uint64_t at_ms) {
  for (auto s :
       {ActivityStream::Fills, ActivityStream::TwapSliceFills, ActivityStream::TwapHistory, ActivityStream::Orders}) {
    LiveUpdate u =
        connected ? LiveUpdate(update::StreamConnected{s, at_ms}) : LiveUpdate(update::StreamDisconnected{s, at_ms});
    if (!tx.send(std::make_shared<const LiveUpdate>(std::move(u)))) return false;
  }
  return true;
}

// ---- registry ---------------------------------------------------------------------------

LiveSessions::LiveSessions(Starter starter, Clock clock)
    : starter_(std::move(starter)), clock_(clock ? std::move(clock) : Clock(system_now_ms)) {}

UpdateReceiver LiveSessions::subscribe(std::string_view address, const std::vector<std::string>& dexes,
                                       std::vector<data::SmartOpenOrder> open_orders) {
  auto [tx, rx] = channel::unbounded<SharedUpdate>();
  std::vector<std::string> sorted = dexes;
  sort_unique(sorted);
  std::string key = session_key(address, sorted);

  std::unique_lock lk(m_);
  if (auto it = sessions_.find(key); it != sessions_.end()) {
    // A joiner gets the state a stream start would have told it, then the live stream.
    const std::uint64_t now = clock_();
    // The replay and the joining below happen under the lock that `publish` takes, so no update
    // can slip in between or arrive ahead of the replayed state.
    send_activity_stream_state(tx, true, now);
    auto send = [&tx](LiveUpdate u) { tx.send(std::make_shared<const LiveUpdate>(std::move(u))); };
    send(update::FillActivity{true, {}});
    send(update::TwapSliceActivity{true, {}});
    send(update::TwapHistoryActivity{true, {}});
    send(update::OrderBaseline{});
    if (it->second.latest_account_states) send(update::AccountStates{*it->second.latest_account_states});
    it->second.subscribers.push_back(std::move(tx));
    // `rx` is a structured binding, which a plain return would not move implicitly.
    return std::move(rx);
  }
  const std::uint64_t id = next_id_.fetch_add(1);
  Session s;
  s.subscribers.push_back(std::move(tx));
  s.session_id = id;
  // The entry goes in before the starter runs, because a `publish` that finds no entry returns
  // false and would tell the new task to stop. The key is copied here, as the starter still needs
  // it.
  sessions_.emplace(key, std::move(s));
  lk.unlock();

  // Called with the lock released, so a starter may call back into the registry without deadlock.
  if (starter_)
    starter_(SessionStart{std::string(address), std::move(sorted), std::move(open_orders), std::move(key), id});
  return std::move(rx);
}

bool LiveSessions::publish(const std::string& key, std::uint64_t session_id, LiveUpdate update) {
  return publish(key, session_id, std::make_shared<const LiveUpdate>(std::move(update)));
}

bool LiveSessions::publish(const std::string& key, std::uint64_t session_id, SharedUpdate shared) {
  std::lock_guard lk(m_);
  auto it = sessions_.find(key);
  // The id tells apart sessions that used the same key one after another. If session 3 ended and 4
  // took its key, a late call from 3 gets false and leaves the subscribers of 4 alone.
  if (it == sessions_.end() || it->second.session_id != session_id) return false;
  auto& s = it->second;
  // Kept for later joiners, who would otherwise wait for the next account update.
  if (const auto* acc = std::get_if<update::AccountStates>(shared.get())) s.latest_account_states = acc->states;
  // Subscribers share one immutable update, and those whose send fails are dropped in the same
  // pass.
  std::erase_if(s.subscribers, [&](const UpdateSender& tx) { return !tx.send(shared); });
  if (!s.subscribers.empty()) return true;
  // The session ends now: drop its entry in this same step, so a subscribe that comes before
  // the task's remove_session starts a fresh session instead of joining one about to close.
  sessions_.erase(it);
  return false;
}

// Lets a task notice that its receivers are gone without having an update to send. It is more than
// a query: closed senders are removed, and a session left with none is erased.
bool LiveSessions::has_subscribers(const std::string& key, std::uint64_t session_id) {
  std::lock_guard lk(m_);
  auto it = sessions_.find(key);
  if (it == sessions_.end() || it->second.session_id != session_id) return false;
  std::erase_if(it->second.subscribers, [](const UpdateSender& tx) { return tx.is_closed(); });
  if (!it->second.subscribers.empty()) return true;
  sessions_.erase(it);
  return false;
}

void LiveSessions::remove_session(const std::string& key, std::uint64_t session_id) {
  // Declared outside the locked block so that the extracted entry outlives the lock.
  std::unordered_map<std::string, Session>::node_type dropped;
  {
    std::lock_guard lk(m_);
    auto it = sessions_.find(key);
    if (it != sessions_.end() && it->second.session_id == session_id) dropped = sessions_.extract(it);
  }
  // The senders go here, outside the lock: their receivers see end-of-stream.
}

// Counts entries, including a session whose receivers have all closed until `publish` or
// `has_subscribers` notices.
std::size_t LiveSessions::session_count() const {
  std::lock_guard lk(m_);
  return sessions_.size();
}

namespace {
std::mutex g_starter_m;
LiveSessions::Starter g_starter;
}  // namespace

// Takes effect from the next new session, as the starter is looked up at each start; running
// sessions are untouched. An empty one brings back the default `start_session`.
void set_live_session_starter(LiveSessions::Starter starter) {
  std::lock_guard lk(g_starter_m);
  g_starter = std::move(starter);
}

LiveSessions& live_sessions() {
  // Never destroyed: session tasks on the runtime may still hold it while the program exits.
  static const auto* registry = [] {
    auto* holder = new std::shared_ptr<LiveSessions>();
    // The starter is stored inside the registry, so a shared pointer there would make the registry
    // own itself. The weak one is allocated first and filled once the registry exists, before any
    // caller can reach it.
    std::weak_ptr<LiveSessions>* weak = new std::weak_ptr<LiveSessions>();
    *holder = std::make_shared<LiveSessions>([weak](SessionStart start) {
      LiveSessions::Starter s;
      {
        std::lock_guard lk(g_starter_m);
        // Copied under the lock and called after it, so a slow starter doesn't block
        // `set_live_session_starter`, and replacing it meanwhile can't destroy the one running.
        s = g_starter;
      }
      if (s) return s(std::move(start));
      if (auto r = weak->lock()) start_session(std::move(r), std::move(start), hl_common::Network::Mainnet);
    });
    *weak = *holder;
    return holder;
  }();
  return **registry;
}

}  // namespace quillmarch::smart_money::live
