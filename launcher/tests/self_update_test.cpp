// The hand-off of a finished self-update to the application, and the start of the new launcher.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ports.h"
#include "orvel_launcher/self_update.h"
#include "orvel_launcher/updater_install.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvel_launcher::self_update::SelfUpdate;
using orvel_launcher::updater::InstallLock;
using orvel_launcher::updater::RestartRequest;

RestartRequest request_for(const fs::path& app_folder, const fs::path& executable) {
  return RestartRequest(executable, InstallLock::try_acquire(app_folder).value());
}

TEST(SelfUpdate, TheFirstRestartIsKeptForTheEndOfTheProcessAndTheAppQuitsWithZero) {
  orvel_test::TempDir dir;
  fs::create_directories(dir / "app");
  orvel_test::FakeApp app;
  SelfUpdate update({}, dir / "app");
  EXPECT_FALSE(update.take_restart());

  update.restart(request_for(dir / "app", dir / "app" / "OrvelLauncher"), app);
  EXPECT_EQ(app.exit_status(), 0);
  // The lock goes with the kept request: nothing else can install before the restart.
  EXPECT_FALSE(InstallLock::try_acquire(dir / "app"));

  auto kept = update.take_restart();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->executable(), dir / "app" / "OrvelLauncher");
  EXPECT_FALSE(update.take_restart());
  kept.reset();
  EXPECT_TRUE(InstallLock::try_acquire(dir / "app"));
}

// Runs `exec_new_launcher` in a child process; answers its exit status (the started program's
// when the exec worked), and what the call answered when it returned.
int exec_in_child(const RestartRequest& request, std::vector<std::string> args) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string failed = orvel_launcher::self_update::exec_new_launcher(request, argv.data());
    const bool expected = failed.starts_with("could not start the new launcher ");
    ::_exit(expected ? 99 : 98);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SelfUpdate, TheNewLauncherReplacesTheProcessWithTheSameArguments) {
  orvel_test::TempDir dir;
  fs::create_directories(dir / "app");
  // The "new launcher" ends with a status made of its arguments, so the test sees them arrive.
  const fs::path script = dir / "app" / "OrvelLauncher";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n[ \"$1\" = --config ] && [ \"$2\" = 'a b.json' ] && exit 7\nexit 3\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(
      exec_in_child(request_for(dir / "app", script), {script.string(), "--config", "a b.json"}),
      7);
  EXPECT_EQ(exec_in_child(request_for(dir / "app", dir / "app" / "missing"), {"missing"}), 99);
}

}  // namespace
