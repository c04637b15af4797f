// The subscription backend against a loopback fake: the model call's headers, failures and
// history, the catalogue's filters and failures, and the RPC mode streaming an answer with a
// tool call, listing and switching models.
#include <condition_variable>
#include <future>
#include <mutex>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <testkit/http_server.hpp>
#include <zorvik/chatgpt.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/rpc.hpp>

#include "oauth_fixture.hpp"

namespace {

namespace asio = boost::asio;
using namespace zorvik;
using namespace std::chrono_literals;
using testkit::HttpReply;
using testkit::StreamStep;
using zorvik_test::run_sync;
using zorvik_test::ScopedEnv;

json_io::JsonValue J(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? json_io::JsonValue(std::move(*v)) : json_io::JsonValue();
}

HttpReply sse(const std::vector<std::string>& payloads) {
  std::vector<StreamStep> steps;
  for (const auto& p : payloads) steps.push_back(StreamStep::data("data: " + p + "\n\n"));
  return HttpReply::streamed(std::move(steps));
}

std::string text_delta(std::string_view d) {
  return R"({"type":"response.output_text.delta","delta":")" + std::string(d) + "\"}";
}

constexpr std::string_view kAccess = "ACCESS-TOKEN-SECRET";

TEST(Catalogue, FiltersAndUrl) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"({"models":[{"slug":"a"},{"slug":"codex-x"},{"slug":"b-wm"},{"slug":"x-auto-review-y"},{"name":"n"},)"
       R"({"slug":7},"s",{"slug":"a"}]})",
       {"a", "a"}},
      {"{}", {}},
      {R"({"models":{"slug":"a"}})", {}},
      {"[]", {}},
  };
  for (const auto& [reply, ids] : cases) EXPECT_EQ(chatgpt::catalogue_models(J(reply)), ids) << reply;

  chatgpt::set_subscription_base_url("http://127.0.0.1:9/");
  const std::pair<std::optional<std::string>, std::string> versions[] = {
      {std::nullopt, "1.0.0"}, {"2.3.4", "2.3.4"}, {"1&x=y\r\nHost: e", "1%26x%3Dy%0D%0AHost%3A%20e"}};
  for (const auto& [v, shown] : versions) {
    ScopedEnv env{{"ZORVIK_CODEX_CLIENT_VERSION", v}};
    EXPECT_EQ(chatgpt::catalogue_url(), "http://127.0.0.1:9/backend-api/codex/models?client_version=" + shown);
  }
  chatgpt::set_subscription_base_url(std::nullopt);
  EXPECT_EQ(chatgpt::subscription_base_url(), "https://chatgpt.com");
}

class Subscription : public ::testing::Test {
 protected:
  void SetUp() override {
    chatgpt::set_subscription_base_url(server.url());
    store(std::string("acct-9"));
  }
  void TearDown() override { chatgpt::set_subscription_base_url(std::nullopt); }
  void store(std::optional<std::string> account) {
    oauth::AuthJson a{zorvik_test::id_token("{}"), std::string(kAccess), "refresh-0", std::move(account),
                      4'000'000'000};
    ASSERT_TRUE(oauth::save_auth_json_at(path, a));
  }
  std::expected<std::vector<ToolCall>, Error> turn(provider::ChatGptBackend& k, std::vector<std::string>* texts) {
    provider::EventCallback cb = [texts](provider::TurnEvent e) -> std::expected<void, Error> {
      if (auto* t = std::get_if<provider::TextDelta>(&e)) texts->push_back(t->text);
      return {};
    };
    tools::ToolRegistry none;
    return run_sync(chatgpt::run_subscription_turn(k, none, false, cb));
  }

  testkit::TempDir tmp;
  testkit::HttpServer server;
  std::filesystem::path path = tmp / "auth.json";
  ScopedEnv env{{"ZORVIK_AUTH_JSON", path.string()}, {"ZORVIK_CODEX_CLIENT_VERSION", std::nullopt}};
};

TEST_F(Subscription, ModelCallHeadersStreamAndHistory) {
  server.reply_to("POST", "/backend-api/codex/responses",
                  sse({text_delta("Hel"), text_delta("lo"),
                       R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc1",)"
                       R"("call_id":"c1","name":"grep","arguments":"{\"pattern\":\"x\"}"}})",
                       "[DONE]"}));
  provider::ChatGptBackend k;
  k.model = "gpt-5.5";
  std::vector<std::string> texts;
  auto r = turn(k, &texts);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].name, "grep");
  EXPECT_EQ(texts, (std::vector<std::string>{"Hel", "lo"}));
  ASSERT_EQ(k.history.size(), 2u);
  EXPECT_EQ(k.history[0].to_compact(),
            R"({"type":"function_call","call_id":"c1","name":"grep","arguments":"{\"pattern\":\"x\"}"})");

  const auto req = server.requests().at(0);
  std::vector<std::string> heads;
  for (const auto& [n, v] : req.headers)
    if (n != "Host" && n != "Content-Length") heads.push_back(n + ": " + v);
  EXPECT_EQ(heads, (std::vector<std::string>{"Authorization: Bearer " + std::string(kAccess),
                                             "chatgpt-account-id: acct-9", "OpenAI-Beta: responses=experimental",
                                             "originator: codex_cli_rs", "User-Agent: codex_cli_rs/0.0.0",
                                             "Accept: text/event-stream", "Content-Type: application/json"}));
  auto body = J(req.body);
  EXPECT_EQ(body.get().at("model"), "gpt-5.5");

  // Without a stored account the header is still sent, empty.
  store(std::nullopt);
  server.clear_requests();
  provider::ChatGptBackend k2;
  ASSERT_TRUE(turn(k2, &texts));
  EXPECT_EQ(server.requests().at(0).header("chatgpt-account-id"), "");
}

