// Planning an install, update or repair: before a byte is downloaded, decide what must happen for
// an install folder to match a build manifest.
//
// `plan` tells which files of the target build are intact and which must be rebuilt, where each
// chunk of those comes from (a local region believed to hold it, or a download), and which
// installed files the new build drops. Staging carries the `Plan` out; commit turns it into a
// journal. Nothing on disk changes.
//
// `estimate` sizes a change between two builds from their manifests alone.
//
// Callers: the job driver (`plan`, once per job, on the job's thread), the launcher core
// (`estimate`). `plan` may run in several jobs at once on different folders; its own worker
// threads have all ended when it returns. `estimate` is a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/install.h"
#include "orvel/model.h"
#include "orvel/progress.h"

namespace orvel_core::planner {

// Fixed texts of the module.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_core::planner";
inline constexpr std::string_view kUnreadable = "could not read {}: {}; it will be rebuilt";
inline constexpr std::string_view kChunkingFailed = "chunking {} failed: {}";
inline constexpr std::string_view kPoolName = "planner-check";
}  // namespace text

// The size of one read when a file is hashed whole.
inline constexpr std::size_t kVerifyReadSize = 1024 * 1024;

// A manifest file to build: its position in the manifest's file list.
struct PlannedFile {
  std::uint32_t index = 0;
  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

// One place a chunk's bytes go.
struct Dest {
  std::uint32_t file = 0;    // position in `Plan::files`
  std::uint64_t offset = 0;  // byte offset in that file
  friend bool operator==(const Dest&, const Dest&) = default;
};

// A region of an existing file believed (not checked) to hold a chunk; its length is the chunk's
// plain size. Staging checks the copy's digest and downloads the chunk when it does not match.
struct LocalSource {
  // The install folder the file lies in; null for the folder being planned. Shared by every
  // source of one folder of `PlanOptions::source_roots`.
  std::shared_ptr<const std::filesystem::path> root;
  std::string path;  // manifest spelling; `paths::to_native` in `root` gives the file
  std::uint64_t offset = 0;
};

// One distinct chunk to obtain once and write at every one of its destinations.
struct ChunkJob {
  std::vector<Dest> dests;            // in planning order; never empty
  std::optional<LocalSource> source;  // none: download it
  std::uint32_t chunk = 0;            // first position of its id in the manifest's chunk table
};

struct Plan {
  std::vector<PlannedFile> files;    // files to build, in manifest order
  std::vector<ChunkJob> jobs;        // one per distinct chunk id of `files`, in order of first use
  std::vector<std::string> deletes;  // installed files the new build drops (installed spelling)
  std::shared_ptr<const model::Manifest> manifest;
  std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes;  // as downloaded (compressed)
  std::uint64_t files_intact = 0;                                   // manifest files left in place
  std::uint64_t download_stored = 0;  // stored bytes of the jobs without a source
  std::uint64_t reuse_size = 0;       // plain bytes of the jobs with a source
  std::uint64_t build_size = 0;       // sum of the sizes of `files`
};

// The planner's arguments besides the installation and the manifest; borrowed for the call.
struct PlanOptions {
  const CancelFlag& cancel;
  progress::Tracker& tracker;
  std::vector<std::filesystem::path> source_roots;  // other install folders of the same game
  std::size_t threads = 1;                          // checking workers; 0 counts as 1
  bool repair = false;  // no file is taken as intact on its recorded stamp alone
};

// Decides the work of one job. Reads the install folder's state and installed manifest, the
// status of every target file, the content of files in doubt, and the installed manifests of
// `source_roots`. Moves the phase to "verifying" (with `check_done`/`check_total`) only when
// some file is to be read.
// Errors: the `Io` error of reading the installed state or manifest; `Invalid` "thread pool: {}";
// `Cancelled` when the flag is raised during or after the checks. A file that cannot be read is
// not an error: it is logged ("could not read {}: {}; it will be rebuilt") and rebuilt.
Result<Plan> plan(const install::Installation& installation,
                  std::shared_ptr<const model::Manifest> manifest,
                  std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                  const PlanOptions& options);

struct Estimate {
  std::uint64_t download_bytes = 0;
};

// The stored bytes of the target's chunk table entries whose id the installed manifest's chunk
// table lacks (all of them without an installed manifest; an id listed twice counts twice).
// Reads nothing on disk; never fails.
Estimate estimate(const model::Manifest* installed, const model::Manifest& target);

}  // namespace orvel_core::planner
