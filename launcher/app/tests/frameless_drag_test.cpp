// Which part of a frameless window resizes it: a thin band along the edges, both edges near a
// corner, and nothing a few pixels further in, where the page keeps its clicks.
#include <gtest/gtest.h>

#include "frameless_drag.h"

namespace {

TEST(FramelessDrag, OnlyAThinBandAlongTheEdgesResizes) {
  using orvel_launcher::shell::edges_at;
  const QSize size(1280, 720);
  constexpr int kBand = 5;
  constexpr int kCorner = 14;
  struct Case {
    QPointF point;
    Qt::Edges edges;
  };
  const Case cases[] = {
      {{0, 360}, Qt::LeftEdge},
      {{4.9, 360}, Qt::LeftEdge},
      {{5, 360}, {}},
      {{640, 360}, {}},
      {{1279, 360}, Qt::RightEdge},
      {{1274.5, 360}, {}},
      {{640, 0}, Qt::TopEdge},
      {{640, 719}, Qt::BottomEdge},
      {{640, 714}, {}},
      {{0, 0}, Qt::LeftEdge | Qt::TopEdge},
      {{13, 2}, Qt::LeftEdge | Qt::TopEdge},
      {{14, 2}, Qt::TopEdge},
      {{2, 13}, Qt::LeftEdge | Qt::TopEdge},
      {{1270, 1}, Qt::RightEdge | Qt::TopEdge},
      {{1279, 719}, Qt::RightEdge | Qt::BottomEdge},
      {{3, 710}, Qt::LeftEdge | Qt::BottomEdge},
      // The window buttons' corner of the title bar is not an edge.
      {{20, 24}, {}},
      {{-1, 360}, {}},
      {{640, 720}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edges_at(c.point, size, kBand, kCorner), c.edges)
        << c.point.x() << "," << c.point.y();
  }
}

}  // namespace
