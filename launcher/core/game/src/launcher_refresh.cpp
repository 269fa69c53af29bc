// Refresh: one game's runtime record brought up to date with its install folder and its channel.
#include <fmt/format.h>

#include "not_found_watch.h"
#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/planner.h"
#include "orvel_launcher/game/launcher.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
namespace model = orvel_core::model;
using orvel_core::install::Installation;

// What the install folder holds.
struct LocalState {
  std::optional<InstalledBuild> installed;
  std::optional<model::Manifest> manifest;  // the installed one
  bool staging_not_empty = false;
  // Other work held the folder while the refresh looked at it (a recovery, a discard or a
  // removal of this launcher, a job of another launcher): what is staged then is that work's,
  // not a job that was interrupted, so the staging folder tells nothing of a job to resume.
  bool held = false;
  bool exe_running = false;  // only looked at when the game is not busy
};

// The install folder's staging folder as its door shows it: there (none when it is missing or a
// link stands on the way: then nothing is recovered or resumed from it), and what it holds.
std::optional<std::size_t> staged_entries(const Installation& installation) {
  auto tree = installation.open(orvel_core::error::IoOp::Read);
  if (!tree) return std::nullopt;
  auto names = tree->list(orvel_core::install::kStagingRel);
  if (!names) return std::nullopt;
  return names->size();
}

// What a channel document read by a refresh teaches, stored before the document is used: the
// channel's sequence-number floor (`seen_seq`, so that an older document is refused even after a
// restart) and, on a QA channel without a pin, the pin of its current build (only while the
// choice read is current; the pin found or set is the one the refresh shows, as another refresh
// of the same choice may have pinned a newer build). Errors: the failed save's.
std::expected<void, std::string> keep_what_it_teaches(Launcher& l, std::string_view id,
                                                      const std::string& label,
                                                      std::uint64_t min_seq,
                                                      const model::ChannelDoc& doc, bool qa,
                                                      Launcher::Choice& choice) {
  if (doc.seq > min_seq) {
    auto floor = l.change_settings([&](settings::Settings& s) {
      auto& seen = s.seen_seq[label];
      seen = std::max(seen, doc.seq);
    });
    if (!floor) return std::unexpected(std::move(floor.error()));
  }
  if (!qa || choice.pinned_build) return {};
  std::optional<std::string> pin = choice.pinned_build;
  auto pinned = l.change_settings_at(id, choice.generation, [&](settings::GameSettings& game) {
    const bool pinning = !game.pinned_build;
    if (pinning) game.pinned_build = doc.build.build_id;
    pin = game.pinned_build;
    return pinning;
  });
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  choice.pinned_build = std::move(pin);
  return {};
}

}  // namespace

void Launcher::refresh(std::string_view id) {
  refresh(id, threads_.stop_flag());
}

GameView Launcher::refresh_and_view(std::string_view id) {
  // The page's "Retry now" of a job that waits for its connection asks the job itself.
  retry_now(id);
  refresh(id);
  return view(id);
}

