// A launcher window: one top-level web view showing one packaged page, with its own end of the
// bridge. It tells whoever made it when a new document of its page announces itself over the
// bridge (`new_document`), and when its page ends (`page_ended`): at that announce, which
// replaced the page before, and when the page's renderer process ends, which takes the page with
// it whether or not another one ever comes. What the back end kept for a page ends with it.
//
// The web engine gives each renderer process a view of its own, and a new view knows nothing of
// what was set on the one before: a page background kept with `keep_background` is given to
// every view the page gets.
//
// The page hears the pointer over it as soon as it is back, even when it does not move: the web
// engine alone would tell it only at the pointer's next move, and the page would show no hover
// until then.
//
// The view stays on the launcher's own pages: a navigation away from orvel://localhost/ is
// refused (web links go through the command `open_url`), no page opens a new window, and there
// is no browser context menu. The window reports its close requests and its moves and resizes to
// whoever made it; it makes no decision of its own.
//
// GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "bridge.h"
#include "orvel_launcher/base/page_console.h"

class QWebChannel;
class QWebEngineProfile;

namespace orvel_launcher::shell {

class PointerReturn;

// A page that keeps to the launcher's origin, and to its share of the log (page_console.h).
class GuardedPage final : public QWebEnginePage {
 public:
  GuardedPage(QWebEngineProfile* profile, std::string label, QObject* parent);

  // True for addresses of the launcher's own pages (scheme "orvel", host "localhost").
  static bool is_own_page(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  void tell_left_out(std::uint64_t count) const;
  // Tells the count of the messages left out once there is room, unless a message tells it first.
  void tell_left_out_later();

  std::string label_;
  page_console::Limit console_;
  QTimer left_out_timer_;
};

class PageWindow final : public QWebEngineView {
  Q_OBJECT

 public:
  struct Handlers {
    // A close request: answers whether the window may close (false: the request is refused).
    std::function<bool()> on_close;
    // The window moved or changed size.
    std::function<void()> on_geometry;
  };

  // `flags` are the top-level window's flags; `parent` is the window this one belongs to, or null.
  PageWindow(std::string label, QWebEngineProfile* profile, InvokeCommand invoke, Handlers handlers,
             QWidget* parent, Qt::WindowFlags flags);

  const std::string& label() const { return bridge_->label(); }
  Bridge& bridge() { return *bridge_; }

  // Loads the packaged page `page` ("index.html").
  void open_page(std::string_view page);
  // Loads the page last opened again, as it is packaged.
  void reopen_page();
  // Hands the page's renderer the bridge script again, for the documents it makes from now on.
  void give_bridge_again();
  // The page's background from now on, for the view it has and for every view a later renderer
  // of it gets (Qt::transparent: what lies behind the window shows where the page draws nothing).
  void keep_background(const QColor& color);

  // The window operation of the page's title bar.
  void start_system_move();

 Q_SIGNALS:
  // A new document of the window's page announced itself, before any call of its own.
  void new_document();
  // The window's page is gone: a new document announced itself in its place (after
  // `new_document`), or its renderer process ended, for whatever reason.
  void page_ended();

 protected:
  void childEvent(QChildEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply_background();

  Handlers handlers_;
  QUrl page_url_;
  std::optional<QColor> background_;  // kept for every view; none: the engine's own
  QWebEngineScript bridge_script_;
  Bridge* bridge_;
  QWebChannel* channel_;
  PointerReturn* pointer_return_ = nullptr;  // a child of this window
};

}  // namespace orvel_launcher::shell
