#include "orvel/progress.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvel_core::progress {
namespace {

using namespace std::chrono_literals;

// A clock moved by hand, and a tracker on it that records every snapshot it hands out.
struct Fixture {
  explicit Fixture(JobKind kind = JobKind::Install, bool with_callback = true)
      : tracker(kind,
                with_callback ? Callback([this](const Progress& p) {
                  std::lock_guard lock(mutex);
                  seen.push_back(p);
                })
                              : Callback(),
                [this] { return now; }) {}

  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  Progress last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }

  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::mutex mutex;
  std::vector<Progress> seen;
  Tracker tracker;
};

TEST(Tracker, TicksHandOutAtMostOneSnapshotPer100Ms) {
  Fixture f;
  f.tracker.tick();
  EXPECT_EQ(f.count(), 1u);  // the first tick at once
  f.now += 99ms;
  f.tracker.tick();
  EXPECT_EQ(f.count(), 1u);
  f.now += 1ms;
  f.tracker.tick();
  EXPECT_EQ(f.count(), 2u);
  f.tracker.emit();  // not throttled
  EXPECT_EQ(f.count(), 3u);
  f.now += 50ms;
  f.tracker.tick();  // 50 ms after the emit
  EXPECT_EQ(f.count(), 3u);
}

TEST(Tracker, RunsOnTheSystemClockByDefault) {
  int calls = 0;
  Tracker tracker(JobKind::Move, [&](const Progress& p) {
    ++calls;
    EXPECT_EQ(p.job, JobKind::Move);
  });
  tracker.tick();
  EXPECT_EQ(calls, 1);
}

TEST(Tracker, PhaseChangesAlwaysHandOutAndForgetTheSpeed) {
  Fixture f;
  f.tracker.set_phase(Phase::Downloading);
  f.tracker.download_total = 10'000;
  f.now += 1s;
  f.tracker.download_done = 1'000;
  f.tracker.emit();
  EXPECT_GT(f.last().bytes_per_second, 0);
  f.tracker.set_phase(Phase::Downloading);
  f.tracker.set_phase(Phase::Downloading);
  ASSERT_EQ(f.count(), 4u);
  EXPECT_EQ(f.last().phase, Phase::Downloading);
  EXPECT_EQ(f.last().bytes_per_second, 0);
  EXPECT_FALSE(f.last().eta_seconds.has_value());
}

TEST(Tracker, WithoutACallbackNothingIsComputed) {
  Fixture f(JobKind::Update, false);
  f.tracker.set_phase(Phase::Verifying);
  f.tracker.tick();
  f.tracker.emit();
  EXPECT_EQ(f.tracker.phase(), Phase::Verifying);
  // No snapshot took a speed sample: the first one now starts the window.
  f.tracker.check_total = 100;
  EXPECT_EQ(f.tracker.snapshot().bytes_per_second, 0);
}

