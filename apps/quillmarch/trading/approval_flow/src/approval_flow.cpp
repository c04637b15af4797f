/*
 * Carries one approval from `start` to a final stage: it builds the actions still needed, serves
 * them on a page, checks the returned signatures and submits them. `run` does the work on the
 * ceremony thread, while other threads see only the stage, URL and generation that `snapshot`
 * copies. `active_` admits one ceremony at a time, and `cancel_` is a counter compared with its
 * value at the start, so it needs no reset. The agent is submitted, proven and promoted before the
 * fee is sent. From then on a fee problem ends in `TradingOnly` instead of a failure.
 */
#include <quillmarch/approval_flow.hpp>

#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <sys/random.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_common/runtime.hpp>
#include <hl_exchange/user_signed.hpp>
#include <hl_exchange_approve_agent/approve_agent.hpp>
#include <hl_exchange_approve_builder_fee/approve_builder_fee.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/approval_server.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::approval_flow {

namespace us = hl_exchange::user_signed;
using namespace std::chrono;

namespace {

constexpr std::string_view kTarget = "quillmarch::approval_flow";
constexpr std::string_view kCancelled = "已取消";
// Used once trading is enabled, when a cancel no longer counts as a failure.
constexpr std::string_view kFeeCancelled = "返佣授权未确认：已取消（交易不受影响）";

void info(std::string_view text, std::initializer_list<log_sink::Field> fields = {}) {
  log_sink::write(log_sink::Level::Info, kTarget, text, fields);
}

// Outside text quoted in an error: no control characters, at most 64 characters.
std::string quoted_outside(std::string_view s) {
  std::string out;
  // Counts kept characters, not bytes, so the result can be up to 256 bytes of UTF-8.
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && count < 64;) {
    char32_t cp = 0;
    std::size_t n = unicode_text::decode_utf8(s, i, cp);
    // Nothing decodable here: skip one byte, since without the step the loop would stay on it
    // forever.
    if (n == 0) {
      ++i;
      continue;
    }
    // Drops control characters, DEL, the range up to 0x9f and the two Unicode line separators, so
    // quoted text cannot start a new line. A newline (0x0a) goes, a no-break space (0xa0) stays.
    if (cp >= 0x20 && !(cp >= 0x7f && cp < 0xa0) && cp != 0x2028 && cp != 0x2029) {
      out.append(s.substr(i, n));
      ++count;
    }
    i += n;
  }
  return out;
}

struct Cancelled {};

}  // namespace

std::string stage_debug(const Stage& s) {
  return std::visit(
      []<class T>(const T& v) -> std::string {
        // The last branch takes whatever is not named above it: a new stage with a `message` would
        // print as Failed, and one without would not compile.
        if constexpr (std::is_same_v<T, stage::Idle>)
          return "Idle";
        else if constexpr (std::is_same_v<T, stage::Starting>)
          return "Starting";
        else if constexpr (std::is_same_v<T, stage::WaitingWallet>)
          return "WaitingWallet";
        else if constexpr (std::is_same_v<T, stage::WaitingSignature>)
          return "WaitingSignature";
        else if constexpr (std::is_same_v<T, stage::Submitting>)
          return "Submitting";
        else if constexpr (std::is_same_v<T, stage::Confirmed>)
          return "Confirmed";
        else if constexpr (std::is_same_v<T, stage::TradingOnly>)
          return "TradingOnly(\"" + v.message + "\")";
        else if constexpr (std::is_same_v<T, stage::AddressMismatch>)
          return "AddressMismatch { connected: \"" + v.connected + "\", configured: \"" + v.configured + "\" }";
        else
          return "Failed(\"" + v.message + "\")";
      },
      s);
}

std::expected<std::string, std::string> random_hex(std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned char buf[256];
  // `getrandom` may return fewer bytes than asked, so the loop subtracts what arrived and goes on.
  // For n = 16 one full read gives 32 digits; n = 0 gives an empty string.
  while (n > 0) {
    std::size_t chunk = std::min<std::size_t>(n, sizeof buf);
    ssize_t got = ::getrandom(buf, chunk, 0);
    if (got < 0) {
      // A signal interrupted the call before it gave any bytes; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return std::unexpected("取随机数失败：" + std::string(std::strerror(errno)));
    }
    for (ssize_t i = 0; i < got; ++i) {
      out.push_back(kDigits[buf[i] >> 4]);
      out.push_back(kDigits[buf[i] & 15]);
    }
    n -= static_cast<std::size_t>(got);
  }
  return out;
}

