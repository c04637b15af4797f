#include "svg_test_support.hpp"

#include <QByteArray>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QtGlobal>

#include <qt_testing/qt_testing.hpp>

namespace mermaid_svg_testing {

std::string svg_problem(const std::string& svg) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_testing::app();
  const QByteArray bytes(svg.data(), static_cast<qsizetype>(svg.size()));
  QXmlStreamReader xml(bytes);
  while (!xml.atEnd()) xml.readNext();
  if (xml.hasError()) return "XML: " + xml.errorString().toStdString();
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid()) return "Qt SVG refused it";
  return {};
}

}  // namespace mermaid_svg_testing
