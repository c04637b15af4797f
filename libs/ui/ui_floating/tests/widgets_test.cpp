#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/colour.hpp>
#include <ui_floating/widgets.hpp>

namespace ui_floating {
namespace {

using qt_testing::app;

struct CanvasWidgets : ::testing::Test {
  std::unique_ptr<CanvasWidget> w;
  std::vector<CanvasEvent> events;
  void SetUp() override {
    app();
    w = std::make_unique<CanvasWidget>();
    w->resize(1000, 600);
    w->show();
    w->canvas().subscribe([this](const CanvasEvent& e) { events.push_back(e); });
  }
  PanelId add(Bounds b, std::string title = "panel_quote", bool settings = true) {
    PanelSpec s;
    s.bounds = b;
    s.min_size = {200, 120};
    s.title = std::move(title);
    s.closable = true;
    s.has_settings = settings;
    s.view = wrap_view(new QLabel("content"));
    return w->canvas().add(std::move(s));
  }
  template <class T = QWidget>
  T* child(const QString& name) {
    return w->findChild<T*>(name);
  }
};

TEST_F(CanvasWidgets, FramesFollowTheSlotsAndLabelsResolve) {
  PanelId a = add({10, 20, 300, 200});
  EXPECT_EQ(w->label_of("panel_quote"), "panel_quote") << "no resolver: titles as they are";
  w->set_label_resolver([](std::string_view t) { return t == "panel_quote" ? std::string("Quote") : std::string(t); });
  PanelFrame* f = w->frame(a);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reinterpret_cast<QWidget*>(f)->geometry(), QRect(10, 20, 300, 200));
  EXPECT_NE(child("drag-bar-0"), nullptr);
  EXPECT_NE(child("edge-TopLeft-0"), nullptr);
  EXPECT_EQ(w->panel_view(a)->parentWidget()->parentWidget(), reinterpret_cast<QWidget*>(f));
  auto labels = reinterpret_cast<QWidget*>(f)->findChildren<QLabel*>();
  bool shown = false;
  for (auto* l : labels) shown |= l->text() == "Quote";
  EXPECT_TRUE(shown) << "setting a resolver relabels the frames already shown";
}

// The frames in the canvas's stacking order (bottom first), as panel ids.
std::vector<PanelId> stacked(const CanvasWidget& w) {
  std::vector<PanelId> out;
  for (QObject* o : w.children())
    if (auto* q = qobject_cast<QWidget*>(o); q && q->objectName().startsWith("panel-") && q->isVisible())
      out.push_back(q->objectName().mid(6).toULongLong());
  return out;
}

std::vector<PanelId> slot_order(const CanvasWidget& w) {
  std::vector<PanelId> out;
  for (const auto& s : w.canvas().panel_slots()) out.push_back(s.id);
  return out;
}

TEST_F(CanvasWidgets, FramesStackInSlotOrderAndAHeldBatchSyncsOnceAtTheEnd) {
  const PanelId a = add({10, 10, 300, 200}), b = add({100, 50, 300, 200}), c = add({200, 90, 300, 200});
  EXPECT_EQ(stacked(*w), slot_order(*w));
  w->canvas().bring_to_front(a);
  EXPECT_EQ(stacked(*w), (std::vector<PanelId>{b, c, a}));
  w->canvas().bring_to_front(b);
  EXPECT_EQ(stacked(*w), (std::vector<PanelId>{c, a, b}));
  // The panel on top at a point where all three overlap takes the pointer.
  EXPECT_EQ(w->childAt(250, 150)->window(), w->window());
  EXPECT_TRUE(reinterpret_cast<QWidget*>(w->frame(b))->isAncestorOf(w->childAt(250, 150)));

  // Held: changes reach the canvas model but not the frames, and the canvas does not repaint.
  w->hold_sync();
  w->hold_sync();
  EXPECT_FALSE(w->updatesEnabled());
  w->canvas().remove(c);
  const PanelId d = add({50, 30, 240, 160});
  w->canvas().bring_to_front(a);
  EXPECT_EQ(w->frame(d), nullptr);
  EXPECT_NE(w->frame(c), nullptr);
  w->release_sync();
  EXPECT_EQ(w->frame(d), nullptr) << "an inner hold's end changes nothing";
  w->release_sync();
  EXPECT_TRUE(w->updatesEnabled());
  ASSERT_NE(w->frame(d), nullptr);
  EXPECT_EQ(w->frame(c), nullptr);
  EXPECT_EQ(reinterpret_cast<QWidget*>(w->frame(d))->geometry(), QRect(50, 30, 240, 160));
  EXPECT_TRUE(reinterpret_cast<QWidget*>(w->frame(d))->isVisible());
  EXPECT_EQ(stacked(*w), (std::vector<PanelId>{b, d, a}));
  EXPECT_EQ(stacked(*w), slot_order(*w));
  w->release_sync();  // unbalanced: ignored
  EXPECT_TRUE(w->updatesEnabled());
}

TEST_F(CanvasWidgets, ButtonsDoNotStartMovesAndCloseRemoves) {
  PanelId a = add({10, 20, 300, 200});
  auto* settings = child<QAbstractButton>("settings-0");
  ASSERT_NE(settings, nullptr);
  QTest::mouseClick(settings, Qt::LeftButton);
  EXPECT_FALSE(w->canvas().moving());
  EXPECT_EQ(events.back(), CanvasEvent(event::SettingsRequested{a}));
  QTest::mouseClick(child<QAbstractButton>("refresh-0"), Qt::LeftButton);
  EXPECT_TRUE(w->canvas().is_refreshing(a));
  QPointer<QWidget> view = w->panel_view(a);
  QTest::mouseClick(child<QAbstractButton>("close-0"), Qt::LeftButton);
  EXPECT_EQ(w->canvas().slot(a), nullptr);
  EXPECT_EQ(events[events.size() - 2], CanvasEvent(event::PanelRemoved{a}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.isNull()) << "the removed panel's view is released";
}

TEST_F(CanvasWidgets, TitleBarMovesAndDoubleClickFills) {
  PanelId a = add({100, 100, 300, 200});
  QWidget* bar = child("drag-bar-0");
  ASSERT_NE(bar, nullptr);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(50, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 60), bar->mapToGlobal(QPointF(150, 60)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(150, 60));
  EXPECT_EQ(w->canvas().slot(a)->bounds, (Bounds{200, 150, 300, 200}));
  EXPECT_EQ(events.back(), CanvasEvent(event::LayoutChanged{}));
  QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(50, 10));
  EXPECT_EQ(w->canvas().slot(a)->bounds, (Bounds{0, 0, 1000, 600}));
}

TEST_F(CanvasWidgets, BadgeClickTogglesTheGroupMenu) {
  PanelId a = add({100, 100, 300, 200});
  QWidget* badge = child("grp-0");
  ASSERT_NE(badge, nullptr);
  QTest::mouseClick(badge, Qt::LeftButton);
  EXPECT_TRUE(w->canvas().menu_open());
  auto* option = child<QAbstractButton>("gm-0-2");
  ASSERT_NE(option, nullptr);
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_FALSE(w->canvas().menu_open());
  EXPECT_EQ(w->canvas().group_of(a), std::optional<std::uint8_t>(2));
  QTest::mouseClick(badge, Qt::LeftButton);
  QTest::mouseClick(badge, Qt::LeftButton);
  EXPECT_FALSE(w->canvas().menu_open());
}

TEST(StatusStrip, HiddenWithoutTextAndCopiesWholeText) {
  app();
  QWidget host;
  host.resize(120, 100);
  auto* bar = new status::StatusBar(&host);
  bar->setGeometry(0, 0, 120, 30);
  host.show();
  bar->set_status(std::nullopt);
  EXPECT_FALSE(bar->isVisible());
  bar->set_status(status::PanelStatus{"   ", status::Tone::Failed});
  EXPECT_FALSE(bar->isVisible());
  const std::string long_text = "\u8bf7\u6c42\u5931\u8d25: connection refused while fetching candles for BTC";
  bar->set_status(status::PanelStatus{long_text, status::Tone::Failed});
  EXPECT_TRUE(bar->isVisible());
  auto* text = bar->findChild<SelectableTextWidget*>();
  ASSERT_NE(text, nullptr);
  text->select_all();
  text->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), long_text);
}

