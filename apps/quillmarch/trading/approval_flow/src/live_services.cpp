// The ceremony's services over the application: the settings, the agent wallet, the order
// audit, the exchange and the browser launcher. Every call runs on the ceremony's own thread,
// so the keychain reads and synced audit writes never hold a runtime thread.
#include <quillmarch/approval_flow.hpp>

#include <future>

#include <boost/json.hpp>

#include <browser_launcher/browser_launcher.hpp>
#include <hl_common/info.hpp>
#include <hl_exchange/exchange.hpp>
#include <hl_exchange/user_signed.hpp>
#include <hl_max_builder_fee/max_builder_fee.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/wallet.hpp>

namespace quillmarch::approval_flow {

namespace {

namespace us = hl_exchange::user_signed;
using Payload = hl_exchange::PayloadResult;

// Posts `envelope` and waits for the exchange's answer (the client bounds the wait).
Payload post_and_wait(hl_common::Network network, const json_io::JsonValue& envelope) {
  // std::promise cannot be copied, so it is shared: the callback holds its own reference, and the
  // promise lives as long as the callback does, even past the return of this function.
  auto promise = std::make_shared<std::promise<Payload>>();
  auto future = promise->get_future();
  auto handle =
      hl_exchange::exchange_payload(network, envelope, [promise](Payload r) { promise->set_value(std::move(r)); });
  // Blocks the calling thread until the callback has run, so this must not be called from the
  // thread that would run that callback.
  auto result = future.get();
  handle.detach();
  return result;
}

// Anything but a JSON object whose "status" is the string "ok" counts as a refusal:
// {"status":"err"}, an array or an object without the member all give false.
bool status_ok(const json_io::JsonValue& answer) {
  const auto* o = answer.get().if_object();
  if (!o) return false;
  auto it = o->find("status");
  return it != o->end() && it->value().is_string() && it->value().get_string() == "ok";
}

std::string json_text(const json_io::JsonValue& v) {
  std::string out;
  json_io::Writer w(out);
  w.value(v);
  return out;
}

// Holds references only: the wallet and the audit slot must outlive this object, which the flow
// keeps through a shared pointer.
class LiveServices final : public Services {
 public:
  LiveServices(wallet::Wallet& wallet, audit::AuditSlot& audit) : wallet_(wallet), audit_(audit) {}

  std::optional<std::string> builder_address() override { return config::builder_address(); }
  std::optional<std::string> trading_address() override { return config::trading_address(); }
  std::expected<void, std::string> set_trading_address(const std::string& address) override {
    return config::set_trading_address(address);
  }
  std::optional<std::string> agent_address() override { return wallet_.agent_address(); }
  std::expected<std::string, std::string> ensure_pending() override { return wallet_.ensure_pending(); }
  std::expected<std::string, std::string> promote_pending() override { return wallet_.promote_pending(); }

  // Proves that the exchange accepts the agent key by sending a signed action of type "noop".
  // `use_pending` picks the key not yet promoted, so it can be proved before it replaces the
  // active one. False means "not proved": a missing key, a signing error, a transport error and a
  // refusal all look the same to the caller.
  bool agent_alive(hl_common::Network network, bool use_pending) override {
    const std::uint64_t nonce = now_ms();
    // The key is lent to this callback as a view and used only inside it; what comes out is the
    // signed envelope, not the key.
    auto sign = [&](std::string_view key) {
      return hl_exchange::signing::signed_l1_envelope(key, json_io::JsonValue(boost::json::object{{"type", "noop"}}),
                                                      nonce, std::nullopt, std::nullopt, network);
    };
    auto envelope = use_pending ? wallet_.with_pending_key(sign) : wallet_.with_key(sign);
    // Two layers can fail: the outer result is the wallet's access to the key, the inner one the
    // signing. Both must hold before the double dereference below.
    if (!envelope || !*envelope) return false;
    auto answer = post_and_wait(network, **envelope);
    if (!answer) {
      log_sink::write(log_sink::Level::Info, "quillmarch::approval_flow", "agent 自证 noop 未通过",
                      {{"error", answer.error().display()}});
      return false;
    }
    return status_ok(*answer);
  }

