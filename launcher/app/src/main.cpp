// The launcher's process entry: the launcher configuration (a bad one ends the process with one
// line on standard error and status 0), the packaged application configuration beside the
// executable (a bad one ends it with its text and status 101), the page schemes, the application
// object, the data folder, one running copy per user (a second launch asks the first one to bring
// its window forward and ends with status 0, answered or not; one made while the first is
// quitting waits for it to end and then starts), the log, the renderer the windows
// draw through, the removal of what an interrupted self-update left behind, and then the set-up
// step inside the event loop. The process ends when the event loop does, after the shell has
// stopped what it started (or once its quit bound passed); when a self-update asked for it, the
// new launcher then replaces the process, with the same arguments.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fmt/format.h>

#include "orvel/log.h"
#include "orvel/platform/replace_process.h"
#include "orvel_launcher/base/logging.h"
#include "orvel_launcher/commands/commands_update.h"
#include "orvel_launcher/self_update/updater_install.h"
#include "orvel_launcher/settings/app_config.h"
#include "orvel_launcher/settings/main.h"
#include "pet_desktop.h"
#include "scene_backend.h"
#include "shell.h"
#include "single_instance.h"
#include "url_schemes.h"

namespace {

namespace fs = std::filesystem;
namespace log = orvel_core::log;
namespace shell = orvel_launcher::shell;
namespace main_ = orvel_launcher::main;

constexpr std::string_view kLogTarget = "orvel_launcher::shell";
constexpr std::string_view kBuildFailed = "error while building Orvel Launcher: {}\n";
constexpr int kBuildFailedStatus = 101;
constexpr int kSetupFailedStatus = 1;
constexpr int kRestartFailedStatus = 1;
constexpr std::string_view kRestartFailed = "could not start the new launcher {}: {}\n";

// Qt's own messages join the launcher's log.
void qt_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // What the web engine says may carry a page's words: quoted, never logged whole.
  const std::string message = orvel_core::log::quote(text.toStdString());
  switch (type) {
    case QtDebugMsg:
      return;
    case QtInfoMsg:
      log::info("qt", "{}", message);
      return;
    case QtWarningMsg:
      log::warn("qt", "{}", message);
      return;
    case QtCriticalMsg:
    case QtFatalMsg:
      log::error("qt", "{}", message);
      return;
  }
}

// SIGTERM and SIGINT (a session ending, a terminal's Ctrl-C) quit like the menu's "Quit": the
// handler only writes a byte that the event loop reads.
int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(quit_pipe[1], &byte, 1);
}

void quit_on_signals(QObject* owner) {
  if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// Replaces the process with the new launcher, with the arguments this process got (the
// application object may have taken some out of argv) and nothing of this image open but the
// standard streams: after a quit cut short by its bound the web engine still holds its sockets
// (a listening one the new launcher opens again among them) and the channels that keep its
// helper processes alive. Returns only when that failed, with the status to end with.
int start_new_launcher(const orvel_launcher::updater::RestartRequest& restart,
                       const std::vector<std::string>& args) {
  std::vector<std::string> kept = args;
  std::vector<char*> new_argv;
  for (std::string& a : kept)
    new_argv.push_back(a.data());
  new_argv.push_back(nullptr);
  const int error = orvel::platform::replace_process(restart.executable().c_str(), new_argv.data());
  fmt::print(stderr, kRestartFailed, restart.executable().string(), std::strerror(error));
  return kRestartFailedStatus;
}

bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == wanted) return true;
  }
  return false;
}

// Everything from the application object to the end of its event loop; every object it made is
// gone when it returns, so the process can be replaced by the new launcher.
struct Ended {
  int status = 0;
  std::optional<orvel_launcher::updater::RestartRequest> restart;
};