TEST(SelectableTextWidgetTest, DragSelectsAndKeysCopy) {
  app();
  SelectableTextWidget t("hello world");
  t.resize(300, 40);
  t.show();
  const QFontMetrics fm = t.fontMetrics();
  const int x_w = fm.horizontalAdvance("hello ");
  QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(x_w + fm.horizontalAdvance("wo"), 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 5), t.mapToGlobal(QPointF(1, 5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&t, &move);
  QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(1, 5));
  EXPECT_EQ(t.state().start, 0u);
  EXPECT_EQ(t.state().end, 8u);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello wo");
  QTest::keyClick(&t, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(t.state().end, 11u);
  t.set_text("other");
  EXPECT_EQ(t.state().end, 0u);
}

// A right-aligned line ends at the widget's right edge; the pointer selects what is drawn
// under it, and the left-aligned default is unchanged.
TEST(SelectableTextWidgetTest, AlignedLineDrawsAndSelectsWhereItSits) {
  app();
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "right" : "left");
    selectable_text::Options opt;
    opt.single_line_elided = true;
    SelectableTextWidget t("hello", opt);
    if (right) t.set_alignment(Qt::AlignRight);
    t.resize(200, 20);
    QPalette pal = t.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    t.setPalette(pal);
    t.show();
    const QFontMetrics fm = t.fontMetrics();
    const int advance = fm.horizontalAdvance("hello");
    QImage img(t.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    t.render(&img);
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (qGray(img.pixel(x, y)) < 128) {
          if (first < 0) first = x;
          last = x;
        }
    ASSERT_GE(first, 0);
    const int origin = right ? t.width() - advance : 0;
    EXPECT_GE(first, origin - 1);
    EXPECT_LE(last, origin + advance);
    EXPECT_GE(last, origin + advance - fm.horizontalAdvance("o"));
    // From the text's start to just past "he": the two bytes drawn there.
    QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(origin + 1, 10));
    const QPointF to(origin + fm.horizontalAdvance("he") + 1, 10);
    QMouseEvent move(QEvent::MouseMove, to, t.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&t, &move);
    QTest::mouseRelease(&t, Qt::LeftButton, {}, to.toPoint());
    EXPECT_EQ(t.state().start, 0u);
    EXPECT_EQ(t.state().end, 2u);
  }
}

