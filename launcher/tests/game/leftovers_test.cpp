// What an earlier run's saves left: at start the temporary files of the launcher's own stores go,
// in the data folder and in the install folders' state folders, and nothing else does.
#include "orvel_launcher/game/leftovers.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_env.h"
#include "orvel/install.h"

namespace orvel_launcher::leftovers {
namespace {

namespace fs = std::filesystem;
using orvel_test::Env;
using orvel_test::wait_until;
using orvel_test::write_file;

const std::string kArchive = "Orvel problem report 2025-03-14 0930 R-0A1B2C.zip";
const std::string kImage = std::string(64, 'a') + ".png";

TEST(Leftovers, AtStartOnlyTheTemporaryFilesOfTheLaunchersOwnStoresGo) {
  Env env;
  // Below the data folder: what goes (a store's name, ".tmp", a process id) and what stays.
  const std::vector<std::string> gone = {
      "settings.json.tmp4242",          "tickets.json.tmp7",
      "content/dayhaven.json.tmp99",    "media/" + kImage + ".tmp12",
      "reports/" + kArchive + ".tmp31",
  };
  const std::vector<std::string> kept = {
      "settings.json",                // the store itself
      "settings.json.tmp",            // no process id
      "settings.json.tmp12x",         // not a process id
      "settings.json.bak.tmp5",       // not a store's name
      "qa-secrets.json.tmp8",         // the user's file
      "content/elsewhere.json.tmp9",  // no game of this launcher
      "media/picture.txt.tmp10",      // no cached image's name
      "reports/my own.zip.tmp11",     // the user's archive
      "logs/launcher.log.tmp12",      // no store
  };
  for (const auto& name : gone)
    write_file(env.data() / name, "left");
  for (const auto& name : kept)
    write_file(env.data() / name, name == "settings.json" ? "{}" : "kept");
  auto& l = env.start();
  for (const auto& name : gone)
    EXPECT_FALSE(fs::exists(env.data() / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(env.data() / name)) << name;

  // The install folder's state folder, once the maintenance thread has started.
  env.choose_folder();
  const fs::path state = env.install_dir() / ".orvel";
  const std::vector<std::string> state_gone = {"state.json.tmp31", "manifest.json.zst.tmp4"};
  const std::vector<std::string> state_kept = {"state.json", "launcher.lock", "seen-seq.json.tmp5",
                                               "notes.tmp6"};
  for (const auto& name : state_gone)
    write_file(state / name, "left");
  for (const auto& name : state_kept)
    write_file(state / name, "kept");
  write_file(env.install_dir() / "state.json.tmp7", "the game's own");
  ASSERT_TRUE(l.start_maintenance());
  ASSERT_TRUE(wait_until([&] {
    return std::ranges::none_of(state_gone, [&](const auto& n) { return fs::exists(state / n); });
  }));
  for (const auto& name : state_kept)
    EXPECT_TRUE(fs::exists(state / name)) << name;
  EXPECT_TRUE(fs::exists(env.install_dir() / "state.json.tmp7"));
}

// Nothing is removed from a folder other work holds, and nothing is made where there is no state
// folder.
TEST(Leftovers, AnInstallFolderInUseOrWithoutItsStateFolderIsLeftAlone) {
  orvel_test::TempDir dir;
  const fs::path root = dir / "Game";
  const fs::path left = root / ".orvel/state.json.tmp4242";
  launcher::FolderClaims claims;
  {
    write_file(left, "left");
    auto other = launcher::FolderLock::take(root);  // another launcher's, to this one
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(remove_from_install_folder(root, claims), 0u);
    EXPECT_TRUE(fs::exists(left)) << "the lock file was held";
  }
  {
    auto job = claims.try_claim_for_recovery(root);
    ASSERT_TRUE(job);
    EXPECT_EQ(remove_from_install_folder(root, claims), 0u);
    EXPECT_TRUE(fs::exists(left)) << "this launcher's own work held the folder";
  }
  EXPECT_EQ(remove_from_install_folder(root, claims), 1u);
  EXPECT_FALSE(fs::exists(left));

  fs::remove_all(root / ".orvel");
  EXPECT_EQ(remove_from_install_folder(root, claims), 0u);
  EXPECT_FALSE(fs::exists(root / ".orvel"));
  EXPECT_EQ(remove_from_install_folder(dir / "Missing", claims), 0u);
  EXPECT_FALSE(fs::exists(dir / "Missing"));
}

}  // namespace
}  // namespace orvel_launcher::leftovers
