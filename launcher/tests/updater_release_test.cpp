// The whole self-update path without the desktop shell: `cmake --install` lays out launcher 1.0.0
// with its feed on a loopback HTTPS server, the release script publishes launcher 1.0.1 from
// another installed folder, and the installed launcher finds, verifies and installs it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/app_config.h"
#include "orvel_launcher/updater.h"
#include "updater_fixture.h"

namespace orvel_launcher::updater {
namespace {

namespace fs = std::filesystem;
using orvel_test::Ran;
using orvel_test::run;

// Drives the small CMake project in launcher/tests/app_folder through configure, build and
// install, each as a child process. `build` is derived from `dir`, so `dir` must stay declared
// first; the test sets only `dir` and gets "<dir>/build".
struct StandIn {
  fs::path dir;
  fs::path build = dir / "build";

  // Configures (or reconfigures) the stand-in application with `settings` and installs it under
  // `prefix`.
  void install(const std::vector<std::string>& settings, const fs::path& prefix) const {
    // The caller's settings go last on the command line. The build folder is reused between calls
    // and CMake caches -D values there, so a later call must pass each setting it wants changed.
    std::vector<std::string> configure{ORVEL_CMAKE,
                                       "-S",
                                       std::string(ORVEL_SOURCE_DIR) + "/launcher/tests/app_folder",
                                       "-B",
                                       build.string(),
                                       "-G",
                                       "Ninja",
                                       "-DORVEL_SOURCE_DIR=" ORVEL_SOURCE_DIR};
    configure.insert(configure.end(), settings.begin(), settings.end());
    // The three steps depend on each other, in this order.
    for (auto argv : {configure, std::vector<std::string>{ORVEL_CMAKE, "--build", build.string()},
                      std::vector<std::string>{ORVEL_CMAKE, "--install", build.string(), "--prefix",
                                               prefix.string()}}) {
      const Ran r = run(argv, dir);
      // A fatal assertion only leaves this function, so callers wrap the call in
      // ASSERT_NO_FATAL_FAILURE to stop the test too. argv[1] names the failed step: "-S",
      // "--build" or "--install".
      ASSERT_EQ(r.status, 0) << argv[1] << "\n" << r.out << r.err;
    }
  }
};

TEST(UpdaterRelease, AnInstalledFolderIsReplacedByTheReleaseScriptsUpdate) {
  orvel_test::TempDir dir;
  const orvel_test::TestCa ca(dir / "ca");
  const orvel_test::MinisignKey key(dir / "key");
  // The server has to exist before the first install, because its base URL is written into the
  // launcher's configuration.
  const auto server = ca.server();
  const std::string base = server->base();

  const StandIn app{dir.path()};
  const std::vector<std::string> deployment{"-DORVEL_UPDATE_BASE_URLS=" + base + "/orvel-launcher",
                                            "-DORVEL_UPDATE_PUBKEY=" + key.pubkey(),
                                            "-DORVEL_UPDATE_CA_BUNDLE=" + ca.ca.string()};
  auto settings = deployment;
  settings.push_back("-DORVEL_APP_VERSION=1.0.0");
  ASSERT_NO_FATAL_FAILURE(app.install(settings, dir / "prefix"));
  const fs::path installed = dir / "prefix/orvel-launcher";
  EXPECT_EQ(orvel_test::names_in(installed),
            (std::vector<std::string>{"OrvelLauncher", "app.json"}));

  auto config = app_config::load(installed);
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->installed);
  EXPECT_EQ(config->product_name, "Orvel Launcher");
  EXPECT_EQ(config->executable_name, "OrvelLauncher");
  EXPECT_EQ(config->package_name, "orvel-launcher");
  EXPECT_EQ(config->version, "1.0.0");
  EXPECT_EQ(config->identifier, "com.orvelgamestudio.orvel-launcher");
  // The build folder's own configuration must not count as installed; only the copy laid out by
  // the install step does. This is read before the second install reconfigures the same folder for
  // 1.0.1.
  const auto built = app_config::load(app.build);
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(built->installed);
  const auto updater = launcher_updater(*config, std::nullopt);
  ASSERT_TRUE(updater) << updater.error();
  ASSERT_EQ(updater->endpoints().size(), 1u);
  // The configured base ends in "/orvel-launcher"; the rest of the path is added to it, with
  // {{target}} still unexpanded. Only the prefix is compared, so the value after "?t=" is left
  // open.
  EXPECT_TRUE(updater->endpoints()[0].starts_with(
      base + "/orvel-launcher/updates/live/{{target}}/latest.json?t="));

