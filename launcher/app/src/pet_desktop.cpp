#include "pet_desktop.h"

#include <cstdlib>
#include <memory>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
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

PetInputRegion::PetInputRegion(QWidget& pet) : QObject(&pet), pet_(pet) {
  pet_.installEventFilter(this);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

PetInputRegion::~PetInputRegion() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

PetInputRegion* PetInputRegion::of(const QWidget& pet) {
  return pet.findChild<PetInputRegion*>(QString(), Qt::FindDirectChildrenOnly);
}

void PetInputRegion::set_transparent(bool transparent) {
  transparent_ = transparent;
  apply();
}

void PetInputRegion::apply() {
  if (pet_.internalWinId() == 0) return;  // applied once the native window exists
  if (QWindow* handle = pet_.windowHandle())
    handle->setFlag(Qt::WindowTransparentForInput, transparent_);
  shape_window_and_frame();
}

// The pet's own window too: Qt gives it, when input is wanted again, a rectangle of the size it
// had then, which a later resize would not widen; no shape at all always covers the window.
void PetInputRegion::shape_window_and_frame() const {
  xcb_connection_t* connection = x11_connection();
  auto current = static_cast<xcb_window_t>(pet_.internalWinId());
  if (connection == nullptr || current == XCB_NONE) return;
  for (;;) {
    if (transparent_) {
      xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                           XCB_CLIP_ORDERING_UNSORTED, current, 0, 0, 0, nullptr);
    } else {
      xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, current, 0, 0,
                     XCB_PIXMAP_NONE);
    }
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr));
    if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root) break;
    current = tree->parent;
  }
  xcb_flush(connection);
}

bool PetInputRegion::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const auto pet = static_cast<xcb_window_t>(pet_.internalWinId());
  // Mapped, the pet sits in the frame the window manager made for it (a new one after each hide).
  const std::uint8_t kind = event->response_type & 0x7f;
  if (kind == XCB_MAP_NOTIFY && pet != XCB_NONE &&
      reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == pet)
    shape_window_and_frame();
  return false;
}

bool PetInputRegion::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &pet_ && event->type() == QEvent::WinIdChange) apply();
  return false;
}

PetShowsNormal::PetShowsNormal(QWidget& pet) : QObject(&pet) {
  pet.installEventFilter(this);
}

bool PetShowsNormal::eventFilter(QObject* watched, QEvent* event) {
  // The show event comes before the native window is mapped.
  auto* pet = qobject_cast<QWidget*>(watched);
  if (pet != nullptr && event->type() == QEvent::Show && pet->isMinimized())
    pet->setWindowState(pet->windowState() & ~Qt::WindowMinimized);
  return false;
}

}  // namespace orvel_launcher::shell
