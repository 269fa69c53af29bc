// The engine's entry points: the document client, the launcher's one reader of the content
// server's documents, and the job driver `run_job` (its own section below).
//
// `Client` fetches a game's news, launcher content, channel documents, channel histories and
// build manifests through a `Remote`, and hands out nothing it has not checked: documents carry
// a valid signature of a trusted key and belong to the game and channel asked for, a channel
// document is not older than what the caller has seen, and a manifest has exactly the size and
// BLAKE3 digest a signed document recorded for it. Callers: the launcher's refresh, its jobs and
// its commands share one client built at start-up.
//
// Concurrency: a `Client` never changes after it is built; any number of threads may run its
// operations at once. Each fetch makes exactly one `Remote::get` call and blocks until it
// returns; cancellation works through the `CancelFlag` handed to the remote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/model.h"
#include "orvel/progress.h"
#include "orvel/remote.h"
#include "orvel/signing.h"

namespace orvel_core::engine {

// Fixed texts of the document client.
namespace text {
inline constexpr std::string_view kNewsOtherGame = "news document is for another game";
inline constexpr std::string_view kHistoryOtherChannel =
    "history document is for another game or channel";
inline constexpr std::string_view kContentOtherGame = "content document is for another game";
inline constexpr std::string_view kOlderChannel =
    "received an older channel document (seq {} < {}); try again in a minute";
inline constexpr std::string_view kManifestMismatch = "manifest does not match the channel";
}  // namespace text

// A fetched build manifest: the decoded manifest and the exact (compressed) bytes it was decoded
// from, both shared so a job and its plan hold them without copying.
struct FetchedManifest {
  std::shared_ptr<const model::Manifest> manifest;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Fetched launcher content (sanitised) and the signed document's bytes as received, which the
// caller may store and open again later with `Client::open_content`.
struct FetchedContent {
  model::LauncherContent content;
  std::vector<std::uint8_t> bytes;
};

struct Client {
  std::string platform;  // part of channel, history and manifest paths ("macos-arm64")
  std::shared_ptr<remote::Remote> remote;
  signing::KeyRing keys;

  // The game's news ("resource/{game}/news.json", fetched fresh). Returns empty news (schema 1,
  // the game, no items) when the server has none (404). Fails with the remote's other errors,
  // the key ring's, or `Verification` "news document is for another game".
  Result<model::NewsDoc> fetch_news(std::string_view game, const CancelFlag& cancel) const;

  // The channel document, from the hidden folder when `secret` is given, fetched fresh. Checks
  // the game id, then the channel (`layout::validate_id`), then the secret
  // (`layout::validate_secret`) before any request; then the signature, `ChannelDoc::validate`,
  // and that `seq` is at least `min_seq` (else `Verification` "received an older channel
  // document (seq {} < {}); try again in a minute"). A 404 is returned like every remote error.
  Result<model::ChannelDoc> fetch_channel(std::string_view game, std::string_view channel,
                                          std::optional<std::string_view> secret,
                                          std::uint64_t min_seq, const CancelFlag& cancel) const;

  // The channel's history, checked before any request like `fetch_channel`. Returns an empty
  // history (schema 1, the game and channel, no entries) when the server has none (404). Fails
  // with the remote's other errors, the key ring's, or `Verification` "history document is for
  // another game or channel".
  Result<model::HistoryDoc> fetch_history(std::string_view game, std::string_view channel,
                                          std::optional<std::string_view> secret,
                                          const CancelFlag& cancel) const;

  // The game's launcher content ("resource/{game}/content.json", fetched fresh), or none when the
  // server has none (404). Fails with the remote's other errors or those of `open_content`.
  Result<std::optional<FetchedContent>> fetch_content(std::string_view game,
                                                      const CancelFlag& cancel) const;

  // Opens stored launcher-content bytes: the signature, then the game (else `Verification`
  // "content document is for another game"). Returns the sanitised content. No input or output.
  Result<model::LauncherContent> open_content(std::string_view game,
                                              std::span<const std::uint8_t> bytes) const;

