/*
 * Drives one keyed widget through real key, mouse and clipboard events, each step building on the
 * selection left by the one before, then checks the one-line and the unkeyed variants.
 */
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/selectable_text.hpp>

namespace quillmarch::smart_money::selectable_text {
namespace {

using qt_testing::app;

TEST(AppSelectableText, KeyedIdNoSelectAllAndResetOnNewText) {
  app();
  std::unique_ptr<Widget> w(selectable_text_with_key("addr", "0xabc"));
  EXPECT_TRUE(w->objectName().startsWith("smart-money-selectable:"));
  EXPECT_TRUE(w->objectName().endsWith(":addr"));
  w->resize(200, 30);
  w->show();
  QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w->state().end, 0u) << "select-all is not handled here";
  QTest::mousePress(w.get(), Qt::LeftButton, {}, QPoint(0, 5));
  // Names the left button as held, so the move counts as a drag; it ends at x = 190, past the five
  // characters of "0xabc".
  QMouseEvent move(QEvent::MouseMove, QPointF(190, 5), w->mapToGlobal(QPointF(190, 5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w.get(), &move);
  QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(190, 5));
  EXPECT_EQ(w->state().end, 5u);
  // The new text also has five characters, so an end of 0 means the selection was dropped, not
  // clamped to a shorter text.
  w->set_text("0xdef");
  EXPECT_EQ(w->state().end, 0u);
  QGuiApplication::clipboard()->setText("before");
  w->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "an empty selection copies nothing";
  std::unique_ptr<Widget> line(selectable_line_with_key("summary", "a long summary line"));
  EXPECT_FALSE(line->hasHeightForWidth()) << "one line, cut to fit";
  EXPECT_TRUE(line->objectName().endsWith(":summary"));
  // Without a key the text itself becomes the key.
  std::unique_ptr<Widget> plain(selectable_text("text"));
  EXPECT_TRUE(plain->objectName().endsWith(":text"));
}

}  // namespace
}  // namespace quillmarch::smart_money::selectable_text
