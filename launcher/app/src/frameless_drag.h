// Moving and resizing a frameless window with the mouse.
//
// The window manager draws no frame around a frameless window, so nothing of its own moves or
// resizes it. `FramelessDrag` watches the mouse over the whole window, before any widget in it
// sees the events: within a few pixels of an edge (or of two, near a corner) the pointer shows the
// system's resize cursor, and a press of the left button there hands the rest of the drag to the
// window manager, which keeps to the window's minimum size. Everything further in reaches the
// widgets as before; the page's title bar asks for a move through `start_move`.
//
// On X11 the hand-off is the window manager's _NET_WM_MOVERESIZE request, made here from the
// pointer's own position on the screen: Qt's `startSystemMove`/`startSystemResize` derive it from
// where Qt believes the window stands, which can lag behind where the window manager put it, and
// the window then jumps by the difference. Elsewhere Qt's own hand-off is used.
//
// GUI thread only. Made as a child of the window it serves.
#pragma once

#include <cstdint>

#include <QObject>
#include <QPointF>
#include <QSize>

class QWindow;

namespace orvel_launcher::shell {

// The edges a point of a window of `size` lies on, or none: `band` pixels deep along each edge,
// and `corner` pixels along an edge from a corner count for both edges of that corner.
Qt::Edges edges_at(QPointF point, QSize size, int band, int corner);

class FramelessDrag final : public QObject {
 public:
  explicit FramelessDrag(QWindow& window);
  ~FramelessDrag() override;

  FramelessDrag(const FramelessDrag&) = delete;
  FramelessDrag& operator=(const FramelessDrag&) = delete;

  // The one made for `window`, if any.
  static FramelessDrag* of(QWindow& window);

  // Lets the window manager move the window with the pointer while the left button stays down.
  void start_move();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Hands the drag over to the window manager: `edges` empty for a move.
  void hand_over(Qt::Edges edges);
  void show_cursor(Qt::Edges edges);

  QWindow& window_;
  int cursor_ = -1;  // the resize cursor shown over the page, or -1
};

}  // namespace orvel_launcher::shell
