#include <ui_baseui/drop_shadow.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QPainterPath>

namespace ui_baseui {

namespace {

// One plane of coverage (0..1) row by row.
struct Plane {
  int w = 0;
  int h = 0;
  std::vector<float> v;
  float& at(int x, int y) {
    return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  }
};

// A box blur over `n` samples of a line: out[i] is the mean of in[i - lo .. i + hi].
void box_line(const float* in, float* out, int n, int stride, int lo, int hi) {
  const float scale = 1.0F / static_cast<float>(lo + hi + 1);
  double sum = 0;
  for (int k = -lo; k <= hi; ++k)
    if (k >= 0 && k < n) sum += in[static_cast<std::ptrdiff_t>(k) * stride];
  for (int i = 0; i < n; ++i) {
    out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<float>(sum) * scale;
    const int add = i + hi + 1;
    const int drop = i - lo;
    if (add < n) sum += in[static_cast<std::ptrdiff_t>(add) * stride];
    if (drop >= 0) sum -= in[static_cast<std::ptrdiff_t>(drop) * stride];
  }
}

// The three boxes that stand in for a Gaussian of `sigma` (the sizes the SVG filter rules give).
std::array<std::pair<int, int>, 3> boxes_for(double sigma) {
  const int d = static_cast<int>(std::floor(sigma * 3.0 * std::sqrt(2.0 * M_PI) / 4.0 + 0.5));
  if (d % 2 == 1) return {{{d / 2, d / 2}, {d / 2, d / 2}, {d / 2, d / 2}}};
  return {{{d / 2, d / 2 - 1}, {d / 2 - 1, d / 2}, {d / 2, d / 2}}};
}

// Columns are blurred a row at a time (a running sum per column), which keeps every pass on
// consecutive memory.
void box_columns(const std::vector<float>& in, std::vector<float>& out, int w, int h, int lo, int hi) {
  const float scale = 1.0F / static_cast<float>(lo + hi + 1);
  std::vector<float> sum(static_cast<std::size_t>(w), 0.0F);
  const auto row = [&](const std::vector<float>& v, int y) { return v.data() + static_cast<std::ptrdiff_t>(y) * w; };
  for (int k = 0; k <= std::min(hi, h - 1); ++k) {
    const float* r = row(in, k);
    for (int x = 0; x < w; ++x) sum[static_cast<std::size_t>(x)] += r[x];
  }
  for (int y = 0; y < h; ++y) {
    float* o = out.data() + static_cast<std::ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) o[x] = sum[static_cast<std::size_t>(x)] * scale;
    if (const int add = y + hi + 1; add < h) {
      const float* r = row(in, add);
      for (int x = 0; x < w; ++x) sum[static_cast<std::size_t>(x)] += r[x];
    }
    if (const int drop = y - lo; drop >= 0) {
      const float* r = row(in, drop);
      for (int x = 0; x < w; ++x) sum[static_cast<std::size_t>(x)] -= r[x];
    }
  }
}

void box_blur(Plane& p, double sigma) {
  if (sigma < 0.5) return;
  std::vector<float> tmp(p.v.size());
  const auto boxes = boxes_for(sigma);
  for (const auto& [lo, hi] : boxes) {
    for (int y = 0; y < p.h; ++y)
      box_line(&p.at(0, y), &tmp[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.w)], p.w, 1, lo, hi);
    p.v.swap(tmp);
  }
  for (const auto& [lo, hi] : boxes) {
    box_columns(p.v, tmp, p.w, p.h, lo, hi);
    p.v.swap(tmp);
  }
}

