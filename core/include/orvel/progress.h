// Progress of one install, update, repair or move job.
//
// The job driver creates one `Tracker` per run of the engine and lends it to the planner, staging
// and commit, which move its phase on and add to its counters from many threads at once. At every
// phase change, and at most every 100 ms in between, the tracker computes a `Progress` snapshot
// (percentage, byte counts, speed and time left) and hands it to the job's callback. A job that
// is paused, or that waits for its connection, runs the engine again: the measure of its transfer
// counts what earlier runs staged, so it is the whole job's, and `onward` keeps what a job shows
// from going back while a later run prepares. `Progress` has one JSON form, written wherever a
// progress value leaves the back end.
//
// Concurrency: a `Tracker` is safe for concurrent use; `tick` never waits for a lock, and no lock
// is held while the callback runs. The callback runs on the thread that ticked, emitted or
// changed the phase, and two calls may overlap: it must be safe to call concurrently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvel/json.h"

namespace orvel_core::progress {

// What a job does.
enum class JobKind { Install, Update, Repair, Move };
// Where a job stands.
enum class Phase { Preparing, Verifying, Downloading, Applying, Finalizing, Done };

// Their JSON words: "install", "update", "repair", "move"; "preparing", "verifying",
// "downloading", "applying", "finalizing", "done".
std::string_view job_word(JobKind kind);
std::string_view phase_word(Phase phase);

// A snapshot; a plain value. Fields in the order of their JSON keys.
struct Progress {
  JobKind job = JobKind::Install;
  Phase phase = Phase::Preparing;
  double percent = 0;  // 0 to 100, of the phase's measure (the transfer's: of the whole job)
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t download_done = 0;  // the counter, read as 0 while it is below 0
  std::uint64_t download_total = 0;
  std::uint64_t local_done = 0;
  std::uint64_t local_total = 0;
  std::uint64_t check_done = 0;
  std::uint64_t check_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  double bytes_per_second = 0;               // of `done_bytes` over the recent window; 0 unknown
  std::optional<std::uint64_t> eta_seconds;  // whole seconds left; none when not known

  friend bool operator==(const Progress&, const Progress&) = default;
};

// Receives every snapshot; empty for a tracker that reports to nobody.
using Callback = std::function<void(const Progress&)>;
// The monotonic clock a tracker reads; tests pass one they move by hand, empty means the
// system's steady clock.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Snapshots from ticks are at least this far apart.
inline constexpr std::chrono::milliseconds kTickInterval{100};
// The speed window keeps samples up to this old (while it holds more than two).
inline constexpr std::chrono::seconds kSpeedWindow{5};
// Speed and time left are known once the window spans more than this.
inline constexpr std::chrono::milliseconds kMinSpeedSpan{500};
// A copied byte's weight in the percentage, against a downloaded byte's 1.
inline constexpr double kLocalWeight = 0.125;

class Tracker {
 public:
  // A tracker in phase "preparing", every counter 0, an empty speed window, and its last
  // snapshot placed 100 ms ago so the first `tick` hands one out at once.
  explicit Tracker(JobKind kind, Callback callback = {}, MonotonicClock clock = {});
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  JobKind kind() const { return kind_; }
  Phase phase() const;

  // Sets the phase, empties the speed window, then `emit`s (always, even for the same phase).
  void set_phase(Phase phase);
  // Hands out a snapshot when at least 100 ms passed since the last one. Returns at once when
  // there is no callback or another thread is checking the time.
  void tick();
  // Hands out a snapshot now (nothing without a callback).
  void emit();
  // Computes a snapshot and records a speed sample; calls nobody.
  Progress snapshot();

  // The counters, changed directly by the steps of the job. `download_done` goes down when a
  // download attempt or a chunk fails, and may dip below 0 meanwhile. The `*_staged` pair is what
  // an earlier run of the same job staged already (stored bytes of downloaded chunks, plain bytes
  // of copied ones), set by staging: the transfer's measure counts it as done and to do, while
  // the other counters stay this run's own.
  std::atomic<std::int64_t> download_done{0};
  std::atomic<std::uint64_t> download_total{0};
  std::atomic<std::uint64_t> local_done{0};
  std::atomic<std::uint64_t> local_total{0};
  std::atomic<std::uint64_t> check_done{0};
  std::atomic<std::uint64_t> check_total{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> files_total{0};
  std::atomic<std::uint64_t> download_staged{0};
  std::atomic<std::uint64_t> local_staged{0};

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t bytes;
  };

  void hand_out();

  const JobKind kind_;
  const Callback callback_;
  const MonotonicClock clock_;
  mutable std::mutex phase_mutex_;
  Phase phase_ = Phase::Preparing;  // under phase_mutex_
  std::mutex window_mutex_;
  std::deque<Sample> window_;  // under window_mutex_, oldest first
  std::mutex emit_mutex_;
  std::chrono::steady_clock::time_point last_emit_;  // under emit_mutex_
};

// What a job shows after `shown` when its engine hands out `next`: `next`, unless it stands
// behind `shown` on the way through the job (an earlier phase, or the same phase at a lower
// percentage; downloading and applying count as one phase). A job run again after a pause or a
// lost connection prepares and re-checks its staged files before its transfer goes on, and a
// failed attempt takes its bytes back: meanwhile `shown` stays, with the speed and time left of
// `next` when it is in the same phase, and none when it is earlier. A snapshot of another job
// kind, or no `shown`, gives `next`.
Progress onward(const std::optional<Progress>& shown, const Progress& next);

// Subtracts `n` from `counter`, stopping at 0 (a total that a failed copy takes back).
void subtract_to_zero(std::atomic<std::uint64_t>& counter, std::uint64_t n);

// The JSON form of a snapshot: one object with fifteen keys in field order, `job` and `phase` as
// their words, `percent` and `bytesPerSecond` as floating-point numbers (100.0), the counts as
// integers and `etaSeconds` as an integer or null. An absent progress is written as null.
// `write_json` writes it as the next value of `w`; `to_json` gives it as compact text.
void write_json(json::Writer& w, const std::optional<Progress>& progress);
std::string to_json(const std::optional<Progress>& progress);

}  // namespace orvel_core::progress

namespace orvel_core::json {

template <>
struct Encode<progress::JobKind> {
  static void write(Writer& w, progress::JobKind v) { w.write_string(progress::job_word(v)); }
};
template <>
struct Encode<progress::Phase> {
  static void write(Writer& w, progress::Phase v) { w.write_string(progress::phase_word(v)); }
};

// Written only: the pages read progress, nothing parses it back.
template <>
struct Record<progress::Progress> {
  using T = progress::Progress;
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields = std::make_tuple(
      field("job", &T::job), field("phase", &T::phase), field("percent", &T::percent),
      field("doneBytes", &T::done_bytes), field("totalBytes", &T::total_bytes),
      field("downloadDone", &T::download_done), field("downloadTotal", &T::download_total),
      field("localDone", &T::local_done), field("localTotal", &T::local_total),
      field("checkDone", &T::check_done), field("checkTotal", &T::check_total),
      field("filesDone", &T::files_done), field("filesTotal", &T::files_total),
      field("bytesPerSecond", &T::bytes_per_second), field("etaSeconds", &T::eta_seconds));
};

}  // namespace orvel_core::json
