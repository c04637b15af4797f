#include <set>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QString>

#include <ui_baseui/qstring.hpp>
#include <ui_fonts/ui_fonts.hpp>

namespace ui_fonts {

int register_with_qt() {
  int accepted = 0;
  std::set<const std::uint8_t*> seen;
  for (const Bytes bytes : fonts()) {
    if (!seen.insert(bytes.data()).second) {
      ++accepted;  // the same file under a second name is registered already
      continue;
    }
    // The data lives as long as the program, so Qt may keep referring to it without a copy.
    const auto data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (QFontDatabase::addApplicationFontFromData(data) >= 0) ++accepted;
  }
  for (const auto& alias : family_aliases()) {
    QFont::insertSubstitution(ui_baseui::to_qstring(alias.family), ui_baseui::to_qstring(alias.packaged_family));
  }
  return accepted;
}

}  // namespace ui_fonts
