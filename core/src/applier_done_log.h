// The staging folder's `done.log`: one line per staged file that is complete and flushed to the
// storage device, so that a later run for the same build need not read those files again.
// Internal to the applier module.
//
// Thread safety: `open` runs before the workers start; `append` may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvel/applier.h"
#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"

namespace orvel_core::applier::detail {

class DoneLog {
 public:
  // A log that holds at most `limit` bytes, read and written: `kDoneLogLimit` but in tests.
  explicit DoneLog(std::size_t limit = kDoneLogLimit) : limit_(limit) {}

  // Opens the log `rel` below the root of `tree` for appending (creating it), reads it and cuts
  // off whatever follows its last complete line, so that the next line appended never runs into
  // a cut one. What stands at `rel` and is not the launcher's own regular file (a FIFO, a
  // socket, a file with another link) is neither read nor written: it is deleted and the
  // log starts empty (`Tree::open_own_file`); a link there fails. A log that cannot be read
  // counts as empty.
  // Returns the paths its complete lines list: a line counts only when it ends in a line feed,
  // and reading stops at the first line that is not UTF-8 and where the log passes its limit
  // (what follows is cut off too). Never waits for a peer.
  // Errors: `Io` "open" naming the log (ELOOP for a link, EISDIR for a folder there), "delete"
  // for what could not be deleted.
  Result<std::unordered_set<std::string>> open(const fsutil::Tree& tree, std::string_view rel);

  // Appends "{path}\n" for each of `paths`, together (one write when the system takes it whole).
  // Lines that would take the log past its limit are not written, as its reader would not trust
  // them: those files stay unlisted (success), and a later run checks them again.
  // A write that fails takes back what part of the lines landed; should that fail too, every
  // later append fails with EIO (the next run cuts the last line, which lacks its line feed).
  // Errors: `Io` "write" naming "done.log".
  Status append(std::span<const std::string_view> paths);

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  orvel::platform::FileHandle file_;  // under mutex_
  std::uint64_t size_ = 0;            // under mutex_: its length, complete lines only
  bool torn_ = false;                 // under mutex_: ends in a line that was cut
};

}  // namespace orvel_core::applier::detail
