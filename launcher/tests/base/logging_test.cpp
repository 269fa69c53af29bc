#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "door.h"
#include "fault_hooks.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/base/logging.h"
#include "orvel_launcher/commands/commands.h"
#include "temp_dir.h"

namespace orvel_launcher::logging {
namespace {

namespace fs = std::filesystem;
using orvel_core::log::Level;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;
using std::chrono::system_clock;

std::string file_text(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out.append(buffer, n);
  return out;
}

// A console stand-in that is closed at the end of the test.
struct Console {
  std::FILE* file = std::tmpfile();
  ~Console() { std::fclose(file); }
};

// Each line of `text` without its time stamp ("[2026-03-01][09:05:07]").
std::vector<std::string> untimed_lines(const std::string& text) {
  constexpr std::size_t kStamp = 22;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    lines.push_back(line.size() < kStamp ? line : line.substr(kStamp));
  }
  return lines;
}

TEST(LogLine, CarriesTheUtcTimeTheLevelAndTheTarget) {
  struct Row {
    system_clock::time_point at;
    Level level;
    std::string line;
  };
  const Row rows[] = {
      {system_clock::time_point{}, Level::Info, "[1970-01-01][00:00:00][INFO][t::m] hello\n"},
      {system_clock::time_point{std::chrono::seconds{1'772'355'907}} +
           std::chrono::milliseconds{999},
       Level::Warn, "[2026-03-01][09:05:07][WARN][t::m] hello\n"},
      {system_clock::time_point{std::chrono::seconds{951'825'599}}, Level::Error,
       "[2000-02-29][11:59:59][ERROR][t::m] hello\n"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(format_line(row.at, row.level, "t::m", "hello"), row.line);
}

TEST(LauncherLog, WritesInfoAndAboveToTheFileAndTheConsole) {
  TempDir dir;
  Console console;
  const auto folder = dir / "data" / "logs";
  const auto before = system_clock::now();
  {
    auto logging = Logging::start({orvel_test::shared_door(folder), kMaxFileBytes, console.file});
    ASSERT_TRUE(logging) << logging.error().message();
    EXPECT_EQ((*logging)->file(), folder / "launcher.log");
    orvel_core::log::info("orvel_launcher::launcher", "Orvel Launcher {} ({}) started", "0.1.0",
                          "abc");
    orvel_core::log::warn("orvel_core::remote", "attempt {} failed", 1);
    orvel_core::log::debug("orvel_core::planner", "not kept");
    orvel_core::log::write(Level::Trace, "orvel_core::planner", "not kept either");
    orvel_core::log::error("orvel_launcher::settings", "could not save settings: {}", "x");
  }
  orvel_core::log::info("orvel_launcher::launcher", "after the end");
  const auto after = system_clock::now();

  const std::string text = read_file(folder / "launcher.log");
  EXPECT_EQ(file_text(console.file), text);
  const std::regex layout(
      R"(\[(\d{4}-\d{2}-\d{2})\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN|ERROR)\]\[([a-z_:]+)\] (.*)\n)");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), layout);
       it != std::sregex_iterator(); ++it) {
    const std::string day = (*it)[1];
    EXPECT_TRUE(day == format_line(before, Level::Info, "", "").substr(1, 10) ||
                day == format_line(after, Level::Info, "", "").substr(1, 10))
        << day;
    seen.push_back((*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "INFO orvel_launcher::launcher Orvel Launcher 0.1.0 (abc) started",
                      "WARN orvel_core::remote attempt 1 failed",
                      "ERROR orvel_launcher::settings could not save settings: x",
                  }));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(LauncherLog, AtTheCapTheFullFileBecomesThePreviousOne) {
  TempDir dir;
  const auto path = dir / "launcher.log";
  const auto previous = dir / "launcher.log.1";
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  const std::string c(40, 'c');
  const auto line_of = [](const std::string& message) {
    return format_line(system_clock::now(), Level::Info, "t", message);
  };
  const std::size_t line_size = line_of(a).size();  // 73 bytes

  auto logging = Logging::start({orvel_test::shared_door(dir.path()), 2 * line_size, nullptr});
  ASSERT_TRUE(logging);
  orvel_core::log::info("t", "{}", a);
  orvel_core::log::info("t", "{}", a);
  EXPECT_EQ(fs::file_size(path), 2 * line_size) << "exactly at the cap is kept";
  EXPECT_FALSE(fs::exists(previous));
  orvel_core::log::info("t", "{}", b);
  EXPECT_EQ(untimed_lines(read_file(previous)), (std::vector<std::string>(2, "[INFO][t] " + a)));
  EXPECT_EQ(untimed_lines(read_file(path)), (std::vector<std::string>{"[INFO][t] " + b}));
  // The next time, the older previous file is replaced.
  orvel_core::log::info("t", "{}", b);
  orvel_core::log::info("t", "{}", c);
  EXPECT_EQ(untimed_lines(read_file(previous)), (std::vector<std::string>(2, "[INFO][t] " + b)));
  EXPECT_EQ(untimed_lines(read_file(path)), (std::vector<std::string>{"[INFO][t] " + c}));

  // A line longer than the cap is cut to fit an empty file, with a mark where it was cut: the
  // file never passes its cap.
  const std::string huge(3 * line_size, 'h');
  orvel_core::log::info("t", "{}", huge);
  const std::string text = read_file(path);
  EXPECT_EQ(untimed_lines(read_file(previous)), (std::vector<std::string>{"[INFO][t] " + c}));
  EXPECT_EQ(text.size(), 2 * line_size);
  EXPECT_TRUE(text.starts_with(line_of(huge).substr(0, line_size))) << text;
  EXPECT_TRUE(text.ends_with(" more bytes]\n")) << text;
}

// A page's text cannot wipe the log: the pet page calls a command whose name is 5,000,001 bytes
// long, and its refusal is logged as one bounded line, cut with a mark, after every earlier line.
TEST(LauncherLog, OneLineFromAPageCannotWipeTheLog) {
  TempDir dir;
  const auto path = dir / "launcher.log";
  auto logging = Logging::start({orvel_test::shared_door(dir.path()), kMaxFileBytes, nullptr});
  ASSERT_TRUE(logging);
  for (int i = 0; i < 100; ++i)
    orvel_core::log::info("t", "earlier line {}", i);
  const std::string name(5'000'001, 'n');
  commands::Dispatcher dispatcher{commands::Registry{}};
  EXPECT_TRUE(orvel_test::shown(orvel_test::invoke(dispatcher, "pet", name, "{}").get())
                  .starts_with("error: The window pet may not call the command nnn"));
  const std::string text = read_file(path);
  EXPECT_NE(text.find("earlier line 0\n"), std::string::npos);
  EXPECT_NE(text.find("earlier line 99\n"), std::string::npos);
  const auto refused = text.find("refused the command nnn");
  ASSERT_NE(refused, std::string::npos);
  const std::string line = text.substr(refused, text.find('\n', refused) - refused);
  EXPECT_LE(line.size(), orvel_core::log::kQuoteBytes + 64);
  EXPECT_NE(line.find(" more bytes] from the window pet"), std::string::npos) << line.substr(0, 80);
  EXPECT_LT(text.size(), kMaxFileBytes);
}

TEST(LauncherLog, AFileAtTheCapBecomesThePreviousOneWhenLoggingStarts) {
  struct Row {
    std::uint64_t existing;
    bool kept;
  };
  const Row rows[] = {
      {kMaxFileBytes - 1, true}, {kMaxFileBytes, false}, {kMaxFileBytes + 7, false}};
  for (const auto& row : rows) {
    TempDir dir;
    const auto path = dir / "launcher.log";
    const auto previous = dir / "launcher.log.1";
    const std::string existing(row.existing, 'x');
    write_file(path, existing);
    write_file(previous, "older");
    auto logging = Logging::start({orvel_test::shared_door(dir.path()), kMaxFileBytes, nullptr});
    ASSERT_TRUE(logging);
    EXPECT_EQ(fs::file_size(path), row.kept ? row.existing : 0) << row.existing;
    EXPECT_EQ(read_file(previous) == existing, !row.kept) << row.existing;
    orvel_core::log::info("t", "first");
    // Near the cap even the first record starts a new file.
    EXPECT_EQ(read_file(path), format_line(system_clock::now(), Level::Info, "t", "first"));
    EXPECT_EQ(read_file(previous), existing);
  }
}

TEST(LauncherLog, TheFileIsTheUsersAlone) {
  struct Row {
    const char* name;
    bool existing;
    bool full;  // at the cap when logging starts
  };
  const Row rows[] = {
      {"a new file", false, false},
      {"one left readable by others", true, false},
      {"one at the cap, kept as the previous one", true, true},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const auto path = dir / "launcher.log";
    if (row.existing) {
      write_file(path, std::string(row.full ? 100 : 10, 'x'));
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    auto logging = Logging::start({orvel_test::shared_door(dir.path()), 100, nullptr});
    ASSERT_TRUE(logging) << row.name;
    orvel_core::log::info("t", "line");
    for (const auto& file : {path, dir / "launcher.log.1"}) {
      if (file != path && !row.full) {
        EXPECT_FALSE(fs::exists(file)) << row.name;
        continue;
      }
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << row.name << " " << file;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << row.name << " " << file;
    }
  }
}

// A hard link planted at the log (it needs no rights beyond the file's own) never takes the
// launcher's lines nor its 0600 to the file elsewhere, whether the log is kept or started afresh
// at the cap, nor does another launch's record: the launcher writes a log of its own there.
TEST(LauncherLog, AHardLinkAtTheLogTakesNothingToTheFileElsewhere) {
  for (const bool at_cap : {false, true}) {
    SCOPED_TRACE(at_cap ? "at the cap" : "below the cap");
    TempDir dir;
    const auto outside = dir / "bashrc";
    const std::string theirs(at_cap ? 100 : 10, 'u');
    write_file(outside, theirs);
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    fs::create_directories(dir / "logs");
    fs::create_hard_link(outside, dir / "logs/launcher.log");
    auto logging = Logging::start({orvel_test::shared_door(dir / "logs"), 100, nullptr});
    ASSERT_TRUE(logging) << logging.error().message();
    orvel_core::log::info("t", "line");
    EXPECT_EQ(read_file(outside), theirs);
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_NE(read_file(dir / "logs/launcher.log").find("line"), std::string::npos);
  }
}

TEST(LauncherLog, ALaunchThatDoesNotOwnTheLogAppendsItsRecord) {
  TempDir dir;
  Console console;
  const auto path = dir / "launcher.log";
  // The record's line after its time stamp.
  const std::string record = "[WARN][t] no answer\n";
  const std::size_t line_size =
      format_line(system_clock::now(), Level::Warn, "t", "no answer").size();
  // The owner's file is already past the cap this launch would keep: it is never started afresh.
  const std::string owners(200, 'o');
  write_file(path, owners);
  ASSERT_TRUE(append_record({orvel_test::shared_door(dir.path()), 100, console.file}, Level::Warn,
                            "t", "no answer"));
  const std::string text = read_file(path);
  EXPECT_EQ(text.size(), owners.size() + line_size);
  EXPECT_TRUE(text.starts_with(owners) && text.ends_with(record)) << text;
  EXPECT_EQ(file_text(console.file), text.substr(owners.size()));

  // With no file yet, the record makes one, the user's alone.
  TempDir fresh;
  ASSERT_TRUE(append_record({orvel_test::shared_door(fresh.path()), kMaxFileBytes, nullptr},
                            Level::Warn, "t", "no answer"));
  struct stat st {};
  ASSERT_EQ(::stat((fresh / "launcher.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(read_file(fresh / "launcher.log").ends_with(record));

  // A link in the file's place is never written through.
  TempDir linked;
  write_file(linked / "other.log", "another program's");
  const auto logs = orvel_test::shared_door(linked / "logs");
  fs::create_symlink(linked / "other.log", linked / "logs/launcher.log");
  const auto refused = append_record({logs, kMaxFileBytes, nullptr}, Level::Warn, "t", "no answer");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not create " +
                                           (linked / "logs/launcher.log").string() +
                                           ": Too many levels of symbolic links (os error 40)");
  const auto not_started = Logging::start({logs, 1, nullptr});
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().message(), refused.error().message());
  EXPECT_EQ(read_file(linked / "other.log"), "another program's");
  EXPECT_TRUE(fs::is_symlink(linked / "logs/launcher.log"));
}

// The owner's later lines go after a record another launch appended, never over it: also in a new
// file after the cap, which the owner opened itself.
TEST(LauncherLog, TheOwnersNextLineGoesAfterARecordAnotherLaunchAppended) {
  const std::string a(40, 'a');
  const std::uint64_t cap = 3 * format_line(system_clock::now(), Level::Info, "t", a).size();
  struct Row {
    const char* name;
    std::uint64_t existing;   // bytes in the file when logging starts
    int owners_lines_before;  // lines of `a` the owner writes before the other launch's record
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"the file as it was opened", 0, 1, {"[INFO][t] " + a}},
      {"a new file after the cap", 0, 4, {"[INFO][t] " + a}},
      {"a new file when logging started", cap, 0, {}},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const auto path = dir / "launcher.log";
    write_file(path, std::string(row.existing, 'x'));
    auto logging = Logging::start({orvel_test::shared_door(dir.path()), cap, nullptr});
    ASSERT_TRUE(logging) << row.name;
    for (int i = 0; i < row.owners_lines_before; ++i)
      orvel_core::log::info("t", "{}", a);
    ASSERT_TRUE(append_record({orvel_test::shared_door(dir.path()), cap, nullptr}, Level::Warn, "t",
                              "did not answer"));
    orvel_core::log::info("t", "next");

    auto expected = row.lines;
    expected.push_back("[WARN][t] did not answer");
    expected.push_back("[INFO][t] next");
    EXPECT_EQ(untimed_lines(read_file(path)), expected) << row.name;
  }
}

// The owner learns the file's size from the file: lines another launch appended count, even when
// they took the file past the cap (another launch never renames the file under its owner).
TEST(LauncherLog, LinesAnotherLaunchAppendedCountTowardsTheCap) {
  TempDir dir;
  const auto path = dir / "launcher.log";
  const std::uint64_t cap = 1000;
  auto logging = Logging::start({orvel_test::shared_door(dir.path()), cap, nullptr});
  ASSERT_TRUE(logging);
  orvel_core::log::info("t", "owner's first");
  std::vector<std::string> lines = {"[INFO][t] owner's first"};
  while (fs::file_size(path) <= cap) {
    const std::string message = "appended " + std::to_string(lines.size());
    ASSERT_TRUE(append_record({orvel_test::shared_door(dir.path()), cap, nullptr}, Level::Warn, "t",
                              message));
    lines.push_back("[WARN][t] " + message);
  }
  orvel_core::log::info("t", "owner's next");
  EXPECT_EQ(untimed_lines(read_file(dir / "launcher.log.1")), lines);
  EXPECT_EQ(untimed_lines(read_file(path)), (std::vector<std::string>{"[INFO][t] owner's next"}));
}

// A page floods the log from several threads with messages quoted to 1 KiB: the files never pass
// the cap, and the two of them hold at least the last cap's worth of lines, each thread's in the
// order written and none missing after a thread's first line there.
TEST(LauncherLog, AFloodLeavesTheLastCapsWorthOfLinesOnDisk) {
  TempDir dir;
  constexpr std::uint64_t kCap = 100'000;
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  auto logging = Logging::start({orvel_test::shared_door(dir.path()), kCap, nullptr});
  ASSERT_TRUE(logging);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          orvel_core::log::warn("t", "{} {} {}", t, i,
                                orvel_core::log::quote(std::string(4096, 'w')));
        }
      });
    }
  }
  const std::string previous = read_file(dir / "launcher.log.1");
  const std::string current = read_file(dir / "launcher.log");
  EXPECT_LE(previous.size(), kCap);
  EXPECT_LE(current.size(), kCap);
  // The previous file was full when it was kept (the next line did not fit): with the current
  // one, at least the last cap's worth.
  EXPECT_GT(previous.size() + 1100, kCap);
  std::vector<int> next(kThreads, -1);
  for (const auto& line : untimed_lines(previous + current)) {
    int t = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[WARN][t] %d %d ", &t, &i), 2) << line.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    if (next[t] >= 0) {
      ASSERT_EQ(i, next[t]) << "thread " << t;
    }
    next[t] = i + 1;
  }
  // What the files hold is the end of what was written: a thread that shows goes on to its last
  // line (one that ended long before may be gone), and the last thread to end shows.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(next[t] == -1 || next[t] == kLines) << "thread " << t << ": " << next[t];
  EXPECT_NE(std::count(next.begin(), next.end(), kLines), 0);
}

