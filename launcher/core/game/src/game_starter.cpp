/*
 * Starts a game as a child process and lets a watcher wait for its end. `open_app_bundle` finds
 * the bundle around an executable, builds the command and hands it to a `GameStarter`; the starter
 * here turns it into an argument list, spawns that and returns a `ChildGame` holding the pid. On
 * Apple platforms the child is `kOpenProgram` rather than the game's executable, so the pid and
 * the exit status are those of that program.
 */
#include "orvel_launcher/game/game_starter.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace orvel_launcher {
namespace launcher {
namespace {

namespace fs = std::filesystem;

// How often a waiting watcher looks at the process and at its stop flag.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// The dot may not come first and the case counts: "Game.app" passes, ".app" and "Game.APP" do not.
bool is_bundle_name(const std::string& name) {
  if (name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 &&
         name.compare(dot + 1, std::string::npos, "app") == 0;
}

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// A child of this process, reaped by `wait`.
class ChildGame final : public ports::GameProcess {
 public:
  explicit ChildGame(pid_t pid) : pid_(pid) {}

  int pid() const override { return pid_; }

  // Polls instead of blocking, so that a raised `stop` is seen after about one slice. Nothing
  // returned means the process still ran and was left alone. Once an exit is returned the child is
  // reaped and its pid no longer belongs to it, so do not wait again.
  std::optional<ports::GameExit> wait(const orvel_core::CancelFlag& stop) override {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ports::GameExit exit;
        if (WIFEXITED(status)) {
          exit.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
          exit.signal = WTERMSIG(status);
        } else {
          exit.failure = fmt::format("unknown wait status {}", status);
        }
        return exit;
      }
      // An interrupted call is no failure: it is repeated at once, without the sleep, unless
      // `stop` is raised.
      if (done < 0 && errno != EINTR) return ports::GameExit{{}, {}, system_text(errno)};
      // Looked at only after `waitpid`, so a game that has already ended is reported even when the
      // flag is up.
      if (stop.is_raised()) return std::nullopt;
      if (done == 0) std::this_thread::sleep_for(kWaitSlice);
    }
  }

 private:
  const pid_t pid_;
};

class ProcessStarter final : public ports::GameStarter {
 public:
  std::expected<std::unique_ptr<ports::GameProcess>, std::string> start(
      const ports::GameCommand& command) override {
    std::vector<std::string> owned = start_argv(command);
    // Points into the strings of `owned`, which must stay unchanged until the spawn has returned.
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& a : owned)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    // The spawn functions return their error code rather than setting `errno`, hence `rc` in the
    // messages.
    if (const int rc = posix_spawnattr_init(&attr); rc != 0)
      return std::unexpected(system_text(rc));
    // The game gets a clean signal state, and a session of its own so that quitting the launcher
    // (or a terminal's interrupt meant for it) leaves the game running.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    // An empty mask blocks no signal; the full default set undoes ignored signals, which a new
    // program would otherwise inherit.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    // No search through PATH takes place, so the first argument has to be a path. The child gets
    // the launcher's environment.
    const int rc = ::posix_spawn(&pid, argv.front(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(system_text(rc));
    return std::make_unique<ChildGame>(pid);
  }
};

}  // namespace

// Goes by names alone, from `exe` upwards, so the innermost bundle wins:
// "/A.app/Contents/B.app/Contents/MacOS/x" gives "/A.app/Contents/B.app".
std::optional<fs::path> find_app_bundle(const fs::path& exe) {
  for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
    if (is_bundle_name(p.filename().string())) return p;
    if (!p.has_relative_path() || p.parent_path() == p) break;
  }
  return std::nullopt;
}

std::vector<std::string> open_argv(const ports::GameCommand& command) {
  std::vector<std::string> argv{std::string(kOpenProgram)};
  if (command.new_instance) argv.emplace_back("-n");
  // With "-W" the opener stays until the application quits, which makes waiting for the child last
  // as long as the game. "--args" ends the opener's own options, so the game's arguments must
  // follow it.
  argv.insert(argv.end(), {"-W", "-a", command.bundle.string(), "--args"});
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return argv;
}

std::vector<std::string> direct_argv(const ports::GameCommand& command) {
  std::vector<std::string> argv{command.exe.string()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return argv;
}

std::vector<std::string> start_argv(const ports::GameCommand& command) {
#ifdef __APPLE__
  return open_argv(command);
#else
  return direct_argv(command);
#endif
}

std::string exit_text(const ports::GameExit& exit) {
  if (exit.exit_code) return fmt::format("exit status {}", *exit.exit_code);
  if (exit.signal) return fmt::format("signal {}", *exit.signal);
  return fmt::format("waiting failed: {}", exit.failure.value_or(""));
}

std::expected<std::unique_ptr<ports::GameProcess>, std::string> open_app_bundle(
    ports::GameStarter& starter, const fs::path& exe, std::span<const std::string> args,
    std::span<const std::string> launcher_args, bool new_instance) {
  auto bundle = find_app_bundle(exe);
  if (!bundle) return std::unexpected(std::string(kNoBundle));
  ports::GameCommand command{std::move(*bundle), exe, {args.begin(), args.end()}, new_instance};
  command.args.insert(command.args.end(), launcher_args.begin(), launcher_args.end());
  return starter.start(command);
}

}  // namespace launcher

std::shared_ptr<ports::GameStarter> ports::system_game_starter() {
  return std::make_shared<launcher::ProcessStarter>();
}

}  // namespace orvel_launcher
