/*
 * Lets the user choose a model or store an API key, and carries the choice into the settings file
 * and the running console. For a model, candidates are gathered from each source that has
 * credentials, shown as a list, and the pick is saved before a backend is selected again and put
 * into the console's state. The key prompt changes the caller's config and saves it, leaving the
 * backend to the caller. Failures while gathering only shorten the list; later ones are reported
 * and leave the running backend alone.
 */
#include <filesystem>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <json_io/parse.hpp>
#include <keychain/keychain.hpp>
#include <zorvik/chatgpt.hpp>
#include <zorvik/http_io.hpp>
#include <zorvik/model_list.hpp>
#include <zorvik/model_picker.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/terminal_input.hpp>

namespace zorvik::menu {
namespace asio = boost::asio;
using cli::Style;

namespace {

// The ids of the OpenAI-compatible listing; none when anything about it fails.
asio::awaitable<std::vector<std::string>> openai_listing(const provider::OpenAiSettings& s, ListingLimits limits) {
  // The settings are held by reference across the awaits, so the caller's object must live until
  // the listing is done. A failed request, a status outside 200 to 299, a body over the limit and
  // invalid JSON all give the same empty list.
  net::Request req;
  req.method = "GET";
  req.url = net::join(s.base_url, "/models");
  req.headers = {{"Authorization", "Bearer " + s.api_key}};
  req.waits = {limits.connect, limits.total, limits.total, limits.total};
  auto opening = net::open(std::move(req));
  auto reply = co_await std::move(opening);
  if (!reply) co_return std::vector<std::string>{};
  if (reply->head.status < 200 || reply->head.status > 299) co_return std::vector<std::string>{};
  auto body = co_await net::read_all(*reply->body, kMaxListingBytes);
  if (!body) co_return std::vector<std::string>{};
  auto parsed = json_io::parse_value(*body);
  if (!parsed) co_return std::vector<std::string>{};
  co_return provider::model_id_list(*parsed);
}

}  // namespace

// The result is never empty, because echo is added without a condition; pick_model relies on this.
asio::awaitable<std::vector<ModelChoice>> model_choices(const cli::Config& config, ListingLimits limits) {
  std::vector<ModelChoice> out;
  if (auto s = provider::openai_settings(config)) {
    const std::string host(strip_url_scheme(s->base_url));
    auto listing = openai_listing(*s, limits);
    auto ids = co_await std::move(listing);
    for (auto& id : ids) out.push_back({"openai", id, fmt::format("{}  ·  openai · {}", id, host), s->base_url});
    // When the listing yields nothing, the configured model is still offered, but only if the
    // settings name openai as the backend.
    if (ids.empty() && config.backend == "openai" && config.model)
      out.push_back(
          {"openai", *config.model, fmt::format("{}  ·  openai · {}（当前配置）", *config.model, host), s->base_url});
  }
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be checked counts as
  // absent.
  if (std::filesystem::exists(oauth::auth_json_path(), ec)) {
    auto listed = co_await chatgpt::list_models();
    std::vector<std::string> ids = listed ? std::move(*listed) : std::vector<std::string>{};
    if (ids.empty()) ids.push_back("gpt-5.5");
    for (auto& id : ids) out.push_back({"chatgpt", id, fmt::format("{}  ·  ChatGPT 订阅", id), std::nullopt});
  }
  if (config.api_key("anthropic") || std::getenv("ZORVIK_ANTHROPIC_API_KEY")) {
    std::string model = config.backend == "anthropic" && config.model ? *config.model : "claude-sonnet-4-6";
    // The label is built first because the next line moves the model name away.
    std::string label = fmt::format("{}  ·  anthropic", model);
    out.push_back({"anthropic", std::move(model), std::move(label), std::nullopt});
  }
  out.push_back({"echo", "", "echo  ·  离线回声（测试用）", std::nullopt});
  co_return out;
}

// Backend and model must both match. With openai/a, openai/b, echo and the settings openai/b the
// result is 1; a model no longer listed gives 0.
std::size_t preselected_choice(const std::vector<ModelChoice>& choices, const cli::Config& config) {
  if (!config.backend || !config.model) return 0;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].backend == *config.backend && choices[i].model == *config.model) return i;
  return 0;
}

