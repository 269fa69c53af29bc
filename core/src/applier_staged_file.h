// The staged files of the applier module: one planned file below the staging folder's `files`
// while `stage` runs, how a file an earlier run left is classified, the re-check of an unfinished
// file's regions, the writes into it and its flush once complete. Internal to the applier module.
//
// Handing off a complete file: `pending` counts the destinations still to be written in this run.
// The writer whose `write` takes it to 0 (`write` returns true) hands the file to a flush thread,
// which flushes it (`flush`) and then lists it in `done.log`; exactly one writer sees the count
// reach 0, so each file is flushed and listed once, and only after its last byte was written.
//
// Thread safety: `write` and `close` may be called from any thread at once; `classify`, `create`
// and `matching_regions` run before the writers start, `flush` once per file after its last write.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/planner.h"
#include "orvel/platform/file_ops.h"
#include "orvel/progress.h"

namespace orvel_core::applier::detail {

// A (job position, destination position) pair that writes into one file.
using Pair = std::pair<std::uint32_t, std::uint32_t>;

struct StagedFile {
  std::string_view rel_path;          // manifest spelling
  std::filesystem::path native_path;  // below the staging folder's `files`
  std::uint64_t size = 0;
  bool complete = false;  // found complete (listed as done, right length): never opened
  std::atomic<std::uint32_t> pending{0};  // destinations still to be written in this run

  // Writes `bytes` at `offset`, opening the file at its first write (the handle is shared by
  // every writer until `close` or `flush`), and counts one pending destination off. Returns true
  // when that was the file's last one: the caller must hand the file to a flush thread.
  // Errors: `Io` "open", `Io` "write" (the count is left alone then).
  Result<bool> write(std::span<const std::uint8_t> bytes, std::uint64_t offset);

  // Flushes the file to the storage device and closes it; a file this run never wrote (empty, or
  // found intact on resume) is opened for it, since the run that wrote it may not have flushed.
  // Errors: `Io` "open", `Io` "flush".
  Status flush();

  // Closes the handle the writers shared, if any.
  void close();

 private:
  std::mutex handle_mutex_;
  std::shared_ptr<orvel::platform::FileHandle> handle_;  // under handle_mutex_
};

// What a staged file's place held when the run started.
enum class Found {
  Created,     // nothing usable: a file of the full length was created (a link in its place goes)
  Complete,    // listed in `done` and of the right length: never opened again (sets `complete`)
  Unfinished,  // a regular file an earlier run left: its regions are re-checked
};

// Looks at `f`'s place and creates it when needed. `done` holds the paths `done.log` lists;
// `tree` is opened on the install root and `files_rel` is the staged files' folder below it: the
// place is looked at and created relative to folder descriptors, never through a link.
// Errors: `Io` "delete" (a link in the file's place), "create folder", "create", "allocate".
Result<Found> classify(StagedFile& f, const std::unordered_set<std::string>& done,
                       orvel_core::fsutil::Tree& tree, std::string_view files_rel);

// Of the `pairs` writing into the unfinished file `f`, those whose region already holds the
// chunk's bytes; the file is first brought to its full length. Adds each region's length to the
// tracker's `check_done`. Errors: `Io` "open", "inspect", "allocate"; `Cancelled` when `cancel` is
// raised.
Result<std::vector<Pair>> matching_regions(const StagedFile& f, const std::vector<Pair>& pairs,
                                           const planner::Plan& plan, const CancelFlag& cancel,
                                           progress::Tracker& tracker);

// Reads exactly `out.size()` bytes at `offset`; false on a short file or any failure.
bool read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

}  // namespace orvel_core::applier::detail