TEST(Tracker, EachPhaseReportsItsOwnMeasure) {
  struct Row {
    const char* name;
    Phase phase;
    std::int64_t download_done;
    std::uint64_t download_total, local_done, local_total, check_done, check_total;
    double percent;
    std::uint64_t done, total;
  };
  const Row rows[] = {
      {"preparing", Phase::Preparing, 5, 10, 5, 10, 5, 10, 0, 0, 0},
      {"verifying", Phase::Verifying, 0, 0, 0, 0, 250, 1000, 25, 250, 1000},
      {"verifying without total", Phase::Verifying, 0, 0, 0, 0, 70, 0, 0, 70, 0},
      {"verifying overshoot", Phase::Verifying, 0, 0, 0, 0, 1500, 1000, 100, 1500, 1000},
      {"downloading", Phase::Downloading, 500, 1000, 0, 8000, 0, 0, 25, 500, 1000},
      {"downloading with copies", Phase::Downloading, 500, 1000, 8000, 8000, 0, 0, 75, 500, 1000},
      {"applying, nothing planned", Phase::Applying, 0, 0, 300, 0, 0, 0, 0, 300, 0},
      {"applying copies", Phase::Applying, 0, 0, 400, 800, 0, 0, 50, 400, 800},
      {"downloading below zero", Phase::Downloading, -300, 1000, 0, 0, 0, 0, 0, 0, 1000},
      {"downloading overshoot", Phase::Downloading, 5000, 1000, 9000, 8000, 0, 0, 100, 5000, 1000},
      {"finalizing", Phase::Finalizing, 5, 10, 5, 10, 5, 10, 100, 0, 0},
      {"done", Phase::Done, 5, 10, 5, 10, 5, 10, 100, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.tracker.set_phase(row.phase);
    f.tracker.download_done = row.download_done;
    f.tracker.download_total = row.download_total;
    f.tracker.local_done = row.local_done;
    f.tracker.local_total = row.local_total;
    f.tracker.check_done = row.check_done;
    f.tracker.check_total = row.check_total;
    f.tracker.files_done = 3;
    f.tracker.files_total = 7;
    const Progress p = f.tracker.snapshot();
    EXPECT_EQ(p.phase, row.phase);
    EXPECT_DOUBLE_EQ(p.percent, row.percent);
    EXPECT_EQ(p.done_bytes, row.done);
    EXPECT_EQ(p.total_bytes, row.total);
    EXPECT_EQ(p.download_done, row.download_done < 0 ? 0u : std::uint64_t(row.download_done));
    EXPECT_EQ(p.files_done, 3u);
    EXPECT_EQ(p.files_total, 7u);
    EXPECT_EQ(p.bytes_per_second, 0);
    EXPECT_FALSE(p.eta_seconds.has_value());
  }
}

// A job run again after a pause or a lost connection: what earlier runs staged counts as done and
// to do in the transfer's measure, so the job shows where it stands as a whole; the counters stay
// this run's, and the other phases keep their own measures.
TEST(Tracker, TheTransferCountsWhatEarlierRunsStaged) {
  struct Row {
    const char* name;
    Phase phase;
    std::int64_t download_done;
    std::uint64_t download_total, download_staged, local_done, local_total, local_staged;
    double percent;
    std::uint64_t done, total;
  };
  const Row rows[] = {
      {"downloading", Phase::Downloading, 1000, 5000, 3000, 0, 0, 0, 50, 4000, 8000},
      {"applying copies", Phase::Applying, 0, 0, 0, 200, 400, 400, 75, 600, 800},
      // All downloads staged before, only copies left: still the download measure, as the run
      // before showed it.
      {"downloads staged, copies left", Phase::Applying, 0, 0, 1000, 0, 8000, 0, 50, 1000, 1000},
      {"a failed attempt below zero", Phase::Downloading, -300, 1000, 1000, 0, 0, 0, 50, 1000,
       2000},
      {"verifying keeps its own measure", Phase::Verifying, 0, 0, 3000, 0, 0, 0, 0, 0, 0},
      {"preparing", Phase::Preparing, 0, 0, 3000, 0, 0, 400, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.tracker.set_phase(row.phase);
    f.tracker.download_done = row.download_done;
    f.tracker.download_total = row.download_total;
    f.tracker.download_staged = row.download_staged;
    f.tracker.local_done = row.local_done;
    f.tracker.local_total = row.local_total;
    f.tracker.local_staged = row.local_staged;
    const Progress p = f.tracker.snapshot();
    EXPECT_DOUBLE_EQ(p.percent, row.percent);
    EXPECT_EQ(p.done_bytes, row.done);
    EXPECT_EQ(p.total_bytes, row.total);
    EXPECT_EQ(p.download_done, row.download_done < 0 ? 0u : std::uint64_t(row.download_done));
    EXPECT_EQ(p.download_total, row.download_total);
    EXPECT_EQ(p.local_done, row.local_done);
    EXPECT_EQ(p.local_total, row.local_total);
  }
}

Progress at(Phase phase, double percent, JobKind job = JobKind::Install) {
  Progress p;
  p.job = job;
  p.phase = phase;
  p.percent = percent;
  p.done_bytes = static_cast<std::uint64_t>(percent * 10);
  p.total_bytes = 1000;
  p.bytes_per_second = 500;
  p.eta_seconds = 7;
  return p;
}

TEST(Onward, WhatAJobShowsNeverStepsBack) {
  struct Row {
    const char* name;
    std::optional<Progress> shown;
    Progress next;
    bool keeps;         // `shown` stays
    bool moving_speed;  // with the speed and time left of `next`
  };
  const Row rows[] = {
      {"nothing shown yet", std::nullopt, at(Phase::Preparing, 0), false, false},
      {"a later phase", at(Phase::Verifying, 90), at(Phase::Downloading, 5), false, false},
      {"further in the same phase", at(Phase::Downloading, 38), at(Phase::Downloading, 39), false,
       false},
      {"as far", at(Phase::Downloading, 38), at(Phase::Downloading, 38), false, false},
      {"finalizing", at(Phase::Applying, 99), at(Phase::Finalizing, 100), false, false},
      {"another kind of job", at(Phase::Downloading, 40), at(Phase::Verifying, 5, JobKind::Repair),
       false, false},
      {"a failed attempt takes bytes back", at(Phase::Downloading, 40), at(Phase::Downloading, 38),
       true, true},
      {"applying counts as downloading", at(Phase::Downloading, 40), at(Phase::Applying, 30), true,
       true},
      {"a run again prepares", at(Phase::Downloading, 38), at(Phase::Preparing, 0), true, false},
      {"a run again re-checks", at(Phase::Downloading, 38), at(Phase::Verifying, 60), true, false},
      {"a repair run again re-checks from the start", at(Phase::Verifying, 60, JobKind::Repair),
       at(Phase::Verifying, 10, JobKind::Repair), true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Progress next = row.next;
    next.bytes_per_second = 900;
    next.eta_seconds = 3;
    const Progress shown = onward(row.shown, next);
    if (!row.keeps) {
      EXPECT_EQ(shown, next);
      continue;
    }
    Progress expected = *row.shown;
    expected.bytes_per_second = row.moving_speed ? 900 : 0;
    expected.eta_seconds = row.moving_speed ? std::optional<std::uint64_t>(3) : std::nullopt;
    EXPECT_EQ(shown, expected);
  }
}

TEST(Tracker, SpeedIsMeasuredOverTheRecentWindow) {
  Fixture f(JobKind::Update);
  f.tracker.set_phase(Phase::Downloading);  // sample (0 s, 0)
  f.tracker.download_total = 100'000;
  f.now += 400ms;
  f.tracker.download_done = 200;
  EXPECT_EQ(f.tracker.snapshot().bytes_per_second, 0);  // 0.4 s of samples: not known yet
  f.now += 200ms;
  f.tracker.download_done = 600;
  Progress p = f.tracker.snapshot();  // 600 bytes over 0.6 s since the first sample
  EXPECT_DOUBLE_EQ(p.bytes_per_second, 1000);
  EXPECT_EQ(p.eta_seconds, std::optional<std::uint64_t>(100));  // 99,400 left: ceil(99.4)
  // Samples older than 5 s leave the window while more than two remain.
  f.now += 4400ms;  // 5.0 s after the first sample: kept
  f.tracker.download_done = 5'000;
  EXPECT_DOUBLE_EQ(f.tracker.snapshot().bytes_per_second, 1000);
  f.now += 1ms;  // now the first one is older than 5 s; the 0.4 s one becomes the oldest
  f.tracker.download_done = 9'600;
  EXPECT_NEAR(f.tracker.snapshot().bytes_per_second, 9'400 / 4.601, 1e-9);
}

TEST(Tracker, TrimmingKeepsTwoSamplesHoweverOld) {
  Fixture f;
  f.tracker.set_phase(Phase::Verifying);  // one sample
  f.tracker.check_total = 1'000'000;
  f.now += 1h;
  f.tracker.check_done = 3'600;
  const Progress p = f.tracker.snapshot();
  EXPECT_DOUBLE_EQ(p.bytes_per_second, 1);
  EXPECT_FALSE(p.eta_seconds.has_value());  // 1 byte per second is not fast enough to tell
}

TEST(Tracker, TimeLeftIsRoundedUp) {
  Fixture f;
  f.tracker.set_phase(Phase::Downloading);
  f.tracker.download_total = 1'600;
  f.now += 2s;
  f.tracker.download_done = 600;  // 300 bytes per second, 1,000 left
  EXPECT_EQ(f.tracker.snapshot().eta_seconds, std::optional<std::uint64_t>(4));
  f.now += 2s;
  f.tracker.download_done = 1'600;  // nothing left
  EXPECT_FALSE(f.tracker.snapshot().eta_seconds.has_value());
}

TEST(Tracker, SwitchingToTheDownloadMeasureDropsTheSpeedUntilOldSamplesLeave) {
  Fixture f;
  f.tracker.local_total = 10'000;
  f.tracker.local_done = 8'000;
  f.tracker.set_phase(Phase::Applying);  // the window starts at 8,000 copied bytes
  // A failed copy makes a download: the measure becomes the download counter.
  f.tracker.download_total = 500;
  f.now += 1s;
  f.tracker.download_done = 100;
  const Progress p = f.tracker.snapshot();
  EXPECT_EQ(p.done_bytes, 100u);
  EXPECT_EQ(p.total_bytes, 500u);
  EXPECT_EQ(p.bytes_per_second, 0);
}

TEST(Tracker, ConcurrentTicksNeverHandOutTwiceWithinTheInterval) {
  Fixture f;
  f.tracker.tick();
  std::vector<std::thread> workers;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      while (!go)
        std::this_thread::yield();
      for (int k = 0; k < 1000; ++k) {
        f.tracker.download_done.fetch_add(1);
        f.tracker.tick();
      }
    });
  }
  go = true;
  for (auto& w : workers)
    w.join();
  EXPECT_EQ(f.count(), 1u);  // the clock never moved
  EXPECT_EQ(f.tracker.download_done.load(), 8000);
}

TEST(Tracker, TotalsTakenBackStopAtZero) {
  std::atomic<std::uint64_t> total{100};
  subtract_to_zero(total, 30);
  EXPECT_EQ(total.load(), 70u);
  subtract_to_zero(total, 500);
  EXPECT_EQ(total.load(), 0u);
}

TEST(ProgressJson, WritesFifteenKeysInOrder) {
  Progress p;
  p.job = JobKind::Update;
  p.phase = Phase::Downloading;
  p.percent = 25;
  p.done_bytes = 500;
  p.total_bytes = 1000;
  p.download_done = 500;
  p.download_total = 1000;
  p.local_total = 8000;
  p.files_total = 12;
  EXPECT_EQ(to_json(p),
            R"({"job":"update","phase":"downloading","percent":25.0,"doneBytes":500,)"
            R"("totalBytes":1000,"downloadDone":500,"downloadTotal":1000,"localDone":0,)"
            R"("localTotal":8000,"checkDone":0,"checkTotal":0,"filesDone":0,"filesTotal":12,)"
            R"("bytesPerSecond":0.0,"etaSeconds":null})");
  p.job = JobKind::Repair;
  p.phase = Phase::Done;
  p.percent = 100;
  p.bytes_per_second = 1234.5;
  p.eta_seconds = 18446744073709551615u;
  EXPECT_EQ(to_json(p),
            R"({"job":"repair","phase":"done","percent":100.0,"doneBytes":500,)"
            R"("totalBytes":1000,"downloadDone":500,"downloadTotal":1000,"localDone":0,)"
            R"("localTotal":8000,"checkDone":0,"checkTotal":0,"filesDone":0,"filesTotal":12,)"
            R"("bytesPerSecond":1234.5,"etaSeconds":18446744073709551615})");
}

TEST(ProgressJson, WordsOfEveryKindAndPhase) {
  const std::pair<JobKind, std::string_view> kinds[] = {{JobKind::Install, "install"},
                                                        {JobKind::Update, "update"},
                                                        {JobKind::Repair, "repair"},
                                                        {JobKind::Move, "move"}};
  for (const auto& [kind, word] : kinds)
    EXPECT_EQ(job_word(kind), word);
  const std::pair<Phase, std::string_view> phases[] = {
      {Phase::Preparing, "preparing"},     {Phase::Verifying, "verifying"},
      {Phase::Downloading, "downloading"}, {Phase::Applying, "applying"},
      {Phase::Finalizing, "finalizing"},   {Phase::Done, "done"}};
  for (const auto& [phase, word] : phases)
    EXPECT_EQ(phase_word(phase), word);
}

TEST(ProgressJson, AbsentProgressIsNull) {
  EXPECT_EQ(to_json(std::nullopt), "null");
  json::Writer w;
  w.begin_object();
  w.key("progress");
  write_json(w, std::nullopt);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"progress":null})");
}

}  // namespace
}  // namespace orvel_core::progress
