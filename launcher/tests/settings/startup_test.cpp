/*
 * Checks the steps of a launcher start: choosing the configuration, loading it, and finding,
 * creating and opening the data and log folders. `config_source` gives an optional name that
 * `load_config` takes as it is, no name meaning the built-in text; `resolve_paths` gives a data
 * path and a log path, the same pair that `open_folders` takes. Arguments and environment values
 * are passed in as parameters, so the tables run without changing the process environment.
 * `report_start_failure` turns the text of a failure into the line the user sees.
 */
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io_error.h"
#include "orvel_launcher/settings/main.h"
#include "temp_dir.h"

namespace orvel_launcher::main {
namespace {

namespace fs = std::filesystem;
using orvel_test::os_text;
using orvel_test::TempDir;
using orvel_test::write_file;

TEST(ConfigSource, LastConfigOptionWinsOverTheEnvironment) {
  struct Row {
    std::vector<std::string> args;
    // Null stands for an unset variable, which is not the same as an empty one.
    const char* env;
    ConfigSource source;
  };
  // The argument after `--config` is taken as the name whatever it looks like, even `--minimized`
  // or a second `--config`. A final `--config` with nothing after it drops both an earlier name
  // and the variable. A variable that is not valid UTF-8 counts as unset, but an empty one gives
  // an empty name. The `--config=a.json` spelling is not recognised, so the variable stands. The
  // scan includes the first argument, where a program name usually is.
  const Row rows[] = {
      {{"app"}, nullptr, std::nullopt},
      {{"app"}, "x.json", "x.json"},
      {{"app"}, "", ""},
      {{"app"}, "\xFF.json", std::nullopt},
      {{"app", "--config", "a.json", "--config", "b.json"}, nullptr, "b.json"},
      {{"app", "--config", "y.json"}, "x.json", "y.json"},
      {{"app", "--config"}, "x.json", std::nullopt},
      {{"app", "--config", "a.json", "--config"}, nullptr, std::nullopt},
      {{"app", "--config", "--minimized"}, nullptr, "--minimized"},
      {{"app", "--config", "--config"}, nullptr, "--config"},
      {{"app", "--config", ""}, "x.json", ""},
      {{"app", "--config=a.json"}, "x.json", "x.json"},
      {{"app", "--CONFIG", "a.json"}, nullptr, std::nullopt},
      {{"--config", "self.json"}, nullptr, "self.json"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(config_source(row.args, row.env), row.source)
        << ::testing::PrintToString(row.args) << " env " << (row.env ? row.env : "<unset>");
  }
}

TEST(ConfigLoading, ReportsUnreadableFilesAndBadConfigurations) {
  TempDir dir;
  const std::string good_text =
      R"({"cdn":["/srv"],"trustedKeys":[["k","p"]],"games":[["g","G","","live","F"]]})";
  const auto good = (dir / "good.json").string();
  write_file(good, good_text);
  const auto empty_games = (dir / "empty.json").string();
  write_file(empty_games, R"({"cdn":["/srv"],"trustedKeys":[["k","p"]],"games":[]})");
  const auto latin1 = (dir / "latin1.json").string();
  // The byte E9 is an accented letter in Latin-1, but followed by a quote it is not a valid UTF-8
  // sequence.
  write_file(latin1, "{\"cdn\":[\"caf\xE9\"]}");
  const auto broken = (dir / "broken.json").string();
  write_file(broken, "{\"cdn\":");
  // The limit's edge: a good configuration padded to the most a named file may hold, and one
  // byte more.
  const auto at_limit = (dir / "at-limit.json").string();
  // JSON allows spaces after the closing brace, so size is the one thing that differs from the
  // good file. `kConfigLimit` must be larger than the text: the subtraction is unsigned and would
  // wrap.
  write_file(at_limit, good_text + std::string(kConfigLimit - good_text.size(), ' '));
  const auto past_limit = (dir / "past-limit.json").string();
  write_file(past_limit, good_text + std::string(kConfigLimit + 1 - good_text.size(), ' '));
  // A sparse file claims far more than memory holds; its size must not decide what is allocated.
  const auto huge = (dir / "huge.json").string();
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 2^40 bytes is one tebibyte. `off_t{1}` keeps the shift out of a 32-bit `int`, which cannot
    // be shifted by 40 places.
    EXPECT_EQ(::ftruncate(fd, off_t{1} << 40), 0) << os_text(errno);
    ::close(fd);
  }

  struct Row {
    ConfigSource source;
    std::string error;  // empty: loads
  };
  // An empty name is a path like any other and fails with ENOENT; it does not select the built-in
  // text. `/dev/zero` has no end and reports no useful size, so the limit has to hold for the
  // bytes read, not just for a size asked beforehand. The last two rows can be read as files and
  // are then refused as configurations.
  const Row rows[] = {
      {std::nullopt, ""},
      {good, ""},
      {"", "reading : " + os_text(ENOENT)},
      {(dir / "missing.json").string(),
       "reading " + (dir / "missing.json").string() + ": " + os_text(ENOENT)},
      {dir.path().string(), "reading " + dir.path().string() + ": " + os_text(EISDIR)},
      {"/dev/zero", "reading /dev/zero: larger than the most it may hold"},
      {at_limit, ""},
      {past_limit, "reading " + past_limit + ": larger than the most it may hold"},
      {huge, "reading " + huge + ": larger than the most it may hold"},
      {latin1, "reading " + latin1 + ": stream did not contain valid UTF-8"},
      {broken, "launcher config: EOF while parsing a value at line 1 column 7"},
      {empty_games, "launcher config needs cdn, trustedKeys and games"},
  };
  for (const auto& row : rows) {
    const auto config = load_config(row.source);
    // Success becomes the empty string, so one comparison covers rows that load and rows that
    // fail.
    EXPECT_EQ(config ? std::string() : config.error(), row.error)
        << row.source.value_or("<builtin>");
  }
}

// What `--config <(…)` and ORVEL_LAUNCHER_CONFIG=/dev/stdin name: a pipe that its writer is
// still filling, read until the writer closes it.
TEST(ConfigLoading, ReadsAPipeTheUserNamesToItsEnd) {
  TempDir dir;
  const std::string text =
      R"({"cdn":["/srv"],"trustedKeys":[["k","p"]],"games":[["g","G","","live","F"]]})";
  // Written in two pieces: one read of the pipe is not the whole file.
  const auto write_all = [&](int fd) {
    // The close after both pieces gives the reader its end of file; without it `load_config` would
    // wait for more.
    const std::size_t half = text.size() / 2;
    EXPECT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
    EXPECT_EQ(::write(fd, text.data() + half, text.size() - half),
              static_cast<ssize_t>(text.size() - half));
    ::close(fd);
  };

  {
    SCOPED_TRACE("a named pipe whose writer opens it after the launcher");
    const auto fifo = dir / "config.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a named pipe for writing blocks until a reader opens it, so the writer needs a
    // thread of its own while `load_config` opens the other end.
    std::thread writer([&] { write_all(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); });
    const auto config = load_config(fifo.string());
    {
      // A reader that gave up without opening the pipe leaves the writer waiting for one.
      const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // The non-blocking open above returns at once, with or without a writer. The join must come
      // before the ASSERT below: a failed ASSERT leaves the test, and destroying a thread that is
      // still joinable ends the program.
      writer.join();
      ::close(unblock);
    }
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->games.at(0).id, "g");
  }
  {
    SCOPED_TRACE("a pipe by its /dev/fd name, as a shell hands it over");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The short text fits in the pipe's buffer, so it can be written, and the writing end closed,
    // before anything is read.
    write_all(fds[1]);
    const auto config = load_config("/dev/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->games.at(0).id, "g");
  }
}

TEST(ConfigLoading, AFailureIsOneLineOnStandardErrorAndStatusZero) {
  EXPECT_EQ(failure_line("launcher config needs cdn, trustedKeys and games"),
            "Orvel Launcher cannot start: launcher config needs cdn, trustedKeys and games\n");

  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  // The stream is a parameter, so a temporary file can take the place of standard error. The
  // message is the one that loading an empty name gives on Linux.
  EXPECT_EQ(report_start_failure(err, "reading : No such file or directory (os error 2)"), 0);
  // C requires a repositioning call between writing to a stream and reading from it.
  std::rewind(err);
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(buffer, n),
            "Orvel Launcher cannot start: reading : No such file or directory (os error 2)\n");
}

TEST(LauncherPaths, TheDataFolderVariableWinsOverThePlatformFolders) {
  const orvel::platform::AppFolders platform{"/home/u/.local/share/app.id",
                                             "/home/u/.local/share/app.id/logs"};
  struct Row {
    const char* env;
    std::optional<orvel::platform::AppFolders> platform;
    std::string data;  // empty: fails
    std::string logs;
  };
  // An empty variable counts as unset here, whereas an empty configuration variable is taken as a
  // name. A set one is used as given, relative or not, with `logs` added below it, and needs no
  // platform folders. With neither there is nothing to fall back on, and the call fails.
  const Row rows[] = {
      {"/data/orvel", platform, "/data/orvel", "/data/orvel/logs"},
      {"relative", std::nullopt, "relative", "relative/logs"},
      {"", platform, "/home/u/.local/share/app.id", "/home/u/.local/share/app.id/logs"},
      {nullptr, platform, "/home/u/.local/share/app.id", "/home/u/.local/share/app.id/logs"},
      {nullptr, std::nullopt, "", ""},
  };
  for (const auto& row : rows) {
    const auto paths = resolve_paths(row.env, "app.id", row.platform);
    if (row.data.empty()) {
      ASSERT_FALSE(paths);
      EXPECT_EQ(paths.error(), "no data folder for app.id: HOME is not set");
      continue;
    }
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->data_dir, row.data);
    EXPECT_EQ(paths->logs_dir, row.logs);
  }
}