  // Sends one signed approval and keeps its audit trail: request row first, then the post, then
  // the outcome on the same row.
  std::expected<void, std::string> submit(hl_common::Network network, const VerifiedStep& step) override {
    const std::string action_json = json_text(step.action);
    audit::AuditRequest req;
    req.source = "approval_ceremony";
    req.kind = step.kind;
    req.request_json = action_json;
    // An approval has no market, side, price or size: empty texts, never absent ones.
    req.coin = "";
    req.side = "";
    req.price = "";
    req.size = "";
    req.ts_ms = static_cast<std::int64_t>(now_ms());
    auto id = audit_.with([&](audit::Audit& a) { return a.record_request(req); });
    // If the request could not be recorded, nothing is sent, so an approval does not reach the
    // exchange without an audit row.
    if (!id) return std::unexpected(id.error());
    const std::int64_t row = *id;
    // The signature is used as given, so the action must still be exactly the one that was signed.
    auto envelope = us::user_signed_envelope(step.action, step.signature);
    if (!envelope) return std::unexpected("组包失败：" + envelope.error().display());
    auto answer = post_and_wait(network, *envelope);
    if (!answer) {
      // A transport failure is stored as an error without an answer text; an answer, even a
      // refusal, is stored below as text without an error.
      const std::string err = answer.error().display();
      (void)audit_.with([&](audit::Audit& a) { return a.record_response(row, false, std::nullopt, err); });
      return std::unexpected("发送失败：" + err);
    }
    const std::string text = json_text(*answer);
    const bool ok = status_ok(*answer);
    (void)audit_.with([&](audit::Audit& a) { return a.record_response(row, ok, text, std::nullopt); });
    if (!ok) return std::unexpected("交易所拒绝：" + text);
    return {};
  }

  // Asks for the fee `user` has approved for `builder`, in tenths of a basis point: 10 means 1
  // basis point, or 0.01%. It turns the asynchronous query into a blocking one the same way as
  // post_and_wait.
  std::expected<std::uint64_t, std::string> max_builder_fee(hl_common::Network network, const std::string& user,
                                                            const std::string& builder) override {
    using R = std::expected<std::uint64_t, hl_common::error::Error>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto handle = hl_max_builder_fee::max_builder_fee(network, user, builder).start([promise](R r) {
      promise->set_value(std::move(r));
    });
    auto r = future.get();
    handle.detach();
    if (!r) return std::unexpected(r.error().display());
    return *r;
  }

  void invalidate_builder_approval() override { order_exec::invalidate_builder_approval(); }
  void builder_approval_confirmed(const std::string& user, const std::string& builder,
                                  std::uint64_t approved_tenth_bp) override {
    order_exec::record_builder_approval(user, builder, approved_tenth_bp);
  }
  std::expected<void, std::string> open_browser(const std::optional<std::string>& name,
                                                const std::string& url) override {
    return browser::open(name, url);
  }
  std::string interface_language() override { return quillmarch::locale(); }
  // The level is cast without a range check, so callers must pass the number of an EventLevel
  // value.
  void event_log(int level, std::string_view source, std::string_view text) override {
    event_log::push(static_cast<event_log::EventLevel>(level), source, text);
  }
  std::uint64_t now_ms() override {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge nonce; it becomes 0 instead.
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  }

 private:
  wallet::Wallet& wallet_;
  audit::AuditSlot& audit_;
};

}  // namespace

std::shared_ptr<Services> live_services(wallet::Wallet& wallet, audit::AuditSlot& audit) {
  return std::make_shared<LiveServices>(wallet, audit);
}

// The one flow of the process, built on the first call; C++ makes that construction safe when
// several threads call at once. Sharing it is what lets a second start meet a running ceremony.
Flow& flow() {
  static Flow instance(live_services(wallet::wallet(), audit::process_slot()));
  return instance;
}

}  // namespace quillmarch::approval_flow
