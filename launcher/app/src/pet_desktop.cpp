#include "pet_desktop.h"

#include <cstdlib>
#include <memory>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <fmt/format.h>

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kNeedsX11 = "the pet's window needs an X11 desktop";
constexpr std::string_view kNoCompositor =
    "no compositing manager runs on the X11 screen {}, so the pet's window could not be "
    "transparent";

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* x11_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

void prefer_x11() {
  // Not overwriting: a user's or a test's own choice of platform wins.
  ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 0);
}

std::expected<void, std::string> pet_desktop_ready() {
  xcb_connection_t* connection = x11_connection();
  if (QGuiApplication::platformName() != QLatin1String("xcb") || connection == nullptr)
    return std::unexpected(std::string(kNeedsX11));

  // The screen the display name picks (":0.1" is screen 1), as Qt's own connection uses it.
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  std::free(host);
  const std::string selection = fmt::format("_NET_WM_CM_S{}", screen);
  const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(selection.size()),
                      selection.data()),
      nullptr));
  xcb_window_t owner = XCB_NONE;
  if (atom) {
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    if (reply) owner = reply->owner;
  }
  if (owner == XCB_NONE) return std::unexpected(fmt::format(kNoCompositor, screen));
  return {};
}

void share_input_region_with_frame(QWindow& window) {
  xcb_connection_t* connection = x11_connection();
  if (connection == nullptr || window.handle() == nullptr) return;
  const bool none = window.flags().testFlag(Qt::WindowTransparentForInput);
  auto current = static_cast<xcb_window_t>(window.winId());
  for (;;) {
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr));
    if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root) break;
    current = tree->parent;
    if (none) {
      xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                           XCB_CLIP_ORDERING_UNSORTED, current, 0, 0, 0, nullptr);
    } else {
      xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, current, 0, 0,
                     XCB_PIXMAP_NONE);
    }
  }
  xcb_flush(connection);
}

bool FrameInputRegion::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose) {
    if (auto* window = qobject_cast<QWindow*>(watched)) share_input_region_with_frame(*window);
  }
  return false;
}

}  // namespace orvel_launcher::shell
