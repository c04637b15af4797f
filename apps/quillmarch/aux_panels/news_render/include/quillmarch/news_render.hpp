#pragma once
// How the news panel looks, apart from the widgets that draw it: each card's colours, texts and
// chips, the loading row, the end marker, the empty note and the error state, all taken from the
// panel's state and the current skin.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <QColor>

#include <quillmarch/news_data.hpp>

namespace quillmarch::news_render {

using news_data::NewsItem;
using news_data::Sentiment;

// A small label: a box with the background and the text in its colour. A plain chip is bare
// text (a symbol that is not a link).
struct Chip {
  std::string text;
  QColor background;
  QColor color;
  bool plain = false;
};

struct Card {
  std::string id;  // "news-card-" and the index
  QColor background;
  QColor border;
  bool hover = false;  // the hover colour replaces the background under the pointer
  bool link = false;   // pointing hand, and a click activates it
  std::string title;
  std::string body;
  std::vector<Chip> chips;
  std::string age;
  QColor title_color, body_color, age_color;
};

// One card. `tint` and `border` are the sentiments of a running highlight.
Card news_card(std::size_t index, const NewsItem& item, bool selected, bool link, std::optional<Sentiment> tint,
               std::optional<Sentiment> border, std::uint64_t now_ms);
Chip chip(std::string text, QColor background, QColor color);

// A text row across the list: the loading row and the end marker.
struct TextRow {
  std::string text;
  QColor color;
};
TextRow spinner_row();
TextRow end_marker();
// The body's centred note (the empty list).
TextRow centered_note(std::string text);

struct ErrorState {
  std::string heading;
  QColor heading_color;
  std::string text;  // the failure, as plain text
  QColor text_color;
  std::string retry;
  QColor retry_color, retry_background, retry_hover;
};
ErrorState error_state(std::string text);

// The status strip's text: "12 items · live".
std::string status_text(std::size_t count, std::uint8_t conn);

// White on dark skins and black on the light one, at `alpha`.
QColor overlay(double alpha);
// The hover colour of the skin, which is also its selection colour.
QColor hover_color();

}  // namespace quillmarch::news_render
