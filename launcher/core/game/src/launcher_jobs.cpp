// Job control and the job thread: installs, updates, repairs and moves run on a thread of their
// own per game, can be paused, resumed and cancelled, and report progress to the pages.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/log.h"
#include "orvel_launcher/base/format_size.h"
#include "orvel_launcher/game/launcher.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
namespace json = orvel_core::json;
using orvel_core::Error;
using orvel_core::install::Installation;

// Removes the install folder's staging folder with everything in it, through the folder's door:
// a link on the way is removed itself or leaves the folder alone, never followed. Failures are
// ignored: the next job cleans up what is left.
void remove_staging(const Installation& installation) {
  if (auto tree = installation.open(orvel_core::error::IoOp::Delete))
    (void)tree->remove_tree(orvel_core::install::kStagingRel);
}

// True when the install folder's staging folder is there as a folder (no link on the way).
bool has_staging(const fs::path& install_dir) {
  auto tree = Installation(install_dir).open(orvel_core::error::IoOp::Read);
  if (!tree) return false;
  const auto found = tree->status(orvel_core::install::kStagingRel);
  return found && *found && S_ISDIR((*found)->st_mode);
}

// The payload of "job-finished": keys in byte order at every level.
std::string job_finished_payload(std::string_view id, JobKind kind,
                                 const orvel_core::engine::JobSummary& s) {
  json::Object report{
      {"buildId", s.build_id},
      {"downloadedBytes", s.downloaded_bytes},
      {"filesDeleted", s.files_deleted},
      {"filesIntact", s.files_intact},
      {"filesRebuilt", s.files_rebuilt},
      {"plannedDownloadBytes", s.planned_download_bytes},
      {"reusedBytes", s.reused_bytes},
      {"seconds", s.seconds},
      {"version", s.version},
  };
  json::Object payload{
      {"gameId", std::string(id)},
      {"kind", job_kind_value(kind)},
      {"report", std::move(report)},
  };
  return json::to_text(payload);
}

}  // namespace

std::size_t download_workers(std::uint64_t connections, std::uint64_t download_limit_kbps) {
  std::uint64_t workers = std::clamp<std::uint64_t>(connections, 1, kMaxConnections);
  if (download_limit_kbps != 0)
    workers = std::min(workers, std::max<std::uint64_t>(1, download_limit_kbps / 256));
  return static_cast<std::size_t>(workers);
}

