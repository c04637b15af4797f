// Backend selection, model settings, the web-search gate and the system-prompt blocks.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include <zorvik/provider.hpp>

namespace {

using namespace zorvik::provider;
using zorvik::cli::Config;

// Sets the given ZORVIK_ variables for one test and clears every other one it knows.
class Env {
 public:
  Env() { clear(); }
  explicit Env(std::initializer_list<std::pair<std::string, std::string>> vars) {
    clear();
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~Env() { clear(); }
  Env(const Env&) = delete;

 private:
  static void clear() {
    for (const char* n :
         {"ZORVIK_BACKEND", "ZORVIK_OPENAI_API_KEY", "ZORVIK_OPENAI_BASE_URL", "ZORVIK_OPENAI_MODEL",
          "ZORVIK_ANTHROPIC_API_KEY", "ZORVIK_ANTHROPIC_BASE_URL", "ZORVIK_ANTHROPIC_MODEL", "ZORVIK_CHATGPT_MODEL"})
      ::unsetenv(n);
  }
};

Backend chatgpt(std::string model) {
  ChatGptBackend k;
  k.model = std::move(model);
  k.reasoning_effort = reasoning_profile(k.model).default_effort;
  return Backend{k};
}

TEST(Selection, NameOrderAndFallbackToEcho) {
  Config cfg;
  cfg.backend = "openai";
  cfg.model = "claude-sonnet-4-6";
  cfg.api_keys = {{"openai", "cfg-key"}};
  {
    Env e;
    auto b = select_backend_with(cfg, std::nullopt);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->kind(), BackendKind::OpenAi);
    const auto& k = std::get<OpenAiBackend>(b->v);
    EXPECT_EQ(k.api_key, "cfg-key");
    EXPECT_EQ(k.model, "claude-sonnet-4-6");
    EXPECT_EQ(k.base_url, kDefaultOpenAiBaseUrl);
  }
  for (const char* name : {"OpenAI", "gpt", "", "echo"}) {
    Env e({{"ZORVIK_BACKEND", name}});
    auto b = select_backend_with(cfg, std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind(), BackendKind::Echo) << name;
  }
  {
    Env e({{"ZORVIK_BACKEND", "echo"}});
    EXPECT_EQ(select_backend_with(cfg, std::string("chatgpt"))->kind(), BackendKind::ChatGpt);
  }
  {
    Env e;
    EXPECT_EQ(select_backend_with(Config{}, std::nullopt)->kind(), BackendKind::Echo);
  }
}

TEST(Selection, MissingKeysFailAndEnvironmentWins) {
  {
    Env e({{"ZORVIK_BACKEND", "openai"}});
    auto b = select_backend_with(Config{}, std::nullopt);
    ASSERT_FALSE(b);
    EXPECT_EQ(
        b.error().message,
        "ZORVIK_BACKEND=openai 需要 ZORVIK_OPENAI_API_KEY（或用 `zorvik cli` 菜单「填写 API Key」存进 config.json）");
  }
  {
    Env e({{"ZORVIK_BACKEND", "anthropic"}});
    auto b = select_backend_with(Config{}, std::nullopt);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().message.find("ZORVIK_ANTHROPIC_API_KEY"), std::string::npos);
  }
  {
    Env e({{"ZORVIK_BACKEND", "anthropic"}, {"ZORVIK_ANTHROPIC_API_KEY", ""}, {"ZORVIK_ANTHROPIC_MODEL", "m"}});
    auto b = select_backend_with(Config{}, std::nullopt);
    ASSERT_TRUE(b);  // an empty key counts as set
    EXPECT_EQ(std::get<AnthropicBackend>(b->v).model, "m");
    EXPECT_EQ(std::get<AnthropicBackend>(b->v).base_url, kDefaultAnthropicBaseUrl);
  }
}

TEST(Selection, ChatGptDropsTheWmVariant) {
  struct Case {
    const char* configured;
    const char* model;
    std::optional<std::string> effort;
  };
  const Case cases[] = {{"gpt-5.5-wm", "gpt-5.5", "medium"},
                        {"gpt-5.5-WM", "gpt-5.5-WM", std::nullopt},
                        {"wm", "wm", std::nullopt},
                        {"gpt-5.6-sol", "gpt-5.6-sol", "low"}};
  for (const auto& c : cases) {
    Env e({{"ZORVIK_BACKEND", "chatgpt"}, {"ZORVIK_CHATGPT_MODEL", c.configured}});
    auto b = select_backend_with(Config{}, std::nullopt);
    ASSERT_TRUE(b);
    const auto& k = std::get<ChatGptBackend>(b->v);
    EXPECT_EQ(k.model, c.model);
    EXPECT_EQ(k.reasoning_effort, c.effort) << c.configured;
    EXPECT_FALSE(k.fast);
  }
  Env e({{"ZORVIK_BACKEND", "chatgpt"}});
  EXPECT_EQ(std::get<ChatGptBackend>(select_backend_with(Config{}, std::nullopt)->v).model, "gpt-5.5");
}