TEST(LauncherPaths, PlatformFoldersFollowTheXdgRulesOnLinux) {
#ifdef __APPLE__
  GTEST_SKIP() << "Linux folder rules";
#else
  struct Row {
    const char* home;
    const char* xdg;
    std::string data;  // empty: none
  };
  // A relative XDG folder is ignored, as the XDG rules demand, and `.local/share` under the home
  // folder is used. An absolute one works without a home folder. Empty values count as unset, so
  // an empty home alone gives no folders.
  const Row rows[] = {
      {"/home/u", nullptr, "/home/u/.local/share/app.id"},
      {"/home/u", "", "/home/u/.local/share/app.id"},
      {"/home/u", "/xdg", "/xdg/app.id"},
      {"/home/u", "relative/xdg", "/home/u/.local/share/app.id"},
      {nullptr, "/xdg", "/xdg/app.id"},
      {nullptr, nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& row : rows) {
    const auto folders = orvel::platform::app_folders("app.id", row.home, row.xdg);
    if (row.data.empty()) {
      EXPECT_FALSE(folders);
      continue;
    }
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data, row.data);
    EXPECT_EQ(folders->logs, row.data + "/logs");
  }
#endif
}

TEST(LauncherPaths, TheDataFolderIsCreatedForTheUserOnly) {
  TempDir dir;
  const auto data = dir / "parent/orvel";
  ASSERT_TRUE(create_data_dir(data));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "parent").c_str(), &st), 0);
  // 0077 picks the bits of group and others: a parent of mode 0755 gives 0055, which passes.
  EXPECT_NE(st.st_mode & 0077, 0u) << "parents keep the usual bits";

  // An existing folder is accepted and left alone.
  ASSERT_EQ(::chmod(data.c_str(), 0750), 0);
  ASSERT_TRUE(create_data_dir(data));
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mode stays 0750: 0700 is given at creation and is not imposed on a folder that is already
  // there.
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // A file in its place is a failure.
  write_file(dir / "file", "x");
  const auto refused = create_data_dir(dir / "file");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "could not create folder " + (dir / "file").string() + ": " + os_text(EEXIST));
}