asio::awaitable<void> pick_model(cli::ReplState& state) {
  cli::Config config = load_config();
  cli::say(Style::Dim, "正在查询可用模型…");
  auto gathering = model_choices(config);
  auto choices = co_await std::move(gathering);
  bool only_echo = true;
  for (const auto& c : choices) only_echo = only_echo && c.backend == "echo";
  if (only_echo) {
    const std::string y = "\x1b[33m";
    cli::write_err(y + "还没接入任何模型。用 \x1b[1m/key\x1b[0m" + y + " 填 API Key，或 \x1b[1m/login\x1b[0m" + y +
                   " 登录 ChatGPT 订阅，再回来 \x1b[1m/model\x1b[0m" + y + " 挑。\x1b[0m\n");
    co_return;
  }
  // Labels are pushed in the order of the choices, so the chosen index is valid for both vectors.
  std::vector<std::string> labels;
  for (const auto& c : choices) labels.push_back(c.label);
  const auto io = cli::streams();
  auto chosen = term::select_one(io.in, io.err, "挑一个模型", labels, preselected_choice(choices, config));
  if (!chosen) {
    cli::say(Style::Red, "✗ 选择模型失败");
    co_return;
  }
  const ModelChoice& pick = choices[*chosen];
  provider::apply_backend_settings(config, pick);
  // Saving comes before select_backend, which is called without the changed config. If the
  // selection fails, the file keeps the new choice while the console goes on with its old backend
  // and session.
  if (auto saved = save_config(config); !saved) {
    cli::say(Style::Red, "✗ " + cli::terminal_safe(saved.error().message));
    co_return;
  }
  cli::say(Style::Green,
           "✓ 已切到 " + (pick.model.empty() ? std::string("echo（离线）") : cli::terminal_safe(pick.model)));
  auto fresh = provider::select_backend();
  if (!fresh) {
    cli::say(Style::Red, "✗ 新配置不可用: " + cli::terminal_safe(fresh.error().message));
    co_return;
  }
  state.backend = std::move(*fresh);
  // The old session belongs to the replaced backend; emptying the slot makes the next recorded
  // turn start a new one.
  state.session.reset();
}

std::expected<void, Error> prompt_api_key(cli::Config& config) {
  static const std::vector<std::string> kBackends{"echo", "openai", "anthropic", "chatgpt"};
  const auto io = cli::streams();
  auto chosen = term::select_one(io.in, io.err, "为哪个后端填 API Key", kBackends, 1);
  if (!chosen) return std::unexpected(Error("选择后端失败", {chosen.error()}));
  const std::string& name = kBackends[*chosen];
  // Counts as success, with the config neither changed nor saved.
  if (name == "echo") {
    cli::write_err("echo 后端不需要 API Key\n");
    return {};
  }
  auto key = term::read_hidden(io.in, io.err, name + " 的 API Key（隐藏输入）");
  if (!key) return std::unexpected(Error("读取 API Key 失败", {key.error()}));
  bool replaced = false;
  for (auto& [k, v] : config.api_keys) {
    if (k != name) continue;
    // The old key is zeroed before the assignment, which may free its buffer and leave the bytes
    // in memory. The loop has no break, so duplicate entries for the backend all get the new key.
    keychain::secure_zero(v);
    v.assign(key->view());
    replaced = true;
  }
  if (!replaced) config.api_keys.emplace_back(name, std::string(key->view()));
  if (auto saved = save_config(config); !saved) return std::unexpected(saved.error());
  cli::say(Style::Green, "✓ 已保存");
  return {};
}

}  // namespace zorvik::menu
