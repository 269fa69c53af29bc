// Turning a plan into the installed build so that a crash or a power cut at any moment leaves the
// install folder with the old build or on its way to the new one: `stage` builds the planned
// files in the build's staging folder, `commit` writes a journal there and `apply`s it, and
// `recover` finishes a journal that an interruption left.
//
// The staging folder `.orvel/staging/{buildId}/` holds `files/` (the staged files at their
// relative paths), `done.log` (one line per staged file that is complete and durable), the
// manifest `manifest.json.zst` and, once committed, the journal `commit.json`. Writing the journal
// is the point of no return: from then on the update is finished, by `apply` or by `recover`.
//
// Callers: the job driver runs `recover` before planning, `staged_bytes` before its disk-space
// test, `stage` and `commit` as its last steps; the launcher core runs `recover` when it
// refreshes a game.
//
// Concurrency: `stage` starts threads of its own and has joined them all when it returns; `apply`,
// `commit` and `recover` run on the calling thread and start none. Every operation assumes that
// no other job works on the same install folder (the launcher holds the folder's lock file around
// jobs) and that the game does not run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/compress.h"
#include "orvel/error.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/model.h"
#include "orvel/planner.h"
#include "orvel/progress.h"
#include "orvel/remote.h"

namespace orvel_core::applier {

// Names in a staging folder, and the fixed texts of the module.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_core::applier";
inline constexpr std::string_view kFilesFolder = "files";
inline constexpr std::string_view kDoneLog = "done.log";
inline constexpr std::string_view kManifestFile = "manifest.json.zst";
inline constexpr std::string_view kJournalFile = "commit.json";

inline constexpr std::string_view kJson = "JSON: {}";
inline constexpr std::string_view kStagingIncomplete = "staging is incomplete ({})";
inline constexpr std::string_view kDataMissing =
    "update data for {} is missing; run Verify & repair";
inline constexpr std::string_view kFinishing = "finishing interrupted update to {}";
inline constexpr std::string_view kGivingUp =
    "giving up the interrupted update to {}: {}; checking every file again";
inline constexpr std::string_view kNotFullyStaged = "{} was not fully staged";
inline constexpr std::string_view kCannotReuse = "cannot reuse {}: {}";
inline constexpr std::string_view kChunkMismatch = "chunk {}";
inline constexpr std::string_view kChunkRetry = "chunk {} failed verification, downloading again";
inline constexpr std::string_view kCheckPoolName = "stage-check";
inline constexpr std::string_view kCreatePoolName = "stage-create";
inline constexpr std::string_view kDownloadThreadName = "stage-download";
inline constexpr std::string_view kCopyThreadName = "stage-copy";
inline constexpr std::string_view kWatchThreadName = "stage-watch";
inline constexpr std::string_view kFlushThreadName = "stage-flush";
}  // namespace text

// The most each file of a staging folder can hold; a larger one is damaged. The journal lists
// the files of the new build to move and those of the old build to delete, each line shorter
// than the file's entry in its manifest, and each manifest decoded within
// `compress::kManifestCap`. The done log lists staged files of the build, one line each, also
// shorter than their entries (a run lists again only a file it had to stage again). The staged
// manifest is the manifest as fetched, as `install::kManifestFileLimit` says. None is ever
// written larger: the done log takes no line past its limit.
inline constexpr std::size_t kJournalLimit = 2 * compress::kManifestCap;
inline constexpr std::size_t kDoneLogLimit = compress::kManifestCap;
inline constexpr std::size_t kStagedManifestLimit = install::kManifestFileLimit;

// Tries of one chunk download whose body does not decompress or match its id.
inline constexpr int kChunkTries = 3;
// How often staging's cancel watcher looks at the job's flag.
inline constexpr std::chrono::milliseconds kCancelWatchPeriod{50};

// How one `stage` call runs; borrowed from the job for the call.
struct StageOptions {
  const CancelFlag& cancel;
  progress::Tracker& tracker;
  std::size_t download_workers = 1;  // 0 counts as 1
  std::size_t threads = 1;           // copy workers and checking threads; 0 counts as 1
};

// Builds every file of `plan` in the build's staging folder, resuming an earlier run of the same
// build: files listed in `done.log` are not read again, and of a half-built file only the regions
// without the right bytes are fetched. Chunks are copied from the plan's local sources (a copy
// that fails its check is downloaded instead) or fetched through `remote` with `fetch_chunk`.
// Complete files are made durable in groups, and a group is listed in `done.log` only after its
// flush (a group whose flush fails is not listed, nor any after it); the staging folders of
// other builds are deleted. Returns success when every planned file is complete. Otherwise, in
// this order of precedence: `Cancelled` when the job's flag was raised (whatever else happened);
// the first error recorded by a worker (a later `Cancelled` never replaces a real error);
// `Invalid` "{} was not fully staged" for the first file left unfinished. Failures before the
// workers start are returned at once: `Io` "create folder", "create", "allocate", "open",
// "inspect", the errors of `fsutil::write_atomic`, `Invalid` "thread pool: {}". What is on disk
// stays for the next run.
Status stage(const install::Installation& installation, const planner::Plan& plan,
             remote::Remote& remote, const StageOptions& options);