TEST_F(Subscription, ModelCallFailuresLeaveHistoryAndCredentials) {
  server.reply_to("POST", "/backend-api/codex/responses",
                  HttpReply::json(R"({"detail":"bad token )" + std::string(kAccess) + "\"}", 401));
  provider::ChatGptBackend k;
  k.history.push_back(J(R"({"role":"user","content":"hi"})"));
  std::vector<std::string> texts;
  auto r = turn(k, &texts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, R"(ChatGPT responses HTTP 401 Unauthorized: {"detail":"bad token [redacted]"})");
  EXPECT_EQ(k.history.size(), 1u);
  EXPECT_EQ(oauth::load_auth_json_at(path)->access_token, kAccess);

  // A failed response after some text: the text was shown, the history is untouched.
  server.reply_to("POST", "/backend-api/codex/responses",
                  sse({text_delta("part"), R"({"type":"response.failed","response":{"error":{"code":"x"}}})"}));
  auto f = turn(k, &texts);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, R"(ChatGPT 响应失败: {"code":"x"})");
  EXPECT_EQ(k.history.size(), 1u);

  std::filesystem::remove(path);
  auto none = turn(k, &texts);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "读凭证失败 " + path.string() + "（先跑 `zorvik login`）");
}

TEST_F(Subscription, CatalogueRequestAndFailures) {
  ScopedEnv v{{"ZORVIK_CODEX_CLIENT_VERSION", "2.3.4"}};
  server.reply_to("GET", "/backend-api/codex/models?client_version=2.3.4",
                  HttpReply::json(R"({"models":[{"slug":"gpt-5.5"},{"slug":"codex-a"},{"slug":"gpt-5.4"}]})"));
  auto ids = run_sync(chatgpt::list_models());
  ASSERT_TRUE(ids) << ids.error().chain();
  EXPECT_EQ(*ids, (std::vector<std::string>{"gpt-5.5", "gpt-5.4"}));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("authorization"), "Bearer " + std::string(kAccess));
  EXPECT_EQ(req.header("chatgpt-account-id"), "acct-9");
  store(std::nullopt);
  ASSERT_TRUE(run_sync(chatgpt::list_models()));
  EXPECT_FALSE(server.requests().at(1).header("chatgpt-account-id"));

  struct Case {
    HttpReply reply;
    std::string message;
  };
  const Case cases[] = {
      {HttpReply::text("busy " + std::string(kAccess), 503),
       "订阅模型查询 HTTP 503 Service Unavailable: busy [redacted]"},
      {HttpReply::text("not json"), "解析订阅模型响应失败"},
      {HttpReply::json("\"" + std::string(chatgpt::kMaxCatalogueBytes, 'x') + "\""), "解析订阅模型响应失败"},
  };
  for (const auto& c : cases) {
    server.reply_to("GET", "/backend-api/codex/models?client_version=2.3.4", c.reply);
    auto r = run_sync(chatgpt::list_models());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  std::filesystem::remove(path);
  auto none = run_sync(chatgpt::list_models());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "订阅未登录或续期失败（先 /login）");
  EXPECT_NE(none.error().chain().find("读凭证失败"), std::string::npos);
}

// ---- the RPC mode on the subscription backend -------------------------------------------

asio::thread_pool& pool() {
  static auto* p = new asio::thread_pool(2);
  return *p;
}

