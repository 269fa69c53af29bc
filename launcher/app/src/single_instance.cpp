#include "single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

namespace orvel_launcher::shell {

namespace {
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";
}  // namespace

QString instance_socket_path(std::string_view app_id) {
  const QString name = QString::fromUtf8(app_id.data(), static_cast<qsizetype>(app_id.size()));
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime)))
    return QDir(QString::fromLocal8Bit(runtime)).filePath(name + QStringLiteral(".sock"));
  return QDir(QDir::tempPath())
      .filePath(QStringLiteral("%1-%2.sock").arg(name).arg(static_cast<qulonglong>(::getuid())));
}

bool ask_running_copy(const QString& path, std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  socket.connectToServer(path);
  const int ms = static_cast<int>(timeout.count());
  if (!socket.waitForConnected(ms)) return false;
  socket.write(kShow);
  if (!socket.waitForBytesWritten(ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(ms)) return false;
  }
  return socket.readLine() == kShown;
}

SingleInstance::SingleInstance(std::function<void()> on_second_launch)
    : on_second_launch_(std::move(on_second_launch)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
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
  if (!instance->server_.listen(path)) {
    if (instance->server_.serverError() != QAbstractSocket::AddressInUseError)
      return std::unexpected(instance->server_.errorString().toStdString());
    // Nobody answered on it (the caller asked first): a socket left by a crashed copy.
    QLocalServer::removeServer(path);
    if (!instance->server_.listen(path))
      return std::unexpected(instance->server_.errorString().toStdString());
  }
  return instance;
}

SingleInstance::~SingleInstance() {
  server_.close();
}

}  // namespace orvel_launcher::shell