// The bytes of the plan's files already in the build's staging folder: for each that exists, its
// length or the space it holds on disk, whichever is less (staging reserves the space of a file of
// several chunks when it creates it; a sparse file counts only what it holds). Never fails.
std::uint64_t staged_bytes(const install::Installation& installation, const planner::Plan& plan);

// Downloads one chunk, decompresses it with `decoder` and checks it against its id; a body that
// fails either check is fetched again, up to `kChunkTries` tries in all (each failed try but the
// last logs the warning "chunk {} failed verification, downloading again"). Every byte the remote
// reports goes to the tracker's `download_done`; a rejected body's length is taken back. Returns
// the chunk's plain bytes (exactly its `size`). Errors: the remote's error at once (it retries on
// its own; a body longer than the chunk's stored size is refused as it arrives, `Invalid` "{} is
// larger than {} bytes"); after the last try, `Integrity` "zstd: {}", "chunk decoded to {} bytes,
// expected {}" or "chunk {}" (the id).
Result<std::vector<std::uint8_t>> fetch_chunk(remote::Remote& remote, std::string_view game,
                                              const model::ManifestChunk& chunk,
                                              compress::ChunkDecoder& decoder,
                                              const CancelFlag& cancel, progress::Tracker& tracker);

// Commits a staged plan: checks that every planned file is staged at its full length, makes the
// journal durable in the build's staging folder (the commit point), then `apply`s it. Does not
// read the job's cancel flag: once called it runs to its end or to an error.
// Errors: `Invalid` "staging is incomplete ({})" with the first file missing or of another size
// (nothing is written then); `Io` "flush" naming a folder and the errors of `write_atomic` (the
// game folder is untouched); the errors of `apply` (the journal stays for `recover`).
Status commit(const install::Installation& installation, const planner::Plan& plan,
              std::string_view channel, progress::Tracker& tracker);

// The commit journal, `commit.json` in the build's staging folder.
struct Journal {
  std::string build_id;
  std::string channel;               // copied into the install state
  std::vector<std::string> moves;    // files to move from `files/` into place, in plan order
  std::vector<std::string> deletes;  // files of the old build to delete (installed spelling)

  friend bool operator==(const Journal&, const Journal&) = default;
};

// The journal's file form: pretty JSON with a two-space indent, the four members in field order,
// list elements one per line, an empty list as "[]", no line break after the closing brace.
std::string render_journal(const Journal& journal);

// Reads a journal (object or array form; all four members required). Fails with `Invalid`
// "JSON: {}" around the reader's message.
Result<Journal> parse_journal(std::string_view text);

// Carries out `journal` for the build `manifest` (whose raw bytes are `manifest_bytes`) from the
// staging folder `staging`, in the phase "finalizing": afterwards the install folder holds the
// staged files in place, none of the old build's files that the new build does not name, the
// build's folders and executable bits, and a durable install state with a stamp of every file;
// the journal and the staging folder are gone (failing to remove them is no error). Every step
// may be repeated, so an interrupted call is finished by calling it again.
// Errors, each leaving the journal in place so `recover` can repeat the whole call: `Invalid`
// "unsafe path '{}': {}" for a journal path that fails `paths::validate_rel` (nothing outside the
// install folder is touched); `Invalid` "update data for {} is missing; run Verify & repair";
// `Io` "create folder", "replace"/"copy" (a move; also when a file the build does not own still
// blocks it), "delete", "set permissions on", the errors of `write_installed`, and "flush" naming a
// folder.
Status apply(const install::Installation& installation, const std::filesystem::path& staging,
             const Journal& journal, const model::Manifest& manifest,
             std::span<const std::uint8_t> manifest_bytes, progress::Tracker& tracker);

// What `recover` does with an interrupted update that can never be finished.
enum class Stuck {
  Fail,    // return the error; the journal stays (refreshes and all jobs but repair)
  GiveUp,  // drop the journal and its staging folder, log why, and succeed (a repair job)
};

// Finishes an interrupted update: finds the first staging folder (in listing order) holding a
// `commit.json`, reads the journal and the staged manifest, logs "finishing interrupted update to
// {}" (info) and `apply`s them with a tracker of its own. Succeeds at once when there is no
// staging folder or none with a journal; other staging folders are left alone.
// Errors: `Io` "read" for a staging folder that exists but cannot be listed (or a journal's place
// that cannot be looked at) and for an unreadable journal or staged manifest (one past its limit
// above included, with `fsutil::kTooLarge`), `Invalid` "JSON: {}"
// for a journal that does not parse, the manifest's decode error, and the errors of `apply`. With
// `Stuck::GiveUp`, a journal that cannot be carried out (unreadable or undecodable journal or
// manifest, or any failure of `apply`) is not an error: the journal and its staging folder are
// removed, the warning "giving up the interrupted update to {}: {}; checking every
// file again" (build id, error) is logged, and the call succeeds; only a failure to remove the
// journal is then returned.
Status recover(const install::Installation& installation, Stuck stuck = Stuck::Fail);

}  // namespace orvel_core::applier
