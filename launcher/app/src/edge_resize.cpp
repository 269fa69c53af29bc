#include "edge_resize.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

namespace orvel_launcher::shell {

namespace {

// Deep enough to hit with a mouse, shallow enough that the page's own controls near an edge
// keep their clicks.
constexpr int kBand = 5;
constexpr int kCorner = 14;

Qt::CursorShape cursor_for(Qt::Edges edges) {
  const bool left = edges.testFlag(Qt::LeftEdge);
  const bool right = edges.testFlag(Qt::RightEdge);
  const bool top = edges.testFlag(Qt::TopEdge);
  const bool bottom = edges.testFlag(Qt::BottomEdge);
  if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
  if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
  if (left || right) return Qt::SizeHorCursor;
  return Qt::SizeVerCursor;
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

EdgeResize::EdgeResize(QWindow& window) : QObject(&window), window_(window) {
  window_.installEventFilter(this);
}

EdgeResize::~EdgeResize() {
  show_cursor({});
}

bool EdgeResize::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  switch (event->type()) {
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // While a button is held the press belongs to whatever took it, the page or a resize.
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
      window_.startSystemResize(edges);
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
void EdgeResize::show_cursor(Qt::Edges edges) {
  const std::optional<Qt::CursorShape> wanted =
      edges == Qt::Edges{} ? std::nullopt : std::optional(cursor_for(edges));
  if (wanted == cursor_) return;
  if (!wanted)
    QGuiApplication::restoreOverrideCursor();
  else if (!cursor_)
    QGuiApplication::setOverrideCursor(QCursor(*wanted));
  else
    QGuiApplication::changeOverrideCursor(QCursor(*wanted));
  cursor_ = wanted;
}

}  // namespace orvel_launcher::shell
