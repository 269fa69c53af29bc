#include "page_revival.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>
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

// The revival's hold on a window: the window's page answers the bridge check, the window reloads.
class WindowPage final : public RevivedPage {
 public:
  WindowPage(PageWindow& window, QWebEnginePage& page) : window_(window), page_(page) {}

  const std::string& label() const override { return window_.label(); }

  void ask_bridge(BridgeAnswer answer) override {
    page_.runJavaScript(
        QString::fromLatin1(kHasBridge), QWebEngineScript::MainWorld,
        [answer = std::move(answer)](const QVariant& has) {
          // The check's script always answers a boolean; anything else is what the engine
          // hands the checks a page still holds as the page goes.
          answer(has.typeId() == QMetaType::Bool ? std::optional(has.toBool()) : std::nullopt);
        });
  }

  void give_bridge_again() override { window_.give_bridge_again(); }
  void reload() override { window_.reopen_page(); }

 private:
  PageWindow& window_;
  QWebEnginePage& page_;
};

}  // namespace

std::size_t CrashLoop::note_end(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kCrashSpan)
    ends_.pop_front();
  ends_.push_back(now);
  return ends_.size();
}

PageRevival::PageRevival(std::unique_ptr<RevivedPage> page, Handlers handlers, QObject* parent)
    : QObject(parent), page_(std::move(page)), handlers_(std::move(handlers)) {}

void PageRevival::renderer_seen(qint64 pid) {
  if (pid == 0 || pid == renderer_) return;
  renderer_ = pid;
  log::info(kLogTarget, kRenderer, page_->label(), pid);
}

void PageRevival::load_started() {
  // The document asked for is being replaced; the new one is asked in turn once it has loaded.
  due_check_ = 0;
}

void PageRevival::load_finished(bool ok) {
  if (!ok || given_up_) return;
  const std::uint64_t check = ++checks_;
  due_check_ = check;
  page_->ask_bridge([self = QPointer(this), check](std::optional<bool> has_bridge) {
    if (self) self->answered(check, has_bridge);
  });
}

void PageRevival::renderer_ended(int status, int exit_code) {
  // The next renderer is named even when the system gives it the same process id.
  renderer_ = 0;
  // The renderer took its document, and the check of it, along.
  due_check_ = 0;
  if (status != QWebEnginePage::NormalTerminationStatus) ended(status, exit_code);
}

void PageRevival::try_again() {
  given_up_ = false;
  page_->reload();
}

void PageRevival::ended(int status, int exit_code) {
  if (given_up_ || (handlers_.quitting && handlers_.quitting())) return;
  const std::size_t ends = ends_.note_end(CrashLoop::Clock::now());
  if (ends > kReloadsWithinSpan) {
    give_up(fmt::format(kEndedTooOften, status_text(status), exit_code, ends));
    return;
  }
  log::warn(kLogTarget, kEnded, page_->label(), status_text(status), exit_code);
  // Not from within the engine's report of the end: the page is loaded once that has returned,
  // unless the revival has given up by then.
  reload_due_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!std::exchange(reload_due_, false)) return;
        page_->reload();
      },
      Qt::QueuedConnection);
}

void PageRevival::answered(std::uint64_t check, std::optional<bool> has_bridge) {
  if (check != due_check_) return;
  due_check_ = 0;
  if (!has_bridge) return;
  if (*has_bridge) {
    without_bridge_ = 0;
    return;
  }
  if (handlers_.quitting && handlers_.quitting()) return;
  if (++without_bridge_ > kReloadsWithinSpan) {
    give_up(fmt::format(kNoBridgeTooOften, without_bridge_));
    return;
  }
  log::warn(kLogTarget, kNoBridge, page_->label());
  page_->give_bridge_again();
  page_->reload();
}

void PageRevival::give_up(const std::string& why) {
  given_up_ = true;
  due_check_ = 0;
  reload_due_ = false;
  if (handlers_.give_up) handlers_.give_up(why);
}

PageRevival& watch_window(PageWindow& window, PageRevival::Handlers handlers) {
  QWebEnginePage* page = window.page();
  auto* revival =
      new PageRevival(std::make_unique<WindowPage>(window, *page), std::move(handlers), &window);
  // The engine seldom tells of a new renderer's process (Qt 6.4 emits renderProcessPidChanged
  // only when the process is up by the time the frame changes, which a reload after an end does
  // not meet), and once a renderer has ended its id can no longer be asked for. So it is asked for
  // at every step of a load: the id shows at the progress that comes once the new renderer has
  // taken the document, so a renderer whose page never finished loading is named too.
  const auto seen = [revival, page] { revival->renderer_seen(page->renderProcessPid()); };
  QObject::connect(page, &QWebEnginePage::loadStarted, revival, [revival, seen] {
    seen();
    revival->load_started();
  });
  QObject::connect(page, &QWebEnginePage::loadProgress, revival, seen);
  QObject::connect(page, &QWebEnginePage::renderProcessPidChanged, revival, seen);
  QObject::connect(&window, &PageWindow::new_document, revival, seen);
  QObject::connect(page, &QWebEnginePage::loadFinished, revival, [revival, seen](bool ok) {
    seen();
    revival->load_finished(ok);
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, revival,
                   [revival](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
                     revival->renderer_ended(status, exit_code);
                   });
  return *revival;
}

}  // namespace orvel_launcher::shell
