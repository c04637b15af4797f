// The wire clients in process against loopback fakes: what their errors show (and hide),
// and compaction's requests, notices and failures.
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <testkit/http_server.hpp>
#include <zorvik/anthropic.hpp>
#include <zorvik/compaction.hpp>
#include <zorvik/openai.hpp>

namespace {

namespace asio = boost::asio;
using namespace zorvik;
using namespace zorvik::provider;

template <class T>
T clients_run_sync(asio::awaitable<T> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}

json_io::JsonValue MJ(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? json_io::JsonValue(std::move(*v)) : json_io::JsonValue();
}

struct Events {
  std::vector<std::string> thinking;
  std::vector<std::string> text;
  EventCallback cb = [this](TurnEvent e) -> std::expected<void, Error> {
    if (auto* t = std::get_if<ThinkingDelta>(&e)) thinking.push_back(t->text);
    if (auto* t = std::get_if<TextDelta>(&e)) text.push_back(t->text);
    return {};
  };
};

OpenAiBackend openai_at(std::string base) {
  OpenAiBackend k;
  k.api_key = "sk-SECRET";
  k.base_url = std::move(base);
  k.model = "m";
  return k;
}

AnthropicBackend anthropic_at(std::string base) {
  AnthropicBackend k;
  k.api_key = "sk-SECRET";
  k.base_url = std::move(base);
  k.model = "c";
  return k;
}

TEST(ModelClients, ErrorsHideTheKeyAndUserinfoAndQuoteAtMost8KiB) {
  testkit::HttpServer server;
  server.reply_to("POST", "/big/chat/completions",
                  testkit::HttpReply::text("sk-SECRET" + std::string(20000, 'e'), 500));
  server.reply_to("POST", "/v1/messages", testkit::HttpReply::json(R"({"error":"bad key"})", 401));
  tools::ToolRegistry none;
  Events ev;

  auto k = openai_at(server.url() + "/big");
  auto big = clients_run_sync(openai::run_turn(k, false, none, ev.cb));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().message.starts_with("OpenAI HTTP 500 Internal Server Error: [redacted]eee"));
  EXPECT_LE(big.error().message.size(), std::string("OpenAI HTTP 500 Internal Server Error: ").size() + 8192);
  EXPECT_TRUE(k.history.empty());

  auto a = anthropic_at(server.url());
  auto unauthorised = clients_run_sync(anthropic::run_turn(a, std::nullopt, ev.cb));
  ASSERT_FALSE(unauthorised);
  EXPECT_EQ(unauthorised.error().message, R"(Anthropic HTTP 401 Unauthorized: {"error":"bad key"})");

  auto hidden = openai_at("http://user:pw-secret@127.0.0.1:1/v1");
  auto refused = clients_run_sync(openai::run_turn(hidden, false, none, ev.cb));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "发起 OpenAI 请求失败");
  const std::string chain = refused.error().chain();
  EXPECT_EQ(chain.find("pw-secret"), std::string::npos) << chain;
  EXPECT_NE(chain.find("127.0.0.1:1"), std::string::npos) << chain;

  // A key that is not header text is refused before anything is sent, and not shown.
  auto bad_key = openai_at(server.url());
  bad_key.api_key = "k\r\nX-Injected: 1";
  const auto before = server.request_count();
  auto r = clients_run_sync(openai::run_turn(bad_key, false, none, ev.cb));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "发起 OpenAI 请求失败");
  EXPECT_EQ(r.error().chain().find("X-Injected"), std::string::npos);
  EXPECT_EQ(server.request_count(), before);
}

