/*
 * Turns news items, load failures and feed state into plain display values: colours, chips and
 * translated texts for a view to paint. Nothing is stored here; the functions read the current
 * skin, palette and locale when called, so values built before a skin or locale change keep the
 * old look until they are built again.
 */
#include <string>
#include <utility>

#include <quillmarch/i18n.hpp>
#include <quillmarch/news_render.hpp>
#include <quillmarch/palette.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::news_render {
namespace {

QColor at_opacity(QColor c, double a) {
  c.setAlphaF(static_cast<float>(c.alphaF() * a));
  return c;
}

constexpr std::size_t kTagChips = 3;

}  // namespace

QColor overlay(double alpha) {
  const int v = skin::current().dark ? 255 : 0;
  QColor c(v, v, v);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The window chrome's selection colour has the hover colour's value in every skin.
QColor hover_color() { return palette::to_color(skin::current().hover_bg); }

Chip chip(std::string text, QColor background, QColor color) { return Chip{std::move(text), background, color, false}; }

Card news_card(std::size_t index, const NewsItem& item, bool selected, bool link, std::optional<Sentiment> tint,
               std::optional<Sentiment> border, std::uint64_t now_ms) {
  Card card;
  card.id = "news-card-" + std::to_string(index);
  // The first match wins, so a tint hides the selection colour. The border below is decided on its
  // own, so a card can have a highlighted border without a tint, or the reverse.
  if (tint)
    card.background = at_opacity(news_data::color(*tint), 0.12);
  else if (selected)
    card.background = hover_color();
  else if (skin::current_index() % skin::kSkinCount == 2)
    card.background = QColor(0, 0, 0, 0);
  else
    card.background = overlay(0.04);
  if (border)
    card.border = at_opacity(news_data::color(*border), 0.4);
  else if (selected)
    card.border = at_opacity(news_data::color(item.sentiment), 0.4);
  else
    card.border = QColor(0, 0, 0, 0);
  card.hover = !selected && !tint;
  card.link = link;
  card.title = item.title;
  card.body = item.body;
  card.title_color = palette::text();
  card.body_color = palette::muted();

  const QColor own = news_data::color(item.sentiment);
  // The trim only decides whether there is a symbol chip: blanks alone give none, while " ETH"
  // goes into the chip with its space.
  if (!unicode_text::trim(item.symbol).empty()) {
    if (link)
      card.chips.push_back(chip(item.symbol, at_opacity(own, 0.15), own));
    else
      card.chips.push_back(Chip{item.symbol, QColor(0, 0, 0, 0), overlay(0.45), true});
  }
  card.chips.push_back(chip(t(news_data::sentiment_key(item.sentiment)), at_opacity(own, 0.1), own));
  for (std::size_t i = 0; i < item.tags.size() && i < kTagChips; ++i)
    card.chips.push_back(chip(item.tags[i], overlay(0.06), overlay(0.6)));
  card.age = news_data::relative_time_text(now_ms, item.ts_ms);
  card.age_color = overlay(0.55);
  return card;
}

TextRow spinner_row() { return {t("news_loading"), overlay(0.5)}; }
TextRow end_marker() { return {t("news_no_more"), overlay(0.55)}; }
TextRow centered_note(std::string text) { return {std::move(text), palette::muted()}; }

ErrorState error_state(std::string text) {
  ErrorState e;
  e.heading = t("news_load_failed");
  e.heading_color = palette::down();
  e.text = std::move(text);
  e.text_color = overlay(0.55);
  e.retry = t("news_retry");
  e.retry_color = palette::gold();
  e.retry_background = overlay(0.08);
  e.retry_hover = hover_color();
  return e;
}

std::string status_text(std::size_t count, std::uint8_t conn) {
  const std::string n = std::to_string(count);
  static constexpr std::string_view kConnKeys[] = {"news_conn_retry", "news_conn_live", "news_conn_dead"};
  // The bound check keeps the index inside the table, and an unknown value reads as the first key:
  // 1 is live, 7 shows the retry text.
  return t("news_count", {{"n", n}}) + " · " + t(kConnKeys[conn < 3 ? conn : 0]);
}

}  // namespace quillmarch::news_render
