#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <ui_fonts/ui_fonts.hpp>
#include <ui_markdown/raster.hpp>

namespace ui_markdown::raster {

namespace {

constexpr const char* kDiagramFamily = "Hack";

// The one font set of every diagram, made once per process: the embedded monospace faces and
// the Chinese face registered with the application's font database, and the Chinese families
// behind "Hack" for characters it lacks.
void ensure_svg_fonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* file : {"Hack-Regular.ttf", "Hack-Bold.ttf", "Hack-Italic.ttf", "Hack-BoldItalic.ttf",
                             "HarmonyOS_Sans_SC_Regular.ttf"}) {
      if (!ui_fonts::font_file(file)) {
        std::fprintf(stderr, "内嵌字体 %s 必须存在\n", file);
        std::abort();
      }
    }
    (void)ui_fonts::register_with_qt();
    QFont::insertSubstitutions(kDiagramFamily, {"PingFang SC", "HarmonyOS Sans SC"});
  });
}

// Every family the SVG names becomes "Hack": in presentation attributes, in style attributes
// and in style sheets. The root also gets "Hack" so text without a family uses it.
QString force_diagram_family(const QString& svg) {
  static const QRegularExpression css_decl(QStringLiteral(R"(font-family\s*:[^;}]*)"));
  static const QRegularExpression blocks(
      QStringLiteral(R"((<style\b[^>]*>)(.*?)(</style\s*>)|(\bstyle\s*=\s*)("[^"]*"|'[^']*')|)"
                     R"((\bfont-family\s*=\s*)("[^"]*"|'[^']*'))"),
      QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
  const QString family = QString::fromLatin1(kDiagramFamily);
  QString out;
  out.reserve(svg.size() + 32);
  qsizetype copied = 0;
  auto it = blocks.globalMatch(svg);
  while (it.hasNext()) {
    const auto m = it.next();
    out += QStringView(svg).mid(copied, m.capturedStart() - copied);
    if (m.capturedStart(1) >= 0) {
      QString body = m.captured(2);
      body.replace(css_decl, "font-family:" + family);
      out += m.captured(1) + body + m.captured(3);
    } else if (m.capturedStart(4) >= 0) {
      QString value = m.captured(5);
      value.replace(css_decl, "font-family:" + family);
      out += m.captured(4) + value;
    } else {
      const QChar quote = m.captured(7).front();
      out += m.captured(6) + quote + family + quote;
    }
    copied = m.capturedEnd();
  }
  out += QStringView(svg).mid(copied);
  static const QRegularExpression root(QStringLiteral(R"(<svg\b)"));
  const auto r = root.match(out);
  if (r.hasMatch()) out.insert(r.capturedEnd(), QStringLiteral(" font-family=\"") + family + '"');
  return out;
}

// A length of the root element in logical pixels: a plain number or one in "px". Anything
// else (percentages, other units) is unknown; an out-of-range number counts as infinite.
std::optional<double> parse_length(QStringView text) {
  QString t = text.trimmed().toString();
  if (t.endsWith(QLatin1String("px"))) t.chop(2);
  const QByteArray bytes = t.toLatin1();
  double v = 0;
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;
  if (ec != std::errc() || end != last) return std::nullopt;
  return v;
}

// The SVG's own size: the root's width and height, else its view box.
std::optional<std::pair<double, double>> intrinsic_size(const QByteArray& svg) {
  QXmlStreamReader xml(svg);
  while (!xml.atEnd() && !xml.isStartElement()) xml.readNext();
  if (!xml.isStartElement() || xml.name() != QLatin1String("svg")) return std::nullopt;
  const auto attrs = xml.attributes();
  std::optional<double> w, h;
  if (attrs.hasAttribute("width")) w = parse_length(attrs.value("width"));
  if (attrs.hasAttribute("height")) h = parse_length(attrs.value("height"));
  if (!w || !h) {
    const auto parts = attrs.value("viewBox").toString().split(QRegularExpression(R"([\s,]+)"), Qt::SkipEmptyParts);
    if (parts.size() == 4) {
      if (!w) w = parse_length(parts[2]);
      if (!h) h = parse_length(parts[3]);
    }
  }
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

}  // namespace

std::optional<RasterizedSvg> rasterize_svg(std::string_view svg, float scale) {
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  ensure_svg_fonts();
  const QByteArray text =
      force_diagram_family(QString::fromUtf8(svg.data(), static_cast<qsizetype>(svg.size()))).toUtf8();
  const auto size = intrinsic_size(text);
  // A size that is not a positive finite number would make a canvas of nonsense dimensions.
  if (!size || !std::isfinite(size->first) || !std::isfinite(size->second) || size->first <= 0 || size->second <= 0) {
    return std::nullopt;
  }
  QSvgRenderer renderer;
  if (!renderer.load(text) || !renderer.isValid()) return std::nullopt;
  const double pw = std::max(1.0, std::ceil(size->first * scale));
  const double ph = std::max(1.0, std::ceil(size->second * scale));
  if (pw > kMaxRasterSide || ph > kMaxRasterSide) return std::nullopt;
  QImage canvas(static_cast<int>(pw), static_cast<int>(ph), QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size->first * scale, size->second * scale));
  }
  auto image = std::make_shared<QImage>(canvas.convertToFormat(QImage::Format_ARGB32));
  if (image->isNull()) return std::nullopt;
  image->setDevicePixelRatio(scale);
  return RasterizedSvg{std::move(image), static_cast<float>(size->first), static_cast<float>(size->second)};
}

}  // namespace ui_markdown::raster
