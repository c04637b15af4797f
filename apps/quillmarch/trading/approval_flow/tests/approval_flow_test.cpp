/*
 * Drives the approval ceremony from start to final stage with no browser, exchange or keychain. A
 * fake service object gives the outside answers and records what the ceremony did, while a small
 * raw HTTP client plays the page: it loads the page to learn the cookie, the CSRF value and the
 * typed data, signs that data with test keys and posts the result. The ceremony runs on its own
 * thread, so a test sets up the fake, starts the flow, waits for the page URL, drives the page,
 * and reads the final stage after the flow has been joined.
 */
#include <quillmarch/approval_flow.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/signing.hpp>
#include <hl_exchange/user_signed.hpp>

namespace {

namespace af = quillmarch::approval_flow;
namespace us = hl_exchange::user_signed;
namespace sg = hl_exchange::signing;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Two test wallets (well-known development keys) and a builder.
constexpr std::string_view kKeyA = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// The second account, used where a signature or the configured address must differ from the first.
constexpr std::string_view kKeyB = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
// The address the fake returns for the pending agent key, both when it is made and when it is
// promoted.
constexpr std::string_view kPending = "0x2222222222222222222222222222222222222222";
constexpr std::string_view kBuilder = "0x3333333333333333333333333333333333333333";
// The fake's clock stands still here, which makes the nonces predictable: the first action gets
// this value and the second this value plus one.
constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string address_of(std::string_view key) { return *sg::secret_key_to_address(key); }

// The wallet's signature of `action` as signed on `chain`, in r‖s‖v hexadecimal.
std::string wallet_sign(std::string_view key, json_io::JsonValue action, std::string_view chain) {
  // The digest covers the signing chain, so the chain has to be stamped before hashing. The action
  // is a copy; the caller's stays as it was.
  EXPECT_TRUE(us::restamp_signature_chain_id(action, chain));
  auto digest = us::user_signed_digest(action);
  auto sig = sg::sign_digest(key, *digest);
  char v[3];
  std::snprintf(v, sizeof v, "%02x", sig->v);
  // r keeps its 0x and s loses its own, so the three parts join under one prefix. v is two digits:
  // 27 becomes "1b".
  return sig->r + sig->s.substr(2) + v;
}

// Scripted answers and a record of the calls. The ceremony thread calls the methods while the test
// thread looks on, hence the mutex; scripted fields are meant to be set before the ceremony
// starts.
struct FakeServices : af::Services {
  std::mutex m;
  std::optional<std::string> builder;
  std::optional<std::string> trading;
  // By default an agent exists and is alive, so with a trading address set and no builder there is
  // nothing left to approve.
  std::optional<std::string> agent = std::string("0x4444444444444444444444444444444444444444");
  bool active_alive = true;
  // One answer for each proof of the pending key, the last one repeating: {false, false, true}
  // succeeds on the third proof, {false} never does. It must not be empty, because the overflow
  // case reads back().
  std::vector<bool> pending_alive_answers{true};
  std::size_t pending_alive_calls = 0;
  // Approved fees in tenths of a basis point, consumed like the proof answers: {9, 9, 10} reaches
  // 10 on the third query and stays there.
  std::vector<std::uint64_t> fee_answers{10};
  std::size_t fee_calls = 0;
  std::vector<std::string> submitted;  // action JSON texts
  // The step kind the exchange refuses; when unset it equals no kind and every submission is
  // accepted.
  std::optional<std::string> fail_submit_kind;
  bool promoted = false;
  bool invalidated = false;
  std::optional<std::tuple<std::string, std::string, std::uint64_t>> confirmed_approval;
  bool throw_on_pending = false;
  // When set, the ceremony waits here before making its key: it stays in flight until released.
  std::shared_future<void> pending_gate;
  std::optional<std::string> browser_url;
  std::vector<std::string> event_log_lines;