void gaussian_blur(Plane& p, double sigma) {
  if (sigma < 0.5) return;
  const int r = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> k(static_cast<std::size_t>(2 * r + 1));
  double total = 0;
  for (int i = -r; i <= r; ++i)
    total += k[static_cast<std::size_t>(i + r)] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  for (float& x : k) x = static_cast<float>(x / total);
  std::vector<float> tmp(p.v.size());
  const auto pass = [&](int n, int lines, int stride, int line_stride) {
    for (int l = 0; l < lines; ++l) {
      const float* in = p.v.data() + static_cast<std::ptrdiff_t>(l) * line_stride;
      float* out = tmp.data() + static_cast<std::ptrdiff_t>(l) * line_stride;
      for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int j = -r; j <= r; ++j)
          if (i + j >= 0 && i + j < n)
            s += k[static_cast<std::size_t>(j + r)] * in[static_cast<std::ptrdiff_t>(i + j) * stride];
        out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<float>(s);
      }
    }
    p.v.swap(tmp);
  };
  pass(p.w, p.h, 1, p.w);
  pass(p.h, p.w, p.w, 1);
}

}  // namespace

QMargins shadow_reach(std::span<const ShadowLayer> layers) {
  QMargins m;
  for (const ShadowLayer& l : layers) {
    const int grow = l.blur + l.spread;
    m.setLeft(std::max(m.left(), grow - l.dx));
    m.setRight(std::max(m.right(), grow + l.dx));
    m.setTop(std::max(m.top(), grow - l.dy));
    m.setBottom(std::max(m.bottom(), grow + l.dy));
  }
  return m;
}

namespace {

// The layers' coverage (0..1, black over black) of an image of the box grown by the reach, in
// device pixels, row by row.
struct Coverage {
  QSize size;
  std::vector<float> v;
};

Coverage cover(QSize box, double radius, std::span<const ShadowLayer> layers, double dpr, bool gaussian) {
  const QMargins reach = shadow_reach(layers);
  const QSize logical = box.grownBy(reach);
  Coverage out;
  out.size =
      QSize(static_cast<int>(std::ceil(logical.width() * dpr)), static_cast<int>(std::ceil(logical.height() * dpr)));
  out.v.assign(static_cast<std::size_t>(std::max(out.size.width(), 0)) *
                   static_cast<std::size_t>(std::max(out.size.height(), 0)),
               0.0F);
  for (const ShadowLayer& l : layers) {
    // The blur is worked out on a plane with room for its whole tail, then cut to the image.
    const double sigma = l.blur / 2.0 * dpr;
    const int pad = static_cast<int>(std::ceil(sigma * 3)) + 1;
    QImage mask(out.size.width() + 2 * pad, out.size.height() + 2 * pad, QImage::Format_Alpha8);
    mask.fill(0);
    {
      QPainter p(&mask);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.translate(pad, pad);
      p.scale(dpr, dpr);
      const QRectF shape = QRectF(QPointF(reach.left() + l.dx, reach.top() + l.dy), QSizeF(box))
                               .adjusted(-l.spread, -l.spread, l.spread, l.spread);
      const double r = std::max(0.0, radius + l.spread);
      if (shape.width() > 0 && shape.height() > 0) p.drawRoundedRect(shape, r, r);
    }
    Plane plane{mask.width(), mask.height(), {}};
    plane.v.resize(static_cast<std::size_t>(plane.w) * static_cast<std::size_t>(plane.h));
    for (int y = 0; y < plane.h; ++y) {
      const uchar* line = mask.constScanLine(y);
      for (int x = 0; x < plane.w; ++x) plane.at(x, y) = static_cast<float>(line[x]) / 255.0F;
    }
    if (gaussian)
      gaussian_blur(plane, sigma);
    else
      box_blur(plane, sigma);
    for (int y = 0; y < out.size.height(); ++y)
      for (int x = 0; x < out.size.width(); ++x) {
        float& c = out.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.size.width()) +
                         static_cast<std::size_t>(x)];
        const float a = std::clamp(plane.at(x + pad, y + pad), 0.0F, 1.0F) * l.alpha;
        c = c + a - c * a;
      }
  }
  return out;
}

// Away from the corners a shadow is the same along each edge: past twice the corner and the
// blur's reach, a wider box only repeats its middle column (a taller one its middle row). The
// length of a small box that shows all of that, moved from `length` by whole device pixels.
int template_length(int length, double radius, std::span<const ShadowLayer> layers, double dpr) {
  int reach = 0;
  for (const ShadowLayer& l : layers)
    reach = std::max(reach, 2 * l.blur + std::abs(l.spread) + std::abs(l.dx) + std::abs(l.dy));
  const int core = 2 * (static_cast<int>(std::ceil(radius)) + reach) + 2;
  if (length <= core + 8) return length;
  for (int t = core; t < core + 8; ++t) {
    const double shift = (length - t) * dpr;
    if (std::abs(shift - std::round(shift)) < 1e-9) return t;
  }
  return length;
}