// In this order: finish an interrupted update (unless the game is busy, a job holds the folder or
// another process holds its lock file), read the installed build, read the channel document and
// the build the game follows, estimate an update's download, notice a game running outside the
// launcher and a job that can be resumed from its staging folder, raise `seenSeq`, pin a QA
// channel's current build when nothing is pinned; then `tray::refresh` and the content check
// (the thread "content-{id}" once a look is cached).
void Launcher::refresh(std::string_view id, const orvel_core::CancelFlag& cancel) {
  namespace log = orvel_core::log;
  if (!require_game(config_.games, id)) return;
  struct Before {
    bool busy = false;
    bool job = false;
    std::uint64_t jobs_started = 0;
  };
  const Before before = runtime_.read(id, [](const GameRuntime* r) {
    return r ? Before{r->job || r->running_since, r->job.has_value(), r->jobs_started} : Before{};
  });
  Choice choice = choice_of(id);
  const std::string& channel = choice.channel;
  // A secrets file that could not be read leaves unknown which folder the channel is read from:
  // neither is, and the check says why.
  const auto read_secret = channel_secret(id, channel);
  const std::optional<std::string> secret =
      read_secret ? *read_secret : std::optional<std::string>();
  const auto& dir = choice.install_dir;
  const bool busy = before.busy;

  LocalState local;
  if (dir) {
    const Installation installation(*dir);
    // An update interrupted after its commit point is finished here, unless a job works on the
    // folder now: in this process (its claim) or in another (the lock file). A job that starts
    // meanwhile waits for the recovery instead of failing on the lock file.
    if (!busy && staged_entries(installation)) {
      if (auto claim = folder_claims_.try_claim_for_recovery(*dir)) {
        auto lock = FolderLock::take(*dir);
        const auto* io = lock ? nullptr : lock.error().as<orvel_core::error::Io>();
        if (lock) {
          if (auto recovered = orvel_core::applier::recover(lock->installation()); !recovered)
            log::warn(text::kLogTarget, text::kRecoverFailed, id, recovered.error());
        } else if (io == nullptr || io->op != orvel_core::error::IoOp::Lock) {
          log::warn(text::kLogTarget, text::kRecoverFailed, id, lock.error());
        } else {
          local.held = true;
        }
      } else {
        local.held = true;
      }
    }
    if (auto state = installation.read_state(); state && *state && (*state)->game_id == id)
      local.installed = InstalledBuild{(*state)->build_id, (*state)->version, 0};
    local.staging_not_empty = staged_entries(installation).value_or(0) != 0;
    if (local.installed) {
      if (auto manifest = installation.read_manifest(); manifest && *manifest) {
        local.manifest = std::move(**manifest);
        local.installed->installed_bytes = local.manifest->total_size;
        if (!busy) {
          local.exe_running = orvel_core::fsutil::is_in_use(
              orvel_core::paths::to_native(*dir, local.manifest->launch.exe));
        }
      }
    }
  }

  const std::string label = settings::seen_seq_label(id, channel, secret.has_value());
  const std::uint64_t min_seq = read_settings([&](const settings::Settings& s) -> std::uint64_t {
    const auto it = s.seen_seq.find(label);
    return it == s.seen_seq.end() ? 0 : it->second;
  });
  auto fetched =
      read_secret
          ? client_.fetch_channel(id, channel,
                                  secret ? std::optional<std::string_view>(*secret) : std::nullopt,
                                  min_seq, cancel)
          : orvel_core::Result<model::ChannelDoc>(std::unexpected(read_secret.error()));

  // A refresh stopped on the way (the launcher is quitting) keeps the record as it was.
  if (cancel.is_raised()) return;

  std::optional<UiError> check_error;
  std::optional<model::ChannelDoc> effective;
  std::optional<model::ChannelBuild> newest;
  std::optional<model::HistoryDoc> history;
  bool history_known = false;  // read, and found on the server
  std::optional<orvel_core::engine::FetchedManifest> obtained;
  if (!fetched) {
    log::warn(text::kLogTarget, text::kCheckFailed, id, channel,
              log::quote(fetched.error().message()));
    const auto* status = fetched.error().as<orvel_core::error::HttpStatus>();
    check_error = status != nullptr && status->status == 404 ? UiError::not_published()
                                                             : UiError::from_core(fetched.error());
  } else if (auto kept = keep_what_it_teaches(*this, id, label, min_seq, *fetched,
                                              secret.has_value(), choice);
             !kept) {
    // Shown without what it taught would be shown without its protection: a floor that is not
    // stored lets an older document back in after a restart.
    check_error = UiError{.code = "io", .message = std::move(kept.error()), .retryable = true};
  } else {
    const model::ChannelDoc& doc = *fetched;
    if (secret) {
      // The build list is read with the newest build, so that the two never disagree: without
      // it, both stay as the last check that read them left them.
      auto watch = std::make_shared<NotFoundWatch>(client_.remote);
      const orvel_core::engine::Client watched{client_.platform, watch, client_.keys};
      auto read = watched.fetch_history(id, channel, *secret, cancel);
      if (read) {
        history = std::move(*read);
        newest = doc.build;
        // A history the server did not have reads as an empty one: it tells a pin nothing.
        history_known = !watch->not_found();
      } else {
        log::warn(text::kLogTarget, text::kHistoryFailed, id, channel,
                  log::quote(read.error().message()));
      }
    } else {
      newest = doc.build;
    }
    std::optional<orvel_core::engine::FetchedManifest> picked_manifest;
    auto picked =
        picked_build(id, choice, secret, doc, cancel, history_known ? &*history : nullptr);
    if (!picked) {
      log::warn(text::kLogTarget, text::kPickFailed, picked.error());
      effective = doc;
    } else if (!*picked) {
      effective = doc;
    } else {
      effective = std::move((*picked)->document);
      picked_manifest = std::move((*picked)->manifest);
    }
    const model::ChannelBuild& wanted = effective->build;
    if (local.installed && local.installed->build_id != wanted.build_id) {
      if (picked_manifest) {
        obtained = std::move(picked_manifest);
      } else {
        obtained = runtime_.read(id, [&](const GameRuntime* r) {
          std::optional<orvel_core::engine::FetchedManifest> cached;
          if (r && r->cached_manifest && r->cached_manifest->manifest &&
              r->cached_manifest->manifest->build_id == wanted.build_id) {
            cached = r->cached_manifest;
          }
          return cached;
        });
      }
      if (!obtained) {
        auto manifest = client_.fetch_manifest(id, wanted, cancel);
        if (manifest) {
          obtained = std::move(*manifest);
        } else {
          log::warn(text::kLogTarget, text::kManifestFailed, wanted.build_id, manifest.error());
        }
      }
    }
  }

  std::optional<std::uint64_t> estimate;
  if (local.manifest && obtained) {
    estimate = orvel_core::planner::estimate(&*local.manifest, *obtained->manifest).download_bytes;
  }
  if (cancel.is_raised()) return;

  runtime_.update(id, [&](GameRuntime& r) {
    // What it saw of the folder may be a job's work in progress (its staging folder, the build
    // before its commit); the refresh that ends every job stores the truth instead.
    if (before.job || r.job || r.jobs_started != before.jobs_started) return;
    // Read before a change of the choice that has reached the record: that change's own refresh
    // stores instead.
    if (r.choice_generation > choice.generation) return;
    // Another refresh of the same choice read the channel after this one and stored first: its
    // document is the newer one (the client would now refuse this one as older than seen).
    if (r.choice_generation == choice.generation && fetched && r.channel_doc &&
        r.channel_label == label && r.channel_doc->seq > fetched->seq)
      return;
    r.choice_generation = choice.generation;
    r.installed = local.installed;
    r.channel_doc = effective;
    r.channel_label = label;
    if (newest) r.channel_newest = std::move(newest);
    if (history) {
      r.channel_history = std::move(history);
    } else if (!secret) {
      r.channel_history.reset();
    }
    r.check_error = std::move(check_error);
    if (obtained) r.cached_manifest = std::move(obtained);
    r.download_estimate = estimate;
    r.exe_in_use = local.exe_running && !r.running_since;
    if (local.held) {
      // A folder held by other work (a check, a removal, another launcher) shows no job of its
      // own: the paused job, or none, stays as the last look at a quiet folder found it.
    } else if (local.staging_not_empty && !r.paused_kind && !r.job_error &&
               r.staging_discards == 0) {
      // Staged data without a paused job: an install or update interrupted by a crash or a
      // quit, which resume can finish.
      r.paused_kind = local.installed ? JobKind::Update : JobKind::Install;
    } else if (!local.staging_not_empty && r.paused_kind && *r.paused_kind != JobKind::Repair) {
      r.paused_kind.reset();
      r.progress.reset();
    }
  });
  tray::refresh(*this, id);

  // News published meanwhile reaches a page that stays open; read after the check so that an
  // offline refresh costs no second wait.
  // One read at a time: a slow one answering after a newer one would give the pages old news.
  if (const std::string name = fmt::format("news-{}", id);
      fetched && !threads_.running(name) && news_read_due(id)) {
    (void)threads_.start(name,
                         [self = shared_from_this(), id = std::string(id)](
                             const orvel_core::CancelFlag& stop) { self->pass_on_news(id, stop); });
  }

  // The launcher look: at once while the game has none (the first view shows its branding),
  // else on a thread of its own; at most once a minute either way.
  if (fetched && !content_cache_.look(id)) {
    if (content_cache_.may_check(id) && content_cache_.refresh(client_, id, cancel))
      tray::refresh(*this, id);
  } else if (content_cache_.may_check(id)) {
    (void)threads_.start(
        fmt::format("content-{}", id),
        [self = shared_from_this(), id = std::string(id)](const orvel_core::CancelFlag& stop) {
          if (self->content_cache_.refresh(self->client_, id, stop)) tray::refresh(*self, id);
        });
  }
}

}  // namespace orvel_launcher::launcher
