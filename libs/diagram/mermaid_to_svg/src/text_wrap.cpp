#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::text_wrap {
namespace {

bool is_cut_mark(std::string_view cluster) {
  return cluster == "-" || cluster == "." || cluster == "/" || cluster == "_";
}

}  // namespace

double display_width_units(std::string_view text) {
  // Plain ASCII needs no character properties: every byte counts one, except that a line feed
  // after a carriage return counts nothing. Most labels are ASCII, and the property look-ups
  // were a large part of a diagram's time.
  std::size_t width = 0;
  char prev = 0;
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return static_cast<double>(unicode_text::display_width(text));
    if (!(ch == '\n' && prev == '\r')) ++width;
    prev = ch;
  }
  return static_cast<double>(width);
}

double fitted_font_size(std::string_view text, double font_size, double room) {
  const double width = drawn_width(text, font_size);
  if (width <= room) return font_size;
  const double fitted = std::floor(font_size * room / width * 10) / 10;
  return std::isfinite(fitted) ? std::max(fitted, std::min(font_size, kSmallestFittedSize)) : font_size;
}

double line_width_words(const Line& words, double unit) {
  if (words.empty()) return 0;
  const std::string joined = join_line(words);
  if (joined.empty()) return 0;
  return unit * display_width_units(joined);
}

std::string join_line(const Line& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

std::vector<Line> wrap_text_lines(std::string_view text, double max_width, double unit) {
  std::vector<Line> lines;
  if (text.empty()) return lines;
  const double limit = std::isfinite(max_width) ? max_width : std::numeric_limits<double>::infinity();
  const double cut_limit = 5 * limit;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece =
        unicode_text::trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (piece.empty()) {
      lines.push_back(Line{std::string()});
    } else {
      // The current line's width is kept as a running sum of display widths: a space
      // between words joins nothing, so the joined width is the sum plus one per space.
      Line current;
      std::size_t current_units = 0;
      const auto fits = [&](std::size_t units) { return unit * static_cast<double>(units) <= limit; };
      const auto emit = [&] {
        lines.push_back(std::move(current));
        current.clear();
        current_units = 0;
      };
      for (const std::string_view word_text : detail::split_words(piece)) {
        std::string_view word = word_text;
        std::size_t word_units = unicode_text::display_width(word);
        // Grapheme clusters of the word and their widths, found once when the word first
        // needs a cut; `next` is the first cluster of what is left of the word.
        std::vector<std::string_view> clusters;
        std::vector<std::size_t> widths;
        std::size_t next = 0;
        while (!word.empty()) {
          const std::size_t joined = current.empty() ? word_units : current_units + 1 + word_units;
          if (fits(joined)) {
            current.emplace_back(word);
            current_units = joined;
            break;
          }
          if (!current.empty()) {
            emit();
            continue;
          }
          if (unit * static_cast<double>(word_units) <= cut_limit) {
            current.emplace_back(word);
            current_units = word_units;
            emit();
            break;
          }
          // Too wide even for a line of its own: cut at the widest run of leading grapheme
          // clusters that fits five times the limit (at least one cluster), after its last
          // cut mark when it has one; the rest is handled like the next word.
          if (clusters.empty()) {
            clusters = unicode_text::grapheme_clusters(word);
            word_units = 0;
            for (const auto c : clusters) {
              widths.push_back(unicode_text::display_width(c));
              word_units += widths.back();
            }
          }
          std::size_t run_units = 0, run_bytes = 0, run_count = 0;
          std::size_t mark_units = 0, mark_bytes = 0, mark_count = 0;
          for (std::size_t k = next; k < clusters.size(); ++k) {
            if (k > next && unit * static_cast<double>(run_units + widths[k]) > cut_limit) break;
            run_units += widths[k];
            run_bytes += clusters[k].size();
            ++run_count;
            if (is_cut_mark(clusters[k])) mark_units = run_units, mark_bytes = run_bytes, mark_count = run_count;
          }
          if (mark_count > 0) run_units = mark_units, run_bytes = mark_bytes, run_count = mark_count;
          current.emplace_back(word.substr(0, run_bytes));
          emit();
          word.remove_prefix(run_bytes);
          next += run_count;
          word_units = word_units >= run_units ? word_units - run_units : 0;
        }
      }
      if (!current.empty()) emit();
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace mermaid_to_svg::text_wrap