// The data folder is opened from its path (a link there, or above it, is the user's own set-up),
// and the log folder inside it through the data folder's door: a link in the log folder's place
// is refused with an error that names it, and what it leads to (another program's log) is left
// alone. A log folder elsewhere is opened from its own path.
TEST(LauncherPaths, TheFoldersAreOpenedOnceAndALinkForTheLogFolderIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "data");
  auto opened = open_folders({dir / "data", dir / "data/logs"});
  ASSERT_TRUE(opened) << opened.error().message();
  // The root keeps the path as it was given, with the link in it, while the log folder was made in
  // the link's target, `real/logs`.
  EXPECT_EQ(opened->data->root(), dir / "data");
  EXPECT_EQ(opened->logs->root(), dir / "data/logs");
  EXPECT_TRUE(fs::is_directory(dir / "real/logs"));
  // `Library/Logs` does not exist yet, so the folders above the log folder have to be created as
  // well.
  auto elsewhere = open_folders({dir / "data", dir / "Library/Logs/app"});
  ASSERT_TRUE(elsewhere) << elsewhere.error().message();
  EXPECT_EQ(elsewhere->logs->root(), dir / "Library/Logs/app");
  EXPECT_TRUE(fs::is_directory(dir / "Library/Logs/app"));

  write_file(dir / "other/launcher.log", "another program's log");
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "other", dir / "linked/logs");
  const auto refused = open_folders({dir / "linked", dir / "linked/logs"});
  ASSERT_FALSE(refused);
  // ENOTDIR is what Linux gives when a symbolic link is opened as a directory without being
  // followed.
  EXPECT_EQ(refused.error().message(),
            "could not open " + (dir / "linked/logs").string() + ": " + os_text(ENOTDIR));
  // The listing shows that nothing was created behind the link before the refusal.
  EXPECT_EQ(orvel_test::names_in(dir / "other"), std::vector<std::string>{"launcher.log"});
  EXPECT_EQ(orvel_test::read_file(dir / "other/launcher.log"), "another program's log");
}

}  // namespace
}  // namespace orvel_launcher::main
