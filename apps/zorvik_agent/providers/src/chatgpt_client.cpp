// The subscription backend's two requests: the streamed model call of a turn and the model
// catalogue. Both start from fresh credentials; the access token never appears in an error.
#include <mutex>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <json_io/parse.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/chatgpt.hpp>
#include <zorvik/model_request.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/oauth_secret.hpp>

namespace zorvik::chatgpt {
namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

std::mutex g_base_mu;
std::optional<std::string> g_base;

// Catalogue waits: 5 s to connect, 15 s for the whole request.
inline constexpr hl_common::http::Waits kCatalogueWaits{
    std::chrono::milliseconds{5'000}, std::chrono::milliseconds{15'000}, std::chrono::milliseconds{15'000},
    std::chrono::milliseconds{15'000}};

}  // namespace

void set_subscription_base_url(std::optional<std::string> url) {
  std::lock_guard lock(g_base_mu);
  g_base = std::move(url);
}

std::string subscription_base_url() {
  std::lock_guard lock(g_base_mu);
  return g_base ? *g_base : std::string(kSubscriptionBaseUrl);
}

std::string client_version() { return unicode_text::env_text("ZORVIK_CODEX_CLIENT_VERSION").value_or("1.0.0"); }

std::string catalogue_url() {
  return net::join(subscription_base_url(), "/backend-api/codex/models") +
         "?client_version=" + oauth::percent_encode(client_version());
}

std::vector<std::string> catalogue_models(const json_io::JsonValue& reply) {
  std::vector<std::string> out;
  const bj::value& v = reply.get();
  if (!v.is_object()) return out;
  auto it = v.get_object().find("models");
  if (it == v.get_object().end() || !it->value().is_array()) return out;
  for (const auto& m : it->value().get_array()) {
    if (!m.is_object()) continue;
    auto slug = m.get_object().find("slug");
    if (slug == m.get_object().end() || !slug->value().is_string()) continue;
    const std::string_view s = slug->value().get_string();
    if (s.find("auto-review") != std::string_view::npos || s.starts_with("codex-") || s.ends_with("-wm")) continue;
    out.emplace_back(s);
  }
  return out;
}

asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_subscription_turn(provider::ChatGptBackend& k,
                                                                                   const tools::ToolRegistry& registry,
                                                                                   bool web_search,
                                                                                   provider::EventCallback& on_event) {
  auto creds = co_await oauth::fresh_credentials();
  if (!creds) co_return std::unexpected(creds.error());
  oauth::secret::Wiped wipe_access{creds->access_token};
  oauth::secret::Wiped wipe_refresh{creds->refresh_token};

  const auto tools = build_tools(registry, web_search);
  net::ModelRequest req;
  req.url = net::join(subscription_base_url(), "/backend-api/codex/responses");
  req.headers = {{"Authorization", "Bearer " + creds->access_token},
                 {"chatgpt-account-id", creds->account_id.value_or("")},
                 {"OpenAI-Beta", "responses=experimental"},
                 {"originator", "codex_cli_rs"},
                 {"User-Agent", "codex_cli_rs/0.0.0"},
                 {"Accept", "text/event-stream"}};
  req.body =
      build_request(k.model, instructions(k.system_prompt), k.history, tools, k.reasoning_effort, k.fast).to_compact();
  req.secret = creds->access_token;
  req.send_context = "ChatGPT responses 请求失败";
  req.status_label = "ChatGPT responses";
  auto reply = co_await net::send(std::move(req));
  if (!reply) co_return std::unexpected(reply.error());

  ResponsesTurnState st;
  auto read = co_await net::read_lines(*reply->body, "读 ChatGPT 流失败",
                                       [&](std::string_view line) { return apply_stream_line(st, line, on_event); });
  if (!read) co_return std::unexpected(read.error());

  // Work on copies so that a callback failure below leaves the backend as it was.
  provider::WebSourceSet sources = k.web_sources;
  provider::add_sources(sources, std::move(st.sources));
  st.sources = {};
  if (st.tool_calls.empty()) {
    std::string rendered = provider::format_sources(sources);
    if (!rendered.empty()) {
      if (auto r = on_event(provider::TextDelta{rendered}); !r) co_return std::unexpected(r.error());
      st.answer += rendered;
    }
  }
  std::vector<ToolCall> calls = st.tool_calls;
  k.web_sources = std::move(sources);
  for (auto& item : finish_output_items(std::move(st))) k.history.push_back(std::move(item));
  co_return calls;
}

asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models() {
  auto creds = co_await oauth::fresh_credentials();
  if (!creds) co_return std::unexpected(Error("订阅未登录或续期失败（先 /login）", {creds.error().chain()}));
  oauth::secret::Wiped wipe_access{creds->access_token};
  oauth::secret::Wiped wipe_refresh{creds->refresh_token};

  net::Request req;
  req.method = "GET";
  req.url = catalogue_url();
  req.headers = {{"Authorization", "Bearer " + creds->access_token}};
  if (creds->account_id) req.headers.emplace_back("chatgpt-account-id", *creds->account_id);
  req.waits = kCatalogueWaits;
  auto reply = co_await net::open(std::move(req));
  if (!reply)
    co_return std::unexpected(Error("查询订阅模型失败", {net::scrub(reply.error().message, creds->access_token)}));
  const unsigned status = reply->head.status;
  if (status < 200 || status > 299) {
    std::string body = co_await net::read_prefix(*reply->body, net::kMaxQuotedBodyBytes + creds->access_token.size());
    body = net::scrub(std::move(body), creds->access_token);
    if (body.size() > net::kMaxQuotedBodyBytes) body.resize(net::kMaxQuotedBodyBytes);
    co_return std::unexpected(
        Error(fmt::format("订阅模型查询 HTTP {}: {}", net::status_text(status), unicode_text::to_valid_utf8(body))));
  }
  auto body = co_await net::read_all(*reply->body, kMaxCatalogueBytes);
  if (!body) co_return std::unexpected(Error("解析订阅模型响应失败", {body.error().message}));
  auto parsed = json_io::parse_value(*body);
  if (!parsed) co_return std::unexpected(Error("解析订阅模型响应失败", {parsed.error()}));
  co_return catalogue_models(json_io::JsonValue(std::move(*parsed)));
}

}  // namespace zorvik::chatgpt
