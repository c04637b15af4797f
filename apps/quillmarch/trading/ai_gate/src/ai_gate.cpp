/*
 * Decides whether an AI agent's order may go ahead and keeps count of what has been admitted.
 * `precheck` is stateless and yields the notional, which the caller hands to `Gate::submit`; that
 * checks rate, daily total and repeats, then reserves room under an id. The returned ticket,
 * receiver and guard share that reservation: the ticket carries the human decision to the
 * receiver, and the guard gives the room back. Between approval and placement
 * `recheck_reservation` can test the limits again, and `mark_placed` turns the reservation into a
 * lasting record. One mutex covers the gate's counters, and each decision channel has its own.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <span>

#include <boost/json.hpp>

#include <decimal/decimal.hpp>
#include <json_io/value.hpp>
#include <quillmarch/ai_gate.hpp>
#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_gate {
namespace {

using std::chrono::steady_clock;
constexpr std::size_t kMaxNoteChars = 2000;

std::string fixed1(double v) {
  // Large enough for any double: the largest has 309 digits before the point, plus sign, point and
  // one decimal.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

// A non-negative JSON integer.
std::optional<std::uint64_t> non_negative_int(const boost::json::object& o, std::string_view key) {
  // A number written as 6.0 is a double in JSON terms and gives none, as do negative values; the
  // caller then keeps its default.
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->as_uint64();
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

std::optional<double> positive_number(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  // Zero, negative and non-finite values give none, so a setting cannot turn a limit into 0 or
  // infinity.
  if (!std::isfinite(d) || !(d > 0.0)) return std::nullopt;
  return d;
}

// The first `n` characters of a text (malformed bytes count one each).
std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t cp;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    // Moves on by whole characters, so the cut does not split one; a length of 0 marks a malformed
    // byte, which is stepped over singly.
    i += len ? len : 1;
  }
  return std::string(s.substr(0, i));
}

// Hashes a byte stream with one round per 8-byte block and three at the end. How the input is
// split over `write` calls makes no difference: "ab" then "c" gives the same result as "abc".
class SipHash13 {
 public:
  void write(std::span<const unsigned char> bytes) {
    for (unsigned char b : bytes) {
      // Packs bytes lowest first. After 9 bytes, one block has been mixed in and the ninth byte
      // waits in the lowest 8 bits of `tail_`.
      tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
      ++len_;
      if (++ntail_ == 8) {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  std::uint64_t finish() {
    // At most 7 bytes are waiting, so the top byte is free for the length modulo 256. The steps
    // below change the state, so call this once per hash.
    const std::uint64_t b = (static_cast<std::uint64_t>(len_ & 0xff) << 56) | tail_;
    v3_ ^= b;
    round();
    v0_ ^= b;
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  // Keys are zero, so the initial state is the bare constants.
  std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL, v2_ = 0x6c7967656e657261ULL,
                v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  unsigned ntail_ = 0;
  std::uint64_t len_ = 0;
};

}  // namespace

std::uint64_t order_key(const order_gate::OrderDraft& o) {
  SipHash13 h;
  auto text = [&](std::string_view s) {
    h.write({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
    // Ends each text with a byte that valid UTF-8 does not contain. Without it, price "1" with
    // size "23" would feed the same bytes as price "12" with size "3".
    const unsigned char ff = 0xff;
    h.write({&ff, 1});
  };
  auto flag = [&](bool b) {
    const unsigned char v = b ? 1 : 0;
    h.write({&v, 1});
  };
  text(o.coin);
  flag(o.is_buy);
  text(o.px);
  text(o.sz);
  text(order_gate::tif_text(o.tif));
  flag(o.reduce_only);
  return h.finish();
}

GateConfig GateConfig::from_values(std::string_view mode_text, const json_io::JsonValue& limits) {
  GateConfig c;
  const std::string mode = unicode_text::ascii_lower(unicode_text::trim(mode_text));
  c.mode = mode == "testnet" ? Mode::Testnet : mode == "mainnet" ? Mode::Mainnet : Mode::Off;
  const auto& v = limits.get();
  // The mode is already set here, so limits of another type still leave the chosen mode with
  // default limits.
  if (!v.is_object()) return c;
  const auto& o = v.get_object();
  // The cap of 9223372036 seconds lets the duration fit in 64-bit nanoseconds, which comparing it
  // with clock differences can require. A value of 0 keeps the default.
  if (auto t = non_negative_int(o, "ttl_secs"); t && *t > 0)
    c.ttl = std::chrono::seconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(*t, std::numeric_limits<std::int64_t>::max() / 1'000'000'000)));
  // The repeat window is never shorter than the ttl or 120 s. With a ttl of 300, a
  // "dedup_window_secs" of 60 leaves it at 300, while 600 raises it to 600.
  c.dedup_window = std::max(c.ttl, std::chrono::seconds(120));
  if (auto d = non_negative_int(o, "dedup_window_secs"))
    c.dedup_window = std::max(c.dedup_window, std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                  *d, std::numeric_limits<std::int64_t>::max() / 1'000'000'000))));
  if (auto d = positive_number(o, "max_deviation_pct")) c.max_deviation_pct = *d;
  if (auto r = non_negative_int(o, "rate_per_min"); r && *r > 0)
    c.rate_per_min = static_cast<std::uint32_t>(std::min<std::uint64_t>(*r, 4294967295ULL));
  if (auto d = positive_number(o, "daily_notional_cap")) c.daily_notional_cap = *d;
  return c;
}

GateConfig GateConfig::from_config() {
  return from_values(quillmarch::config::ai_trading_mode(), quillmarch::config::ai_gate_limits());
}

std::expected<Precheck, std::string> precheck(const order_gate::OrderDraft& order, const GateConfig& config,
                                              const MarketContext& ctx) {
  if (config.mode == Mode::Off)
    return std::unexpected(std::string("AI 下单未启用（默认关闭，请在设置显式开启，优先 testnet）"));
  if (!ctx.has_wallet) return std::unexpected(std::string("未配置交易钱包"));
  if (!ctx.known_asset) return std::unexpected(std::string("未知或已下架资产"));
  // The manual gate runs before the missing-mark test, so its own rejection is the one reported
  // when both apply.
  const auto manual = order_gate::check(order, true, ctx.mark);
  if (!manual.ok()) return std::unexpected(order_gate::Reject::message(manual.reject()));
  if (!ctx.mark) return std::unexpected(std::string("无标记价，AI 单暂不可下（fail-closed）"));
  const double mark = *ctx.mark;
  // Written as a negation so that NaN is refused too; the division below needs a positive mark.
  if (!(mark > 0.0)) return std::unexpected(std::string("标记价异常，AI 单暂不可下（fail-closed）"));
  const auto px = decimal::parse_f64(order.px);
  if (!px) return std::unexpected(std::string("价格格式非法"));
  // In percent of the mark, in both directions: with a mark of 100 and a limit of 10, a price of
  // 111 deviates by 11 and is refused.
  const double deviation = std::abs((*px - mark) / mark * 100.0);
  if (deviation > config.max_deviation_pct)
    return std::unexpected("偏离过大（AI 单更严，上限 " + fixed1(config.max_deviation_pct) + "%，实际 " +
                           fixed1(deviation) + "%）");
  return Precheck{manual.notional(), config.mode == Mode::Testnet};
}

// ---- decision channel ---------------------------------------------------------------------

struct DecisionReceiver::Shared {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Decision> decision;
  bool sender_gone = false;
  bool receiver_gone = false;
};

DecisionReceiver::DecisionReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
DecisionReceiver::~DecisionReceiver() {
  // A moved-from receiver has no shared state and must not report itself gone. No notification is
  // needed, since `resolve` merely reads the flag.
  if (!shared_) return;
  std::lock_guard g(shared_->m);
  shared_->receiver_gone = true;
}

std::optional<Decision> DecisionReceiver::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock l(shared_->m);
  shared_->cv.wait_for(l, limit, [&] { return shared_->decision.has_value() || shared_->sender_gone; });
  // Takes the decision out, so a second call returns none. After a timeout or a dropped ticket
  // there is nothing to take, which gives none as well.
  return std::exchange(shared_->decision, std::nullopt);
}

ProposalTicket::ProposalTicket(Proposal p, std::uint64_t id, double n, std::shared_ptr<DecisionReceiver::Shared> s)
    : proposal(std::move(p)), reservation_id(id), notional(n), shared_(std::move(s)) {}

ProposalTicket::~ProposalTicket() {
  if (!shared_) return;
  {
    std::lock_guard g(shared_->m);
    // Set under the lock, so a waiter cannot miss it between testing its condition and going to
    // sleep. After `resolve` this merely repeats what is already set.
    shared_->sender_gone = true;
  }
  shared_->cv.notify_all();
}

std::optional<Decision> ProposalTicket::resolve(ProposalTicket ticket, Decision decision) {
  // The ticket is a parameter and is destroyed after the locals, so its destructor locks the same
  // mutex only once the guard below has released it.
  auto shared = ticket.shared_;
  {
    std::lock_guard g(shared->m);
    if (shared->receiver_gone || shared->sender_gone) return decision;
    shared->decision = std::move(decision);
    shared->sender_gone = true;
  }
  shared->cv.notify_all();
  return std::nullopt;
}

// ---- gate state ---------------------------------------------------------------------------

struct Gate::State {
  Clock clock;
  std::mutex m;
  // Order key and placement time, kept for the repeat check.
  std::deque<std::pair<std::uint64_t, steady_clock::time_point>> placed;
  std::deque<steady_clock::time_point> submissions;
  std::deque<std::pair<double, steady_clock::time_point>> daily;
  // Reservation id to order key and notional. Entries do not expire with time; they leave through
  // `mark_placed` or `release`.
  std::map<std::uint64_t, std::pair<std::uint64_t, double>> in_flight;
  // A multiset, so one owner may hold several entries, each good for one repeat. The transparent
  // comparison allows a lookup by string_view.
  std::multiset<std::string, std::less<>> owners;
  std::uint64_t next_id = 0;

  void prune(steady_clock::time_point now, const GateConfig& config) {
    using std::chrono::seconds;
    // Strictly younger: an entry exactly as old as the limit is dropped.
    auto young = [&](steady_clock::time_point t, seconds limit) { return now - t < limit; };
    std::erase_if(submissions, [&](auto t) { return !young(t, seconds(60)); });
    std::erase_if(daily, [&](const auto& e) { return !young(e.second, seconds(86400)); });
    std::erase_if(placed, [&](const auto& e) { return !young(e.second, config.dedup_window); });
  }
  // Placed notional of the last 24 hours plus what is still reserved, so pending proposals cannot
  // jointly exceed the cap. Call after `prune`, with the lock held.
  double committed() const {
    double sum = 0;
    for (const auto& [n, t] : daily) sum += n;
    for (const auto& [id, e] : in_flight) sum += e.second;
    return sum;
  }
};

Gate::Gate(Clock clock) : state_(std::make_unique<State>()) {
  state_->clock = clock ? std::move(clock) : Clock([] { return steady_clock::now(); });
}
Gate::~Gate() = default;

std::expected<Submitted, std::string> Gate::submit(order_gate::OrderDraft order, std::string_view note,
                                                   const GateConfig& config, double notional,
                                                   std::string_view owner_key) {
  const std::uint64_t key = order_key(order);
  std::uint64_t id = 0;
  bool similar = false;
  {
    auto& s = *state_;
    std::lock_guard g(s.m);
    const auto now = s.clock();
    // Pruning, checks and reservation happen under one lock, so two callers cannot both take the
    // last free place. A refusal adds nothing to the counters.
    s.prune(now, config);
    if (s.submissions.size() >= config.rate_per_min) return std::unexpected(std::string("超 AI 下单频率上限"));
    // Reaching the cap exactly is allowed: with 2000 as the cap and 1800 committed, 200 passes and
    // 201 is refused.
    if (notional + s.committed() > config.daily_notional_cap)
      return std::unexpected(std::string("超 AI 日累计名义额度"));
    const bool dup = std::ranges::any_of(s.in_flight, [&](const auto& e) { return e.second.first == key; }) ||
                     std::ranges::any_of(s.placed, [&](const auto& e) { return e.first == key; });
    if (dup) {
      const auto owner = owner_key.empty() ? s.owners.end() : s.owners.find(owner_key);
      if (owner == s.owners.end()) return std::unexpected(std::string("疑似重复单（TTL 窗口内已下/在飞相同订单）"));
      // Erasing by iterator removes just this entry, not others with the same key. It comes after
      // the rate and cap checks, so a refusal there does not use it up.
      s.owners.erase(owner);  // consumed: it lets exactly one repeat through
      similar = true;
    }
    id = s.next_id++;
    s.in_flight.emplace(id, std::make_pair(key, notional));
    s.submissions.push_back(now);
  }
  auto shared = std::make_shared<DecisionReceiver::Shared>();
  Proposal proposal{std::move(order), cut_chars(note, kMaxNoteChars)};
  // The guard keeps a plain pointer to this gate, which must therefore outlive it.
  return Submitted{ProposalTicket(std::move(proposal), id, notional, shared), DecisionReceiver(shared),
                   PendingGuard(this, id), similar};
}

std::expected<void, std::string> Gate::recheck_reservation(std::uint64_t id, const GateConfig& config) {
  auto& s = *state_;
  std::lock_guard g(s.m);
  s.prune(s.clock(), config);
  if (!s.in_flight.contains(id)) return std::unexpected(std::string("AI 下单预留已失效"));
  // Strictly greater, unlike in `submit`, because this submission is already counted; `committed`
  // likewise includes its own notional. The check refuses when limits were lowered meanwhile, such
  // as 4 submissions against a new limit of 3.
  if (s.submissions.size() > config.rate_per_min) return std::unexpected(std::string("批准时已超 AI 下单频率上限"));
  if (s.committed() > config.daily_notional_cap) return std::unexpected(std::string("批准时已超 AI 日累计名义额度"));
  return {};
}

void Gate::mark_placed(std::uint64_t id) {
  auto& s = *state_;
  std::lock_guard g(s.m);
  auto it = s.in_flight.find(id);
  // An unknown id is ignored, so a second call does not count the order twice.
  if (it == s.in_flight.end()) return;
  const auto now = s.clock();
  // The repeat window and the 24 hours start at placement, not at submission. The notional moves
  // from reserved to placed under one lock, so the total does not dip in between.
  s.placed.emplace_back(it->second.first, now);
  s.daily.emplace_back(it->second.second, now);
  s.in_flight.erase(it);
}

void Gate::release(std::uint64_t id) {
  auto& s = *state_;
  std::lock_guard g(s.m);
  // Does nothing for an id already placed, so a guard dropped afterwards leaves the placement
  // records intact. The submission still counts towards the rate even when its reservation is
  // released.
  s.in_flight.erase(id);
}

void Gate::insert_owner_entry_for_testing(std::string owner_key) {
  std::lock_guard g(state_->m);
  state_->owners.insert(std::move(owner_key));
}

PendingGuard::~PendingGuard() {
  // A moved-from guard has a null gate, so the reservation is released once, by the last holder.
  if (gate_) gate_->release(id_);
}

Gate& gate() {
  static Gate g;
  return g;
}

}  // namespace quillmarch::ai_gate
