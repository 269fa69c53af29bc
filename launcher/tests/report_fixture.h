// Fixtures of the report and ticket tests: a home folder with planted player logs and crash
// reports, a launcher log folder, a report source that stands in for the launcher with a fixed
// game view (so archives can be checked byte by byte), and tickets.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvel/json.h"
#include "orvel_launcher/reports/report.h"
#include "orvel_launcher/reports/tickets.h"
#include "temp_dir.h"
#include "test_clock.h"

namespace orvel_test {

// Sets an environment variable (or removes it, for none) until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the modification time of `p` to `age` before now (negative: in the future).
inline void age_file(const std::filesystem::path& p, std::chrono::seconds age) {
  const auto t = std::chrono::system_clock::now() - age;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                             {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

inline constexpr std::string_view kGameId = "zentrafold";

// A view as the pages receive it: installed, with a paused update whose progress has members in
// an order the report must sort.
inline constexpr std::string_view kGameView =
    R"({"id":"zentrafold","name":"Zentrafold","tagline":"Fold the world","channel":"live",)"
    R"("pinnedBuild":null,"qaNewer":null,"installDir":"/Users/Shared/Orvel/Zentrafold",)"
    R"("installed":{"buildId":"b-41","version":"1.4.1","installedBytes":1048576},)"
    R"("latest":{"buildId":"b-42","version":"1.4.2","title":"Harbour","releasedAt":"2025-03-01T00:00:00Z",)"
    R"("required":false,"installBytes":2097152,"downloadBytes":4096},)"
    R"("state":{"kind":"paused","job":"update","progress":{"job":"update","phase":"downloading",)"
    R"("percent":12.5,"doneBytes":512,"totalBytes":4096,"downloadDone":512,"downloadTotal":4096,)"
    R"("localDone":0,"localTotal":0,"checkDone":0,"checkTotal":0,"filesDone":1,"filesTotal":3,)"
    R"("bytesPerSecond":0.0,"etaSeconds":null}},"notice":null,"links":{},"content":null,)"
    R"("extraGames":2})";

// The launcher as a report sees it.
class FakeReportSource final : public orvel_launcher::report::ReportSource {
 public:
  FakeReportSource() {
    orvel_launcher::config::GameConfig game;
    game.id = std::string(kGameId);
    game.name = "Zentrafold";
    game.folder_name = "Zentrafold";
    game.player_log = orvel_launcher::config::PlayerLog{"Orvel Studio", "Zentrafold"};
    config_.games.push_back(game);
    orvel_launcher::config::GameConfig plain;
    plain.id = "plain";
    plain.name = "Plain";
    plain.folder_name = "Plain";
    config_.games.push_back(plain);
    view_ = *orvel_core::json::from_json<orvel_core::json::Value>(kGameView);
    session_ =
        orvel_launcher::launcher::GameRun{"2025-03-14T08:00:00Z", "2025-03-14T08:30:00Z", 1800, -1};
  }

  orvel_launcher::config::LauncherConfig& mutable_config() { return config_; }
  void set_session(std::optional<orvel_launcher::launcher::GameRun> s) { session_ = s; }
  void set_view(orvel_core::json::Value v) { view_ = std::move(v); }
  TestClock& test_clock() { return clock_; }

  const orvel_launcher::config::LauncherConfig& config() const override { return config_; }
  std::string launcher_version() const override { return "0.1.0"; }
  orvel_core::json::Value game_view(std::string_view) const override { return view_; }
  std::optional<orvel_launcher::launcher::GameRun> last_session(std::string_view) const override {
    return session_;
  }
  const orvel_core::remote::Clock& clock() const override { return clock_; }
  const orvel_core::CancelFlag& stop_flag() const override { return stop_; }
  // Raises the flag a quitting launcher raises.
  void stop() const { stop_.raise(); }

 private:
  orvel_core::CancelFlag stop_;
  orvel_launcher::config::LauncherConfig config_;
  orvel_core::json::Value view_;
  std::optional<orvel_launcher::launcher::GameRun> session_;
  TestClock clock_;
};

// A filed ticket of the game with the given id, creation time, status and update time.
inline orvel_launcher::tickets::Ticket ticket(std::string id, std::string created_at,
                                              std::string status = "new",
                                              std::string updated_at = "") {
  orvel_launcher::tickets::Ticket t;
  t.id = std::move(id);
  t.game_id = std::string(kGameId);
  t.category = "crash";
  t.category_label = "The game crashed or froze";
  t.created_at = std::move(created_at);
  t.status = std::move(status);
  t.updated_at = std::move(updated_at);
  return t;
}

// A home folder with the game's player logs (one holding a token), recent crash reports and a
// launcher log folder with four logs, HOME pointing at it while the fixture lives.
class PlantedHome {
 public:
  PlantedHome() : home_env_("HOME", dir_.path().string()) {
    const auto logs = player_logs();
    write_file(logs / "Player.log", "boot ok\nlogin token=abc123secret done\n");
    write_file(logs / "Player-prev.log", "Authorization: Bearer eyJhbGci.x\n");
    write_file(logs / "Player-3.log", "third window\n");
    write_file(logs / "Player-9.log", "never taken\n");
    write_file(crashes() / "Zentrafold-2025-03-14-093000.ips", R"({"password":"hunter2"})");
    age_file(crashes() / "Zentrafold-2025-03-14-093000.ips", std::chrono::seconds(60));
    write_file(crashes() / "Other-app.ips", "not ours");
    for (int i = 0; i < 4; ++i) {
      const auto log = launcher_logs() / ("launcher" + std::to_string(i) + ".log");
      write_file(log, "launcher log " + std::to_string(i) + " secret=s" + std::to_string(i) + "\n");
      age_file(log, std::chrono::seconds(100 * (i + 1)));
    }
  }

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path player_logs() const {
    return dir_ / "Library/Logs/Orvel Studio/Zentrafold";
  }
  std::filesystem::path crashes() const { return dir_ / "Library/Logs/DiagnosticReports"; }
  std::filesystem::path launcher_logs() const { return dir_ / "data/logs"; }
  std::filesystem::path data() const { return dir_ / "data"; }

 private:
  TempDir dir_;
  ScopedEnv home_env_;
};

}  // namespace orvel_test