QImage to_image(const Coverage& c) {
  QImage out(c.size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < c.size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const float* in = c.v.data() + static_cast<std::ptrdiff_t>(y) * c.size.width();
    for (int x = 0; x < c.size.width(); ++x) line[x] = qRgba(0, 0, 0, static_cast<int>(in[x] * 255.0F + 0.5F));
  }
  return out;
}

}  // namespace

QSize shadow_device_size(QSize box, std::span<const ShadowLayer> layers, double dpr) {
  const QSize full = box.grownBy(shadow_reach(layers));
  return {static_cast<int>(std::ceil(full.width() * dpr)), static_cast<int>(std::ceil(full.height() * dpr))};
}

QSize shadow_template_box(QSize box, double radius, std::span<const ShadowLayer> layers, double dpr) {
  return {template_length(box.width(), radius, layers, dpr), template_length(box.height(), radius, layers, dpr)};
}

ShadowTile shadow_tile(QSize template_box, double radius, std::span<const ShadowLayer> layers, double dpr) {
  ShadowTile t;
  t.image = to_image(cover(template_box, radius, layers, dpr, false));
  t.middle = QPoint(t.image.width() / 2, t.image.height() / 2);
  return t;
}

void draw_shadow_tile(QPainter& p, const ShadowTile& tile, QSize device_size, QPoint at, bool skip_middle) {
  const int tw = tile.image.width();
  const int th = tile.image.height();
  const int dx = device_size.width() - tw;
  const int dy = device_size.height() - th;
  if (dx < 0 || dy < 0) return;
  const int cx = tile.middle.x();
  const int cy = tile.middle.y();
  // Per axis: the part before the middle as it is, the middle line repeated over the added
  // length, the rest (from the middle line on) moved along by that length.
  struct Span {
    int from, length, to, to_length;
  };
  const std::array<Span, 3> cols{{{0, cx, 0, cx}, {cx, 1, cx, dx}, {cx, tw - cx, cx + dx, tw - cx}}};
  const std::array<Span, 3> rows{{{0, cy, 0, cy}, {cy, 1, cy, dy}, {cy, th - cy, cy + dy, th - cy}}};
  // A piece wholly outside the painter's clip draws nothing; the panels' shadows are repainted
  // a corner at a time, where most pieces (the stretched ones among them) lie outside.
  const bool clipped = p.hasClipping();
  const QRectF clip = clipped ? p.clipBoundingRect() : QRectF();
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (skip_middle && r == 1 && c == 1) continue;
      const Span& sx = cols[c];
      const Span& sy = rows[r];
      if (sx.to_length <= 0 || sy.to_length <= 0 || sx.length <= 0 || sy.length <= 0) continue;
      const QRect target(at.x() + sx.to, at.y() + sy.to, sx.to_length, sy.to_length);
      if (clipped && !clip.intersects(target)) continue;
      p.drawImage(target, tile.image, QRect(sx.from, sy.from, sx.length, sy.length));
    }
}

QImage drop_shadow_image(QSize box, double radius, std::span<const ShadowLayer> layers, double dpr,
                         bool exact_gaussian) {
  QImage out;
  if (exact_gaussian) {
    out = to_image(cover(box, radius, layers, dpr, true));
  } else {
    ShadowTile tile = shadow_tile(shadow_template_box(box, radius, layers, dpr), radius, layers, dpr);
    const QSize size = shadow_device_size(box, layers, dpr);
    if (size == tile.image.size()) {
      out = std::move(tile.image);
    } else {
      out = QImage(size, QImage::Format_ARGB32_Premultiplied);
      out.fill(0);
      QPainter p(&out);
      draw_shadow_tile(p, tile, size, QPoint(0, 0));
    }
  }
  out.setDevicePixelRatio(dpr);
  return out;
}

}  // namespace ui_baseui
