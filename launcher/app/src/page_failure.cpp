/*
 * Builds a message widget that covers its window, and reports the user's choice through two
 * callbacks. The constructor lays everything out once and leaves the widget hidden; show_over()
 * then fits it to the window and brings it to the front. An event filter on the window keeps the
 * two the same size, whether the message is shown or not.
 */
#include "page_failure.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kTitle = "This window stopped working";
constexpr std::string_view kText =
    "Its page stopped working several times in a row, so the launcher no longer loads it again "
    "by itself. Your games, your settings and a download in progress are not affected.\n\n"
    "The launcher’s log, which says more, is at\n{}";
constexpr std::string_view kTryAgain = "Try again";
constexpr std::string_view kQuit = "Quit";
constexpr int kTextWidth = 520;

// The texts are UTF-8 and the body has a typographic apostrophe, which a Latin-1 conversion would
// garble.
QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

PageFailure::PageFailure(QWidget& window, const std::filesystem::path& log_file, Handlers handlers)
    : QWidget(&window), window_(window) {
  setAutoFillBackground(true);
  auto* title = new QLabel(text(kTitle), this);
  QFont bigger = title->font();
  bigger.setPointSizeF(bigger.pointSizeF() * 1.4);
  bigger.setBold(true);
  title->setFont(bigger);
  auto* body = new QLabel(text(fmt::format(kText, log_file.string())), this);
  body->setWordWrap(true);
  body->setFixedWidth(kTextWidth);
  // The log's path can be selected and copied.
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);

  try_again_ = new QPushButton(text(kTryAgain), this);
  auto* quit = new QPushButton(text(kQuit), this);
  // Return and Enter press the button that has the focus, as in a dialog.
  try_again_->setAutoDefault(true);
  quit->setAutoDefault(true);
  // Hiding comes first, so a handler that brings the message up again is not undone by it.
  connect(try_again_, &QPushButton::clicked, this, [this, done = std::move(handlers.try_again)] {
    hide();
    if (done) done();
  });
  connect(quit, &QPushButton::clicked, this, [done = std::move(handlers.quit)] {
    if (done) done();
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(quit);
  buttons->addWidget(try_again_);
  auto* column = new QVBoxLayout;
  column->addWidget(title);
  column->addSpacing(12);
  column->addWidget(body);
  column->addSpacing(20);
  column->addLayout(buttons);
  auto* centred = new QHBoxLayout(this);
  centred->addStretch();
  centred->addLayout(column);
  centred->addStretch();
  // The column stands in the middle of the window, whatever its height.
  column->insertStretch(0);
  column->addStretch();

  // An explicit hide keeps Qt from showing this child along with its window.
  hide();
  window.installEventFilter(this);
}

void PageFailure::show_over() {
  // The filter sees only later resizes, so the size the window already had is taken here.
  setGeometry(window_.rect());
  raise();
  show();
  try_again_->setFocus();
}

bool PageFailure::eventFilter(QObject* watched, QEvent* event) {
  // The window's rect() already holds the new size when the event arrives; returning false lets
  // the window handle the event too.
  if (watched == &window_ && event->type() == QEvent::Resize) setGeometry(window_.rect());
  return false;
}

}  // namespace orvel_launcher::shell
