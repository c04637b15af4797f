/*
 * Copies a backend message into a row of its own, then derives the link, market, age and colour
 * from that row only when asked. A symbol passes through in stages: linkable_symbol decides
 * whether the row may offer it, and resolve_market then looks it up, with base_coin cutting the
 * quote for both. Answers also depend on the market registry, the locale and the skin, so the same
 * arguments can give another result once one of those changes.
 */
#include <array>
#include <string>

#include <QColor>

#include <quillmarch/i18n.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/news_data.hpp>
#include <quillmarch/palette.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::news_data {
namespace {

// Changes only the bytes a to z, so the bytes of UTF-8 text such as 比特币 pass through intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Longest first; among equal lengths in the order the quotes are usually listed.
constexpr std::array<std::string_view, 6> kQuoteSuffixes = {"FDUSD", "USDT", "USDC", "BUSD", "USDH", "USD"};

// The whole tag must match: "Btc" counts, "btcs" does not.
bool is_btc_tag(std::string_view tag) { return tag == "比特币" || unicode_text::equal_ascii_nocase(tag, "btc"); }

}  // namespace

NewsItem NewsItem::from_message(const supabase_news::SupabaseMessage& m) {
  NewsItem item;
  item.title = m.title();
  item.body = m.body();
  item.symbol = m.symbol;
  item.tags = m.parsed_tags();
  item.channel = m.channel_name;
  item.id = m.id;
  // The reading is 0 or a time since 1970, never negative.
  const std::int64_t ts = m.timestamp_ms();
  item.ts_ms = ts > 0 ? static_cast<std::uint64_t>(ts) : 0;
  item.ai_done = m.ai_status == "done";
  item.sentiment = m.sentiment();
  return item;
}

// The result points into this item's symbol, so it must not be used after the item is changed,
// moved or destroyed.
std::optional<std::string_view> NewsItem::linkable_symbol() const {
  if (!ai_done) return std::nullopt;
  const std::string_view trimmed = unicode_text::trim(symbol);
  if (trimmed.empty()) return std::nullopt;
  // A bare BTC symbol is what the tagger writes when it found no coin at all: it counts only
  // when the tags speak of Bitcoin too.
  if (base_coin(trimmed) == "BTC") {
    for (const auto& tag : tags)
      if (is_btc_tag(tag)) return trimmed;
    return std::nullopt;
  }
  return trimmed;
}

std::optional<std::string> base_coin(std::string_view symbol) {
  const std::string_view trimmed = unicode_text::trim(symbol);
  if (trimmed.empty()) return std::nullopt;
  std::string upper = ascii_upper(trimmed);
  // The first match ends the search, so order matters: ETHFDUSD loses FDUSD and gives ETH, whereas
  // trying USD first would leave ETHFD.
  for (std::string_view quote : kQuoteSuffixes) {
    if (upper.size() > quote.size() && upper.ends_with(quote)) {
      upper.resize(upper.size() - quote.size());
      return upper;
    }
  }
  return upper;
}

std::optional<MarketSel> resolve_market(std::string_view symbol) {
  const std::string_view trimmed = unicode_text::trim(symbol);
  if (trimmed.empty()) return std::nullopt;
  const std::string upper = ascii_upper(trimmed);
  // The full text goes first, so a market whose own key ends in a quote suffix is found before
  // anything is cut off.
  if (auto sel = market_data::market_selection(upper)) return sel;
  const auto base = base_coin(upper);
  if (!base) return std::nullopt;
  if (auto sel = market_data::market_selection(*base)) return sel;
  // The coin may exist only on builder-deployed venues ("venue:COIN"): the busiest wins. The
  // perpetual keys come without the spot pairs, which never qualify here.
  std::optional<std::string> best;
  double best_volume = 0;
  for (const auto& key : market_data::perp_market_symbols()) {
    const auto colon = key.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view coin = std::string_view(key).substr(colon + 1);
    if (coin.size() != base->size() || !unicode_text::equal_ascii_nocase(coin, *base)) continue;
    const auto entry = market_data::registered_market(key);
    if (!entry || !entry->provider) continue;
    const double volume = entry->day_volume.value_or(0.0);
    // A missing volume counts as 0, and the first candidate is taken whatever its volume. Later
    // ones must be strictly larger, so a tie keeps the earlier key.
    if (!best || volume > best_volume) {
      best = key;
      best_volume = volume;
    }
  }
  if (!best) return std::nullopt;
  return market_data::market_selection(*best);
}

std::string relative_time_text(std::uint64_t now_ms, std::uint64_t ts_ms) {
  if (ts_ms == 0) return t("news_time_unknown");
  // A row stamped ahead of the local clock gets age 0 and reads as just now; the plain unsigned
  // subtraction would wrap to a huge age.
  const std::uint64_t age = now_ms > ts_ms ? now_ms - ts_ms : 0;
  auto with_n = [](std::string_view key, std::uint64_t n) {
    const std::string text = std::to_string(n);
    return t(key, {{"n", text}});
  };
  if (age < 60'000) return t("news_time_now");
  // Division rounds down: 3,599,999 ms gives 59 minutes, and one millisecond more moves on to 1
  // hour.
  if (age < 3'600'000) return with_n("news_time_minutes", age / 60'000);
  if (age < 86'400'000) return with_n("news_time_hours", age / 3'600'000);
  return with_n("news_time_days", age / 86'400'000);
}

std::string_view sentiment_key(Sentiment sentiment) {
  switch (sentiment) {
    case Sentiment::Bullish: return "news_sentiment_bullish";
    case Sentiment::Bearish: return "news_sentiment_bearish";
    case Sentiment::Neutral: break;
  }
  // Outside the switch, so a value that is none of the enumerators also gets the neutral label.
  return "news_sentiment_neutral";
}

QColor color(Sentiment sentiment) {
  switch (sentiment) {
    case Sentiment::Bullish: return palette::up();
    case Sentiment::Bearish: return palette::down();
    case Sentiment::Neutral: break;
  }
  return palette::muted();
}

}  // namespace quillmarch::news_data
