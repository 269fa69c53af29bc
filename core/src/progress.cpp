/*
 * Keeps the running counters of a job and turns them into reports for a callback. Working threads
 * add to the counters and call `tick`, which lets a report through only when `kTickInterval` has
 * passed since the last one; `set_phase` and `emit` report at once and restart that interval. Both
 * ways lead to `snapshot`, which reads the counters, works out a percentage for the phase and
 * takes speed and remaining time from a window of recent samples. `onward` compares two reports so
 * that a display does not move backwards.
 */
#include "orvel/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel_core::progress {

// Without these, a platform whose 64-bit atomics hide a lock would make the counting threads wait
// for each other; there the build stops instead.
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::string_view job_word(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return "install";
    case JobKind::Update:
      return "update";
    case JobKind::Repair:
      return "repair";
    case JobKind::Move:
      return "move";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new kind is left out.
  return "install";
}

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::Preparing:
      return "preparing";
    case Phase::Verifying:
      return "verifying";
    case Phase::Downloading:
      return "downloading";
    case Phase::Applying:
      return "applying";
    case Phase::Finalizing:
      return "finalizing";
    case Phase::Done:
      return "done";
  }
  return "preparing";
}

namespace {

// Whole seconds plus the nanoseconds / 10^9.
double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  // Splitting off the whole seconds keeps the fraction exact for long spans, where the full count
  // of nanoseconds would not fit a double's 53 bits. 2'500'000'000 ns becomes 2 + 0.5.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// A non-negative float as an unsigned 64-bit count, the largest value above its range.
std::uint64_t saturating_u64(double v) {
  // The limit is exact as a double, while the largest 64-bit value is not. The test must come
  // before the cast, which is undefined for a value out of range.
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  return v >= kLimit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

}  // namespace

// The eight counters are lock-free atomics; the phase, the speed window and the time of the last
// snapshot sit under three separate locks, never nested and never held while the callback runs,
// and `tick` only tries its lock, so the many threads that count never queue behind a snapshot.
Tracker::Tracker(JobKind kind, Callback callback, MonotonicClock clock)
    : kind_(kind),
      callback_(std::move(callback)),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      last_emit_(clock_() - kTickInterval) {}

Phase Tracker::phase() const {
  std::lock_guard lock(phase_mutex_);
  return phase_;
}

// The window is emptied because `done_bytes` counts different things in different phases: a sample
// of checked bytes next to one of downloaded bytes would give a false speed. The report goes out
// last, so it already carries the new phase.
void Tracker::set_phase(Phase phase) {
  {
    std::lock_guard lock(phase_mutex_);
    phase_ = phase;
  }
  {
    std::lock_guard lock(window_mutex_);
    window_.clear();
  }
  emit();
}

void Tracker::tick() {
  if (!callback_) return;
  {
    // A thread that finds the lock taken drops its tick, since another one is settling the same
    // question at that moment.
    std::unique_lock lock(emit_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = clock_();
    if (now - last_emit_ < kTickInterval) return;
    // Stamped before the callback runs, so other threads hold back while the report is being
    // built.
    last_emit_ = now;
  }
  // No lock is held here, so a callback slower than the interval can be entered by a second
  // thread; it has to cope with concurrent calls.
  hand_out();
}

// Unlike `tick`, this waits for the lock and ignores the interval, so its report is not dropped.
void Tracker::emit() {
  if (!callback_) return;
  const auto now = clock_();
  {
    std::lock_guard lock(emit_mutex_);
    last_emit_ = now;
  }
  hand_out();
}

void Tracker::hand_out() {
  callback_(snapshot());
}

// Not a pure read: each call adds a sample to the speed window. The counters are loaded one after
// another while others still count, so they need not fit together exactly, and the limits below
// absorb that.
Progress Tracker::snapshot() {
  Progress p;
  p.job = kind_;
  p.phase = phase();
  const std::int64_t raw_download = download_done.load();
  // The counter is signed and can pass below zero; a bare cast would turn -5 into a number near
  // 2^64.
  p.download_done = raw_download < 0 ? 0 : static_cast<std::uint64_t>(raw_download);
  p.download_total = download_total.load();
  p.local_done = local_done.load();
  p.local_total = local_total.load();
  p.check_done = check_done.load();
  p.check_total = check_total.load();
  p.files_done = files_done.load();
  p.files_total = files_total.load();

  // The transfer's measure is the whole job's: what earlier runs staged counts as done and to do.
  const std::uint64_t download_staged = this->download_staged.load();
  const std::uint64_t local_staged = this->local_staged.load();
  // With 300 bytes staged earlier and 100 of the remaining 700 done, this gives 400 of 1000, so a
  // resumed job starts from where it stood.
  const std::uint64_t download_done_all = p.download_done + download_staged;
  const std::uint64_t download_total_all = p.download_total + download_staged;
  const std::uint64_t local_done_all = p.local_done + local_staged;
  const std::uint64_t local_total_all = p.local_total + local_staged;
  switch (p.phase) {
    case Phase::Preparing:
      break;
    case Phase::Verifying:
      // With nothing to check the percentage keeps its default, as 0 / 0 would give NaN.
      if (p.check_total != 0) {
        p.percent = std::min(
            static_cast<double>(p.check_done) / static_cast<double>(p.check_total) * 100.0, 100.0);
      }
      p.done_bytes = p.check_done;
      p.total_bytes = p.check_total;
      break;
    case Phase::Downloading:
    case Phase::Applying: {
      // Local bytes count at `kLocalWeight` on both sides of the fraction. If that weight were
      // 0.5, 100 of 200 bytes downloaded and 40 of 400 local would give (100 + 20) / (200 + 200),
      // or 30 percent.
      const double weight = static_cast<double>(download_total_all) +
                            static_cast<double>(local_total_all) * kLocalWeight;
      if (weight > 0) {
        p.percent = std::min((static_cast<double>(download_done_all) +
                              static_cast<double>(local_done_all) * kLocalWeight) /
                                 weight * 100.0,
                             100.0);
      }
      // Both byte figures follow the same choice, so they stay comparable: the download if the job
      // has one, else the local work.
      p.done_bytes = download_total_all != 0 ? download_done_all : local_done_all;
      p.total_bytes = download_total_all != 0 ? download_total_all : local_total_all;
      break;
    }
    case Phase::Finalizing:
    case Phase::Done:
      p.percent = 100.0;
      break;
  }

  std::lock_guard lock(window_mutex_);
  const auto now = clock_();
  window_.push_back({now, p.done_bytes});
  // Two samples stay however old they are, so after a long pause the speed is still measured
  // against the previous report.
  while (window_.size() > 2 && now - window_.front().at > kSpeedWindow)
    window_.pop_front();
  const Sample& oldest = window_.front();
  const double span = seconds_between(oldest.at, now);
  if (span > std::chrono::duration<double>(kMinSpeedSpan).count()) {
    // The byte count can fall between samples; that counts as no gain, where an unsigned
    // difference would wrap.
    const std::uint64_t gained = p.done_bytes > oldest.bytes ? p.done_bytes - oldest.bytes : 0;
    p.bytes_per_second = static_cast<double>(gained) / span;
    // At one byte a second or less no time is given. With 1000 bytes left at 300 a second, 3.33 is
    // rounded up to 4 seconds.
    if (p.total_bytes > p.done_bytes && p.bytes_per_second > 1.0) {
      p.eta_seconds = saturating_u64(
          std::ceil(static_cast<double>(p.total_bytes - p.done_bytes) / p.bytes_per_second));
    }
  }
  return p;
}

namespace {

// Where a phase stands on the way through a job; downloading and applying are one step.
int step_of(Phase phase) {
  switch (phase) {
    case Phase::Preparing:
      return 0;
    case Phase::Verifying:
      return 1;
    case Phase::Downloading:
    case Phase::Applying:
      return 2;
    case Phase::Finalizing:
      return 3;
    case Phase::Done:
      return 4;
  }
  return 0;
}

}  // namespace

// With 60 percent shown while downloading, a report of 55 percent while applying keeps the old one
// but takes over its speed and time. A report from an earlier step keeps it too, with speed 0 and
// no time. A different job replaces it at once.
Progress onward(const std::optional<Progress>& shown, const Progress& next) {
  if (!shown || shown->job != next.job) return next;
  const int was = step_of(shown->phase);
  const int is = step_of(next.phase);
  if (is > was || (is == was && next.percent >= shown->percent)) return next;
  Progress kept = *shown;
  kept.bytes_per_second = is == was ? next.bytes_per_second : 0;
  kept.eta_seconds = is == was ? next.eta_seconds : std::nullopt;
  return kept;
}

void subtract_to_zero(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  std::uint64_t current = counter.load();
  // A failed exchange reloads `current`, so the difference is worked out again from the fresh
  // value. Taking 8 from 5 leaves 0, where a plain subtraction would wrap.
  while (!counter.compare_exchange_weak(current, current > n ? current - n : 0)) {
  }
}

void write_json(json::Writer& w, const std::optional<Progress>& progress) {
  json::Encode<std::optional<Progress>>::write(w, progress);
}

std::string to_json(const std::optional<Progress>& progress) {
  json::Writer w;
  write_json(w, progress);
  return w.take();
}

}  // namespace orvel_core::progress
