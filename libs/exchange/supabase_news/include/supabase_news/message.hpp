#pragma once
// One row of the news table and what the news panel derives from it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/value.hpp>

namespace supabase_news {

enum class NewsSentiment : std::uint8_t { Bullish = 0, Bearish = 1, Neutral = 2 };

// The tag text that stands for a sentiment: "#利好", "#利空", "#中性".
std::string_view sentiment_tag(NewsSentiment s);

// Every field is present: a missing key or a JSON null gives 0, 0.0 or empty text.
struct SupabaseMessage {
  std::int64_t id = 0;
  std::string channel_name;
  std::string message_link;
  std::string content;
  std::string summary;
  std::string tags;
  double similarity_score = 0.0;
  std::string message_type;
  std::string original_send_time;
  std::string symbol;
  std::string created_at;
  std::int64_t channel_id = 0;
  std::string translation;
  std::string ai_status;

  // The headline between the first "【" and the first "】" of the summary; else the first 50
  // characters of the summary (of the content when the summary is empty).
  std::string title() const;
  // The summary after its first "】", trimmed, when not empty; else the whole summary (or
  // content).
  std::string body() const;
  // The words of `tags` without the three sentiment tags, leading "#" removed.
  std::vector<std::string> parsed_tags() const;
  // Bullish when the tags hold "#利好", else Bearish when they hold "#利空", else Neutral.
  NewsSentiment sentiment() const;
  // `created_at` in milliseconds since the epoch; 0 when it cannot be read.
  std::int64_t timestamp_ms() const;

  friend bool operator==(const SupabaseMessage&, const SupabaseMessage&) = default;
};

// A row from an object (keys matched exactly, unknown keys skipped, a repeated key refused) or
// from an array of the fields in declared order (at most 14). The error is the reader's text.
[[nodiscard]] std::expected<SupabaseMessage, std::string> read_message(const json_io::JsonValue& value);
[[nodiscard]] std::expected<SupabaseMessage, std::string> read_message(std::string_view json);
// A JSON array of rows, in the order received.
[[nodiscard]] std::expected<std::vector<SupabaseMessage>, std::string> read_page(std::string_view json);

}  // namespace supabase_news
