// The desktop opener with real programs: a stand-in for xdg-open whose behaviour the target
// chooses, and a private session bus whose file manager takes calls and never answers. The
// opener's waits run on a thread of their own while this thread runs the event loop as the GUI
// thread does.
#include <sys/types.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "desktop_opener.h"
#include "orvel/log.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvel_launcher::ports::PortResult;
using orvel_launcher::shell::DesktopOpener;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;

constexpr std::chrono::seconds kHang{60};

// Runs the event loop until `future` is ready; false after `kHang`. `longest_stall` receives the
// longest time the loop went without turning.
bool settle(std::future<PortResult>& future, std::chrono::steady_clock::duration* longest_stall) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  auto last = std::chrono::steady_clock::now();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto now = std::chrono::steady_clock::now();
    if (longest_stall != nullptr) *longest_stall = std::max(*longest_stall, now - last);
    last = now;
    if (now > deadline) return false;
  }
  return true;
}

std::string shown(const PortResult& r) {
  return r ? "ok" : "error: " + r.error();
}

// An xdg-open stand-in: records each run's arguments, one line a run, then acts as the target
// says. The runs for "slow" and "late-failure" stay until the test releases them or the stand-in's
// folder goes, so whatever hand-over an opener has, they are still running then.
struct FakeXdgOpen {
  TempDir dir;
  fs::path program = dir / "xdg-open";
  fs::path runs = dir / "runs";
  fs::path released = dir / "released";
  fs::path late_pid = dir / "late.pid";  // of the run that fails late

  FakeXdgOpen() {
    write_file(program,
               "#!/bin/sh\n"
               "echo \"$#:$1\" >> '" +
                   runs.string() +
                   "'\n"
                   "held() { until [ -e '" +
                   released.string() + "' ] || [ ! -e '" + program.string() +
                   "' ]; do sleep 0.05; done; }\n"
                   "case \"$1\" in\n"
                   "  *fails) exit 4 ;;\n"
                   "  *killed) kill -9 $$ ;;\n"
                   "  *slow) held; exit 0 ;;\n"
                   "  *late-failure) echo $$ > '" +
                   late_pid.string() +
                   "'; held; exit 3 ;;\n"
                   "esac\n"
                   "exit 0\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  // Lets the held runs end.
  void release() const { write_file(released, ""); }
  std::string recorded() const { return fs::exists(runs) ? read_file(runs) : ""; }

  // True once the run that fails late has ended and waits to be reaped (a zombie); false after
  // `kHang`.
  bool late_failure_ended() const {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!is_zombie(read_file(late_pid))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  static bool is_zombie(const std::string& pid_line) {
    const auto end = pid_line.find('\n');
    if (end == std::string::npos || end == 0) return false;  // not written yet
    const std::string stat = read_file(fs::path("/proc") / pid_line.substr(0, end) / "stat");
    // The state follows the command's closing parenthesis.
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0;
  }
};

// True once the stand-in has been started; false after `kHang`.
bool wait_until_recorded(const FakeXdgOpen& fake) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (fake.recorded().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DesktopOpener, AnswersWhatTheOpenerReportsWithinItsHandOver) {
  FakeXdgOpen fake;
  const std::string p = fake.program.string();
  // An opener that ends is waited for as long as it takes; the hand-over of one held still
  // running can be short.
  DesktopOpener waiting(p, kHang);
  DesktopOpener handing_over(p, std::chrono::milliseconds(200));
  struct Row {
    std::string target;
    DesktopOpener& opener;
    std::string answer;
  };
  const Row rows[] = {
      {"https://example.com/a b", waiting, "ok"},
      {"/games/fails", waiting,
       "error: " + p + " could not open /games/fails: it ended with status 4"},
      {"/games/killed", waiting,
       "error: " + p + " could not open /games/killed: it was ended by signal 9"},
      // Still running after the hand-over time: handed over to a program that stays.
      {"https://example.com/slow", handing_over, "ok"},
  };
  std::string expected_runs;
  for (const Row& row : rows) {
    EXPECT_EQ(shown(row.opener.open(row.target)), row.answer) << row.target;
    expected_runs += "1:" + row.target + "\n";
  }
  EXPECT_EQ(fake.recorded(), expected_runs) << "the target is the only argument";

  DesktopOpener missing((fake.dir / "no-such-opener").string());
  EXPECT_EQ(shown(missing.open("https://example.com/")),
            "error: " + (fake.dir / "no-such-opener").string() +
                " cannot run: No such file or directory");
}

TEST(DesktopOpener, AFailureAfterTheHandOverIsLoggedWhenItIsReaped) {
  FakeXdgOpen fake;
  orvel_core::log::ScopedCapture log;
  DesktopOpener opener(fake.program.string(), std::chrono::milliseconds(200));
  EXPECT_TRUE(opener.open("https://example.com/late-failure"));
  fake.release();
  ASSERT_TRUE(fake.late_failure_ended());
  EXPECT_TRUE(opener.open("https://example.com/next"));
  EXPECT_TRUE(
      log.contains("could not open https://example.com/late-failure: it ended with "
                   "status 3"));
}

TEST(DesktopOpener, ShutDownEndsAWaitAtOnceAndStartsNothingAfterwards) {
  FakeXdgOpen fake;
  DesktopOpener opener(fake.program.string(), std::chrono::minutes(5));
  auto waiting = std::async(std::launch::async, [&] { return opener.open("/games/slow"); });
  ASSERT_TRUE(wait_until_recorded(fake));
  opener.shut_down();
  // The run stays until released, so only the shut-down can end the wait.
  const bool ended = waiting.wait_for(kHang) == std::future_status::ready;
  fake.release();
  ASSERT_TRUE(ended) << "the wait did not end";
  EXPECT_EQ(shown(waiting.get()), "ok");
  EXPECT_EQ(shown(opener.open("https://example.com/")), "error: the launcher is closing");
  EXPECT_EQ(fake.recorded(), "1:/games/slow\n");
}

// A session bus of its own, ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out =
        ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = trimmed(line);
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text;
  }
  std::string address_;
  pid_t pid_ = 0;
};

// A file manager that takes every call and never answers.
class SilentFileManager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.member() == QStringLiteral("ShowItems")) ++calls;
    return true;
  }
  std::atomic<int> calls{0};
};

