// The lock that decides the running copy, and the socket a later launch asks it through, with
// real files, real processes and real sockets.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "door.h"
#include "orvel/platform/file_ops.h"
#include "single_instance.h"
#include "temp_dir.h"

extern char** environ;

namespace orvel_launcher::shell {

// For the messages of failed expectations.
void PrintTo(Claim::Outcome outcome, std::ostream* out) {
  constexpr const char* kNames[] = {"Run", "Shown", "Unanswered"};
  *out << kNames[static_cast<int>(outcome)];
}

namespace {

namespace fs = std::filesystem;
using orvel::platform::FileHandle;

// The lock on `file`, taken through the door of its folder as the launcher takes it.
std::expected<InstanceLock, InstanceLock::Error> take(const fs::path& file) {
  return InstanceLock::take(orvel_test::door(file.parent_path()), file.filename().native());
}

bool held_elsewhere(const fs::path& file) {
  auto lock = take(file);
  return !lock && lock.error().held;
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A child process that takes the lock on `file` the way a running copy does and then waits.
// With `quits_on`, it also listens there, and the first launch that asks finds it quitting: it
// closes that connection and its socket unanswered, and ends.
pid_t holding_child(const fs::path& file, const std::optional<fs::path>& quits_on = {}) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const sockaddr_un address = address_of(quits_on.value_or(fs::path()));
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls between fork and the end of the child.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    const int listener = quits_on ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (quits_on) {
      ok = ok &&
           ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(listener, 8) == 0;
    }
    const char answer = ok ? 1 : 0;
    [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
    if (quits_on) {
      ::close(::accept(listener, nullptr, nullptr));
      ::close(listener);
      ::unlink(address.sun_path);
      ::_exit(0);
    }
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  const bool took = ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  if (!took && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(InstanceLock, OneHolderAtATimeFreedWhenItsHolderEndsAndNeverInherited) {
  orvel_test::TempDir dir;
  const fs::path file = dir / std::string(kLockFileName);
  {
    auto taken = take(file);
    ASSERT_TRUE(taken) << taken.error().text;
    std::optional<InstanceLock> first(std::move(*taken));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(held_elsewhere(file));

    // A program started while the lock is held (a game) does not keep it.
    pid_t game = -1;
    const char* argv[] = {"sleep", "60", nullptr};
    ASSERT_EQ(::posix_spawnp(&game, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    first.reset();
    // The kernel lets the spawner go on before the new program's close-on-exec descriptors are
    // closed, so the lock may stay held for a moment; one inherited would stay for the minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (held_elsewhere(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(held_elsewhere(file)) << "the started program inherited the lock";
    ::kill(game, SIGKILL);
    ::waitpid(game, nullptr, 0);
  }

  // Another process: stopped, it still holds the lock; killed, the kernel frees it.
  const pid_t other = holding_child(file);
  ASSERT_GT(other, 0);
  ::kill(other, SIGSTOP);
  EXPECT_TRUE(held_elsewhere(file));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_TRUE(take(file));

  // A folder in the lock file's place is an error, not a lock held by someone else.
  fs::create_directories(dir / "taken");
  auto refused = take(dir / "taken");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().held);
  EXPECT_NE(refused.error().text.find((dir / "taken").string()), std::string::npos);
}

// A bare socket listening on `path` that never accepts: a copy that is stopped.
FileHandle stopped_listener(const fs::path& path) {
  FileHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0)
    ADD_FAILURE() << "no socket at " << path << ": " << std::strerror(errno);
  return fd;
}

// How long a launch waits for a peer that answers or closes: it ends as soon as that comes, so
// the bound only has to outlast a busy machine.
constexpr std::chrono::milliseconds kAnswered = std::chrono::minutes(1);
// How long it waits for a peer that can never answer (one that never accepts, or never lets go
// of the lock): nothing is missed by ending soon.
constexpr std::chrono::milliseconds kNeverAnswered{300};

// Runs the event loop until `future` is ready (or a generous bound passes).
template <typename T>
T served(std::future<T>& future) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return future.get();
}

TEST(SingleInstance, ReplacesOnlyASocketNobodyListensOn) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "app.sock";
  const QString qpath = QString::fromStdString(path.string());

  // Something listens but never answers: a later launch gives up in its time, and the socket is
  // neither taken over nor removed. No answer can ever come, so a short wait proves as much as a
  // long one.
  {
    const FileHandle stopped = stopped_listener(path);
    EXPECT_EQ(ask_running_copy(qpath, kNeverAnswered), Answer::Silent);
    auto refused = SingleInstance::listen(qpath, [] {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(fs::exists(path));
    const FileHandle client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_of(path);
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0)
        << "the listener lost its socket";
  }

  // The file of a copy that crashed (the listener above is gone, its file stays) is replaced,
  // and the new server answers a later launch.
  ASSERT_TRUE(fs::exists(path));
  int shown = 0;
  auto server = SingleInstance::listen(qpath, [&shown] { ++shown; });
  ASSERT_TRUE(server) << server.error();
  auto asked =
      std::async(std::launch::async, [&qpath] { return ask_running_copy(qpath, kAnswered); });
  EXPECT_EQ(served(asked), Answer::Shown);
  EXPECT_EQ(shown, 1);
  server->reset();
  EXPECT_FALSE(fs::exists(path)) << "the socket outlived its server";
  EXPECT_EQ(ask_running_copy(qpath), Answer::Gone);
}

// Another launcher on the same data folder, as a launch finds it.
struct OtherCopy {
  enum class Lock { None, Held, Unusable };
  enum class Socket { None, Answers, Stopped, QuitsWhenAsked };
  Lock lock = Lock::None;
  Socket socket = Socket::None;
};

TEST(ClaimInstance, ALaunchRunsOnlyWhenNoOtherCopyHoldsThePlace) {
  using Outcome = Claim::Outcome;
  using Lock = OtherCopy::Lock;
  using Socket = OtherCopy::Socket;
  struct Row {
    const char* name;
    OtherCopy other;
    Outcome outcome;
    bool locked;  // the launch holds the lock when it runs
    bool waited;  // it waited for a quitting copy
  };
  const Row rows[] = {
      {"no other copy", {Lock::None, Socket::None}, Outcome::Run, true, false},
      {"a running copy answers", {Lock::Held, Socket::Answers}, Outcome::Shown, false, false},
      {"a running copy is stopped",
       {Lock::Held, Socket::Stopped},
       Outcome::Unanswered,
       false,
       false},
      {"a copy is quitting", {Lock::Held, Socket::QuitsWhenAsked}, Outcome::Run, true, true},
      {"a copy stuck while quitting", {Lock::Held, Socket::None}, Outcome::Unanswered, false, true},
      {"an unusable lock file, no copy",
       {Lock::Unusable, Socket::None},
       Outcome::Run,
       false,
       false},
      {"an unusable lock file, a copy answers",
       {Lock::Unusable, Socket::Answers},
       Outcome::Shown,
       false,
       false},
      {"an unusable lock file, a copy is stopped",
       {Lock::Unusable, Socket::Stopped},
       Outcome::Unanswered,
       false,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    orvel_test::TempDir dir;
    const fs::path lock_file = dir / std::string(kLockFileName);
    const auto data = orvel_test::door(dir.path());
    const fs::path socket = dir / "app.sock";
    const QString qsocket = QString::fromStdString(socket.string());

    if (row.other.lock == Lock::Unusable) fs::create_directories(lock_file);
    pid_t holder = -1;
    if (row.other.lock == Lock::Held) {
      holder = holding_child(lock_file, row.other.socket == Socket::QuitsWhenAsked
                                            ? std::optional<fs::path>(socket)
                                            : std::nullopt);
      ASSERT_GT(holder, 0);
    }
    std::optional<FileHandle> stopped;
    if (row.other.socket == Socket::Stopped) stopped.emplace(stopped_listener(socket));
    int shown = 0;
    std::unique_ptr<SingleInstance> server;
    if (row.other.socket == Socket::Answers) {
      auto listening = SingleInstance::listen(qsocket, [&shown] { ++shown; });
      ASSERT_TRUE(listening) << listening.error();
      server = std::move(*listening);
    }

    // Only a stopped copy leaves a question unanswered, and only one stuck while quitting keeps
    // the lock; every other peer ends the wait as soon as it answers, closes or lets go.
    const auto answer_wait = row.other.socket == Socket::Stopped ? kNeverAnswered : kAnswered;
    const auto quitting_wait =
        row.other.socket == Socket::QuitsWhenAsked ? kAnswered : kNeverAnswered;
    std::atomic<bool> waited = false;
    auto claimed = std::async(std::launch::async, [&] {
      return claim_instance(
          data, qsocket, quitting_wait, [&waited] { waited = true; }, answer_wait);
    });
    const Claim claim = served(claimed);
    EXPECT_EQ(claim.outcome, row.outcome);
    EXPECT_EQ(claim.lock.has_value(), row.locked);
    EXPECT_EQ(waited, row.waited);
    EXPECT_EQ(shown, row.outcome == Outcome::Shown ? 1 : 0);
    if (row.outcome == Outcome::Run && !row.locked) {
      EXPECT_NE(claim.no_lock.find(lock_file.string()), std::string::npos) << claim.no_lock;
    }
    if (claim.lock) {
      EXPECT_TRUE(held_elsewhere(lock_file));
    }
    if (holder > 0) {
      // Never taken over: a copy that holds the place keeps it.
      if (row.outcome != Outcome::Run) {
        EXPECT_TRUE(held_elsewhere(lock_file));
      }
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }
}

TEST(SingleInstance, TheSocketIsNamedAfterTheDataFolder) {
  orvel_test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_symlink(dir / "a", dir / "link");
  const QString a = instance_socket_path("app.id", orvel_test::door(dir / "a"));
  EXPECT_NE(a, instance_socket_path("app.id", orvel_test::door(dir / "b")));
  EXPECT_EQ(a, instance_socket_path("app.id", orvel_test::door(dir / "link")));
  EXPECT_TRUE(a.endsWith(QStringLiteral(".sock")));
}

// A peer that sends without end and never a line is dropped once its request passes what any
// request holds, and the next launch that asks is answered as ever.
TEST(SingleInstance, APeerThatNeverEndsItsRequestIsDropped) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "app.sock";
  const QString qpath = QString::fromStdString(path.string());
  int shown = 0;
  auto server = SingleInstance::listen(qpath, [&shown] { ++shown; });
  ASSERT_TRUE(server) << server.error();

  auto dropped = std::async(std::launch::async, [&path] {
    const FileHandle client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_of(path);
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return false;
    // Far more than the server may hold; a server that keeps taking it all never lets go.
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 256; ++i) {
      if (::send(client.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return true;
    }
    pollfd closed{client.get(), POLLIN, 0};
    char byte;
    return ::poll(&closed, 1, 90'000) == 1 && ::recv(client.get(), &byte, 1, 0) <= 0;
  });
  EXPECT_TRUE(served(dropped)) << "the peer was never dropped";

  auto asked =
      std::async(std::launch::async, [&qpath] { return ask_running_copy(qpath, kAnswered); });
  EXPECT_EQ(served(asked), Answer::Shown);
  EXPECT_EQ(shown, 1);
}

// The asking side holds its peer to the same bound: a peer that answers without end and never a
// line is taken for a copy that does not answer, and no more of it is read. What the peer got to
// send is all the launch could have kept; with the kernel's buffer for it held small, that is
// far less than a launch that kept reading takes.
TEST(SingleInstance, AnAnswerThatNeverEndsIsNotKept) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "app.sock";
  const FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);

  // Sends until the launch lets go of the connection; answers how much it sent.
  auto flood = std::async(std::launch::async, [&listener] {
    std::size_t sent = 0;
    const FileHandle peer(::accept(listener.get(), nullptr, nullptr));
    if (!peer.valid()) return sent;
    const int buffer = 16 * 1024;
    ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const std::string chunk(65536, 'x');
    for (;;) {
      const ssize_t n = ::send(peer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return sent;
      sent += static_cast<std::size_t>(n);
    }
  });
  EXPECT_EQ(ask_running_copy(QString::fromStdString(path.string())), Answer::Silent);
  ::shutdown(listener.get(), SHUT_RDWR);  // a launch that never connected leaves no peer waiting
  const std::size_t sent = flood.get();
  EXPECT_LT(sent, 1024u * 1024u) << "the launch kept taking what its peer sent";
}

}  // namespace
}  // namespace orvel_launcher::shell
