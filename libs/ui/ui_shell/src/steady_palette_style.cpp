#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>

#include <ui_shell/steady_palette_style.hpp>

namespace ui_shell {

namespace {

constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Disabled, QPalette::Inactive};

std::size_t mix(std::size_t h, std::uint64_t v) {
  return h ^ (std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Equal palettes hash alike: their brushes' styles and colours, the current group and which
// roles were set.
std::size_t content_hash(const QPalette& pal) {
  std::size_t h = mix(0, static_cast<std::uint64_t>(pal.currentColorGroup()));
  h = mix(h, pal.resolveMask());
  for (const QPalette::ColorGroup g : kGroups)
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const QBrush& b = pal.brush(g, static_cast<QPalette::ColorRole>(r));
      h = mix(h, static_cast<std::uint64_t>(b.style()));
      h = mix(h, b.color().rgba64());
    }
  return h;
}

bool same(const QPalette& a, const QPalette& b) {
  return a.currentColorGroup() == b.currentColorGroup() && a.resolveMask() == b.resolveMask() && a == b;
}

class SteadyPaletteStyle final : public QProxyStyle {
 public:
  explicit SteadyPaletteStyle(QStyle* base) : QProxyStyle(base) {}

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    const Steadied s(*this, opt);
    QProxyStyle::drawPrimitive(pe, opt, p, w);
  }
  void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    const Steadied s(*this, opt);
    QProxyStyle::drawControl(ce, opt, p, w);
  }
  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override {
    const Steadied s(*this, opt);
    QProxyStyle::drawComplexControl(cc, opt, p, w);
  }

 private:
  // The held palette equal to `pal`, taken in when none is.
  const QPalette& steady(const QPalette& pal) const {
    if (held_keys_.contains(pal.cacheKey())) return pal;
    const std::size_t h = content_hash(pal);
    if (const auto it = held_.find(h); it != held_.end())
      for (const QPalette& p : it->second)
        if (same(p, pal)) return p;
    if (held_keys_.size() >= kSteadyPalettesHeld) {
      held_.clear();
      held_keys_.clear();
    }
    held_keys_.insert(pal.cacheKey());
    return held_[h].emplace_back(pal);
  }

  // Swaps the option's palette for the held one while the style below draws, and puts it
  // back afterwards. The option is the caller's own (Qt builds each on the stack of the paint
  // that draws it) and comes back as it was handed in.
  class Steadied {
   public:
    Steadied(const SteadyPaletteStyle& style, const QStyleOption* opt) : opt_(const_cast<QStyleOption*>(opt)) {
      if (!opt_) return;
      const QPalette& held = style.steady(opt_->palette);
      if (held.cacheKey() == opt_->palette.cacheKey()) {
        opt_ = nullptr;
        return;
      }
      saved_ = std::exchange(opt_->palette, held);
    }
    ~Steadied() {
      if (opt_) opt_->palette = std::move(saved_);
    }
    Steadied(const Steadied&) = delete;
    Steadied& operator=(const Steadied&) = delete;

   private:
    QStyleOption* opt_;
    QPalette saved_;
  };

  // Widgets are drawn on the GUI thread only.
  mutable std::unordered_map<std::size_t, std::vector<QPalette>> held_;
  mutable std::unordered_set<qint64> held_keys_;  // one for each held palette
};

}  // namespace

QStyle* make_steady_palette_style(QStyle* base) { return new SteadyPaletteStyle(base); }

}  // namespace ui_shell