// A one-line text given exactly its size hint is drawn whole: the hint covers the fractional
// advance, so no last character gives way to the ellipsis. Compared with the same text given
// room to spare.
TEST(SelectableTextWidgetTest, LineAtItsSizeHintIsNotCut) {
  app();
  auto draw = [](const QString& text, const QFont& font, int extra) {
    selectable_text::Options opt;
    opt.single_line_elided = true;
    SelectableTextWidget t(text, opt);
    t.setFont(font);
    QPalette pal = t.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    t.setPalette(pal);
    const QSize hint = t.sizeHint();
    t.resize(hint.width() + extra, hint.height());
    QImage img(t.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    t.render(&img);
    return img.copy(0, 0, hint.width(), hint.height());
  };
  for (const double px : {10.0, 11.5, 12.0, 13.3}) {
    for (const QString& text : {QStringLiteral("2个"), QStringLiteral("Spot 余额"), QStringLiteral("1,234.5678"),
                                QStringLiteral("illicit")}) {
      SCOPED_TRACE((text + " @ " + QString::number(px)).toStdString());
      QFont font;
      font.setPixelSize(0);
      font.setPointSizeF(px * 0.75);
      EXPECT_EQ(draw(text, font, 0), draw(text, font, 40));
    }
  }
}

}  // namespace
}  // namespace ui_floating

namespace ui_floating {
namespace {
TEST(Theme, FromColoursKeepsFieldOrder) {
  using ui_baseui::to_qcolor;
  std::array<QColor, 12> c;
  for (int i = 0; i < 12; ++i) c[static_cast<std::size_t>(i)] = QColor::fromHsl(i * 20, 100, 120, 255 - i);
  CanvasTheme t = canvas_theme_from(c, false);
  EXPECT_FALSE(t.shadow);
  EXPECT_EQ(to_qcolor(t.canvas_bg).rgba(), c[0].rgba());
  EXPECT_EQ(to_qcolor(t.group_other).rgba(), c[11].rgba());
  EXPECT_EQ(to_qcolor(t.close_hover).rgba(), c[6].rgba());
}
}  // namespace
}  // namespace ui_floating