std::expected<void, std::string> Launcher::start_job(std::string_view id, JobKind kind) {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  RunningJob job;
  job.kind = kind;
  std::optional<JobArgs> marked;
  std::optional<std::string_view> refused;
  {
    // The choice read and the job marked under one hold of the settings lock, where a switch of
    // the channel or the pin decides too: that switch sees this job, or this job installs what
    // it chose.
    std::lock_guard choosing(settings_mutex_);
    Choice choice = choice_locked(id);
    if (!choice.install_dir) return std::unexpected(std::string(text::kNoInstallDir));
    // The check and the mark under one hold of the lock: of two starts, exactly one gets here.
    refused = runtime_.update(id, [&](GameRuntime& r) -> std::optional<std::string_view> {
      if (r.job) return text::kJobRunning;
      if (r.running_since || r.exe_in_use) return text::kCloseGame;
      // A paused or failed job of this kind goes on from what it showed (the job thread starts
      // from none once it turns out to be another folder or build).
      const bool goes_on = r.progress && r.progress->job == kind &&
                           (r.paused_kind == kind || (r.job_error && r.last_kind == kind));
      if (!goes_on) r.progress.reset();
      r.job = job;
      ++r.jobs_started;
      r.last_kind = kind;
      r.paused_kind.reset();
      r.job_error.reset();
      return std::nullopt;
    });
    marked.emplace(JobArgs{std::string(id), kind, std::move(choice), job.cancel, job.control});
  }
  if (refused) return std::unexpected(std::string(*refused));
  const JobArgs& args = *marked;
  tray::refresh(*this, id);

  const std::string name = fmt::format("job-{}", id);
  auto started =
      threads_.start(name, [self = shared_from_this(), args](const orvel_core::CancelFlag& stop) {
        self->run_job_thread(args, stop);
      });
  if (!started) {
    // Only the job thread clears a job it runs; a thread that never ran must not leave the game
    // "working" for ever.
    orvel_core::log::warn(text::kLogTarget, text::kThreadFailed, name, started.error());
    runtime_.update_existing(id, [&](GameRuntime* r) {
      if (r && r->job && r->job->cancel.same_as(args.cancel)) r->job.reset();
    });
    tray::refresh(*this, id);
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

void Launcher::stop_job(std::string_view id, StopMode mode) {
  const auto running = runtime_.read(id, [](const GameRuntime* r) {
    std::optional<RunningJob> job;
    if (r && r->job) job = r->job;
    return job;
  });
  if (running) {
    // The mode first: the job that sees the flag also sees why.
    running->control->set_mode(mode);
    running->cancel.raise();
    return;
  }
  if (mode != StopMode::Cancel) return;
  // Only the record here: the staging folder may be held by a refresh's recovery for as long as
  // that takes, and the caller is often the GUI thread.
  runtime_.update_existing(id, [](GameRuntime* r) {
    if (!r) return;
    r->paused_kind.reset();
    r->progress.reset();
    r->job_error.reset();
    ++r->staging_discards;
  });
  tray::refresh(*this, id);
  const std::string name = fmt::format("job-{}", id);
  auto started = threads_.start(
      name, [self = shared_from_this(), game = std::string(id)](
                const orvel_core::CancelFlag& stop) { self->discard_staging(game, stop); });
  if (!started) {
    // The staged data stays; the next start offers it for resuming again.
    orvel_core::log::warn(text::kLogTarget, text::kThreadFailed, name, started.error());
    runtime_.update_existing(id, [](GameRuntime* r) {
      if (r && r->staging_discards > 0) --r->staging_discards;
    });
  }
}

void Launcher::discard_staging(std::string_view id, const orvel_core::CancelFlag& stop) {
  if (const auto dir = install_dir(id); dir && has_staging(*dir)) {
    // Never pull staged data from under a job that started meanwhile, here or in another
    // launcher.
    if (auto claim = folder_claims_.claim_for_discard(*dir, stop)) {
      if (auto lock = FolderLock::take(*dir)) {
        remove_staging(lock->installation());
        leave_as_found(id, *dir, lock->installation());
      }
    }
  }
  runtime_.update_existing(id, [](GameRuntime* r) {
    if (r && r->staging_discards > 0) --r->staging_discards;
  });
  tray::refresh(*this, id);
}

std::expected<void, std::string> Launcher::resume_job(std::string_view id) {
  const auto kind = runtime_.read(id, [](const GameRuntime* r) -> std::optional<JobKind> {
    if (!r) return std::nullopt;
    if (r->paused_kind) return r->paused_kind;
    if (r->last_kind) return r->last_kind;
    return r->installed ? JobKind::Update : JobKind::Install;
  });
  if (!kind) return std::unexpected(std::string(text::kUnknownGameNoId));
  return start_job(id, *kind);
}

void Launcher::retry_now(std::string_view id) {
  const auto control = runtime_.read(id, [](const GameRuntime* r) {
    std::shared_ptr<JobControl> waiting;
    if (r && r->job && r->job->retry_at) waiting = r->job->control;
    return waiting;
  });
  if (control) control->retry_now();
}

void Launcher::on_progress(std::string_view id, const orvel_core::progress::Progress& progress) {
  runtime_.update_existing(id, [&](GameRuntime* r) {
    if (r) r->progress = orvel_core::progress::onward(r->progress, progress);
  });
  tray::refresh(*this, id);
}

bool Launcher::wait_for_connection(const JobArgs& job, const Error& why) {
  const auto& clock = this->clock();
  const auto deadline = clock.now() + kConnectionRetry;
  const std::uint64_t retry_at =
      orvel_core::remote::unix_millis(clock.wall_now()) +
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kConnectionRetry).count());
  const bool lost_now = runtime_.update_existing(job.id, [&](GameRuntime* r) {
    if (!r || !r->job || !r->job->cancel.same_as(job.cancel)) return false;
    return !std::exchange(r->job->retry_at, retry_at).has_value();
  });
  // Once per loss, not once per try: a long time offline keeps the log short.
  if (lost_now) {
    orvel_core::log::warn(text::kLogTarget, text::kJobWaits, job_kind_log_word(job.kind), job.id,
                          kConnectionRetry.count(), why.message());
  }
  tray::refresh(*this, job.id);
  return job.control->wait_to_retry(clock, deadline, job.cancel);
}

