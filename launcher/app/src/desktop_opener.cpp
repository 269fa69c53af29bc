/*
 * Opens a target by running an opener program, and shows a file by asking the desktop's file
 * manager over D-Bus, with the opener on the parent folder as the fallback. `open` waits for the
 * program for up to `hand_over_`; one still running then counts as a success and is kept in
 * `handed_over_` until a later `reap` collects it. `shut_down` wakes both kinds of wait, the poll
 * through an eventfd and the D-Bus wait through a condition variable.
 */
#include "desktop_opener.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QUrl>

#include <fmt/format.h>

#include "gui_thread.h"
#include "orvel/log.h"
#include "orvel/platform/process_handle.h"

extern char** environ;

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kLogTarget = "orvel_launcher::opener";
constexpr std::string_view kCannotRun = "{} cannot run: {}";
constexpr std::string_view kFailed = "{} could not open {}: it ended with status {}";
constexpr std::string_view kKilled = "{} could not open {}: it was ended by signal {}";
constexpr std::string_view kClosing = "the launcher is closing";
constexpr int kDbusTimeoutMs = 5000;
// Beyond the call's own time-out: a busy GUI thread may send it late.
constexpr std::chrono::milliseconds kDbusWait{kDbusTimeoutMs + 2000};

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The failure an ended opener reported, or none for a success.
std::optional<std::string> failure(const std::string& program, std::string_view target,
                                   int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // WEXITSTATUS has a meaning only after a normal exit, so a death by signal is sorted out before
  // it is read.
  if (WIFSIGNALED(status)) return fmt::format(kKilled, program, target, WTERMSIG(status));
  return fmt::format(kFailed, program, target, WEXITSTATUS(status));
}

}  // namespace

// Held by shared_ptr because a posted D-Bus call can settle after the opener is destroyed and
// still needs the mutex and the condition.
struct DesktopOpener::Waits {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;  // under mutex
};

DesktopOpener::DesktopOpener(std::string program, std::chrono::milliseconds hand_over)
    : program_(std::move(program)),
      hand_over_(hand_over),
      waits_(std::make_shared<Waits>()),
      ending_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DesktopOpener::~DesktopOpener() {
  reap();
}

void DesktopOpener::shut_down() {
  {
    std::lock_guard lock(waits_->mutex);
    waits_->ending = true;
  }
  waits_->changed.notify_all();
  // The counter is never read back: the descriptor stays readable for every later wait.
  const std::uint64_t one = 1;
  if (ending_.valid()) (void)!::write(ending_.get(), &one, sizeof one);
}

void DesktopOpener::reap() {
  std::lock_guard lock(mutex_);
  std::erase_if(handed_over_, [this](const HandedOver& h) {
    int status = 0;
    // waitpid returns 0 for a child still running, which stays listed; its pid once it has ended,
    // which is logged if it failed; and -1 when it cannot be collected, which drops the entry
    // without a message.
    const pid_t ended = ::waitpid(h.pid, &status, WNOHANG);
    if (ended == 0) return false;
    if (ended > 0) {
      if (auto failed = failure(program_, h.target, status))
        orvel_core::log::warn(kLogTarget, "{}", *failed);
    }
    return true;
  });
}

ports::PortResult DesktopOpener::open(std::string_view target) {
  {
    std::lock_guard lock(waits_->mutex);
    if (waits_->ending) return std::unexpected(std::string(kClosing));
  }
  reap();
  const std::string argument(target);
  // posix_spawnp takes pointers to non-const text, and the list must end in null. `argument` owns
  // a terminated copy, which a string_view does not promise.
  std::vector<char*> argv = {const_cast<char*>(program_.c_str()),
                             const_cast<char*>(argument.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  const int rc = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format(kCannotRun, program_, errno_text(rc)));

  // Wait for the hand-over without polling: a pidfd becomes readable when the process ends, the
  // ending descriptor when the launcher quits.
  const orvel::platform::FileHandle pidfd = orvel::platform::process_handle(pid);
  // Without a valid pidfd this stays true, and the waitpid below blocks until the program ends.
  bool ended = true;
  if (pidfd.valid()) {
    pollfd watch[2] = {{pidfd.get(), POLLIN, 0}, {ending_.get(), POLLIN, 0}};
    int ready;
    do {
      ready = ::poll(watch, 2, static_cast<int>(hand_over_.count()));
    } while (ready < 0 && errno == EINTR);
    // False on a time-out and when only the ending descriptor woke the poll; if both are ready,
    // the program's own result is still reported.
    ended = ready > 0 && watch[0].revents != 0;
  }
  if (!ended) {
    std::lock_guard lock(mutex_);
    handed_over_.push_back({pid, argument});
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(fmt::format(kCannotRun, program_, errno_text(errno)));
  }
  if (auto failed = failure(program_, target, status)) return std::unexpected(std::move(*failed));
  return {};
}

bool DesktopOpener::file_manager_shows(const std::filesystem::path& file) {
  struct Answer {
    bool done = false;
    bool shown = false;
  };
  // Shared with the posted call, since this function may time out and return before the reply
  // arrives.
  auto answer = std::make_shared<Answer>();
  const QString url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  // Sent from the GUI thread so that the answer arrives there without anyone blocking on it.
  post_to_gui([waits = waits_, answer, url] {
    const auto settle = [waits, answer](bool shown) {
      {
        std::lock_guard lock(waits->mutex);
        answer->shown = shown;
        answer->done = true;
      }
      waits->changed.notify_all();
    };
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url} << QString();
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, kDbusTimeoutMs);
    // Without a bus the call has failed already, and a watcher would never report it.
    if (pending.isFinished()) {
      settle(!pending.isError());
      return;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [settle](QDBusPendingCallWatcher* done) {
                       settle(!done->isError());
                       done->deleteLater();
                     });
  });
  std::unique_lock lock(waits_->mutex);
  // The predicate is checked under the same mutex that `settle` and `shut_down` write under, so a
  // reply that comes before the wait starts is not missed. With no reply after 7000 ms the result
  // is false and `reveal` falls back.
  waits_->changed.wait_for(lock, kDbusWait, [&] { return answer->done || waits_->ending; });
  return answer->done && answer->shown;
}

ports::PortResult DesktopOpener::reveal(const std::filesystem::path& file) {
  std::error_code error;
  // Resolves links, and fails for a missing file before anything is asked of the desktop; for a
  // link to /games/a/run, the fallback opens /games/a.
  const auto canonical = std::filesystem::canonical(file, error);
  if (error) return std::unexpected(fmt::format("{}: {}", file.string(), error.message()));
  if (file_manager_shows(canonical)) return {};
  return open(canonical.parent_path().string());
}

}  // namespace orvel_launcher::shell
