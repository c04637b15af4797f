#pragma once
// Plain types of the floating panel canvas.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <ui_geometry/ui_geometry.hpp>

namespace ui_floating {

using PanelId = std::uint64_t;

// A panel's view, owned by its slot; the window layer stores its widget in here and the
// canvas never looks inside.
using ViewHandle = std::shared_ptr<void>;

using Point = ui_geometry::Point;
using Size = ui_geometry::Size;
using Bounds = ui_geometry::Rect;

struct PanelSnapshot {
  std::string title;
  PanelId id = 0;
  Bounds bounds;
  std::uint8_t group = 0;
  friend bool operator==(const PanelSnapshot&, const PanelSnapshot&) = default;
};

namespace event {
struct PanelAdded {
  PanelId id;
  friend bool operator==(const PanelAdded&, const PanelAdded&) = default;
};
struct LayoutChanged {
  friend bool operator==(const LayoutChanged&, const LayoutChanged&) = default;
};
struct PanelRemoved {
  PanelId id;
  friend bool operator==(const PanelRemoved&, const PanelRemoved&) = default;
};
struct GroupChanged {
  PanelId id;
  std::uint8_t group;
  friend bool operator==(const GroupChanged&, const GroupChanged&) = default;
};
struct RefreshRequested {
  PanelId id;
  friend bool operator==(const RefreshRequested&, const RefreshRequested&) = default;
};
struct SettingsRequested {
  PanelId id;
  friend bool operator==(const SettingsRequested&, const SettingsRequested&) = default;
};
}  // namespace event

using CanvasEvent = std::variant<event::PanelAdded, event::LayoutChanged, event::PanelRemoved, event::GroupChanged,
                                 event::RefreshRequested, event::SettingsRequested>;

// A panel dragged onto the canvas: its title, a factory of its view and its size.
struct DragPanel {
  std::string title;
  std::function<ViewHandle()> make_view;
  Size size;
};

// Panel title -> label to show in the title bar; the application hands one to each canvas.
using LabelResolver = std::function<std::string(std::string_view)>;

// Label and colour of a link group: "1", "2", "3", "L" for 99, "N" otherwise.
const char* group_label(std::uint8_t group);

}  // namespace ui_floating
