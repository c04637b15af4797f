/*
 * Carries a placement or a cancel as one coroutine from the public call to its one-shot answer.
 * The flow resolves the coin, takes a nonce, builds the action, inserts the audit row, then signs,
 * sends, parses the answer and completes that row; nothing is submitted before the row exists.
 * Wallet and audit steps hop to a single worker thread, and its refusal becomes an ordinary error.
 * Flows share the coin universe and the builder approvals, each behind a mutex that is never held
 * across a co_await. Failures carry a kind that tells the caller whether the exchange may have
 * acted.
 */
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <callback_await/callback_await.hpp>
#include <decimal/decimal.hpp>
#include <hl_common/exchange.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_exchange/exchange.hpp>
#include <hl_exchange/signing.hpp>
#include <hl_exchange_cancel/cancel.hpp>
#include <hl_exchange_order/order.hpp>
#include <hl_max_builder_fee/max_builder_fee.hpp>
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <json_io/value.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/wallet.hpp>
#include <unicode_text/unicode_text.hpp>
#include <worker/run_there.hpp>

namespace quillmarch::order_exec {

namespace asio = boost::asio;
namespace bj = boost::json;
using hl_common::Network;
using hl_common::error::HttpError;

namespace {

constexpr std::string_view kTarget = "quillmarch::order_exec";

// ---- the worker for blocking steps -------------------------------------------------------
// Keychain reads (which may wait on the credential store) and audit writes (which sync to disk)
// run here, one after another, so that no hl-io thread ever waits on them. A step the worker
// refuses (its queue full, or the program quitting) fails the order before anything is sent.
worker::Worker& blocking() {
  // Built on the first call and shared by all executors in the process, so steps of different
  // orders also queue behind one another.
  static worker::Worker w("qm-order-exec");
  return w;
}

// Stands in for a step's own result when the worker did not run it.
constexpr std::string_view kWorkerRefused = "后台工作线程拒绝了任务（队列已满或程序正在退出）";

// ---- information requests with a time limit ----------------------------------------------

template <class T>
struct Race {
  using R = std::expected<T, hl_common::error::Error>;
  // Guards `done`, `cb` and `handle`, which the timer, the answer and the starting code may reach
  // from different threads.
  std::mutex m;
  bool done = false;
  std::move_only_function<void(std::optional<R>)> cb;
  // Empty until start() has returned, so a race that ends earlier finds nothing here to cancel.
  hl_common::CallHandle handle;
  std::unique_ptr<asio::steady_timer> timer;  // left to expire: it only finds the race settled