  std::optional<std::string> builder_address() override { return builder; }
  std::optional<std::string> trading_address() override {
    std::lock_guard l(m);
    return trading;
  }
  std::expected<void, std::string> set_trading_address(const std::string& a) override {
    std::lock_guard l(m);
    trading = a;
    return {};
  }
  std::optional<std::string> agent_address() override { return agent; }
  std::expected<std::string, std::string> ensure_pending() override {
    // A default-constructed shared_future has no state and must not be waited on, so the gate
    // counts only once a test has assigned it.
    if (pending_gate.valid()) pending_gate.wait();
    // The other failures come back as std::expected; this one leaves by exception, to show that
    // the ceremony also ends cleanly when a service throws.
    if (throw_on_pending) throw std::runtime_error("keychain exploded");
    return std::string(kPending);
  }
  std::expected<std::string, std::string> promote_pending() override {
    std::lock_guard l(m);
    promoted = true;
    return std::string(kPending);
  }
  bool agent_alive(hl_common::Network, bool use_pending) override {
    if (!use_pending) return active_alive;
    std::lock_guard l(m);
    auto i = pending_alive_calls++;
    return i < pending_alive_answers.size() ? pending_alive_answers[i] : pending_alive_answers.back();
  }
  std::expected<void, std::string> submit(hl_common::Network, const af::VerifiedStep& step) override {
    std::lock_guard l(m);
    // A refused step returns before it is recorded, so `submitted` holds accepted actions only and
    // the tests' counts do not include refusals.
    if (fail_submit_kind == step.kind) return std::unexpected("交易所拒绝：{\"status\":\"err\"}");
    submitted.push_back(boost::json::serialize(step.action.get()));
    return {};
  }
  std::expected<std::uint64_t, std::string> max_builder_fee(hl_common::Network, const std::string&,
                                                            const std::string&) override {
    std::lock_guard l(m);
    auto i = fee_calls++;
    return i < fee_answers.size() ? fee_answers[i] : fee_answers.back();
  }
  void invalidate_builder_approval() override { invalidated = true; }
  void builder_approval_confirmed(const std::string& user, const std::string& builder,
                                  std::uint64_t tenth_bp) override {
    std::lock_guard l(m);
    confirmed_approval = {user, builder, tenth_bp};
  }
  std::expected<void, std::string> open_browser(const std::optional<std::string>&, const std::string& url) override {
    // No browser is started: the URL is only kept, and the test loads it itself through Page.
    std::lock_guard l(m);
    browser_url = url;
    return {};
  }
  // A full locale on purpose: the page is expected to receive the short form "en".
  std::string interface_language() override { return "en-US"; }
  void event_log(int, std::string_view, std::string_view text) override {
    std::lock_guard l(m);
    event_log_lines.emplace_back(text);
  }
  std::uint64_t now_ms() override { return kNow; }
};

// Waits that tests pass through take milliseconds, while the deadlines stay in seconds, so that a
// slow machine does not hit one by accident. Both page deadlines, at 3 s, lie below the 5 s total.
af::Timing fast() {
  af::Timing t;
  t.event_wait = 10ms;
  t.total = 5'000ms;
  t.never_opened = 3'000ms;
  t.page_silent = 3'000ms;
  t.proof_wait = 5ms;
  t.fee_poll = 5ms;
  t.fee_deadline = 2'000ms;
  t.linger = 50ms;
  return t;
}

// The page's side of the server, spoken as raw HTTP/1.1.
struct Page {
  std::uint16_t port = 0;
  std::string token;
  std::string cookie;
  std::string csrf;
  // The object the page embeds as its start data; the tests use its csrf, typed, kinds, lang and
  // expectAddress members.
  boost::json::object boot;

