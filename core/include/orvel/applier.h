// Turning a plan into the installed build: staging every planned file in the build's staging
// folder, then committing it through a journal so that the install folder changes from the old
// build to the new one in a way that survives a crash or a power cut at any moment.
//
// The staging folder `.orvel/staging/{buildId}/` holds `files/` (the staged files at their
// relative paths), `done.log` (the staged files that are complete and flushed), the build's
// manifest `manifest.json.zst` and, once committed, the journal `commit.json`. Writing the journal
// is the point of no return: from then on the update is finished, now by `apply` or after an
// interruption by `recover`, which repeats `apply` from its start (every step of it may be
// repeated).
//
// Callers: the job driver runs `recover` before planning and `commit` as its last step; the
// launcher core runs `recover` when it refreshes a game.
//
// Concurrency: `apply`, `commit` and `recover` run on the calling thread and start no threads.
// Every operation assumes that no other job works on the same install folder (the launcher holds
// the folder's lock file around jobs) and that the game does not run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/error.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/model.h"
#include "orvel/progress.h"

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
}  // namespace text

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
// staging folder `staging`: sets the phase "finalizing"; moves each staged file into place (a
// move whose staged file is gone while its target is a regular file counts as done); deletes the
// old build's files that the new build does not name, with the folders that became empty unless
// the build keeps them; creates the build's `dirs`; marks executables; records a stamp of every
// file; writes the install state; removes the journal and the staging folder (failures of these
// two are ignored).
// A path that changed type between the builds (a folder became a file, or the reverse) blocks a
// move until the old build's files are gone: on such a conflict the deletes run first and the
// move is tried again once.
// Errors, each leaving the journal in place so `recover` can repeat the whole call: `Invalid`
// "unsafe path '{}': {}" for a journal path that fails `paths::validate_rel` (nothing outside the
// install folder is touched); `Invalid` "update data for {} is missing; run Verify & repair";
// `Io` "create folder", "replace"/"copy" (a move; also when a file the build does not own still
// blocks it), "delete", "set permissions on", and the errors of `write_installed`.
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
// Errors: `Io` "read" for an unreadable journal or staged manifest, `Invalid` "JSON: {}" for a
// journal that does not parse, the manifest's decode error, and the errors of `apply`.
// With `Stuck::GiveUp`, an unreadable or undecodable journal or manifest and a staged file that
// is missing while its target is not a regular file are not errors: the journal and its staging
// folder are removed, the warning "giving up the interrupted update to {}: {}; checking every
// file again" (build id, error) is logged, and the call succeeds; only a failure to remove the
// journal is then returned.
Status recover(const install::Installation& installation, Stuck stuck = Stuck::Fail);

}  // namespace orvel_core::applier

template <>
struct orvel_core::json::Record<orvel_core::applier::Journal> {
  using T = orvel_core::applier::Journal;
  static constexpr std::string_view name = "Journal";
  static constexpr auto fields =
      std::make_tuple(field("buildId", &T::build_id), field("channel", &T::channel),
                      field("moves", &T::moves), field("deletes", &T::deletes));
};