// A full file that cannot be renamed (a folder at the previous one's name) is started afresh, so
// the cap still holds, and the new file says why.
TEST(LauncherLog, AFileThatCannotBeKeptIsStartedAfreshAndSaysWhy) {
  TempDir dir;
  const auto path = dir / "launcher.log";
  fs::create_directory(dir / "launcher.log.1");
  const std::string a(40, 'a');
  const std::uint64_t cap = 2 * format_line(system_clock::now(), Level::Info, "t", a).size();
  auto logging = Logging::start({orvel_test::shared_door(dir.path()), cap, nullptr});
  ASSERT_TRUE(logging);
  orvel_core::log::info("t", "{}", a);
  orvel_core::log::info("t", "{}", a);
  orvel_core::log::info("t", "next");
  EXPECT_EQ(untimed_lines(read_file(path)),
            (std::vector<std::string>{
                "[WARN][orvel_launcher::logging] the full log could not be kept as launcher.log.1 "
                "and was started afresh: could not replace " +
                    (dir / "launcher.log.1").string() + ": Is a directory (os error 21)",
                "[INFO][t] next"}));
  EXPECT_TRUE(fs::is_empty(dir / "launcher.log.1"));
}

#ifdef ORVEL_FAULT_INJECTION

// Logs two lines with a cap of two, then, in a child process killed just before its `k`-th file
// operation from then on, a third that starts a new file. Answers the child's wait status.
int third_line_killed_at(const fs::path& folder, std::uint64_t cap, std::uint64_t k) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto logging = Logging::start({orvel_test::shared_door(folder), cap, nullptr});
    if (!logging) ::_exit(3);
    orvel_core::log::info("t", "first");
    orvel_core::log::info("t", "second");
    orvel::platform::fault::set_crash_at(orvel::platform::fault::operation_count() + k);
    orvel_core::log::info("t", "third");
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(LauncherLog, AKillAtAnyStepOfANewFileLosesNoEarlierLine) {
  const std::uint64_t cap = 2 * format_line(system_clock::now(), Level::Info, "t", "second").size();
  bool ended = false;
  std::uint64_t kills = 0;
  for (std::uint64_t k = 1; !ended; ++k) {
    SCOPED_TRACE("killed before operation " + std::to_string(k));
    ASSERT_LT(k, 20u);
    TempDir dir;
    const int status = third_line_killed_at(dir.path(), cap, k);
    ended = WIFEXITED(status);
    ASSERT_TRUE(ended ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << status;
    kills += ended ? 0 : 1;
    std::string both;
    for (const auto* name : {"launcher.log.1", "launcher.log"})
      if (fs::exists(dir / name)) both += read_file(dir / name);
    // The third line is there once the process got that far, after the others.
    auto lines = untimed_lines(both);
    if (ended || lines.size() == 3) {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines.back(), "[INFO][t] third");
      lines.pop_back();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"[INFO][t] first", "[INFO][t] second"}));
    if (ended) {
      EXPECT_EQ(untimed_lines(read_file(dir / "launcher.log")),
                (std::vector<std::string>{"[INFO][t] third"}));
    }
  }
  EXPECT_GE(kills, 2u) << "the rename and the open of the new file, at least";
}

#else

ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(LauncherLog, AKillAtAnyStepOfANewFileLosesNoEarlierLine)

#endif

}  // namespace
}  // namespace orvel_launcher::logging