  // The first caller settles the race and later ones return at once. Callback and handle are moved
  // out under the lock but used after it, because the callback may resume the waiting coroutine
  // within this very call.
  void finish(std::optional<R> r) {
    std::move_only_function<void(std::optional<R>)> c;
    hl_common::CallHandle h;
    {
      std::lock_guard g(m);
      if (done) return;
      done = true;
      c = std::move(cb);
      h = std::move(handle);
    }
    // A request that lost the race is abandoned; one that answered has finished already.
    if (!r) h.cancel();
    // The handle may be empty here, when the answer came before start() returned.
    h.detach();
    c(std::move(r));
  }
};

// The request's outcome, or none when `limit` passed first (the request is then abandoned).
template <class T>
asio::awaitable<std::optional<std::expected<T, hl_common::error::Error>>> request_within(
    hl_common::info::Request<T> req, std::chrono::milliseconds limit) {
  using R = std::expected<T, hl_common::error::Error>;
  // This function is no coroutine itself: the request moves into the lambda's capture, so nothing
  // refers to the parameters once it returns.
  return callback_await::await_callback<std::optional<R>>([req = std::move(req), limit](auto cb) mutable {
    // As in submit: the answer may end this function object before start() returns.
    auto request = std::move(req);
    // The timer's handler and the answer's handler both own the race. An answer after 40 ms with a
    // limit of 3000 ms leaves it alive until the timer fires and finds `done` set.
    auto race = std::make_shared<Race<T>>();
    race->cb = std::move(cb);
    // The limit counts from here, so the time that start() takes is part of it.
    race->timer = std::make_unique<asio::steady_timer>(hl_common::runtime::io(), limit);
    {
      // With a very short limit the handler can fire on another thread at once; holding the mutex
      // makes its finish() wait until async_wait has returned.
      std::lock_guard g(race->m);
      race->timer->async_wait([race](const boost::system::error_code& ec) {
        // An aborted wait is not a timeout; only a real expiry may settle the race.
        if (!ec) race->finish(std::nullopt);
      });
    }
    // The mutex must not be held here: the answer may arrive on this thread before start()
    // returns, and finish() would then lock it a second time.
    auto handle = std::move(request).start([race](R r) { race->finish(std::optional<R>(std::move(r))); });
    // Between start() and this lock the race may have ended with an empty handle in finish(). The
    // cancel missed there is made up here, and otherwise the handle is stored for finish() to use.
    std::lock_guard g(race->m);
    if (race->done)
      handle.cancel();  // settled already: by the answer (no effect) or by the time limit
    else
      race->handle = std::move(handle);
  });
}

// Submits the envelope; the call handle stays with the request until its answer or failure is
// known, so a request whose outcome is unknown is never abandoned or sent again.
asio::awaitable<hl_exchange::PayloadResult> submit(Network network, json_io::JsonValue envelope,
                                                   hl_common::http::Client* client) {
  // Shared between this frame and the callback's local, so the call handle stays alive until the
  // wait below is over, whichever of the two ends first.
  auto keep = std::make_shared<hl_common::CallHandle>();
  auto wait = callback_await::await_callback<hl_exchange::PayloadResult>(
      [network, envelope = std::move(envelope), client, keep](auto cb) mutable {
        // The answer may resume the caller, and end this function object, before the call
        // returns: everything used afterwards is a local.
        auto slot = keep;
        const auto body = std::move(envelope);
        auto done = [cb = std::move(cb)](hl_exchange::PayloadResult r) mutable { cb(std::move(r)); };
        // A null client selects the overload that takes none.
        auto handle = client != nullptr ? hl_exchange::exchange_payload(network, body, *client, std::move(done))
                                        : hl_exchange::exchange_payload(network, body, std::move(done));
        *slot = std::move(handle);
      });
  // Unlike request_within there is no race against a timer: giving up here would leave open
  // whether the exchange had acted. The wait ends with the client's answer or error.
  auto r = co_await std::move(wait);
  co_return r;
}

// The kind of a failed submission, taken from the client's error and never from its text.
FailureKind kind_of(const hl_common::error::Error& e) {
  // An error that is no HttpError says nothing about whether the request left, so it gets the
  // cautious kind.
  const auto* h = e.get_if<HttpError>();
  if (h == nullptr) return FailureKind::OutcomeUnknown;
  switch (h->kind) {
    case HttpError::Kind::NotSent: return FailureKind::NotSent;
    // A 503 may hide an order that was taken, while a 400 or 429 counts as a refusal that had no
    // effect.
    case HttpError::Kind::Status: return h->status >= 500 ? FailureKind::OutcomeUnknown : FailureKind::NotSent;
    case HttpError::Kind::OutcomeUnknown:
    case HttpError::Kind::Body:   // a success status whose body cannot be read
    case HttpError::Kind::Other:  // unclassified: it may have left
      return FailureKind::OutcomeUnknown;
  }
  // Reached only by a value outside the listed kinds.
  return FailureKind::OutcomeUnknown;
}

std::string compact(const bj::value& v) { return json_io::JsonValue(v).to_compact(); }

// Null goes in and null comes out, so lookups can be nested: a missing or non-object level
// anywhere in response.data.statuses ends as a null pointer and needs no check in between.
const bj::value* member(const bj::value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->get_object().if_contains(key);
}

// The first entry of answer.response.data.statuses, after the two checks every answer passes.
std::expected<const bj::value*, ExecError> first_status(const json_io::JsonValue& answer) {
  // The pointer returned on success points into `answer`, which must outlive its use.
  const auto& root = answer.get();
  const auto* status = member(&root, "status");
  // A missing or non-string status is treated like an explicit refusal of the whole request: the
  // kind is NotSent.
  if (status == nullptr || !status->is_string() || status->get_string() != "ok")
    return std::unexpected(ExecError{"交易所拒绝：" + answer.to_compact(), FailureKind::NotSent});
  const auto* statuses = member(member(member(&root, "response"), "data"), "statuses");
  // The exchange has said "ok" by now, so an answer without a usable list may belong to a request
  // that took effect; hence OutcomeUnknown.
  if (statuses == nullptr || !statuses->is_array() || statuses->get_array().empty())
    return std::unexpected(ExecError{"响应缺 statuses：" + answer.to_compact(), FailureKind::OutcomeUnknown});
  // The rest of the list is ignored, which fits the flows below: each sends a single order or a
  // single cancel.
  return &statuses->get_array().front();
}

// A value of another type also gives the empty text; numbers are not converted.
std::string text_or_empty(const bj::value* v) {
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

std::string hex32(std::uint64_t n) {
  // Two characters for "0x", 32 digits and the terminator make 35. A 64-bit value fills at most 16
  // digits, so 255 becomes 30 zeros followed by "ff".
  char buf[35];
  std::snprintf(buf, sizeof buf, "0x%032llx", static_cast<unsigned long long>(n));
  return buf;
}

struct Resolved {
  std::uint32_t asset = 0;
  // None when the asset came from the cached universe or its mark price could not be read.
  std::optional<double> mark;
};

// The presence of this value, not its content, is what says that the fee is to be attached.
struct Builder {
  std::string address;
};

std::optional<std::string> config_or(const std::function<std::optional<std::string>()>& f,
                                     std::optional<std::string> (*fallback)()) {
  // Only an unset function leads to the fallback. A function that is set and returns none means
  // "not configured", and the process's own setting is not consulted.
  return f ? f() : fallback();
}

}  // namespace

// ---- pure steps ----------------------------------------------------------------------------

std::map<std::string, std::uint32_t, std::less<>> universe_map(const hl_common::types::PerpMeta& meta) {
  std::map<std::string, std::uint32_t, std::less<>> out;
  for (std::size_t i = 0; i < meta.universe.size(); ++i) {
    const auto& a = meta.universe[i];
    // Skipped without closing the gap: with a delisted coin at position 1 between two listed ones,
    // the last keeps index 2. Renumbering would send orders to the wrong asset.
    if (a.isDelisted.value_or(false)) continue;
    // emplace keeps the first entry, so a repeated name resolves to its lowest index.
    out.emplace(a.name, static_cast<std::uint32_t>(i));
  }
  return out;
}

std::uint64_t next_nonce() {
  static std::atomic<std::uint64_t> last{0};
  // A negative clock value is raised to 0 first; cast as it is, it would become a huge unsigned
  // number that all later nonces had to exceed.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(feed_runtime::now_ms(), 0));
  auto prev = last.load();
  for (;;) {
    // With the last nonce at 1000, a clock reading of 1000 gives 1001, and a clock set back to 990
    // then gives 1002.
    const auto n = std::max(now, prev + 1);
    // A failed exchange reloads `prev` with the value another thread stored, and the loop computes
    // anew from it, so two callers never get the same nonce.
    if (last.compare_exchange_weak(prev, n)) return n;
  }
}

std::string client_order_id(std::uint64_t nonce) { return hex32(nonce); }

json_io::JsonValue order_wire(std::uint32_t asset, const order_gate::OrderDraft& order, std::string_view cloid) {
  bj::object tif;
  tif.emplace("tif", order_gate::tif_text(order.tif));
  bj::object limit;
  limit.emplace("limit", std::move(tif));
  bj::object w;
  // boost::json objects keep insertion order, so the sequence of these calls is the key order of
  // the action that is signed and sent. Moving one changes the serialized action.
  w.reserve(7);
  w.emplace("a", static_cast<std::uint64_t>(asset));
  w.emplace("b", order.is_buy);
  // Price and size go out as the draft's own text, without a detour through double that could
  // alter digits.
  w.emplace("p", order.px);
  w.emplace("s", order.sz);
  w.emplace("r", order.reduce_only);
  w.emplace("t", std::move(limit));
  w.emplace("c", cloid);
  return json_io::JsonValue(bj::value(std::move(w)));
}

std::expected<OrderOutcome, ExecError> parse_order_response(const json_io::JsonValue& answer) {
  auto first = first_status(answer);
  if (!first) return std::unexpected(std::move(first.error()));
  const bj::value* s = *first;
  // A resting entry without a usable oid is not accepted as resting; unless a later shape matches,
  // it ends as an unknown one.
  if (const auto* oid = member(member(s, "resting"), "oid")) {
    // The parser of boost::json stores an integer as int64 when it fits and as uint64 only above
    // that, so an oid such as 123 arrives in the signed form. Both are accepted, a negative one is
    // not.
    if (oid->is_uint64()) return OrderOutcome{OrderOutcome::Resting{oid->get_uint64()}};
    if (oid->is_int64() && oid->get_int64() >= 0)
      return OrderOutcome{OrderOutcome::Resting{static_cast<std::uint64_t>(oid->get_int64())}};
  }
  // Missing sizes or prices do not turn a fill into a failure: the order did execute, and the
  // texts just stay empty.
  if (const auto* filled = member(s, "filled")) {
    return OrderOutcome{
        OrderOutcome::Filled{text_or_empty(member(filled, "totalSz")), text_or_empty(member(filled, "avgPx"))}};
  }
  // A refusal of the single order is returned as an outcome, not as an ExecError, because the
  // request itself was answered. Callers must look inside the value before they report success.
  if (const auto* e = member(s, "error"); e != nullptr && e->is_string())
    return OrderOutcome{OrderOutcome::Error{std::string(e->get_string())}};
  return std::unexpected(ExecError{"未知 status 形状：" + compact(*s), FailureKind::OutcomeUnknown});
}

std::expected<void, ExecError> parse_cancel_response(const json_io::JsonValue& answer) {
  auto first = first_status(answer);
  if (!first) return std::unexpected(std::move(first.error()));
  const bj::value* s = *first;
  // Success is a bare string here, not an object as in the answer to an order.
  if (s->is_string() && s->get_string() == "success") return {};
  // Any other entry counts as a cancel that did not happen, so its kind is NotSent, whereas an
  // unreadable entry for an order is OutcomeUnknown.
  return std::unexpected(ExecError{"撤单失败：" + compact(*s), FailureKind::NotSent});
}

std::optional<std::string> classify_order_audit_write(bool is_canonical, std::string_view stage,
                                                      const std::expected<void, std::string>& write_result) {
  // A failed write for an order without a proposal yields none, so callers that act on the text
  // latch the slot only for canonical orders.
  if (!is_canonical || write_result) return std::nullopt;
  return "canonical order audit " + std::string(stage) + " write failed: " + write_result.error();
}

// ---- the executor --------------------------------------------------------------------------

struct Executor::State : std::enable_shared_from_this<State> {
  Services services;

