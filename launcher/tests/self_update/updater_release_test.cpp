// The whole self-update path without the desktop shell: `cmake --install` lays out launcher 1.0.0
// with its feed on a loopback HTTPS server, the release script publishes launcher 1.0.1 from
// another installed folder, and the installed launcher finds, verifies and installs it. Beside
// the folder the install puts the desktop's menu entry and icons, which must name the installed
// launcher before and after it updates itself, as the start-at-login entry does.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/desktop/autostart.h"
#include "orvel_launcher/self_update/updater.h"
#include "orvel_launcher/settings/app_config.h"
#include "updater_fixture.h"

namespace orvel_launcher::updater {
namespace {

namespace fs = std::filesystem;
using orvel_test::Ran;
using orvel_test::run;

struct StandIn {
  fs::path dir;
  fs::path build = dir / "build";

  // Configures (or reconfigures) the stand-in application with `settings` and installs it under
  // `prefix`.
  void install(const std::vector<std::string>& settings, const fs::path& prefix) const {
    std::vector<std::string> configure{ORVEL_CMAKE,
                                       "-S",
                                       std::string(ORVEL_SOURCE_DIR) + "/launcher/tests/app_folder",
                                       "-B",
                                       build.string(),
                                       "-G",
                                       "Ninja",
                                       "-DORVEL_SOURCE_DIR=" ORVEL_SOURCE_DIR};
    configure.insert(configure.end(), settings.begin(), settings.end());
    for (auto argv : {configure, std::vector<std::string>{ORVEL_CMAKE, "--build", build.string()},
                      std::vector<std::string>{ORVEL_CMAKE, "--install", build.string(), "--prefix",
                                               prefix.string()}}) {
      const Ran r = run(argv, dir);
      ASSERT_EQ(r.status, 0) << argv[1] << "\n" << r.out << r.err;
    }
  }
};

constexpr std::string_view kIdentifier = "com.orvelgamestudio.orvel-launcher";
constexpr std::string_view kProductName = "Orvel Launcher";

// The keys of a desktop entry's "[Desktop Entry]" group, their values unescaped as key-file
// strings.
std::map<std::string, std::string> entry_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::size_t at = 0;
  bool in_group = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_group || eq == std::string::npos) continue;
    std::string value;
    for (std::size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] != '\\' || i + 1 == line.size()) {
        value += line[i];
        continue;
      }
      const char c = line[++i];
      value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
    }
    keys[line.substr(0, eq)] = value;
  }
  return keys;
}

// The arguments of an Exec value as the desktop runs them: split at spaces outside quotes,
// quoted characters unescaped, "%%" a "%".
std::vector<std::string> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false;
  bool open = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      arg += exec[++i];
    } else if (c == '"') {
      quoted = !quoted;
      open = true;
    } else if (c == ' ' && !quoted) {
      if (open) args.push_back(std::exchange(arg, {}));
      open = false;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      arg += exec[++i];
      open = true;
    } else {
      arg += c;
      open = true;
    }
  }
  if (open) args.push_back(arg);
  return args;
}

// Width and height of a PNG file, from its header; {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const std::string bytes = orvel_test::read_file(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  const auto be32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
      v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// desktop-file-validate's verdict on `entry`: its output, empty when it has nothing to say.
std::string validation_of(const fs::path& entry, const fs::path& dir) {
  const Ran r = run({"/usr/bin/desktop-file-validate", entry.string()}, dir);
  return r.status == 0 ? r.out + r.err
                       : "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

// The menu entry and the icons that installing under `prefix` laid out: a valid entry that starts
// `executable`, shows the launcher's name and icon, and groups the launcher's windows by their
// class; the icon at every size the project draws.
void expect_desktop_entry(const fs::path& prefix, const fs::path& executable, const fs::path& dir) {
  const fs::path entry = prefix / "share/applications" / (std::string(kIdentifier) + ".desktop");
  ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
  EXPECT_EQ(validation_of(entry, dir), "");
  auto keys = entry_keys(orvel_test::read_file(entry));
  EXPECT_EQ(exec_arguments(keys["Exec"]), std::vector<std::string>{executable.string()});
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], kProductName);
  EXPECT_FALSE(keys["Comment"].empty());
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys["Categories"], "Game;");
  // Qt's class of the launcher's windows is the application's name, the product name.
  EXPECT_EQ(keys["StartupWMClass"], kProductName);
  EXPECT_EQ(keys["Icon"], kIdentifier);

  const std::vector<std::pair<std::string, std::uint32_t>> sizes = {
      {"32x32", 32}, {"128x128", 128}, {"256x256", 256}};
  std::vector<std::string> themed;
  for (const auto& e : fs::recursive_directory_iterator(prefix / "share/icons"))
    if (e.is_regular_file()) themed.push_back(e.path().lexically_relative(prefix).string());
  std::sort(themed.begin(), themed.end());
  std::vector<std::string> expected;
  for (const auto& [folder, side] : sizes) {
    const std::string icon = "share/icons/hicolor/" + folder + "/apps/" + keys["Icon"] + ".png";
    expected.push_back(icon);
    EXPECT_EQ(png_size(prefix / icon), std::make_pair(side, side)) << icon;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(themed, expected);
}