void Launcher::leave_as_found(std::string_view id, const fs::path& dir,
                              const Installation& installation) {
  // Only a folder the game is not installed in: a cancelled update leaves the game as it was.
  if (auto state = installation.read_state(); !state || *state) return;
  if (auto tree = installation.open(orvel_core::error::IoOp::Delete)) {
    (void)tree->remove_file(orvel_core::install::kLockFileRel);
    (void)tree->remove_empty_folder(orvel_core::install::kStateRel);
  }
  const auto made = runtime_.update_existing(id, [&](GameRuntime* r) {
    std::vector<std::string> folders;
    if (r && !r->made_folders.empty() && r->made_folders.front() == dir.native())
      folders = std::exchange(r->made_folders, {});
    return folders;
  });
  // Deepest first, only while empty: what anyone put there meanwhile stays, and so do the
  // folders above it. Each through the door of the folder that stood above them all (the user's
  // own), so a link or a mount put in place of one of them since leaves what it leads to alone.
  if (made.empty()) return;
  const fs::path standing = fs::path(made.back()).parent_path();
  auto above = orvel_core::fsutil::Tree::open(standing, orvel_core::error::IoOp::Delete);
  if (!above) return;
  for (const std::string& folder : made) {
    const std::string rel = fs::path(folder).lexically_relative(standing).generic_string();
    if (rel.empty() || rel.starts_with("..") || !above->remove_empty_folder(rel)) break;
  }
}

Launcher::PendingMove Launcher::pending_move(std::string_view id) const {
  std::lock_guard lock(settings_mutex_);
  PendingMove move;
  if (const auto it = user_settings_.games.find(std::string(id)); it != user_settings_.games.end())
    move.from = it->second.moving_from;
  if (const auto it = generations_.find(id); it != generations_.end())
    move.generation = it->second.moving_from;
  return move;
}

void Launcher::empty_folder_moved_from(const JobArgs& job, const PendingMove& move) {
  namespace log = orvel_core::log;
  const std::string& from = *move.from;
  // The folder moved from loses the game only while the folder moved to is still the chosen one:
  // a folder picked during the move (the one moved from too) keeps what it holds, and the
  // complete copy just made stays where it is for the user. The folder is claimed before the
  // choice is read and held until the move is ended, so from that read on it cannot be chosen
  // again.
  auto removal = folder_claims_.claim_for_removal(from, job.cancel);
  const bool still_target = read_settings([&](const settings::Settings& s) {
    const auto it = s.games.find(job.id);
    return it != s.games.end() && it->second.install_dir == job.choice.install_dir;
  });
  if (!still_target) {
    log::warn(text::kLogTarget, text::kMoveLeftBehind, job.id, *job.choice.install_dir);
  } else if (!removal) {
    // This launcher's own work holds the folder: another job (of another game installed there),
    // another removal, or the wait was cancelled.
    const auto refusal = removal.error();
    log::warn(text::kLogTarget, text::kMoveCleanupFailed, job.id, from,
              refusal == FolderClaims::Refusal::Cancelled ? Error::cancelled().message()
              : refusal == FolderClaims::Refusal::Job     ? std::string(kFolderJobHere)
                                                          : std::string(kFolderRemovalHere));
  } else if (auto lock = lock_folder(from, job.cancel); !lock) {
    // The folder moved from does not answer (a mount that went away): it keeps what it holds.
    log::warn(text::kLogTarget, text::kMoveCleanupFailed, job.id, from, lock.error());
  } else if (!*lock) {
    log::warn(text::kLogTarget, text::kMoveCleanupFailed, job.id, from, lock->error());
  } else if (auto removed = (*lock)->installation().uninstall(); !removed) {
    log::warn(text::kLogTarget, text::kMoveCleanupFailed, job.id, from, removed.error());
  } else {
    for (const auto& mount : *removed)
      log::warn(text::kLogTarget, orvel_core::fsutil::kLeftMounted,
                orvel_core::error::utf8_lossy(mount.native()));
  }
  end_move(job.id, move.generation);
}