  std::mutex universe_lock;
  // Empty until the first metadata answer arrives; afterwards replaced as a whole and never
  // cleared.
  std::optional<std::map<std::string, std::uint32_t, std::less<>>> universe;

  struct Approval {
    // In tenths of a basis point, like kBuilderFeeTenthBp: 10 is 1 bp.
    std::uint64_t fee = 0;
    // Taken from the steady clock, so setting the wall clock cannot make an entry look fresher or
    // older.
    std::int64_t checked_ms = 0;
  };
  std::mutex approval_lock;
  // Keyed by trading address, then builder address. Each lookup and store must use that order,
  // since both halves are plain strings and a swap would compile.
  std::map<std::pair<std::string, std::string>, Approval> approvals;

  wallet::Wallet& the_wallet() { return services.wallet != nullptr ? *services.wallet : wallet::wallet(); }
  audit::AuditSlot& the_audit() { return services.audit != nullptr ? *services.audit : audit::process_slot(); }
  // Asked anew on each call, so a flow sees the addresses as they are when it needs them.
  std::optional<std::string> trading() { return config_or(services.trading_address, &config::trading_address); }
  std::optional<std::string> builder() { return config_or(services.builder_address, &config::builder_address); }

  asio::awaitable<std::optional<Resolved>> resolve(Network network, std::string coin);
  asio::awaitable<std::optional<Builder>> builder_fee(Network network);
  asio::awaitable<std::expected<json_io::JsonValue, ExecError>> sign_and_send(json_io::JsonValue action,
                                                                              std::uint64_t nonce, Network network);
  asio::awaitable<PlaceResult> place_order_flow(Network network, order_gate::OrderDraft order, std::string source,
                                                std::optional<OrderAuditCorrelation> correlation);
  asio::awaitable<CancelResult> cancel_order_flow(Network network, std::string coin, std::uint64_t oid,
                                                  std::string source);
  // Blocks on the audit store, so the flows call it only inside a step for the worker.
  std::expected<void, std::string> complete_audit(std::int64_t row, bool ok, std::optional<std::string> response,
                                                  std::optional<std::string> error);
};

asio::awaitable<std::optional<Resolved>> Executor::State::resolve(Network network, std::string coin) {
  auto fetch = request_within(hl_meta_and_asset_ctxs::meta_and_asset_ctxs(network), services.info_timeout);
  auto reply = co_await std::move(fetch);
  // The outer level is empty on a timeout and the inner one holds a failed request. Both fall
  // through to the cached universe.
  if (reply && *reply) {
    const auto& [meta, ctxs] = **reply;
    auto coins = universe_map(meta);
    const auto it = coins.find(coin);
    std::optional<Resolved> found;
    if (it != coins.end()) {
      found = Resolved{it->second, std::nullopt};
      // The contexts run parallel to the universe, so the asset's index also selects its price. A
      // shorter list leaves the mark empty instead of reading past the end.
      if (it->second < ctxs.size()) found->mark = decimal::parse_f64(unicode_text::trim(ctxs[it->second].markPx));
    }
    std::lock_guard g(universe_lock);
    // Stored even when the coin was not found, and only after `found` has copied the index out of
    // the map.
    universe = std::move(coins);
    // A current list has the last word: a coin it lacks, or marks as delisted, is not looked up in
    // the older cache.
    co_return found;
  }
  std::lock_guard g(universe_lock);
  if (!universe) co_return std::nullopt;
  const auto it = universe->find(coin);
  if (it == universe->end()) co_return std::nullopt;
  // The index from the cache is still of use, but there is no current price, so the mark stays
  // empty. A cancel needs only the index; a placement passes the empty mark on to the gate.
  co_return Resolved{it->second, std::nullopt};
}

asio::awaitable<std::optional<Builder>> Executor::State::builder_fee(Network network) {
  auto b = builder();
  auto t = trading();
  // Without both addresses there is nothing to ask about, and the order simply goes without the
  // fee.
  if (!b || !t) co_return std::nullopt;
  auto key = std::make_pair(*t, *b);
  {
    std::lock_guard g(approval_lock);
    const auto it = approvals.find(key);
    // A cached refusal is as good as a cached approval: for ten minutes after the check neither
    // leads to another query.
    if (it != approvals.end() && feed_runtime::steady_ms() - it->second.checked_ms < kBuilderApprovalFresh.count()) {
      if (it->second.fee >= kBuilderFeeTenthBp) co_return Builder{*b};
      co_return std::nullopt;
    }
  }
  // The lock is released before this wait, so other flows can use the cache meanwhile; two that
  // both miss may both ask.
  auto query = request_within(hl_max_builder_fee::max_builder_fee(network, *t, *b), services.info_timeout);
  auto reply = co_await std::move(query);
  // A timeout or failure is not cached, so the next order asks again while this one proceeds
  // without the fee.
  if (!reply || !*reply) co_return std::nullopt;
  const std::uint64_t fee = **reply;
  {
    std::lock_guard g(approval_lock);
    approvals[key] = Approval{fee, feed_runtime::steady_ms()};
  }
  const std::string field = " approved_tenth_bp=" + std::to_string(fee);
  // The approved maximum must cover the whole fee: 9 is not enough, 10 is.
  if (fee < kBuilderFeeTenthBp) {
    log_sink::write(log_sink::Level::Info, kTarget, "builder fee 未授权，订单不附加" + field);
    co_return std::nullopt;
  }
  log_sink::write(log_sink::Level::Info, kTarget, "builder fee 已授权，订单附加 1bp" + field);
  co_return Builder{*b};
}

asio::awaitable<std::expected<json_io::JsonValue, ExecError>> Executor::State::sign_and_send(json_io::JsonValue action,
                                                                                             std::uint64_t nonce,
                                                                                             Network network) {
  using Signed = std::expected<json_io::JsonValue, ExecError>;
  auto* w = &the_wallet();
  auto sign = worker::run_there(blocking(), [w, action = std::move(action), nonce, network]() -> Signed {
    // The key is used only within this callback on the worker; what comes out is the finished
    // envelope.
    auto r = w->with_key([&](std::string_view key) {
      return hl_exchange::signing::signed_l1_envelope(key, action, nonce, std::nullopt, std::nullopt, network);
    });
    // The outer result is empty when there is no key to work with, the inner one when signing
    // failed. Neither case has sent anything.
    if (!r) return std::unexpected(ExecError{std::string(kNoWalletText), FailureKind::NotSent});
    if (!*r) return std::unexpected(ExecError{"签名失败：" + r->error().display(), FailureKind::NotSent});
    return std::move(**r);
  });
  auto signed_there = co_await std::move(sign);
  // An empty result means the worker never ran the step, which is folded into the same error type
  // so that one check covers all three failures.
  Signed envelope =
      std::move(signed_there).value_or(std::unexpected(ExecError{std::string(kWorkerRefused), FailureKind::NotSent}));
  if (!envelope) co_return std::unexpected(std::move(envelope.error()));
  auto send = submit(network, std::move(*envelope), services.exchange_client);
  auto answer = co_await std::move(send);
  // From here the request may have left, so the kind depends on the client's error instead of
  // being NotSent throughout.
  if (!answer) co_return std::unexpected(ExecError{"发送失败：" + answer.error().display(), kind_of(answer.error())});
  co_return std::move(*answer);
}

std::expected<void, std::string> Executor::State::complete_audit(std::int64_t row, bool ok,
                                                                 std::optional<std::string> response,
                                                                 std::optional<std::string> error) {
  auto r = the_audit().with([&](audit::Audit& a) { return a.record_response(row, ok, response, error); });
  // Logged for each failed write, because the cancel flow drops the result and a placement without
  // a proposal does not report it.
  if (!r) log_sink::warn(kTarget, "审计行回写失败", {{"row", std::to_string(row)}, {"error", r.error()}});
  return r;
}

asio::awaitable<PlaceResult> Executor::State::place_order_flow(Network network, order_gate::OrderDraft order,
                                                               std::string source,
                                                               std::optional<OrderAuditCorrelation> correlation) {
  // Keeps the state and its caches alive while the flow is suspended, and is copied into the
  // worker steps that complete the row.
  auto self = shared_from_this();
  const bool canonical = correlation.has_value();
  auto resolving = resolve(network, order.coin);
  auto resolved = co_await std::move(resolving);
  // Also reached when the metadata query failed and no universe was ever cached, not only for an
  // unknown coin.
  if (!resolved)
    co_return std::unexpected(
        ExecError{"主 dex 未找到资产 " + order.coin + "（现货/builder-dex v1 不支持下单）", FailureKind::NotSent});

  auto* w = &the_wallet();
  auto has = worker::run_there(blocking(), [w] { return w->has_wallet(); });
  const auto has_there = co_await std::move(has);
  // A step the worker refused counts as having no wallet, so the doubt goes to the gate as the
  // stricter answer.
  const bool has_wallet = has_there.value_or(false);
  // The gate judges the price against the mark just fetched, not the one seen when the draft was
  // made.
  const auto gate = order_gate::check(order, has_wallet, resolved->mark);
  if (!gate.ok())
    co_return std::unexpected(ExecError{order_gate::Reject::message(gate.reject()), FailureKind::NotSent});

  // Taken after the gate, so a rejected order uses up no nonce. The one value serves as the
  // signing nonce, the source of the client order id and the time of the audit row, which ties the
  // three together.
  const std::uint64_t nonce = next_nonce();
  const std::string cloid = client_order_id(nonce);
  auto wire = order_wire(resolved->asset, order, cloid);
  auto deciding = builder_fee(network);
  const auto builder = co_await std::move(deciding);
  std::vector<json_io::JsonValue> orders;
  orders.push_back(std::move(wire));
  auto action = builder ? hl_exchange_order::order_action_with_builder(std::move(orders), "na", builder->address,
                                                                       kBuilderFeeTenthBp)
                        : hl_exchange_order::order_action(std::move(orders), "na");
  // Captured before the action is moved into sign_and_send, so the row records the same action
  // that gets signed, builder fee included.
  const std::string request_json = action.to_compact();

  auto* slot = &the_audit();
  // The references point into this coroutine's frame, which stays suspended until the step has
  // finished; the request's texts therefore need no copies.
  auto inserting = worker::run_there(blocking(), [&, slot]() -> std::expected<std::int64_t, std::string> {
    audit::AuditRequest req{
        .source = source,
        .kind = "place",
        .coin = order.coin,
        .side = order.is_buy ? "B" : "A",
        .price = order.px,
        .size = order.sz,
        .request_json = request_json,
        .ts_ms = static_cast<std::int64_t>(nonce),
        .cloid = cloid,
        .reduce_only = order.reduce_only,
    };
    // Both ids are set or neither is, as the store refuses a request that carries just one of
    // them.
    if (correlation) {
      req.proposal_id = correlation->proposal_id;
      req.credential_id = correlation->credential_id;
    }
    return slot->with([&](audit::Audit& a) { return a.record_request(req); });
  });
  auto inserted = co_await std::move(inserting);
  const auto row = std::move(inserted).value_or(std::unexpected(std::string(kWorkerRefused)));
  // Without a row the order is not sent. A repeated placement of one proposal also ends here,
  // refused by the store's unique index.
  if (!row) {
    if (canonical) {
      const std::string text = "canonical order audit request before send write failed: " + row.error();
      // Only orders that come from a proposal close the latch; for others the failed insert is
      // just this order's error.
      slot->latch_canonical_failure(text);
      co_return std::unexpected(ExecError{text, FailureKind::NotSent});
    }
    co_return std::unexpected(ExecError{row.error(), FailureKind::NotSent});
  }

  auto sending = sign_and_send(std::move(action), nonce, network);
  auto answer = co_await std::move(sending);
  if (!answer) {
    auto err = std::move(answer.error());
    // The row must be completed even though the send failed, or it would look like a request still
    // waiting for its answer. There is no response to store, only the text.
    auto updating = worker::run_there(
        blocking(), [self, id = *row, text = err.text] { return self->complete_audit(id, false, std::nullopt, text); });
    auto written_there = co_await std::move(updating);
    const auto written = std::move(written_there).value_or(std::unexpected(std::string(kWorkerRefused)));
    // A failed write adds to the text but leaves the kind as sign_and_send decided it, so a
    // request that never left is still reported as NotSent.
    if (auto msg = classify_order_audit_write(canonical, "response after send", written)) {
      slot->latch_canonical_failure(*msg);
      err.text += "; " + *msg;
    }
    co_return std::unexpected(std::move(err));
  }

  auto outcome = parse_order_response(*answer);
  // A refused order that carried the fee may mean that the cached approval no longer holds.
  // Emptying the cache makes the next order ask the exchange again.
  if (builder && outcome && std::holds_alternative<OrderOutcome::Error>(outcome->value)) {
    std::lock_guard g(approval_lock);
    approvals.clear();
  }
  // True for a resting or filled order only; a refused order and an unreadable answer both go into
  // the row as not ok.
  const bool ok = outcome && !std::holds_alternative<OrderOutcome::Error>(outcome->value);
  std::optional<std::string> error_text;
  if (!outcome)
    error_text = outcome.error().text;
  else if (const auto* e = std::get_if<OrderOutcome::Error>(&outcome->value))
    error_text = e->text;
  auto updating = worker::run_there(blocking(), [self, id = *row, ok, response = answer->to_compact(), error_text] {
    return self->complete_audit(id, ok, response, error_text);
  });
  auto written_there = co_await std::move(updating);
  const auto written = std::move(written_there).value_or(std::unexpected(std::string(kWorkerRefused)));
  if (auto msg = classify_order_audit_write(canonical, "response after send", written)) {
    slot->latch_canonical_failure(*msg);
    // The order may well be resting or filled, but its audit is incomplete. The known outcome is
    // withheld in favour of OutcomeUnknown, so that the caller neither reports success nor sends
    // it again.
    co_return std::unexpected(ExecError{*msg, FailureKind::OutcomeUnknown});
  }
  co_return outcome;
}

asio::awaitable<CancelResult> Executor::State::cancel_order_flow(Network network, std::string coin, std::uint64_t oid,
                                                                 std::string source) {
  auto self = shared_from_this();
  auto resolving = resolve(network, coin);
  auto resolved = co_await std::move(resolving);
  // The asset index is all a cancel needs, so the cached universe will do when the metadata query
  // fails.
  if (!resolved) co_return std::unexpected(ExecError{"主 dex 未找到资产 " + coin, FailureKind::NotSent});

  // No gate and no wallet check come before this. A missing key shows up in sign_and_send, after
  // the row was inserted, and is then written into that row.
  const std::uint64_t nonce = next_nonce();
  bj::object c;
  c.emplace("a", static_cast<std::uint64_t>(resolved->asset));
  c.emplace("o", oid);
  std::vector<json_io::JsonValue> cancels;
  cancels.emplace_back(bj::value(std::move(c)));
  auto action = hl_exchange_cancel::cancel_action(std::move(cancels), false);
  const std::string request_json = action.to_compact();

  auto* slot = &the_audit();
  auto inserting = worker::run_there(blocking(), [&, slot]() -> std::expected<std::int64_t, std::string> {
    // A cancel has no side, price or size, and these go in as empty texts. It carries no cloid and
    // no proposal ids either.
    const audit::AuditRequest req{.source = source,
                                  .kind = "cancel",
                                  .coin = coin,
                                  .side = "",
                                  .price = "",
                                  .size = "",
                                  .request_json = request_json,
                                  .ts_ms = static_cast<std::int64_t>(nonce)};
    return slot->with([&](audit::Audit& a) { return a.record_request(req); });
  });
  auto inserted = co_await std::move(inserting);
  const auto row = std::move(inserted).value_or(std::unexpected(std::string(kWorkerRefused)));
  if (!row) co_return std::unexpected(ExecError{row.error(), FailureKind::NotSent});

  auto sending = sign_and_send(std::move(action), nonce, network);
  auto answer = co_await std::move(sending);
  if (!answer) {
    // The text is copied into the step here, before the error itself is moved out to the caller
    // below.
    auto updating = worker::run_there(blocking(), [self, id = *row, text = answer.error().text] {
      return self->complete_audit(id, false, std::nullopt, text);
    });
    (void)co_await std::move(updating);
    co_return std::unexpected(std::move(answer.error()));
  }
  auto result = parse_cancel_response(*answer);
  std::optional<std::string> error_text;
  if (!result) error_text = result.error().text;
  // The result of this write is dropped: a cancel has no proposal, so there is no latch to close,
  // and complete_audit has logged the failure already.
  auto updating =
      worker::run_there(blocking(), [self, id = *row, ok = result.has_value(), response = answer->to_compact(),
                                     error_text] { return self->complete_audit(id, ok, response, error_text); });
  (void)co_await std::move(updating);
  co_return result;
}

Executor::Executor(Services services) : state_(std::make_shared<State>()) { state_->services = std::move(services); }
Executor::~Executor() = default;

channel::Receiver<PlaceResult> Executor::place_order_with_correlation(
    Network network, order_gate::OrderDraft order, std::string_view source,
    std::optional<OrderAuditCorrelation> correlation) {
  auto [tx, rx] = channel::oneshot<PlaceResult>();
  auto tx_box = std::make_shared<channel::OneshotSender<PlaceResult>>(std::move(tx));
  // The task outlives this call, so the source view is copied into a string, and the state is held
  // by shared pointer in case the executor is destroyed first.
  feed_runtime::spawn([state = state_, network, order = std::move(order), source = std::string(source),
                       correlation = std::move(correlation), tx_box]() mutable -> asio::awaitable<void> {
    auto flow = state->place_order_flow(network, std::move(order), std::move(source), std::move(correlation));
    auto result = co_await std::move(flow);
    (void)std::move(*tx_box).send(std::move(result));  // a receiver that went away is ignored
  });
  return std::move(rx);
}

channel::Receiver<CancelResult> Executor::cancel_order(Network network, std::string coin, std::uint64_t oid,
                                                       std::string_view source) {
  auto [tx, rx] = channel::oneshot<CancelResult>();
  auto tx_box = std::make_shared<channel::OneshotSender<CancelResult>>(std::move(tx));
  // Owns copies of its texts and a share of the state for the same reasons as a placement does.
  feed_runtime::spawn([state = state_, network, coin = std::move(coin), oid, source = std::string(source),
                       tx_box]() mutable -> asio::awaitable<void> {
    auto flow = state->cancel_order_flow(network, std::move(coin), oid, std::move(source));
    auto result = co_await std::move(flow);
    (void)std::move(*tx_box).send(std::move(result));
  });
  return std::move(rx);
}

std::optional<bool> Executor::known_builder_approval() {
  auto b = state_->builder();
  auto t = state_->trading();
  if (!b || !t) return std::nullopt;
  std::lock_guard g(state_->approval_lock);
  const auto it = state_->approvals.find(std::make_pair(*t, *b));
  // Mirrors the test in builder_fee: an age of exactly 600000 ms is stale in both, so this never
  // reports an entry that the order flow would ignore.
  if (it == state_->approvals.end() ||
      feed_runtime::steady_ms() - it->second.checked_ms >= kBuilderApprovalFresh.count())
    return std::nullopt;
  // False means a recent check found too small an approval, which differs from none, where nothing
  // is known.
  return it->second.fee >= kBuilderFeeTenthBp;
}

void Executor::refresh_builder_approval(Network network) {
  // Checked up front so that no task is started that could only return at once.
  if (!state_->builder() || !state_->trading()) return;
  feed_runtime::spawn([state = state_, network]() -> asio::awaitable<void> {
    // The answer is dropped because the cache entry is what matters. A fresh entry makes this a
    // no-op, and a failed query leaves the cache as it was.
    auto deciding = state->builder_fee(network);
    (void)co_await std::move(deciding);
  });
}

void Executor::invalidate_builder_approval() {
  std::lock_guard g(state_->approval_lock);
  state_->approvals.clear();
}

void Executor::record_builder_approval(std::string trading, std::string builder, std::uint64_t approved_tenth_bp) {
  std::lock_guard g(state_->approval_lock);
  // Drops the entries of other address pairs too, so the new answer is the only one left.
  state_->approvals.clear();
  state_->approvals[std::make_pair(std::move(trading), std::move(builder))] =
      State::Approval{approved_tenth_bp, feed_runtime::steady_ms()};
}

Executor& executor() {
  // Built on first use with empty services, so it works with the process's own wallet, audit slot
  // and configuration.
  static Executor e;
  return e;
}

channel::Receiver<PlaceResult> place_order_with_correlation(Network network, order_gate::OrderDraft order,
                                                            std::string_view source,
                                                            std::optional<OrderAuditCorrelation> correlation) {
  return executor().place_order_with_correlation(network, std::move(order), source, std::move(correlation));
}
channel::Receiver<CancelResult> cancel_order(Network network, std::string coin, std::uint64_t oid,
                                             std::string_view source) {
  return executor().cancel_order(network, std::move(coin), oid, source);
}
std::optional<bool> known_builder_approval() { return executor().known_builder_approval(); }
void refresh_builder_approval(Network network) { executor().refresh_builder_approval(network); }
void invalidate_builder_approval() { executor().invalidate_builder_approval(); }
void record_builder_approval(std::string trading, std::string builder, std::uint64_t approved_tenth_bp) {
  executor().record_builder_approval(std::move(trading), std::move(builder), approved_tenth_bp);
}

}  // namespace quillmarch::order_exec
