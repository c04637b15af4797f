#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/compaction.hpp>
#include <zorvik/json_members.hpp>
#include <zorvik/log.hpp>
#include <zorvik/model_request.hpp>

namespace zorvik::openai {
namespace bj = boost::json;

namespace {

using json_members::member;
using json_members::string_member;

std::string compact(const bj::value& v) {
  std::string out;
  json_io::Writer w(out);
  w.value(v);
  return out;
}

}  // namespace

std::uint64_t compact_threshold() {
  auto v = unicode_text::env_text("ZORVIK_COMPACT_TOKENS");
  if (!v) return kDefaultCompactTokens;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return kDefaultCompactTokens;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultCompactTokens;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return kDefaultCompactTokens;
    n = n * 10 + digit;
  }
  return n < 1000 ? kDefaultCompactTokens : n;
}

bool needs_compaction(const provider::History& history, std::uint64_t threshold) {
  if (history.size() < 4) return false;
  std::uint64_t chars = 0;
  for (const auto& m : history) chars += unicode_text::char_count(m.to_compact());
  return chars / 2 >= threshold;
}

std::optional<std::string> block_text(const json_io::JsonValue& block) {
  for (const char* key : {"text", "content", "thinking"})
    if (auto s = string_member(block.get(), key)) return s;
  return std::nullopt;
}

std::string summary_transcript(const provider::History& history) {
  std::string out;
  for (const auto& m : history) {
    const bj::value& v = m.get();
    std::string label = string_member(v, "role").value_or(string_member(v, "type").value_or("item"));
    std::string text;
    const bj::value* content = member(v, "content");
    bool found = false;
    if (content && content->is_string()) {
      text = std::string(content->get_string());
      found = true;
    } else if (content && content->is_array()) {
      std::vector<std::string> parts;
      for (const auto& b : content->get_array())
        if (auto t = block_text(json_io::JsonValue(b))) parts.push_back(std::move(*t));
      if (!parts.empty()) {
        found = true;
        for (std::size_t i = 0; i < parts.size(); ++i) {
          if (i) text += ' ';
          text += parts[i];
        }
      }
    }
    if (!found) {
      for (const char* key : {"output", "text", "arguments"})
        if (auto s = string_member(v, key)) {
          text = std::move(*s);
          break;
        }
    }
    const std::string_view trimmed = unicode_text::trim(text);
    if (trimmed.empty()) continue;
    out += label;
    out += ": ";
    out += trimmed;
    out += '\n';
  }
  return out;
}

void apply_summary(provider::Backend& backend, std::string_view summary) {
  provider::History* h = provider::history(backend);
  if (!h) return;
  bj::object msg;
  msg["role"] = "user";
  msg["content"] = std::string(kSummaryMarker) + std::string(summary);
  h->clear();
  h->emplace_back(bj::value(std::move(msg)));
}

namespace {

// The summary of `transcript` from the backend's own model, or the failure text.
boost::asio::awaitable<std::expected<std::string, Error>> request_summary(const provider::Backend& backend,
                                                                          const std::string& transcript) {
  net::ModelRequest req;
  req.send_context = "发起摘要请求失败";
  req.status_label = "摘要请求";
  req.waits = {net::kConnectWait, net::kSummaryWait, net::kSummaryWait, net::kSummaryWait};
  bj::object body;
  bool anthropic = false;
  if (const auto* k = std::get_if<provider::OpenAiBackend>(&backend.v)) {
    req.url = net::join(k->base_url, "/chat/completions");
    req.headers = {{"Authorization", "Bearer " + k->api_key}};
    req.secret = k->api_key;
    body["model"] = k->model;
    body["stream"] = false;
    bj::object sys{{"role", "system"}, {"content", kSummariserPrompt}};
    bj::object user{{"role", "user"}, {"content", transcript}};
    body["messages"] = bj::array{std::move(sys), std::move(user)};
  } else if (const auto* a = std::get_if<provider::AnthropicBackend>(&backend.v)) {
    anthropic = true;
    req.url = net::join(a->base_url, "/v1/messages");
    req.headers = {{"x-api-key", a->api_key}, {"anthropic-version", "2023-06-01"}};
    req.secret = a->api_key;
    body["model"] = a->model;
    body["max_tokens"] = 8192;
    body["stream"] = false;
    body["system"] = kSummariserPrompt;
    bj::object user{{"role", "user"}, {"content", transcript}};
    body["messages"] = bj::array{std::move(user)};
  } else {
    co_return std::unexpected(Error("chatgpt 订阅后端的上下文压缩待实现（API-key 后端已支持）"));
  }
  req.body = compact(bj::value(std::move(body)));
  auto reply = co_await net::send(std::move(req));
  if (!reply) co_return std::unexpected(reply.error());
  auto whole = co_await net::read_all(*reply->body, net::kMaxReplyBytes);
  if (!whole) co_return std::unexpected(Error("解析摘要响应失败", {whole.error().message}));
  auto parsed = json_io::parse_value(*whole);
  if (!parsed) co_return std::unexpected(Error("解析摘要响应失败", {parsed.error()}));
  std::string summary;
  if (!anthropic) {
    const bj::value* choices = member(*parsed, "choices");
    if (choices && choices->is_array() && !choices->get_array().empty())
      if (const bj::value* m = member(choices->get_array()[0], "message"))
        summary = string_member(*m, "content").value_or("");
  } else if (const bj::value* content = member(*parsed, "content"); content && content->is_array()) {
    for (const auto& b : content->get_array())
      if (auto t = string_member(b, "text")) {
        summary = std::move(*t);
        break;
      }
  }
  const std::string_view trimmed = unicode_text::trim(summary);
  if (trimmed.empty()) co_return std::unexpected(Error("摘要为空"));
  co_return std::string(trimmed);
}

}  // namespace

boost::asio::awaitable<std::expected<bool, Error>> compact_history(provider::Backend& backend, CompactionMode mode,
                                                                   provider::EventCallback& on_event) {
  const provider::History* h = provider::history(backend);
  const provider::History copy = h ? *h : provider::History{};
  if (mode == CompactionMode::Forced) {
    if (copy.size() <= 1) {
      if (auto r = on_event(provider::ThinkingDelta{"[没有可压缩的历史]\n"}); !r) co_return std::unexpected(r.error());
      co_return false;
    }
  } else if (!needs_compaction(copy, compact_threshold())) {
    co_return false;
  }
  const std::string transcript = summary_transcript(copy);
  auto summary = co_await request_summary(backend, transcript);
  if (!summary) {
    log::warn("zorvik::openai", "上下文压缩失败，本轮不压缩继续", {{"error", summary.error().chain()}});
    if (mode == CompactionMode::Forced)
      if (auto r = on_event(provider::ThinkingDelta{fmt::format("[压缩失败：{}]\n", summary.error().message)}); !r)
        co_return std::unexpected(r.error());
    co_return false;
  }
  apply_summary(backend, *summary);
  if (auto r = on_event(provider::ThinkingDelta{fmt::format("[已压缩上下文：{} 条历史 → 摘要]\n", copy.size())}); !r)
    co_return std::unexpected(r.error());
  co_return true;
}

}  // namespace zorvik::openai