TEST(Settings, SetModel) {
  Backend echo{EchoBackend{}};
  EXPECT_EQ(set_model(echo, "echo", "x").error(), "echo 后端没有可切换模型");
  EXPECT_EQ(set_model(echo, "echo", "  ").error(), "模型 id 不能为空");
  Backend oa{OpenAiBackend{"k", "u", "gpt-4o-mini", {}, {}, false}};
  EXPECT_TRUE(set_model(oa, "openai", " gpt-x "));
  EXPECT_EQ(current_model(oa), "gpt-x");
  EXPECT_EQ(set_model(oa, "chatgpt", "a").error(), "provider 不匹配：当前为 openai，请求为 chatgpt");

  auto sol = chatgpt("gpt-5.6-sol");
  std::get<ChatGptBackend>(sol.v).reasoning_effort = "max";
  ASSERT_TRUE(set_model(sol, "chatgpt", "gpt-5.5"));
  EXPECT_EQ(std::get<ChatGptBackend>(sol.v).reasoning_effort, "medium");
  auto high = chatgpt("gpt-5.6-sol");
  std::get<ChatGptBackend>(high.v).reasoning_effort = "high";
  ASSERT_TRUE(set_model(high, "chatgpt", "gpt-5.5"));
  EXPECT_EQ(std::get<ChatGptBackend>(high.v).reasoning_effort, "high");
  auto fast = chatgpt("gpt-5.5");
  std::get<ChatGptBackend>(fast.v).fast = true;
  ASSERT_TRUE(set_model(fast, "chatgpt", "gpt-5.4-mini-wm"));
  EXPECT_EQ(current_model(fast), "gpt-5.4-mini");
  EXPECT_FALSE(std::get<ChatGptBackend>(fast.v).fast);
  auto other = chatgpt("gpt-5.5");
  ASSERT_TRUE(set_model(other, "chatgpt", "custom"));
  EXPECT_FALSE(std::get<ChatGptBackend>(other.v).reasoning_effort);
}

TEST(Settings, ReasoningEffortAndFast) {
  Backend oa{OpenAiBackend{"k", "u", "gpt-5.5", {}, {}, false}};
  EXPECT_TRUE(set_reasoning_effort(oa, std::nullopt, false));
  EXPECT_TRUE(set_reasoning_effort(oa, std::nullopt, std::nullopt));
  EXPECT_EQ(set_reasoning_effort(oa, "high", std::nullopt).error(), "当前 openai 后端不支持努力等级或 Fast");
  EXPECT_EQ(set_reasoning_effort(oa, std::nullopt, true).error(), "当前 openai 后端不支持努力等级或 Fast");

  auto mini = chatgpt("gpt-5.4-mini");
  auto r = set_reasoning_effort(mini, "high", true);
  EXPECT_EQ(r.error(), "模型 gpt-5.4-mini 不支持 Fast");
  EXPECT_EQ(std::get<ChatGptBackend>(mini.v).reasoning_effort, "high");  // stored before Fast was refused
  EXPECT_EQ(set_reasoning_effort(mini, "max", std::nullopt).error(), "模型 gpt-5.4-mini 不支持努力等级 max");
  EXPECT_EQ(set_reasoning_effort(mini, "", std::nullopt).error(), "模型 gpt-5.4-mini 不支持努力等级 ");
  auto custom = chatgpt("custom");
  EXPECT_EQ(set_reasoning_effort(custom, "low", std::nullopt).error(), "模型 custom 不支持努力等级 low");
  auto g = chatgpt("gpt-5.5");
  ASSERT_TRUE(set_reasoning_effort(g, "xhigh", true));
  EXPECT_TRUE(std::get<ChatGptBackend>(g.v).fast);
  ASSERT_TRUE(set_reasoning_effort(g, std::nullopt, false));
  EXPECT_FALSE(std::get<ChatGptBackend>(g.v).fast);
  EXPECT_EQ(std::get<ChatGptBackend>(g.v).reasoning_effort, "xhigh");
}

