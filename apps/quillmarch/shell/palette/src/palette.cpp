/*
 * Holds a fixed table of colour skins and one process-wide index that picks the current one, and
 * turns that skin's bytes into the Qt colours of the chrome, canvas, widgets and backdrop.
 * load_persisted sets the index from the stored id; switch_to_next advances it, stores the new id
 * and pushes the chrome colours into the shared widget theme. Colours are computed from the index
 * at each call, so values fetched earlier go stale after a switch. apply_widget_theme then brings
 * the rest of the widget theme in line when it is called.
 */
#include <limits>

#include <quillmarch/config.hpp>
#include <quillmarch/palette.hpp>
#include <ui_fonts/ui_fonts.hpp>

namespace quillmarch::skin {

namespace {

// Splits a 0xRRGGBB value by shifting and letting the narrowing casts drop the higher bits:
// 0x0b141a gives 0x0b, then 0x0b14 cut to 0x14, then 0x1a. Alpha is fixed at 255, so these colours
// are opaque.
constexpr Rgba hex(std::uint32_t v) {
  return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

// May lie past the end of the table, because set_current_index stores what it is given; code that
// indexes kSkins reduces it modulo kSkinCount first. 2 is both the start value and the fallback.
unsigned g_current = 2;

}  // namespace

// The order matters: load_persisted and switch_to_next use positions 0, 1 and 2 as literals, so
// moving or adding a skin means changing both. The ids are what the config stores, so renaming one
// makes a stored choice unknown.
const std::array<Skin, kSkinCount> kSkins = {{
    {"tidal",       "Tidal",       true,          false,         std::nullopt,  std::nullopt,  std::nullopt,
     std::nullopt,  hex(0x0b141a), hex(0x252b37), hex(0x333c4d), hex(0x333c4d), hex(0x1c272c), hex(0x273035),
     hex(0xf6fefd), hex(0x949e9c), hex(0x50d2c1), hex(0x1fa67d), hex(0xed7088), hex(0xe8b765), hex(0x252b37),
     hex(0x131a22), hex(0x1b2230), hex(0x252b37), hex(0x333c4d), hex(0x12262b), hex(0x50d2c1), hex(0xf9ca1f),
     hex(0xe64d99), hex(0x9470db), hex(0x4799eb), hex(0xf48c25), hex(0xb152e0)},
    {"tidal-light", "Tidal Light", false,         false,         std::nullopt,  std::nullopt,  std::nullopt,
     std::nullopt,  hex(0xf3f8f7), hex(0xffffff), hex(0xddf5f1), hex(0xe7f7f4), hex(0xd6e4e2), hex(0xd6e4e2),
     hex(0x102724), hex(0x607873), hex(0x0a9981), hex(0x0a8f6a), hex(0xd94762), hex(0x0a9981), hex(0xdce9e7),
     hex(0xffffff), hex(0xf7fbfa), hex(0xd6e4e2), hex(0xe7f7f4), hex(0xddf8f3), hex(0x50d2c1), hex(0x0a9981),
     hex(0xd33f8d), hex(0x7652be), hex(0x287fc1), hex(0xd66a16), hex(0x8b3db4)},
    {"binance",     "Black",       true,          true,          std::pair{hex(0x3e3d43), hex(0x17151a)},
     hex(0x242227), hex(0x232630), hex(0x5b5a5f), hex(0x171519), hex(0x1d1b20),
     hex(0x222d3e), hex(0x232630), hex(0x2b2a30), hex(0x2b2a32), hex(0xeaecef),
     hex(0x707a8a), hex(0xfcd535), hex(0x2ebd85), hex(0xf6465d), hex(0xf0b90b),
     hex(0x2f343a), hex(0x171519), hex(0x1d1b1f), hex(0x2f343a), hex(0x232630),
     hex(0x171519), hex(0xf0b90b), hex(0xf0b90b), hex(0xeb40b5), hex(0xb385f8),
     hex(0x5fc3d7), hex(0xff693d), hex(0xb385f8)},
}};

// Returns the raw index, which a caller must reduce before using it on kSkins.
unsigned current_index() { return g_current; }
// Changes the index alone: the config is not written and the widget theme is not refreshed.
void set_current_index(unsigned index) { g_current = index; }
const Skin& current() { return kSkins[g_current % kSkinCount]; }

void load_persisted() {
  // Starting from 2 lets a missing id, "binance" and an unknown id all end on the same skin
  // without a branch; an unknown id stays in the config as it was.
  g_current = 2;
  const auto id = config::skin_id();
  if (!id) return;
  if (*id == "tidal") {
    g_current = 0;
  } else if (*id == "tidal-light") {
    g_current = 1;
  } else if (*id == "binance-light") {
    // No skin in the table has this id. It maps to tidal-light and the config is rewritten, so the
    // next load takes the branch above.
    g_current = 1;
    config::set_skin_id(kSkins[1].id);
  }
}

const Skin& switch_to_next() {
  // Reducing first makes an index past the table step on from the skin it shows: 7 counts as 1 and
  // moves to 2, while 2 wraps to 0.
  const unsigned s = g_current % kSkinCount;
  g_current = s == 2 ? 0 : s + 1;
  // The index has to be moved before this point, since current() and chrome_palette() both read
  // it.
  const Skin& skin = current();
  config::set_skin_id(skin.id);
  palette::apply_palette_to_theme(palette::chrome_palette());
  return skin;
}

}  // namespace quillmarch::skin

namespace quillmarch::palette {

namespace {

// No reduced index can equal this value, so the first apply_widget_theme call does its work.
unsigned g_applied_skin = std::numeric_limits<unsigned>::max();

const QString kFontFamily = QStringLiteral("Binance PLEX");
const QString kMonoFontFamily = QStringLiteral("Cascadia Mono");

std::optional<QColor> opt(const std::optional<skin::Rgba>& c) {
  if (!c) return std::nullopt;
  return to_color(*c);
}

}  // namespace

// QColor equality also compares the colour model, so colours are held as HSL throughout; the
// background comparison in apply_widget_theme relies on that.
QColor to_color(skin::Rgba c) { return QColor(c.r, c.g, c.b, c.a).toHsl(); }

QColor up() { return to_color(skin::current().up); }
QColor down() { return to_color(skin::current().down); }
QColor gold() { return to_color(skin::current().gold); }
QColor line() { return to_color(skin::current().line); }
QColor text() { return to_color(skin::current().text); }
QColor muted() { return to_color(skin::current().muted); }
QColor panel_bg() { return to_color(skin::current().panel_bg); }

ChromePalette chrome_palette() {
  const auto& s = skin::current();
  ChromePalette p;
  // Positions are a contract: apply_palette_to_theme reads slots 0, 1, 4, 5, 6 and 7 by number.
  p.colors = {to_color(s.window_bg), to_color(s.surface),        to_color(s.chrome_active),
              to_color(s.hover_bg),  to_color(s.text),           to_color(s.muted),
              to_color(s.accent),    to_color(s.chrome_divider), to_color(s.chrome_edge)};
  if (s.chrome_gradient)
    p.chrome_gradient = std::pair{to_color(s.chrome_gradient->first), to_color(s.chrome_gradient->second)};
  p.chrome_override_1 = opt(s.chrome_override_1);
  p.chrome_override_2 = opt(s.chrome_override_2);
  p.chrome_override_3 = opt(s.chrome_override_3);
  p.dark = s.dark;
  p.font_family = kFontFamily;
  p.heading_font_family = kFontFamily;
  // The embedded fonts' fallback stack, so that Chinese text and emoji come from the fonts
  // the program carries rather than from whatever the system has.
  for (const auto& family : ui_fonts::fallback_stack()) p.font_fallbacks << QString::fromStdString(family);
  return p;
}

CanvasTheme canvas_theme() {
  const auto& s = skin::current();
  CanvasTheme t;
  // Slot 0 is fully transparent and slots 8 to 11 are the same in each skin; slots 1 to 7 follow
  // the current skin.
  t.colors = {QColor(0, 0, 0, 0).toHsl(),
              to_color(s.panel_bg),
              to_color(s.surface_alt),
              to_color(s.canvas_frame),
              to_color(s.text),
              to_color(s.muted),
              to_color(s.text),
              to_color(s.border_hi),
              QColor(0x2a, 0x99, 0xfe).toHsl(),
              QColor(0x00, 0xad, 0xa2).toHsl(),
              QColor(0xf5, 0x3a, 0x9d).toHsl(),
              QColor(0x59, 0x59, 0x59).toHsl()};
  t.flag = true;
  return t;
}

// One instance, built on the first call and handed out by reference, so a change made by one
// caller is seen by the others.
KitTheme& kit_theme() {
  static KitTheme t;
  return t;
}

// Leaves background, mono font, success and danger as they were, and does not touch
// g_applied_skin, so apply_widget_theme still sees a newly chosen skin as not yet applied.
void apply_palette_to_theme(const ChromePalette& p) {
  auto& t = kit_theme();
  t.dark = p.dark;
  t.font_family = p.font_family;
  t.window = p.colors[0];
  t.raised = p.colors[1];
  t.foreground = p.colors[4];
  t.muted_foreground = p.colors[5];
  t.accent = p.colors[6];
  t.border = p.colors[7];
}

bool apply_widget_theme() {
  const unsigned s = skin::current_index() % skin::kSkinCount;
  const auto& skin = skin::kSkins[s];
  auto& t = kit_theme();
  const QColor bg = to_color(skin.panel_bg);
  // The dark flag and background are compared as well as the index, so that a change made to
  // either from elsewhere leads to a full reapply even though the skin is the same.
  if (g_applied_skin == s && t.dark == skin.dark && t.background == bg) return false;
  if (t.dark != skin.dark) t.dark = skin.dark;
  t.font_family = kFontFamily;
  t.mono_font_family = kMonoFontFamily;
  t.background = bg;
  t.window = to_color(skin.window_bg);
  t.foreground = to_color(skin.text);
  t.muted_foreground = to_color(skin.muted);
  t.border = to_color(skin.line);
  t.accent = to_color(skin.accent);
  t.success = to_color(skin.up);
  t.danger = to_color(skin.down);
  t.raised = to_color(skin.surface_alt);
  t.raised_border = to_color(skin.border_hi);
  // White over dark skins and black over light ones, so that the overlay contrasts with what lies
  // beneath.
  t.overlay = skin.dark ? QColor(255, 255, 255).toHsl() : QColor(0, 0, 0).toHsl();
  g_applied_skin = s;
  return true;
}

}  // namespace quillmarch::palette

namespace quillmarch::backdrop {

Backdrop backdrop_bg() {
  const auto& s = skin::current();
  Backdrop b;
  b.color = palette::to_color(s.window_bg);
  // A flat skin gets the window colour alone; angle and stops keep Backdrop's defaults.
  if (s.flat_backdrop) return b;
  b.flat = false;
  b.angle_degrees = 165;
  // The tint fades into the window colour by 55 % of the way, and the rest stays at that colour.
  b.stops = {std::pair{0.0, palette::to_color(s.backdrop_tint)}, std::pair{0.55, palette::to_color(s.window_bg)}};
  return b;
}

}  // namespace quillmarch::backdrop
