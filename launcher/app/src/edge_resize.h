// Resizing a frameless window by its edges and corners.
//
// The window manager draws no frame around a frameless window, so nothing of its own resizes it.
// `EdgeResize` watches the mouse over the whole window, before any widget in it sees the events:
// within a few pixels of an edge (or of two, near a corner) the pointer shows the system's resize
// cursor, and a press of the left button there hands the rest of the drag to the window manager
// (`QWindow::startSystemResize`), which keeps to the window's minimum size. Everything further in
// reaches the widgets as before.
//
// GUI thread only. Made as a child of the window it watches.
#pragma once

#include <optional>

#include <QObject>
#include <QPointF>
#include <QSize>

class QWindow;

namespace orvel_launcher::shell {

// The edges a point of a window of `size` lies on, or none: `band` pixels deep along each edge,
// and `corner` pixels along an edge from a corner count for both edges of that corner.
Qt::Edges edges_at(QPointF point, QSize size, int band, int corner);

class EdgeResize final : public QObject {
 public:
  explicit EdgeResize(QWindow& window);
  ~EdgeResize() override;

  EdgeResize(const EdgeResize&) = delete;
  EdgeResize& operator=(const EdgeResize&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_cursor(Qt::Edges edges);

  QWindow& window_;
  std::optional<Qt::CursorShape> cursor_;  // the resize cursor shown over the page, if any
};

}  // namespace orvel_launcher::shell