TEST(DesktopOpener, RevealNeverStallsTheGuiThreadAndOpensTheFolderWhenNoFileManagerAnswers) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon here";
  // The process's session bus is this one from its first use on.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  SilentFileManager silent;
  QDBusConnection manager =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "file-manager");
  ASSERT_TRUE(manager.isConnected());
  ASSERT_TRUE(
      manager.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &silent));
  ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  FakeXdgOpen fake;
  const fs::path archive = fake.dir / "reports/R-00AB12.zip";
  write_file(archive, "zip");
  DesktopOpener opener(fake.program.string(), std::chrono::seconds(5));

  // No answer within the call's time-out: the folder is opened instead, and the event loop
  // turned all the while.
  auto revealed = std::async(std::launch::async, [&] { return opener.reveal(archive); });
  std::chrono::steady_clock::duration stall{};
  ASSERT_TRUE(settle(revealed, &stall));
  EXPECT_EQ(shown(revealed.get()), "ok");
  ASSERT_EQ(silent.calls.load(), 1) << "the call went to another bus";
  EXPECT_EQ(fake.recorded(), "1:" + (fake.dir / "reports").string() + "\n");
  EXPECT_LT(stall, std::chrono::seconds(2));

  // A file that does not exist is no call at all; a quit ends a wait for the file manager.
  EXPECT_EQ(shown(opener.reveal(fake.dir / "reports/R-MISSING.zip")).rfind("error: ", 0), 0u);
  auto waiting = std::async(std::launch::async, [&] { return opener.reveal(archive); });
  const auto asked = std::chrono::steady_clock::now() + kHang;
  while (silent.calls.load() < 2 && std::chrono::steady_clock::now() < asked)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  opener.shut_down();
  ASSERT_TRUE(settle(waiting, nullptr));
  EXPECT_EQ(shown(waiting.get()), "error: the launcher is closing");
  manager.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  QDBusConnection::disconnectFromBus("file-manager");
}

}  // namespace
