#include "page_window.h"

#include <QChildEvent>
#include <QCloseEvent>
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

GuardedPage::GuardedPage(QWebEngineProfile* profile, std::string label, QObject* parent)
    : QWebEnginePage(profile, parent), label_(std::move(label)) {}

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
  // The page's own words: quoted, never logged whole.
  orvel_core::log::warn(kLogTarget, "page of the window {}: {} ({}:{})", label_,
                        orvel_core::log::quote(message.toStdString()),
                        orvel_core::log::quote(source.toStdString()), line);
}

PageWindow::PageWindow(std::string label, QWebEngineProfile* profile, InvokeCommand invoke,
                       Handlers handlers, QWidget* parent, Qt::WindowFlags flags)
    : QWebEngineView(parent), handlers_(std::move(handlers)) {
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
