// The two model commands against a subscription backend whose catalogue is scripted, and
// the log filter.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <zorvik/log.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/rpc.hpp>

namespace {

namespace asio = boost::asio;
using namespace zorvik;

// Drives the two model commands against a scripted ChatGPT client and compares the reply lines
// byte for byte. The fixture registers the client and a line sink before each test and takes both
// back afterwards, since they are set through free functions and not held by the fixture alone. A
// test sets the client's answer, runs a command to completion on a private io_context, then looks
// at the captured lines, the backend and the number of catalogue reads.
class Catalogue final : public provider::ModelClient {
 public:
  // Returned on every read until a test replaces it; left alone, it is a successful empty list.
  std::expected<std::vector<std::string>, Error> answer;
  // Shows whether a switch used the kept catalogue or asked the client again.
  int reads = 0;
  asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(provider::Backend&,
                                                                        provider::TurnContext&) override {
    co_return std::vector<ToolCall>{};
  }
  asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models(const provider::Backend&) override {
    ++reads;
    co_return answer;
  }
};

class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<Catalogue>();
    provider::set_model_client(provider::BackendKind::ChatGpt, client);
    rpc::set_line_sink([this](std::string_view l) {
      // Drops the last character, the line end, so the expected strings can be written without it.
      lines.emplace_back(l.substr(0, l.size() - 1));
      return true;
    });
    provider::ChatGptBackend k;
    k.model = "gpt-5.6-sol";
    // An effort that gpt-5.5 does not list, so the switch test can see it fall to "medium".
    k.reasoning_effort = "max";
    backend = provider::Backend{k};
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to go before the fixture is destroyed.
    rpc::set_line_sink({});
    provider::set_model_client(provider::BackendKind::ChatGpt, nullptr);
  }
  void run(asio::awaitable<void> aw) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(aw), asio::use_future);
    io.run();
    // Rethrows whatever the coroutine threw; without it the exception would stay unseen in the
    // future.
    f.get();
  }
  std::string set_model(std::string provider, std::string id) {
    // With the old lines gone, at(0) is the first line of this call, and it throws if none was
    // written.
    lines.clear();
    run(rpc::answer_set_model(backend, rpc::SetModel{std::move(provider), std::move(id)}, catalogue));
    return lines.at(0);
  }
  std::shared_ptr<Catalogue> client;
  provider::Backend backend;
  std::optional<std::vector<std::string>> catalogue;
  std::vector<std::string> lines;
};

TEST_F(ModelCommands, SwitchIsCheckedAgainstTheSubscriptionCatalogue) {
  client->answer = std::unexpected(Error("401 Unauthorized"));
  EXPECT_EQ(
      set_model("chatgpt", "gpt-5.5"),
      R"({"type":"response","command":"set_model","success":false,"error":"无法校验 ChatGPT 订阅模型：401 Unauthorized"})");
  client->answer = std::vector<std::string>{"gpt-5.5", "gpt-5.4"};
  // The catalogue check comes before the blank-id check.
  EXPECT_EQ(
      set_model("chatgpt", ""),
      R"({"type":"response","command":"set_model","success":false,"error":"模型  不在当前 ChatGPT 订阅账号的可用目录中"})");
  EXPECT_EQ(
      set_model("chatgpt", " gpt-5.5"),
      R"({"type":"response","command":"set_model","success":false,"error":"模型  gpt-5.5 不在当前 ChatGPT 订阅账号的可用目录中"})");
  EXPECT_EQ(
      set_model("chatgpt", "gpt-5.5"),
      R"({"type":"response","command":"set_model","success":true,"data":{"provider":"chatgpt","modelId":"gpt-5.5"}})");
  EXPECT_EQ(provider::current_model(backend), "gpt-5.5");
  EXPECT_EQ(std::get<provider::ChatGptBackend>(backend.v).reasoning_effort, "medium");
  // The four are the failed read, the blank id, the id with a space and the accepted switch.
  EXPECT_EQ(client->reads, 4);  // without a catalogue every switch reads one
  EXPECT_FALSE(catalogue);
}

TEST_F(ModelCommands, CatalogueAnswerFallsBackAndIsKept) {
  client->answer = std::unexpected(Error("offline"));
  run(rpc::answer_available_models(backend, catalogue));
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(*catalogue, std::vector<std::string>{"gpt-5.6-sol"});
  EXPECT_EQ(
      set_model("chatgpt", "gpt-5.5"),
      R"({"type":"response","command":"set_model","success":false,"error":"模型 gpt-5.5 不在当前 ChatGPT 订阅账号的可用目录中"})");
  // Still the one read of the listing: the refused switch was checked against the kept fallback.
  EXPECT_EQ(client->reads, 1);

  client->answer = std::vector<std::string>{};
  lines.clear();
  run(rpc::answer_available_models(backend, catalogue));
  // A listing that succeeds with no entries falls back to the current model just as a failed one
  // does.
  EXPECT_EQ(*catalogue, std::vector<std::string>{"gpt-5.6-sol"});

  client->answer = std::vector<std::string>{"gpt-5.4-mini", "gpt-5.5"};
  lines.clear();
  run(rpc::answer_available_models(backend, catalogue));
  EXPECT_EQ(
      lines.at(0),
      R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"chatgpt","id":"gpt-5.4-mini","name":"gpt-5.4-mini（zorvik·chatgpt）","input":["text"],"reasoningEfforts":["low","medium","high","xhigh"],"defaultReasoningEffort":"medium","supportsFast":false},{"provider":"chatgpt","id":"gpt-5.5","name":"gpt-5.5（zorvik·chatgpt）","input":["text"],"reasoningEfforts":["low","medium","high","xhigh"],"defaultReasoningEffort":"medium","supportsFast":true}]}})");
  // The same switch that was refused above now passes, because the last listing replaced the
  // fallback in the catalogue.
  EXPECT_EQ(
      set_model("chatgpt", "gpt-5.5"),
      R"({"type":"response","command":"set_model","success":true,"data":{"provider":"chatgpt","modelId":"gpt-5.5"}})");
}

}  // namespace
