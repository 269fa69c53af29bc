// The per-game runtime record: everything about a game that lives only while the launcher runs
// (what the last check of its channel found, what is installed, the running or paused job and
// its progress, the last errors, the game process started from the launcher, extra game windows
// and the manifest already fetched), and the table that holds one record per game id behind the
// `Launcher`'s runtime-table lock.
//
// The records are never sent to the pages or stored: the game view derives every page value from
// them. Records are created with their defaults and never removed.
//
// Concurrency: `RuntimeTable` is safe for concurrent use; its one lock guards every record and is
// held only while the caller's function runs. That function must do memory work only: no
// network, disk, engine or process call, no port call, no other `Launcher` lock (the view's read
// of the content cache is the one exception). `JobControl` has a lock of its own, taken without
// the table's.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/engine.h"
#include "orvel/json.h"
#include "orvel/model.h"
#include "orvel/progress.h"
#include "orvel/rate_limiter.h"
#include "orvel_launcher/base/game_run.h"
#include "orvel_launcher/content/news.h"
#include "orvel_launcher/game/page_values.h"

namespace orvel_launcher::launcher {

// How a running job is asked to stop: pause keeps its staged data, cancel discards it.
enum class StopMode : std::uint8_t { None = 0, Pause = 1, Cancel = 2 };

// A job's stop request, shared by the job thread and whoever stops it. The stopper writes the
// mode before it raises the job's `CancelFlag`, so the job that sees the flag also sees why. A job
// that waits for its connection waits here, and whoever asks it to try now (the page's "Retry
// now") wakes it here.
class JobControl {
 public:
  StopMode mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
  }
  void set_mode(StopMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }

  // Waits on `clock` until `deadline`, or until `retry_now` is called, looking at `cancel` at
  // least every `kCancelSlice`. True when the job is to try again; false once `cancel` is raised.
  // A `retry_now` from before the wait is forgotten: the try it asked for has been made.
  bool wait_to_retry(const orvel_core::remote::Clock& clock,
                     std::chrono::steady_clock::time_point deadline,
                     const orvel_core::CancelFlag& cancel);
  // Ends the current wait of `wait_to_retry` within `kCancelSlice`; does nothing else.
  void retry_now() {
    std::lock_guard lock(mutex_);
    retry_now_ = true;
  }

 private:
  mutable std::mutex mutex_;
  StopMode mode_ = StopMode::None;
  bool retry_now_ = false;  // under mutex_
};

// The job running now.
struct RunningJob {
  orvel_core::CancelFlag cancel;
  std::shared_ptr<JobControl> control = std::make_shared<JobControl>();
  JobKind kind = JobKind::Install;
  // While the job waits for its connection: when it tries again, in milliseconds since the Unix
  // epoch on the launcher's wall clock. Cleared once a server answers it again.
  std::optional<std::uint64_t> retry_at;
};

// The build installed in the game's folder.
struct InstalledBuild {
  std::string build_id;
  std::string version;
  std::uint64_t installed_bytes = 0;  // the installed manifest's totalSize; 0 when unreadable
  friend bool operator==(const InstalledBuild&, const InstalledBuild&) = default;
};

