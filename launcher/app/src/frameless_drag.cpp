#include "frameless_drag.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

namespace orvel_launcher::shell {

namespace {

// Deep enough to hit with a mouse, shallow enough that the page's own controls near an edge
// keep their clicks.
constexpr int kBand = 5;
constexpr int kCorner = 14;

// _NET_WM_MOVERESIZE directions.
constexpr std::uint32_t kSizeTopLeft = 0;
constexpr std::uint32_t kSizeTop = 1;
constexpr std::uint32_t kSizeTopRight = 2;
constexpr std::uint32_t kSizeRight = 3;
constexpr std::uint32_t kSizeBottomRight = 4;
constexpr std::uint32_t kSizeBottom = 5;
constexpr std::uint32_t kSizeBottomLeft = 6;
constexpr std::uint32_t kSizeLeft = 7;
constexpr std::uint32_t kMove = 8;
constexpr std::uint32_t kSourceApplication = 1;
constexpr std::string_view kMoveResizeAtom = "_NET_WM_MOVERESIZE";

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

std::uint32_t direction_of(Qt::Edges edges) {
  const bool left = edges.testFlag(Qt::LeftEdge);
  const bool right = edges.testFlag(Qt::RightEdge);
  const bool top = edges.testFlag(Qt::TopEdge);
  const bool bottom = edges.testFlag(Qt::BottomEdge);
  if (top) return left ? kSizeTopLeft : right ? kSizeTopRight : kSizeTop;
  if (bottom) return left ? kSizeBottomLeft : right ? kSizeBottomRight : kSizeBottom;
  if (left) return kSizeLeft;
  if (right) return kSizeRight;
  return kMove;
}

Qt::CursorShape cursor_for(Qt::Edges edges) {
  switch (direction_of(edges)) {
    case kSizeTopLeft:
    case kSizeBottomRight:
      return Qt::SizeFDiagCursor;
    case kSizeTopRight:
    case kSizeBottomLeft:
      return Qt::SizeBDiagCursor;
    case kSizeLeft:
    case kSizeRight:
      return Qt::SizeHorCursor;
    default:
      return Qt::SizeVerCursor;
  }
}

// Asks an X11 window manager to take the drag over from where the pointer is now, unless the
// left button is already up (as after a quick click). False when this is not X11 or the server
// did not answer.
bool x11_move_resize(QWindow& window, std::uint32_t direction) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, id), nullptr));
  const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kMoveResizeAtom.size()),
                      kMoveResizeAtom.data()),
      nullptr));
  if (!pointer || !atom) return false;
  if ((pointer->mask & XCB_BUTTON_MASK_1) == 0) return true;

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = atom->atom;
  message.data.data32[0] = static_cast<std::uint32_t>(pointer->root_x);
  message.data.data32[1] = static_cast<std::uint32_t>(pointer->root_y);
  message.data.data32[2] = direction;
  message.data.data32[3] = XCB_BUTTON_INDEX_1;
  message.data.data32[4] = kSourceApplication;
  // The window manager grabs the pointer for the drag: the press's implicit grab must go first.
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  xcb_send_event(connection, 0, pointer->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  return true;
}

}  // namespace

Qt::Edges edges_at(QPointF point, QSize size, int band, int corner) {
  const double x = point.x();
  const double y = point.y();
  const double w = size.width();
  const double h = size.height();
  if (x < 0 || y < 0 || x >= w || y >= h) return {};
  const bool near_left = x < band;
  const bool near_right = x >= w - band;
  const bool near_top = y < band;
  const bool near_bottom = y >= h - band;
  if (!near_left && !near_right && !near_top && !near_bottom) return {};
  Qt::Edges edges;
  if (near_left || ((near_top || near_bottom) && x < corner)) edges |= Qt::LeftEdge;
  if (near_right || ((near_top || near_bottom) && x >= w - corner)) edges |= Qt::RightEdge;
  if (near_top || ((near_left || near_right) && y < corner)) edges |= Qt::TopEdge;
  if (near_bottom || ((near_left || near_right) && y >= h - corner)) edges |= Qt::BottomEdge;
  return edges;
}

FramelessDrag::FramelessDrag(QWindow& window) : QObject(&window), window_(window) {
  window_.installEventFilter(this);
}

FramelessDrag::~FramelessDrag() {
  show_cursor({});
}

FramelessDrag* FramelessDrag::of(QWindow& window) {
  return window.findChild<FramelessDrag*>(QString(), Qt::FindDirectChildrenOnly);
}

void FramelessDrag::start_move() {
  hand_over({});
}

void FramelessDrag::hand_over(Qt::Edges edges) {
  if (x11_move_resize(window_, direction_of(edges))) return;
  if (edges == Qt::Edges{})
    window_.startSystemMove();
  else
    window_.startSystemResize(edges);
}

bool FramelessDrag::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  switch (event->type()) {
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // While a button is held the press belongs to whatever took it.
      if (mouse->buttons() == Qt::NoButton)
        show_cursor(edges_at(mouse->position(), window_.size(), kBand, kCorner));
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const Qt::Edges edges = edges_at(mouse->position(), window_.size(), kBand, kCorner);
      if (mouse->button() != Qt::LeftButton || edges == Qt::Edges{}) return false;
      // The window manager draws its own cursor for the drag; ours comes back on the next move.
      show_cursor({});
      hand_over(edges);
      return true;
    }
    case QEvent::Leave:
    case QEvent::Hide:
      show_cursor({});
      return false;
    default:
      return false;
  }
}

// An application-wide override, as the page sets its own cursor on the widgets below at every
// move; it stands only while the pointer is in the band.
void FramelessDrag::show_cursor(Qt::Edges edges) {
  const int wanted = edges == Qt::Edges{} ? -1 : static_cast<int>(cursor_for(edges));
  if (wanted == cursor_) return;
  if (wanted < 0)
    QGuiApplication::restoreOverrideCursor();
  else if (cursor_ < 0)
    QGuiApplication::setOverrideCursor(QCursor(static_cast<Qt::CursorShape>(wanted)));
  else
    QGuiApplication::changeOverrideCursor(QCursor(static_cast<Qt::CursorShape>(wanted)));
  cursor_ = wanted;
}

}  // namespace orvel_launcher::shell