  // Launcher 1.0.1 from another installation, published with the release script.
  settings = deployment;
  // Same feed, public key and CA bundle as 1.0.0, so the version is the only setting that differs.
  settings.push_back("-DORVEL_APP_VERSION=1.0.1");
  ASSERT_NO_FATAL_FAILURE(app.install(settings, dir / "release"));
  const fs::path release = dir / "release/orvel-launcher";
  // Signs with the secret half of the key whose public half both installs carry.
  const Ran released =
      run({"/usr/bin/python3", std::string(ORVEL_SOURCE_DIR) + "/scripts/release-update",
           "--app-folder", release.string(), "--key", key.secret_file.string(), "--out",
           (dir / "server").string(), "--base-url", base, "--target", std::string(current_target()),
           "--notes", "Smoother updates"},
          dir.path());
  ASSERT_EQ(released.status, 0) << released.err;
  const fs::path published =
      dir / ("server/orvel-launcher/updates/live/" + std::string(current_target()));
  const std::string archive = "OrvelLauncher-1.0.1-" + std::string(current_target()) + ".tar.gz";
  EXPECT_EQ(orvel_test::names_in(published),
            (std::vector<std::string>{archive, archive + ".minisig", "latest.json"}));
  // minisign itself accepts what the script signed.
  const Ran verified = run({"/usr/bin/minisign", "-V", "-p", key.public_file.string(), "-m",
                            (published / archive).string()},
                           dir.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The output folder mirrors the URL layout:
  // "server/orvel-launcher/updates/live/<target>/latest.json" is served at
  // "/orvel-launcher/updates/live/<target>/latest.json".
  for (const auto& e : fs::recursive_directory_iterator(dir / "server")) {
    if (e.is_regular_file()) {
      server->script("/" + e.path().lexically_relative(dir / "server").string(),
                     {orvel_test::Reply::ok(orvel_test::read_file(e.path()))});
    }
  }

  // Two layers: the outer result tells whether the check worked, the inner one whether there is an
  // update.
  const auto offered = check_for_update(*config, orvel_core::CancelFlag{});
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "1.0.1");
  EXPECT_EQ((*offered)->notes, "Smoother updates");

  std::vector<UpdateProgress> events;
  auto restart =
      install_update(*config, installed, [&](const UpdateProgress& p) { events.push_back(p); }, {});
  ASSERT_TRUE(restart) << restart.error();
  ASSERT_TRUE(*restart);
  EXPECT_FALSE(events.empty());
  // Compares kinds, permission bits and contents, so a file left over from 1.0.0 or a lost
  // executable bit fails here.
  EXPECT_EQ(orvel_test::snapshot(installed), orvel_test::snapshot(release));
  const Ran started = run({(*restart)->executable().string()}, dir.path());
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.out, "launcher stand-in\n");
  *restart = std::nullopt;

  // `config` still holds 1.0.0 in memory; without reloading it, the next check would compare the
  // feed with the old version.
  config = app_config::load(installed);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->version, "1.0.1");
  // The feed still lists 1.0.1, which now equals the installed version, so the check succeeds with
  // an empty offer.
  const auto after = check_for_update(*config, orvel_core::CancelFlag{});
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after);
}

}  // namespace
}  // namespace orvel_launcher::updater
