// Power cuts for tests: what a sudden loss of power leaves of a folder.
//
// While a `PowerCut` lives, the file-operation seam (file_ops.h) records, for every file and
// folder below its root, what has been made durable: a file's data, length and permission bits as
// of its last full flush; a folder's entries (names created, renamed into it, removed from it) as
// of the folder's last full flush. Everything below the root when recording starts counts as
// durable, and so does the root; a root created while recording becomes durable when its parent
// folder is flushed. A file's changes since its last flush (writes, length changes, permission
// changes) are kept in order. While recording, full flushes are not passed on to the device: the
// model alone decides what is durable, and tests that cut hundreds of jobs stay fast.
//
// `cut_at` chooses the seam operation at which the power goes: that operation and every later
// one fail with EIO and change nothing, so the job writes nothing more from there on. `restore`
// then rewrites the folder to what the storage device holds after the cut, by one of the `Loss`
// models, and ends the recording. The next run of the engine sees exactly that folder.
//
// Limits: paths must reach the seam absolute and without symbolic links for an operation to count
// as below the root; reads and status queries are not recorded (they change nothing); what is
// written below the root by other means than the seam is not known to the model and comes back
// empty (a file) or without entries (a folder). Only one `PowerCut` may live at a time; its
// methods are safe from any thread. Built only with ORVEL_FAULT_INJECTION (test builds).
#pragma once

#ifdef ORVEL_FAULT_INJECTION

#include <cstdint>
#include <filesystem>

namespace orvel::platform::fault {

// What of the changes not flushed a power cut takes.
enum class Loss {
  // Every change not flushed is lost: names and data.
  Unflushed,
  // Names not flushed are lost; each file keeps its unflushed changes in order up to a point the
  // seed chooses, the last kept write cut at a byte the seed chooses (a torn append).
  TornData,
  // Every name change survived (the file system committed its metadata); file data as TornData.
  NamesKept,
};

class PowerCut {
 public:
  // Starts recording below `root` (absolute). Everything below it now counts as durable.
  explicit PowerCut(std::filesystem::path root);
  // Ends the recording; the folder stays as it is.
  ~PowerCut();
  PowerCut(const PowerCut&) = delete;
  PowerCut& operator=(const PowerCut&) = delete;

  // The power goes just before seam operation number `n` since recording began (1 = the first).
  void cut_at(std::uint64_t n);

  // Seam operations since recording began (refused ones included).
  std::uint64_t operations() const;

  // True once an operation was refused because the power was gone.
  bool cut_happened() const;

  // Rewrites the root to what the device holds after the cut (the root removed when it was not
  // durable), with each file's durable permission bits and modification time, and ends the
  // recording. Call it only when no thread is using the seam any more.
  void restore(Loss loss, std::uint64_t seed);

 private:
  std::uint64_t base_;  // the process's operation count when recording began
};

}  // namespace orvel::platform::fault

#endif
