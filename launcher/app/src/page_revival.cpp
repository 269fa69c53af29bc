#include "page_revival.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <fmt/format.h>

#include "orvel/log.h"
#include "page_window.h"

namespace orvel_launcher::shell {

namespace {

namespace log = orvel_core::log;

constexpr std::string_view kLogTarget = "orvel_launcher::shell";
constexpr std::string_view kRenderer = "the page of the window {} runs in renderer process {}";
constexpr std::string_view kEnded =
    "the renderer of the window {} {} (exit code {}); loading its page again";
constexpr std::string_view kNoBridge =
    "the page of the window {} came up without its bridge; loading it again";
constexpr std::string_view kEndedTooOften =
    "its renderer {} (exit code {}), {} times within a minute";
constexpr std::string_view kNoBridgeTooOften = "it came up without its bridge {} times in a row";

// The bridge script defines it first thing; the page's own scripts never do.
constexpr auto kHasBridge = "typeof window.__ORVEL_BRIDGE__ === 'object'";

std::string_view status_text(int status) {
  switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
      return "crashed";
    case QWebEnginePage::KilledTerminationStatus:
      return "was killed";
    default:
      return "ended abnormally";
  }
}

}  // namespace

std::size_t CrashLoop::note_end(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kCrashSpan)
    ends_.pop_front();
  ends_.push_back(now);
  return ends_.size();
}

PageRevival::PageRevival(PageWindow& window, Handlers handlers)
    : QObject(&window), window_(window), handlers_(std::move(handlers)) {
  QWebEnginePage* page = window.page();
  // The engine seldom tells of a new renderer's process (Qt 6.4 emits renderProcessPidChanged
  // only when the process is up by the time the frame changes, which a reload after an end does
  // not meet), and once a renderer has ended its id can no longer be asked for. So it is asked for
  // at every step of a load: the id shows at the progress that comes once the new renderer has
  // taken the document, so a renderer whose page never finished loading is named too.
  const auto note = [this, page] { note_renderer(page->renderProcessPid()); };
  connect(page, &QWebEnginePage::loadStarted, this, note);
  connect(page, &QWebEnginePage::loadProgress, this, note);
  connect(page, &QWebEnginePage::renderProcessPidChanged, this, note);
  connect(&window, &PageWindow::new_document, this, note);
  connect(page, &QWebEnginePage::loadFinished, this, [this, page, note](bool ok) {
    note();
    if (!ok) return;
    page->runJavaScript(QString::fromLatin1(kHasBridge), QWebEngineScript::MainWorld,
                        [self = QPointer(this)](const QVariant& has) {
                          if (self) self->loaded(has.toBool());
                        });
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            // The next renderer is named even when the system gives it the same process id.
            renderer_ = 0;
            if (status != QWebEnginePage::NormalTerminationStatus) ended(status, exit_code);
          });
}

void PageRevival::note_renderer(qint64 pid) {
  if (pid == 0 || pid == renderer_) return;
  renderer_ = pid;
  log::info(kLogTarget, kRenderer, window_.label(), pid);
}

void PageRevival::ended(int status, int exit_code) {
  if (handlers_.quitting && handlers_.quitting()) return;
  const std::size_t ends = ends_.note_end(CrashLoop::Clock::now());
  if (ends > kReloadsWithinSpan) {
    if (handlers_.give_up)
      handlers_.give_up(fmt::format(kEndedTooOften, status_text(status), exit_code, ends));
    return;
  }
  log::warn(kLogTarget, kEnded, window_.label(), status_text(status), exit_code);
  // Not from within the engine's report of the end: the page is loaded once that has returned.
  QTimer::singleShot(0, &window_, [window = &window_] { window->reopen_page(); });
}

void PageRevival::loaded(bool has_bridge) {
  if (has_bridge) {
    without_bridge_ = 0;
    return;
  }
  if (handlers_.quitting && handlers_.quitting()) return;
  if (++without_bridge_ > kReloadsWithinSpan) {
    if (handlers_.give_up) handlers_.give_up(fmt::format(kNoBridgeTooOften, without_bridge_));
    return;
  }
  log::warn(kLogTarget, kNoBridge, window_.label());
  window_.give_bridge_again();
  window_.reopen_page();
}

}  // namespace orvel_launcher::shell
