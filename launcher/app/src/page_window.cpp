#include "page_window.h"

#include <QCloseEvent>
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
      url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
          .toStdString(),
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
  orvel_core::log::warn(kLogTarget, "page of the window {}: {} ({}:{})", label_,
                        message.toStdString(), source.toStdString(), line);
}

PageWindow::PageWindow(std::string label, QWebEngineProfile* profile, InvokeCommand invoke,
                       Handlers handlers, QWidget* parent, Qt::WindowFlags flags)
    : QWebEngineView(parent), handlers_(std::move(handlers)) {
  setWindowFlags(flags);
  setContextMenuPolicy(Qt::NoContextMenu);
  auto* page = new GuardedPage(profile, label, this);
  bridge_ = new Bridge(std::move(label), std::move(invoke), this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("orvel"), bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("orvel-bridge"));
  script.setSourceCode(bridge_script());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);

  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    bridge_->new_document();
    if (handlers_.on_new_document) handlers_.on_new_document();
  });
  setPage(page);
}

void PageWindow::open_page(std::string_view page) {
  load(QUrl(QString::fromStdString(page_url(page))));
}

void PageWindow::start_system_move() {
  QWindow* handle = windowHandle();
  if (handle == nullptr) return;
  if (FramelessDrag* drag = FramelessDrag::of(*handle))
    drag->start_move();
  else
    handle->startSystemMove();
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