class RpcOnSubscription : public Subscription {
 protected:
  void SetUp() override {
    Subscription::SetUp();
    rpc::set_line_sink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l.substr(0, l.size() - 1));
      cv_.notify_all();
      return true;
    });
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    in_ = fds[1];
    read_end_ = fds[0];
    done_ = asio::co_spawn(asio::make_strand(pool()), rpc::serve(read_end_), asio::use_future);
  }
  void TearDown() override {
    ::close(in_);
    done_.wait_for(10s);
    ::close(read_end_);
    rpc::set_line_sink({});
    Subscription::TearDown();
  }
  std::vector<std::string> send_until(const std::string& line, std::string_view marker) {
    std::size_t from = 0;
    {
      std::lock_guard lk(mu_);
      from = lines_.size();
    }
    const std::string l = line + "\n";
    EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].find(marker) != std::string::npos) return true;
      return false;
    });
    std::vector<std::string> out(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end());
    if (out.empty()) out.push_back("<timeout>");
    return out;
  }

  ScopedEnv backend_env{{"ZORVIK_BACKEND", "chatgpt"},
                        {"ZORVIK_CHATGPT_MODEL", "gpt-5.5"},
                        {"HOME", tmp.path().string()},
                        {"ZORVIK_SYSTEM_PROMPT", std::nullopt}};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int in_ = -1, read_end_ = -1;
  std::future<std::expected<void, Error>> done_;
};

TEST_F(RpcOnSubscription, StreamsAnAnswerWithAToolCallThenListsAndSwitchesModels) {
  int calls = 0;
  server.set_handler([&](const testkit::HttpRequest& r) -> std::optional<HttpReply> {
    if (r.target != "/backend-api/codex/responses") return std::nullopt;
    if (calls++ == 0)
      return sse({text_delta("Look"), R"({"type":"response.output_item.done","item":{"type":"function_call",)"
                                      R"("id":"fc1","call_id":"c1","name":"nope","arguments":"{}"}})"});
    return sse({text_delta("Done")});
  });
  auto turn = send_until(R"({"type":"prompt","message":"hi"})", "agent_settled");
  const auto has = [&](std::string_view l) { return std::find(turn.begin(), turn.end(), l) != turn.end(); };
  EXPECT_TRUE(has(R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Look"}})"));
  EXPECT_TRUE(has(R"({"type":"tool_execution_start","toolName":"nope","args":{}})"));
  EXPECT_TRUE(has(R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Done"}})"));
  EXPECT_TRUE(has(R"({"type":"agent_end","willRetry":false})"));
  // The second request carries the call and its result.
  auto second = J(server.requests().at(1).body);
  const auto& input = second.get().at("input").as_array();
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(json_io::JsonValue(input[1]).to_compact(),
            R"({"type":"function_call","call_id":"c1","name":"nope","arguments":"{}"})");
  EXPECT_EQ(json_io::JsonValue(input[3]).to_compact(),
            R"({"type":"function_call_output","call_id":"c1","output":"denied by user"})");

  server.reply_to("GET", "/backend-api/codex/models?client_version=1.0.0",
                  HttpReply::json(R"({"models":[{"slug":"gpt-5.5"},{"slug":"gpt-5.4"}]})"));
  auto listed = send_until(R"({"type":"get_available_models"})", "get_available_models");
  ASSERT_FALSE(listed.empty());
  EXPECT_NE(listed.back().find(R"("id":"gpt-5.4")"), std::string::npos) << listed.back();
  auto refused = send_until(R"({"type":"set_model","provider":"chatgpt","modelId":"gpt-9"})", "set_model");
  EXPECT_EQ(refused.back(), R"({"type":"response","command":"set_model","success":false,)"
                            R"("error":"模型 gpt-9 不在当前 ChatGPT 订阅账号的可用目录中"})");
  auto switched = send_until(R"({"type":"set_model","provider":"chatgpt","modelId":"gpt-5.4"})", "set_model");
  EXPECT_EQ(switched.back(), R"({"type":"response","command":"set_model","success":true,)"
                             R"("data":{"provider":"chatgpt","modelId":"gpt-5.4"}})");
  send_until(R"({"type":"prompt","message":"again"})", "agent_settled");
  EXPECT_EQ(J(server.requests().back().body).get().at("model"), "gpt-5.4");
}

TEST_F(RpcOnSubscription, CatalogueFailureFallsBackToTheCurrentModel) {
  server.reply_to("GET", "/backend-api/codex/models?client_version=1.0.0", HttpReply::text("down", 500));
  auto listed = send_until(R"({"type":"get_available_models"})", "get_available_models");
  ASSERT_FALSE(listed.empty());
  EXPECT_NE(listed.back().find(R"("success":true)"), std::string::npos);
  EXPECT_NE(listed.back().find(R"("id":"gpt-5.5")"), std::string::npos);
  auto refused = send_until(R"({"type":"set_model","provider":"chatgpt","modelId":"gpt-5.4"})", "set_model");
  EXPECT_NE(refused.back().find("不在当前 ChatGPT 订阅账号的可用目录中"), std::string::npos);
}

}  // namespace
