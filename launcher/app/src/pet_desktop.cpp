#include "pet_desktop.h"

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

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

}  // namespace

void prefer_x11() {
  // Not overwriting: a user's or a test's own choice of platform wins.
  ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 0);
}

std::expected<void, std::string> pet_desktop_ready() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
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

}  // namespace orvel_launcher::shell
