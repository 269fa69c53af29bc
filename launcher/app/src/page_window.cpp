#include "page_window.h"

#include <algorithm>
#include <chrono>

#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include "frameless_drag.h"
#include "orvel/log.h"
#include "url_schemes.h"

namespace orvel_launcher::shell {

namespace {
constexpr std::string_view kLogTarget = "orvel_launcher::shell";
}

// The engine passes a Leave of the view's widget on to the page, which then hovers nothing, but
// no Enter: the page learns that the pointer is back only from its next move. A pointer that
// stands still when it comes back leaves the page without hover, as after a restore under it, or
// after a window was over it for a moment (the pet's strip, shown again over the main window's
// title bar, is mapped by the window manager in a new frame that takes the pointer until the
// pet's input region reaches that frame). Once an Enter or a Leave of a widget of the view has
// gone by, a pointer that stands on that widget is told to it as a move there. Qt may hand a
// Leave and the Enter right behind it, both of this window, on as one Leave of the widget: the
// window then still counts as under the mouse and the widget does not, so a Leave too is followed
// by a look, and the look asks the window. Nothing is kept of the widget: each renderer's view is
// a new one.
class PointerReturn final : public QObject {
 public:
  explicit PointerReturn(QWidget& view) : QObject(&view), view_(view) {}

  // `widget`, a child of the view, from now on.
  void watch(QObject& widget) { widget.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
      QTimer::singleShot(0, this, [this, widget = QPointer(widget)] {
        if (widget) tell(*widget);
      });
    }
    return false;
  }

 private:
  void tell(QWidget& widget) const {
    // With a button down the pointer belongs to whatever took the press.
    if (!widget.isVisible() || !view_.underMouse() ||
        QGuiApplication::mouseButtons() != Qt::NoButton)
      return;
    const QPointF global(QCursor::pos(widget.screen()));
    const QPointF local = widget.mapFromGlobal(global);
    if (!QRectF(widget.rect()).contains(local)) return;
    QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(&widget, &move);
  }

  QWidget& view_;
};

GuardedPage::GuardedPage(QWebEngineProfile* profile, std::string label, QObject* parent)
    : QWebEnginePage(profile, parent), label_(std::move(label)) {
  left_out_timer_.setSingleShot(true);
  left_out_timer_.setTimerType(Qt::PreciseTimer);
  connect(&left_out_timer_, &QTimer::timeout, this, [this] {
    tell_left_out(console_.tell_left_out(page_console::Limit::Clock::now()));
    if (console_.left_out() > 0) tell_left_out_later();
  });
}

bool GuardedPage::is_own_page(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kSchemeHost);
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
  if (is_own_page(url)) return true;
  orvel_core::log::warn(
      kLogTarget, "the window {} stayed on its page instead of loading {}{}", label_,
      orvel_core::log::quote(
          url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
              .toStdString()),
      main_frame ? "" : " in a frame");
  return false;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) {
  return nullptr;
}

void GuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                           const QString& message, int line,
                                           const QString& source) {
  if (level == InfoMessageLevel) return;
  const auto turn = console_.message(page_console::Limit::Clock::now());
  if (!turn.log) {
    tell_left_out_later();
    return;
  }
  tell_left_out(turn.left_out);
  // The page's own words: quoted, never logged whole.
  orvel_core::log::warn(kLogTarget, "page of the window {}: {} ({}:{})", label_,
                        orvel_core::log::quote(message.toStdString()),
                        orvel_core::log::quote(source.toStdString()), line);
}

void GuardedPage::tell_left_out(std::uint64_t count) const {
  if (count > 0) orvel_core::log::warn(kLogTarget, page_console::kLeftOut, label_, count);
}

void GuardedPage::tell_left_out_later() {
  if (left_out_timer_.isActive()) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(console_.next_room() -
                                                                 page_console::Limit::Clock::now());
  left_out_timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

PageWindow::PageWindow(std::string label, QWebEngineProfile* profile, InvokeCommand invoke,
                       Handlers handlers, QWidget* parent, Qt::WindowFlags flags)
    : QWebEngineView(parent), handlers_(std::move(handlers)) {
  pointer_return_ = new PointerReturn(*this);
  setWindowFlags(flags);
  setContextMenuPolicy(Qt::NoContextMenu);
  auto* page = new GuardedPage(profile, label, this);
  bridge_ = new Bridge(
      std::move(label), std::move(invoke),
      [this] {
        Q_EMIT new_document();
        Q_EMIT page_ended();
      },
      this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("orvel"), bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  bridge_script_.setName(QStringLiteral("orvel-bridge"));
  bridge_script_.setSourceCode(bridge_script());
  bridge_script_.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge_script_.setWorldId(QWebEngineScript::MainWorld);
  bridge_script_.setRunsOnSubFrames(false);
  page->scripts().insert(bridge_script_);

  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

  setPage(page);
  // Any end: a renderer that ended normally took its document too.
  connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] { Q_EMIT page_ended(); });
}

void PageWindow::open_page(std::string_view page) {
  page_url_ = QUrl(QString::fromStdString(page_url(page)));
  load(page_url_);
}

void PageWindow::reopen_page() {
  load(page_url_);
}

void PageWindow::give_bridge_again() {
  QWebEngineScriptCollection& scripts = page()->scripts();
  scripts.remove(bridge_script_);
  scripts.insert(bridge_script_);
}

void PageWindow::keep_background(const QColor& color) {
  // In one colour model, so that `apply_background` can always spell it in another.
  background_ = color.toRgb();
  apply_background();
}

void PageWindow::apply_background() {
  if (!background_) return;
  // The page passes a background to its view only when it differs from the one the page holds,
  // and the view of a new renderer starts with the engine's opaque white. The same colour spelled
  // in another colour model differs for the page, not on screen, so the view gets it again.
  page()->setBackgroundColor(background_->toHsv());
  page()->setBackgroundColor(*background_);
}

void PageWindow::start_system_move() {
  QWindow* handle = windowHandle();
  if (handle == nullptr) return;
  if (FramelessDrag* drag = FramelessDrag::of(*handle))
    drag->start_move();
  else
    handle->startSystemMove();
}

void PageWindow::childEvent(QChildEvent* event) {
  QWebEngineView::childEvent(event);
  if (event->added() && event->child()->isWidgetType() && pointer_return_ != nullptr)
    pointer_return_->watch(*event->child());
  // Each renderer's view comes with a new child widget of this one, which shows up before the
  // engine has put the view in place: the background goes to the view at the event loop's next
  // turn, once that is done.
  if (event->added() && event->child()->isWidgetType() && background_)
    QTimer::singleShot(0, this, [this] { apply_background(); });
}

void PageWindow::closeEvent(QCloseEvent* event) {
  if (handlers_.on_close && !handlers_.on_close()) {
    event->ignore();
    return;
  }
  QWebEngineView::closeEvent(event);
}

void PageWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  if (handlers_.on_geometry) handlers_.on_geometry();
}

void PageWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  if (handlers_.on_geometry) handlers_.on_geometry();
}

}  // namespace orvel_launcher::shell
