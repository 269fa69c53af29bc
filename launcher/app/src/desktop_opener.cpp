#include "desktop_opener.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

#include <fmt/format.h>

#include "orvel/platform/file_ops.h"

extern char** environ;

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kCannotRun = "{} cannot run: {}";
constexpr std::string_view kFailed = "{} could not open {}: it ended with status {}";
constexpr std::string_view kKilled = "{} could not open {}: it was ended by signal {}";
constexpr int kDbusTimeoutMs = 5000;

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

}  // namespace

DesktopOpener::DesktopOpener(std::string program, std::chrono::milliseconds hand_over)
    : program_(std::move(program)), hand_over_(hand_over) {}

DesktopOpener::~DesktopOpener() {
  reap();
}

void DesktopOpener::reap() {
  std::lock_guard lock(mutex_);
  std::erase_if(handed_over_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

ports::PortResult DesktopOpener::open(std::string_view target) {
  reap();
  const std::string argument(target);
  std::vector<char*> argv = {const_cast<char*>(program_.c_str()),
                             const_cast<char*>(argument.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format(kCannotRun, program_, errno_text(rc)));

  // Wait for the hand-over without polling: a pidfd becomes readable when the process ends.
  const orvel::platform::FileHandle pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool ended = true;
  if (pidfd.valid()) {
    pollfd watch{pidfd.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&watch, 1, static_cast<int>(hand_over_.count()));
    } while (ready < 0 && errno == EINTR);
    ended = ready > 0;
  }
  if (!ended) {
    std::lock_guard lock(mutex_);
    handed_over_.push_back(pid);
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(fmt::format(kCannotRun, program_, errno_text(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status))
    return std::unexpected(fmt::format(kKilled, program_, target, WTERMSIG(status)));
  return std::unexpected(fmt::format(kFailed, program_, target, WEXITSTATUS(status)));
}

ports::PortResult DesktopOpener::reveal(const std::filesystem::path& file) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(file, error);
  if (error) return std::unexpected(fmt::format("{}: {}", file.string(), error.message()));

  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(canonical.string())).toString()}
       << QString();
  const QDBusMessage answer =
      QDBusConnection::sessionBus().call(call, QDBus::Block, kDbusTimeoutMs);
  if (answer.type() == QDBusMessage::ReplyMessage) return {};
  return open(canonical.parent_path().string());
}

}  // namespace orvel_launcher::shell