// One game's record. Every field is written only under the runtime-table lock.
struct GameRuntime {
  std::optional<std::uint64_t> download_estimate;  // bytes of an update to `channel_doc`'s build
  // Of the running or paused job, over every run of its engine (`progress::onward`), and which
  // job that is: its install folder and build id, one line each. A run of another job starts from
  // none.
  std::optional<orvel_core::progress::Progress> progress;
  std::string progress_of;
  std::optional<GameRun> last_run;
  std::vector<std::uint32_t> extra_windows;  // instance numbers 2 to 4 now open
  // The effective channel document of the last refresh (a pinned build in place of the
  // channel's own), and the channel's own newest build as last read.
  std::optional<orvel_core::model::ChannelDoc> channel_doc;
  std::optional<orvel_core::model::ChannelBuild> channel_newest;
  // On a QA channel, its history as read by the check that read `channel_newest`: the build
  // list and the newer-build notice come from one check. Both stay when a check fails.
  std::optional<orvel_core::model::HistoryDoc> channel_history;
  // The `seen_seq` label (settings.h) of the channel `channel_doc` was read from.
  std::string channel_label;
  std::optional<InstalledBuild> installed;
  std::optional<UiError> check_error;        // why the last refresh could not read the channel
  std::optional<UiError> job_error;          // why the last job failed
  std::optional<std::string> running_since;  // start time of the game play started, while it runs
  std::optional<RunningJob> job;
  std::optional<orvel_core::engine::FetchedManifest> cached_manifest;
  bool exe_in_use = false;             // the game runs, started outside this launcher
  std::optional<JobKind> last_kind;    // kind of the last job started
  std::optional<JobKind> paused_kind;  // kind of a paused or interrupted job
  // How many jobs were started: a refresh that saw another count, or a job, while it looked at
  // the folder stores nothing (the job's own refresh follows it).
  std::uint64_t jobs_started = 0;
  // The folders a first install of the game made for its install folder (the install folder
  // first, then each missing parent it made), until the install ends: cancelled, they go again
  // when empty, so the folder is left as the user gave it.
  std::vector<std::string> made_folders;
  // Cancelled paused jobs whose staging folder is still to be removed: meanwhile a refresh that
  // finds staged data does not take it for a job to resume.
  std::uint32_t staging_discards = 0;
  // The newest generation of what the game follows (`Launcher::Choice`) that reached the record,
  // through a change of it or a refresh's store: a refresh that read an older one stores nothing
  // (the refresh of the change follows it).
  std::uint64_t choice_generation = 0;
  // The news the pages were last given ("get_news" or "news-changed") and when a refresh last
  // read it for them: news that changes on the server reaches an open page without a reload,
  // and a page is told only what it does not have yet.
  std::optional<std::vector<NewsEntry>> news_given;
  // The install folder the game was last uninstalled from: where a new install is proposed.
  std::optional<std::string> uninstalled_from;
  std::optional<std::chrono::steady_clock::time_point> news_read_at;
};

// One record per game id behind one lock. Each access runs `f` under the lock and returns what
// it returns; `f` must not keep references to a record past its return.
class RuntimeTable {
 public:
  RuntimeTable() = default;
  RuntimeTable(const RuntimeTable&) = delete;
  RuntimeTable& operator=(const RuntimeTable&) = delete;

  // Lookup only: `f(const GameRuntime*)`, null when the game has no record.
  template <class F>
  auto read(std::string_view id, F&& f) const {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(id);
    return std::forward<F>(f)(it == records_.end() ? nullptr : &it->second);
  }

  // Lookup only, for changes that must not create a record: `f(GameRuntime*)`, null when the
  // game has none.
  template <class F>
  auto update_existing(std::string_view id, F&& f) {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(id);
    return std::forward<F>(f)(it == records_.end() ? nullptr : &it->second);
  }

  // Lookup or insert: `f(GameRuntime&)` on the game's record, a default one inserted first when
  // it has none.
  template <class F>
  auto update(std::string_view id, F&& f) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    if (it == records_.end()) it = records_.emplace(std::string(id), GameRuntime{}).first;
    return std::forward<F>(f)(it->second);
  }

  // The ids that have a record, in byte order.
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, GameRuntime, std::less<>> records_;
};

}  // namespace orvel_launcher::launcher

namespace orvel_core::json {

// The view's `installed` object.
template <>
struct Record<orvel_launcher::launcher::InstalledBuild> {
  using T = orvel_launcher::launcher::InstalledBuild;
  static constexpr std::string_view name = "InstalledBuild";
  static constexpr auto fields =
      std::make_tuple(field("buildId", &T::build_id), field("version", &T::version),
                      field("installedBytes", &T::installed_bytes));
};

}  // namespace orvel_core::json