Ended run(int argc, char** argv, const std::vector<std::string>& args,
          orvel_launcher::config::LauncherConfig config, const fs::path& program,
          const orvel_launcher::app_config::AppConfig& app_config, const main_::Paths& paths) {
  shell::prefer_x11();
  shell::register_url_schemes();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The pet window needs native window handles; its siblings do not.
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  // The windows' X11 class is the application's name, and the installed menu entry, named after
  // the identifier, gives the same name as its StartupWMClass: the desktop pairs them by either.
  QApplication::setApplicationName(QString::fromStdString(app_config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(app_config.version));
  QGuiApplication::setDesktopFileName(QString::fromStdString(app_config.identifier));
  // Closing the last window does not end the launcher: the menu-bar icon stays.
  QApplication::setQuitOnLastWindowClosed(false);

  // First of all: nothing else may make the data folder with the usual permission bits. Its door
  // and the log folder's are opened here, once: everything below them goes through them.
  auto folders = main_::open_folders(paths);
  if (!folders) {
    fmt::print(stderr, kBuildFailed, folders.error().message());
    return {.status = kBuildFailedStatus, .restart = {}};
  }
  // The log is the running copy's: a launch that does not run adds its line beside it.
  const auto note = [&folders](log::Level level, const std::string& line) {
    (void)orvel_launcher::logging::append_record({.folder = folders->logs}, level, kLogTarget,
                                                 line);
  };
  const QString socket = shell::instance_socket_path(app_config.identifier, *folders->data);
  auto claim = shell::claim_instance(*folders->data, socket, shell::kQuittingCopyWait, [&note] {
    note(log::Level::Info,
         fmt::format("another copy of the launcher is quitting; this launch starts once it "
                     "has ended, waiting at most {} ms",
                     shell::kQuittingCopyWait.count()));
  });
  if (claim.outcome == shell::Claim::Outcome::Unanswered) {
    note(log::Level::Warn,
         fmt::format("another copy of the launcher runs and did not answer within {} ms; this "
                     "launch ends",
                     shell::kHandOverTimeout.count()));
  }
  if (claim.outcome != shell::Claim::Outcome::Run) return {};
  // Released when this function returns, or by a quit that overran its bound: before a
  // self-update's new launcher replaces the process, so that it finds the lock free.
  std::optional<shell::InstanceLock>& held = claim.lock;
  std::unique_ptr<shell::Shell> running;
  auto instance = shell::SingleInstance::listen(socket, [&running] {
    if (running) running->show_main_window();
  });

  auto logging = orvel_launcher::logging::Logging::start({.folder = folders->logs});
  if (!logging) {
    fmt::print(stderr, kBuildFailed, logging.error().message());
    return {.status = kBuildFailedStatus, .restart = {}};
  }
  qInstallMessageHandler(qt_message);
  if (!held) log::warn(kLogTarget, "no lock against a second copy: {}", claim.no_lock);
  if (!instance)
    log::warn(kLogTarget, "no way for a later launch to reach this copy: {}", instance.error());
  quit_on_signals(&app);
  if (auto why = shell::prefer_software_scene_without_gpu())
    log::info(kLogTarget, "no GPU ({}): the windows draw in software", *why);
  if (app_config.installed) orvel_launcher::updater::remove_leftovers(program.parent_path());

  auto self_update =
      std::make_shared<orvel_launcher::commands::SelfUpdate>(app_config, program.parent_path());
  // A quit that overran its bound ends the process here, on the GUI thread, while some thread
  // still runs: a restart the user asked for still happens, and the lock goes first, as it does
  // when this function returns.
  const auto end_at_once = [&held, self_update, &args] {
    held.reset();
    if (auto restart = self_update->take_restart()) std::_Exit(start_new_launcher(*restart, args));
    std::_Exit(0);
  };
  shell::ShellOptions options{.config = std::move(config),
                              .paths = paths,
                              .folders = *folders,
                              .identity = {.product_name = app_config.product_name,
                                           .version = app_config.version,
                                           .identifier = app_config.identifier},
                              .minimized = has_argument(args, main_::kMinimizedOption),
                              .program = program,
                              .self_update = self_update,
                              .end_at_once = end_at_once};
  QTimer::singleShot(0, &app, [&running, &options] {
    auto started = shell::Shell::start(std::move(options));
    if (!started) {
      log::error(kLogTarget, "Orvel Launcher could not start: {}", started.error());
      QCoreApplication::exit(kSetupFailedStatus);
      return;
    }
    running = std::move(*started);
  });
  Ended ended{.status = QApplication::exec(), .restart = {}};
  // Quitting from here on: a later launch finds nobody listening while the lock is still held,
  // and waits for this copy to end instead of asking it in vain. Without the lock the socket is
  // all that keeps a later launch from starting beside this copy, so it stays to the end.
  if (instance && held) instance->reset();
  running.reset();
  ended.restart = self_update->take_restart();
  qInstallMessageHandler(nullptr);
  return ended;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto config = main_::load_config(main_::config_source(args));
  if (!config) return main_::report_start_failure(stderr, config.error());

  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  auto app_config = orvel_launcher::app_config::load(program.parent_path());
  if (!app_config) {
    fmt::print(stderr, kBuildFailed, app_config.error());
    return kBuildFailedStatus;
  }
  auto paths = main_::resolve_paths(app_config->identifier);
  if (!paths) {
    fmt::print(stderr, kBuildFailed, paths.error());
    return kBuildFailedStatus;
  }

  Ended ended = run(argc, argv, args, std::move(*config), program, *app_config, *paths);
  if (!ended.restart) return ended.status;
  // The installation lock ends with this process image: its descriptor is close-on-exec.
  return start_new_launcher(*ended.restart, args);
}
