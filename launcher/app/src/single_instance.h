// One running launcher per user. The first copy listens on a local socket named after the
// application; a later launch connects, asks it to bring its window forward and ends with status
// 0. A socket left behind by a copy that crashed answers nobody and is replaced.
//
// The socket lives in $XDG_RUNTIME_DIR (the user's own runtime folder) when that is set, else in
// the system's temporary folder with the user id in its name.
//
// GUI thread: `listen` needs the application object; the server answers from the event loop.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QLocalServer>
#include <QString>

namespace orvel_launcher::shell {

// How long a later launch waits for the running copy's answer.
inline constexpr std::chrono::milliseconds kHandOverTimeout{3000};

// The socket path for the application `app_id` and the current user.
QString instance_socket_path(std::string_view app_id);

// Asks a running copy listening on `path` to show its window. True when it confirmed.
bool ask_running_copy(const QString& path, std::chrono::milliseconds timeout = kHandOverTimeout);

class SingleInstance final : public QObject {
 public:
  // Listens on `path`, replacing a stale socket; `on_second_launch` runs on the GUI thread for
  // every later launch. Fails with Qt's text when the socket cannot be made.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> listen(
      const QString& path, std::function<void()> on_second_launch);

  // Closes the server and removes its socket.
  ~SingleInstance() override;

 private:
  SingleInstance(std::function<void()> on_second_launch);

  QLocalServer server_;
  std::function<void()> on_second_launch_;
};

}  // namespace orvel_launcher::shell
