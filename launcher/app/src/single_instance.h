// One running launcher per data folder, and so per user: the data folder is the user's own.
//
// Which copy runs is decided by an `flock` on a file in the data folder (reached through its door,
// never through a link), held for the process's life. The kernel lets it go when its holder ends,
// crash or not: a copy that is busy or stopped keeps it and is never taken over, and one that
// crashed leaves nothing that blocks the next start. The lock's descriptor is close-on-exec, so
// neither a started game nor the launcher image that replaces this one after a self-update inherits
// it.
//
// The running copy also listens on a local socket that only carries "show", and stops listening
// as soon as it begins to quit (when it holds the lock). A later launch (`claim_instance`) that
// finds the lock held asks it to bring its window forward, waits a bounded time and ends with
// status 0 whether or not it got an answer; it never touches the socket. When nobody listens
// although the lock is held, the copy is quitting (the user quit and started it again at once):
// the launch then waits for the lock, a bounded time, and starts once that copy has ended. A
// copy that is stopped keeps listening and is never taken over. Only a copy that runs replaces a
// socket file (one left by a copy that crashed), and never one that something listens on.
//
// When the lock file cannot be used at all (another user's or root's file, a home folder on a
// network file system without locks), the socket stands in for the lock: the launch asks a
// running copy first and ends when one answers or listens without answering, and starts (without
// the lock) only when nobody listens. Such a copy keeps listening until it has ended.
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
#include <optional>
#include <string>
#include <string_view>

#include <QLocalServer>
#include <QString>

#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"

namespace orvel_launcher::shell {

// How long a later launch waits in all for the running copy's answer.
inline constexpr std::chrono::milliseconds kHandOverTimeout{3000};

// How often a launch waiting for a quitting copy's lock tries it again: `flock` has no timed
// form, and a signal to cut a blocking one short needs per-thread timers not every platform has.
inline constexpr std::chrono::milliseconds kLockRetry{20};

// The lock file's name in the data folder.
inline constexpr std::string_view kLockFileName = "instance.lock";

class InstanceLock {
 public:
  struct Error {
    bool held = false;  // another copy holds the lock
    std::string text;   // the system's text otherwise
  };

  // Takes the lock on the file `name` of the folder `folder` (created 0600 when missing; a link
  // in its place is refused), waiting up to `wait` for another holder to let go (none: not at
  // all). `held` when another copy still holds it then.
  static std::expected<InstanceLock, Error> take(const orvel_core::fsutil::Tree& folder,
                                                 std::string_view name,
                                                 std::chrono::milliseconds wait = {});

  // The lock ends with the descriptor.
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

 private:
  explicit InstanceLock(orvel::platform::FileHandle fd) : fd_(std::move(fd)) {}

  orvel::platform::FileHandle fd_;
};

// The socket path for the application `app_id`, the current user and the data folder whose door
// is `data`.
QString instance_socket_path(std::string_view app_id, const orvel_core::fsutil::Tree& data);

enum class Answer {
  Shown,   // the copy confirmed within the time-out
  Silent,  // it took the request and did not answer in time: busy or stopped
  Gone,    // nobody listens, or the listener closed the connection unanswered: no copy, or one
           // that is quitting or not listening yet
};

// Asks a running copy listening on `path` to show its window, waiting `timeout` in all. Only a
// line's worth of what it sends is held: a peer that sends more without a line is `Silent` at
// once.
Answer ask_running_copy(const QString& path, std::chrono::milliseconds timeout = kHandOverTimeout);

// What a launch does about the copy that may run on its data folder.
struct Claim {
  enum class Outcome {
    Run,         // this launch is the running copy
    Shown,       // the running copy brought its window forward; this launch ends
    Unanswered,  // a copy holds the place and did not answer; this launch ends
  };
  Outcome outcome = Outcome::Run;
  std::optional<InstanceLock> lock;  // with `Run`; none when the lock file cannot be used
  std::string no_lock;               // with `Run` and no lock: the system's text
};

// Settles a launch on the data folder `data`, whose lock file is `kLockFileName` and whose running
// copy listens on `socket`, as the header describes. A held lock whose copy does not listen is
// waited for up to `quitting_wait` (`before_waiting` runs first); when it is still held then, the
// copy is asked once more. Blocks the calling thread; needs the application object.
Claim claim_instance(const orvel_core::fsutil::Tree& data, const QString& socket,
                     std::chrono::milliseconds quitting_wait,
                     const std::function<void()>& before_waiting,
                     std::chrono::milliseconds answer_wait = kHandOverTimeout);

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
