#pragma once
// A news row as the news panel keeps it, and the pure rules its panel and drawing share: how a
// row's free-text symbol maps to a market of the market registry, when a symbol may be offered
// as a link at all, how a row's age is written, and which colour each sentiment has. Nothing
// here does input or output or keeps state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/orderbook_data.hpp>
#include <supabase_news/message.hpp>

class QColor;

namespace quillmarch::news_data {

using orderbook_data::MarketSel;
// The backend client's reading of a row's tags: Bullish 0, Bearish 1, Neutral 2.
using Sentiment = supabase_news::NewsSentiment;

struct NewsItem {
  std::string title;
  std::string body;
  std::string symbol;  // exactly as received: may be empty, padded or in any case
  std::vector<std::string> tags;
  std::string channel;      // kept, not shown
  std::int64_t id = 0;      // the identity of an item
  std::uint64_t ts_ms = 0;  // creation time to whole seconds; 0: unknown
  bool ai_done = false;     // ai_status is exactly "done"
  Sentiment sentiment = Sentiment::Neutral;

  static NewsItem from_message(const supabase_news::SupabaseMessage& message);
  // The trimmed symbol when the item may offer it as a market link (a view into `symbol`).
  std::optional<std::string_view> linkable_symbol() const;
};

// The upper-case base coin of a free-text symbol: one quote suffix cut off when something is
// left before it (BTCUSDT gives BTC, ETH/USDT gives ETH/, USDC gives USDC); none when blank.
std::optional<std::string> base_coin(std::string_view symbol);

// The registry market a news symbol stands for: the upper-cased text itself, else its base
// coin, else the busiest builder-deployed venue's market of that coin (spot pairs never).
std::optional<MarketSel> resolve_market(std::string_view symbol);

// A row's age in the current locale ("just now", "5m ago", "3 小时前", "unknown time").
std::string relative_time_text(std::uint64_t now_ms, std::uint64_t ts_ms);

// The text catalogue key of a sentiment's label.
std::string_view sentiment_key(Sentiment sentiment);
// A sentiment's colour in the current skin: rising price, falling price, muted text.
QColor color(Sentiment sentiment);

}  // namespace quillmarch::news_data