  // One connection per request, returning the whole response with its head. The request must ask
  // for "Connection: close", since the end of the answer is recognised only by the server closing.
  static std::string request(std::uint16_t port, const std::string& raw) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(s, asio::buffer(raw));
    std::string data;
    boost::system::error_code ec;
    char buf[8192];
    for (;;) {
      // The closed connection arrives as an error code, which ends the loop; bytes read in the
      // same call are appended first.
      auto n = s.read_some(asio::buffer(buf), ec);
      data.append(buf, n);
      if (ec) break;
    }
    return data;
  }
  explicit Page(const std::string& url) {
    auto after = url.substr(std::string("http://127.0.0.1:").size());
    // std::stoi stops at the first character that is not a digit, so "51234/a/ab12" gives 51234.
    port = static_cast<std::uint16_t>(std::stoi(after));
    token = after.substr(after.find("/a/") + 3);
    auto html = request(port, "GET /a/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nConnection: close\r\n\r\n");
    auto c = html.find("qm_session=");
    // 11 is the length of "qm_session="; the 32 characters after it are the session value.
    cookie = html.substr(c + 11, 32);
    auto b = html.find("const BOOT = ");
    auto e = html.find(";\n", b);
    // 13 is the length of "const BOOT = ", and the object ends at the first semicolon followed by
    // a newline. A newline inside a JSON string is escaped, so the text cannot be cut there.
    boot = boost::json::parse(html.substr(b + 13, e - b - 13)).as_object();
    csrf = std::string(boot.at("csrf").as_string());
  }
  // Sends both the session cookie and the CSRF header, as the real page would. The length is
  // counted in bytes of the serialized text.
  std::string post(std::string_view path, const boost::json::object& body) {
    auto text = boost::json::serialize(body);
    return request(port, "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nCookie: qm_session=" + cookie + "\r\nx-quillmarch-csrf: " + csrf +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                             "\r\nConnection: close\r\n\r\n" + text);
  }
  // `detail` carries the wallet's address for the stages "connected" and "address_mismatch" and is
  // empty for the others used here.
  void progress(std::string_view stage, std::string_view detail = "") {
    post("/progress", {{"stage", stage}, {"detail", detail}});
  }
  // Signatures and chains belong together by index. The chain list may also be empty as a whole,
  // and then the actions are checked on the chain they already carry; a list of another length is
  // refused.
  void done(std::string_view address, const std::vector<std::string>& sigs, const std::vector<std::string>& chains) {
    boost::json::array s(sigs.begin(), sigs.end()), c(chains.begin(), chains.end());
    post("/done", {{"address", address}, {"signatures", s}, {"chains", c}});
  }
  // Sent without cookie or CSRF value: the status is readable without a session. The 4 skips the
  // blank line that ends the head.
  std::string status() {
    auto r = request(
        port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    return r.substr(r.find("\r\n\r\n") + 4);
  }
};

// Replacing `svc` between ceremonies is fine because each flow holds its own shared pointer to the
// fake it was started with.
struct Ceremony : ::testing::Test {
  std::shared_ptr<FakeServices> svc = std::make_shared<FakeServices>();
  std::unique_ptr<af::Flow> flow;

