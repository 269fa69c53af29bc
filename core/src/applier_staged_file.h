// The staged files of the applier module: one planned file below the staging folder's `files`
// while `stage` runs, how a file an earlier run left is classified, the re-check of an unfinished
// file's regions, the writes into it and its flush once complete. Internal to the applier module.
//
// Handing off a complete file: `pending` counts the destinations still to be written in this run.
// The writer whose `write` takes it to 0 (`write` returns true) hands the file to the flush
// thread, which flushes it together with the other complete files waiting (`Flusher`) and then
// lists them in `done.log`; exactly one writer sees the count reach 0, so each file is
// flushed and listed once, and only after its last byte was written.
//
// What makes each step durable: a staged file's bytes and length (its one write gives a
// one-piece file both) by the flush of its group (`Flusher`: one syncfs of the file system, or a
// flush of each file), always before its `done.log` line, so a listed file is whole after a power
// cut; its name, created by `classify` or by its first write, by the commit's flush of the staged
// folders, before the journal that points at it is written. A file cut off before its line is
// checked again by the next run (`matching_regions`), whatever its length.
//
// Thread safety: `write` and `close` may be called from any thread at once; `classify`, `create`
// and `matching_regions` run before the writers start; a `Flusher` takes each file once, after its
// last write.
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

#include "applier_done_log.h"
#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/planner.h"
#include "orvel/platform/file_ops.h"
#include "orvel/progress.h"

namespace orvel_core::applier::detail {

// A (job position, destination position) pair that writes into one file.
using Pair = std::pair<std::uint32_t, std::uint32_t>;

enum class Found;

struct StagedFile {
  std::string_view rel_path;          // manifest spelling
  std::filesystem::path native_path;  // below the staging folder's `files`, as errors name it
  // The same below the install root, reached through `root`'s door (thread-safe opens only).
  const fsutil::Tree* root = nullptr;
  std::string door_rel;
  std::uint64_t size = 0;
  // Made of one chunk: its only write, at offset 0, gives it its full length at once, so no space
  // is reserved for it, and where its place was empty its writer's open creates it (see
  // `classify`).
  bool one_piece = false;
  bool complete = false;  // found complete (listed as done, right length): never opened
  std::atomic<std::uint32_t> pending{0};  // destinations still to be written in this run

  // Writes `bytes` at `offset`, opening the file at its first write (the handle is shared by
  // every writer until `close` or the flush), and counts one pending destination off; a large
  // write is sent on its way to the device at once. Returns true when that was the file's last
  // one: the caller must hand the file to the flush thread.
  // Errors: `Io` "open", `Io` "write" (the count is left alone then).
  Result<bool> write(std::span<const std::uint8_t> bytes, std::uint64_t offset);

  // The handle the writers shared, taken from them once the file is complete, for its flush; a
  // file this run never wrote (empty, or found intact on resume) is opened, since the run that
  // wrote it may not have flushed. Errors: `Io` "open".
  Result<std::shared_ptr<orvel::platform::FileHandle>> take_handle();

  // Closes the handle the writers shared, if any.
  void close();

 private:
  friend Result<Found> classify(StagedFile&, const std::unordered_set<std::string>&,
                                orvel_core::fsutil::Tree&);

  std::mutex handle_mutex_;
  std::shared_ptr<orvel::platform::FileHandle> handle_;  // under handle_mutex_
  // Its place was empty and its folder is made: the first open creates it, and fails on whatever
  // appeared there meanwhile (under handle_mutex_ once the writers run).
  bool create_at_open_ = false;
};

// Writes of at least this many bytes start their write-back at once: the flush then finds them
// mostly on the device. Smaller ones are left to the flush, which sends the many small files of a
// group in one go rather than one device request each.
inline constexpr std::size_t kStartWriteBackAt = 64 * 1024;

// Open descriptors are a budget (a soft limit of 1,024 is common on Linux, 256 on macOS), while a
// game can have tens of thousands of files. A flush holds at most this many files open at once,
// and at most this many complete files wait for their flush, each with the writers' handle (a
// writer that completes one more waits for the flush thread): a quarter of the process's limit,
// at least 16.
std::size_t flush_group_max();

// Makes groups of complete staged files durable and lists them in `done.log`. Each group is
// flushed in one wait (`platform::flush_files`), then listed with one append, so a file is listed
// only after the flush of its whole group succeeded. After a flush has failed no later group is
// listed in this run either: the file system may report one file's failed write-back to the flush
// of another group, so a later success no longer proves anything (the next run checks them).
// Used by one thread at a time.
class Flusher {
 public:
  // Opens the staging folder `staging_rel` below the root of `root`, whose file system is
  // flushed: call it before any staged file is written in this run, so that every write-back
  // error of the run reaches this flusher. `files_folder` is named by a failure the system does
  // not pin on one file. Errors: `Io` "open" naming the staging folder.
  static Result<Flusher> open(const fsutil::Tree& root, std::string_view staging_rel,
                              std::filesystem::path files_folder, DoneLog& done);

  // Flushes and lists the complete files `group` (positions in `files`); each file's handle is
  // taken (`take_handle`) and closed. A file that cannot be opened is left out and the others go
  // on. Errors: `Io` "flush" naming the file that failed, or the files folder when the system
  // does not tell which (none of the group is listed); the errors of `DoneLog::append`; then `Io`
  // "open" of the first file left out.
  Status flush(std::span<StagedFile> files, std::span<const std::uint32_t> group);

 private:
  Flusher(orvel::platform::FileHandle anchor, std::filesystem::path files_folder, DoneLog& done)
      : anchor_(std::move(anchor)), files_folder_(std::move(files_folder)), done_(&done) {}

  orvel::platform::FileHandle anchor_;
  std::filesystem::path files_folder_;
  DoneLog* done_;
  bool failed_ = false;  // a flush failed: nothing more is listed
};

// What a staged file's place held when the run started.
enum class Found {
  // Nothing usable: a file of the full length was created (a link in its place goes), or, for a
  // `one_piece` file whose place was empty, its folder was made for its writer to create it.
  Created,
  Complete,    // listed in `done` and of the right length: never opened again (sets `complete`)
  Unfinished,  // a regular file an earlier run left: its regions are re-checked
};

// Looks at `f`'s place (`door_rel`) and creates it when needed. `done` holds the paths
// `done.log` lists; `tree` is opened on the install root: the place is looked at and created
// relative to folder descriptors, never through a link.
// Errors: `Io` "delete" (a link in the file's place), "create folder", "create", "allocate".
Result<Found> classify(StagedFile& f, const std::unordered_set<std::string>& done,
                       orvel_core::fsutil::Tree& tree);

// Of the `pairs` writing into the unfinished file `f` (opened through its root's door), those
// whose region already holds the chunk's bytes; the file is first brought to its full length. Adds
// each region's length to the tracker's `check_done`. Errors: `Io` "open", "inspect", "allocate";
// `Cancelled` when `cancel` is raised.
Result<std::vector<Pair>> matching_regions(const StagedFile& f, const std::vector<Pair>& pairs,
                                           const planner::Plan& plan, const CancelFlag& cancel,
                                           progress::Tracker& tracker);

// Reads exactly `out.size()` bytes at `offset`; false on a short file or any failure.
bool read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

}  // namespace orvel_core::applier::detail
