/*
 * Paints a finished diagram image at its logical size, or scaled down in proportion when the
 * widget is narrower. heightForWidth and paintEvent apply the same formula, so the height given to
 * the layout fits the picture.
 */
#pragma once
// The widget a rendered diagram is shown in.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace ui_markdown::view {

// A diagram shown at its logical size, narrowed (keeping its proportions) to the width it has.
class DiagramImage : public QWidget {
 public:
  DiagramImage(std::shared_ptr<const QImage> image, float width, float height, QWidget* parent)
      : QWidget(parent), image_(std::move(image)), width_(width), height_(height) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // A 400 by 300 diagram is 150 high at width 200 and stays 300 high at width 800, as it is not
    // enlarged.
    const double shown = std::min<double>(width_, width);
    return width_ > 0 ? static_cast<int>(std::ceil(shown * height_ / width_)) : 0;
  }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(height_))};
  }
  // Lets a layout shrink the widget below its size hint.
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setClipRect(rect());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double w = std::min<double>(width_, width());
    // The target is in logical units, so the image's denser pixels are scaled into it.
    p.drawImage(QRectF(0, 0, w, w * height_ / width_), *image_);
  }

 private:
  std::shared_ptr<const QImage> image_;
  float width_;
  float height_;
};

}  // namespace ui_markdown::view