TEST(ModelClients, CallbackFailureEndsTheTurnWithNothingStored) {
  testkit::HttpServer server;
  server.set_default_reply(testkit::HttpReply::streamed(
      {testkit::StreamStep::data("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n")}));
  auto k = openai_at(server.url());
  tools::ToolRegistry none;
  EventCallback failing = [](TurnEvent) -> std::expected<void, Error> { return std::unexpected(Error("gone")); };
  auto r = clients_run_sync(openai::run_turn(k, false, none, failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "gone");
  EXPECT_TRUE(k.history.empty());
}

TEST(ModelClients, ForcedCompactionNotices) {
  Events ev;
  Backend echo{EchoBackend{}};
  EXPECT_EQ(clients_run_sync(openai::compact_history(echo, openai::CompactionMode::Forced, ev.cb)), false);
  Backend one{openai_at("http://127.0.0.1:1")};
  push_user_message(one, "only");
  EXPECT_EQ(clients_run_sync(openai::compact_history(one, openai::CompactionMode::Forced, ev.cb)), false);
  Backend sub{ChatGptBackend{}};
  push_user_message(sub, "a");
  push_user_message(sub, "b");
  EXPECT_EQ(clients_run_sync(openai::compact_history(sub, openai::CompactionMode::Forced, ev.cb)), false);
  EXPECT_EQ(ev.thinking,
            (std::vector<std::string>{"[没有可压缩的历史]\n", "[没有可压缩的历史]\n",
                                      "[压缩失败：chatgpt 订阅后端的上下文压缩待实现（API-key 后端已支持）]\n"}));
  EXPECT_EQ(history(sub)->size(), 2u);
}

TEST(ModelClients, AnthropicSummaryRequestAndFailures) {
  testkit::HttpServer server;
  server.set_default_reply(
      testkit::HttpReply::json(R"({"content":[{"type":"thinking"},{"type":"text","text":" S "}]})"));
  Backend b{anthropic_at(server.url() + "/")};
  push_user_message(b, "hello");
  auto& k = std::get<AnthropicBackend>(b.v);
  k.history.push_back(MJ(R"({"role":"assistant","content":"hi"})"));
  Events ev;
  EXPECT_EQ(clients_run_sync(openai::compact_history(b, openai::CompactionMode::Forced, ev.cb)), true);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-SECRET");
  EXPECT_EQ(reqs[0].body, std::string(R"({"model":"c","max_tokens":8192,"stream":false,"system":")") +
                              std::string(openai::kSummariserPrompt) +
                              R"(","messages":[{"role":"user","content":"user: hello\nassistant: hi\n"}]})");
  ASSERT_EQ(k.history.size(), 1u);
  EXPECT_EQ(k.history[0].to_compact(), R"({"role":"user","content":"【以下是之前对话的压缩摘要，请据此继续】\nS"})");
  EXPECT_EQ(ev.thinking, std::vector<std::string>{"[已压缩上下文：2 条历史 → 摘要]\n"});

  const std::pair<testkit::HttpReply, std::string> failures[] = {
      {testkit::HttpReply::json(R"({"content":[{"type":"text","text":"  "}]})"), "[压缩失败：摘要为空]\n"},
      {testkit::HttpReply::text("not json"), "[压缩失败：解析摘要响应失败]\n"},
      {testkit::HttpReply::text("busy", 503), "[压缩失败：摘要请求 HTTP 503 Service Unavailable: busy]\n"},
  };
  for (const auto& [reply, notice] : failures) {
    server.set_default_reply(reply);
    push_user_message(b, "more");
    const auto kept = k.history;
    Events fe;
    EXPECT_EQ(clients_run_sync(openai::compact_history(b, openai::CompactionMode::Forced, fe.cb)), false);
    EXPECT_EQ(fe.thinking, std::vector<std::string>{notice});
    EXPECT_EQ(k.history, kept);
    // Automatic mode says nothing (and here does not even ask: the history is small).
    Events quiet;
    EXPECT_EQ(clients_run_sync(openai::compact_history(b, openai::CompactionMode::Automatic, quiet.cb)), false);
    EXPECT_TRUE(quiet.thinking.empty());
  }
}

}  // namespace
