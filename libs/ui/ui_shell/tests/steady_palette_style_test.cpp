// The application's style hands the style below one palette per set of colours, so what that
// style caches under the palette's key is found again, and draws the same pixels.
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCommonStyle>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_shell/steady_palette_style.hpp>

namespace {

// Records the palette key of every button panel it is asked to draw.
class KeyRecorder final : public QCommonStyle {
 public:
  std::vector<qint64>* keys = nullptr;
  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    if (pe == PE_PanelButtonCommand && keys) keys->push_back(opt->palette.cacheKey());
    QCommonStyle::drawPrimitive(pe, opt, p, w);
  }
};

QImage shot(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w.render(&img);
  return img;
}

// A button under a style sheet that sets only its background, the way a panel's body sheet
// reaches the buttons in it: the sheet copies the palette afresh for every paint.
std::vector<qint64> keys_of_repaints(QStyle* style, std::vector<qint64>& keys, int paints) {
  QPushButton b("Check again");
  b.setStyle(style);
  b.setStyleSheet("background: #1d1b1f; color: #e6e1e5;");
  b.resize(120, 28);
  keys.clear();
  for (int i = 0; i < paints; ++i) (void)shot(b);
  return keys;
}

TEST(SteadyPaletteStyle, RepaintsOfAStyledButtonHandTheStyleOnePalette) {
  qt_testing::app();
  std::vector<qint64> keys;
  auto* plain = new KeyRecorder;
  plain->keys = &keys;
  const std::unique_ptr<QStyle> plain_owner(plain);
  const auto without = keys_of_repaints(plain, keys, 3);
  ASSERT_EQ(without.size(), 3u);
  // What the steady style mends: without it every paint brings a palette of its own.
  EXPECT_NE(without[0], without[1]);
  EXPECT_NE(without[1], without[2]);

  auto* recorder = new KeyRecorder;
  recorder->keys = &keys;
  const std::unique_ptr<QStyle> steady(ui_shell::make_steady_palette_style(recorder));
  const auto with = keys_of_repaints(steady.get(), keys, 3);
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0], with[1]);
  EXPECT_EQ(with[1], with[2]);

  // Other colours get a palette of their own, and past the bound the held ones start again:
  // equal colours still share one.
  QPushButton b("x");
  b.setStyle(steady.get());
  b.resize(40, 20);
  for (std::size_t i = 0; i < ui_shell::kSteadyPalettesHeld + 20; ++i) {
    b.setStyleSheet(QString("background: #%1;").arg(i + 0x100000, 6, 16, QLatin1Char('0')));
    keys.clear();
    (void)shot(b);
    (void)shot(b);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(keys[0], keys[1]) << i;
  }
}

TEST(SteadyPaletteStyle, DrawsTheSamePixelsAsTheStyleBelow) {
  qt_testing::app();
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  const std::unique_ptr<QStyle> steady(ui_shell::make_steady_palette_style(QStyleFactory::create("Fusion")));
  ASSERT_TRUE(fusion);
  const QString sheet = "background: #1d1b1f; color: #e6e1e5;";
  auto make = [&](int kind) -> std::unique_ptr<QWidget> {
    std::unique_ptr<QWidget> w;
    if (kind == 0) w = std::make_unique<QPushButton>("Check again");
    if (kind == 1) w = std::make_unique<QScrollBar>(Qt::Vertical);
    if (kind == 2) {
      auto c = std::make_unique<QCheckBox>("Armed");
      c->setChecked(true);
      w = std::move(c);
    }
    if (kind == 3) {
      auto c = std::make_unique<QComboBox>();
      c->addItems({"1m", "5m"});
      w = std::move(c);
    }
    w->resize(kind == 1 ? QSize(14, 120) : QSize(120, 28));
    return w;
  };
  for (int kind = 0; kind < 4; ++kind)
    for (const bool styled : {false, true}) {
      auto a = make(kind);
      auto b = make(kind);
      a->setStyle(fusion.get());
      b->setStyle(steady.get());
      if (styled) {
        a->setStyleSheet(sheet);
        b->setStyleSheet(sheet);
      }
      const QImage first = shot(*b);
      EXPECT_EQ(shot(*a), first) << kind << " " << styled;
      EXPECT_EQ(shot(*b), first) << "again, from what the style cached: " << kind << " " << styled;
    }
}

}  // namespace