std::expected<std::vector<VerifiedStep>, std::string> verify_signatures(const std::vector<Step>& steps,
                                                                        std::string_view address,
                                                                        const std::vector<std::string>& signatures,
                                                                        const std::vector<std::string>& chains) {
  const std::size_t n = signatures.size();
  // Signatures are matched to steps by position and may be fewer: with an agent and a fee step, a
  // single signature covers the agent only.
  if (n < 1 || n > steps.size())
    return std::unexpected("回传签名数量不对（" + std::to_string(n) + " 笔，最多 " + std::to_string(steps.size()) +
                           " 笔）");
  // Chains are optional, but if present there must be one per signature, because `chains[i]` is
  // read below.
  if (!chains.empty() && chains.size() != n)
    return std::unexpected("签名与链数量对不上（" + std::to_string(n) + " 笔签名，" + std::to_string(chains.size()) +
                           " 条链）");
  std::vector<VerifiedStep> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A copy, since stamping the chain changes the action and the caller's steps must stay as
    // built.
    json_io::JsonValue action = steps[i].action;
    if (!chains.empty()) {
      // Has to happen before recovery: the signer is computed from the action's content, so
      // another chain id would yield another address.
      if (auto r = us::restamp_signature_chain_id(action, chains[i]); !r)
        return std::unexpected("钱包报来的 chainId 无效（" + quoted_outside(chains[i]) + "）：" + r.error().display());
    }
    auto sig = us::parse_rsv_signature(signatures[i]);
    if (!sig) return std::unexpected("签名格式无效：" + sig.error().display());
    auto signer = us::recover_user_signed_signer(action, *sig);
    if (!signer) return std::unexpected("验签失败：" + signer.error().display());
    // A plain text comparison, so the reported address must use the same letter case as the
    // recovered one.
    if (*signer != address)
      return std::unexpected("签名与连接地址不符（签名者 " + account_data::short_address(*signer) + "，页面自报 " +
                             account_data::short_address(quoted_outside(address)) + "）——已拒收");
    out.push_back(VerifiedStep{steps[i].kind, std::move(action), std::move(*sig)});
  }
  return out;
}

Flow::Flow(std::shared_ptr<Services> services, Timing timing) : services_(std::move(services)), timing_(timing) {}

Flow::~Flow() {
  // A ceremony still running ends at its next wait.
  cancel_.fetch_add(1);
  // The thread uses `this`, so it must have ended before the members are destroyed.
  join();
}