  // The manifest `build` names, fetched from its path exactly as the signed document gives it
  // (not fresh), never accepting more bytes than the recorded size (the remote stops the transfer:
  // `Invalid` "{} is larger than {} bytes"). Fails with the remote's errors; `Integrity` with the
  // manifest path when the size
  // differs (the digest is then not computed) or the BLAKE3 digest differs (before decoding);
  // the error of `Manifest::decode`; `Integrity` "manifest does not match the channel" when its
  // game, build id or platform differs from the game, `build` and this client.
  Result<FetchedManifest> fetch_manifest(std::string_view game, const model::ChannelBuild& build,
                                         const CancelFlag& cancel) const;
};

// ---------------------------------------------------------------------------------------------
// The job driver: the one entry point through which the launcher installs, updates or repairs a
// game folder (a move is an install into the new folder with the old one as an extra source).
//
// `run_job` runs on the caller's thread and returns when the job has ended; the threads it needs
// are started and joined inside the planner and staging. The caller makes sure no other job works
// on the same install folder at the same time: it holds the folder (`Installation::hold`), locks
// `.orvel/launcher.lock` through it and passes that installation, so the lock and the job are on
// one folder. The cancel flag may be raised from any thread at any time; the progress callback is
// called on whichever thread updates the tracker.

// What the launcher's job thread passes: 4 threads, and 64 MiB kept free beyond the job's need.
inline constexpr std::size_t kJobThreads = 4;
inline constexpr std::uint64_t kJobMargin = 67'108'864;

// How one job runs.
struct JobOptions {
  std::string channel;  // recorded in the journal and the install state
  // Other install folders of the same game whose files may serve as chunk sources.
  std::vector<std::filesystem::path> source_roots;
  std::size_t download_workers = 1;   // staging's download threads; 0 counts as 1
  std::size_t threads = kJobThreads;  // checking pools and copy threads; 0 counts as 1
  std::uint64_t margin = kJobMargin;  // bytes to keep free beyond what the job writes
  progress::JobKind kind = progress::JobKind::Install;
};

// What a finished job reports. The five counts after `downloaded_bytes` describe the plan, not
// what staging then found already done.
struct JobSummary {
  std::string build_id;
  std::string version;
  std::uint64_t downloaded_bytes = 0;  // the tracker's download counter after the commit
  std::uint64_t planned_download_bytes = 0;
  std::uint64_t reused_bytes = 0;
  std::uint64_t files_rebuilt = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t files_intact = 0;
  double seconds = 0;  // from the start of `run_job` to the summary

  friend bool operator==(const JobSummary&, const JobSummary&) = default;
};

// Installs, updates or repairs: on success `installation` holds the build `manifest` (decoded
// from `manifest_bytes`) and its install state, whatever it held before, an interrupted update
// included. Progress reaches `progress` through a tracker of the job's kind, from "preparing" to
// "done". An installation not held is held here (`Installation::hold`): the job opens its folder
// once and does everything through that descriptor. Returns the summary, or the first failure:
// `Io` "create folder" naming the install folder or an ancestor that could not be made, "open"
// naming it, `Io` "flush" naming the folder above it; the errors of recovery, planning, staging
// and commit unchanged (their `Cancelled` included); `Io` "query free space on"; `DiskSpace`
// {install folder, need, free} when the free space is less than what is not yet staged plus
// `margin`; `Cancelled`; `InUse` with the path of a running game executable of the new or the
// installed build (nothing is committed then); `Io` "write" naming the install folder with
// `install::kMovedAway` when its path no longer leads to the folder held, before the commit
// (nothing is committed) or after it (the folder held has the build, wherever it is now). A
// failed or cancelled job removes nothing it staged: the next job of the same build reuses it.
Result<JobSummary> run_job(const install::Installation& installation, remote::Remote& remote,
                           std::shared_ptr<const model::Manifest> manifest,
                           std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                           const JobOptions& options, const CancelFlag& cancel,
                           progress::Callback progress);

// The native path (as display text) of a running game executable: the launch executable of
// `manifest`, then that of the installed manifest when one can be read; an empty executable is
// never tested. None when neither runs. Never fails.
std::optional<std::string> running_exe(const install::Installation& installation,
                                       const model::Manifest& manifest);

}  // namespace orvel_core::engine

// The summary's JSON names, in declaration order.
template <>
struct orvel_core::json::Record<orvel_core::engine::JobSummary> {
  using T = orvel_core::engine::JobSummary;
  static constexpr std::string_view name = "JobSummary";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &T::build_id), field("version", &T::version),
      field("downloadedBytes", &T::downloaded_bytes),
      field("plannedDownloadBytes", &T::planned_download_bytes),
      field("reusedBytes", &T::reused_bytes), field("filesRebuilt", &T::files_rebuilt),
      field("filesDeleted", &T::files_deleted), field("filesIntact", &T::files_intact),
      field("seconds", &T::seconds));
};
