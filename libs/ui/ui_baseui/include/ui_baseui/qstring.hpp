#pragma once
// The one conversion of UTF-8 text held as a std::string_view (or anything that converts to
// one) into a QString.
#include <string_view>
#include <QString>

namespace ui_baseui {

inline QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace ui_baseui