TEST(Settings, WebSearchGate) {
  Backend echo{EchoBackend{}};
  Backend oa{OpenAiBackend{"k", "u", "m", {}, {}, false}};
  Backend own{AnthropicBackend{"k", "https://API.anthropic.com/", "m", {}, {}, {}}};
  Backend proxy{AnthropicBackend{"k", "https://proxy.example/v1", "m", {}, {}, {}}};
  auto gpt = chatgpt("gpt-5.5");
  EXPECT_EQ(check_web_search(gpt, WebSearchMode::Auto), true);
  EXPECT_EQ(check_web_search(gpt, WebSearchMode::Off), false);
  EXPECT_EQ(check_web_search(own, WebSearchMode::On), true);
  EXPECT_EQ(check_web_search(proxy, WebSearchMode::Auto), false);
  EXPECT_EQ(check_web_search(proxy, WebSearchMode::On).error(),
            "当前 anthropic 后端不支持原生联网搜索；请选择 ChatGPT 或官方 Anthropic，或改为自动");
  EXPECT_EQ(check_web_search(oa, WebSearchMode::Auto), false);
  EXPECT_EQ(check_web_search(echo, WebSearchMode::On).error(),
            "当前 echo 后端不支持原生联网搜索；请选择 ChatGPT 或官方 Anthropic，或改为自动");
  EXPECT_FALSE(is_default_anthropic_endpoint("not a url"));
}

TEST(Settings, ReasoningTable) {
  auto p = reasoning_profile("gpt-5.6-terra");
  EXPECT_EQ(p.efforts, (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(p.default_effort, "medium");
  EXPECT_TRUE(p.fast);
  EXPECT_FALSE(reasoning_profile("gpt-5.3-codex-spark").fast);
  EXPECT_TRUE(reasoning_profile("GPT-5.5").efforts.empty());
}

TEST(IdentityPrompt, RebuildsOneBlockAfterTheBase) {
  IdentityFacts f{"openai", "gpt-4o-mini", std::nullopt, false, false};
  std::string once = runtime_identity_prompt(std::string("host"), f);
  EXPECT_TRUE(once.starts_with(std::string("host") + std::string(kRuntimeIdentityMarker)));
  EXPECT_NE(once.find("reasoning_effort: not-applicable\nfast: off\nweb_search: off\n"), std::string::npos);
  EXPECT_EQ(runtime_identity_prompt(once, f), once);
  f.web_search = true;
  std::string with_web = runtime_identity_prompt(once, f);
  EXPECT_TRUE(with_web.ends_with(research_workflow_block()));
  f.web_search = false;
  EXPECT_EQ(runtime_identity_prompt(with_web, f), once);
  EXPECT_TRUE(runtime_identity_prompt(std::nullopt, f).starts_with("\n\n--- zorvik runtime identity"));
  std::string twice = "a" + std::string(kRuntimeIdentityMarker) + "b" + std::string(kRuntimeIdentityMarker);
  EXPECT_TRUE(runtime_identity_prompt(twice, f).starts_with("a\n\n--- zorvik"));
  std::string block = research_workflow_block();
  for (const char* stage : {"1. Plan\n", "2. Retrieve\n", "3. Deduplicate\n", "4. Verify\n", "5. Synthesize\n"})
    EXPECT_NE(block.find(stage), std::string::npos) << stage;
  EXPECT_TRUE(block.ends_with("最终网络事实必须保留来源链接。"));
}

TEST(IdentityPrompt, RefreshByKind) {
  Backend echo{EchoBackend{}};
  set_system_prompt(echo, "ignored");
  refresh_runtime_identity(echo, true);
  EXPECT_EQ(system_prompt(echo), nullptr);
  auto g = chatgpt("gpt-5.5");
  set_system_prompt(g, "host");
  refresh_runtime_identity(g, true);
  refresh_runtime_identity(g, false);
  const std::string& sp = **system_prompt(g);
  EXPECT_NE(sp.find("provider: chatgpt\nmodel: gpt-5.5\nreasoning_effort: medium\n"), std::string::npos);
  EXPECT_EQ(sp.find(kRuntimeIdentityMarker), sp.rfind(kRuntimeIdentityMarker));
  EXPECT_EQ(sp.find("research workflow"), std::string::npos);
}

}  // namespace
