// One running launcher per data folder, and so per user: the data folder is the user's own.
//
// Which copy runs is decided by an `flock` on a file in the data folder, held for the process's
// life. The kernel lets it go when its holder ends, crash or not: a copy that is busy or stopped
// keeps it and is never taken over, and one that crashed leaves nothing that blocks the next
// start. The lock's descriptor is close-on-exec, so neither a started game nor the launcher image
// that replaces this one after a self-update inherits it.
//
// The running copy also listens on a local socket that only carries "show". A later launch that
// finds the lock held asks it to bring its window forward, waits a bounded time and ends with
// status 0 whether or not it got an answer; it never touches the socket. Only the lock holder
// replaces a socket file (one left by a copy that crashed), and never one that something listens
// on.
//
// The socket lives in $XDG_RUNTIME_DIR (the user's own runtime folder) when that is set, else in
// the system's temporary folder with the user id in its name. Its name carries the data folder's
// identity (device and inode), so that copies on different data folders never meet on one
// socket.
//
// GUI thread: `listen` needs the application object; the server answers from the event loop.
// `InstanceLock` and the path function are safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QLocalServer>
#include <QString>

#include "orvel/platform/file_ops.h"

namespace orvel_launcher::shell {

// How long a later launch waits in all for the running copy's answer.
inline constexpr std::chrono::milliseconds kHandOverTimeout{3000};

// The lock file's name in the data folder.
inline constexpr std::string_view kLockFileName = "instance.lock";

class InstanceLock {
 public:
  struct Error {
    bool held = false;  // another copy holds the lock
    std::string text;   // the system's text otherwise
  };

  // Takes the lock on `file` (created 0600 when missing) without waiting.
  static std::expected<InstanceLock, Error> take(const std::filesystem::path& file);

  // The lock ends with the descriptor.
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

 private:
  explicit InstanceLock(orvel::platform::FileHandle fd) : fd_(std::move(fd)) {}

  orvel::platform::FileHandle fd_;
};

// The socket path for the application `app_id`, the current user and the data folder `data_dir`
// (which exists).
QString instance_socket_path(std::string_view app_id, const std::filesystem::path& data_dir);

// Asks a running copy listening on `path` to show its window. True when it confirmed within
// `timeout`.
bool ask_running_copy(const QString& path, std::chrono::milliseconds timeout = kHandOverTimeout);

class SingleInstance final : public QObject {
 public:
  // Listens on `path`, replacing a socket file that nothing listens on; `on_second_launch` runs on
  // the GUI thread for every later launch. Fails with Qt's text when the socket cannot be made,
  // and when something listens on `path` already.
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
