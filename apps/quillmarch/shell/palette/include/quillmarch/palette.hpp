#pragma once
// Colour skins. A skin is a fixed record of 25 colours, two flags and four optional
// window-chrome colours; `quillmarch::skin` holds the current one (main thread only) and
// `quillmarch::palette` turns it into the colours and themes the program draws with.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <QColor>
#include <QString>
#include <QStringList>

namespace quillmarch::skin {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct Skin {
  std::string_view id;
  std::string_view name;
  bool dark;
  bool flat_backdrop;
  std::optional<std::pair<Rgba, Rgba>> chrome_gradient;
  std::optional<Rgba> chrome_override_1, chrome_override_2, chrome_override_3;
  Rgba window_bg, surface, chrome_active, hover_bg, chrome_edge, chrome_divider, text, muted, accent, up, down, gold,
      line, panel_bg, surface_alt, canvas_frame, border_hi, backdrop_tint, series_1, series_2, series_3, series_4,
      series_5, series_6, series_7;
};

inline constexpr std::size_t kSkinCount = 3;
extern const std::array<Skin, kSkinCount> kSkins;

// Index of the current skin, taken modulo 3 by every reader; starts at 2.
unsigned current_index();
void set_current_index(unsigned index);
const Skin& current();

// Sets the current skin from the `skin` setting; an older id "binance-light" is rewritten.
void load_persisted();

// The skin button: the next skin (0 -> 1 -> 2 -> 0), stored in the settings and pushed into
// the component kit's theme. Returns the new skin, whose name the caller shows in a toast.
const Skin& switch_to_next();

}  // namespace quillmarch::skin

namespace quillmarch::palette {

// The colour conversion every accessor uses: the skin's bytes as an HSL colour.
QColor to_color(skin::Rgba c);

QColor up();
QColor down();
QColor gold();
QColor line();
QColor text();
QColor muted();
QColor panel_bg();

// The window shell's palette (its meaning of each position belongs to the window shell).
struct ChromePalette {
  std::array<QColor, 9> colors;  // window_bg, surface, chrome_active, hover_bg, text, muted,
                                 // accent, chrome_divider, chrome_edge
  std::optional<std::pair<QColor, QColor>> chrome_gradient;
  std::optional<QColor> chrome_override_1, chrome_override_2, chrome_override_3;
  bool dark = true;
  QString font_family;
  QString heading_font_family;
  QStringList font_fallbacks;
};
ChromePalette chrome_palette();

// The floating canvas's theme: twelve colours and a flag.
struct CanvasTheme {
  std::array<QColor, 12> colors;
  bool flag = true;
};
CanvasTheme canvas_theme();

// The component kit's global theme as this module sets it.
struct KitTheme {
  bool dark = true;
  QString font_family;
  QString mono_font_family;
  QColor background;
  QColor foreground, muted_foreground, border, accent, success, danger, window, raised, raised_border;
  QColor overlay;  // white over dark skins, black over the light one, for tinted roles
};
// The kit's current theme (main thread only).
KitTheme& kit_theme();
// Pushes a chrome palette's colours, mode and fonts into the kit's theme.
void apply_palette_to_theme(const ChromePalette& p);
// Brings the kit's theme in line with the current skin; returns at once when nothing changed.
// Returns whether it changed anything.
bool apply_widget_theme();

}  // namespace quillmarch::palette

namespace quillmarch::backdrop {

// A flat colour, or a linear gradient at 165 degrees: backdrop_tint at 0, window_bg at 0.55.
struct Backdrop {
  bool flat = true;
  QColor color;  // flat fill, or the end colour of the gradient
  double angle_degrees = 0;
  std::array<std::pair<double, QColor>, 2> stops{};
};
Backdrop backdrop_bg();

}  // namespace quillmarch::backdrop
