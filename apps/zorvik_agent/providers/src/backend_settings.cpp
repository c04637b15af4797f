// The settings record as the model picker and the console's commands change it.
#include <unicode_text/unicode_text.hpp>
#include <zorvik/provider.hpp>

namespace zorvik::provider {

void set_history(Backend& b, History h) {
  if (History* mine = history(b)) *mine = std::move(h);
}

std::optional<OpenAiSettings> openai_settings(const cli::Config& config) {
  std::optional<std::string> key = unicode_text::env_text("ZORVIK_OPENAI_API_KEY");
  if (!key) {
    const std::string* k = config.api_key("openai");
    if (!k) return std::nullopt;
    key = *k;
  }
  OpenAiSettings s;
  s.api_key = std::move(*key);
  if (auto url = unicode_text::env_text("ZORVIK_OPENAI_BASE_URL"))
    s.base_url = std::move(*url);
  else if (config.base_url)
    s.base_url = *config.base_url;
  else
    s.base_url = std::string(kDefaultOpenAiBaseUrl);
  return s;
}

void apply_backend_settings(cli::Config& config, const menu::ModelChoice& choice) {
  config.backend = choice.backend;
  if (choice.model.empty())
    config.model.reset();
  else
    config.model = choice.model;
  if (choice.base_url) config.base_url = *choice.base_url;
}

}  // namespace zorvik::provider
