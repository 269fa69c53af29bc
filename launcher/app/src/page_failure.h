// The plain message a window shows in its page's place once the page keeps dying (page_revival.h):
// what happened, where the launcher's log is, and two buttons, "Try again" (the page is loaded
// once more) and "Quit". It is made of Qt's own widgets, so it needs nothing of the web engine
// that failed, and it is the window's only content while shown: the page that drew the window's
// own buttons is gone.
//
// Made as a child of the window it covers, hidden; it follows the window's size. GUI thread only.
#pragma once

#include <filesystem>
#include <functional>

#include <QWidget>

class QLabel;
class QPushButton;

namespace orvel_launcher::shell {

class PageFailure final : public QWidget {
 public:
  struct Handlers {
    std::function<void()> try_again;  // the message has hidden itself
    std::function<void()> quit;
  };

  PageFailure(QWidget& window, const std::filesystem::path& log_file, Handlers handlers);

  // Covers the window, with the keyboard's focus on "Try again".
  void show_over();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QPushButton* try_again_;
};

}  // namespace orvel_launcher::shell