bool Launcher::folder_answers(const fs::path& folder, const orvel_core::CancelFlag& cancel) const {
  return on_folder<bool>(
             [folder](const orvel_core::CancelFlag&) {
               std::error_code ec;
               (void)fs::symlink_status(folder, ec);
               return true;
             },
             cancel)
      .has_value();
}

void Launcher::end_move(std::string_view id, std::uint64_t generation) {
  // Not stored: the move stays pending as the file says, and the next job of the game ends it.
  if (auto ended = write_folders(id, {.end_move = generation}); !ended)
    orvel_core::log::error(text::kLogTarget, text::kMoveStaysPending, id, ended.error());
}

void Launcher::undo_move(const JobArgs& job, const PendingMove& move, bool tidy) {
  const fs::path dir(*job.choice.install_dir);
  // The folder moved from comes back only while no install folder was written since the job
  // read its choice (whatever else changed meanwhile): a folder picked since stays chosen, the
  // one moved to too. The move is over either way.
  if (auto given_back = write_folders(
          job.id, {.chosen = InstallDirWrite{move.from, job.choice.install_dir_generation},
                   .end_move = move.generation});
      !given_back) {
    orvel_core::log::error(text::kLogTarget, text::kMoveStaysPending, job.id, given_back.error());
    return;
  }
  if (!tidy) return;
  // What the move made of the folder it was moving to, unless that is the chosen folder now
  // (picked again while the move ran): a folder with anything else in it stays too.
  const auto chosen = install_dir(job.id);
  if (chosen && same_folder(*chosen, dir)) return;
  if (auto tree = Installation(dir).open(orvel_core::error::IoOp::Delete)) {
    (void)tree->remove_file(orvel_core::install::kLockFileRel);
    (void)tree->remove_empty_folder(orvel_core::install::kStateRel);
    // The folder itself, once empty and only while it is still the one cleaned: it is the
    // user's.
    (void)tree->remove_root_if_empty();
  }
}