  // Tests that want a new agent approval pass true. With false, an account that is configured and
  // has a living agent leaves only the fee to approve, or nothing.
  void begin(bool switch_account = false) {
    flow = std::make_unique<af::Flow>(svc, fast());
    flow->start(hl_common::Network::Mainnet, std::nullopt, switch_account);
  }
  std::string wait_url() {
    // Waits at most 500 times 5 ms, about 2.5 s, and gives up early if the ceremony ended without
    // offering a page.
    for (int i = 0; i < 500; ++i) {
      if (auto u = flow->snapshot().url) return *u;
      if (!flow->active()) break;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no page URL";
    return {};
  }
  af::Stage finish() {
    for (int i = 0; i < 1000 && flow->active(); ++i) std::this_thread::sleep_for(5ms);
    // Joining before the snapshot means that the ceremony thread has finished, so its last stage
    // and the fake's records are settled when the test reads them.
    flow->join();
    return flow->snapshot().stage;
  }
};

json_io::JsonValue action_from_typed(const boost::json::value& typed) {
  // The message of the typed data carries the action's members; the action type follows the
  // primary type, and the signing chain is the domain's.
  const auto& t = typed.as_object();
  boost::json::object action;
  auto primary = std::string(t.at("primaryType").as_string());
  // Compares only the ending, since the primary type may carry a prefix. Anything else is taken
  // for the builder fee, the only other approval.
  action["type"] = primary.ends_with("ApproveAgent") ? "approveAgent" : "approveBuilderFee";
  for (const auto& kv : t.at("message").as_object()) action[kv.key()] = kv.value();
  char hex[32];
  // The chain is written as lower-case hexadecimal without padding: 42161 becomes "0xa4b1".
  std::snprintf(hex, sizeof hex, "0x%llx",
                static_cast<unsigned long long>(t.at("domain").at("chainId").to_number<std::uint64_t>()));
  action["signatureChainId"] = hex;
  return json_io::JsonValue(boost::json::value(std::move(action)));
}

// Signs the first `count` entries in the page's order, agent before fee. A smaller count plays a
// user who refused the later one; it must not exceed the number of typed entries.
std::vector<std::string> sign_all(Page& page, std::string_view key, std::string_view chain, std::size_t count) {
  std::vector<std::string> sigs;
  const auto& typed = page.boot.at("typed").as_array();
  for (std::size_t i = 0; i < count; ++i) sigs.push_back(wallet_sign(key, action_from_typed(typed[i]), chain));
  return sigs;
}

// The full path with both approvals: two failed proofs before the key is promoted, then two fee
// answers that are too low before the one that confirms.
TEST_F(Ceremony, WalletEnablesTradingAndTheFeeConfirmsAtTen) {
  svc->builder = std::string(kBuilder);
  svc->pending_alive_answers = {false, false, true};
  svc->fee_answers = {9, 9, 10};
  begin(true);
  Page page(wait_url());
  const std::string me = address_of(kKeyA);
  EXPECT_EQ(page.boot.at("lang"), "en");
  EXPECT_EQ(page.boot.at("kinds"), boost::json::parse(R"(["agent","fee"])"));
  EXPECT_TRUE(page.boot.at("expectAddress").is_null());
  page.progress("connected", me);
  // The event is handled on the ceremony thread, which wakes every 10 ms, so it gets a few rounds
  // before the stage is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(std::holds_alternative<af::stage::WaitingSignature>(flow->snapshot().stage));
  // The signatures are made on chain 0x1, whatever chain the page's data names, so they verify
  // only if the ceremony takes over the reported chain before recovering the signer.
  auto sigs = sign_all(page, kKeyA, "0x1", 2);
  page.done(me, sigs, {"0x1", "0x1"});
  auto st = finish();
  ASSERT_TRUE(std::holds_alternative<af::stage::Confirmed>(st)) << af::stage_debug(st);
  ASSERT_EQ(svc->submitted.size(), 2u);
  // Only the signing chain changed: the exchange chain stays the network's.
  for (const auto& s : svc->submitted) {
    auto a = boost::json::parse(s).as_object();
    EXPECT_EQ(a.at("signatureChainId"), "0x1");
    EXPECT_EQ(a.at("hyperliquidChain"), "Mainnet");
  }
  EXPECT_EQ(boost::json::parse(svc->submitted[0]).at("type"), "approveAgent");
  EXPECT_EQ(boost::json::parse(svc->submitted[0]).at("nonce"), kNow);
  // Each action needs a nonce of its own; with the clock standing still, the second is told apart
  // by adding one.
  EXPECT_EQ(boost::json::parse(svc->submitted[1]).at("nonce"), kNow + 1);
  EXPECT_TRUE(svc->promoted);
  EXPECT_EQ(svc->trading, me);
  // 9 and 9 are below the required 10, so the third query is the one that ends the polling.
  EXPECT_EQ(svc->fee_calls, 3u);
  // The confirmed answer itself reaches the order executor's cache, not only its emptying.
  EXPECT_EQ(svc->confirmed_approval, std::make_tuple(me, std::string(kBuilder), std::uint64_t{10}));
  EXPECT_EQ(page.status(), R"({"stage":"confirmed","message":""})");
  // The page's URL is withdrawn once the ceremony is over, though the status above could still be
  // read.
  EXPECT_FALSE(flow->snapshot().url);
}

// One row of the table below: how the fake is prepared, what the page does, and what must be true
// at the end.
struct Ending {
  const char* name;
  std::function<void(FakeServices&)> setup;
  bool switch_account;
  // Drives the page; the key signs.
  std::function<void(Page&, FakeServices&)> page;
  // Left empty where the message holds text that is not fixed; the loop then checks its beginning
  // and its cleaning instead.
  std::string stage;  // the final stage's debug form
  // Accepted submissions only: an action the exchange refused is not counted.
  std::size_t submitted;
  bool promoted;
};

TEST_F(Ceremony, EveryEndingHasItsStageAndText) {
  const std::string me = address_of(kKeyA);
  const std::string other = address_of(kKeyB);
  const std::vector<Ending> endings = {
      {"fee refused after the agent signature", [](FakeServices& s) { s.builder = std::string(kBuilder); }, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0xa4b1", 1), {"0xa4b1"}); },
       "TradingOnly(\"交易已启用；返佣未授权（不影响下单）\")", 1, true},
      {"no builder configured", [](FakeServices&) {}, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0xa4b1", 1), {}); },
       "TradingOnly(\"交易已启用；返佣未授权（不影响下单）\")", 1, true},
      {"signed by another account", [](FakeServices& s) { s.builder = std::string(kBuilder); }, true,
       [&](Page& p, FakeServices&) {
         // The first signature is good and only the second comes from another key, yet nothing may
         // be submitted: all signatures are verified before the first is sent.
         auto sigs = sign_all(p, kKeyA, "0x1", 2);
         sigs[1] = sign_all(p, kKeyB, "0x1", 2)[1];
         p.done(me, sigs, {"0x1", "0x1"});
       },
       "Failed(\"签名与连接地址不符（签名者 " + other.substr(0, 6) + "…" + other.substr(38) + "，页面自报 " +
           me.substr(0, 6) + "…" + me.substr(38) + "）——已拒收\")",
       0, false},
      {"signature for another chain than reported", [](FakeServices&) {}, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0x1", 1), {"0x2"}); }, "", 0, false},
      {"too many signatures", [](FakeServices&) {}, true,
       [&](Page& p, FakeServices&) {
         // Without a builder there is one approval to sign, so two signatures are too many even
         // though each is valid.
         auto s = sign_all(p, kKeyA, "0x1", 1);
         p.done(me, {s[0], s[0]}, {});
       },
       "Failed(\"回传签名数量不对（2 笔，最多 1 笔）\")", 0, false},
      {"no signature", [](FakeServices&) {}, true, [&](Page& p, FakeServices&) { p.done(me, {}, {}); },
       "Failed(\"回传签名数量不对（0 笔，最多 1 笔）\")", 0, false},
      {"chains for some signatures", [](FakeServices& s) { s.builder = std::string(kBuilder); }, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0x1", 2), {"0x1"}); },
       "Failed(\"签名与链数量对不上（2 笔签名，1 条链）\")", 0, false},
      {"bad chain text is cut and cleaned", [](FakeServices&) {}, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0x1", 1), {"zz\n" + std::string(100, 'q')}); }, "",
       0, false},
      {"configured account differs from the signer",
       [&](FakeServices& s) {
         // A dead agent makes a new approval necessary while the configured account stays fixed.
         // The signature itself is valid, but its signer is not that account, so the pending key
         // is neither submitted nor promoted.
         s.trading = other;
         s.active_alive = false;
       },
       false, [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0xa4b1", 1), {}); },
       "AddressMismatch { connected: \"" + me + "\", configured: \"" + other + "\" }", 0, false},
      {"page reports the wrong account",
       [&](FakeServices& s) {
         // The same ending without a signature: the page itself reports that the wallet is on
         // another account.
         s.trading = other;
         s.active_alive = false;
       },
       false, [&](Page& p, FakeServices&) { p.progress("address_mismatch", me); },
       "AddressMismatch { connected: \"" + me + "\", configured: \"" + other + "\" }", 0, false},
      {"declined", [](FakeServices&) {}, true, [](Page& p, FakeServices&) { p.progress("declined"); },
       "Failed(\"你取消了签名\")", 0, false},
      {"switched", [](FakeServices&) {}, true, [](Page& p, FakeServices&) { p.progress("switched"); },
       "Failed(\"签名途中切换了账户，已中止（请重新开始）\")", 0, false},
      {"agent never proves itself", [](FakeServices& s) { s.pending_alive_answers = {false}; }, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0xa4b1", 1), {}); },
       "Failed(\"agent 授权已提交但尚未生效（可稍后重试；密钥已安全保存，不会重复生成）\")", 1, false},
      {"exchange refuses the agent", [](FakeServices& s) { s.fail_submit_kind = "approve_agent"; }, true,
       [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0xa4b1", 1), {}); },
       "Failed(\"交易所拒绝：{\"status\":\"err\"}\")", 0, false},
      {"exchange refuses the fee",
       [](FakeServices& s) {
         // The agent step is accepted first and only the fee is refused, so trading stays enabled
         // and the result is not a failure.
         s.builder = std::string(kBuilder);
         s.fail_submit_kind = "approve_builder_fee";
       },
       true, [&](Page& p, FakeServices&) { p.done(me, sign_all(p, kKeyA, "0xa4b1", 2), {}); },
       "TradingOnly(\"返佣授权未成功：交易所拒绝：{\"status\":\"err\"}（交易不受影响）\")", 1, true},
      {"fee only, already trading",
       [&](FakeServices& s) {
         // Account and agent are in order, so only the fee is asked for. No new key is made, hence
         // nothing is promoted although the ceremony confirms.
         s.builder = std::string(kBuilder);
         s.trading = me;
       },
       false,
       [&](Page& p, FakeServices&) {
         EXPECT_EQ(p.boot.at("kinds"), boost::json::parse(R"(["fee"])"));
         EXPECT_EQ(p.boot.at("expectAddress"), boost::json::value(me));
         p.done(me, sign_all(p, kKeyA, "0xa4b1", 1), {});
       },
       "Confirmed", 1, false},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    // A fresh fake for each row, so that counts and flags of one ending do not leak into the next.
    svc = std::make_shared<FakeServices>();
    e.setup(*svc);
    begin(e.switch_account);
    Page page(wait_url());
    e.page(page, *svc);
    auto st = finish();
    if (!e.stage.empty()) {
      EXPECT_EQ(af::stage_debug(st), e.stage);
    } else {
      ASSERT_TRUE(std::holds_alternative<af::stage::Failed>(st)) << af::stage_debug(st);
      auto& msg = std::get<af::stage::Failed>(st).message;
      // Signing on 0x1 but reporting 0x2 does not fail in recovery: a different digest just yields
      // an unrelated address, so that case ends as a signer mismatch. The chain text that is not
      // hexadecimal gives the other message.
      EXPECT_TRUE(msg.starts_with("签名与连接地址不符") || msg.starts_with("钱包报来的 chainId 无效")) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos);
      // The case sends 100 times 'q'; a run of 65 must not survive, so the reported text is cut to
      // 64 characters at most.
      EXPECT_EQ(msg.find(std::string(65, 'q')), std::string::npos);
    }
    EXPECT_EQ(svc->submitted.size(), e.submitted);
    EXPECT_EQ(svc->promoted, e.promoted);
    EXPECT_FALSE(flow->active());
  }
}

// The account is set, the agent alive and no builder configured, so the ceremony ends by itself
// without a page being driven.
TEST_F(Ceremony, NothingToApprove) {
  svc->trading = address_of(kKeyA);
  begin();
  EXPECT_EQ(af::stage_debug(finish()), "Failed(\"当前无需授权\")");
}

// Cancels in three different waits. The outcome depends on how far the ceremony got: before
// promotion it fails, afterwards trading stays enabled.
TEST_F(Ceremony, CancelEndsEveryWait) {
  // While waiting for the page.
  begin(true);
  wait_url();
  flow->cancel();
  EXPECT_EQ(af::stage_debug(finish()), "Failed(\"已取消\")");

  // Between the proofs of the new key.
  svc = std::make_shared<FakeServices>();
  // The proofs never succeed, which keeps the ceremony in its proof loop; the test waits for the
  // first proof so that the cancel lands after the submission.
  svc->pending_alive_answers = {false};
  begin(true);
  {
    Page page(wait_url());
    page.done(address_of(kKeyA), sign_all(page, kKeyA, "0xa4b1", 1), {});
    while (svc->pending_alive_calls == 0) std::this_thread::sleep_for(1ms);
    flow->cancel();
  }
  EXPECT_EQ(af::stage_debug(finish()), "Failed(\"已取消\")");
  // The agent approval was already sent, but a key that was not proved must not replace the active
  // one.
  EXPECT_FALSE(svc->promoted);

  // Between fee polls, once trading is enabled.
  svc = std::make_shared<FakeServices>();
  svc->builder = std::string(kBuilder);
  // An answer of 0 never reaches the required fee, so the polling goes on until the cancel.
  svc->fee_answers = {0};
  begin(true);
  {
    Page page(wait_url());
    page.done(address_of(kKeyA), sign_all(page, kKeyA, "0xa4b1", 2), {});
    while (svc->fee_calls == 0) std::this_thread::sleep_for(1ms);
    flow->cancel();
  }
  EXPECT_EQ(af::stage_debug(finish()), "TradingOnly(\"返佣授权未确认：已取消（交易不受影响）\")");
  // The key was promoted before the fee polling began, and cancelling does not take that back.
  EXPECT_TRUE(svc->promoted);
}

TEST_F(Ceremony, PageNeverOpenedOrClosed) {
  auto t = fast();
  // 60 ms instead of 3 s, so the test can wait for both deadlines to run out.
  t.never_opened = 60ms;
  t.page_silent = 60ms;
  flow = std::make_unique<af::Flow>(svc, t);
  flow->start(hl_common::Network::Mainnet, std::nullopt, true);
  EXPECT_EQ(af::stage_debug(finish()), "Failed(\"授权页没有被打开（浏览器没起来？可复制链接手动打开）\")");

  flow = std::make_unique<af::Flow>(svc, t);
  flow->start(hl_common::Network::Mainnet, std::nullopt, true);
  // Loading the page once satisfies the first deadline; no request follows, so the second one, for
  // a silent page, ends the ceremony.
  Page page(wait_url());
  EXPECT_EQ(af::stage_debug(finish()), "Failed(\"授权页已关闭\")");
}

TEST_F(Ceremony, SingleFlightAndEveryExitReleasesIt) {
  // The failure is an exception, the exit most likely to skip the release of the running mark.
  svc->throw_on_pending = true;
  // The first ceremony is held in flight, so that the second start meets it running (a ceremony
  // failing at once could otherwise end before the second start, which would then run one).
  std::promise<void> release;
  svc->pending_gate = release.get_future().share();
  flow = std::make_unique<af::Flow>(svc, fast());
  auto gen0 = flow->snapshot().generation;
  flow->start(hl_common::Network::Mainnet, std::nullopt, true);
  flow->start(hl_common::Network::Mainnet, std::nullopt, true);  // ignored while the first runs
  // Released only after both starts, so the second has certainly met a running ceremony.
  release.set_value();
  auto st = finish();
  EXPECT_EQ(af::stage_debug(st), "Failed(\"keychain exploded\")");
  EXPECT_EQ(flow->snapshot().generation, gen0 + 2);  // Starting, Failed: the second start changed nothing
  EXPECT_FALSE(flow->active());
  // Only a finished ceremony is dismissed here; it puts the stage back to Idle.
  flow->dismiss();
  EXPECT_EQ(af::stage_debug(flow->snapshot().stage), "Idle");
}

// The argument counts bytes and each byte gives two digits: 16 gives 32 characters, 300 gives 600.
TEST(ApprovalRandom, HexOfRequestedLength) {
  auto a = af::random_hex(16);
  auto b = af::random_hex(300);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(b->size(), 600u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *af::random_hex(16));
}

}  // namespace
