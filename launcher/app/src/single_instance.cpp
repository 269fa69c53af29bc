#include "single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include "orvel/error.h"

namespace orvel_launcher::shell {

namespace {
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";
// The most a peer's request or answer is held in memory: a longer one is no "show" or "shown",
// and a peer that sends without end is dropped before it fills the launcher's memory.
constexpr qint64 kMaxLine = 64;
constexpr mode_t kLockFileMode = 0600;
// A socket file with a listener accepts at once, even when the listener is stopped.
constexpr int kProbeMs = 1000;

int remaining_ms(const QDeadlineTimer& deadline) {
  return static_cast<int>(deadline.remainingTime());
}

// False only when the system says nobody listens on `path` (a file left by a copy that crashed);
// anything else counts as a live copy's socket, which is never removed.
bool someone_listens(const QString& path) {
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(kProbeMs)) return true;
  return probe.error() != QLocalSocket::ConnectionRefusedError &&
         probe.error() != QLocalSocket::ServerNotFoundError;
}
}  // namespace

std::expected<InstanceLock, InstanceLock::Error> InstanceLock::take(
    const orvel_core::fsutil::Tree& folder, std::string_view name, std::chrono::milliseconds wait) {
  const std::filesystem::path file = folder.shown(name);
  const auto refused = [&file](int code) {
    return std::unexpected(Error{
        .held = false,
        .text = file.string() + ": " + orvel_core::error::SystemError::from_errno(code).text});
  };
  // The door's open never waits for a peer of a FIFO at the name, nor passes a link.
  auto fd = folder.open_file(name, O_RDWR | O_CREAT, kLockFileMode);
  if (!fd) {
    const auto* io = fd.error().as<orvel_core::error::Io>();
    return std::unexpected(
        Error{.held = false,
              .text = file.string() + ": " + (io ? io->source.text : fd.error().message())});
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (int rc; (rc = orvel::platform::lock_exclusive(fd->get())) != 0;) {
    if (rc != EWOULDBLOCK) return refused(rc);
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(Error{.held = true, .text = {}});
    std::this_thread::sleep_for(kLockRetry);
  }
  return InstanceLock(std::move(*fd));
}

QString instance_socket_path(std::string_view app_id, const orvel_core::fsutil::Tree& data) {
  QString name = QString::fromUtf8(app_id.data(), static_cast<qsizetype>(app_id.size()));
  struct stat st {};
  if (::fstat(data.root_fd(), &st) == 0) {
    name += QStringLiteral("-%1-%2")
                .arg(static_cast<qulonglong>(st.st_dev), 0, 16)
                .arg(static_cast<qulonglong>(st.st_ino), 0, 16);
  }
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime)))
    return QDir(QString::fromLocal8Bit(runtime)).filePath(name + QStringLiteral(".sock"));
  return QDir(QDir::tempPath())
      .filePath(QStringLiteral("%1-%2.sock").arg(name).arg(static_cast<qulonglong>(::getuid())));
}

Answer ask_running_copy(const QString& path, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QLocalSocket socket;
  // Unanswered: gone when the other side closed the connection (or there was none to make),
  // silent while it is still open.
  const auto unanswered = [&socket] {
    return socket.state() == QLocalSocket::UnconnectedState ? Answer::Gone : Answer::Silent;
  };
  socket.setReadBufferSize(kMaxLine);
  socket.connectToServer(path);
  if (!socket.waitForConnected(remaining_ms(deadline))) {
    const bool nobody = socket.error() == QLocalSocket::ServerNotFoundError ||
                        socket.error() == QLocalSocket::ConnectionRefusedError;
    return nobody ? Answer::Gone : Answer::Silent;
  }
  socket.write(kShow);
  if (!socket.waitForBytesWritten(remaining_ms(deadline))) return unanswered();
  while (!socket.canReadLine()) {
    // A full buffer without a line is no answer, and nothing more of it is taken.
    if (socket.bytesAvailable() >= kMaxLine) return Answer::Silent;
    if (deadline.hasExpired() || !socket.waitForReadyRead(remaining_ms(deadline)))
      return unanswered();
  }
  return socket.readLine() == kShown ? Answer::Shown : Answer::Silent;
}

Claim claim_instance(const orvel_core::fsutil::Tree& data, const QString& socket,
                     std::chrono::milliseconds quitting_wait,
                     const std::function<void()>& before_waiting,
                     std::chrono::milliseconds answer_wait) {
  const auto ended = [](Answer answer) {
    return Claim{
        .outcome = answer == Answer::Shown ? Claim::Outcome::Shown : Claim::Outcome::Unanswered,
        .lock = {},
        .no_lock = {}};
  };
  auto lock = InstanceLock::take(data, kLockFileName);
  if (!lock && lock.error().held) {
    const Answer answer = ask_running_copy(socket, answer_wait);
    if (answer != Answer::Gone) return ended(answer);
    // Held, and nobody listens: the copy is quitting. It ends within its quit's bound.
    if (before_waiting) before_waiting();
    lock = InstanceLock::take(data, kLockFileName, quitting_wait);
    // Still held: a copy that was starting and listens by now answers; one stuck while
    // quitting, or stopped then, is left alone.
    if (!lock && lock.error().held) return ended(ask_running_copy(socket, answer_wait));
  }
  if (lock) return Claim{.outcome = Claim::Outcome::Run, .lock = std::move(*lock), .no_lock = {}};
  // The lock file cannot be used: a copy that listens, answering or not, is the running one.
  const Answer answer = ask_running_copy(socket, answer_wait);
  if (answer != Answer::Gone) return ended(answer);
  return Claim{.outcome = Claim::Outcome::Run, .lock = {}, .no_lock = lock.error().text};
}

SingleInstance::SingleInstance(std::function<void()> on_second_launch)
    : on_second_launch_(std::move(on_second_launch)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      socket->setReadBufferSize(kMaxLine);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() >= kMaxLine) socket->disconnectFromServer();
          return;
        }
        if (socket->readLine() != kShow) {
          socket->disconnectFromServer();
          return;
        }
        socket->write(kShown);
        socket->flush();
        socket->disconnectFromServer();
        if (on_second_launch_) on_second_launch_();
      });
    }
  });
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::listen(
    const QString& path, std::function<void()> on_second_launch) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(on_second_launch)));
  // Checked first: with access options Qt makes the socket aside and renames it over the path,
  // so its own listen would replace a live socket without a word.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
    if (someone_listens(path))
      return std::unexpected("another process listens on " + path.toStdString());
    QLocalServer::removeServer(path);
  }
  if (!instance->server_.listen(path))
    return std::unexpected(instance->server_.errorString().toStdString());
  return instance;
}

SingleInstance::~SingleInstance() {
  server_.close();
}

}  // namespace orvel_launcher::shell