orvel_core::Result<orvel_core::engine::JobSummary> Launcher::try_job(
    const JobArgs& job, const PendingMove& move, const Installation& installation) {
  const fs::path dir(*job.choice.install_dir);
  auto read_secret = channel_secret(job.id, job.choice.channel);
  if (!read_secret) return std::unexpected(std::move(read_secret.error()));
  const std::optional<std::string>& secret = *read_secret;
  const std::string label =
      settings::seen_seq_label(job.id, job.choice.channel, secret.has_value());
  const std::uint64_t min_seq = read_settings([&](const settings::Settings& s) -> std::uint64_t {
    const auto it = s.seen_seq.find(label);
    return it == s.seen_seq.end() ? 0 : it->second;
  });
  auto doc = client_.fetch_channel(job.id, job.choice.channel,
                                   secret ? std::optional<std::string_view>(*secret) : std::nullopt,
                                   min_seq, job.cancel);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // A server answers again: the job no longer waits for its connection.
  const bool was_waiting = runtime_.update_existing(job.id, [&](GameRuntime* r) {
    return r && r->job && r->job->cancel.same_as(job.cancel) &&
           std::exchange(r->job->retry_at, std::nullopt).has_value();
  });
  if (was_waiting) {
    orvel_core::log::info(text::kLogTarget, text::kJobReconnected, job_kind_log_word(job.kind),
                          job.id);
    tray::refresh(*this, job.id);
  }
  auto picked = picked_build(job.id, job.choice, secret, *doc, job.cancel);
  if (!picked) return std::unexpected(std::move(picked.error()));
  std::optional<orvel_core::engine::FetchedManifest> manifest;
  if (*picked) {
    manifest = std::move((*picked)->manifest);
  } else {
    manifest = runtime_.read(job.id, [&](const GameRuntime* r) {
      std::optional<orvel_core::engine::FetchedManifest> cached;
      if (r && r->cached_manifest && r->cached_manifest->manifest &&
          r->cached_manifest->manifest->build_id == doc->build.build_id) {
        cached = r->cached_manifest;
      }
      return cached;
    });
    if (!manifest) {
      auto fetched = client_.fetch_manifest(job.id, doc->build, job.cancel);
      if (!fetched) return std::unexpected(std::move(fetched.error()));
      manifest = std::move(*fetched);
    }
  }

  orvel_core::engine::JobOptions options;
  options.channel = job.choice.channel;
  // Files are copied from the folder moved from only while it answers: the engine's reads of
  // it would wait for a mount that went away for as long as it stays away.
  if (move.from && folder_answers(*move.from, job.cancel)) {
    options.source_roots.emplace_back(*move.from);
  } else if (move.from && !job.cancel.is_raised()) {
    orvel_core::log::warn(text::kLogTarget, text::kMoveFromNoAnswer, *move.from, job.id);
  }
  options.download_workers = read_settings([](const settings::Settings& s) {
    return download_workers(s.connections, s.download_limit_kbps);
  });
  options.threads = orvel_core::engine::kJobThreads;
  options.margin = orvel_core::engine::kJobMargin;
  options.kind = job.kind;
  // The progress shown goes on from an earlier run of this job only: the same folder and build.
  const std::string progress_of = fmt::format("{}\n{}", dir.string(), manifest->manifest->build_id);
  runtime_.update_existing(job.id, [&](GameRuntime* r) {
    if (!r || r->progress_of == progress_of) return;
    r->progress.reset();
    r->progress_of = progress_of;
  });
  return orvel_core::engine::run_job(
      installation, *job_remote_, manifest->manifest, manifest->bytes, options, job.cancel,
      [this, id = job.id](const orvel_core::progress::Progress& p) { on_progress(id, p); });
}

