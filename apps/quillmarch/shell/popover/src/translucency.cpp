/*
 * Decides whether see-through parts of a window will be shown as such, by asking the X server
 * whether a compositing manager owns its screen's selection; platforms other than xcb count as
 * able.
 */
#include "translucency.hpp"

#include <cstdlib>
#include <string>

#include <QGuiApplication>

#if QT_CONFIG(xcb)
#define QM_POPOVER_X11 1
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

namespace quillmarch::popover {

namespace {

#ifdef QM_POPOVER_X11
// The screen number of the display name ("host:display.screen"), 0 when it names none.
int x11_screen_number() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return 0;
  const std::string name(display);
  // Searching for the dot from the last colon on skips dots in the host name: "my.host:0" gives 0
  // and "my.host:0.1" gives 1.
  const auto colon = name.rfind(':');
  const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
  if (dot == std::string::npos) return 0;
  return std::atoi(name.c_str() + dot + 1);
}

bool x11_compositing(xcb_connection_t* c) {
  const std::string atom_name = "_NET_WM_CM_S" + std::to_string(x11_screen_number());
  // The argument 1 asks for an existing atom only, so the query does not create the name on the
  // server.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(atom_name.size()), atom_name.data()), nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  // The name was never interned, so no manager can have claimed it.
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  // Replies belong to the caller; free accepts the null of a failed request.
  std::free(owner);
  return owned;
}
#endif

}  // namespace

bool translucent_windows_shown() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return true;
#ifdef QM_POPOVER_X11
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 && x11->connection() && x11_compositing(x11->connection());
#else
  // Running on xcb without X11 support built in, there is no way to ask, so the answer is no.
  return false;
#endif
}

}  // namespace quillmarch::popover