TEST(UpdaterRelease, AnInstalledFolderIsReplacedByTheReleaseScriptsUpdate) {
  orvel_test::TempDir dir;
  const orvel_test::TestCa ca(dir / "ca");
  const orvel_test::MinisignKey key(dir / "key");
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
  ASSERT_NO_FATAL_FAILURE(
      expect_desktop_entry(dir / "prefix", installed / "OrvelLauncher", dir.path()));

  auto config = app_config::load(installed);
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->installed);
  EXPECT_EQ(config->product_name, "Orvel Launcher");
  EXPECT_EQ(config->executable_name, "OrvelLauncher");
  EXPECT_EQ(config->package_name, "orvel-launcher");
  EXPECT_EQ(config->version, "1.0.0");
  EXPECT_EQ(config->identifier, "com.orvelgamestudio.orvel-launcher");
  const auto built = app_config::load(app.build);
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(built->installed);
  const auto updater = launcher_updater(*config, std::nullopt);
  ASSERT_TRUE(updater) << updater.error();
  ASSERT_EQ(updater->endpoints().size(), 1u);
  EXPECT_TRUE(updater->endpoints()[0].starts_with(
      base + "/orvel-launcher/updates/live/{{target}}/latest.json?t="));

  // Launcher 1.0.1 from another installation, published with the release script.
  settings = deployment;
  settings.push_back("-DORVEL_APP_VERSION=1.0.1");
  ASSERT_NO_FATAL_FAILURE(app.install(settings, dir / "release"));
  const fs::path release = dir / "release/orvel-launcher";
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
  for (const auto& e : fs::recursive_directory_iterator(dir / "server")) {
    if (e.is_regular_file()) {
      server->script("/" + e.path().lexically_relative(dir / "server").string(),
                     {orvel_test::Reply::ok(orvel_test::read_file(e.path()))});
    }
  }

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
  EXPECT_EQ(orvel_test::snapshot(installed), orvel_test::snapshot(release));
  const Ran started = run({(*restart)->executable().string()}, dir.path());
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.out, "launcher stand-in\n");
  *restart = std::nullopt;

  config = app_config::load(installed);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->version, "1.0.1");
  const auto after = check_for_update(*config, orvel_core::CancelFlag{});
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after);

  // The menu entry outside the swapped folder still starts the launcher, now the new one.
  ASSERT_NO_FATAL_FAILURE(
      expect_desktop_entry(dir / "prefix", installed / "OrvelLauncher", dir.path()));
  const auto menu = entry_keys(orvel_test::read_file(dir / "prefix/share/applications" /
                                                     (std::string(kIdentifier) + ".desktop")));
  const Ran from_menu = run(exec_arguments(menu.at("Exec")), dir.path());
  EXPECT_EQ(from_menu.status, 0);
  EXPECT_EQ(from_menu.out, "launcher stand-in\n");
}

TEST(AppInstall, MenuAndLoginEntriesNameTheSameLauncherUnderAnyPrefix) {
  orvel_test::TempDir dir;
  const StandIn app{dir.path()};
  // Characters the entry's Exec must quote or escape, and one CMake would otherwise expand (a
  // backslash is left out: CMake itself installs into no folder whose name holds one).
  for (const std::string prefix : {"prefix", "pre fix/$HOME 100%/it's \"x\""}) {
    SCOPED_TRACE(prefix);
    ASSERT_NO_FATAL_FAILURE(app.install({}, dir / prefix));
    const fs::path executable = dir / prefix / "orvel-launcher/OrvelLauncher";
    ASSERT_NO_FATAL_FAILURE(expect_desktop_entry(dir / prefix, executable, dir.path()));
    const auto menu = entry_keys(orvel_test::read_file(dir / prefix / "share/applications" /
                                                       (std::string(kIdentifier) + ".desktop")));
    const Ran from_menu = run(exec_arguments(menu.at("Exec")), dir.path());
    EXPECT_EQ(from_menu.out, "launcher stand-in\n");

    // The installed launcher's start-at-login entry: the same program with "--minimized", the
    // same icon.
    const fs::path login = dir / "login.desktop";
    orvel_test::write_file(login, autostart::desktop_entry(kIdentifier, kProductName, executable));
    EXPECT_EQ(validation_of(login, dir.path()), "");
    auto at_login = entry_keys(orvel_test::read_file(login));
    EXPECT_EQ(exec_arguments(at_login["Exec"]),
              (std::vector<std::string>{executable.string(), "--minimized"}));
    EXPECT_EQ(at_login["Icon"], menu.at("Icon"));
    EXPECT_EQ(at_login["Name"], menu.at("Name"));
  }
}

}  // namespace
}  // namespace orvel_launcher::updater