void Launcher::run_job_thread(const JobArgs& job, const orvel_core::CancelFlag& stop) {
  namespace log = orvel_core::log;
  const fs::path dir(*job.choice.install_dir);
  PendingMove move = pending_move(job.id);
  if (move.from && same_folder(*move.from, dir)) {
    // A move from the install folder into itself is no move: finishing it would delete the very
    // folder this job installs.
    end_move(job.id, move.generation);
    move.from.reset();
  }

  // Held until what the job leaves behind is tidied away: a job started meanwhile waits for the
  // folder instead of losing its staged data to this one's clean-up.
  std::optional<FolderClaims::Claim> claim;
  std::optional<FolderLock> lock;
  // A job of another game installed in the same folder holds it: this launcher's own, so the
  // failure says so instead of naming another launcher.
  bool held_by_job = false;
  // The folder was no longer the game's chosen one once the job could claim it (the game was
  // uninstalled from it, or another folder chosen, while the job waited): the job leaves it as
  // it is and ends without an error.
  bool let_go = false;
  // The failure the job last waited out: a pause while it waits leaves the game offline.
  std::optional<UiError> lost;
  auto result = [&]() -> orvel_core::Result<orvel_core::engine::JobSummary> {
    // Waits while this launcher recovers, discards from or removes the game from this folder, or
    // until cancelled.
    auto claimed = folder_claims_.claim_for_job(dir, job.cancel);
    if (!claimed) {
      if (claimed.error() == FolderClaims::Refusal::Cancelled)
        return std::unexpected(Error::cancelled());
      held_by_job = true;  // what the pages and the log show of it is set below
      return std::unexpected(Error::invalid(std::string(kFolderJobHere)));
    }
    if (const auto chosen = install_dir(job.id); !chosen || !same_folder(*chosen, dir)) {
      let_go = true;
      return std::unexpected(Error::cancelled());
    }
    claim.emplace(std::move(*claimed));
    // Noted before the lock file makes them: the folders a first install makes go again when it
    // is cancelled. A folder that is there is the user's (or an earlier run's of this job).
    const auto missing = missing_folders(dir);
    runtime_.update_existing(job.id, [&](GameRuntime* r) {
      if (!r) return;
      if (!missing.empty()) {
        r->made_folders.clear();
        for (const auto& folder : missing)
          r->made_folders.push_back(folder.native());
      } else if (!r->made_folders.empty() && r->made_folders.front() != dir.native()) {
        r->made_folders.clear();
      }
    });
    auto locked = FolderLock::take(dir);
    if (!locked) return std::unexpected(std::move(locked.error()));
    lock.emplace(std::move(*locked));

    // A lost connection is waited for, the progress kept, as often as it takes: only what a
    // retry cannot mend ends the job.
    for (;;) {
      auto tried = try_job(job, move, lock->installation());
      if (tried || !orvel_core::remote::is_connection_failure(tried.error())) return tried;
      lost = UiError::from_core(tried.error());
      if (!wait_for_connection(job, tried.error())) return std::unexpected(Error::cancelled());
    }
  }();

  const StopMode mode = job.control->mode();
  const bool cancelled = !result && result.error().kind() == orvel_core::error::Kind::Cancelled;
  const bool discard = cancelled && mode == StopMode::Cancel && !let_go;

  // A job cancelled while it waited for its folder never held it: what is staged there is the
  // recovery's, and the folder stays as it is. One that holds it tidies it away before it lets
  // it go, and a move holds the folder it was moving to against picks from here until it has
  // written the choice.
  const bool tidy = discard && claim.has_value();
  if (tidy) {
    if (move.from) folder_claims_.hold_for_removal(*claim);
    remove_staging(lock ? lock->installation() : Installation(dir));
    if (!move.from && lock) leave_as_found(job.id, dir, lock->installation());
  }
  if (move.from && discard) undo_move(job, move, tidy);
  lock.reset();
  claim.reset();
  if (move.from && result) empty_folder_moved_from(job, move);

  runtime_.update(job.id, [&](GameRuntime& r) {
    bool waiting = false;
    if (r.job && r.job->cancel.same_as(job.cancel)) {
      waiting = r.job->retry_at.has_value();
      r.job.reset();
    }
    if (result) r.made_folders.clear();
    if (result || discard || let_go) {
      r.progress.reset();
      // The click that started it answered success: the page is told that nothing was done.
      if (let_go)
        r.job_error = UiError{
            "cancelled", fmt::format(text::kJobLetGoShown, job_kind_value(job.kind)), true, false};
    } else if (cancelled) {
      r.paused_kind = job.kind;  // the last progress stays: the page shows where it stopped
      // No server has answered since the connection was lost: the game stays offline until the
      // refresh below, or a later one, reaches one.
      if (waiting && lost) {
        r.check_error = std::move(*lost);
        r.check_error->offline = true;
      }
    } else if (held_by_job) {
      r.job_error = UiError{"io", std::string(text::kFolderUsedHere), true, false};
    } else {
      r.job_error = UiError::from_core(result.error());
    }
  });
  if (result) {
    log::info(text::kLogTarget, text::kJobFinished, job_kind_log_word(job.kind), job.id,
              format_size(result->downloaded_bytes), format_size(result->reused_bytes),
              result->files_rebuilt, result->seconds);
  } else if (let_go) {
    log::info(text::kLogTarget, text::kJobLetGo, job_kind_log_word(job.kind), job.id, dir.string());
  } else if (!cancelled) {
    log::error(text::kLogTarget, text::kJobFailed, job_kind_log_word(job.kind), job.id,
               held_by_job ? std::string(kFolderJobHere) : result.error().message());
  }
  if (result) {
    (void)app().emit(ports::EventTarget::all(), kJobFinishedEvent,
                     job_finished_payload(job.id, job.kind, *result));
  }
  refresh(job.id, stop);
}

}  // namespace orvel_launcher::launcher