void Flow::join() {
  std::thread t;
  {
    std::lock_guard lock(thread_mutex_);
    // Only the handle is taken under the lock; joining while holding it would block `start` for as
    // long as the ceremony lasts.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void Flow::set_stage(Stage s) {
  info("授权仪式状态", {{"stage", stage_debug(s)}});
  {
    std::lock_guard lock(stage_mutex_);
    stage_ = std::move(s);
  }
  // Raised after the stage is stored, so a reader that sees the new number also finds the new
  // stage.
  generation_.fetch_add(1);
}

void Flow::set_url(std::optional<std::string> url) {
  std::lock_guard lock(url_mutex_);
  url_ = std::move(url);
}

Snapshot Flow::snapshot() const {
  // The setters take one of these locks at a time, so holding both here cannot deadlock with them.
  std::lock_guard stage_lock(stage_mutex_);
  std::lock_guard url_lock(url_mutex_);
  return Snapshot{url_, stage_, generation_.load()};
}

void Flow::dismiss() {
  // A running ceremony owns the stage and URL; resetting them now would hide its progress.
  if (active_.load()) return;
  set_stage(stage::Idle{});
  set_url(std::nullopt);
}

void Flow::start(hl_common::Network network, std::optional<std::string> browser, bool switch_account) {
  // Test and set in one step, so of two simultaneous calls just one goes on.
  if (active_.exchange(true)) {
    info("授权仪式已在途，忽略重复触发（单飞）");
    return;
  }
  // Read before the thread exists, so a cancel right after `start` returns still hits this run. If
  // the counter is 4 here, a later cancel makes it 5 and the run stops; cancels before this point
  // have no effect.
  const std::uint64_t cancel_at_start = cancel_.load();
  set_stage(stage::Starting{});
  std::lock_guard lock(thread_mutex_);
  // Assigning to a `std::thread` that is still joinable would terminate the process.
  if (thread_.joinable()) thread_.join();  // the previous ceremony has ended (ACTIVE was false)
  thread_ = std::thread([this, network, browser = std::move(browser), switch_account, cancel_at_start]() mutable {
    pthread_setname_np(pthread_self(), "qm-approval");
    // Stays in place when something other than a `std::exception` is thrown, as that handler has
    // no text to give.
    Stage final_stage = stage::Failed{"授权仪式意外中断"};
    try {
      auto result = run(network, std::move(browser), switch_account, cancel_at_start);
      if (!result) {
        log_sink::warn(kTarget, "授权仪式失败", {{"error", result.error()}});
        final_stage = stage::Failed{result.error()};
      } else if (std::holds_alternative<outcome::Confirmed>(*result)) {
        final_stage = stage::Confirmed{};
      } else if (auto* t = std::get_if<outcome::TradingOnly>(&*result)) {
        final_stage = stage::TradingOnly{t->message};
      } else {
        auto& m = std::get<outcome::AddressMismatch>(*result);
        final_stage = stage::AddressMismatch{m.connected, m.configured};
      }
    } catch (const std::exception& e) {
      log_sink::warn(kTarget, "授权仪式失败", {{"error", e.what()}});
      final_stage = stage::Failed{e.what()};
    } catch (...) {
      log_sink::warn(kTarget, "授权仪式失败");
    }
    // Every exit ends in a final stage and releases the single flight.
    set_stage(std::move(final_stage));
    set_url(std::nullopt);
    // Released last: a new ceremony admitted any earlier could have its stage or URL overwritten
    // by this thread.
    active_.store(false);
  });
}

std::expected<Outcome, std::string> Flow::run(hl_common::Network network, std::optional<std::string> browser,
                                              bool switch_account, std::uint64_t cancel_at_start) {
  Services& svc = *services_;
  auto cancelled = [&] { return cancel_.load() != cancel_at_start; };
  // Sleeps `d` in short slices; false as soon as the ceremony is cancelled.
  auto pause = [&](milliseconds d) {
    // The 20 ms slices let a cancel end a wait of several seconds almost at once.
    auto until = steady_clock::now() + d;
    while (steady_clock::now() < until) {
      if (cancelled()) return false;
      std::this_thread::sleep_for(std::min<steady_clock::duration>(until - steady_clock::now(), 20ms));
    }
    return !cancelled();
  };

  // Preparation.
  const auto builder = svc.builder_address();
  const auto trading = svc.trading_address();
  bool need_agent = switch_account || !trading || !svc.agent_address();
  // The key is probed only when both addresses are set and no account switch is asked for; a
  // rejected key leads to a new approval.
  if (!need_agent) need_agent = !svc.agent_alive(network, false);
  std::optional<std::string> pending;
  if (need_agent) {
    auto p = svc.ensure_pending();
    if (!p) return std::unexpected(p.error());
    pending = *p;
  }
  const std::uint64_t nonce = svc.now_ms();
  std::vector<Step> steps;
  if (pending) {
    auto action = hl_exchange_approve_agent::approve_agent_action(*pending, nonce, kAgentName);
    if (auto r = us::retarget_user_signed_action(action, network); !r)
      return std::unexpected("构造 approveAgent 失败：" + r.error().display());
    // The agent goes first, and the page must return its signatures in this order.
    steps.push_back(Step{"approve_agent", std::move(action)});
  }
  // Two actions need different nonces: with 1000 the agent gets 1000 and the fee 1001, while a fee
  // on its own gets 1000.
  if (builder) {
    auto action =
        hl_exchange_approve_builder_fee::approve_builder_fee_action(*builder, kFeeRate, pending ? nonce + 1 : nonce);
    if (auto r = us::retarget_user_signed_action(action, network); !r)
      return std::unexpected("构造 approveBuilderFee 失败：" + r.error().display());
    steps.push_back(Step{"approve_builder_fee", std::move(action)});
  }
  // Reached when the active key works and no builder is configured.
  if (steps.empty()) return std::unexpected("当前无需授权");
  approval_server::BootData boot;
  for (const auto& s : steps) {
    // `typed` and `kinds` grow together, so index i describes step i in both.
    auto typed = us::user_signed_typed_data(s.action);
    if (!typed) return std::unexpected("构造 typed-data 失败：" + typed.error().display());
    boot.typed.push_back(std::move(*typed));
    boot.kinds.push_back(s.kind == "approve_agent" ? "agent" : "fee");
  }
  // Empty when switching accounts or when no trading address is set; any address may then connect.
  const std::optional<std::string> expected = switch_account ? std::nullopt : trading;
  const std::string lang = svc.interface_language();
  // `en-US` gives `en`; a language that does not start with `en`, or an empty one, gives `zh`.
  boot.lang = lang.size() >= 2 && lang.starts_with("en") ? "en" : "zh";
  boot.fee_rate = std::string(kFeeRate);
  boot.expect_address = expected;
  auto csrf = random_hex(16);
  if (!csrf) return std::unexpected(csrf.error());
  boot.csrf = *csrf;
  auto page_token = random_hex(16);
  if (!page_token) return std::unexpected(page_token.error());
  auto cookie_token = random_hex(16);
  if (!cookie_token) return std::unexpected(cookie_token.error());
  auto started = approval_server::start(std::move(boot), std::move(*page_token), std::move(*cookie_token));
  if (!started) return std::unexpected(started.error());
  // Shared, because the timer at the end keeps the server alive after this function has returned.
  auto server = std::make_shared<approval_server::ApprovalServer>(std::move(started->server));
  auto events = std::move(started->events);
  // Stored before the stage changes, so a reader that sees `WaitingWallet` already finds the link.
  set_url(server->page_url());
  set_stage(stage::WaitingWallet{});
  if (auto r = svc.open_browser(browser, server->page_url()); !r) return std::unexpected(r.error());

  // A lambda, so that each return inside it still passes through the final page status and the
  // linger below.
  auto result = [&]() -> std::expected<Outcome, std::string> {
    // Waiting for the page.
    const auto started_at = steady_clock::now();
    std::optional<approval_server::event::Done> done;
    while (!done) {
      if (cancelled()) return std::unexpected(std::string(kCancelled));
      if (steady_clock::now() - started_at > timing_.total) return std::unexpected("超时（30 分钟）");
      // Two levels of empty: no outer value means no event within the wait, an empty inner one
      // means the channel has ended. Cancel and the total limit are checked between waits, so by
      // default they can take up to 2 s to be noticed.
      auto next = events.recv_for(timing_.event_wait);
      if (!next) {
        // Empty while the page has not been heard from, which separates a page that was never
        // opened (3 minutes) from one that went quiet (2 minutes).
        auto silent = server->silent_for();
        if (!silent && steady_clock::now() - started_at > timing_.never_opened)
          return std::unexpected("授权页没有被打开（浏览器没起来？可复制链接手动打开）");
        if (silent && *silent > timing_.page_silent) return std::unexpected("授权页已关闭");
        continue;
      }
      if (!*next) return std::unexpected("授权服务意外退出");
      auto& ev = **next;
      using namespace approval_server::event;
      if (std::holds_alternative<Connected>(ev)) {
        set_stage(stage::WaitingSignature{});
      } else if (std::holds_alternative<NoProvider>(ev)) {
        log_sink::warn(kTarget, "授权页所在浏览器没有钱包插件（死角） trigger=walletconnect_v1_5");
        // The ceremony keeps waiting, so the link can still be opened in another browser.
        svc.event_log(1, "approval", "授权页所在的浏览器没有钱包插件——已提示换浏览器打开");
      } else if (auto* m = std::get_if<approval_server::event::AddressMismatch>(&ev)) {
        return outcome::AddressMismatch{m->address, expected.value_or("")};
      } else if (std::holds_alternative<Declined>(ev)) {
        return std::unexpected("你取消了签名");
      } else if (std::holds_alternative<Switched>(ev)) {
        return std::unexpected("签名途中切换了账户，已中止（请重新开始）");
      } else if (auto* d = std::get_if<Done>(&ev)) {
        done = std::move(*d);
      }
    }
    set_stage(stage::Submitting{});
    auto verified = verify_signatures(steps, done->address, done->signatures, done->chains);
    if (!verified) return std::unexpected(verified.error());
    // Checked again even if the page reported no mismatch, because only now has a signature proven
    // the address.
    if (expected && *expected != done->address) return outcome::AddressMismatch{done->address, *expected};
    server->set_status("submitting", "");

    // Submitting, in order; the fee is kept until the agent is proven.
    bool had_agent = false;
    // Points into `verified`, which must not change until the fee has been submitted.
    const VerifiedStep* fee = nullptr;
    for (const auto& v : *verified) {
      if (v.kind != "approve_agent") {
        fee = &v;
        continue;
      }
      had_agent = true;
      // The last point where a cancel leaves nothing submitted.
      if (cancelled()) return std::unexpected(std::string(kCancelled));
      if (auto r = svc.submit(network, v); !r) return std::unexpected(r.error());
      bool proven = false;
      // By default six probes of the pending key, each failure followed by 5 s, so about 30 s in
      // all. Giving up or cancelling leaves the key pending, not promoted.
      for (int i = 0; i < timing_.proof_tries && !proven; ++i) {
        proven = svc.agent_alive(network, true);
        if (!proven && !pause(timing_.proof_wait)) return std::unexpected(std::string(kCancelled));
      }
      if (!proven) return std::unexpected("agent 授权已提交但尚未生效（可稍后重试；密钥已安全保存，不会重复生成）");
      // Promotion comes before the address is stored, so if it fails the old trading address
      // stays.
      if (auto r = svc.promote_pending(); !r) return std::unexpected(r.error());
      if (auto r = svc.set_trading_address(done->address); !r) return std::unexpected(r.error());
      info("交易已启用（agent 自证通过并转正）");
    }
    // With no agent step the trading address was already set and has just been matched, so this
    // writes the same value again.
    if (!had_agent) {
      if (cancelled()) return std::unexpected(std::string(kCancelled));
      if (auto r = svc.set_trading_address(done->address); !r) return std::unexpected(r.error());
    }
    // Also guards `*builder` below; the fee is missing when the page returned only the agent
    // signature.
    if (!fee || !builder) return outcome::TradingOnly{"交易已启用；返佣未授权（不影响下单）"};
    if (cancelled()) return outcome::TradingOnly{std::string(kFeeCancelled)};
    if (auto r = svc.submit(network, *fee); !r)
      return outcome::TradingOnly{"返佣授权未成功：" + r.error() + "（交易不受影响）"};
    const auto deadline = steady_clock::now() + timing_.fee_deadline;
    for (;;) {
      auto approved = svc.max_builder_fee(network, done->address, *builder);
      // The unit is a tenth of a basis point: the 0.01% asked for is 1 basis point, hence 10. A
      // higher approval counts too.
      if (approved && *approved >= 10) {
        svc.builder_approval_confirmed(done->address, *builder, *approved);
        return outcome::Confirmed{};
      }
      if (approved)
        info("builder 授权尚未生效，继续等", {{"approved_tenth_bp", std::to_string(*approved)}});
      else
        info("maxBuilderFee 查询失败，继续等", {{"error", approved.error()}});
      // Checked after the query, so at least one query is made; a failed query is retried like a
      // fee that is not yet visible.
      if (steady_clock::now() >= deadline)
        return outcome::TradingOnly{"返佣授权未确认：链上确认超时（授权可能仍会稍后生效，可重试）（交易不受影响）"};
      if (!pause(timing_.fee_poll)) return outcome::TradingOnly{std::string(kFeeCancelled)};
    }
  }();

  // Tell the page, then keep the server a little longer so it can read the final status.
  if (!result) {
    server->set_status("failed", result.error());
  } else if (auto* t = std::get_if<outcome::TradingOnly>(&*result)) {
    // Trading works at this point, so the page is told of success, with the message explaining the
    // fee.
    server->set_status("confirmed", t->message);
  } else if (std::holds_alternative<outcome::Confirmed>(*result)) {
    server->set_status("confirmed", "");
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(hl_common::runtime::io(), timing_.linger);
  // The handler owns the timer and the server, so both outlive this function. The wait runs on the
  // shared runtime and does not delay the final stage.
  timer->async_wait([timer, server](const boost::system::error_code&) mutable { server.reset(); });
  return result;
}

}  // namespace quillmarch::approval_flow
