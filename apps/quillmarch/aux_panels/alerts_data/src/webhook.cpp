// Webhooks of fired alerts: the body, and one POST in the background.
#include <charconv>
#include <memory>

#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/feed_runtime.hpp>

namespace quillmarch::alerts_data {

namespace {

constexpr std::string_view kLogTarget = "alerts";
constexpr std::string_view kBuildFailure = "build alert webhook HTTP client";

// Replaces each match from left to right and resumes after the inserted text, so a replacement
// that contains `from` is not matched again. An empty `from` would match at every position and the
// loop would never end, hence the early return.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// The failure's text without the URL, which often carries a token.
std::string without_url(std::string text, const std::string& url) {
  // The longer phrase has to go first: with the bare URL removed before it, this match would fail
  // and leave " for url ()" in the log.
  replace_all(text, " for url (" + url + ")", "");
  replace_all(text, url, "");
  return text;
}

}  // namespace

// For example, 1e-7 gives "0.0000001" and 65000.0 gives "65000". The buffer has room for the
// longest such text, a few hundred digits for the largest and smallest doubles.
std::string plain_number(double v) {
  // Fixed notation in the fewest digits that read back to the same double: no exponent.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc{}) return json_io::format_float(v);
  return std::string(buf, r.ptr);
}

// The threshold goes out under both "threshold" and "price", and the observed value under both
// "value" and "mid", whatever the alert's metric is.
std::string default_body(const Alert& alert, std::int64_t time_ms, double value) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("coin");
  w.string(alert.coin);
  w.key("op");
  w.string(op_name(alert.op));
  w.key("metric");
  w.string(metric_name(alert.metric));
  w.key("threshold");
  w.number(alert.price);
  w.key("value");
  w.number(value);
  w.key("price");
  w.number(alert.price);
  w.key("mid");
  w.number(value);
  w.key("time");
  w.sint(time_ms);
  w.key("alertId");
  w.uint(alert.id);
  w.end_object();
  return out;
}

// Each placeholder is replaced wherever it occurs; other names in braces stay as written. With
// coin BTC and value 65000.5, "{coin} at {mid}" becomes "BTC at 65000.5".
std::string fill_template(std::string_view tpl, const Alert& alert, std::int64_t time_ms, double value) {
  std::string out(tpl);
  const std::string value_text = plain_number(value);
  replace_all(out, "{coin}", alert.coin);
  replace_all(out, "{price}", plain_number(alert.price));
  replace_all(out, "{mid}", value_text);
  replace_all(out, "{value}", value_text);
  replace_all(out, "{metric}", metric_name(alert.metric));
  replace_all(out, "{op}", op_name(alert.op));
  replace_all(out, "{time}", std::to_string(time_ms));
  return out;
}

void fire_webhook(const Alert& alert, std::int64_t time_ms, double value) {
  if (!alert.webhook_url) return;
  const auto limit = feed_runtime::feed_timing().alert_webhook;
  hl_common::http::Options options;
  options.connect_timeout = limit;
  options.total_timeout = limit;
  // The client serves this one request, so an idle connection would have no later use.
  options.max_idle_per_host = 0;
  // The completion handler looks for this text at the start of an error to tell a client that
  // could not be built from a failed send.
  options.build_failure_text = std::string(kBuildFailure);
  options.proxy.mode = hl_common::http::Proxy::Mode::None;
  auto client = std::make_shared<hl_common::http::Client>(std::move(options));

  hl_common::http::Request request;
  request.method = "POST";
  request.url = *alert.webhook_url;
  request.headers = {{"content-type", "application/json"}};
  request.body = alert.webhook_body ? fill_template(*alert.webhook_body, alert, time_ms, value)
                                    : default_body(alert, time_ms, value);
  request.waits.connect = limit;
  request.waits.total = limit;

  // The handler owns copies of the URL and coin because it may run after the caller's `alert` is
  // gone, and its share of `client` keeps that alive until then.
  auto call = client->open(std::move(request), [client, url = *alert.webhook_url,
                                                coin = alert.coin](hl_common::http::StreamResult result) mutable {
    // The status is logged but not judged, so a reply of 500 also takes this branch.
    if (result) {
      std::string status = std::to_string(result->head.status);
      if (!result->head.reason.empty()) status += " " + result->head.reason;
      // The reply's body is not wanted: dropping its reader closes the connection.
      result->body.reset();
      log_sink::write(log_sink::Level::Info, kLogTarget, "webhook 已发送", {{"coin", coin}, {"status", status}});
    } else if (result.error().message.starts_with(kBuildFailure)) {
      log_sink::warn("quillmarch::alerts_data", "webhook client 构建失败",
                     {{"error", without_url(result.error().message, url)}});
    } else {
      log_sink::warn(kLogTarget, "webhook 发送失败（不重试）",
                     {{"coin", coin}, {"error", without_url(result.error().message, url)}});
    }
    // The client goes once this call has unwound, not from inside its own completion.
    hl_common::runtime::post([c = std::move(client)] {});
  });
  call.detach();
}

}  // namespace quillmarch::alerts_data
